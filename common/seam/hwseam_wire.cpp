/*
 * Packs numbers and byte strings into length-prefixed little-endian frames, unpacks them again,
 * and opens the Unix stream sockets that carry them. A Writer appends fields behind four reserved
 * bytes, which frame() fills in last. A Reader walks a body that no longer has its prefix, so
 * fields must be read in the order they were written. Once one read fails, the later ones yield
 * zeros or empty spans.
 */
#include "hwseam_wire.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace hwseam::wire {

Writer::Writer()
    : buf_(4, 0)
{
}

void Writer::u8(std::uint8_t v)
{
    buf_.push_back(v);
}

void Writer::u16(std::uint16_t v)
{
    buf_.push_back(static_cast<std::uint8_t>(v));
    buf_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u32(std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8) {
        buf_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void Writer::u64(std::uint64_t v)
{
    for (int shift = 0; shift < 64; shift += 8) {
        buf_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void Writer::bytes(std::span<const std::uint8_t> data)
{
    u32(static_cast<std::uint32_t>(data.size()));
    buf_.insert(buf_.end(), data.begin(), data.end());
}

void Writer::text(std::string_view s)
{
    bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

const std::vector<std::uint8_t>& Writer::frame()
{
    // The prefix counts the body alone: a u8 and a u32 make 5, stored as 05 00 00 00. It is
    // recomputed on each call, so fields may still be added afterwards.
    const auto length = static_cast<std::uint32_t>(buf_.size() - 4);
    for (int i = 0; i < 4; ++i) {
        buf_[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return buf_;
}

bool Reader::take(std::size_t n)
{
    // pos_ never passes the end of the body, so the subtraction cannot wrap. Comparing pos_ + n
    // instead could overflow for a huge n.
    if (!ok_ || body_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8()
{
    if (!take(1)) {
        return 0;
    }
    return body_[pos_++];
}

std::uint16_t Reader::u16()
{
    if (!take(2)) {
        return 0;
    }
    const auto v = static_cast<std::uint16_t>(body_[pos_] | (body_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32()
{
    if (!take(4)) {
        return 0;
    }
    std::uint32_t v = 0;
    // The highest byte comes first, so each shift makes room for the next lower one: 34 12 00 00
    // gives 0x1234.
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | body_[pos_ + static_cast<std::size_t>(i)];
    }
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64()
{
    if (!take(8)) {
        return 0;
    }
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | body_[pos_ + static_cast<std::size_t>(i)];
    }
    pos_ += 8;
    return v;
}

std::span<const std::uint8_t> Reader::bytes(std::uint32_t maxLength)
{
    const std::uint32_t length = u32();
    if (!ok_ || length > maxLength || !take(length)) {
        ok_ = false;
        return {};
    }
    // The span points into the body and copies nothing, so it is valid only as long as the caller
    // keeps that buffer.
    auto out = body_.subspan(pos_, length);
    pos_ += length;
    return out;
}

std::string Reader::text(std::uint32_t maxLength)
{
    const auto raw = bytes(maxLength);
    return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

std::uint32_t frameLength(const std::uint8_t prefix[4])
{
    return static_cast<std::uint32_t>(prefix[0]) | (static_cast<std::uint32_t>(prefix[1]) << 8)
        | (static_cast<std::uint32_t>(prefix[2]) << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
}

bool socketAddress(const std::string& name, sockaddr_un& addr, socklen_t& length)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') {
        addr.sun_path[0] = '\0';
    }
    // The length leaves out the terminator, because in the abstract namespace every counted byte
    // belongs to the name: "@sim" gives a zero byte, "sim" and a count of 4.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return true;
}

int connectTo(const std::string& name)
{
    sockaddr_un addr {};
    socklen_t length = 0;
    if (!socketAddress(name, addr, length)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), length) < 0) {
        // close() may overwrite errno, and the caller needs the reason connect() failed.
        const int saved = errno;
        ::close(sock);
        errno = saved;
        return -1;
    }
    return sock;
}

} // namespace hwseam::wire
