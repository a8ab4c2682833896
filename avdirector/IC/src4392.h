// SRC4392 sample-rate converter (I2C register chip): device 0..3 at 0xE0
// plus twice its number, on the DIN board behind a bus switch.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

// Address of device 0; device 3 is at 0xE0 + 6 = 0xE6. PCA9546_I2C_ADDR has the same value, so a
// switch and a converter with equal numbers have equal addresses.
constexpr UINT8 SRC4392_I2C_ADDR = 0xE0;
// The first number that is refused, not the last one allowed.
constexpr UINT8 SRC4392_MAX_DEVICES = 4;
// The register numbers below are what callers pass as `command`; they are sent to the chip
// unchanged.
constexpr UINT8 SRC4392_REG_PDR = 0x01;
constexpr UINT8 SRC4392_REG_GIS = 0x02;
constexpr UINT8 SRC4392_REG_PACR1 = 0x03;
constexpr UINT8 SRC4392_REG_PACR2 = 0x04;
constexpr UINT8 SRC4392_REG_PBCR1 = 0x05;
constexpr UINT8 SRC4392_REG_PBCR2 = 0x06;
constexpr UINT8 SRC4392_REG_TCR1 = 0x07;
constexpr UINT8 SRC4392_REG_TCR2 = 0x08;
constexpr UINT8 SRC4392_REG_TCR3 = 0x09;
// The numbering is not continuous: 0x0A to 0x0C have no name here.
constexpr UINT8 SRC4392_REG_RCR1 = 0x0D;
constexpr UINT8 SRC4392_REG_RCR2 = 0x0E;
constexpr UINT8 SRC4392_REG_RPLL1CR1 = 0x0F;
constexpr UINT8 SRC4392_REG_RPLL1CR2 = 0x10;
constexpr UINT8 SRC4392_REG_RPLL1CR3 = 0x11;
constexpr UINT8 SRC4392_REG_NPADSR = 0x12;
constexpr UINT8 SRC4392_REG_RSR1 = 0x13;
constexpr UINT8 SRC4392_REG_RSR2 = 0x14;
constexpr UINT8 SRC4392_REG_RSR3 = 0x15;
constexpr UINT8 SRC4392_REG_RIMR1 = 0x16;
constexpr UINT8 SRC4392_REG_RIMR2 = 0x17;
constexpr UINT8 SRC4392_REG_RIMOR1 = 0x18;
constexpr UINT8 SRC4392_REG_RIMOR2 = 0x19;
constexpr UINT8 SRC4392_REG_RIMOR3 = 0x1A;
constexpr UINT8 SRC4392_REG_GPO1CR = 0x1B;
constexpr UINT8 SRC4392_REG_GPO2CR = 0x1C;
constexpr UINT8 SRC4392_REG_GPO3CR = 0x1D;
constexpr UINT8 SRC4392_REG_GPO4CR = 0x1E;
// Another gap comes before this one, from 0x1F to 0x2C.
constexpr UINT8 SRC4392_REG_SRCCR1 = 0x2D;
constexpr UINT8 SRC4392_REG_SRCCR2 = 0x2E;
constexpr UINT8 SRC4392_REG_SRCCR3 = 0x2F;
constexpr UINT8 SRC4392_REG_SRCCR4 = 0x30;
constexpr UINT8 SRC4392_REG_SRCCR5 = 0x31;
constexpr UINT8 SRC4392_REG_SRCRR1 = 0x32;
constexpr UINT8 SRC4392_REG_SRCRR2 = 0x33;

// Devices above 3: 0 and no traffic.
ErrorCode_t src4392_set(int bus, UINT8 device, UINT8 command, UINT8 data);
// A skipped read reports success without writing *data, so give it a value beforehand if the
// device number may be out of range.
ErrorCode_t src4392_get(int bus, UINT8 device, UINT8 command, UINT8* data);
