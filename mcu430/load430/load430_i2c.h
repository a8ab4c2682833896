// The tools' I2C transfers to the power microcontroller: the bus is opened
// once, and every exchange is one combined I2C_RDWR transfer to the fixed
// address, made through the seam so that it reaches the board simulator
// unchanged when one is named.
#pragma once

#include <cstdint>

// Program-wide state of load430 and pulse430.
extern int i2c_file; // the open bus, or -1
extern std::uint8_t msp430slaveAddress; // 7-bit address, 0x24
extern bool verbosePrint;

// The bus the power microcontroller sits on.
inline constexpr char MCU430_I2C_BUS[] = "/dev/i2c-1";

// Opens MCU430_I2C_BUS read-write into i2c_file; false when it cannot be
// opened (errno says why).
bool load430_openBus();
void load430_closeBus();

// One transfer: a write of the given bytes, a repeated start, then a read
// of the given count. True when the transfer went through.
bool load430_I2CWriteRead(const std::uint8_t* writeBuffer, std::uint16_t numOfWriteBytes,
    std::uint8_t* readBuffer, std::uint16_t numOfReadBytes);
// One transfer with a single write message.
bool load430_I2CWrite(const std::uint8_t* buffer, std::uint16_t numberOfBytes);
