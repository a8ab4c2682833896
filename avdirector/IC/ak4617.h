// AK4617 codec (I2C register chip on bus 2), carried by some board
// variants; nothing on this unit calls it.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 AK4617_I2C_ADDR = 0x24;

ErrorCode_t ak4617_set(UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t ak4617_get(UINT8 addr, UINT8 map_byte, UINT8* data);
// Registers 0..19 to standard output, "%02x: %02x" or "%02x: ERROR %d" a
// line; returns the last read's result.
ErrorCode_t ak4617_dump();
// Writes the codec's set-up at AK4617_I2C_ADDR, in order; the first failed
// write ends it and is returned.
ErrorCode_t ak4617_init();
