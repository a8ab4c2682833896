/*
 * hwseam: the one road from the bus layers to the kernel.
 *
 * The I2C, GPIO and SPI layers (and the power-microcontroller tools) make
 * every kernel call that touches the board through these functions. Each one
 * behaves like the system call it is named after: it returns what the call
 * returns and leaves the cause of a failure in errno.
 *
 * On the unit they are the real system calls on /dev/i2c-N, /dev/spidevB.C
 * and /sys/class/gpio. When the environment variable VERDANE_BOARD_SIM names
 * the seam socket of the board simulator (a path, or "@name" for an abstract
 * socket), every call on those files is forwarded, synchronously, to the
 * simulator instead, which answers the way the kernel and the devices would.
 * The code above the seam is the same in both cases.
 *
 * A descriptor from hwseam_open is an ordinary descriptor number of the
 * process (a placeholder for a simulated file), so it can be kept in tables,
 * compared with -1 and polled together with the process's own descriptors.
 * It must be used only with the hwseam functions and closed with
 * hwseam_close.
 */
#ifndef HWSEAM_H
#define HWSEAM_H

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct i2c_rdwr_ioctl_data;
struct i2c_smbus_ioctl_data;

/* The environment variable that names the simulator's seam socket. */
#define HWSEAM_SIM_ENV "VERDANE_BOARD_SIM"

/* Files: open(2), close(2), read(2), write(2), lseek(2), access(2). */
int hwseam_open(const char* path, int flags);
int hwseam_close(int fd);
ssize_t hwseam_read(int fd, void* buf, size_t count);
ssize_t hwseam_write(int fd, const void* buf, size_t count);
off_t hwseam_lseek(int fd, off_t offset, int whence);
int hwseam_access(const char* path, int mode);

/* poll(2). Descriptors that are not hwseam descriptors may be mixed in. */
int hwseam_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);

/* I2C character devices: ioctl(fd, I2C_SLAVE or I2C_SLAVE_FORCE, address),
 * ioctl(fd, I2C_RDWR, data) and ioctl(fd, I2C_SMBUS, args). */
int hwseam_i2c_set_slave(int fd, unsigned long address, int force);
int hwseam_i2c_rdwr(int fd, struct i2c_rdwr_ioctl_data* data);
int hwseam_i2c_smbus(int fd, struct i2c_smbus_ioctl_data* args);

/* spidev: ioctl(fd, request, arg) for the SPI_IOC_* requests (mode, LSB
 * first, bits per word, maximum speed, mode32 and SPI_IOC_MESSAGE(n)). */
int hwseam_spi_ioctl(int fd, unsigned long request, void* arg);

/* Chooses where the calls go from now on: the simulator at simSocket, or the
 * real kernel when simSocket is NULL or empty. Without a call the choice is
 * made from HWSEAM_SIM_ENV on first use. Descriptors opened before the call
 * stay open but fail with EBADF. Meant for tests and tools that start a
 * simulator of their own. */
void hwseam_configure(const char* simSocket);

/* True when the calls go to the board simulator. */
int hwseam_is_simulated(void);

#ifdef __cplusplus
}
#endif

#endif /* HWSEAM_H */
