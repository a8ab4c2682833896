#include "icRegister.h"

#include "qelI2c.h"

ErrorCode_t icReg_set(int bus, UINT8 addr, UINT8 reg, UINT8 value)
{
    return qelI2c_WriteDataAndWait(bus, addr, &reg, 1, &value, 1);
}

ErrorCode_t icReg_get(int bus, UINT8 addr, UINT8 reg, UINT8* value)
{
    // Read into a byte of our own, so that a failed read leaves the
    // caller's value as it was.
    UINT8 got = 0;
    const ErrorCode_t err = qelI2c_ReadDataAndWait(bus, addr, &reg, 1, &got, 1);
    if (err == ErrorCode_NO_ERROR) {
        *value = got;
    }
    return err;
}

ErrorCode_t icByte_write(int bus, UINT8 addr, UINT8 value)
{
    return qelI2c_WriteDataAndWait(bus, addr, nullptr, 0, &value, 1);
}

ErrorCode_t icByte_read(int bus, UINT8 addr, UINT8* value)
{
    UINT8 got = 0;
    const ErrorCode_t err = qelI2c_ReadDataAndWait(bus, addr, nullptr, 0, &got, 1);
    if (err == ErrorCode_NO_ERROR) {
        *value = got;
    }
    return err;
}
