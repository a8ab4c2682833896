// Register chips of the same family that this board does not carry: the
// CS4385 DAC and the CS5368 ADC. Nothing calls them; they keep the driver
// family whole. Both take (bus, address, register, value) like the CS3308.
// The AK4617, PCM9211 and TPA6130A2 have files of their own, with their
// set-up.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

ErrorCode_t cs4385_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t cs4385_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
ErrorCode_t cs5368_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t cs5368_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);
