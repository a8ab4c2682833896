// The simulated side of the seam: each call travels to the board simulator
// over the wire of hwseam_wire.h. Internal to the seam library.
#pragma once

#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/types.h>

struct i2c_rdwr_ioctl_data;
struct i2c_smbus_ioctl_data;

namespace hwseam::sim {

// Points the client at a simulator socket; every earlier descriptor and
// connection becomes stale.
void configure(const std::string& socketPath);

int open(const char* path, int flags);
int close(int fd);
ssize_t read(int fd, void* buf, std::size_t count);
ssize_t write(int fd, const void* buf, std::size_t count);
off_t lseek(int fd, off_t offset, int whence);
int access(const char* path, int mode);
int poll(pollfd* fds, nfds_t nfds, int timeoutMs);
int i2cSetSlave(int fd, unsigned long address, bool force);
int i2cRdwr(int fd, i2c_rdwr_ioctl_data* data);
int i2cSmbus(int fd, i2c_smbus_ioctl_data* args);
int spiIoctl(int fd, unsigned long request, void* arg);

} // namespace hwseam::sim
