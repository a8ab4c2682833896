// What the QDM module's firmware answers to the text commands that reach it
// over the link: the version text, the 20-byte stream status, the 608-byte
// calibration-slot records, the 32 VU level bytes, and a short text for
// everything else. Several commands joined by "&" are taken apart; the
// room-correction byte blocks ("sorelx", "sorelt") are taken whole, since
// their bytes may contain anything. The link itself (framing, busy line,
// status messages) is QdmModule's.
//
// Room correction as the model checks it (the module's own rules are not
// known; these are the simulator's):
// - "sorelt" chunks {"sorelt", 0, pad, count n (16 bits), position (16
//   bits, in 64-byte units)} are put together into a blob at position x 64;
//   a chunk at position 0 starts a new blob. "sorelcs N 0xX" is checked
//   against the blob's size and its own check value: the XOR of the
//   chunks' whole 32-bit little-endian words.
// - "sorelx" blocks {"sorelx", 0, pad, count, offset, values} add their
//   value bytes to a running XOR that each check command, "xfir"/"xiir" in
//   the controller's form "xfir SLOT CH N 0xX " or the server's "xfir SLOT
//   RATE CH N 0xX ", compares with its own byte and then restarts.
// - "sorel slotInit5 N M..." (or the older "sorel slotInit N RATE M...")
//   opens a pending record for slot N (0..5) with those speaker mnemonics,
//   "none" on the channels after them; "sorel name N TEXT" names it (the
//   first 79 characters); "sorel complete N" makes it slot N's record:
//   valid, with the check value of the last "sorelcs" received since the
//   slotInit, else 0. Delays, trims, the channel mask and the other flags
//   stay 0. A name or complete for a slot with no pending record is noted
//   and changes nothing; a new slotInit drops the pending record.
// - "sorel clear N null" makes slot N (0..5) a valid "Null 9.1.6 Filter":
//   check value 0, every mnemonic "none", delays and trims 0. The setting
//   "clears ignore" makes the module leave slots as they are.
// Each check is noted ("... agrees" or "... disagrees: ...") and answered
// "ok" or "check failed".
#pragma once

#include "CommandResult.h"
#include "Verbs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

    // The settings behind the replies: "version MODEL BUILD" (the start-up
    // text and the "ver" reply "QDM MODEL vBUILD"), "ver-reply WORDS..."
    // (the "ver" reply as free text, the words joined by one blank, until
    // the next "version"; the start-up text keeps its model), "stream
    // BYTE x20", "vu BYTE...", "slot N valid|checksum|name|bytes ...",
    // "clears ignore|obey"; and "blob", which shows the blob put together
    // ("N bytes", then 32 bytes a line). Returns false when the verb is
    // none of these.
    bool handles(const std::string& verb) const;
    CommandResult command(std::span<const std::string> args);
    std::string describe() const;

private:
    std::vector<std::uint8_t> runOne(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> runBlock(std::span<const std::uint8_t> block, std::vector<std::string>& notes);
    std::vector<std::uint8_t> checkBlob(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> checkCell(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> clearSlot(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> openSlot(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> nameSlot(std::string_view part, std::vector<std::string>& notes);
    std::vector<std::uint8_t> completeSlot(std::string_view part, std::vector<std::string>& notes);
    // The pending record of `slot` when it is the one opened, else null
    // with a note.
    std::array<std::uint8_t, kSlotSize>* pendingFor(
        std::string_view word, std::string_view verb, std::vector<std::string>& notes);
    // The settings, each with its verb at args[0].
    static std::span<const Verb<QdmFirmware>> verbs();
    CommandResult versionCommand(std::span<const std::string> args);
    CommandResult verReplyCommand(std::span<const std::string> args);
    CommandResult streamCommand(std::span<const std::string> args);
    CommandResult vuCommand(std::span<const std::string> args);
    CommandResult slotCommand(std::span<const std::string> args);
    CommandResult clearsCommand(std::span<const std::string> args);
    CommandResult blobCommand(std::span<const std::string> args);

    int model_ = 160;
    int build_ = 151;
    std::optional<std::string> verReply_; // set by "ver-reply", dropped by "version"
    std::array<std::uint8_t, kStreamInfoSize> stream_ {};
    std::array<std::uint8_t, kVuSize> vu_ {};
    std::array<std::array<std::uint8_t, kSlotSize>, kSlots> slots_ {};
    bool clearsIgnored_ = false;
    std::vector<std::uint8_t> blob_;
    std::uint32_t blobCheck_ = 0;
    // The record a slotInit opened, until its "sorel complete".
    std::optional<std::size_t> pendingSlot_;
    std::array<std::uint8_t, kSlotSize> pending_ {};
    std::uint32_t pendingCheck_ = 0; // the last "sorelcs" value since the slotInit
    std::uint8_t cellCheck_ = 0; // XOR of the "sorelx" value bytes since the last check command
    std::size_t cellValues_ = 0;
};

} // namespace boardsim
