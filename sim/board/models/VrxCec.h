// The VRX module's HDMI-CEC engine, as far as the host sees it: settings on
// page 0x06, statuses on page 0x07 (a status follows its setting unless the
// engine or a test set it), and the event word 0x07/0x00, which clears when
// read. Events raise alert 0x40.
//
// Reports of the engine, each of which a test can hold back:
//   enable   a write of the enable setting (0x04) that changes the enable
//            status sets event bit 0x01;
//   sysaudio a write of system audio mode (0x0C) that changes its status
//            while the enable status has the amplifier bit (0x02) sets
//            event bit 0x40.
// An acknowledge of system audio mode (0x07) sets the mode status and
// reports nothing.
//
// Control commands (the module's "cec" verb):
//   cec reports enable|sysaudio on|off
//   cec event BITS [NAME=VALUE]...   sets status items, then the event bits;
//        names: enable (0x04), ampinput (0x08), key (0x0A), operand (0x0B),
//        sysaudio (0x0C), input (0x0D), srckey (0x10), srcoperand (0x11),
//        map (0x56, 16 bits), lang (three or four letters at block offset
//        0x1C)
//   cec earc LINK MODE               eARC link (0x01/0xE1) and mode
//        (0x01/0xE2) statuses, alert 0x400
//   cec tv-edid VALID SPA [DOVI]     output 1's sink EDID facts: valid
//        (0xBA), physical address (0xB8), Dolby Vision present (0xB6) and
//        version (0xB7); change byte 0xAF gets 0x04, alert bit 24
#pragma once

#include "CommandResult.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>

namespace boardsim {

class VrxCec {
public:
    using Key = std::pair<std::uint8_t, std::uint8_t>; // page, item
    using Values = std::map<Key, std::uint32_t>;
    using BlockPage = std::function<std::array<std::uint8_t, 512>&(std::uint8_t page)>;

    static constexpr std::uint8_t kSettingsPage = 0x06;

    // The module's settings, statuses set apart from their settings, and
    // read-to-clear values, which the engine shares with the module.
    VrxCec(Values& settings, Values& pinned, Values& clearOnRead, std::function<void(std::uint32_t)> raise,
        BlockPage block);

    // A host write of CEC setting `item`; the engine stores it.
    void settingWritten(std::uint8_t item, std::uint32_t value);
    CommandResult control(std::span<const std::string> args);

private:
    std::uint32_t status(std::uint8_t item) const;
    void report(std::uint32_t bits);
    CommandResult reportsCommand(std::span<const std::string> args);
    CommandResult eventCommand(std::span<const std::string> args);
    CommandResult earcCommand(std::span<const std::string> args);
    CommandResult tvEdidCommand(std::span<const std::string> args);

    Values& settings_;
    Values& pinned_;
    Values& clearOnRead_;
    std::function<void(std::uint32_t)> raise_;
    BlockPage block_;
    bool reportEnable_ = true;
    bool reportSysAudio_ = true;
};

} // namespace boardsim
