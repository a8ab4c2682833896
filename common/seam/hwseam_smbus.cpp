// The SMBus helpers of the bus layers. On the unit they are the SMBus
// library's own calls; on the simulated board the same I2C_SMBUS request
// that library makes goes through the seam instead, so the simulator sees
// exactly what the kernel would.
#include "hwseam_smbus.h"

#include "hwseam.h"

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

extern "C" {
#include <i2c/smbus.h>
}

namespace {

__s32 smbusAccess(int fd, char readWrite, __u8 command, __u32 size, i2c_smbus_data* data)
{
    i2c_smbus_ioctl_data args {};
    args.read_write = readWrite;
    args.command = command;
    args.size = size;
    args.data = data;
    if (hwseam_i2c_smbus(fd, &args) < 0) {
        return -errno;
    }
    return 0;
}

} // namespace

extern "C" __s32 hwseam_i2c_smbus_read_i2c_block_data(int fd, __u8 command, __u8 length, __u8* values)
{
    if (!hwseam_is_simulated()) {
        return i2c_smbus_read_i2c_block_data(fd, command, length, values);
    }
    if (length > I2C_SMBUS_BLOCK_MAX) {
        length = I2C_SMBUS_BLOCK_MAX;
    }
    i2c_smbus_data data {};
    data.block[0] = length;
    const __s32 err = smbusAccess(fd, I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &data);
    if (err < 0) {
        return err;
    }
    // The adapter reports in block[0] how many bytes it read. Like the SMBus
    // library, hand that count back so that the caller sees a short read,
    // but never copy more than the caller asked for.
    const unsigned count = data.block[0] > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : data.block[0];
    std::memcpy(values, &data.block[1], count < length ? count : length);
    return static_cast<__s32>(count);
}

extern "C" __s32 hwseam_i2c_smbus_read_byte(int fd)
{
    if (!hwseam_is_simulated()) {
        return i2c_smbus_read_byte(fd);
    }
    i2c_smbus_data data {};
    const __s32 err = smbusAccess(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
    if (err < 0) {
        return err;
    }
    return 0xFF & data.byte;
}
