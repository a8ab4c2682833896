// i2c-dev: the address an open file talks to, combined transfers, and the
// SMBus requests, which the kernel turns into plain I2C messages for an
// adapter without SMBus hardware.
#include "Kernel.h"

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace boardsim {

KernelResult Kernel::i2cTransfer(const Handle& h, std::vector<I2cMessage>& messages)
{
    if (!board_.busPresent(h.bus)) {
        return {-ENODEV, 0}; // the adapter went away under the open file
    }
    const I2cOutcome outcome = board_.i2cTransfer(h.bus, messages);
    return {outcome.error != 0 ? -outcome.error : 0, outcome.delay};
}

std::int32_t Kernel::i2cSlave(std::uint64_t session, std::uint32_t handle, std::uint32_t address, bool force)
{
    (void)force; // no kernel driver claims an address on the simulated board
    Handle* h = find(session, handle);
    if (h == nullptr) {
        return -EBADF;
    }
    if (h->kind != Kind::I2c) {
        return -ENOTTY;
    }
    // Only 7-bit addresses: the simulated adapters have no 10-bit mode.
    if (address > 0x7F) {
        return -EINVAL;
    }
    h->slave = static_cast<int>(address);
    return 0;
}

KernelResult Kernel::i2cRdwr(std::uint64_t session, std::uint32_t handle,
    const std::vector<std::uint16_t>& flags, std::vector<I2cMessage>& messages)
{
    Handle* h = find(session, handle);
    if (h == nullptr) {
        return {-EBADF, 0};
    }
    if (h->kind != Kind::I2c) {
        return {-ENOTTY, 0};
    }
    if (messages.empty() || messages.size() > I2C_RDWR_IOCTL_MAX_MSGS || flags.size() != messages.size()) {
        return {-EINVAL, 0};
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const I2cMessage& m = messages[i];
        // Flags this adapter cannot honour, and lengths past the kernel's
        // limit, are refused before anything reaches the wire.
        const std::uint16_t unsupported = I2C_M_TEN | I2C_M_RECV_LEN | I2C_M_NOSTART | I2C_M_REV_DIR_ADDR
            | I2C_M_IGNORE_NAK | I2C_M_NO_RD_ACK | I2C_M_STOP;
        if ((flags[i] & unsupported) != 0 || m.address > 0x7F) {
            return {-EINVAL, 0};
        }
        if ((m.read ? m.length : m.data.size()) > 8192) {
            return {-EINVAL, 0};
        }
    }
    const KernelResult r = i2cTransfer(*h, messages);
    if (r.value < 0) {
        return r;
    }
    return {static_cast<std::int32_t>(messages.size()), r.delay};
}

KernelResult Kernel::i2cSmbus(std::uint64_t session, std::uint32_t handle, std::uint8_t readWrite,
    std::uint8_t command, std::uint32_t size, bool hasData, std::array<std::uint8_t, 34>& block)
{
    Handle* h = find(session, handle);
    if (h == nullptr) {
        return {-EBADF, 0};
    }
    if (h->kind != Kind::I2c) {
        return {-ENOTTY, 0};
    }
    const bool read = readWrite == I2C_SMBUS_READ;
    if (readWrite != I2C_SMBUS_READ && readWrite != I2C_SMBUS_WRITE) {
        return {-EINVAL, 0};
    }
    const bool needsData = !(size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && !read));
    if (needsData && !hasData) {
        return {-EINVAL, 0};
    }
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        // The old form of the I2C-block request: always 32 bytes.
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read) {
            block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }

    const auto addr = static_cast<std::uint16_t>(h->slave);
    auto writeMessage = [addr](std::vector<std::uint8_t> bytes) {
        I2cMessage m;
        m.address = addr;
        m.data = std::move(bytes);
        return m;
    };
    auto readMessage = [addr](std::uint16_t length) {
        I2cMessage m;
        m.address = addr;
        m.read = true;
        m.length = length;
        return m;
    };

    std::vector<I2cMessage> messages;
    switch (size) {
    case I2C_SMBUS_QUICK:
        messages.push_back(read ? readMessage(0) : writeMessage({}));
        break;
    case I2C_SMBUS_BYTE:
        messages.push_back(read ? readMessage(1) : writeMessage({command}));
        break;
    case I2C_SMBUS_BYTE_DATA:
        if (read) {
            messages = {writeMessage({command}), readMessage(1)};
        } else {
            messages = {writeMessage({command, block[0]})};
        }
        break;
    case I2C_SMBUS_WORD_DATA:
        if (read) {
            messages = {writeMessage({command}), readMessage(2)};
        } else {
            messages = {writeMessage({command, block[0], block[1]})};
        }
        break;
    case I2C_SMBUS_PROC_CALL:
        messages = {writeMessage({command, block[0], block[1]}), readMessage(2)};
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        if (block[0] > I2C_SMBUS_BLOCK_MAX) {
            return {-EINVAL, 0};
        }
        if (read) {
            messages = {writeMessage({command}), readMessage(block[0])};
        } else {
            std::vector<std::uint8_t> bytes {command};
            bytes.insert(bytes.end(), block.begin() + 1, block.begin() + 1 + block[0]);
            messages = {writeMessage(std::move(bytes))};
        }
        break;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
        // These need the adapter to read a length byte first; the
        // simulated adapters, like many real ones, cannot.
        return {-EOPNOTSUPP, 0};
    default:
        return {-EINVAL, 0};
    }

    const KernelResult r = i2cTransfer(*h, messages);
    if (r.value < 0 || !read) {
        return r;
    }
    const I2cMessage& in = messages.back();
    switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
        block[0] = in.data[0];
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        block[0] = in.data[0];
        block[1] = in.data[1];
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        std::memcpy(&block[1], in.data.data(), in.data.size());
        // The count the adapter reports: fewer bytes than asked when the
        // device delivered fewer.
        block[0] = static_cast<std::uint8_t>(in.delivered);
        break;
    default:
        break;
    }
    return r;
}

} // namespace boardsim
