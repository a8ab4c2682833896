// The SPI chips of the driver family. None is on this board (nothing calls
// them); they keep the family whole. Each transfer is one qelSpiXfer on the
// bus given.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

// CS3318 volume controller: [chip address 0x80][map byte][data].
constexpr UINT8 CS3318_DEFAULT_ADDR = 0x80;
ErrorCode_t cs3318_set(int bus, UINT8 map_byte, UINT8 data);

// DIX4192 transceiver: a write is [command][0][data]; a read sends
// [command OR 0x80][0][0] and keeps the third byte received.
ErrorCode_t dix4192_set(int bus, UINT8 command, UINT8 data);
ErrorCode_t dix4192_get(int bus, UINT8 command, UINT8* data);

// DSD1796 DAC: a write is [command][data]; a read sends [command OR 0x80][0]
// and keeps the second byte received.
ErrorCode_t dsd1796_set(int bus, UINT8 command, UINT8 data);
ErrorCode_t dsd1796_get(int bus, UINT8 command, UINT8* data);

// NJW1112 input selector: the 16-bit word outChan x 16 + device + inChan x
// 256, with NJW1112_DISABLE_BIT when `disable`, high byte first.
constexpr UINT16 NJW1112_DISABLE_BIT = 0x1000;
ErrorCode_t njw1112_set(int bus, UINT8 device, UINT8 outChan, UINT8 inChan, bool disable);

// NJW1298 volume/selector: the word reg x 16 + device + data x 256, high
// byte first. The chip cannot be read: each successful write is kept in a
// copy for devices 4 and 5, registers 0..15, and njw1298_get answers from
// it. Other devices or registers are refused with ErrorCode_INVALID_PARAMETER
// and touch neither the bus nor the copy.
constexpr UINT8 NJW1298_DEVICE0 = 4;
constexpr UINT8 NJW1298_DEVICE1 = 5;
constexpr UINT8 NJW1298_REGISTERS = 16;
ErrorCode_t njw1298_set(int bus, UINT8 device, UINT8 reg, UINT8 data);
ErrorCode_t njw1298_get(UINT8 device, UINT8 reg, UINT8* data);
