// The boot loader's framed protocol as load430 speaks it: frames built in
// xferBuffer and sent in one transfer each, the ACK poll, and the data and
// erase frames with their address check.
#pragma once

#include <cstdint>

struct tI2CPayload {
    std::uint8_t ui8Command = 0;
    std::uint8_t ui8Addr_L = 0;
    std::uint8_t ui8Addr_M = 0;
    std::uint8_t ui8Addr_H = 0; // 0xFF: a frame without address bytes
    const std::uint8_t* ui8pData = nullptr;
};

struct sI2CBSLPacket {
    std::uint8_t ui8Header = 0;
    std::uint16_t ui16Length = 0; // bytes after the length field, checksum excluded
    tI2CPayload tPayload;
    std::uint16_t ui16Checksum = 0; // not read: the builder computes the checksum
};
using tI2CBSLPacket = sI2CBSLPacket;

// The frame being sent and the reply read after it.
inline constexpr unsigned BSL_BUFFER_SIZE = 1024;
extern std::uint8_t xferBuffer[BSL_BUFFER_SIZE];
extern std::uint8_t recBuffer[BSL_BUFFER_SIZE];

// The application window: every erase and data frame address lies in it,
// both ends included.
inline constexpr std::uint32_t APP_WINDOW_LOW = 0x14400;
inline constexpr std::uint32_t APP_WINDOW_HIGH = 0x1C400;
inline constexpr std::uint32_t chunk_size = 512; // data bytes per frame at most
inline constexpr std::uint32_t UPDATE_SIZE_LIMIT = 0x3F00; // the whole program at most
inline constexpr unsigned TIMEOUT_GRANULARITY = 5; // ms between ACK polls
inline constexpr unsigned ACK_TIMEOUT_FRAME = 200; // ms, after a data or erase frame
inline constexpr unsigned ACK_TIMEOUT_INVOKE = 25; // ms, after the invoke sequence

// Result codes of the frame functions.
inline constexpr int LOAD430_OK = 0;
inline constexpr int LOAD430_NO_ACK = -2;
inline constexpr int LOAD430_TRANSFER_FAILED = 0x104;
inline constexpr int LOAD430_INVOKE_FAILED = 0x108;
inline constexpr int LOAD430_ADDRESS_TOO_LOW = 0x110;
inline constexpr int LOAD430_ADDRESS_TOO_HIGH = 0x111;

// 0 inside the window; otherwise says which side it is off (in red) and
// returns LOAD430_ADDRESS_TOO_LOW or LOAD430_ADDRESS_TOO_HIGH.
int validateAddress(std::uint32_t addr);
// One write-data frame of at most chunk_size bytes, then the ACK wait.
int load430_sendData(const std::uint8_t* data, std::uint32_t addr, std::uint32_t size);
// One erase-sector frame for the sector holding addr, then the ACK wait.
int load430_sendErase(std::uint32_t addr);
// Builds the frame in xferBuffer and transfers it, reading recBytes + 7
// reply bytes into recBuffer (none when recBytes is 0). True when the
// transfer went through; the reply is not examined.
bool load430_sendI2CPacket(const tI2CBSLPacket& packet, std::uint16_t recBytes);
// Polls every TIMEOUT_GRANULARITY ms until the boot loader answers the ACK
// or msTimeout / TIMEOUT_GRANULARITY + 1 polls went unanswered.
bool load430_waitForAck(unsigned msTimeout);
// A plain write of the given bytes: 0, or LOAD430_INVOKE_FAILED.
int load430_invokeBSL(const std::uint8_t* data, std::uint16_t length);
