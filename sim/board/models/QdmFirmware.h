// What the QDM module's firmware answers to the text commands that reach it
// over the link: the version text, the 20-byte stream status, the 608-byte
// calibration-slot records, the 32 VU level bytes, and a short text for
// everything else. Several commands joined by "&" are taken apart; the
// room-correction byte blocks ("sorelx", "sorelt") are taken whole, since
// their bytes may contain anything. The link itself (framing, busy line,
// status messages) is QdmModule's.
#pragma once

#include "CommandResult.h"
#include "Verbs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

class QdmFirmware {
public:
    static constexpr std::size_t kStreamInfoSize = 20;
    static constexpr std::size_t kVuSize = 32;
    static constexpr std::size_t kSlotSize = 608;
    static constexpr std::size_t kSlots = 6;

    QdmFirmware();

    // Runs one command as it arrived and returns the reply. A joined
    // command is answered by its last part; `notes` gets one line per part
    // when there is more than one.
    std::vector<std::uint8_t> run(std::span<const std::uint8_t> command, std::vector<std::string>& notes);

    // The text message the module posts when it has started: 'm', then a
    // text whose bytes 8 to 13 (counting the 'm') read " is up".
    std::vector<std::uint8_t> announcement() const;
    const std::array<std::uint8_t, kStreamInfoSize>& streamInfo() const { return stream_; }

    // The settings behind the replies: "version MODEL BUILD", "stream
    // BYTE x20", "vu BYTE...", "slot N valid|checksum|name|bytes ...".
    // Returns false when the verb is none of these.
    bool handles(const std::string& verb) const;
    CommandResult command(std::span<const std::string> args);
    std::string describe() const;

private:
    std::vector<std::uint8_t> runOne(std::string_view part);
    // The settings, each with its verb at args[0].
    static std::span<const Verb<QdmFirmware>> verbs();
    CommandResult versionCommand(std::span<const std::string> args);
    CommandResult streamCommand(std::span<const std::string> args);
    CommandResult vuCommand(std::span<const std::string> args);
    CommandResult slotCommand(std::span<const std::string> args);

    int model_ = 160;
    int build_ = 151;
    std::array<std::uint8_t, kStreamInfoSize> stream_ {};
    std::array<std::uint8_t, kVuSize> vu_ {};
    std::array<std::array<std::uint8_t, kSlotSize>, kSlots> slots_ {};
};

} // namespace boardsim
