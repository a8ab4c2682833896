// Register chips of the same family that this board does not carry: the
// CS4385 DAC, the CS5368 ADC, the TPA6130A2 headphone amplifier's generic
// pair, the AK4617 codec and the PCM9211 receiver. Nothing calls them; they
// keep the driver family whole. The first three take (bus, address,
// register, value) like the CS3308; the AK4617 and PCM9211 sit on bus 2.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 AK4617_I2C_ADDR = 0x24;
constexpr UINT8 PCM9211_I2C_ADDR = 0x80;

ErrorCode_t cs4385_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t cs4385_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
ErrorCode_t cs5368_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t cs5368_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
ErrorCode_t tpa6130a2_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t tpa6130a2_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);

ErrorCode_t ak4617_set(UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t ak4617_get(UINT8 addr, UINT8 map_byte, UINT8* data);
// Registers 0..19 to standard output, "%02x: %02x" or "%02x: ERROR %d" a
// line; returns the last read's result.
ErrorCode_t ak4617_dump();
ErrorCode_t pcm9211_set(UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t pcm9211_get(UINT8 addr, UINT8 map_byte, UINT8* data);
