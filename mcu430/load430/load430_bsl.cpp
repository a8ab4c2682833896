/*
 * Builds boot loader frames in the shared xferBuffer, sends each over I2C in one transfer and then
 * polls for the acknowledgement. Data and erase calls check the address, fill a packet with
 * addressedFrame and hand it to sendFrame, which transfers it and waits. A failure ends the call
 * with a result code and no retry. Both buffers are global, so one frame must be finished before
 * the next is begun.
 */
#include "load430_bsl.h"

#include "bsl_protocol.h"
#include "crc16.h"
#include "load430_i2c.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

std::uint8_t xferBuffer[BSL_BUFFER_SIZE];
std::uint8_t recBuffer[BSL_BUFFER_SIZE];

namespace {

// Bytes of a frame before its data: header, length (2), command, address (3).
constexpr unsigned kFrameHead = 7;
// The reply read after a frame has this many bytes more than asked for.
constexpr unsigned kReplyOverhead = 7;

void sleepMs(unsigned ms)
{
    timespec t {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in t, so the loop sleeps only the remainder.
    while (::nanosleep(&t, &t) != 0) { }
}

tI2CBSLPacket addressedFrame(std::uint8_t command, std::uint32_t addr, std::uint16_t length)
{
    tI2CBSLPacket packet;
    packet.ui8Header = BSL_FRAME_HEADER;
    packet.ui16Length = length;
    packet.tPayload.ui8Command = command;
    packet.tPayload.ui8Addr_L = static_cast<std::uint8_t>(addr);
    packet.tPayload.ui8Addr_M = static_cast<std::uint8_t>(addr >> 8);
    // Address 0x14400 becomes L 0x00, M 0x44, H 0x01. The mask also keeps this byte from ever
    // being 0xFF, the mark of a frame without an address.
    packet.tPayload.ui8Addr_H = static_cast<std::uint8_t>((addr >> 16) & 0x0F);
    return packet;
}

// A data or erase frame with its 8-byte reply, then the wait for the boot
// loader to carry it out.
int sendFrame(const tI2CBSLPacket& packet, const char* sender)
{
    if (!load430_sendI2CPacket(packet, 1)) {
        return LOAD430_TRANSFER_FAILED;
    }
    if (!load430_waitForAck(ACK_TIMEOUT_FRAME)) {
        std::printf("ERROR:  %s:  No ACK.\n", sender);
        return LOAD430_NO_ACK;
    }
    return LOAD430_OK;
}

} // namespace

int validateAddress(std::uint32_t addr)
{
    if (addr < APP_WINDOW_LOW) {
        std::printf("\33[31mAddress 0x%x is too low.\33[0m\n", addr);
        return LOAD430_ADDRESS_TOO_LOW;
    }
    if (addr > APP_WINDOW_HIGH) {
        std::printf("\33[31mAddress 0x%x is too high.\33[0m\n", addr);
        return LOAD430_ADDRESS_TOO_HIGH;
    }
    return LOAD430_OK;
}

bool load430_sendI2CPacket(const tI2CBSLPacket& packet, std::uint16_t recBytes)
{
    const unsigned length = packet.ui16Length;
    xferBuffer[0] = packet.ui8Header;
    xferBuffer[1] = static_cast<std::uint8_t>(length);
    xferBuffer[2] = static_cast<std::uint8_t>(length >> 8);
    xferBuffer[3] = packet.tPayload.ui8Command;
    unsigned offset = 0;
    if (packet.tPayload.ui8Addr_H != 0xFF) {
        xferBuffer[4] = packet.tPayload.ui8Addr_L;
        xferBuffer[5] = packet.tPayload.ui8Addr_M;
        xferBuffer[6] = packet.tPayload.ui8Addr_H;
        offset = 3;
    }
    // An erase frame has length 2 and skips this block: it carries no data and no checksum, and
    // its 2 + 5 = 7 bytes end with the address.
    if (length > offset + 1) {
        // The data never runs past one chunk, and the frame with its
        // checksum always fits the buffer.
        const unsigned dataBytes = length - offset - 1;
        if (dataBytes > chunk_size || packet.tPayload.ui8pData == nullptr) {
            return false;
        }
        std::fill_n(xferBuffer + 4 + offset, chunk_size, 0xFF);
        std::copy_n(packet.tPayload.ui8pData, dataBytes, xferBuffer + 4 + offset);
        // In an addressed frame the length counts the command and three address bytes, so length -
        // 4 is the data alone; the checksum follows it, low byte first.
        const std::uint16_t crc = calculateCRC16(xferBuffer + kFrameHead, length - 4);
        xferBuffer[length + 3] = static_cast<std::uint8_t>(crc);
        xferBuffer[length + 4] = static_cast<std::uint8_t>(crc >> 8);
    }
    const auto frameBytes = static_cast<std::uint16_t>(length + 5);
    if (recBytes == 0) {
        return load430_I2CWrite(xferBuffer, frameBytes);
    }
    // Leaves room for the extra reply bytes in recBuffer, so recBytes can be at most 1017.
    if (recBytes + kReplyOverhead > BSL_BUFFER_SIZE) {
        return false;
    }
    return load430_I2CWriteRead(
        xferBuffer, frameBytes, recBuffer, static_cast<std::uint16_t>(recBytes + kReplyOverhead));
}

bool load430_waitForAck(unsigned msTimeout)
{
    // 200 ms at 5 ms a poll gives a limit of 40 and so 41 polls. Each is preceded by a sleep, and
    // transfer time comes on top.
    const unsigned limit = msTimeout / TIMEOUT_GRANULARITY;
    const std::uint8_t poll = BSL_ACK_POLL;
    for (unsigned polls = 0; polls <= limit; ++polls) {
        sleepMs(TIMEOUT_GRANULARITY);
        std::uint8_t answer = 0;
        if (!load430_I2CWriteRead(&poll, 1, &answer, 1)) {
            std::printf(" load430_waitForAck: load430_I2CWriteRead returned false.\n");
            // A failed transfer uses up one poll but does not end the wait.
            continue;
        }
        if (verbosePrint) {
            std::printf(".");
        }
        if (answer == BSL_ACK) {
            return true;
        }
    }
    return false;
}

int load430_sendData(const std::uint8_t* data, std::uint32_t addr, std::uint32_t size)
{
    const int code = validateAddress(addr);
    if (code != LOAD430_OK) {
        return code;
    }
    // Size 0 would produce a frame without data or checksum. The upper bound also keeps the 16-bit
    // cast below from cutting the length.
    if (size == 0 || size > chunk_size) {
        return LOAD430_TRANSFER_FAILED;
    }
    // The 4 added bytes are the command and the address: 512 data bytes give length 516 and a
    // frame of 521 bytes.
    tI2CBSLPacket packet
        = addressedFrame(PMCU_BOOTLOADER_CMD_WRITE, addr, static_cast<std::uint16_t>(size + 4));
    // Only borrowed: the bytes are copied into xferBuffer before this call returns.
    packet.tPayload.ui8pData = data;
    return sendFrame(packet, "load430_sendData");
}

// The address is checked as given and then rounded down to its sector; the mask works only while
// BSL_SECTOR_SIZE is a power of two.
int load430_sendErase(std::uint32_t addr)
{
    const int code = validateAddress(addr);
    if (code != LOAD430_OK) {
        return code;
    }
    // The frame names the sector by its first address.
    return sendFrame(
        addressedFrame(PMCU_BOOTLOADER_CMD_ERASE, addr & ~(BSL_SECTOR_SIZE - 1), 2), "load430_sendErase");
}

int load430_invokeBSL(const std::uint8_t* data, std::uint16_t length)
{
    // Sends the bytes as they are, with no frame around them and no wait for an ACK; a caller that
    // needs one polls for it afterwards.
    return load430_I2CWrite(data, length) ? LOAD430_OK : LOAD430_INVOKE_FAILED;
}
