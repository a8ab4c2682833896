// spidev: the node's mode, word size and speed, and full-duplex messages of
// at most one buffer's worth (4096 bytes) in all.
#include "Hex.h"
#include "Kernel.h"

#include <cerrno>
#include <linux/spi/spidev.h>

namespace boardsim {

namespace {

constexpr std::uint32_t kBufferSize = 4096;

std::string nodeName(int bus, int cs)
{
    return "spi " + std::to_string(bus) + "." + std::to_string(cs);
}

} // namespace

// The common first step of the spidev calls. It sets error only when it returns null, and the
// checks run in order: EBADF for a handle the session does not own, ENOTTY for one of another
// kind, ENODEV for a missing node. name may be null when the caller logs nothing.
SpiNode* Kernel::spiNodeOf(
    std::uint64_t session, std::uint32_t handle, std::int32_t& error, std::string* name)
{
    Handle* h = find(session, handle);
    if (h == nullptr) {
        error = -EBADF;
        return nullptr;
    }
    if (h->kind != Kind::Spi) {
        error = -ENOTTY;
        return nullptr;
    }
    SpiNode* node = board_.spiNode(h->bus, h->cs);
    if (node == nullptr) {
        error = -ENODEV; // the device went away under the open file
        return nullptr;
    }
    if (name != nullptr) {
        *name = nodeName(h->bus, h->cs);
    }
    return node;
}

std::int32_t Kernel::spiRead(
    std::uint64_t session, std::uint32_t handle, SpiSetting setting, std::uint32_t& value)
{
    std::int32_t error = 0;
    const SpiNode* node = spiNodeOf(session, handle, error, nullptr);
    if (node == nullptr) {
        return error;
    }
    // The settings belong to the node and not to the handle, so a change made through one handle
    // shows up in others open on the same node.
    const SpiSettings& s = node->settings;
    switch (setting) {
    case SpiSetting::Mode:
        value = s.mode & 0xFF;
        break;
    case SpiSetting::Mode32:
        value = s.mode;
        break;
    case SpiSetting::LsbFirst:
        value = (s.mode & SPI_LSB_FIRST) != 0 ? 1 : 0;
        break;
    case SpiSetting::BitsPerWord:
        value = s.bitsPerWord;
        break;
    case SpiSetting::MaxSpeed:
        value = s.maxSpeedHz;
        break;
    }
    return 0;
}

std::int32_t Kernel::spiWrite(
    std::uint64_t session, std::uint32_t handle, SpiSetting setting, std::uint32_t value)
{
    std::int32_t error = 0;
    std::string name;
    SpiNode* node = spiNodeOf(session, handle, error, &name);
    if (node == nullptr) {
        return error;
    }
    SpiSettings& s = node->settings;
    switch (setting) {
    case SpiSetting::Mode:
        // Only the low byte is replaced: a mode of 0x101 written with 0x03 becomes 0x103. Mode32
        // below replaces the whole word.
        s.mode = (s.mode & ~0xFFU) | (value & 0xFF);
        board_.log().add(name + " mode " + std::to_string(value & 0xFF));
        break;
    case SpiSetting::Mode32:
        s.mode = value;
        board_.log().add(name + " mode " + std::to_string(value));
        break;
    case SpiSetting::LsbFirst:
        // Bit order is one bit of the mode word, so it also shows when the mode is read: mode 3
        // with this bit (0x08) set reads as 0x0B.
        s.mode
            = value != 0 ? (s.mode | SPI_LSB_FIRST) : (s.mode & ~static_cast<std::uint32_t>(SPI_LSB_FIRST));
        board_.log().add(name + " lsb-first " + std::to_string(value != 0 ? 1 : 0));
        break;
    case SpiSetting::BitsPerWord:
        // 0 stands for 8; the controller moves words of 1 to 32 bits.
        if (value > 32) {
            return -EINVAL;
        }
        s.bitsPerWord = static_cast<std::uint8_t>(value == 0 ? 8 : value);
        board_.log().add(name + " bits " + std::to_string(s.bitsPerWord));
        break;
    case SpiSetting::MaxSpeed:
        if (value == 0) {
            return -EINVAL;
        }
        s.maxSpeedHz = value;
        board_.log().add(name + " speed " + std::to_string(value));
        break;
    }
    return 0;
}

std::int32_t Kernel::spiMessage(
    std::uint64_t session, std::uint32_t handle, std::vector<SpiTransfer>& transfers)
{
    std::int32_t error = 0;
    std::string name;
    SpiNode* node = spiNodeOf(session, handle, error, &name);
    if (node == nullptr) {
        return error;
    }
    std::uint32_t total = 0;
    // The whole list is checked before the first transfer runs, so a refused message has moved no
    // bytes on the bus.
    for (const SpiTransfer& t : transfers) {
        if (t.hasTx && t.tx.size() != t.length) {
            return -EINVAL;
        }
        if (t.bitsPerWord > 32) {
            return -EINVAL;
        }
        total += t.length;
        // Exactly 4096 bytes still pass; transfers of 4000 and 100 bytes make 4100 and are
        // refused.
        if (total > kBufferSize) {
            return -EMSGSIZE;
        }
    }
    for (SpiTransfer& t : transfers) {
        // A transfer without data to send clocks out zeros.
        std::vector<std::uint8_t> tx = t.hasTx ? t.tx : std::vector<std::uint8_t>(t.length, 0);
        // The buffer gets its full length and starts as 0xFF, so a byte the device leaves alone
        // reads as 0xFF. It is filled and logged whether or not the client asked for received
        // data.
        t.rx.assign(t.length, 0xFF);
        // A copy, so that a transfer's own speed and word size end with it; 0 in either field
        // keeps the node's setting.
        SpiSettings settings = node->settings;
        if (t.speedHz != 0) {
            settings.maxSpeedHz = t.speedHz;
        }
        if (t.bitsPerWord != 0) {
            settings.bitsPerWord = t.bitsPerWord;
        }
        node->device->transfer(tx, t.rx, settings);
        board_.log().add(name + " W[" + hexBytes(tx) + "] R[" + hexBytes(t.rx) + "]");
    }
    // Each transfer counts once, as both directions share the same clocks: sending 3 bytes and
    // then reading 5 returns 8. An empty list returns 0.
    return static_cast<std::int32_t>(total);
}

} // namespace boardsim
