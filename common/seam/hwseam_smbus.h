/*
 * The two SMBus helpers the bus layers use, built on hwseam_i2c_smbus the way
 * the distribution's SMBus library builds them on the I2C_SMBUS request: each
 * returns the value (or the number of bytes) on success and a negative errno
 * on failure, with errno set.
 */
#ifndef HWSEAM_SMBUS_H
#define HWSEAM_SMBUS_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SMBus I2C-block read: the command byte, a repeated start, then `length`
 * bytes (at most 32; a longer request is cut to 32). Returns the number of
 * bytes the adapter reports. */
__s32 hwseam_i2c_smbus_read_i2c_block_data(int fd, __u8 command, __u8 length, __u8* values);

/* SMBus receive byte: one byte read from the device, no command byte. */
__s32 hwseam_i2c_smbus_read_byte(int fd);

#ifdef __cplusplus
}
#endif

#endif /* HWSEAM_SMBUS_H */
