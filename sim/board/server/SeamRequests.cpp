/*
 * Turns the body of one client frame into a call on the simulated kernel, and the result into a
 * reply frame. answerSeamRequest takes the first byte as the operation and gives the rest to a
 * Reader, which the code for that operation reads field by field. The kernel is called only after
 * the whole body has parsed, and counts are held against the wire limits before they size a
 * vector. A poll is split into parsePollRequest and pollReply, because its answer may have to wait
 * while the connection goes on.
 */
#include "SeamRequests.h"

#include <cerrno>
#include <linux/i2c.h>

namespace boardsim {

namespace {

using hwseam::wire::Op;
using hwseam::wire::Reader;
using hwseam::wire::SpiRequest;
using hwseam::wire::Writer;

std::vector<std::uint8_t> resultOnly(std::int32_t result)
{
    Writer w;
    w.i32(result);
    return w.frame();
}

// The client sees -EPROTO as the result, the delay of 0 lets the answer go at once, and the flag
// tells the caller to log the request.
SeamReply malformed()
{
    return {resultOnly(-EPROTO), 0, true};
}

SeamReply readRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const std::uint32_t count = r.u32();
    // The count is limited before the kernel sees it, since it decides how much data the reply may
    // have to carry.
    if (!r.complete() || count > hwseam::wire::kMaxReadCount) {
        return malformed();
    }
    std::vector<std::uint8_t> data;
    const KernelResult result = k.read(session, handle, count, data);
    // The byte field follows the result even when the read failed, so the client decodes one
    // layout for both outcomes. The kernel's delay is passed on for the caller to hold the reply
    // back.
    Writer w;
    w.i32(result.value);
    w.bytes(data);
    return {w.frame(), result.delay, false};
}

SeamReply writeRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const auto data = r.bytes(hwseam::wire::kMaxReadCount);
    if (!r.complete()) {
        return malformed();
    }
    const KernelResult result = k.write(session, handle, data);
    return {resultOnly(result.value), result.delay, false};
}

SeamReply lseekRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const std::int64_t offset = r.i64();
    const std::uint8_t whence = r.u8();
    if (!r.complete()) {
        return malformed();
    }
    // Sent back in either case; it stays 0 unless the kernel sets it.
    std::int64_t position = 0;
    const std::int32_t result = k.lseek(session, handle, offset, whence, position);
    Writer w;
    w.i32(result);
    w.i64(position);
    return {w.frame(), 0, false};
}

SeamReply i2cRdwrRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const std::uint32_t count = r.u32();
    // ok() and not complete(), because the messages themselves are still unread at this point. The
    // limit must come before the two vectors are sized by count.
    if (!r.ok() || count > hwseam::wire::kMaxI2cMessages) {
        return malformed();
    }
    std::vector<I2cMessage> messages(count);
    std::vector<std::uint16_t> flags(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        messages[i].address = r.u16();
        flags[i] = r.u16();
        const std::uint16_t length = r.u16();
        // A read message carries only the length it asks for, a write message its bytes as well. A
        // register read, for example, is two messages: a write with length 1 and one byte, then
        // one with I2C_M_RD, length 4 and no bytes.
        messages[i].read = (flags[i] & I2C_M_RD) != 0;
        if (messages[i].read) {
            messages[i].length = length;
        } else {
            const auto data = r.bytes(hwseam::wire::kMaxI2cMessageLength);
            // The length is stated in the message and again by its bytes. If they differ, say 3
            // against 2, the whole transfer is refused before any message reaches the bus.
            if (data.size() != length) {
                return malformed();
            }
            messages[i].data.assign(data.begin(), data.end());
        }
    }
    if (!r.complete()) {
        return malformed();
    }
    // The raw flags go along because the messages take over only the read bit from them.
    const KernelResult result = k.i2cRdwr(session, handle, flags, messages);
    Writer w;
    w.i32(result.value);
    // One byte field for each message, in request order, keeps the reply in step with the request.
    // Writes get an empty field, and after a failure so do the reads.
    for (const I2cMessage& m : messages) {
        if (result.value >= 0 && m.read) {
            w.bytes(m.data);
        } else {
            w.bytes({});
        }
    }
    return {w.frame(), result.delay, false};
}

SeamReply i2cSmbusRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const std::uint8_t readWrite = r.u8();
    const std::uint8_t command = r.u8();
    const std::uint32_t size = r.u32();
    const auto data = r.bytes(hwseam::wire::kSmbusBlockSize);
    // The block is either left out or whole. Which of the two it was goes to the kernel as a flag,
    // since the zeroed block below could not be told from data that is all zeros.
    if (!r.complete() || (!data.empty() && data.size() != hwseam::wire::kSmbusBlockSize)) {
        return malformed();
    }
    std::array<std::uint8_t, hwseam::wire::kSmbusBlockSize> block {};
    std::copy(data.begin(), data.end(), block.begin());
    const KernelResult result = k.i2cSmbus(session, handle, readWrite, command, size, !data.empty(), block);
    Writer w;
    w.i32(result.value);
    // The same block serves as input and output, so the reply has its full size whatever the
    // result.
    w.bytes(block);
    return {w.frame(), result.delay, false};
}

SeamReply spiRequest(Kernel& k, std::uint64_t session, Reader& r)
{
    const std::uint32_t handle = r.u32();
    const auto request = static_cast<SpiRequest>(r.u8());
    struct Scalar {
        SpiRequest read;
        SpiRequest write;
        SpiSetting setting;
    };
    // Each setting has a read request, which carries no further field, and a write request with
    // one 32-bit value. A row here is enough to serve both.
    static const Scalar scalars[] = {
        {SpiRequest::ReadMode, SpiRequest::WriteMode, SpiSetting::Mode},
        {SpiRequest::ReadLsbFirst, SpiRequest::WriteLsbFirst, SpiSetting::LsbFirst},
        {SpiRequest::ReadBitsPerWord, SpiRequest::WriteBitsPerWord, SpiSetting::BitsPerWord},
        {SpiRequest::ReadMaxSpeed, SpiRequest::WriteMaxSpeed, SpiSetting::MaxSpeed},
        {SpiRequest::ReadMode32, SpiRequest::WriteMode32, SpiSetting::Mode32},
    };
    for (const Scalar& s : scalars) {
        if (request == s.read) {
            if (!r.complete()) {
                return malformed();
            }
            std::uint32_t value = 0;
            const std::int32_t result = k.spiRead(session, handle, s.setting, value);
            Writer w;
            w.i32(result);
            w.u32(value);
            return {w.frame(), 0, false};
        }
        if (request == s.write) {
            const std::uint32_t value = r.u32();
            if (!r.complete()) {
                return malformed();
            }
            return {resultOnly(k.spiWrite(session, handle, s.setting, value)), 0, false};
        }
    }
    // The cast above takes any byte, so a number that names no request matches no row and ends
    // here.
    if (request != SpiRequest::Message) {
        return malformed();
    }
    const std::uint32_t count = r.u32();
    if (!r.ok() || count > hwseam::wire::kMaxSpiTransfers) {
        return malformed();
    }
    std::vector<SpiTransfer> transfers(count);
    for (SpiTransfer& t : transfers) {
        t.length = r.u32();
        t.speedHz = r.u32();
        t.delayUsecs = r.u16();
        t.bitsPerWord = r.u8();
        t.csChange = r.u8();
        t.hasTx = r.u8() != 0;
        t.hasRx = r.u8() != 0;
        // Checked for receive-only transfers too: their length asks for reply bytes without the
        // client having sent any.
        if (t.length > hwseam::wire::kMaxReadCount) {
            return malformed();
        }
        if (t.hasTx) {
            const auto tx = r.bytes(hwseam::wire::kMaxReadCount);
            if (tx.size() != t.length) {
                return malformed();
            }
            t.tx.assign(tx.begin(), tx.end());
        }
    }
    if (!r.complete()) {
        return malformed();
    }
    const std::int32_t result = k.spiMessage(session, handle, transfers);
    Writer w;
    w.i32(result);
    // As with I2C, each transfer has its field, empty if it receives nothing or the message
    // failed.
    for (const SpiTransfer& t : transfers) {
        w.bytes(
            result >= 0 && t.hasRx ? std::span<const std::uint8_t>(t.rx) : std::span<const std::uint8_t>());
    }
    return {w.frame(), 0, false};
}

} // namespace

// On false the outputs must not be used: timeoutMs is already overwritten and entries may hold
// part of a list. The loop does not stop at a body that runs short; count is bounded, and
// complete() refuses it afterwards.
bool parsePollRequest(Reader& r, std::int32_t& timeoutMs, std::vector<PollEntry>& entries)
{
    timeoutMs = r.i32();
    const std::uint32_t count = r.u32();
    if (!r.ok() || count > hwseam::wire::kMaxPollEntries) {
        return false;
    }
    entries.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t handle = r.u32();
        const std::uint16_t events = r.u16();
        entries.push_back({handle, events});
    }
    return r.complete();
}

// The result counts entries with an event, not the events: revents of 1, 0 and 5 give 2, then all
// three words in request order. With nothing ready the count is 0 and the words still follow.
std::vector<std::uint8_t> pollReply(const std::vector<std::uint16_t>& revents)
{
    Writer w;
    std::int32_t ready = 0;
    for (const std::uint16_t r : revents) {
        ready += r != 0 ? 1 : 0;
    }
    w.i32(ready);
    for (const std::uint16_t r : revents) {
        w.u16(r);
    }
    return w.frame();
}

SeamReply answerSeamRequest(Kernel& kernel, std::uint64_t session, std::span<const std::uint8_t> body)
{
    // The operation byte must exist before subspan(1) and body[0] may be used.
    if (body.empty()) {
        return malformed();
    }
    Reader r(body.subspan(1));
    switch (static_cast<Op>(body[0])) {
    case Op::Open: {
        const std::string path = r.text(4096);
        const std::uint32_t flags = r.u32();
        if (!r.complete()) {
            return malformed();
        }
        return {resultOnly(kernel.open(session, path, flags)), 0, false};
    }
    case Op::Close: {
        const std::uint32_t handle = r.u32();
        if (!r.complete()) {
            return malformed();
        }
        return {resultOnly(kernel.close(session, handle)), 0, false};
    }
    case Op::Read:
        return readRequest(kernel, session, r);
    case Op::Write:
        return writeRequest(kernel, session, r);
    case Op::Lseek:
        return lseekRequest(kernel, session, r);
    case Op::Access: {
        const std::string path = r.text(4096);
        const std::uint32_t mode = r.u32();
        if (!r.complete()) {
            return malformed();
        }
        // The one kernel call here made without the session: it names a path and leaves no handle
        // behind.
        return {resultOnly(kernel.access(path, mode)), 0, false};
    }
    case Op::I2cSlave: {
        const std::uint32_t handle = r.u32();
        const std::uint32_t address = r.u32();
        const std::uint8_t force = r.u8();
        if (!r.complete()) {
            return malformed();
        }
        return {resultOnly(kernel.i2cSlave(session, handle, address, force != 0)), 0, false};
    }
    case Op::I2cRdwr:
        return i2cRdwrRequest(kernel, session, r);
    case Op::I2cSmbus:
        return i2cSmbusRequest(kernel, session, r);
    case Op::SpiIoctl:
        return spiRequest(kernel, session, r);
    // Named instead of left to a default, so that a compiler can warn when a new operation is
    // missing from the switch. They get the malformed answer, as does a byte that names no
    // operation.
    case Op::Hello:
    case Op::Cancel:
    case Op::Poll:
        break;
    }
    return malformed();
}

} // namespace boardsim
