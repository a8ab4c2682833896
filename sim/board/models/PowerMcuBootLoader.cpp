/*
 * Simulates the flash boot loader that takes over the microcontroller's bus address. invoke makes
 * it active; from then on write sorts the bytes into ACK polls and frames, frame carries out an
 * erase, a write or a reset, and finish prepares the ACK byte and the reply. What read returns
 * depends on reading_, which the last write has set. The flash contents and the CRC record outlast
 * a reset, which compares the two and logs the result. The fault settings made by command let
 * tests refuse the entry or drop a chosen frame.
 */
#include "PowerMcuBootLoader.h"

#include "Hex.h"
#include "Numbers.h"
#include "crc16.h"

#include <algorithm>

namespace boardsim {

namespace {

// The command byte of the message that answers a frame.
constexpr std::uint8_t kReplyCommand = 0x3B;
// What the ACK poll reads when the boot loader refused the last frame.
constexpr std::uint8_t kAckRefused = PMCU_STAT_FAIL;
// An erase frame is header, two length bytes, command and a three-byte address, and carries no
// CRC.
constexpr std::size_t kEraseFrameBytes = 7;
constexpr std::size_t kResetFrameBytes = 8;
// Header, length, command and address; then data, then the CRC.
constexpr std::size_t kWriteHead = 7;
// Flash lines of the dump.
constexpr std::size_t kDumpLine = 16;
// The old application, before anything is erased.
constexpr std::uint8_t kOldApplication = 0x00;

std::uint32_t le24(std::span<const std::uint8_t> b)
{
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16));
}

std::uint32_t le32(std::span<const std::uint8_t> b)
{
    // The top byte is widened before the shift, since as an int it could reach the sign bit.
    return le24(b) | static_cast<std::uint32_t>(b[3]) << 24;
}

const char* resultText(std::uint8_t result)
{
    // The result value is the index, so the texts must keep the order of Result.
    static const char* const texts[]
        = {"done", "malformed frame", "wrong checksum", "address outside the flash", "unknown command"};
    return result < std::size(texts) ? texts[result] : "?";
}

} // namespace

PowerMcuBootLoader::PowerMcuBootLoader(Board& board, std::string name)
    : board_(board)
    , name_(std::move(name))
    , flash_(kFlashEnd - kFlashStart, kOldApplication)
{
}

void PowerMcuBootLoader::note(const std::string& text)
{
    board_.log().add("note " + name_ + ": boot loader: " + text);
}

void PowerMcuBootLoader::invoke(std::span<const std::uint8_t> data)
{
    // The caller has already taken off the register byte, so the comparison starts at the second
    // byte of the sequence. It covers the length too: a short or long sequence is refused.
    const std::span<const std::uint8_t> expected = std::span(qelInvokeString).subspan(1);
    if (!std::equal(data.begin(), data.end(), expected.begin(), expected.end())) {
        note("register 0x80 written with [" + hexBytes(data) + "], not the invoke sequence; ignored");
        return;
    }
    if (neverEnter_) {
        note("invoke ignored: the boot loader does not start (fault)");
        return;
    }
    active_ = true;
    // The counts start afresh on each entry, so the frame number of a no-ack fault is relative to
    // the invoke. Flash, CRC record and fault settings are kept.
    frames_ = erases_ = writes_ = 0;
    // The first poll succeeds even before any frame, which tells the host that the loader is
    // running.
    ack_ = BSL_ACK;
    reading_ = Reading::Nothing;
    note("entered");
}

std::size_t PowerMcuBootLoader::write(std::span<const std::uint8_t> bytes)
{
    // A poll changes only what the next read returns. It takes the place of a reply that has not
    // been read, and only another frame brings a reply back.
    if (bytes.size() == 1 && bytes[0] == BSL_ACK_POLL) {
        reading_ = Reading::Ack;
    } else if (bytes.size() >= 4 && bytes[0] == BSL_FRAME_HEADER) {
        frame(bytes);
    } else if (!bytes.empty()) {
        note("write [" + hexBytes(bytes.first(std::min<std::size_t>(bytes.size(), 16)))
            + (bytes.size() > 16 ? " ..." : "") + "] is no frame; ignored");
        reading_ = Reading::Nothing;
    }
    return bytes.size();
}

void PowerMcuBootLoader::read(std::span<std::uint8_t> out)
{
    // Filled first, so whatever the ACK byte or the reply does not cover reads as an undriven bus.
    std::fill(out.begin(), out.end(), 0xFF);
    if (out.empty()) {
        return;
    }
    if (reading_ == Reading::Ack) {
        out[0] = ack_;
    } else if (reading_ == Reading::Reply) {
        std::copy_n(reply_.begin(), std::min(reply_.size(), out.size()), out.begin());
    }
}

void PowerMcuBootLoader::frame(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t command = bytes[3];
    if (command == PMCU_BOOTLOADER_CMD_REBOOT) {
        // The elements not listed are zero, and all eight bytes must match. Any other reboot frame
        // is refused and leaves the loader active.
        const std::uint8_t resetFrame[kResetFrameBytes]
            = {BSL_FRAME_HEADER, 0x06, 0x00, PMCU_BOOTLOADER_CMD_REBOOT};
        if (std::equal(bytes.begin(), bytes.end(), std::begin(resetFrame), std::end(resetFrame))) {
            reset();
            return;
        }
        finish(kMalformed);
        return;
    }
    const Kind kind = command == PMCU_BOOTLOADER_CMD_ERASE ? Kind::Erase
        : command == PMCU_BOOTLOADER_CMD_WRITE             ? Kind::Write
                                                           : Kind::Any;
    if (kind == Kind::Any) {
        finish(kUnknown);
        return;
    }
    // The fault comes before the frame is checked or carried out, so a dropped frame leaves the
    // flash untouched. Reboot frames and unknown commands never get here and are not counted.
    if (dropped(kind)) {
        return;
    }
    finish(kind == Kind::Erase ? erase(bytes) : program(bytes));
}

bool PowerMcuBootLoader::dropped(Kind kind)
{
    ++frames_;
    const unsigned ofKind = kind == Kind::Erase ? ++erases_ : ++writes_;
    // A fault without a kind compares with the count of all frames, one with a kind with the count
    // of that kind. The last test is needed because ofKind belongs to the current frame: with
    // "no-ack 2 write" the second erase also has count 2 and must pass.
    if (!noAck_ || noAck_->frame != (noAck_->kind == Kind::Any ? frames_ : ofKind)
        || (noAck_->kind != Kind::Any && noAck_->kind != kind)) {
        return false;
    }
    note("frame " + std::to_string(frames_) + " dropped: it is never acknowledged (fault)");
    // The poll now reads neither the ACK nor the refusal value, until a later frame sets it again.
    ack_ = 0x00;
    reading_ = Reading::Nothing;
    return true;
}

PowerMcuBootLoader::Result PowerMcuBootLoader::erase(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kEraseFrameBytes || bytes[1] != 0x02 || bytes[2] != 0x00) {
        return kMalformed;
    }
    // The address is rounded down to its sector, so any address within a sector erases the whole
    // of it.
    const std::uint32_t sector = le24(bytes.subspan(4, 3)) & ~(BSL_SECTOR_SIZE - 1);
    if (sector < kFlashStart || sector >= kFlashEnd) {
        return kOutsideFlash;
    }
    std::fill_n(flash_.begin() + (sector - kFlashStart), BSL_SECTOR_SIZE, 0xFF);
    // The record describes an application that is now partly gone, so it goes with the first
    // sector. The next write at the flash start is data again, even if it has the size of a
    // record.
    if (sector == (kFlashStart & ~(BSL_SECTOR_SIZE - 1))) {
        startProgrammed_ = false;
        record_.reset();
    }
    return kDone;
}

PowerMcuBootLoader::Result PowerMcuBootLoader::program(std::span<const std::uint8_t> bytes)
{
    const std::size_t length = bytes[1] | (bytes[2] << 8);
    // The length counts the command, three address bytes and the data, so 5 is the least and means
    // one data byte. Header, length field and CRC add 5: four data bytes give length 8 and a frame
    // of 13 bytes, with the CRC at 11 and 12.
    if (length < 5 || length - 4 > BSL_MAX_DATA_BYTES || bytes.size() != length + 5) {
        return kMalformed;
    }
    const std::uint32_t address = le24(bytes.subspan(4, 3));
    const std::span<const std::uint8_t> data = bytes.subspan(kWriteHead, length - 4);
    const std::size_t crcAt = kWriteHead + data.size();
    // The CRC covers the data alone, not the length or the address, and is sent low byte first.
    if (calculateCRC16(data.data(), data.size()) != (bytes[crcAt] | (bytes[crcAt + 1] << 8))) {
        return kBadChecksum;
    }
    // A second write of this size at the flash start is the CRC record, not data. It has to be
    // caught before the loop below, which would otherwise clear bits in the code already there.
    if (address == kFlashStart && data.size() == BSL_CRC_RECORD_SIZE && startProgrammed_) {
        record_ = CrcRecord {le32(data.subspan(0, 4)), le32(data.subspan(4, 4)), le32(data.subspan(8, 4))};
        note("CRC record: " + recordText());
        return kDone;
    }
    if (address < kFlashStart || address + data.size() > kFlashEnd) {
        return kOutsideFlash;
    }
    std::size_t unerased = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = flash_[address - kFlashStart + i];
        // Programming can only clear bits, as in real flash. A cell of 0x0F written with 0xF0 is
        // counted, since it needs bits that are already 0, and ends as 0x00. The frame still
        // succeeds; the count only goes into the log.
        unerased += (cell & data[i]) != data[i] ? 1 : 0;
        cell &= data[i];
    }
    if (unerased > 0) {
        note(std::to_string(unerased) + " bytes at " + hexWord(address)
            + " were not erased: their bits only clear");
    }
    if (address == kFlashStart) {
        startProgrammed_ = true;
    }
    return kDone;
}

void PowerMcuBootLoader::reset()
{
    // From here the bus belongs to the application again, so no reply or ACK is prepared for this
    // frame.
    active_ = false;
    if (!record_) {
        note("reset without a CRC record; the application runs");
        return;
    }
    const CrcRecord& r = *record_;
    // The record comes from the host unchecked, so its range is tested before it is used to index
    // the flash. high is exclusive: the CRC covers high - low bytes.
    if (r.low < kFlashStart || r.high > kFlashEnd || r.low >= r.high) {
        note("reset; the CRC record's range is outside the flash; the application runs");
        return;
    }
    const std::uint16_t crc = calculateCRC16(flash_.data() + (r.low - kFlashStart), r.high - r.low);
    note(std::string("reset; the CRC record ") + (crc == r.crc ? "matches" : "does not match")
        + " the flash (" + hexWord(crc) + "); the application runs");
}

void PowerMcuBootLoader::finish(Result result)
{
    if (result != kDone) {
        note(std::string("frame refused: ") + resultText(result));
    }
    // The poll tells only success from refusal; the reason is the result byte in the reply.
    ack_ = result == kDone ? BSL_ACK : kAckRefused;
    const std::uint8_t message[2] = {kReplyCommand, result};
    // The reply's CRC covers the command and result bytes, not the header or the length.
    const std::uint16_t crc = calculateCRC16(message, sizeof message);
    reply_ = {0x00, BSL_FRAME_HEADER, 0x02, 0x00, kReplyCommand, result, static_cast<std::uint8_t>(crc),
        static_cast<std::uint8_t>(crc >> 8)};
    reading_ = Reading::Reply;
}

std::string PowerMcuBootLoader::recordText() const
{
    if (!record_) {
        return "none";
    }
    return "low " + hexWord(record_->low) + " high " + hexWord(record_->high) + " crc "
        + hexWord(record_->crc);
}

CommandResult PowerMcuBootLoader::dumpFlash(std::span<const std::string> args) const
{
    const ParsedNumber address = parseNumber(args[1], kFlashStart, kFlashEnd - 1, "flash address");
    if (!address.ok) {
        return CommandResult::fail(address.error);
    }
    // The limit depends on the address, so the dump cannot run past the flash end.
    const ParsedNumber count = parseNumber(args[2], 1, kFlashEnd - address.value, "byte count");
    if (!count.ok) {
        return CommandResult::fail(count.error);
    }
    std::vector<std::string> lines;
    for (std::int64_t at = address.value; at < address.value + count.value; at += kDumpLine) {
        // The last line may be shorter: a count of 20 gives lines of 16 and 4 bytes.
        const auto n
            = static_cast<std::size_t>(std::min<std::int64_t>(kDumpLine, address.value + count.value - at));
        lines.push_back(hexWord(static_cast<unsigned>(at)) + " "
            + hexBytes(std::span(flash_).subspan(static_cast<std::size_t>(at - kFlashStart), n)));
    }
    return CommandResult::done(std::move(lines));
}

CommandResult PowerMcuBootLoader::setNoAck(std::span<const std::string> args)
{
    if (args.size() == 2 && args[1] == "off") {
        noAck_.reset();
        return CommandResult::done();
    }
    // Frames count from 1, because dropped increments before it compares. The count runs from the
    // last entry, not from this command, so a number already passed takes effect only after the
    // next invoke.
    const ParsedNumber n = parseNumber(args[1], 1, 1000000, "frame number");
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    Kind kind = Kind::Any;
    if (args.size() == 3) {
        if (args[2] != "erase" && args[2] != "write") {
            return CommandResult::fail("no-ack counts erase or write frames, or all without a word");
        }
        kind = args[2] == "erase" ? Kind::Erase : Kind::Write;
    }
    noAck_ = NoAck {static_cast<unsigned>(n.value), kind};
    return CommandResult::done();
}

CommandResult PowerMcuBootLoader::command(std::span<const std::string> args)
{
    static const char* const usage = "bsl commands: bsl, bsl never-enter on|off, bsl no-ack N [erase|write], "
                                     "bsl no-ack off, bsl flash ADDRESS COUNT, bsl crc-record";
    if (args.empty()) {
        return CommandResult::done({describe()});
    }
    const std::string& what = args[0];
    if (what == "never-enter" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        // Looked at only by invoke, so a loader that is already running keeps running.
        neverEnter_ = args[1] == "on";
        return CommandResult::done();
    }
    if (what == "no-ack" && (args.size() == 2 || args.size() == 3)) {
        return setNoAck(args);
    }
    if (what == "flash" && args.size() == 3) {
        return dumpFlash(args);
    }
    if (what == "crc-record" && args.size() == 1) {
        return CommandResult::done({recordText()});
    }
    return CommandResult::fail(usage);
}

std::string PowerMcuBootLoader::describe() const
{
    // The number covers erase and write frames, including refused and dropped ones.
    std::string out = active_ ? "boot loader running, " + std::to_string(frames_) + " frames since entry"
                              : "application running";
    out += ", CRC record " + recordText();
    if (neverEnter_) {
        out += ", fault never-enter";
    }
    if (noAck_) {
        out += ", fault no-ack " + std::to_string(noAck_->frame)
            + (noAck_->kind == Kind::Erase        ? " erase"
                    : noAck_->kind == Kind::Write ? " write"
                                                  : "");
    }
    return out;
}

} // namespace boardsim
