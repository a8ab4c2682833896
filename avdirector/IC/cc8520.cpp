/*
 * Drives a wireless-audio module over full-duplex SPI from a table of command descriptions. Most
 * public functions hand one constant Command to run(), which checks the caller's buffer, sends the
 * bytes, waits, tests the ready bit and, where data are wanted, lets readBack() fetch them over
 * the command's answer. The reset, the status word and the datagram send build their own
 * transfers. No state is kept between calls, so the bus number passed in decides which module is
 * addressed.
 */
#include "cc8520.h"

#include "qelSPI.h"
#include "qelTimer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr UINT8 kReady = 0x80; // status byte 0: command taken or data ready
constexpr UINT32 kCommandWaitMs = 10;
constexpr UINT8 kReadBcFill = 0x01;
constexpr int kMaxCommandBytes = 4;
constexpr UINT16 kStatusBytes = 25;
constexpr UINT16 kStatusWordBytes = 2;
// Sizes the send buffer in readBack(), so it must be no smaller than the largest `most` in the
// commands below; a longer read-back would run past that buffer.
constexpr UINT16 kMostReadBack = 68; // the statistics
// What the datagram send needs of the status: byte 0 bit 0 and the free
// transmit slot in byte 1, then the link's address in bytes 9 to 12.
constexpr UINT8 kStatus0DatagramBit = 0x01;
// The address ends at byte 12, so only the full status read supplies it, not the two-byte status
// word.
constexpr int kStatusAddress = 9;
constexpr int kAddressBytes = 4;

enum class ReadBack { None, ReadN, ReadBc };

// One command of the module: the bytes sent (the argument, where there is
// one, goes into byte `argAt`), the smallest answer buffer it accepts, how
// its data come back and the most bytes of data.
struct Command {
    const char* name;
    UINT8 bytes[kMaxCommandBytes];
    int count;
    int argAt;
    // Must not be below `count`: the command transfer puts `count` answer bytes into the caller's
    // buffer, and this is the only size check before it.
    UINT16 minimum;
    ReadBack readBack;
    UINT16 most;
    bool tellsLength; // prints the read-back's length first
};

constexpr int kNoArg = -1;
constexpr Command kChipInfo {
    "cc8520_GetChipInfo", {0xDF, 0x02, 0x00, 0xB0}, 4, kNoArg, 4, ReadBack::ReadN, 26, false};
constexpr Command kDeviceInfo {
    "cc8520_GetDeviceInfo", {0xDE, 0x00}, 2, kNoArg, 2, ReadBack::ReadN, 14, false};
constexpr Command kRcGetData {"cc8520_RcGetData", {0xEE, 0x01, 0x00}, 3, 2, 3, ReadBack::ReadBc, 15, false};
constexpr Command kStatus {
    "cc8520_GetStatus", {0xCA, 0x00}, 2, kNoArg, 4, ReadBack::ReadBc, kStatusBytes, false};
constexpr Command kAudioStats {
    "cc8520_GetAudioStats", {0xD0, 0x00}, 2, kNoArg, 4, ReadBack::ReadBc, 68, true};
constexpr Command kRfStats {"cc8520_GetRfStats", {0xD0, 0x00}, 2, kNoArg, 4, ReadBack::ReadBc, 68, false};
constexpr Command kDatagram {
    "cc8520_GetDscDatagram", {0xC5, 0x00}, 2, kNoArg, 4, ReadBack::ReadBc, 41, false};
constexpr Command kEventClear {"cc8520_EventClear", {0xD9, 0x01, 0x00}, 3, 2, 3, ReadBack::None, 0, false};
constexpr Command kControlEnable {
    "cc8520_ControlEnable", {0xCC, 0x02, 0x00, 0x00}, 4, 3, 4, ReadBack::None, 0, false};
constexpr Command kPowerState {"cc8520_SetPowerState", {0xDC, 0x01, 0x00}, 3, 2, 3, ReadBack::None, 0, false};

bool ready(const UINT8* answer)
{
    return (answer[0] & kReady) != 0;
}

// One full-duplex transfer; a failure is reported with the caller's name
// and call site.
ErrorCode_t transfer(const char* function, int site, int bus, const UINT8* tx, UINT32 count, UINT8* rx)
{
    const ErrorCode_t err = qelSpiXfer(bus, 0, count, rx, tx);
    if (err != ErrorCode_NO_ERROR) {
        // Taken before printf, which may itself change errno.
        const int saved = errno;
        char text[64];
        std::printf("%s.%d:  ERROR: returned %d.  errno 0x%x: %s.\n", function, site, static_cast<int>(err),
            saved, strerror_r(saved, text, sizeof text));
    }
    return err;
}

// The read-back of n bytes: READN with the data count, or READBC clocking
// out its fill bytes.
ErrorCode_t readBack(const Command& c, int bus, UINT8* rdata, UINT16 n)
{
    UINT8 tx[kMostReadBack] = {};
    if (c.readBack == ReadBack::ReadN) {
        tx[0] = CC8520_READN;
        // The count leaves out the two bytes sent ahead of it: a full chip-info read of 26 bytes
        // asks for 24. The commands' minimums keep n at 2 or more, so this cannot go negative.
        tx[1] = static_cast<UINT8>(n - 2);
    } else {
        tx[0] = CC8520_READBC;
        std::fill(tx + 1, tx + n, kReadBcFill);
    }
    // The buffer still holds the command's answer with its ready bit set; clearing it keeps that
    // bit from passing for the read-back's own.
    std::memset(rdata, 0, n);
    const ErrorCode_t err = transfer(c.name, __LINE__, bus, tx, n, rdata);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    return ready(rdata) ? ErrorCode_NO_ERROR : ErrorCode_BUSY;
}

ErrorCode_t run(const Command& c, int bus, UINT8* rdata, UINT16 rbuflen, UINT8 arg = 0)
{
    if (rdata == nullptr || rbuflen < c.minimum) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // The caller's buffer may shorten the read-back without an error: for kStatus, 10 bytes of
    // room give 10 bytes and 100 give 25. Commands without data use `n` only to clear the buffer.
    const UINT16 n = c.readBack == ReadBack::None ? c.minimum : std::min(rbuflen, c.most);
    if (c.tellsLength) {
        std::printf("xferlen = %d\n", n);
    }
    UINT8 tx[kMaxCommandBytes];
    // Copies the whole fixed array, not just `count` bytes; the zero tail of a short command is
    // never sent. The copy lets the argument be filled in while the table stays constant.
    std::memcpy(tx, c.bytes, sizeof tx);
    if (c.argAt != kNoArg) {
        tx[c.argAt] = arg;
    }
    std::memset(rdata, 0, n);
    const ErrorCode_t err = transfer(c.name, __LINE__, bus, tx, static_cast<UINT32>(c.count), rdata);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    // The ready bit tested next came in with the command itself, so the pause does not influence
    // it; it gives the module time before the read-back or the caller's next transfer.
    TIMER_Wait_ms(kCommandWaitMs);
    if (!ready(rdata)) {
        return ErrorCode_BUSY;
    }
    return c.readBack == ReadBack::None ? ErrorCode_NO_ERROR : readBack(c, bus, rdata, n);
}

} // namespace

// The answer is not collected, so only an SPI failure is reported, and the pause is spent even
// then.
ErrorCode_t cc8520_SysReset(int bus)
{
    const UINT8 tx[2] = {0xBF, 0xFF};
    const ErrorCode_t err = transfer(__func__, __LINE__, bus, tx, sizeof tx, nullptr);
    TIMER_Wait_ms(kCommandWaitMs);
    return err;
}

// Unlike run(), this neither waits nor tests bit 7: a result of 0 says only that the transfer
// worked, and the caller must look at the bits.
ErrorCode_t cc8520_GetStatusWord(int bus, UINT8* rdata, UINT16 rbuflen)
{
    if (rdata == nullptr || rbuflen < kStatusWordBytes) {
        return ErrorCode_INVALID_PARAMETER;
    }
    const UINT8 tx[kStatusWordBytes] = {CC8520_GETSTAT, 0x00};
    return transfer(__func__, __LINE__, bus, tx, sizeof tx, rdata);
}

ErrorCode_t cc8520_GetChipInfo(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kChipInfo, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_GetDeviceInfo(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kDeviceInfo, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_RcGetData(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 slaveShortId)
{
    return run(kRcGetData, bus, rdata, rbuflen, slaveShortId);
}

ErrorCode_t cc8520_GetStatus(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kStatus, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_GetAudioStats(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kAudioStats, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_GetRfStats(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kRfStats, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_GetDscDatagram(int bus, UINT8* rdata, UINT16 rbuflen)
{
    return run(kDatagram, bus, rdata, rbuflen);
}

ErrorCode_t cc8520_EventClear(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 mask)
{
    return run(kEventClear, bus, rdata, rbuflen, mask);
}

// The flag goes into byte 3, so enabling sends CC 02 00 01 and disabling CC 02 00 00.
ErrorCode_t cc8520_ControlEnable(int bus, UINT8* rdata, UINT16 rbuflen, bool enableNetwork)
{
    return run(kControlEnable, bus, rdata, rbuflen, enableNetwork ? 1 : 0);
}

ErrorCode_t cc8520_SetPowerState(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 pmState)
{
    return run(kPowerState, bus, rdata, rbuflen, pmState);
}

// Works in three exchanges: read the status, send a 7-byte command carrying the address found
// there, then write the data. An SPI error or a clear ready bit ends it with `rdata` untouched.
ErrorCode_t cc8520_SendDscDatagram(int bus, UINT8* rdata, UINT16 rbuflen, const UINT8* dscdata, UINT16 dsclen)
{
    if (rdata == nullptr || rbuflen < kStatusWordBytes || (dscdata == nullptr && dsclen > 0)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Longer data are cut without notice: 40 bytes go out as 32, and the result does not tell.
    dsclen = std::min(dsclen, CC8520_DSC_MAX);
    // The answers land in buffers of our own: the caller's may hold only
    // the two bytes it gets back.
    UINT8 status[kStatusBytes];
    ErrorCode_t err = cc8520_GetStatus(bus, status, sizeof status);
    if (err != ErrorCode_NO_ERROR) {
        std::printf(
            "%s.%d:  cc8520_GetStatus() failed with %d.\n", __func__, __LINE__, static_cast<int>(err));
        return err;
    }
    if ((status[1] & CC8520_MSK_DSC_TX_AVAIL) == 0 || (status[0] & kStatus0DatagramBit) == 0) {
        std::memcpy(rdata, status, kStatusWordBytes);
        return ErrorCode_OPERATION_NOT_PERMITTED;
    }

    UINT8 answer[CC8520_DSC_MAX + 2] = {};
    UINT8 route[3 + kAddressBytes] = {0xC4, 0x05, 0x01};
    std::memcpy(route + 3, status + kStatusAddress, kAddressBytes);
    err = transfer(__func__, __LINE__, bus, route, sizeof route, answer);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    TIMER_Wait_ms(kCommandWaitMs);
    if (!ready(answer)) {
        return ErrorCode_BUSY;
    }

    // A 5-byte datagram goes out as 80 05 and the 5 bytes, 7 in all; an empty one is just the two
    // header bytes.
    UINT8 write[CC8520_DSC_MAX + 2] = {CC8520_WRITE, static_cast<UINT8>(dsclen)};
    if (dsclen > 0) {
        std::memcpy(write + 2, dscdata, dsclen);
    }
    err = transfer(__func__, __LINE__, bus, write, dsclen + 2U, answer);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    if (!ready(answer)) {
        return ErrorCode_BUSY;
    }
    std::memcpy(rdata, answer, kStatusWordBytes);
    return ErrorCode_NO_ERROR;
}
