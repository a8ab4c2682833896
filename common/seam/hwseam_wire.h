// The wire between the seam and the board simulator.
//
// Unix stream connections; a client holds one for each call that is under
// way, and keeps them for the next calls. Every message is a frame: a 32-bit
// little-endian length, then that many bytes of body. The client sends one
// request on a connection and waits for its one reply, so the two sides
// never need to match replies to requests.
//
// Request body: the operation (one byte), then its fields. Reply body: the
// result as a signed 32-bit number (the system call's return value, or a
// negative errno), then the fields the operation returns. Numbers are
// little-endian; "bytes" is a 32-bit count followed by the bytes; "text" is
// bytes holding UTF-8 without a terminator.
//
//   Hello     u16 version, u64 session, u32 pid        -> 0
//   Open      text path, u32 flags                     -> handle
//   Close     u32 handle                               -> 0
//   Read      u32 handle, u32 count                    -> n, bytes data
//   Write     u32 handle, bytes data                   -> n
//   Lseek     u32 handle, i64 offset, u8 whence        -> 0, i64 new offset
//   Access    text path, u32 mode                      -> 0
//   Poll      i32 timeout ms, u32 n, n x (u32 handle, u16 events)
//                                                      -> ready, n x u16 revents
//   Cancel    (none; no reply of its own: ends a waiting Poll at once)
//   I2cSlave  u32 handle, u32 address, u8 force        -> 0
//   I2cRdwr   u32 handle, u32 n, n x (u16 addr, u16 flags, u16 len,
//             and bytes data unless flags has I2C_M_RD)  -> n, n x bytes
//             (the bytes read for each read message, empty for writes)
//   I2cSmbus  u32 handle, u8 read_write, u8 command, u32 size,
//             bytes data (the 34-byte data block)      -> 0, bytes data
//   SpiIoctl  u32 handle, u8 request (SpiRequest), then
//             for the Write* requests: u32 value       -> 0
//             for the Read* requests: (none)           -> 0, u32 value
//             for Message: u32 n, n x (u32 len, u32 speed_hz,
//             u16 delay_usecs, u8 bits_per_word, u8 cs_change, u8 has_tx,
//             u8 has_rx, and bytes tx if has_tx)       -> total, n x bytes rx
//
// A session groups the connections of one client process: a handle opened
// on one of them may be used on any other, and the handles of a session are
// closed when its last connection goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace hwseam::wire {

inline constexpr std::uint16_t kVersion = 1;

// Large enough for the biggest I2C_RDWR the kernel accepts (42 messages of
// 8192 bytes) with room for the headers.
inline constexpr std::uint32_t kMaxFrame = 512 * 1024;
// The most bytes one Read or one SPI transfer may ask for.
inline constexpr std::uint32_t kMaxReadCount = 64 * 1024;
// The kernel's limits that the simulator enforces, as i2c-dev does.
inline constexpr std::uint32_t kMaxI2cMessages = 42;
inline constexpr std::uint32_t kMaxI2cMessageLength = 8192;
inline constexpr std::uint32_t kMaxSpiTransfers = 64;
inline constexpr std::uint32_t kMaxPollEntries = 64;
inline constexpr std::uint32_t kSmbusBlockSize = 34;

enum class Op : std::uint8_t {
    Hello = 1,
    Open = 2,
    Close = 3,
    Read = 4,
    Write = 5,
    Lseek = 6,
    Access = 7,
    Poll = 8,
    Cancel = 9,
    I2cSlave = 10,
    I2cRdwr = 11,
    I2cSmbus = 12,
    SpiIoctl = 13,
};

enum class SpiRequest : std::uint8_t {
    ReadMode = 1,
    WriteMode = 2,
    ReadLsbFirst = 3,
    WriteLsbFirst = 4,
    ReadBitsPerWord = 5,
    WriteBitsPerWord = 6,
    ReadMaxSpeed = 7,
    WriteMaxSpeed = 8,
    ReadMode32 = 9,
    WriteMode32 = 10,
    Message = 11,
};

// Builds one frame. The length prefix is filled in by frame().
class Writer {
public:
    Writer();
    void u8(std::uint8_t v);
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void bytes(std::span<const std::uint8_t> data);
    void text(std::string_view s);
    // The finished frame, length prefix included.
    const std::vector<std::uint8_t>& frame();

private:
    std::vector<std::uint8_t> buf_;
};

// Reads the fields of one frame body. A read past the end yields zeros and
// marks the reader failed; callers check ok() (or complete()) once at the
// end instead of after every field.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body)
        : body_(body)
    {
    }
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    // A byte string of at most maxLength bytes; longer ones fail the reader.
    std::span<const std::uint8_t> bytes(std::uint32_t maxLength = kMaxFrame);
    std::string text(std::uint32_t maxLength = 4096);
    bool ok() const { return ok_; }
    // Every byte was consumed and nothing was missing.
    bool complete() const { return ok_ && pos_ == body_.size(); }

private:
    bool take(std::size_t n);
    std::span<const std::uint8_t> body_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The length in a frame's 4-byte prefix.
std::uint32_t frameLength(const std::uint8_t prefix[4]);

// The address of the Unix socket that a name stands for: a path, or "@name"
// for the abstract namespace (a leading zero byte and no file). False for an
// empty name or one too long for an address.
bool socketAddress(const std::string& name, sockaddr_un& addr, socklen_t& length);
// A blocking stream socket connected to that name, or -1 with errno set.
int connectTo(const std::string& name);

} // namespace hwseam::wire
