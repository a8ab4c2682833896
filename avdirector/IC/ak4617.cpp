#include "ak4617.h"

#include "icRegister.h"

#include <cstdio>

namespace {

constexpr int kAudioBus = 2;
constexpr UINT8 kRegisters = 20;

// Register 0 is written twice (the second write sets the power-up bit after
// the clock mode), so this table is a plain list rather than one ended by
// register 0.
constexpr addrValPair_t kSetUp[] = {
    {0x00, 0x30},
    {0x00, 0x31},
    {0x01, 0x3F},
    {0x02, 0x80},
    {0x03, 0x55},
    {0x04, 0x55},
    {0x05, 0x04},
    {0x06, 0x01},
};

} // namespace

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
    for (UINT8 reg = 0; reg < kRegisters; ++reg) {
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

ErrorCode_t ak4617_init()
{
    for (const addrValPair_t& p : kSetUp) {
        const ErrorCode_t err = ak4617_set(AK4617_I2C_ADDR, p.addr, p.val);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
    }
    return ErrorCode_NO_ERROR;
}
