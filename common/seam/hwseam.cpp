// Chooses, once, whether the seam's calls go to the kernel or to the board
// simulator, and passes each call on.
#include "hwseam.h"

#include "hwseam_sim.h"

#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Every hwseam_ call except the configuring one asks simulated() first, which settles the choice
// if none is stored yet, then passes its arguments to the simulator's function or the system call.
// The mutex guards both flags and is released before the call is forwarded, so a blocking read or
// poll holds up no other thread's choice.
struct Selection {
    std::mutex mutex;
    bool decided = false;
    bool simulated = false;
};

Selection& selection()
{
    // Built on first use, so the seam also works when called during another file's static
    // initialisation.
    static Selection s;
    return s;
}

// The caller must hold the mutex; it is not recursive, so locking it again here would deadlock.
void decide(const char* simSocket)
{
    Selection& s = selection();
    // A null pointer, as getenv returns for an unset variable, and an empty string both select the
    // kernel.
    s.simulated = simSocket != nullptr && simSocket[0] != '\0';
    hwseam::sim::configure(s.simulated ? simSocket : "");
    s.decided = true;
}

bool simulated()
{
    Selection& s = selection();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A separate flag is needed because simulated == false is also a settled answer.
    if (!s.decided) {
        // Read once, before any other thread of the program could change
        // the environment; later calls only look at the stored choice.
        decide(std::getenv(HWSEAM_SIM_ENV)); // NOLINT(concurrency-mt-unsafe)
    }
    return s.simulated;
}

} // namespace

extern "C" {

// Replaces any earlier choice; if it comes before first use, the environment is never read.
void hwseam_configure(const char* simSocket)
{
    Selection& s = selection();
    std::lock_guard<std::mutex> lock(s.mutex);
    decide(simSocket);
}

int hwseam_is_simulated(void)
{
    return simulated() ? 1 : 0;
}

int hwseam_open(const char* path, int flags)
{
    if (simulated()) {
        return hwseam::sim::open(path, flags);
    }
    // No mode is passed, so flags must not include O_CREAT.
    return ::open(path, flags); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

int hwseam_close(int fd)
{
    if (simulated()) {
        return hwseam::sim::close(fd);
    }
    return ::close(fd);
}

ssize_t hwseam_read(int fd, void* buf, size_t count)
{
    if (simulated()) {
        return hwseam::sim::read(fd, buf, count);
    }
    return ::read(fd, buf, count);
}

ssize_t hwseam_write(int fd, const void* buf, size_t count)
{
    if (simulated()) {
        return hwseam::sim::write(fd, buf, count);
    }
    return ::write(fd, buf, count);
}

off_t hwseam_lseek(int fd, off_t offset, int whence)
{
    if (simulated()) {
        return hwseam::sim::lseek(fd, offset, whence);
    }
    return ::lseek(fd, offset, whence);
}

int hwseam_access(const char* path, int mode)
{
    if (simulated()) {
        return hwseam::sim::access(path, mode);
    }
    return ::access(path, mode);
}

int hwseam_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms)
{
    if (simulated()) {
        return hwseam::sim::poll(fds, nfds, timeout_ms);
    }
    return ::poll(fds, nfds, timeout_ms);
}

int hwseam_i2c_set_slave(int fd, unsigned long address, int force)
{
    if (simulated()) {
        return hwseam::sim::i2cSetSlave(fd, address, force != 0);
    }
    // I2C_SLAVE fails with EBUSY when a kernel driver holds the address; I2C_SLAVE_FORCE takes it
    // regardless.
    return ::ioctl(fd, force != 0 ? I2C_SLAVE_FORCE : I2C_SLAVE, address);
}

int hwseam_i2c_rdwr(int fd, struct i2c_rdwr_ioctl_data* data)
{
    if (simulated()) {
        return hwseam::sim::i2cRdwr(fd, data);
    }
    // Success returns the number of messages transferred, not 0.
    return ::ioctl(fd, I2C_RDWR, data);
}

int hwseam_i2c_smbus(int fd, struct i2c_smbus_ioctl_data* args)
{
    if (simulated()) {
        return hwseam::sim::i2cSmbus(fd, args);
    }
    return ::ioctl(fd, I2C_SMBUS, args);
}

int hwseam_spi_ioctl(int fd, unsigned long request, void* arg)
{
    if (simulated()) {
        return hwseam::sim::spiIoctl(fd, request, arg);
    }
    return ::ioctl(fd, request, arg);
}

} // extern "C"
