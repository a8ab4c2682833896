// The VRX HDMI module as the controller reaches it: I2C bus 1, 7-bit
// address 0x5C, command frames of a count byte and little-endian words (the
// first a command word: bit 11 set for a write, bits 10-8 the form, the low
// byte the page), and four lines of the processor.
//
// Frames. A write frame sets an item (8-, 16- or 32-bit; a 32-bit command
// word with only three words sets the low half and a high half of 0),
// writes block bytes (pages of 512 bytes), or, in the flash writer, takes
// flash data. A read frame, sent alone or as the write of a combined
// transfer, prepares the reply [count][echo of the request, value or data],
// which later reads take in order however they are split; past its end
// they read 0xFF. Any new frame drops a reply not yet read. Malformed
// frames are logged and ignored. Every frame is logged with its decoding.
//
// Values. A get returns the last setting; a status item (the odd page
// after a settings page) follows its setting unless a test pins it; other
// status items read 0 unless a test sets them. The status pages of absent
// outputs answer with a count of 0, by which the host counts its outputs.
//
// Alerts. The module holds HMINT (GPIO 258) low while an alert is pending
// whose bit is enabled (setting 0x04; 0x200 after a reset). Reading status
// 0x04 returns the pending enabled bits and clears them. Read to clear as
// well: an output's change byte (0xAF), the packet-change word (page 0x05,
// 0x10), a path's alert word (0x00) and the CEC event word (page 0x07,
// 0x00). Selecting an input raises 0x10; a bulk request 0x1000.
//
// Reset. One line resets the module, chosen by the board: GPIO 192 (low =
// reset, the default) or the net vrx.reset that the power microcontroller
// drives (0 = reset). A line counts once something drives it. In reset the
// module acknowledges nothing and holds HMRDY (GPIO 224) low, and settings,
// status and pending alerts return to their power-on values. Released, the
// flash writer starts and raises HMRDY after its start time; item 0x8B
// with value 0 starts the application (HMRDY low, high again after its
// start time, then the ready alert 0x200; while the application runs it
// changes nothing), 0xAA returns to the flash writer. The fault
// "application-at-reset" starts the application, not the flash writer,
// on release from reset. While a program starts the module acknowledges nothing. The
// module attached to a board runs its application from the start.
// "restart" makes the application restart on its own, as after a crash:
// no reset line moves, settings and alerts return to their power-on
// values, and the application raises 0x200 after its start time.
//
// The flash writer (VrxFlashWriter.h) takes the flash-data frames into a
// sparse image and answers with its status (0x80); a flash-data read
// request reads the image back.
//
// The simple on-screen display's pages 0x08 and 0x09 are VrxDisplay's; the
// CEC engine (settings page 0x06 and its reports) is VrxCec's.
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"
#include "Timers.h"
#include "VrxCec.h"
#include "VrxDisplay.h"
#include "VrxFlashWriter.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

class VrxModule : public I2cDevice {
public:
    static constexpr int kHmuteLine = 128; // low = the module mutes its audio
    static constexpr int kResetLine = 192; // low = reset (boards without the microcontroller's line)
    static constexpr int kReadyLine = 224; // HMRDY, high = ready
    static constexpr int kInterruptLine = 258; // HMINT, low = alert pending
    static constexpr std::size_t kBlockPageSize = 512;

    explicit VrxModule(const DeviceSite& site);
    ~VrxModule() override;
    VrxModule(const VrxModule&) = delete;
    VrxModule& operator=(const VrxModule&) = delete;

    std::string_view model() const override { return "vrx"; }
    bool start(bool read) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    // The model's control commands: one handler each, found by name in
    // this table.
    struct Verb;
    static const Verb kVerbs[];

    enum class State { InReset, FlashWriterStarting, FlashWriter, ApplicationStarting, Application };
    enum class ResetSource { Gpio, Net };
    struct Identity {
        std::uint8_t version = 0;
        std::uint8_t release = 0;
        std::uint8_t revision = 0;
    };
    using Key = std::pair<std::uint8_t, std::uint8_t>; // page, item

    void note(const std::string& text);
    void setLines();
    void resetLineChanged(ResetSource source);
    void enterReset();
    void powerOnValues();
    void startProgram(State starting, State running, Micros after);
    void raise(std::uint32_t alerts);
    std::uint32_t alertEnable() const;

    void frame(std::span<const std::uint8_t> bytes);
    void itemWrite(std::uint16_t cmd, std::span<const std::uint8_t> words);
    void itemRead(std::uint16_t cmd, std::span<const std::uint8_t> words);
    void blockWrite(std::span<const std::uint8_t> words);
    void blockRead(std::uint16_t cmd, std::span<const std::uint8_t> words);
    void flashWrite(std::span<const std::uint8_t> words);
    void flashRead(std::uint16_t cmd, std::span<const std::uint8_t> words);
    void setting(std::uint8_t page, std::uint8_t item, std::uint32_t value);
    std::uint32_t readValue(std::uint8_t page, std::uint8_t item);
    std::optional<std::uint32_t> identityValue(std::uint8_t item);
    bool absentOutputPage(std::uint8_t page) const;
    static bool readToClear(std::uint8_t page, std::uint8_t item);
    void hostHeaderWritten();
    void bulkRequest(std::uint32_t value);
    void reply(std::vector<std::uint8_t> bytes, const std::string& what);
    std::uint16_t echoCommand(std::uint16_t cmd);
    std::array<std::uint8_t, kBlockPageSize>& blockPage(std::uint8_t page);

    CommandResult resetLineCommand(std::span<const std::string> args);
    CommandResult identityCommand(std::span<const std::string> args);
    CommandResult portsCommand(std::span<const std::string> args);
    CommandResult timingCommand(std::span<const std::string> args);
    CommandResult statusCommand(std::span<const std::string> args);
    CommandResult alertCommand(std::span<const std::string> args);
    CommandResult changeCommand(std::span<const std::string> args);
    CommandResult infoframeCommand(std::span<const std::string> args);
    CommandResult blockCommand(std::span<const std::string> args);
    CommandResult sinkEdidCommand(std::span<const std::string> args);
    CommandResult versionsCommand(std::span<const std::string> args);
    CommandResult imageCommand(std::span<const std::string> args);
    CommandResult hmuteCommand(std::span<const std::string> args);
    CommandResult faultCommand(std::span<const std::string> args);
    CommandResult displayCommand(std::span<const std::string> args);
    // VrxRestart.cpp.
    CommandResult restartCommand(std::span<const std::string> args);
    // VrxCec.cpp.
    CommandResult cecCommand(std::span<const std::string> args);

    Board& board_;
    std::string name_;
    // Watchers of the reset lines outlive the model on the board; they do
    // nothing once this is gone.
    std::shared_ptr<VrxModule*> self_;

    State state_ = State::Application;
    ResetSource resetSource_ = ResetSource::Gpio;
    std::optional<Timers::Id> timer_;
    Identity application_ {62, 55, 3};
    Identity flashWriter_ {62, 5, 6};
    unsigned inputs_ = 4;
    unsigned outputs_ = 2;
    Micros flashWriterStart_ = 20 * kMillisecond;
    Micros applicationStart_ = 300 * kMillisecond;
    Micros bulkBusy_ = 5 * kMillisecond;
    bool hmute_ = false;

    // What a reset returns to its power-on values.
    std::map<Key, std::uint32_t> settings_;
    std::map<Key, std::uint32_t> pinned_;
    std::map<Key, std::uint32_t> clearOnRead_;
    std::map<std::uint8_t, std::array<std::uint8_t, kBlockPageSize>> blocks_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> hostSections_;
    std::uint32_t pending_ = 0;
    std::vector<std::uint8_t> reply_;
    std::size_t replyAt_ = 0;
    Micros bulkBusyUntil_ = 0;

    // What the board and the tests put there; a reset keeps it.
    std::map<std::pair<unsigned, unsigned>, std::vector<std::uint8_t>> sinkEdid_; // output, block
    std::vector<std::uint8_t> versions_ {0x01, 0x00, 0x02, 0x03, 0x04, 0x01, 0x00, 0x01};
    std::map<std::uint32_t, std::uint8_t> image_;

    // Faults.
    std::uint32_t nakCountdown_ = 0; // the request that gets no acknowledge; 0: none
    std::optional<std::uint8_t> replyCount_;
    bool echoWriteBit_ = false;
    std::optional<std::uint16_t> echoItem_;
    bool bulkStuck_ = false;
    bool applicationAtReset_ = false; // a release from reset starts the application, not the flash writer

    // The on-screen display's pages (VrxDisplay.h).
    VrxDisplay display_;
    // The CEC engine (VrxCec.h), over the maps above.
    VrxCec cec_;

    // The flash writer, with the image above; a reset returns it to its
    // power-on values.
    VrxFlashWriter writer_;
    bool replyIsFlashStatus_ = false;
    bool flashWriterActive() const;
    CommandResult flashWriterCommand(std::span<const std::string> args);
};

} // namespace boardsim
