#include "QdmFirmware.h"

#include "Hex.h"
#include "Numbers.h"

#include <algorithm>
#include <cstring>

namespace boardsim {

namespace {

// Decoder code of plain PCM and the rate code of 48 kHz: the stream status
// of a module that plays PCM until told otherwise.
constexpr std::uint8_t kDecodePcm = 0x08;
constexpr std::uint8_t kRate48k = 4;

// Fields of the calibration-slot record that the settings reach by name.
constexpr std::size_t kSlotChecksum = 0;
constexpr std::size_t kSlotName = 4;
constexpr std::size_t kSlotNameSize = 80;
constexpr std::size_t kSlotValid = 596;

// Replies go out as their bytes, without a terminator.
std::vector<std::uint8_t> textReply(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Console lines reach the module as they were typed or queued, line end
// and all; the command is what is left without it.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\0')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    return s;
}

bool isBinaryBlock(std::span<const std::uint8_t> command)
{
    const std::string_view head(
        reinterpret_cast<const char*>(command.data()), std::min<std::size_t>(6, command.size()));
    return head == "sorelx" || head == "sorelt";
}

// "slot N" with N a decimal number and nothing after it.
bool parseSlotRequest(std::string_view part, long& slot)
{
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

std::vector<std::uint8_t> QdmFirmware::run(
    std::span<const std::uint8_t> command, std::vector<std::string>& notes)
{
    if (isBinaryBlock(command)) {
        return textReply("ok");
    }
    const std::string_view text(reinterpret_cast<const char*>(command.data()), command.size());
    std::vector<std::string_view> parts;
    std::size_t from = 0;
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
        if (parts.size() > 1) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(parts[i].data());
            notes.push_back("part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()) + " "
                + quoted({bytes, parts[i].size()}));
        }
        reply = runOne(trimmed(parts[i]));
    }
    return reply;
}

std::vector<std::uint8_t> QdmFirmware::runOne(std::string_view part)
{
    if (part == "ver") {
        return textReply("QDM " + std::to_string(model_) + " v" + std::to_string(build_));
    }
    if (part == "/" || part == "//") {
        return {stream_.begin(), stream_.end()};
    }
    if (part == "vu") {
        return {vu_.begin(), vu_.end()};
    }
    long slot = 0;
    if (parseSlotRequest(part, slot)) {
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
    static constexpr Verb<QdmFirmware> kVerbs[] = {
        {"version", &QdmFirmware::versionCommand},
        {"stream", &QdmFirmware::streamCommand},
        {"vu", &QdmFirmware::vuCommand},
        {"slot", &QdmFirmware::slotCommand},
    };
    return kVerbs;
}

bool QdmFirmware::handles(const std::string& verb) const
{
    return findVerb(verbs(), verb) != nullptr;
}

CommandResult QdmFirmware::command(std::span<const std::string> args)
{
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
    if (!model.ok || !build.ok) {
        return CommandResult::fail(!model.ok ? model.error : build.error);
    }
    model_ = static_cast<int>(model.value);
    build_ = static_cast<int>(build.value);
    return CommandResult::done();
}

CommandResult QdmFirmware::streamCommand(std::span<const std::string> args)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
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
    vu_.fill(0);
    std::copy(bytes.begin(), bytes.end(), vu_.begin());
    return CommandResult::done();
}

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
        if (bytes.size() > kSlotSize - static_cast<std::size_t>(offset.value)) {
            return CommandResult::fail("the bytes run past the 608-byte record");
        }
        std::copy(bytes.begin(), bytes.end(), record.begin() + offset.value);
        return CommandResult::done();
    }
    return CommandResult::fail(usage);
}

std::string QdmFirmware::describe() const
{
    return "QDM-" + std::to_string(model_) + " v" + std::to_string(build_) + ", stream "
        + hexBytes({stream_.data(), 4});
}

} // namespace boardsim
