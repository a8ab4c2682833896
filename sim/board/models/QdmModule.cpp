/*
 * Simulates the module's side of the I2C link: transfers become commands for the firmware model,
 * and its answers become bytes a host can read. A transfer runs start(), write() or read(), then
 * stop(); write() only parks the header and data, and stop() applies them unless a read followed.
 * A completed command goes through commandComplete() to the firmware, and a timer later publishes
 * the reply in replyReady(). Power and reset edges arrive through GPIO watchers and drive a small
 * state machine, and only its Up state acknowledges transfers. The output lines are derived from
 * the state, the busy flag and the message queue, so setLines() has to follow a change to these.
 * Text commands change timings, arm faults and queue replies or messages.
 */
#include "QdmModule.h"

#include "Board.h"
#include "Hex.h"
#include "Numbers.h"
#include "Verbs.h"

#include <algorithm>

namespace boardsim {

namespace {

constexpr std::uint8_t kRegionReply = 0; // commands and replies
constexpr std::uint8_t kRegionStatus = 1; // status messages
constexpr std::size_t kLengthBytes = 2; // the length field in front of each region's bytes
constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kMaxImage = 0xFFFF; // what a 16-bit length field can announce
constexpr std::size_t kMaxMessage = 1024;
constexpr std::int64_t kMaxTimeMs = 600000;

// Indexed by the Step enum's values, so the order must match its declaration. The same words are
// what the "nak" command accepts and describe() prints.
constexpr const char* kStepNames[QdmModule::kSteps]
    = {"length", "command", "reply-length", "reply", "count", "message"};

const char* stepName(QdmModule::Step step)
{
    return kStepNames[static_cast<std::size_t>(step)];
}

std::optional<QdmModule::Step> stepByName(std::string_view name)
{
    for (std::size_t i = 0; i < QdmModule::kSteps; ++i) {
        if (name == kStepNames[i]) {
            return static_cast<QdmModule::Step>(i);
        }
    }
    return std::nullopt;
}

// The step a read pointed at `region`/`offset` belongs to.
std::optional<QdmModule::Step> readStep(std::uint8_t region, std::uint16_t offset)
{
    if (region == kRegionReply) {
        return offset < kLengthBytes ? QdmModule::Step::ReplyLength : QdmModule::Step::Reply;
    }
    if (region == kRegionStatus) {
        return offset < kLengthBytes ? QdmModule::Step::Count : QdmModule::Step::Message;
    }
    return std::nullopt;
}

std::string joinWords(std::span<const std::string> words)
{
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

std::string milliseconds(Micros t)
{
    return std::to_string(t / kMillisecond) + " ms";
}

} // namespace

QdmModule::QdmModule(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
    , self_(std::make_shared<QdmModule*>(this))
{
    // The watchers hold only a weak pointer to a cell containing this. Capturing this directly
    // would leave them a dangling pointer after destruction, as they stay registered with the
    // board.
    const std::weak_ptr<QdmModule*> weak = self_;
    const auto follow = [weak](int) {
        if (const auto self = weak.lock()) {
            (*self)->linesChanged();
        }
    };
    board_.gpio().watch(kPowerLine, follow);
    board_.gpio().watch(kResetLine, follow);
    // A module that finds itself powered and out of reset has long been up:
    // it answers at once and has nothing to announce.
    const bool powered = board_.gpio().level(kPowerLine) == 1;
    const bool released = board_.gpio().level(kResetLine) == 1;
    // Missing power wins over reset: with both lines low the state is Off, not InReset.
    // linesChanged() picks in the same order.
    state_ = !powered ? State::Off : !released ? State::InReset : State::Up;
    setLines();
}

QdmModule::~QdmModule()
{
    // Dropped first, so a watcher called from here on finds its weak pointer expired. The timer
    // callbacks capture this directly and have no such guard, which is why they must be cancelled.
    self_.reset();
    for (auto* timer : {&bootTimer_, &replyTimer_}) {
        if (*timer) {
            board_.timers().cancel(**timer);
        }
    }
    // With the module gone, the pull-ups win.
    for (const int line : {kBusyLine, kNicALine, kIoReadyLine}) {
        board_.gpio().drive(line, 1, "pull-up");
    }
}

void QdmModule::note(const std::string& text)
{
    board_.log().add("note " + name_ + ": " + text);
}

// Computes the three outputs afresh from the current state, so it can be called at any time and as
// often as needed. Busy and the notification line are active low, IORDY is active high. The
// notification line also needs the Up state, not just a waiting message.
void QdmModule::setLines()
{
    GpioLines& gpio = board_.gpio();
    gpio.drive(kBusyLine, busy_ ? 0 : 1, "qdm");
    gpio.drive(kNicALine, state_ == State::Up && !messages_.empty() ? 0 : 1, "qdm");
    gpio.drive(kIoReadyLine, state_ == State::Up ? 1 : 0, "qdm");
}

// Runs on each change of the power or reset line and looks at both levels, not at which line
// moved. Going down clears the exchange and the queues of the link; armed NAKs, queued replies,
// the stuck-busy setting and the two times stay, so they can be set before a restart and still
// apply after it.
void QdmModule::linesChanged()
{
    const bool powered = board_.gpio().level(kPowerLine) == 1;
    const bool released = board_.gpio().level(kResetLine) == 1;
    if (!powered || !released) {
        const State down = powered ? State::InReset : State::Off;
        // Already in that down state, so there is nothing to lose and no second note. A move
        // between Off and InReset does pass through and is noted.
        if (state_ == down) {
            return;
        }
        // Power and reset both lose everything the module held.
        for (auto* timer : {&bootTimer_, &replyTimer_}) {
            if (*timer) {
                // A boot or reply timer left running would fire into a module that is down:
                // booted() would set it to Up without power.
                board_.timers().cancel(**timer);
                timer->reset();
            }
        }
        receiving_ = false;
        received_.clear();
        busy_ = false;
        pendingReply_.clear();
        reply_.clear();
        messages_.clear();
        pointer_.reset();
        state_ = down;
        note(down == State::Off ? "powered off" : "held in reset");
        setLines();
        return;
    }
    // With both lines high, only a module that was down starts to boot. One that is booting or up
    // is left alone, so an extra callback does not restart the boot time.
    if (state_ == State::Off || state_ == State::InReset) {
        state_ = State::Booting;
        note("starting; up in " + milliseconds(bootTime_));
        bootTimer_ = board_.timers().schedule(board_.clock().now() + bootTime_, [this] { booted(); });
        setLines();
    }
}

void QdmModule::booted()
{
    bootTimer_.reset();
    // Must come before post(): the setLines() in there then raises IORDY and pulls the
    // notification line low for the start-up message in one go.
    state_ = State::Up;
    note("up");
    post(firmware_.announcement());
}

void QdmModule::post(std::vector<std::uint8_t> message)
{
    note("message posted " + quoted(message));
    messages_.push_back(std::move(message));
    setLines();
}

// Tells whether the fault armed for this step strikes now, and uses up one count if so. With a
// count of 3 the next three calls for the step return true and the fourth false; an "always" fault
// is never used up.
bool QdmModule::takeNak(Step step)
{
    NakFault& f = naks_[static_cast<std::size_t>(step)];
    if (!f.always && f.remaining == 0) {
        return false;
    }
    if (!f.always) {
        --f.remaining;
    }
    note(std::string("NAK injected at step ") + stepName(step));
    return true;
}

// Returns whether the module acknowledges its address. For a read it also decides the read faults,
// since the pointer set by an earlier header already tells which step the read belongs to.
bool QdmModule::start(bool read)
{
    if (state_ != State::Up) {
        return false;
    }
    if (read) {
        // Set before the fault check, so that even after a refused read stop() treats the header
        // written before it as a read pointer and not as a write to apply.
        readInTransfer_ = true;
        const Header at = pointer_.value_or(Header {});
        if (const auto step = readStep(at.region, at.offset); step && takeNak(*step)) {
            return false;
        }
    }
    return true;
}

// Returns how many bytes were acknowledged; fewer than given means a NAK. Nothing takes effect
// here beyond the pointer, because only stop() knows whether a read followed the header.
std::size_t QdmModule::write(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderBytes) {
        note("write of " + std::to_string(bytes.size()) + " bytes is shorter than a header; ignored");
        return bytes.size();
    }
    // The offset is little-endian: the header {0, 0x7A, 0x00} addresses region 0 at offset 122.
    const Header at {bytes[0], static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8))};
    // A bare header at the command bytes is a piece of a command only while
    // one is being received; otherwise it points a read of the reply.
    if (at.region == kRegionReply) {
        // A bare header at offset 0 only points a read of the reply length, so the Length fault
        // needs data behind the header. The two conditions exclude each other by offset, so one
        // write uses up at most one fault.
        const bool length = at.offset < kLengthBytes && bytes.size() > kHeaderBytes;
        const bool piece = at.offset >= kLengthBytes && receiving_;
        if ((length && takeNak(Step::Length)) || (piece && takeNak(Step::Command))) {
            // The header was taken; the byte after it is refused.
            return bytes.size() > kHeaderBytes ? kHeaderBytes : kHeaderBytes - 1;
        }
    }
    pointer_ = at;
    pendingWrite_.emplace(bytes.begin() + kHeaderBytes, bytes.end());
    return bytes.size();
}

// Serves bytes from the pointed offset, with zeros past the end of the region. The pointer does
// not advance, so a second read without a new header starts at the same offset; reading a reply
// does not use it up.
void QdmModule::read(std::span<std::uint8_t> out)
{
    const Header at = pointer_.value_or(Header {});
    const std::vector<std::uint8_t> image = regionImage(at.region);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t from = at.offset + i;
        out[i] = from < image.size() ? image[from] : 0;
    }
    // The message is taken once the read reaches past the two length bytes. At offset 0, a read of
    // 2 bytes keeps it (0 + 2 is not over 2) and a read of 3 takes it. The image is a copy, so
    // removing the message after filling the output is fine.
    if (at.region == kRegionStatus && at.offset + out.size() > kLengthBytes && !messages_.empty()) {
        messages_.pop_front();
        setLines();
    }
}

void QdmModule::stop()
{
    // pointer_ is kept after the transfer, so a header sent in a transfer of its own still points
    // a later read. Such a bare header also goes through applyWrite(), which for region 0 usually
    // just notes it as ignored.
    if (pendingWrite_ && !readInTransfer_ && pointer_) {
        applyWrite(*pointer_, *pendingWrite_);
    } else if (pendingWrite_ && !pendingWrite_->empty()) {
        note(std::to_string(pendingWrite_->size()) + " bytes after the header of a read ignored");
    }
    pendingWrite_.reset();
    readInTransfer_ = false;
}

// Builds the region as a read sees it: the length in two bytes, low byte first, then the bytes. A
// 300-byte reply starts with 0x2C, 0x01. An empty status queue or an unknown region reads as
// length 0.
std::vector<std::uint8_t> QdmModule::regionImage(std::uint8_t region) const
{
    const std::vector<std::uint8_t>* bytes = nullptr;
    if (region == kRegionReply) {
        bytes = &reply_;
    } else if (region == kRegionStatus && !messages_.empty()) {
        bytes = &messages_.front();
    }
    if (bytes == nullptr) {
        return std::vector<std::uint8_t>(kLengthBytes, 0);
    }
    std::vector<std::uint8_t> image {
        static_cast<std::uint8_t>(bytes->size()), static_cast<std::uint8_t>(bytes->size() >> 8)};
    image.insert(image.end(), bytes->begin(), bytes->end());
    return image;
}

// Assembles a command from its length and its pieces. Pieces must arrive in order without gap or
// overlap; a wrong one ends the reception, and later pieces are then ignored until a new length is
// written.
void QdmModule::applyWrite(const Header& at, std::span<const std::uint8_t> data)
{
    if (at.region == kRegionStatus) {
        if (!data.empty()) {
            note("the status region is read only; " + std::to_string(data.size()) + " bytes ignored");
        }
        return;
    }
    if (at.region != kRegionReply) {
        note("write to region " + std::to_string(at.region) + " ignored: the module has regions 0 and 1");
        return;
    }
    if (busy_) {
        note("write while busy ignored");
        return;
    }
    std::size_t offset = at.offset;
    if (offset < kLengthBytes) {
        // The length must come whole in one write at offset 0; a write at offset 1, or with a
        // single data byte, is ignored and leaves a reception in progress as it was.
        if (offset != 0 || data.size() < kLengthBytes) {
            note("write at offset " + std::to_string(offset) + " holds no whole length; ignored");
            return;
        }
        const std::size_t length = static_cast<std::size_t>(data[0] | (data[1] << 8));
        // Data behind the length in the same write is handled as if it had been written at offset
        // 2.
        data = data.subspan(kLengthBytes);
        offset = kLengthBytes;
        if (length > kMaxCommand) {
            receiving_ = false;
            note("command length " + std::to_string(length) + " is over 1036; ignored");
            return;
        }
        // A new length starts over: a partly received command is discarded without a note.
        receiving_ = true;
        expected_ = length;
        received_.clear();
        // For length 0 this return matters: the command is not complete yet, and the bare header
        // at offset 2 that follows passes the checks below with 0 of 0 bytes and completes it.
        if (data.empty()) {
            // The command's bytes follow in writes of their own.
            return;
        }
    }
    if (!receiving_) {
        note("command bytes at offset " + std::to_string(offset) + " without a length; ignored");
        return;
    }
    // After a first piece of 120 bytes the next must be at 2 + 120 = 122. A repeated or skipped
    // piece fails here.
    if (offset != kLengthBytes + received_.size()) {
        note("command bytes at offset " + std::to_string(offset) + ", expected "
            + std::to_string(kLengthBytes + received_.size()) + "; command dropped");
        receiving_ = false;
        return;
    }
    if (received_.size() + data.size() > expected_) {
        note("more command bytes than the length " + std::to_string(expected_) + "; command dropped");
        receiving_ = false;
        return;
    }
    received_.insert(received_.end(), data.begin(), data.end());
    if (received_.size() == expected_) {
        commandComplete();
    }
}

void QdmModule::commandComplete()
{
    receiving_ = false;
    note("command " + quoted(received_));
    // The whole command must match byte for byte. It then arms a single NAK for the next read of
    // reply bytes, replacing whatever was armed at that step, and the match itself is forgotten.
    if (nakReplyTo_ && *nakReplyTo_ == received_) {
        nakReplyTo_.reset();
        naks_[static_cast<std::size_t>(Step::Reply)] = {1, false};
    }
    std::vector<std::string> notes;
    // The firmware runs even when a queued reply replaces its answer below, so the command's
    // effects and notes are the same either way.
    std::vector<std::uint8_t> reply = firmware_.run(received_, notes);
    for (const std::string& n : notes) {
        note(n);
    }
    if (!nextReplies_.empty()) {
        reply = std::move(nextReplies_.front());
        nextReplies_.pop_front();
        note("answered with the reply queued for it (" + std::to_string(reply.size()) + " bytes)");
    }
    // The old reply is gone the moment the module starts working.
    reply_.clear();
    pendingReply_ = std::move(reply);
    // Set before the timer is scheduled, so the line goes low even with a delay of 0. While it is
    // set applyWrite() refuses region 0 writes, so no second command can replace the pending reply
    // or its timer.
    busy_ = true;
    setLines();
    // Without a timer the reply stays in pendingReply_ and the module stays busy until "busy
    // normal" or a loss of power or reset.
    if (busyStuck_) {
        note("busy line stuck low");
        return;
    }
    replyTimer_ = board_.timers().schedule(board_.clock().now() + delay_, [this] { replyReady(); });
}

void QdmModule::replyReady()
{
    replyTimer_.reset();
    // The reply is in place before the line goes high, so a host that reacts to that edge finds
    // it.
    reply_ = std::move(pendingReply_);
    pendingReply_.clear();
    busy_ = false;
    setLines();
}

// Shared by "delay" and "boot-time": accepts 0 to 600000 ms and stores it in the clock's unit. A
// timer already running keeps its old time; the new value counts from the next command or start.
CommandResult QdmModule::timeCommand(std::span<const std::string> args, Micros& target, std::string_view what)
{
    if (args.size() != 2) {
        return CommandResult::fail(args[0] + " takes milliseconds");
    }
    const ParsedNumber ms = parseNumber(args[1], 0, kMaxTimeMs, what);
    if (!ms.ok) {
        return CommandResult::fail(ms.error);
    }
    target = ms.value * kMillisecond;
    return CommandResult::done();
}

CommandResult QdmModule::nakCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: nak length|command|reply-length|reply|count|message [COUNT|always], "
                                     "nak reply-to WORDS..., nak clear";
    if (args.size() == 2 && args[1] == "clear") {
        naks_.fill({});
        nakReplyTo_.reset();
        return CommandResult::done();
    }
    if (args.size() >= 3 && args[1] == "reply-to") {
        // The words are joined by one blank each, and that text is compared with the raw command,
        // so it must be given exactly as the host sends it.
        const std::string text = joinWords(args.subspan(2));
        nakReplyTo_.emplace(text.begin(), text.end());
        return CommandResult::done();
    }
    if (args.size() < 2 || args.size() > 3) {
        return CommandResult::fail(usage);
    }
    const auto step = stepByName(args[1]);
    if (!step) {
        return CommandResult::fail("no step '" + args[1] + "'; " + usage);
    }
    // Without a count the fault strikes once. The new fault replaces the one armed at the step;
    // counts do not add up.
    NakFault fault {1, false};
    if (args.size() == 3 && args[2] == "always") {
        fault = {0, true};
    } else if (args.size() == 3) {
        const ParsedNumber count = parseNumber(args[2], 1, 1000000, "count");
        if (!count.ok) {
            return CommandResult::fail(count.error);
        }
        fault.remaining = static_cast<std::uint32_t>(count.value);
    }
    naks_[static_cast<std::size_t>(*step)] = fault;
    return CommandResult::done();
}

CommandResult QdmModule::busyCommand(std::span<const std::string> args)
{
    if (args.size() != 2 || (args[1] != "stuck" && args[1] != "normal")) {
        return CommandResult::fail("usage: busy stuck|normal");
    }
    busyStuck_ = args[1] == "stuck";
    // Let go of a command that the stuck line held.
    if (!busyStuck_ && busy_ && !replyTimer_) {
        replyReady();
    }
    return CommandResult::done();
}

CommandResult QdmModule::nextReplyCommand(std::span<const std::string> args)
{
    static const char* const usage
        = "usage: next-reply text WORDS... | next-reply bytes BYTE... | next-reply size N";
    if (args.size() < 2) {
        return CommandResult::fail(usage);
    }
    std::vector<std::uint8_t> reply;
    if (args[1] == "text") {
        const std::string text = joinWords(args.subspan(2));
        reply.assign(text.begin(), text.end());
    } else if (args[1] == "bytes") {
        std::string error;
        if (!parseBytes(args.subspan(2), reply, error)) {
            return CommandResult::fail(error);
        }
    } else if (args[1] == "size" && args.size() == 3) {
        // Longer than any reply the module gives, up to what the length
        // field can say: letters, so that a reader sees where it was cut.
        const ParsedNumber n = parseNumber(args[2], 0, kMaxImage, "reply size");
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        for (std::int64_t i = 0; i < n.value; ++i) {
            // Runs through the alphabet again and again: size 28 gives A to Z, then A and B.
            reply.push_back(static_cast<std::uint8_t>('A' + i % 26));
        }
    } else {
        return CommandResult::fail(usage);
    }
    // The "size" form is already within range; this bounds the other two, whose length would
    // otherwise be cut to 16 bits in regionImage().
    if (reply.size() > kMaxImage) {
        return CommandResult::fail("a reply has at most 65535 bytes");
    }
    // Each completed command takes one reply from the front, so several calls script the answers
    // to the commands that follow, in order.
    nextReplies_.push_back(std::move(reply));
    return CommandResult::done();
}

CommandResult QdmModule::messageCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: message text WORDS... | message update [BYTE...] | "
                                     "message stream [BYTE...] | message bytes BYTE...";
    if (args.size() < 2) {
        return CommandResult::fail(usage);
    }
    // Messages are dropped when the module goes down and are not announced before it is up, so
    // posting is refused outside that state.
    if (state_ != State::Up) {
        return CommandResult::fail("the module is not up");
    }
    const std::string& kind = args[1];
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (kind == "text") {
        // The leading 'm' marks a text message, as in the start-up announcement; without words the
        // message is that one byte.
        const std::string text = "m" + joinWords(args.subspan(2));
        message.assign(text.begin(), text.end());
    } else if (kind == "update" || kind == "stream" || kind == "bytes") {
        if (!parseBytes(args.subspan(2), bytes, error)) {
            return CommandResult::fail(error);
        }
        if (kind == "update") {
            message.push_back('u');
        } else if (kind == "stream" && bytes.empty()) {
            const auto& stream = firmware_.streamInfo();
            message.assign(stream.begin(), stream.end());
        }
        message.insert(message.end(), bytes.begin(), bytes.end());
    } else {
        return CommandResult::fail(usage);
    }
    if (message.empty() || message.size() > kMaxMessage) {
        return CommandResult::fail("a status message has 1 to 1024 bytes");
    }
    post(std::move(message));
    return CommandResult::done();
}

CommandResult QdmModule::delayCommand(std::span<const std::string> args)
{
    return timeCommand(args, delay_, "delay");
}

CommandResult QdmModule::bootTimeCommand(std::span<const std::string> args)
{
    return timeCommand(args, bootTime_, "boot time");
}

CommandResult QdmModule::command(std::span<const std::string> args)
{
    static constexpr Verb<QdmModule> kVerbs[] = {
        {"delay", &QdmModule::delayCommand},
        {"boot-time", &QdmModule::bootTimeCommand},
        {"busy", &QdmModule::busyCommand},
        {"nak", &QdmModule::nakCommand},
        {"next-reply", &QdmModule::nextReplyCommand},
        {"message", &QdmModule::messageCommand},
    };
    static const char* const usage
        = "commands: delay MS, boot-time MS, busy stuck|normal, nak STEP [COUNT|always], nak reply-to WORDS..., "
          "nak clear, "
          "next-reply text|bytes|size ..., message text|update|stream|bytes ..., version MODEL BUILD, "
          "ver-reply WORDS..., stream BYTE x20, vu BYTE..., slot N valid|checksum|name|bytes ...";
    if (args.empty()) {
        return CommandResult::fail(usage);
    }
    // The module's own verbs are tried first; what they do not know goes to the firmware model if
    // it claims the verb, else the usage text is the error.
    if (std::optional<CommandResult> result = runVerb<QdmModule>(kVerbs, *this, args[0], args)) {
        return std::move(*result);
    }
    if (firmware_.handles(args[0])) {
        return firmware_.command(args);
    }
    return CommandResult::fail(usage);
}

std::string QdmModule::describe() const
{
    // Indexed by the State enum's values, so the order must follow its declaration.
    static const char* const states[] = {"off", "in reset", "starting", "up"};
    std::string out = std::string(states[static_cast<int>(state_)]) + ", " + firmware_.describe();
    out += busy_ ? ", busy" : ", idle";
    out += ", " + std::to_string(messages_.size()) + " message(s) waiting, delay " + milliseconds(delay_)
        + ", boot time " + milliseconds(bootTime_);
    if (busyStuck_) {
        out += ", busy line stuck";
    }
    for (std::size_t i = 0; i < kSteps; ++i) {
        if (naks_[i].always) {
            out += std::string(", nak ") + kStepNames[i] + " always";
        } else if (naks_[i].remaining > 0) {
            out += std::string(", nak ") + kStepNames[i] + " x" + std::to_string(naks_[i].remaining);
        }
    }
    return out;
}

} // namespace boardsim
