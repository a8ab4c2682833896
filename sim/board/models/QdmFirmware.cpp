/*
 * Plays the command side of a QDM module: command bytes go in, reply bytes come out, and what
 * happened is appended to a list of notes. run() sends the two binary block kinds to runBlock(),
 * which gathers data and running XOR checks, and splits other input at '&' into text commands for
 * runOne(). Later text commands compare those checks with the values they carry. A slot record is
 * built in a pending copy: slotInit opens it, name and sorelcs fill it in, and complete copies it
 * into the slots that "slot N" reads. The verb table at the end is a second way in, through which
 * settings change the same state directly.
 */
#include "QdmFirmware.h"

#include "Hex.h"
#include "Numbers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace boardsim {

namespace {

// Decoder code of plain PCM and the rate code of 48 kHz: the stream status
// of a module that plays PCM until told otherwise.
constexpr std::uint8_t kDecodePcm = 0x08;
// Written to bytes 1 and 2 of the stream status by the constructor, after the decoder code in byte
// 0.
constexpr std::uint8_t kRate48k = 4;

// Fields of the calibration-slot record that the settings reach by name.
constexpr std::size_t kSlotChecksum = 0;
// The offsets follow from the sizes: the checksum takes bytes 0 to 3, the name 4 to 83 (4 + 80 =
// 84), and the mnemonics 84 to 339 (84 + 32 * 8 = 340). Changing one size means moving the fields
// behind it.
constexpr std::size_t kSlotName = 4;
constexpr std::size_t kSlotNameSize = 80;
constexpr std::size_t kSlotMnemonics = 84;
constexpr std::size_t kSlotMnemonicSize = 8;
constexpr std::size_t kSlotChannels = 32;
constexpr std::size_t kSlotValid = 596;
constexpr char kNullFilterName[] = "Null 9.1.6 Filter";

// The header of the room-correction byte blocks: tag, 0, pad, count and
// position (or offset), 16 bits each, little-endian.
constexpr std::size_t kBlockHeader = 12;
// A sorelt position counts in these units, not in bytes: position 3 means byte 192. That lets 16
// bits reach far past 64 KiB.
constexpr std::size_t kBlobUnit = 64;

// Replies go out as their bytes, without a terminator.
std::vector<std::uint8_t> textReply(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Console lines reach the module as they were typed or queued, line end
// and all; the command is what is left without it.
std::string_view trimmed(std::string_view s)
{
    // A zero byte at the end counts as part of the line end, so a command sent with its terminator
    // still equals "ver" in runOne(). Blanks inside the command stay, which slot names need.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\0')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return s;
}

// The view points into the caller's bytes and is shorter than six characters when the command is,
// so comparing it with a tag is in bounds even for an empty command.
std::string_view tagOf(std::span<const std::uint8_t> command)
{
    return {reinterpret_cast<const char*>(command.data()), std::min<std::size_t>(6, command.size())};
}

// Six bytes are enough to keep the text command "sorelcs" out, because its first six are "sorelc".
bool isBinaryBlock(std::span<const std::uint8_t> command)
{
    return tagOf(command) == "sorelx" || tagOf(command) == "sorelt";
}

// Needs two readable bytes at the pointer; runBlock() checks for a whole header before it calls
// this. Bytes 40 01 give 0x0140, which is 320.
unsigned le16(const std::uint8_t* at)
{
    return static_cast<unsigned>(at[0] | (at[1] << 8));
}

// Each byte is widened to 32 unsigned bits before its shift, as a byte of 0x80 or more moved up by
// 24 would not fit a signed int.
std::uint32_t le32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8)
        | (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Splits at blanks, and a run of blanks counts as one, so no empty words come out. The words are
// views into the text and hold only while its bytes do.
std::vector<std::string_view> wordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        // find() gives npos for the last word, and the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// A whole decimal or 0x-hexadecimal number of at most 32 bits.
bool parseWord(std::string_view word, std::uint32_t& value)
{
    // The value is overwritten even when parsing fails, so callers go by the returned flag and not
    // by the number.
    const ParsedNumber n = parseNumber(std::string(word), 0, 0xFFFFFFFF, "number");
    value = static_cast<std::uint32_t>(n.value);
    return n.ok;
}

// The longest result, "0xffffffff", takes 11 bytes with its terminator and fits the buffer.
std::string hexText(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// The shared answer of sorelcs, xfir and xiir, the commands that report a failed comparison to the
// sender. The slot-building commands answer "ok" even when they are refused.
std::vector<std::uint8_t> checkReply(bool agrees)
{
    return textReply(agrees ? "ok" : "check failed");
}

// "slot N" with N a decimal number and nothing after it.
bool parseSlotRequest(std::string_view part, long& slot)
{
    // At most three digits are accepted, which keeps the sum below 1000 and clear of overflow.
    // "slot 12" gives 1, then 1 * 10 + 2 = 12. The range is not checked here: runOne() answers "no
    // slot 12" itself, while "slot 1234" is no slot request at all and gets the general "ok".
    constexpr std::string_view prefix = "slot ";
    if (part.substr(0, prefix.size()) != prefix || part.size() == prefix.size()
        || part.size() > prefix.size() + 3) {
        return false;
    }
    slot = 0;
    for (const char c : part.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
        slot = slot * 10 + (c - '0');
    }
    return true;
}

// Lowest byte first, whatever the host's own byte order: 0x12345678 is stored as 78 56 34 12. The
// caller provides four writable bytes.
void putLe32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::string joinWords(std::span<const std::string> words)
{
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

} // namespace

QdmFirmware::QdmFirmware()
{
    stream_[0] = kDecodePcm;
    stream_[1] = kRate48k;
    stream_[2] = kRate48k;
}

std::vector<std::uint8_t> QdmFirmware::announcement() const
{
    // A three-digit model number puts " is up" at bytes 8 to 13.
    return textReply("mQDM-" + std::to_string(model_) + " is up");
}

// Carries out one message and returns the reply to send. A message may chain commands with '&';
// they run in order and share state, but the reply of the last one is the one returned. "ver&vu"
// therefore answers with the VU levels, and "ver&" with the "ok" of its empty last part.
std::vector<std::uint8_t> QdmFirmware::run(
    std::span<const std::uint8_t> command, std::vector<std::string>& notes)
{
    // This test has to come before the split and the trimming: block data may hold the byte of
    // '&', or end in a blank or zero, and would be torn apart or shortened as text.
    if (isBinaryBlock(command)) {
        return runBlock(command, notes);
    }
    const std::string_view text(reinterpret_cast<const char*>(command.data()), command.size());
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // Runs once more after the last '&', so there is at least one part, even for an empty message.
    for (;;) {
        const std::size_t amp = text.find('&', from);
        parts.push_back(
            text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from));
        if (amp == std::string_view::npos) {
            break;
        }
        from = amp + 1;
    }
    std::vector<std::uint8_t> reply;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The part is noted before it is trimmed and run, so the note shows its bytes as received
        // and stands ahead of the notes the command itself adds.
        if (parts.size() > 1) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(parts[i].data());
            notes.push_back("part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()) + " "
                + quoted({bytes, parts[i].size()}));
        }
        reply = runOne(trimmed(parts[i]), notes);
    }
    return reply;
}

// Takes one binary block. sorelx blocks add to the cell check that the next xfir or xiir compares
// and clears; sorelt chunks build the blob that sorelcs compares. The two keep separate state, so
// they may be interleaved.
std::vector<std::uint8_t> QdmFirmware::runBlock(
    std::span<const std::uint8_t> block, std::vector<std::string>& notes)
{
    if (block.size() < kBlockHeader) {
        notes.push_back("block of " + std::to_string(block.size()) + " bytes has no whole header; ignored");
        return textReply("bad block");
    }
    const std::size_t count = le16(&block[8]);
    const std::size_t position = le16(&block[10]);
    const std::span<const std::uint8_t> data = block.subspan(kBlockHeader);
    if (tagOf(block) == "sorelx") {
        // A wrong count is noted but the block is still taken in, and the values are counted from
        // the bytes that came. A header saying 5 with 16 bytes of data adds 4 values, so the
        // mismatch shows when the check command names 5.
        if (data.size() != 4 * count) {
            notes.push_back("sorelx block says " + std::to_string(count) + " values but carries "
                + std::to_string(data.size()) + " bytes");
        }
        for (const std::uint8_t b : data) {
            cellCheck_ ^= b;
        }
        cellValues_ += data.size() / 4;
        return textReply("ok");
    }
    // Unlike a sorelx block, a chunk with a wrong count is refused before it touches the blob. The
    // copy and the check below rely on the data being exactly count bytes long.
    if (data.size() != count) {
        notes.push_back("sorelt chunk says " + std::to_string(count) + " bytes but carries "
            + std::to_string(data.size()) + "; ignored");
        return textReply("bad chunk");
    }
    // Position 0 starts a new blob, so its chunk has to come first: whatever was gathered before
    // it is dropped along with its check.
    if (position == 0) {
        blob_.clear();
        blobCheck_ = 0;
    }
    const std::size_t at = position * kBlobUnit;
    // Grows the blob but does not shrink it, so later chunks may arrive in either order. A 64-byte
    // chunk at position 2 lands at byte 128 and makes the blob at least 192 bytes; bytes skipped
    // over by the growth read as zero.
    if (blob_.size() < at + count) {
        blob_.resize(at + count);
    }
    std::copy(data.begin(), data.end(), blob_.begin() + static_cast<long>(at));
    // The blob check is the XOR of little-endian 32-bit words, added chunk by chunk. XOR does not
    // depend on order, so the chunks after the first may be folded in as they come.
    for (std::size_t word = 0; word < count / 4; ++word) {
        blobCheck_ ^= le32(&data[4 * word]);
    }
    notes.push_back("sorelt " + std::to_string(count) + " bytes at byte " + std::to_string(at));
    return textReply("ok");
}

// Compares "sorelcs SIZE CHECK" with the blob gathered so far. The blob and its check are left as
// they are, so the command can be repeated with the same outcome.
std::vector<std::uint8_t> QdmFirmware::checkBlob(std::string_view part, std::vector<std::string>& notes)
{
    const std::vector<std::string_view> words = wordsOf(part);
    std::uint32_t size = 0;
    std::uint32_t check = 0;
    if (words.size() != 3 || !parseWord(words[1], size) || !parseWord(words[2], check)) {
        notes.push_back("sorelcs wants a size and a check value");
        return checkReply(false);
    }
    const bool agrees = size == blob_.size() && check == blobCheck_;
    // Kept for completeSlot(), which writes it into the record as its checksum. It is the value
    // from the command, taken over whether or not it agrees. slotInit sets it back to 0, so
    // sorelcs has to come between slotInit and complete to have an effect on the record.
    pendingCheck_ = check;
    notes.push_back("blob of " + std::to_string(blob_.size()) + " bytes, check " + hexText(blobCheck_)
        + (agrees ? " agrees" : " disagrees: sorelcs says " + std::to_string(size) + " bytes, " + hexText(check)));
    return checkReply(agrees);
}

std::vector<std::uint8_t> QdmFirmware::checkCell(std::string_view part, std::vector<std::string>& notes)
{
    // "xfir SLOT CH N 0xX" (the controller's self-test) or "xfir SLOT RATE CH
    // N 0xX" (the room-correction server).
    const std::vector<std::string_view> words = wordsOf(part);
    std::uint32_t count = 0;
    std::uint32_t check = 0;
    // The last two words are the value count and the check in both forms, so they are counted from
    // the end and the optional RATE needs no case of its own.
    const bool wellFormed = (words.size() == 5 || words.size() == 6)
        && parseWord(words[words.size() - 2], count) && parseWord(words[words.size() - 1], check);
    // The totals are taken and cleared before the command is judged, so a malformed or failing one
    // also ends the cell and the next cell starts from zero.
    const std::uint8_t own = cellCheck_;
    const std::size_t values = cellValues_;
    cellCheck_ = 0;
    cellValues_ = 0;
    if (!wellFormed) {
        notes.push_back(std::string(words.empty() ? "check" : words[0]) + " wants SLOT [RATE] CH N 0xX");
        return checkReply(false);
    }
    // Third from the end is CH in both forms. The index is in range because a well-formed command
    // has at least five words.
    const std::string what = std::string(words[0]) + " " + std::string(words[words.size() - 3]) + " "
        + std::to_string(count) + " values";
    // The gathered check is the XOR of single bytes and thus at most 0xFF. Value bytes 01 02 04 08
    // give 0x0f, so one such block agrees with a command ending in "1 0xf".
    const bool agrees = check == own && count == values;
    notes.push_back(what + ", check " + hexText(own)
        + (agrees ? " agrees"
                  : " disagrees: the blocks carried " + std::to_string(values) + " values, check " + hexText(own)
                    + ", the command says " + hexText(check)));
    return checkReply(agrees);
}

// Handles "sorel clear N null". The answer is "ok" in every case, so whether the slot was really
// cleared shows in its record and in the notes, not in the reply.
std::vector<std::uint8_t> QdmFirmware::clearSlot(std::string_view part, std::vector<std::string>& notes)
{
    const std::vector<std::string_view> words = wordsOf(part);
    std::uint32_t slot = 0;
    if (words.size() != 4 || words[3] != "null" || !parseWord(words[2], slot) || slot >= kSlots) {
        return textReply("ok");
    }
    // Models a module that accepts the command and does nothing: the reply is the same, the record
    // stays as it was.
    if (clearsIgnored_) {
        notes.push_back("clear of slot " + std::to_string(slot) + " ignored");
        return textReply("ok");
    }
    auto& record = slots_[slot];
    // Zeroing first supplies the terminators for the name and mnemonics copied below, and leaves
    // the checksum at 0. A record that slotInit has pending is not touched.
    record.fill(0);
    std::memcpy(&record[kSlotName], kNullFilterName, sizeof kNullFilterName - 1);
    for (std::size_t ch = 0; ch < kSlotChannels; ++ch) {
        std::memcpy(&record[kSlotMnemonics + ch * kSlotMnemonicSize], "none", 4);
    }
    record[kSlotValid] = 1;
    notes.push_back("slot " + std::to_string(slot) + " cleared to the null filter");
    return textReply("ok");
}

// Starts a new pending record; slots_ keeps its old content until complete. Opening again drops an
// unfinished record, while a malformed command leaves it in place.
std::vector<std::uint8_t> QdmFirmware::openSlot(std::string_view part, std::vector<std::string>& notes)
{
    // "sorel slotInit5 N M..." or "sorel slotInit N RATE M...".
    const std::vector<std::string_view> words = wordsOf(part);
    // runOne() sends a command here only after matching its prefix with the blank behind it, and
    // trimming took trailing blanks off, so words[1] and words[2] exist.
    const bool withRate = words[1] == "slotInit";
    const std::size_t firstMnemonic = withRate ? 4 : 3;
    std::uint32_t slot = 0;
    std::uint32_t rate = 0;
    if (words.size() < firstMnemonic || !parseWord(words[2], slot) || slot >= kSlots
        || (withRate && !parseWord(words[3], rate))) {
        notes.push_back(std::string(words[1]) + (withRate ? " wants SLOT RATE" : " wants SLOT") + " (slot 0 to 5)");
        return textReply("ok");
    }
    pendingSlot_ = slot;
    pendingCheck_ = 0;
    // The zeros left from this fill terminate the mnemonics, which are copied without a
    // terminator.
    pending_.fill(0);
    for (std::size_t ch = 0; ch < kSlotChannels; ++ch) {
        const std::size_t word = firstMnemonic + ch;
        // Channels without a word get "none", so a record opened with 2 speakers has "none" in the
        // other 30 fields.
        const std::string_view mnemonic = word < words.size() ? words[word] : "none";
        // Seven characters and the terminator fill the field.
        std::memcpy(&pending_[kSlotMnemonics + ch * kSlotMnemonicSize], mnemonic.data(),
            std::min(mnemonic.size(), kSlotMnemonicSize - 1));
    }
    // Cannot wrap below zero, since commands with fewer than firstMnemonic words were turned away
    // above.
    const std::size_t speakers = words.size() - firstMnemonic;
    notes.push_back("slot " + std::to_string(slot) + " record opened with " + std::to_string(speakers) + " speakers"
        + (speakers > kSlotChannels ? "; those past 32 dropped" : ""));
    return textReply("ok");
}

// Gives the pending record if the word names the slot it was opened for, otherwise notes the
// reason and returns null. The verb serves the note alone. The pointer leads to the member itself,
// so what callers write through it is what complete stores.
std::array<std::uint8_t, QdmFirmware::kSlotSize>* QdmFirmware::pendingFor(
    std::string_view word, std::string_view verb, std::vector<std::string>& notes)
{
    std::uint32_t slot = 0;
    if (!parseWord(word, slot) || slot >= kSlots) {
        notes.push_back(std::string(verb) + " wants a slot 0 to 5");
        return nullptr;
    }
    // An empty optional compares unequal to every number, so this also catches the case where no
    // record is open.
    if (pendingSlot_ != slot) {
        notes.push_back(std::string(verb) + " for slot " + std::to_string(slot) + ", which no slotInit opened; ignored");
        return nullptr;
    }
    return &pending_;
}

std::vector<std::uint8_t> QdmFirmware::nameSlot(std::string_view part, std::vector<std::string>& notes)
{
    // "sorel name N TEXT": the text is the rest of the command, blanks and all.
    constexpr std::string_view prefix = "sorel name ";
    // Cut by position and not with wordsOf(), which would lose repeated blanks inside the name. "1
    // Living  Room" gives slot word "1" and name "Living  Room"; without a blank the name is
    // empty.
    const std::string_view rest = part.substr(prefix.size());
    const std::size_t blank = rest.find(' ');
    const std::string_view name = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    auto* record = pendingFor(rest.substr(0, blank), "name", notes);
    if (record != nullptr) {
        // Keeps one byte of the field for the terminator. The whole field is cleared before the
        // copy, so a shorter name leaves no tail of a longer one behind.
        const std::size_t kept = std::min(name.size(), kSlotNameSize - 1);
        std::fill_n(&(*record)[kSlotName], kSlotNameSize, 0);
        std::memcpy(&(*record)[kSlotName], name.data(), kept);
        if (kept < name.size()) {
            notes.push_back("slot name cut to its first 79 characters");
        }
    }
    return textReply("ok");
}

std::vector<std::uint8_t> QdmFirmware::completeSlot(std::string_view part, std::vector<std::string>& notes)
{
    const std::vector<std::string_view> words = wordsOf(part);
    // With a wrong number of words an empty slot word is passed on, which pendingFor() refuses
    // with its usual note.
    auto* record = pendingFor(words.size() == 3 ? words[2] : std::string_view(), "complete", notes);
    if (record != nullptr) {
        putLe32(&(*record)[kSlotChecksum], pendingCheck_);
        (*record)[kSlotValid] = 1;
        // The slot changes here in one step, so a reader of "slot N" sees the old record or the
        // finished one, not a half-built one.
        slots_[*pendingSlot_] = *record;
        notes.push_back("slot " + std::to_string(*pendingSlot_) + " complete, check " + hexText(pendingCheck_));
        // Closes the record: a second complete, or a name sent now, is ignored until another
        // slotInit.
        pendingSlot_.reset();
    }
    return textReply("ok");
}

// Expects a trimmed part. Prefixes end in a blank so that a longer word does not match by accident
// and the handlers find an argument behind the verb. Commands not listed here fall through to
// "ok".
std::vector<std::uint8_t> QdmFirmware::runOne(std::string_view part, std::vector<std::string>& notes)
{
    if (part.starts_with("sorelcs ")) {
        return checkBlob(part, notes);
    }
    if (part.starts_with("xfir ") || part.starts_with("xiir ")) {
        return checkCell(part, notes);
    }
    if (part.starts_with("sorel clear ")) {
        return clearSlot(part, notes);
    }
    if (part.starts_with("sorel slotInit5 ") || part.starts_with("sorel slotInit ")) {
        return openSlot(part, notes);
    }
    if (part.starts_with("sorel name ")) {
        return nameSlot(part, notes);
    }
    if (part.starts_with("sorel complete ")) {
        return completeSlot(part, notes);
    }
    if (part == "ver") {
        return textReply(verReply_ ? *verReply_ : "QDM " + std::to_string(model_) + " v" + std::to_string(build_));
    }
    if (part == "/" || part == "//") {
        return {stream_.begin(), stream_.end()};
    }
    if (part == "vu") {
        return {vu_.begin(), vu_.end()};
    }
    long slot = 0;
    if (parseSlotRequest(part, slot)) {
        // Needed before the index below, because parseSlotRequest() lets numbers up to 999
        // through.
        if (slot >= static_cast<long>(kSlots)) {
            return textReply("no slot " + std::to_string(slot));
        }
        const auto& record = slots_[static_cast<std::size_t>(slot)];
        return {record.begin(), record.end()};
    }
    return textReply("ok");
}

std::span<const Verb<QdmFirmware>> QdmFirmware::verbs()
{
    // Static storage keeps the table alive behind the returned span. handles() and command() both
    // look here, so a new entry is known to both.
    static constexpr Verb<QdmFirmware> kVerbs[] = {
        {"version", &QdmFirmware::versionCommand},
        {"ver-reply", &QdmFirmware::verReplyCommand},
        {"stream", &QdmFirmware::streamCommand},
        {"vu", &QdmFirmware::vuCommand},
        {"slot", &QdmFirmware::slotCommand},
        {"clears", &QdmFirmware::clearsCommand},
        {"blob", &QdmFirmware::blobCommand},
    };
    return kVerbs;
}

bool QdmFirmware::handles(const std::string& verb) const
{
    return findVerb(verbs(), verb) != nullptr;
}

CommandResult QdmFirmware::command(std::span<const std::string> args)
{
    // The empty case is settled first because args[0] would not exist. Handlers receive the verb
    // as args[0], which is why their own arguments start at args[1] and their size checks count
    // one more.
    std::optional<CommandResult> result
        = args.empty() ? std::nullopt : runVerb(verbs(), *this, args[0], args);
    return result ? std::move(*result) : CommandResult::fail("not a firmware setting");
}

CommandResult QdmFirmware::versionCommand(std::span<const std::string> args)
{
    if (args.size() != 3) {
        return CommandResult::fail("usage: version MODEL BUILD");
    }
    // Three digits keep the start-up text's " is up" where the controller
    // looks for it.
    const ParsedNumber model = parseNumber(args[1], 100, 999, "model number");
    const ParsedNumber build = parseNumber(args[2], 0, 99999, "build number");
    // Both numbers are checked before either is stored, so a bad build number leaves the old model
    // in place too.
    if (!model.ok || !build.ok) {
        return CommandResult::fail(!model.ok ? model.error : build.error);
    }
    model_ = static_cast<int>(model.value);
    build_ = static_cast<int>(build.value);
    // A text set by ver-reply would hide the new numbers. After "version 100 7" the command "ver"
    // answers "QDM 100 v7".
    verReply_.reset();
    return CommandResult::done();
}

CommandResult QdmFirmware::verReplyCommand(std::span<const std::string> args)
{
    if (args.size() < 2) {
        return CommandResult::fail("usage: ver-reply WORDS...");
    }
    // The words are joined with single blanks, whatever separated them when typed. The result
    // replaces the "ver" answer but not the announcement, which still uses the model number.
    std::string text = args[1];
    for (const std::string& word : args.subspan(2)) {
        text += ' ' + word;
    }
    verReply_ = std::move(text);
    return CommandResult::done();
}

CommandResult QdmFirmware::streamCommand(std::span<const std::string> args)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    // Parsed into a separate buffer, so bad input or a wrong length leaves the current status
    // unchanged.
    if (!parseBytes(args.subspan(1), bytes, error)) {
        return CommandResult::fail(error);
    }
    if (bytes.size() != kStreamInfoSize) {
        return CommandResult::fail("the stream status is 20 bytes");
    }
    std::copy(bytes.begin(), bytes.end(), stream_.begin());
    return CommandResult::done();
}

CommandResult QdmFirmware::vuCommand(std::span<const std::string> args)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!parseBytes(args.subspan(1), bytes, error)) {
        return CommandResult::fail(error);
    }
    if (bytes.size() > kVuSize) {
        return CommandResult::fail("there are 32 VU levels");
    }
    // Levels not given become 0 instead of keeping their old value: "vu 10" sets the first and
    // silences the other 31.
    vu_.fill(0);
    std::copy(bytes.begin(), bytes.end(), vu_.begin());
    return CommandResult::done();
}

// Edits a stored slot directly, without the slotInit to complete sequence and without touching the
// pending record. A complete for the same slot later overwrites these edits. A known field with
// the wrong number of arguments ends at the usage text.
CommandResult QdmFirmware::slotCommand(std::span<const std::string> args)
{
    static const char* const usage
        = "usage: slot N valid V | slot N checksum V | slot N name TEXT... | slot N bytes OFFSET BYTE...";
    if (args.size() < 3) {
        return CommandResult::fail(usage);
    }
    const ParsedNumber n = parseNumber(args[1], 0, kSlots - 1, "slot");
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    auto& record = slots_[static_cast<std::size_t>(n.value)];
    const std::string& field = args[2];
    if (field == "valid" && args.size() == 4) {
        const ParsedNumber v = parseNumber(args[3], 0, 0xFF, "valid");
        if (!v.ok) {
            return CommandResult::fail(v.error);
        }
        record[kSlotValid] = static_cast<std::uint8_t>(v.value);
        return CommandResult::done();
    }
    if (field == "checksum" && args.size() == 4) {
        const ParsedNumber v = parseNumber(args[3], 0, 0xFFFFFFFF, "checksum");
        if (!v.ok) {
            return CommandResult::fail(v.error);
        }
        putLe32(&record[kSlotChecksum], static_cast<std::uint32_t>(v.value));
        return CommandResult::done();
    }
    if (field == "name") {
        const std::string name = joinWords(args.subspan(3));
        // Refuses a long name where the module's own name command cuts it. 79 characters leave the
        // last byte of the field zero as terminator.
        if (name.size() >= kSlotNameSize) {
            return CommandResult::fail("a slot name has at most 79 characters");
        }
        std::fill_n(&record[kSlotName], kSlotNameSize, 0);
        std::memcpy(&record[kSlotName], name.data(), name.size());
        return CommandResult::done();
    }
    if (field == "bytes" && args.size() >= 5) {
        const ParsedNumber offset = parseNumber(args[3], 0, kSlotSize - 1, "offset");
        if (!offset.ok) {
            return CommandResult::fail(offset.error);
        }
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!parseBytes(args.subspan(4), bytes, error)) {
            return CommandResult::fail(error);
        }
        // The offset is at most 607, so the subtraction cannot wrap. Offset 600 leaves room for 8
        // bytes.
        if (bytes.size() > kSlotSize - static_cast<std::size_t>(offset.value)) {
            return CommandResult::fail("the bytes run past the 608-byte record");
        }
        std::copy(bytes.begin(), bytes.end(), record.begin() + offset.value);
        return CommandResult::done();
    }
    return CommandResult::fail(usage);
}

CommandResult QdmFirmware::clearsCommand(std::span<const std::string> args)
{
    if (args.size() != 2 || (args[1] != "ignore" && args[1] != "obey")) {
        return CommandResult::fail("usage: clears ignore|obey");
    }
    // Takes effect on later "sorel clear" commands; slots already cleared stay so.
    clearsIgnored_ = args[1] == "ignore";
    return CommandResult::done();
}

CommandResult QdmFirmware::blobCommand(std::span<const std::string> args)
{
    if (args.size() != 1) {
        return CommandResult::fail("usage: blob");
    }
    constexpr std::size_t kPerLine = 32;
    std::vector<std::string> lines {std::to_string(blob_.size()) + " bytes"};
    // A blob of 70 bytes gives rows of 32, 32 and 6 after the size line; an empty one gives the
    // size line alone.
    for (std::size_t at = 0; at < blob_.size(); at += kPerLine) {
        lines.push_back(hexBytes({blob_.data() + at, std::min(kPerLine, blob_.size() - at)}));
    }
    return CommandResult::done(std::move(lines));
}

// A one-line summary that shows the first 4 of the 20 stream status bytes, among them the three
// the constructor sets.
std::string QdmFirmware::describe() const
{
    std::string out = "QDM-" + std::to_string(model_) + " v" + std::to_string(build_);
    if (verReply_) {
        out += ", ver reply '" + *verReply_ + "'";
    }
    return out + ", stream " + hexBytes({stream_.data(), 4});
}

} // namespace boardsim
