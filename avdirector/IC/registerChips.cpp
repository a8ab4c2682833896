// The drivers that are nothing but one register write or read.
#include "cs3308.h"
#include "cs8416.h"
#include "icRegister.h"
#include "unusedRegisterChips.h"

#include <cstdio>

namespace {
constexpr int kAudioBus = 2; // the AK4617's and the PCM9211's
constexpr UINT8 kAk4617Registers = 20;
} // namespace

ErrorCode_t cs3308_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs3308_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs8416_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs8416_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs4385_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs4385_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t cs5368_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t cs5368_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t tpa6130a2_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(bus, addr, map_byte, data);
}

ErrorCode_t tpa6130a2_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(bus, addr, map_byte, data);
}

ErrorCode_t ak4617_set(UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(kAudioBus, addr, map_byte, data);
}

ErrorCode_t ak4617_get(UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(kAudioBus, addr, map_byte, data);
}

ErrorCode_t ak4617_dump()
{
    ErrorCode_t err = ErrorCode_NO_ERROR;
    for (UINT8 reg = 0; reg < kAk4617Registers; ++reg) {
        UINT8 value = 0;
        err = ak4617_get(AK4617_I2C_ADDR, reg, &value);
        if (err == ErrorCode_NO_ERROR) {
            std::printf("%02x: %02x\n", reg, value);
        } else {
            std::printf("%02x: ERROR %d\n", reg, static_cast<int>(err));
        }
    }
    return err;
}

ErrorCode_t pcm9211_set(UINT8 addr, UINT8 map_byte, UINT8 data)
{
    return icReg_set(kAudioBus, addr, map_byte, data);
}

ErrorCode_t pcm9211_get(UINT8 addr, UINT8 map_byte, UINT8* data)
{
    return icReg_get(kAudioBus, addr, map_byte, data);
}
