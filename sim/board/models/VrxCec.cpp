/*
 * Turns host writes of CEC settings and test commands into changes of three value maps shared with
 * the module, and raises alerts through a callback. A status is looked up among the pinned values
 * first and then among the settings, so a pin hides the setting until it is erased. Statuses are
 * stored before the alert goes out, so a host that reacts to it finds them in place.
 */
#include "VrxCec.h"

#include "Numbers.h"

#include <algorithm>
#include <iterator>

namespace boardsim {

namespace {

constexpr std::uint8_t kStatusPage = 0x07;
constexpr std::uint8_t kEventItem = 0x00;
constexpr std::uint8_t kEnableItem = 0x04;
constexpr std::uint8_t kAckItem = 0x07;
constexpr std::uint8_t kSysAudioItem = 0x0C;
// A byte offset into the status page's block, unlike the item numbers around it.
constexpr std::uint8_t kLanguageOffset = 0x1C;
constexpr std::uint32_t kEnableChanged = 0x01;
constexpr std::uint32_t kSysAudioChanged = 0x40;
constexpr std::uint32_t kAmplifier = 0x02;
constexpr std::uint32_t kAlertCec = 0x40;
constexpr std::uint32_t kAlertMisc = 0x400;
constexpr std::uint8_t kSystemStatus = 0x01;
constexpr std::uint8_t kEarcLinkItem = 0xE1;
constexpr std::uint8_t kEarcModeItem = 0xE2;
constexpr std::uint8_t kFirstOutputStatus = 0x11;
constexpr std::uint8_t kEdidValidItem = 0xBA;
constexpr std::uint8_t kSpaItem = 0xB8;
constexpr std::uint8_t kDoviPresentItem = 0xB6;
constexpr std::uint8_t kDoviVersionItem = 0xB7;
constexpr std::uint8_t kOutputChangeItem = 0xAF;
constexpr std::uint32_t kEdidChanged = 0x04;
constexpr std::uint32_t kAlertFirstOutput = 1U << 24;

// A status that "cec event" can set by name, with the largest value it accepts.
struct StatusName {
    const char* name;
    std::uint8_t item;
    std::int64_t max;
};

// "lang" is missing here because its letters go into the block page, not into a numbered item.
constexpr StatusName kStatusNames[] = {
    {"enable", 0x04, 0xFF},
    {"ampinput", 0x08, 0xFF},
    {"key", 0x0A, 0xFF},
    {"operand", 0x0B, 0xFF},
    {"sysaudio", 0x0C, 0xFF},
    {"input", 0x0D, 0xFF},
    {"srckey", 0x10, 0xFF},
    {"srcoperand", 0x11, 0xFF},
    {"map", 0x56, 0xFFFF},
};

} // namespace

VrxCec::VrxCec(Values& settings, Values& pinned, Values& clearOnRead, std::function<void(std::uint32_t)> raise,
    BlockPage block)
    : settings_(settings)
    , pinned_(pinned)
    , clearOnRead_(clearOnRead)
    , raise_(std::move(raise))
    , block_(std::move(block))
{
}

std::uint32_t VrxCec::status(std::uint8_t item) const
{
    if (const auto it = pinned_.find({kStatusPage, item}); it != pinned_.end()) {
        return it->second;
    }
    const auto it = settings_.find({kSettingsPage, item});
    return it == settings_.end() ? 0 : it->second;
}

// Bits are ORed in, so events add up until the word is cleared. The alert is raised even for bits
// of 0, as with "cec event 0".
void VrxCec::report(std::uint32_t bits)
{
    clearOnRead_[{kStatusPage, kEventItem}] |= bits;
    raise_(kAlertCec);
}

void VrxCec::settingWritten(std::uint8_t item, std::uint32_t value)
{
    // Must be read before the store below, since an unpinned status comes from the setting itself.
    // It compares statuses, not settings: if the setting is 0x02 but a test pinned the status to
    // 0x00, writing 0x02 again still counts as a change.
    const std::uint32_t before = status(item);
    settings_[{kSettingsPage, item}] = value;
    switch (item) {
    case kEnableItem:
        // The engine takes up the new functions: the status follows.
        pinned_.erase({kStatusPage, item});
        // Holding back the report drops only the event; the status has changed all the same.
        if (before != value && reportEnable_) {
            report(kEnableChanged);
        }
        break;
    case kSysAudioItem:
        pinned_.erase({kStatusPage, item});
        // The enable status is used here, so a pinned enable value decides whether the amplifier
        // bit counts. With enable at 0x02, a change from 0 to 1 reports 0x40.
        if (before != value && (status(kEnableItem) & kAmplifier) != 0 && reportSysAudio_) {
            report(kSysAudioChanged);
        }
        break;
    case kAckItem:
        // Pins the mode status without touching the mode's own setting; the next write of that
        // setting drops the pin again.
        pinned_[{kStatusPage, kSysAudioItem}] = value;
        break;
    // Other settings are stored without an event, and a pin on such an item stays in force.
    default:
        break;
    }
}

// The switches affect later writes only; an event that was held back is not made up for when
// reports are turned on again.
CommandResult VrxCec::reportsCommand(std::span<const std::string> args)
{
    if (args.size() != 4 || (args[2] != "enable" && args[2] != "sysaudio") || (args[3] != "on" && args[3] != "off")) {
        return CommandResult::fail("usage: cec reports enable|sysaudio on|off");
    }
    (args[2] == "enable" ? reportEnable_ : reportSysAudio_) = args[3] == "on";
    return CommandResult::done();
}

CommandResult VrxCec::eventCommand(std::span<const std::string> args)
{
    if (args.size() < 3) {
        return CommandResult::fail("usage: cec event BITS [NAME=VALUE]...");
    }
    const ParsedNumber bits = parseNumber(args[2], 0, 0xFFFFFFFF, "event bits");
    if (!bits.ok) {
        return CommandResult::fail(bits.error);
    }
    // All items are checked before any is set.
    std::map<std::uint8_t, std::uint32_t> items;
    std::string language;
    for (const std::string& arg : args.subspan(3)) {
        // Without '=' the whole argument is the name and the value is empty, which the length
        // check below rejects for "lang".
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "lang") {
            if (value.size() < 3 || value.size() > 4) {
                return CommandResult::fail("lang takes three or four letters");
            }
            language = value;
            continue;
        }
        const auto known = std::find_if(
            std::begin(kStatusNames), std::end(kStatusNames), [&](const StatusName& s) { return name == s.name; });
        if (known == std::end(kStatusNames)) {
            return CommandResult::fail("unknown CEC status '" + name + "'");
        }
        const ParsedNumber n = parseNumber(value, 0, known->max, name);
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        // A name given twice keeps its last value.
        items[known->item] = static_cast<std::uint32_t>(n.value);
    }
    for (const auto& [item, value] : items) {
        // Pinned rather than written as settings, so the host's own settings stay as they were.
        // Setting enable or sysaudio this way adds no event bits beyond those given.
        pinned_[{kStatusPage, item}] = value;
    }
    if (!language.empty()) {
        auto& page = block_(kStatusPage);
        // All four bytes are cleared first, so a three-letter code ends in 0 and no letter of a
        // longer one remains.
        std::fill_n(page.begin() + kLanguageOffset, 4, 0);
        std::copy(language.begin(), language.end(), page.begin() + kLanguageOffset);
    }
    report(static_cast<std::uint32_t>(bits.value));
    return CommandResult::done();
}

CommandResult VrxCec::earcCommand(std::span<const std::string> args)
{
    if (args.size() != 4) {
        return CommandResult::fail("usage: cec earc LINK MODE");
    }
    const ParsedNumber link = parseNumber(args[2], 0, 0xFF, "link");
    const ParsedNumber mode = parseNumber(args[3], 0, 0xFF, "mode");
    // Both numbers must parse before either status changes. The alert then goes out even if the
    // values are the same as before.
    if (!link.ok || !mode.ok) {
        return CommandResult::fail(!link.ok ? link.error : mode.error);
    }
    pinned_[{kSystemStatus, kEarcLinkItem}] = static_cast<std::uint32_t>(link.value);
    pinned_[{kSystemStatus, kEarcModeItem}] = static_cast<std::uint32_t>(mode.value);
    raise_(kAlertMisc);
    return CommandResult::done();
}

CommandResult VrxCec::tvEdidCommand(std::span<const std::string> args)
{
    if (args.size() != 4 && args.size() != 5) {
        return CommandResult::fail("usage: cec tv-edid VALID SPA [DOVI]");
    }
    const ParsedNumber valid = parseNumber(args[2], 0, 1, "valid");
    const ParsedNumber spa = parseNumber(args[3], 0, 0xFFFF, "physical address");
    // Left out, the version counts as a successfully parsed 0, so the shared check below passes
    // and the present flag becomes 0. A version of 2 gives present 1 and version 2.
    const ParsedNumber dovi = args.size() == 5 ? parseNumber(args[4], 0, 0xFF, "Dolby Vision version") : ParsedNumber {true, 0, {}};
    if (!valid.ok || !spa.ok || !dovi.ok) {
        return CommandResult::fail(!valid.ok ? valid.error : !spa.ok ? spa.error : dovi.error);
    }
    pinned_[{kFirstOutputStatus, kEdidValidItem}] = static_cast<std::uint32_t>(valid.value);
    pinned_[{kFirstOutputStatus, kSpaItem}] = static_cast<std::uint32_t>(spa.value);
    pinned_[{kFirstOutputStatus, kDoviPresentItem}] = dovi.value != 0 ? 1 : 0;
    pinned_[{kFirstOutputStatus, kDoviVersionItem}] = static_cast<std::uint32_t>(dovi.value);
    // ORed in, so other change bits still waiting to be read are kept.
    clearOnRead_[{kFirstOutputStatus, kOutputChangeItem}] |= kEdidChanged;
    raise_(kAlertFirstOutput);
    return CommandResult::done();
}

CommandResult VrxCec::control(std::span<const std::string> args)
{
    struct Sub {
        const char* name;
        CommandResult (VrxCec::*handler)(std::span<const std::string> args);
    };
    // Handlers receive the full argument list, with the verb at index 0 and the subcommand at
    // index 1, so their own arguments start at index 2.
    static constexpr Sub kSubs[] = {
        {"reports", &VrxCec::reportsCommand},
        {"event", &VrxCec::eventCommand},
        {"earc", &VrxCec::earcCommand},
        {"tv-edid", &VrxCec::tvEdidCommand},
    };
    for (const Sub& sub : kSubs) {
        if (args.size() >= 2 && args[1] == sub.name) {
            return (this->*sub.handler)(args);
        }
    }
    return CommandResult::fail("usage: cec reports enable|sysaudio on|off | cec event BITS [NAME=VALUE]... | "
                               "cec earc LINK MODE | cec tv-edid VALID SPA [DOVI]");
}

} // namespace boardsim
