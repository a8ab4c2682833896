// The QDM audio DSP module as the controller reaches it: I2C bus 2, 7-bit
// address 0x29, byte regions behind a 3-byte header {region, offset low,
// offset high}, and four lines of the processor.
//
// Region 0 carries commands and replies. The host writes the command's
// length (2 bytes, little-endian) at offset 0, then the command's bytes
// from offset 2 on, in pieces at 2, 122, ... (up to 1036 bytes; a command
// of length 0 arrives as one write of the bare header at offset 2). The
// write that completes the command drives the busy line (GPIO 131) low
// before it returns; after the processing delay (0 unless set) the reply
// stands at offset 0 (length) and 2 (bytes) and the line goes high again.
//
// Region 1 holds the status messages, first in first out: offset 0 reads
// the first message's length (0 when there is none), offset 2 its bytes.
// The module holds notification line A (GPIO 133) low while a message
// waits. Reading the length alone keeps the message; reading its bytes,
// even part of them, takes it off the queue.
//
// Power (GPIO 266, high = on) and reset (GPIO 267, low = in reset) are the
// host's outputs; a line the host has not set up reads high, so the module
// starts powered and out of reset. Off, in reset and while it boots the
// module acknowledges nothing and holds IORDY (GPIO 139) low; after the
// boot time it posts its start-up text message and raises IORDY.
//
// Every command is logged byte for byte. Faults for tests: a NAK at a
// chosen step of the exchange, or at the reply of a chosen command, the
// busy line stuck low, over-long or chosen replies, and any status message.
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"
#include "QdmFirmware.h"
#include "Timers.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

class QdmModule : public I2cDevice {
public:
    static constexpr int kBusyLine = 131;
    static constexpr int kNicALine = 133;
    static constexpr int kIoReadyLine = 139;
    static constexpr int kPowerLine = 266;
    static constexpr int kResetLine = 267;
    static constexpr std::size_t kMaxCommand = 1036;
    static constexpr Micros kDefaultBootTime = 2 * kSecond;

    // The steps of an exchange at which a NAK can be injected: writing the
    // command length, writing command bytes, reading the reply length,
    // reading reply bytes, reading a status message's length, reading its
    // bytes.
    enum class Step { Length, Command, ReplyLength, Reply, Count, Message };
    static constexpr std::size_t kSteps = 6;

    explicit QdmModule(const DeviceSite& site);
    ~QdmModule() override;
    QdmModule(const QdmModule&) = delete;
    QdmModule& operator=(const QdmModule&) = delete;

    std::string_view model() const override { return "qdm"; }
    bool start(bool read) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    void stop() override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    enum class State { Off, InReset, Booting, Up };
    struct Header {
        std::uint8_t region = 0;
        std::uint16_t offset = 0;
    };
    struct NakFault {
        std::uint32_t remaining = 0; // 0: none armed
        bool always = false;
    };

    void note(const std::string& text);
    void linesChanged();
    void booted();
    void setLines();
    bool takeNak(Step step);
    void applyWrite(const Header& at, std::span<const std::uint8_t> data);
    void commandComplete();
    void replyReady();
    void post(std::vector<std::uint8_t> message);
    std::vector<std::uint8_t> regionImage(std::uint8_t region) const;

    // The model's commands, each with its verb at args[0].
    CommandResult delayCommand(std::span<const std::string> args);
    CommandResult bootTimeCommand(std::span<const std::string> args);
    CommandResult nakCommand(std::span<const std::string> args);
    CommandResult busyCommand(std::span<const std::string> args);
    CommandResult nextReplyCommand(std::span<const std::string> args);
    CommandResult messageCommand(std::span<const std::string> args);
    CommandResult timeCommand(std::span<const std::string> args, Micros& target, std::string_view what);

    Board& board_;
    std::string name_;
    QdmFirmware firmware_;
    // Watchers of the power and reset lines outlive the model on the
    // board; they do nothing once this is gone.
    std::shared_ptr<QdmModule*> self_;

    State state_ = State::Off;
    Micros bootTime_ = kDefaultBootTime;
    Micros delay_ = 0;
    std::optional<Timers::Id> bootTimer_;
    std::optional<Timers::Id> replyTimer_;

    // The transfer in progress: the header last written and whether a read
    // follows it (then the header only points the read).
    std::optional<Header> pointer_;
    std::optional<std::vector<std::uint8_t>> pendingWrite_;
    bool readInTransfer_ = false;

    // The command being received, and the reply.
    bool receiving_ = false;
    std::size_t expected_ = 0;
    std::vector<std::uint8_t> received_;
    bool busy_ = false;
    bool busyStuck_ = false;
    std::vector<std::uint8_t> pendingReply_;
    std::vector<std::uint8_t> reply_;
    std::deque<std::vector<std::uint8_t>> nextReplies_;

    std::deque<std::vector<std::uint8_t>> messages_;
    std::array<NakFault, kSteps> naks_ {};
    // The command whose reply read is refused once, when it next arrives.
    std::optional<std::vector<std::uint8_t>> nakReplyTo_;
};

} // namespace boardsim
