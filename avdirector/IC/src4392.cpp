/*
 * Maps device numbers 0 to 3 to the addresses 0xE0, 0xE2, 0xE4 and 0xE6 and hands one register
 * access to the shared I2C helpers; larger numbers never reach the bus.
 */
#include "src4392.h"

#include "icRegister.h"

namespace {
UINT8 converterAddress(UINT8 device)
{
    return static_cast<UINT8>(SRC4392_I2C_ADDR + 2 * device);
}
} // namespace

ErrorCode_t src4392_set(int bus, UINT8 device, UINT8 command, UINT8 data)
{
    if (device >= SRC4392_MAX_DEVICES) {
        return ErrorCode_NO_ERROR;
    }
    return icReg_set(bus, converterAddress(device), command, data);
}

ErrorCode_t src4392_get(int bus, UINT8 device, UINT8 command, UINT8* data)
{
    if (device >= SRC4392_MAX_DEVICES) {
        return ErrorCode_NO_ERROR;
    }
    return icReg_get(bus, converterAddress(device), command, data);
}
