// The kernel as the seam's clients see it: the device nodes /dev/i2c-N and
// /dev/spidevB.C and the sysfs GPIO files, with the system calls on them
// answered the way Linux answers them (i2c-dev with its SMBus emulation,
// spidev, gpiolib's sysfs interface). Results are the system call's value
// or a negative errno.
//
// Each client process is a session; its handles are closed when its last
// connection goes.
#pragma once

#include "Board.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

struct PollEntry {
    std::uint32_t handle;
    std::uint16_t events;
};

struct SpiTransfer {
    std::uint32_t length = 0;
    std::uint32_t speedHz = 0;
    std::uint16_t delayUsecs = 0;
    std::uint8_t bitsPerWord = 0;
    std::uint8_t csChange = 0;
    bool hasTx = false;
    bool hasRx = false;
    std::vector<std::uint8_t> tx;
    std::vector<std::uint8_t> rx;
};

enum class SpiSetting { Mode, LsbFirst, BitsPerWord, MaxSpeed, Mode32 };

// A system call's result and how long it holds the caller (a hung bus).
struct KernelResult {
    std::int32_t value = 0;
    Micros delay = 0;
};

class Kernel {
public:
    explicit Kernel(Board& board)
        : board_(board)
    {
    }

    void join(std::uint64_t session);
    void leave(std::uint64_t session);

    std::int32_t open(std::uint64_t session, const std::string& path, std::uint32_t flags);
    std::int32_t close(std::uint64_t session, std::uint32_t handle);
    KernelResult read(
        std::uint64_t session, std::uint32_t handle, std::uint32_t count, std::vector<std::uint8_t>& out);
    KernelResult write(std::uint64_t session, std::uint32_t handle, std::span<const std::uint8_t> data);
    std::int32_t lseek(
        std::uint64_t session, std::uint32_t handle, std::int64_t offset, int whence, std::int64_t& position);
    std::int32_t access(const std::string& path, std::uint32_t mode);
    // The events of each entry as poll(2) would report them now.
    std::vector<std::uint16_t> poll(std::uint64_t session, std::span<const PollEntry> entries);

    std::int32_t i2cSlave(std::uint64_t session, std::uint32_t handle, std::uint32_t address, bool force);
    // Messages come with 7-bit addresses and the kernel's flags; read
    // messages get their bytes.
    KernelResult i2cRdwr(std::uint64_t session, std::uint32_t handle, const std::vector<std::uint16_t>& flags,
        std::vector<I2cMessage>& messages);
    KernelResult i2cSmbus(std::uint64_t session, std::uint32_t handle, std::uint8_t readWrite,
        std::uint8_t command, std::uint32_t size, bool hasData, std::array<std::uint8_t, 34>& block);

    std::int32_t spiRead(
        std::uint64_t session, std::uint32_t handle, SpiSetting setting, std::uint32_t& value);
    std::int32_t spiWrite(
        std::uint64_t session, std::uint32_t handle, SpiSetting setting, std::uint32_t value);
    std::int32_t spiMessage(std::uint64_t session, std::uint32_t handle, std::vector<SpiTransfer>& transfers);

private:
    enum class Kind { I2c, Spi, GpioExport, GpioDirection, GpioValue, GpioEdge };
    struct Handle {
        std::uint64_t session = 0;
        Kind kind = Kind::I2c;
        bool canRead = false;
        bool canWrite = false;
        int bus = 0; // I2C bus, or SPI bus
        int cs = 0; // SPI chip select
        int line = 0; // GPIO line
        int slave = 0; // I2C: the address I2C_SLAVE chose
        std::int64_t offset = 0;
        std::uint64_t seenEvents = 0;
    };

    Handle* find(std::uint64_t session, std::uint32_t handle);
    std::int32_t openGpio(Handle& h, const std::string& rest);
    std::string gpioContent(const Handle& h) const;
    KernelResult writeGpio(Handle& h, std::span<const std::uint8_t> data);
    KernelResult i2cTransfer(const Handle& h, std::vector<I2cMessage>& messages);
    // The node behind a session's SPI handle, or nothing with `error` set.
    SpiNode* spiNodeOf(std::uint64_t session, std::uint32_t handle, std::int32_t& error, std::string* name);

    Board& board_;
    std::map<std::uint32_t, Handle> handles_;
    std::map<std::uint64_t, int> sessions_;
    std::uint32_t nextHandle_ = 1;
};

} // namespace boardsim
