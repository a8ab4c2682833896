// Bus switches and port expanders: the PCA9546 and MAX7367 switches, the
// PCA9555 and TCA6416A 16-bit expanders and the PCF8574 8-bit port. The
// numbered ones sit at a base address plus twice their number.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 PCA9546_I2C_ADDR = 0xE0;
constexpr UINT8 PCA9546_MAX_DEVICES = 8;
constexpr UINT8 MAX7367_I2C_ADDR = 0xE0;

constexpr UINT8 PCA9555_I2C_ADDR = 0x40;
constexpr UINT8 PCA9555_MAX_DEVICES = 8;
constexpr UINT8 PCA9555_MAX_PORTS = 2;
constexpr UINT8 PCA9555_INPUT_REG = 0x00;
constexpr UINT8 PCA9555_OUTPUT_REG = 0x02;
constexpr UINT8 PCA9555_POLARITY_REG = 0x04;
constexpr UINT8 PCA9555_CONFIG_REG = 0x06;
constexpr UINT8 TCA6416A_MAX_DEVICES = 2;

constexpr UINT8 PCF8574_I2C_ADDR = 0x40;
constexpr UINT8 PCF8574_MAX_DEVICES = 8;

// Traces every PCA9555 write when set (a debug word sets it).
extern bool gTrace9555;

// Devices above 7 are refused with ErrorCode_NOT_SUPPORTED and no traffic.
// A write that fails is tried again 5 ms later, six attempts in all; the
// last failure is returned.
ErrorCode_t pca9546_write(int bus, UINT8 device, UINT8 value);
// Devices above 7: 0 and nothing read.
ErrorCode_t pca9546_read(int bus, UINT8 device, UINT8* data);

ErrorCode_t max7367_set(int bus, UINT8 addr, UINT8 data);
ErrorCode_t max7367_get(int bus, UINT8 addr, UINT8* data);

// Writes [command + port][value]; reads the input port `port`. A device or
// port out of range: 0 and no traffic.
ErrorCode_t pca9555_write(int bus, UINT8 device, UINT8 port, UINT8 command, UINT8 value);
ErrorCode_t pca9555_read(int bus, UINT8 device, UINT8 port, UINT8* data);
ErrorCode_t tca6416a_write(int bus, UINT8 device, UINT8 port, UINT8 command, UINT8 value);
ErrorCode_t tca6416a_read(int bus, UINT8 device, UINT8 port, UINT8* data);

// Devices above 7: 0 and no traffic.
ErrorCode_t pcf8574_write(int bus, UINT8 device, UINT8 value);
ErrorCode_t pcf8574_read(int bus, UINT8 device, UINT8* data);
