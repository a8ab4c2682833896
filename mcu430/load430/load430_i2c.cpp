/*
 * Keeps one bus handle that both transfer functions share; load430_openBus must succeed first,
 * since neither transfer checks the handle.
 */
#include "load430_i2c.h"

#include "bsl_protocol.h"
#include "hwseam.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

int i2c_file = -1;
std::uint8_t msp430slaveAddress = BSL_I2C_ADDR;
bool verbosePrint = false;

bool load430_openBus()
{
    // Overwrites the handle, so close an open bus before opening it again.
    i2c_file = hwseam_open(MCU430_I2C_BUS, O_RDWR);
    return i2c_file >= 0;
}

void load430_closeBus()
{
    // A repeated close, or one after a failed open, does nothing.
    if (i2c_file >= 0) {
        hwseam_close(i2c_file);
        i2c_file = -1;
    }
}

bool load430_I2CWriteRead(const std::uint8_t* writeBuffer, std::uint16_t numOfWriteBytes,
    std::uint8_t* readBuffer, std::uint16_t numOfReadBytes)
{
    // The cast is needed because i2c_msg takes a non-const pointer; without I2C_M_RD the buffer is
    // only read.
    i2c_msg messages[2] = {
        {msp430slaveAddress, 0, numOfWriteBytes, const_cast<std::uint8_t*>(writeBuffer)},
        {msp430slaveAddress, I2C_M_RD, numOfReadBytes, readBuffer},
    };
    i2c_rdwr_ioctl_data transfer {messages, 2};
    return hwseam_i2c_rdwr(i2c_file, &transfer) >= 0;
}

bool load430_I2CWrite(const std::uint8_t* buffer, std::uint16_t numberOfBytes)
{
    i2c_msg message {msp430slaveAddress, 0, numberOfBytes, const_cast<std::uint8_t*>(buffer)};
    i2c_rdwr_ioctl_data transfer {&message, 1};
    return hwseam_i2c_rdwr(i2c_file, &transfer) >= 0;
}
