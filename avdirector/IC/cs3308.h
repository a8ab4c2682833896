// CS3308 eight-channel volume controller (I2C register chip). The board's
// pairs share one address after reset until register 27 gives each its own.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 CS3308_REG_VOL(unsigned n)
{
    return static_cast<UINT8>(0x01 + n);
}
constexpr UINT8 CS3308_REG_DC1 = 0x0B; // output inversion
constexpr UINT8 CS3308_REG_DC2 = 0x0C; // set-up
constexpr UINT8 CS3308_REG_MPR = 0x0E; // power
constexpr UINT8 CS3308_REG_MV1 = 0x11; // master volume
constexpr UINT8 CS3308_REG_ICA = 0x1B; // device address
constexpr UINT8 CS3308_ICA_END = 0x01; // the next controller of the chain answers
constexpr UINT8 CS3308_DEFAULT_ADDR = 0x80;
constexpr UINT8 CS3308_VOL_ZERO = 0xD2;
constexpr UINT8 CS3308_VOL_MAX = 0xFE;
constexpr UINT8 CS3308_VOL_MIN = 0x12;
constexpr UINT8 CS3308_MAP_INCR = 0x80; // auto-increment bit of the map byte

ErrorCode_t cs3308_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t cs3308_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
