/*
 * Turns device numbers into bus addresses and moves one byte at a time: bare for the switches and
 * the PCF8574, after a register number for the two expanders. Numbers out of range are turned away
 * before any traffic, with an error from pca9546_write and with success from the other calls that
 * take one. The MAX7367 calls take a ready address instead, and pca9546_write alone tries again
 * after a failure.
 */
#include "switchesAndPorts.h"

#include "icRegister.h"
#include "qelTimer.h"
#include "qelTrace.h"

bool gTrace9555 = false;

namespace {

// Six attempts have five pauses between them, so a dead switch costs 25 ms on top of the
// transfers.
constexpr int kSwitchAttempts = 6;
constexpr UINT32 kSwitchRetryMs = 5;

// Device 7 on base 0xE0 gives 0xEE. Callers check the number first, because a large one would wrap
// round in the 8-bit result.
UINT8 numbered(UINT8 base, UINT8 device)
{
    return static_cast<UINT8>(base + 2 * device);
}

// The device limit is a parameter because the PCA9555 allows 8 and the TCA6416A 2; both have two
// ports.
bool expanderInRange(UINT8 device, UINT8 devices, UINT8 port)
{
    return device < devices && port < PCA9555_MAX_PORTS;
}

} // namespace

ErrorCode_t pca9546_write(int bus, UINT8 device, UINT8 value)
{
    if (device >= PCA9546_MAX_DEVICES) {
        return ErrorCode_NOT_SUPPORTED;
    }
    // A switch that has just come out of reset may miss its first bytes.
    ErrorCode_t err = ErrorCode_NO_ERROR;
    for (int attempt = 0; attempt < kSwitchAttempts; ++attempt) {
        // Waiting before a retry rather than after a failure avoids a pause after the last
        // attempt.
        if (attempt > 0) {
            TIMER_Wait_ms(kSwitchRetryMs);
        }
        err = icByte_write(bus, numbered(PCA9546_I2C_ADDR, device), value);
        if (err == ErrorCode_NO_ERROR) {
            break;
        }
    }
    return err;
}

ErrorCode_t pca9546_read(int bus, UINT8 device, UINT8* data)
{
    if (device >= PCA9546_MAX_DEVICES) {
        return ErrorCode_NO_ERROR;
    }
    return icByte_read(bus, numbered(PCA9546_I2C_ADDR, device), data);
}

ErrorCode_t max7367_set(int bus, UINT8 addr, UINT8 data)
{
    return icByte_write(bus, addr, data);
}

ErrorCode_t max7367_get(int bus, UINT8 addr, UINT8* data)
{
    return icByte_read(bus, addr, data);
}

ErrorCode_t pca9555_write(int bus, UINT8 device, UINT8 port, UINT8 command, UINT8 value)
{
    if (!expanderInRange(device, PCA9555_MAX_DEVICES, port)) {
        return ErrorCode_NO_ERROR;
    }
    const UINT8 addr = numbered(PCA9555_I2C_ADDR, device);
    // Each register kind has one register per port: PCA9555_OUTPUT_REG with port 1 is 0x02 + 1 =
    // 0x03.
    const auto control = static_cast<UINT8>(command + port);
    if (gTrace9555) {
        qelTrace(qelTrace_CONSOLE, "pca9555_write(%d:0x%x, 0x%x : 0x%x)\n", bus, addr, control, value);
    }
    return icReg_set(bus, addr, control, value);
}

ErrorCode_t pca9555_read(int bus, UINT8 device, UINT8 port, UINT8* data)
{
    if (!expanderInRange(device, PCA9555_MAX_DEVICES, port)) {
        return ErrorCode_NO_ERROR;
    }
    // The input registers start at 0, so the port number is itself the register number.
    return icReg_get(bus, numbered(PCA9555_I2C_ADDR, device), port, data);
}

ErrorCode_t tca6416a_write(int bus, UINT8 device, UINT8 port, UINT8 command, UINT8 value)
{
    if (!expanderInRange(device, TCA6416A_MAX_DEVICES, port)) {
        return ErrorCode_NO_ERROR;
    }
    // The PCA9555 base is used here too, which puts the two devices at 0x40 and 0x42.
    return icReg_set(bus, numbered(PCA9555_I2C_ADDR, device), static_cast<UINT8>(command + port), value);
}

ErrorCode_t tca6416a_read(int bus, UINT8 device, UINT8 port, UINT8* data)
{
    if (!expanderInRange(device, TCA6416A_MAX_DEVICES, port)) {
        return ErrorCode_NO_ERROR;
    }
    return icReg_get(bus, numbered(PCA9555_I2C_ADDR, device), port, data);
}

ErrorCode_t pcf8574_write(int bus, UINT8 device, UINT8 value)
{
    if (device >= PCF8574_MAX_DEVICES) {
        return ErrorCode_NO_ERROR;
    }
    return icByte_write(bus, numbered(PCF8574_I2C_ADDR, device), value);
}

ErrorCode_t pcf8574_read(int bus, UINT8 device, UINT8* data)
{
    if (device >= PCF8574_MAX_DEVICES) {
        return ErrorCode_NO_ERROR;
    }
    return icByte_read(bus, numbered(PCF8574_I2C_ADDR, device), data);
}
