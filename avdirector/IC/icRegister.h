// What the chip drivers share: the two ways the board's chips are spoken to
// on I2C. Register chips take a write as [register][value] and are read by
// the one-byte read after [register]; bus switches and plain ports take one
// byte with nothing in front. Every call returns the bus layer's result
// unchanged; a failed read leaves *value as it was.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

ErrorCode_t icReg_set(int bus, UINT8 addr, UINT8 reg, UINT8 value);
ErrorCode_t icReg_get(int bus, UINT8 addr, UINT8 reg, UINT8* value);
ErrorCode_t icByte_write(int bus, UINT8 addr, UINT8 value);
ErrorCode_t icByte_read(int bus, UINT8 addr, UINT8* value);

// A set-up table's row: the register and the value written to it. Tables
// end with a row whose register is 0.
struct addrValPair_t {
    unsigned char addr;
    unsigned char val;
};
