/*
 * Simulates the VRX module on its board: a reset input, three output lines and a bus of framed
 * requests and replies. write() drops the old reply and passes the bytes to frame(), which sorts
 * them into item, block and flash requests; these change settings, block pages or flash, or leave
 * a reply for read(). The running program is kept in state_, moved by the reset line, the start
 * item and one shared timer. Events collect in pending_, which setLines() turns into the interrupt
 * line. Display, CEC and flash writer work through callbacks, and command() runs the test's verbs.
 */
#include "VrxModule.h"

#include "Board.h"
#include "Hex.h"
#include "Numbers.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

namespace {

constexpr const char* kResetNet = "vrx.reset";

// Command words: 0xC000-0xCFFF, bit 11 = write, bits 10-8 = form.
constexpr std::uint16_t kWriteBit = 0x0800;
// Forms 2, 3 and 4 give the item width as 8 << (form - 2), so 8, 16 and 32 bits. An 8-bit read of
// page 0x01 is thus command word 0xC201, and an 8-bit write to page 0x00 is 0xCA00.
constexpr int kForm8 = 2;
constexpr int kForm16 = 3;
constexpr int kForm32 = 4;
constexpr int kFormBlock = 5;
constexpr int kFormFlash = 7;
constexpr std::uint8_t kBlockCommandPage = 0x06;
constexpr std::uint8_t kFlashCommandPage = 0x01;
constexpr std::size_t kDataHeader = 8; // header bytes of block and flash frames and replies
// The count is a single byte, so a reply can carry at most 255 - 8 = 247 data bytes.
constexpr std::size_t kMaxCount = 255;

constexpr std::uint8_t kSystem = 0x00;
constexpr std::uint8_t kSystemStatus = 0x01;
constexpr std::uint8_t kItemRelease = 0x00;
constexpr std::uint8_t kItemInputSelect = 0x01;
constexpr std::uint8_t kItemAlert = 0x04;
constexpr std::uint8_t kItemVersion = 0x09;
constexpr std::uint8_t kItemInputs = 0x0A;
constexpr std::uint8_t kItemRevision = 0x0D;
constexpr std::uint8_t kItemBulkStatus = 0x0E;
constexpr std::uint8_t kItemFlashStatus = 0x80;
constexpr std::uint8_t kItemStartProgram = 0x8B;
constexpr std::uint8_t kItemBulkRequest = 0xD4;
constexpr std::uint8_t kStartApplication = 0x00;
constexpr std::uint8_t kStartFlashWriter = 0xAA;
constexpr std::uint32_t kPowerOnAlertEnable = 0x200;

constexpr std::uint32_t kAlertInputSelect = 0x10;
constexpr std::uint32_t kAlertCec = 0x40;
constexpr std::uint32_t kAlertPackets = 0x80;
constexpr std::uint32_t kAlertReady = 0x200;
constexpr std::uint32_t kAlertBulk = 0x1000;
// Path n raises bit 16 + n and output n raises bit 24 + n, with n from 0 to 3, so the two groups
// do not overlap.
constexpr unsigned kAlertPathBit = 16;
constexpr unsigned kAlertOutputBit = 24;

constexpr std::uint8_t kOutputBase = 0x10;
constexpr std::uint8_t kPathBase = 0x20;
constexpr unsigned kMaxPorts = 4;
constexpr std::uint8_t kOutputChangeItem = 0xAF;
constexpr std::uint8_t kPacketPage = 0x05;
constexpr std::uint8_t kPacketChangeItem = 0x10;
constexpr std::uint8_t kCecStatusPage = 0x07;

// Bulk data: page 0x03, a 16-byte header and the payload behind it.
constexpr std::uint8_t kBulkPage = 0x03;
constexpr std::size_t kBulkHeader = 16;
// Header and payload together take 240 bytes, which fit one write frame: its count is even, so at
// most 254, and that leaves 246 bytes for data.
constexpr std::size_t kBulkPayloadMax = 224;
constexpr std::uint8_t kBulkRaw = 1;
constexpr std::uint8_t kBulkParsed = 2;
constexpr std::uint8_t kBulkVersions = 3;
// In a bulk request, port numbers from here up name EDID sections that the host itself wrote;
// lower ones are compared with the number of outputs.
constexpr std::uint8_t kHostPathBase = 0x80;
constexpr std::size_t kEdidBlock = 128;
constexpr std::size_t kParsedSection0 = 160;
constexpr std::size_t kParsedSection1 = 40;

constexpr std::uint8_t kFlashBusy = 0;

constexpr std::int64_t kMaxTimeMs = 600000;

// The InfoFrames by name: valid flag (item and byte of page 0x05) and, for
// those the host reads, where the block lies.
struct Packet {
    const char* name;
    // Also the bit number in the change item, so vsi with flag 7 sets 0x80 there.
    std::uint8_t flag;
    std::uint16_t offset; // 0: no block
    std::size_t size;
};
constexpr Packet kPackets[] = {
    {"avi", 0, 0x20, 16},
    {"aif", 1, 0x40, 14},
    {"acp", 2, 0, 0},
    {"isrc1", 3, 0, 0},
    {"isrc2", 4, 0, 0},
    {"spd", 5, 0xC0, 28},
    {"gbd", 6, 0, 0},
    {"vsi", 7, 0x100, 30},
};

// Low byte first. The caller must have checked that both bytes lie inside the span.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put16(std::vector<std::uint8_t>& out, unsigned word)
{
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
}

std::string hexAddress(std::uint32_t address)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address)); // always fits
    return text;
}

std::string milliseconds(Micros t)
{
    return std::to_string(t / kMillisecond) + " ms";
}

std::string itemName(std::uint8_t page, std::uint8_t item)
{
    return "page " + hexByte(page) + " item " + hexByte(item);
}

// The count of a data frame: header, data and a pad byte to an even count.
std::size_t dataFrameCount(std::size_t length)
{
    // Seven data bytes give 8 + 7 = 15, made up to 16, because frames consist of whole words.
    const std::size_t n = length + kDataHeader;
    return n + n % 2;
}

// Changes the output only on success and the error only on failure, so calls can be chained with
// || and the first failure is the one reported.
bool parseByte(const std::string& word, std::uint8_t& out, std::string& error, std::string_view what)
{
    const ParsedNumber n = parseNumber(word, 0, 0xFF, what);
    if (!n.ok) {
        error = n.error;
        return false;
    }
    out = static_cast<std::uint8_t>(n.value);
    return true;
}

} // namespace

// The parts get callbacks and references, not copies, so they work on the module's present clock,
// settings and pages. The callbacks hold the module's address, so it must not move while they can
// still be called.
VrxModule::VrxModule(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
    , self_(std::make_shared<VrxModule*>(this))
    , display_([this](std::uint8_t item) { return readValue(VrxDisplay::kSettingsPage, item); },
          [this](const std::string& text) { note(text); }, [this] { return board_.clock().now(); })
    , cec_(settings_, pinned_, clearOnRead_, [this](std::uint32_t alerts) { raise(alerts); },
          [this](std::uint8_t page) -> std::array<std::uint8_t, kBlockPageSize>& { return blockPage(page); })
    , writer_({[this] { return board_.clock().now(); }, [this](const std::string& text) { note(text); },
                  [this](Micros after) {
                      // The delayed start uses the module's one timer: it replaces a start already
                      // pending, and a reset in the meantime cancels it.
                      if (timer_) {
                          board_.timers().cancel(*timer_);
                      }
                      timer_ = board_.timers().schedule(board_.clock().now() + after, [this] {
                          // The timer has fired, so it is forgotten first; startProgram() would
                          // otherwise try to cancel it.
                          timer_.reset();
                          startProgram(State::ApplicationStarting, State::Application, applicationStart_);
                      });
                  }},
          image_)
{
    // The watches hold only a weak pointer. Once the destructor has dropped self_, a later change
    // of the line finds nothing and does not touch the destroyed module.
    const std::weak_ptr<VrxModule*> weak = self_;
    board_.gpio().watch(kResetLine, [weak](int) {
        if (const auto self = weak.lock()) {
            (*self)->resetLineChanged(ResetSource::Gpio);
        }
    });
    board_.nets().watch(kResetNet, [weak](int) {
        if (const auto self = weak.lock()) {
            (*self)->resetLineChanged(ResetSource::Net);
        }
    });
    setLines();
}

VrxModule::~VrxModule()
{
    // Dropped first, so that no watch can call back into a module that is being taken apart.
    self_.reset();
    if (timer_) {
        board_.timers().cancel(*timer_);
    }
    // Leaves the three lines high, as a pull-up holds them when no module drives them. Interrupt
    // and mute are active low, so both rest inactive.
    for (const int line : {kHmuteLine, kReadyLine, kInterruptLine}) {
        board_.gpio().drive(line, 1, "pull-up");
    }
}

void VrxModule::note(const std::string& text)
{
    board_.log().add("note " + name_ + ": " + text);
}

// Works out all three outputs afresh from the state, the pending alerts, the enable mask and the
// mute flag, so it must be called after a change to any of them. Pending 0x200 with enable 0x200
// drives the interrupt line to 0; pending 0x1000 with the same enable leaves it at 1.
void VrxModule::setLines()
{
    GpioLines& gpio = board_.gpio();
    const bool ready = state_ == State::FlashWriter || state_ == State::Application;
    gpio.drive(kReadyLine, ready ? 1 : 0, "vrx");
    gpio.drive(kInterruptLine, (pending_ & alertEnable()) != 0 ? 0 : 1, "vrx");
    gpio.drive(kHmuteLine, hmute_ ? 0 : 1, "vrx");
}

// Until the host writes a mask, 0x200 applies, which lets only the ready alert through. A reset
// returns to it because it clears the settings.
std::uint32_t VrxModule::alertEnable() const
{
    const auto it = settings_.find({kSystem, kItemAlert});
    return it == settings_.end() ? kPowerOnAlertEnable : it->second;
}

// Alerts add up until the host reads them, including those that are not enabled; such an alert
// pulls the line low later, when the host enables it.
void VrxModule::raise(std::uint32_t alerts)
{
    pending_ |= alerts;
    setLines();
}

// Compares the level with the present state: a repeated low does not reset again, and a high while
// a program starts or runs does nothing. Changes on the source that reset-line did not choose are
// ignored.
void VrxModule::resetLineChanged(ResetSource source)
{
    if (source != resetSource_) {
        return;
    }
    std::optional<int> level;
    if (source == ResetSource::Gpio) {
        level = board_.gpio().level(kResetLine);
    } else {
        level = board_.nets().level(kResetNet);
    }
    // An undriven line holds nothing in reset.
    const bool inReset = level.has_value() && *level == 0;
    if (inReset && state_ != State::InReset) {
        enterReset();
    } else if (!inReset && state_ == State::InReset) {
        // Out of reset the flash writer comes up, and the host starts the application with item
        // 0x8B; only the application-at-reset fault skips that step.
        if (applicationAtReset_) {
            startProgram(State::ApplicationStarting, State::Application, applicationStart_);
        } else {
            startProgram(State::FlashWriterStarting, State::FlashWriter, flashWriterStart_);
        }
    }
}

// Forgets what the host wrote and also what the test set through status, change, infoframe and
// block. The image, sink EDIDs, version bytes, identities, port counts, timings and faults are
// left alone. Clearing the block pages ends the life of references taken from blockPage().
void VrxModule::powerOnValues()
{
    settings_.clear();
    pinned_.clear();
    clearOnRead_.clear();
    blocks_.clear();
    hostSections_.clear();
    pending_ = 0;
    reply_.clear();
    replyAt_ = 0;
    bulkBusyUntil_ = 0;
    writer_.powerOn();
    display_.powerOn();
}

void VrxModule::enterReset()
{
    // A start still pending would otherwise bring a program to running while the line holds the
    // module in reset.
    if (timer_) {
        board_.timers().cancel(*timer_);
        timer_.reset();
    }
    state_ = State::InReset;
    powerOnValues();
    note("held in reset");
    setLines();
}

// Enters the starting state at once, which drives the ready line low and makes start() refuse the
// bus, and the running state when the timer fires. A second call replaces the first. Only the
// application raises the ready alert at the end, so with the power-on mask it also pulls the
// interrupt line low.
void VrxModule::startProgram(State starting, State running, Micros after)
{
    if (timer_) {
        board_.timers().cancel(*timer_);
    }
    state_ = starting;
    const bool application = running == State::Application;
    note(std::string(application ? "application" : "flash writer") + " starting; ready in " + milliseconds(after));
    setLines();
    timer_ = board_.timers().schedule(board_.clock().now() + after, [this, running, application] {
        timer_.reset();
        state_ = running;
        note(std::string(application ? "application" : "flash writer") + " running");
        setLines();
        if (application) {
            raise(kAlertReady);
        }
    });
}

// Tells whether the module acknowledges a transfer; in reset and while a program starts it does
// not. The injected NAK counts only writes, and only those made while a program runs: with 2, the
// first write passes and the second is refused.
bool VrxModule::start(bool read)
{
    if (state_ != State::FlashWriter && state_ != State::Application) {
        return false;
    }
    // The flag describes the request before this read, so only the fetch of a flash status is
    // refused and other replies still come through.
    if (read && replyIsFlashStatus_ && writer_.refusesStatusReads()) {
        note("NAK on the flash writer's status read");
        return false;
    }
    if (!read && nakCountdown_ > 0 && --nakCountdown_ == 0) {
        note("NAK injected on this request");
        return false;
    }
    return true;
}

std::size_t VrxModule::write(std::span<const std::uint8_t> bytes)
{
    // A new frame drops a reply that was not read.
    reply_.clear();
    replyAt_ = 0;
    // Cleared before the frame is handled, so that it is set again only if this very frame asks
    // for the flash status.
    replyIsFlashStatus_ = false;
    frame(bytes);
    return bytes.size();
}

// Reads go on where the last one stopped, so the host can fetch the count byte first and the rest
// in a second read. Past the end, or when an ignored frame left no reply, the bytes are 0xFF.
void VrxModule::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& byte : out) {
        byte = replyAt_ < reply_.size() ? reply_[replyAt_++] : 0xFF;
    }
}

// A frame is one count byte, which does not count itself, and then words with the low byte first.
// For example 04 01 C2 00 80 has count 4 and command word 0xC201, an 8-bit read of page 0x01 item
// 0x80. A malformed frame is logged and gets no reply.
void VrxModule::frame(std::span<const std::uint8_t> bytes)
{
    // Five bytes are the count, the command word and one word more. Checking this first keeps the
    // reads of words below inside the span.
    if (bytes.size() < 5 || bytes[0] != bytes.size() - 1 || bytes[0] % 2 != 0) {
        note("malformed frame [" + hexBytes(bytes) + "]: a count byte and whole words; ignored");
        return;
    }
    const std::span<const std::uint8_t> words = bytes.subspan(1);
    const std::uint16_t cmd = le16(words, 0);
    if ((cmd & 0xF000) != 0xC000) {
        note("malformed frame [" + hexBytes(bytes) + "]: command word " + hexWord(cmd) + "; ignored");
        return;
    }
    const bool isWrite = (cmd & kWriteBit) != 0;
    const int form = (cmd >> 8) & 0x07;
    const auto low = static_cast<std::uint8_t>(cmd & 0xFF);
    if (form >= kForm8 && form <= kForm32) {
        isWrite ? itemWrite(cmd, words) : itemRead(cmd, words);
    } else if (form == kFormBlock && low == kBlockCommandPage) {
        isWrite ? blockWrite(words) : blockRead(cmd, words);
    } else if (form == kFormFlash && low == kFlashCommandPage) {
        isWrite ? flashWrite(words) : flashRead(cmd, words);
    } else {
        note("malformed frame [" + hexBytes(bytes) + "]: no such form; ignored");
    }
}

void VrxModule::itemWrite(std::uint16_t cmd, std::span<const std::uint8_t> words)
{
    const int form = (cmd >> 8) & 0x07;
    const auto page = static_cast<std::uint8_t>(cmd & 0xFF);
    const std::size_t n = words.size();
    // 32-bit items also take a three-word frame: the low half alone.
    const bool sizeOk = form == kForm8 ? n == 4 : form == kForm16 ? n == 6 : (n == 6 || n == 8);
    // The wider forms give the item a whole word, whose high byte must be 0; the 8-bit form packs
    // value and item into one word.
    if (!sizeOk || (form != kForm8 && le16(words, 2) > 0xFF)) {
        note("malformed set frame [" + hexBytes(words) + "]; ignored");
        return;
    }
    std::uint8_t item = 0;
    std::uint32_t value = 0;
    // The value comes before the item here: 04 00 CA A5 8F sets page 0x00 item 0x8F to 0xA5.
    if (form == kForm8) {
        value = words[2];
        item = words[3];
    } else {
        item = words[2];
        value = le16(words, 4);
        if (n == 8) {
            value |= static_cast<std::uint32_t>(le16(words, 6)) << 16;
        }
    }
    note("set " + std::to_string(8 << (form - kForm8)) + "-bit " + itemName(page, item) + " = "
        + hexWord(value & 0xFFFF) + (value > 0xFFFF ? " high " + hexWord(value >> 16) : ""));
    setting(page, item, value);
}

// Stores the value first and acts on it afterwards, because setLines() and the display read it
// back from the stored settings. CEC settings go wholly to the CEC part; pages other than the
// display's and 0x00 are only stored.
void VrxModule::setting(std::uint8_t page, std::uint8_t item, std::uint32_t value)
{
    if (page == VrxCec::kSettingsPage) {
        cec_.settingWritten(item, value);
        return;
    }
    settings_[{page, item}] = value;
    if (page == VrxDisplay::kSettingsPage) {
        (void)display_.command(item, value); // a plain setting when not a display command
        return;
    }
    if (page != kSystem) {
        return;
    }
    // The flash writer gets each page 0x00 setting in either program and passes over items it does
    // not know. This is how a port processor gets selected while the application runs.
    writer_.setting(item, value);
    switch (item) {
    case kItemInputSelect:
        raise(kAlertInputSelect);
        break;
    case kItemAlert:
        // A new mask can uncover or hide alerts that are already pending, so the line is worked
        // out again.
        setLines();
        break;
    case kItemStartProgram:
        // Accepted only while the flash writer runs. The settings, alert mask included, carry over
        // into the application, whereas the way back below clears them.
        if (value == kStartApplication && state_ == State::FlashWriter) {
            startProgram(State::ApplicationStarting, State::Application, applicationStart_);
        } else if (value == kStartFlashWriter) {
            // Everything the application held is gone with it.
            powerOnValues();
            startProgram(State::FlashWriterStarting, State::FlashWriter, flashWriterStart_);
        } else {
            note("start " + hexByte(value) + " ignored in this program");
        }
        break;
    case kItemBulkRequest:
        bulkRequest(value);
        break;
    default:
        break;
    }
}

// These items hold change bits that a read takes away: item 0xAF of the odd pages 0x11 to 0x1F,
// item 0 of the odd pages 0x21 to 0x27, page 0x05 item 0x10 and page 0x07 item 0. readValue() and
// statusCommand() both ask here, so a value set by the test lands where the read looks for it.
bool VrxModule::readToClear(std::uint8_t page, std::uint8_t item)
{
    const bool outputStatus = page > kOutputBase && page < kPathBase && page % 2 == 1;
    const bool pathStatus = page > kPathBase && page < kPathBase + 2 * kMaxPorts && page % 2 == 1;
    return (outputStatus && item == kOutputChangeItem) || (pathStatus && item == 0)
        || (page == kPacketPage && item == kPacketChangeItem) || (page == kCecStatusPage && item == 0);
}

// Both programs answer these items, each with its own identity; outside the running application
// the flash writer's is used. An empty result tells readValue() to go on to the stored settings.
std::optional<std::uint32_t> VrxModule::identityValue(std::uint8_t item)
{
    const Identity& id = state_ == State::Application ? application_ : flashWriter_;
    switch (item) {
    case kItemRelease:
        return id.release;
    case kItemVersion:
        return id.version;
    case kItemRevision:
        return id.revision;
    case kItemInputs:
        return inputs_;
    case kItemFlashStatus:
    case VrxFlashWriter::kItemEraseDelay:
        // A status read through the writer counts as a poll and can use up a busy count. When the
        // writer is not active the status reads 0, and the erase delay falls back to the stored
        // setting.
        if (flashWriterActive()) {
            return writer_.status(item);
        }
        return item == kItemFlashStatus ? std::optional<std::uint32_t> {kFlashBusy} : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Reading can change state, so call it once per request. The first match wins: pending alerts,
// read-to-clear items, values pinned by the test, display status, bulk status, identity, and last
// the stored setting. A pinned value therefore hides the sources after it but not the first two.
std::uint32_t VrxModule::readValue(std::uint8_t page, std::uint8_t item)
{
    const Key key {page, item};
    if (page == kSystemStatus && item == kItemAlert) {
        // Takes only the enabled alerts: with 0x1200 pending and 0x200 enabled, the read returns
        // 0x200, leaves 0x1000 pending and lets the line go high.
        const std::uint32_t alerts = pending_ & alertEnable();
        pending_ &= ~alerts;
        setLines();
        return alerts;
    }
    if (readToClear(page, item)) {
        const auto it = clearOnRead_.find(key);
        const std::uint32_t value = it == clearOnRead_.end() ? 0 : it->second;
        clearOnRead_.erase(key);
        return value;
    }
    if (const auto it = pinned_.find(key); it != pinned_.end()) {
        return it->second;
    }
    if (page == VrxDisplay::kStatusPage) {
        if (const auto value = display_.status(item)) {
            return *value;
        }
    }
    if (page == kSystem && item == kItemBulkStatus) {
        return bulkStuck_ || board_.clock().now() < bulkBusyUntil_ ? 1 : 0;
    }
    if (page == kSystemStatus) {
        if (const auto id = identityValue(item)) {
            return *id;
        }
    }
    // A status item follows its setting; a setting reads back as written.
    const Key setting = page % 2 == 1 ? Key {static_cast<std::uint8_t>(page - 1), item} : key;
    if (const auto it = settings_.find(setting); it != settings_.end()) {
        return it->second;
    }
    // An item never written reads 0, except for the alert mask, which must agree with what
    // alertEnable() applies.
    return setting == Key {kSystem, kItemAlert} ? kPowerOnAlertEnable : 0;
}

// Output status sits on the odd pages 0x11, 0x13 and so on. With two outputs, page 0x13 gives
// index 1 and is present, while page 0x15 gives index 2 and is absent. The range test comes first
// so that the unsigned subtraction cannot wrap.
bool VrxModule::absentOutputPage(std::uint8_t page) const
{
    if (page <= kOutputBase || page >= kPathBase || page % 2 == 0) {
        return false;
    }
    return (page - kOutputBase - 1U) / 2 >= outputs_;
}

// The fault lasts for one reply: the flag is cleared as it is used, so the next reply echoes the
// command as it came.
std::uint16_t VrxModule::echoCommand(std::uint16_t cmd)
{
    if (echoWriteBit_) {
        echoWriteBit_ = false;
        note("echo with the write bit set");
        return cmd | kWriteBit;
    }
    return cmd;
}

// The reply must not be empty, since byte 0 is its count. An injected count replaces only that
// byte; the data behind it keep their length, and the next reply is normal again.
void VrxModule::reply(std::vector<std::uint8_t> bytes, const std::string& what)
{
    if (replyCount_) {
        note("reply count " + std::to_string(*replyCount_) + " instead of " + std::to_string(bytes[0]));
        bytes[0] = *replyCount_;
        replyCount_.reset();
    }
    note(what + " -> [" + hexBytes(bytes) + "]");
    reply_ = std::move(bytes);
    replyAt_ = 0;
}

void VrxModule::itemRead(std::uint16_t cmd, std::span<const std::uint8_t> words)
{
    const int form = (cmd >> 8) & 0x07;
    const auto page = static_cast<std::uint8_t>(cmd & 0xFF);
    if (words.size() != 4 || (form != kForm8 && le16(words, 2) > 0xFF)) {
        note("malformed read request [" + hexBytes(words) + "]; ignored");
        return;
    }
    const std::uint8_t item = form == kForm8 ? words[3] : words[2];
    const std::string what = "get " + std::to_string(8 << (form - kForm8)) + "-bit " + itemName(page, item);
    // Tested before the value is read, so the request clears no change bits; the whole reply is a
    // single count byte of 0.
    if (absentOutputPage(page)) {
        reply({0}, what + " of an absent output");
        return;
    }
    // The value is fixed now, at the request and not at the read. A flash status poll is thus
    // spent here even if the read that would fetch it is refused.
    const std::uint32_t value = readValue(page, item);
    replyIsFlashStatus_ = page == kSystemStatus && item == kItemFlashStatus;
    // The value still comes from the item that was asked for; only the echo differs, and only in
    // this one reply. An 8-bit reply carries just the low byte of it.
    const std::uint16_t echoedItem = echoItem_.value_or(item);
    if (echoItem_) {
        note("echo of item " + hexWord(*echoItem_));
        echoItem_.reset();
    }
    // The count is filled in at the end, when the size is known: 4 for an 8-bit reply, 6 for 16
    // bits and 8 for 32 bits.
    std::vector<std::uint8_t> out {0};
    put16(out, echoCommand(cmd));
    if (form == kForm8) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(echoedItem & 0xFF));
    } else {
        put16(out, echoedItem);
        put16(out, value & 0xFFFF);
        if (form == kForm32) {
            put16(out, value >> 16);
        }
    }
    out[0] = static_cast<std::uint8_t>(out.size() - 1);
    reply(std::move(out), what);
}

// Creates the page on first use, filled with zeros, so an untouched page reads as zeros. The
// reference stays good while other pages are added, but not past powerOnValues().
std::array<std::uint8_t, VrxModule::kBlockPageSize>& VrxModule::blockPage(std::uint8_t page)
{
    return blocks_.try_emplace(page).first->second;
}

void VrxModule::blockWrite(std::span<const std::uint8_t> words)
{
    if (words.size() < kDataHeader) {
        note("malformed block write [" + hexBytes(words) + "]; ignored");
        return;
    }
    const std::uint16_t page = le16(words, 2);
    const std::uint16_t offset = le16(words, 4);
    const std::uint16_t length = le16(words, 6);
    // The sum is taken wider than 16 bits, so a large offset and length cannot wrap round and
    // pass. Five data bytes need a frame of 8 + 5 + 1 = 14 bytes; the pad byte counts for the size
    // but is not stored.
    if (page > 0xFF || words.size() != dataFrameCount(length) || offset + length > kBlockPageSize) {
        note("malformed block write: page " + hexWord(page) + " offset " + std::to_string(offset) + " length "
            + std::to_string(length) + " in " + std::to_string(words.size()) + " bytes; ignored");
        return;
    }
    const std::span<const std::uint8_t> data = words.subspan(kDataHeader, length);
    note("block write page " + hexByte(page) + " offset " + std::to_string(offset) + " [" + hexBytes(data) + "]");
    std::copy(data.begin(), data.end(), blockPage(static_cast<std::uint8_t>(page)).begin() + offset);
    // Five bytes reach as far as the valid byte, the last header byte that is looked at. The
    // payload must be in the page already or come in this same write, because it is copied out at
    // once.
    if (page == kBulkPage && offset == 0 && length >= 5) {
        hostHeaderWritten();
    }
    // Only a write that starts exactly at the window reaches the display; other writes to the page
    // are just stored.
    if (page == VrxDisplay::kSettingsPage && offset == VrxDisplay::kWindowOffset) {
        display_.windowWritten(data, length);
    }
}

void VrxModule::blockRead(std::uint16_t cmd, std::span<const std::uint8_t> words)
{
    if (words.size() != kDataHeader) {
        note("malformed block read request [" + hexBytes(words) + "]; ignored");
        return;
    }
    const std::uint16_t page = le16(words, 2);
    const std::uint16_t offset = le16(words, 4);
    const std::uint16_t length = le16(words, 6);
    const std::string what
        = "block read page " + hexWord(page) + " offset " + std::to_string(offset) + " length " + std::to_string(length);
    // This also makes sure that the length and the page fit the bytes they are cut down to below.
    if (page > 0xFF || length + kDataHeader > kMaxCount || offset + length > kBlockPageSize) {
        note(what + ": malformed; ignored");
        return;
    }
    if (absentOutputPage(static_cast<std::uint8_t>(page))) {
        reply({0}, what + " of an absent output");
        return;
    }
    // The count covers the echoed command, page, offset and length and then the data, with no pad
    // byte: a read of 16 bytes has count 24.
    std::vector<std::uint8_t> out {static_cast<std::uint8_t>(length + kDataHeader)};
    put16(out, echoCommand(cmd));
    put16(out, page);
    put16(out, offset);
    put16(out, length);
    const auto& bytes = blockPage(static_cast<std::uint8_t>(page));
    out.insert(out.end(), bytes.begin() + offset, bytes.begin() + offset + length);
    reply(std::move(out), what);
}

// Any header starts the busy time, whether or not it is used. Only a parsed-EDID header with valid
// byte 1 and a size up to 224 has its payload copied, under its path and section; writing the same
// pair again replaces it. A bulk request for a path from 0x80 up can then fetch the copy until
// power-on values return.
void VrxModule::hostHeaderWritten()
{
    const auto& page = blockPage(kBulkPage);
    const std::uint8_t type = page[0];
    const std::uint8_t size = page[1];
    const std::uint8_t path = page[2];
    const std::uint8_t section = page[3];
    const bool valid = page[4] == 1;
    bulkBusyUntil_ = board_.clock().now() + bulkBusy_;
    if (type == kBulkParsed && valid && size <= kBulkPayloadMax) {
        hostSections_[{path, section}].assign(
            page.begin() + kBulkHeader, page.begin() + static_cast<std::ptrdiff_t>(kBulkHeader + size));
        note("host parsed EDID for path " + hexByte(path) + " section " + std::to_string(section) + ", "
            + std::to_string(size) + " bytes");
    } else {
        note("bulk header type " + std::to_string(type) + " size " + std::to_string(size) + " valid "
            + std::to_string(page[4]) + " taken");
    }
}

// The low three bytes hold type, port and number: 0x00010001 asks for raw EDID block 1 of output
// 0. The answer lies in the block page before the alert is raised, so a host that reacts to the
// interrupt line finds it there.
void VrxModule::bulkRequest(std::uint32_t value)
{
    const auto type = static_cast<std::uint8_t>(value & 0xFF);
    const auto port = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    const auto number = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    std::vector<std::uint8_t> payload;
    bool found = false;
    if (type == kBulkRaw) {
        const auto it = sinkEdid_.find({port, number});
        // A block can be set for an output that the module does not have at present; it is given
        // out only while the output count covers it.
        if (port < outputs_ && it != sinkEdid_.end()) {
            payload = it->second;
            found = true;
        }
    } else if (type == kBulkParsed && port >= kHostPathBase) {
        const auto it = hostSections_.find({port, number});
        if (it != hostSections_.end()) {
            payload = it->second;
            found = true;
        }
    } else if (type == kBulkParsed && port < outputs_ && number <= 1) {
        // The sinks' parsed EDIDs are a test record: zeros, with the port
        // in byte 1 of section 0.
        payload.assign(number == 0 ? kParsedSection0 : kParsedSection1, 0);
        if (number == 0) {
            payload[1] = port;
        }
        found = true;
    } else if (type == kBulkVersions) {
        payload = versions_;
        found = true;
    }
    // A request that finds nothing is answered too, with size and valid byte 0 and the same alert,
    // so the host is not left waiting. The bytes behind the header then keep their earlier
    // contents.
    auto& page = blockPage(kBulkPage);
    std::fill(page.begin(), page.begin() + kBulkHeader, 0);
    page[0] = type;
    page[1] = found ? static_cast<std::uint8_t>(payload.size()) : 0;
    page[2] = port;
    page[3] = number;
    page[4] = found ? 1 : 0;
    std::copy(payload.begin(), payload.end(), page.begin() + kBulkHeader);
    note("bulk request type " + std::to_string(type) + " port " + hexByte(port) + " number "
        + std::to_string(number) + (found ? ": " + std::to_string(payload.size()) + " bytes" : ": nothing there"));
    raise(kAlertBulk);
}

void VrxModule::flashWrite(std::span<const std::uint8_t> words)
{
    if (words.size() < kDataHeader) {
        note("malformed flash-data frame [" + hexBytes(words) + "]; ignored");
        return;
    }
    const std::uint16_t length = le16(words, 2);
    // The low word comes first: 0x1000 followed by 0x0002 gives address 0x00021000.
    const std::uint32_t address = le16(words, 4) | (static_cast<std::uint32_t>(le16(words, 6)) << 16);
    // The length includes the checksum. It must not be 0, because the writer splits off the last
    // byte as the checksum and so needs at least one.
    if (length == 0 || words.size() != dataFrameCount(length)) {
        note("malformed flash-data frame: length " + std::to_string(length) + " in " + std::to_string(words.size())
            + " bytes; ignored");
        return;
    }
    if (!flashWriterActive()) {
        note("flash data ignored: the flash writer is not running");
        return;
    }
    writer_.frame(address, words.subspan(kDataHeader, length));
}

// While the application runs, the writer takes part only once a port processor is selected. Flash
// frames and status reads both follow this test, so they switch over together.
bool VrxModule::flashWriterActive() const
{
    return state_ == State::FlashWriter || (state_ == State::Application && writer_.portProcessorSelected());
}

// Takes its data from the module's own image and works in either program, without asking whether
// the flash writer is active. The reply repeats the request's length and address after the command
// word, and unwritten flash comes back as 0xFF.
void VrxModule::flashRead(std::uint16_t cmd, std::span<const std::uint8_t> words)
{
    if (words.size() != kDataHeader) {
        note("malformed flash-data read request [" + hexBytes(words) + "]; ignored");
        return;
    }
    const std::uint16_t length = le16(words, 2);
    const std::uint32_t address = le16(words, 4) | (static_cast<std::uint32_t>(le16(words, 6)) << 16);
    if (length + kDataHeader > kMaxCount) {
        note("flash-data read of " + std::to_string(length) + " bytes: too long; ignored");
        return;
    }
    std::vector<std::uint8_t> out {static_cast<std::uint8_t>(length + kDataHeader)};
    put16(out, echoCommand(cmd));
    out.insert(out.end(), words.begin() + 2, words.begin() + static_cast<std::ptrdiff_t>(kDataHeader));
    const std::vector<std::uint8_t> held = imageBytes(image_, address, length);
    out.insert(out.end(), held.begin(), held.end());
    reply(std::move(out), "flash-data read of " + std::to_string(length) + " bytes");
}

// The control commands.
struct VrxModule::Verb {
    // Matched against the first word of a control command. The handler gets that word too, so its
    // own arguments start at args[1].
    const char* name;
    const char* usage;
    CommandResult (VrxModule::*handler)(std::span<const std::string> args);
};

// The new source counts at once: if it is low the module enters reset, and if it is high or
// undriven a module held in reset starts up.
CommandResult VrxModule::resetLineCommand(std::span<const std::string> args)
{
    if (args.size() != 2 || (args[1] != "gpio" && args[1] != "net")) {
        return CommandResult::fail("usage: reset-line gpio|net");
    }
    resetSource_ = args[1] == "gpio" ? ResetSource::Gpio : ResetSource::Net;
    note(std::string("reset by ") + (resetSource_ == ResetSource::Gpio ? "GPIO 192" : kResetNet));
    resetLineChanged(resetSource_);
    return CommandResult::done();
}

CommandResult VrxModule::identityCommand(std::span<const std::string> args)
{
    if (args.size() != 5 || (args[1] != "application" && args[1] != "flashwriter")) {
        return CommandResult::fail("usage: identity application|flashwriter VERSION RELEASE REVISION");
    }
    // Filled completely before it replaces the stored identity, so a bad number leaves the old one
    // whole.
    Identity id;
    std::string error;
    if (!parseByte(args[2], id.version, error, "version") || !parseByte(args[3], id.release, error, "release")
        || !parseByte(args[4], id.revision, error, "revision")) {
        return CommandResult::fail(error);
    }
    // Release 8 is the one the host's parts read differently (application
    // or flash writer), so neither program reports it.
    if (id.release == 8) {
        return CommandResult::fail("release 8 is neither the flash writer's nor the application's");
    }
    (args[1] == "application" ? application_ : flashWriter_) = id;
    return CommandResult::done();
}

// Lowering the output count makes the higher output pages absent and stops EDID requests for them:
// with 1 output, page 0x11 answers and page 0x13 does not. Both counts are kept over a reset.
CommandResult VrxModule::portsCommand(std::span<const std::string> args)
{
    if (args.size() != 3) {
        return CommandResult::fail("usage: ports INPUTS OUTPUTS");
    }
    const ParsedNumber in = parseNumber(args[1], 0, 16, "inputs");
    const ParsedNumber out = parseNumber(args[2], 0, kMaxPorts, "outputs");
    if (!in.ok || !out.ok) {
        return CommandResult::fail(!in.ok ? in.error : out.error);
    }
    inputs_ = static_cast<unsigned>(in.value);
    outputs_ = static_cast<unsigned>(out.value);
    return CommandResult::done();
}

CommandResult VrxModule::timingCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: timing flashwriter|application|bulk MS";
    if (args.size() != 3) {
        return CommandResult::fail(usage);
    }
    // A new time applies from the next start or bulk header; a wait that has already begun keeps
    // its old end.
    Micros* target = args[1] == "flashwriter" ? &flashWriterStart_
        : args[1] == "application"            ? &applicationStart_
        : args[1] == "bulk"                   ? &bulkBusy_
                                              : nullptr;
    if (target == nullptr) {
        return CommandResult::fail(usage);
    }
    const ParsedNumber ms = parseNumber(args[2], 0, kMaxTimeMs, "time");
    if (!ms.ok) {
        return CommandResult::fail(ms.error);
    }
    *target = ms.value * kMillisecond;
    return CommandResult::done();
}

// Sets what a read returns, without raising an alert. An ordinary item keeps the value until it is
// freed or power-on values return. A read-to-clear item gives it once, and here the value replaces
// bits not yet read, while the change command adds to them.
CommandResult VrxModule::statusCommand(std::span<const std::string> args)
{
    std::uint8_t page = 0;
    std::uint8_t item = 0;
    std::string error;
    if (args.size() != 4) {
        return CommandResult::fail("usage: status PAGE ITEM VALUE|free");
    }
    if (!parseByte(args[1], page, error, "page") || !parseByte(args[2], item, error, "item")) {
        return CommandResult::fail(error);
    }
    const Key key {page, item};
    if (args[3] == "free") {
        pinned_.erase(key);
        return CommandResult::done();
    }
    const ParsedNumber value = parseNumber(args[3], 0, 0xFFFFFFFF, "value");
    if (!value.ok) {
        return CommandResult::fail(value.error);
    }
    (readToClear(page, item) ? clearOnRead_ : pinned_)[key] = static_cast<std::uint32_t>(value.value);
    return CommandResult::done();
}

// The bits may name alerts that are not enabled; these stay pending without moving the line. 0
// adds nothing.
CommandResult VrxModule::alertCommand(std::span<const std::string> args)
{
    if (args.size() != 2) {
        return CommandResult::fail("usage: alert BITS");
    }
    const ParsedNumber bits = parseNumber(args[1], 0, 0xFFFFFFFF, "alert bits");
    if (!bits.ok) {
        return CommandResult::fail(bits.error);
    }
    raise(static_cast<std::uint32_t>(bits.value));
    return CommandResult::done();
}

// Sets change bits together with the alert that points to them. Output code 0x12 has n = 1, so its
// bits go to page 0x13 item 0xAF and alert bit 25 is raised; path code 0x24 has n = 2, so it uses
// page 0x25 item 0 and alert bit 18.
CommandResult VrxModule::changeCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: change output PORT BITS | change path PATH BITS | "
                                     "change packets BITS | change cec BITS";
    const bool addressed = args.size() == 4 && (args[1] == "output" || args[1] == "path");
    const bool whole = args.size() == 3 && (args[1] == "packets" || args[1] == "cec");
    if (!addressed && !whole) {
        return CommandResult::fail(usage);
    }
    const ParsedNumber bits = parseNumber(args.back(), 0, 0xFFFFFFFF, "change bits");
    if (!bits.ok) {
        return CommandResult::fail(bits.error);
    }
    Key key {kPacketPage, kPacketChangeItem};
    std::uint32_t alert = kAlertPackets;
    if (args[1] == "cec") {
        key = {kCecStatusPage, 0};
        alert = kAlertCec;
    } else if (addressed) {
        const bool output = args[1] == "output";
        const std::uint8_t base = output ? kOutputBase : kPathBase;
        // Codes go in steps of two, 0x10 to 0x16 for outputs and 0x20 to 0x26 for paths. Odd ones
        // are refused, since the status page is the code plus 1 and must be odd.
        const ParsedNumber code = parseNumber(args[2], base, base + 2 * (kMaxPorts - 1), output ? "port" : "path");
        if (!code.ok || code.value % 2 != 0) {
            return CommandResult::fail(code.ok ? "port and path codes are even" : code.error);
        }
        const auto n = static_cast<unsigned>((code.value - base) / 2);
        key = {static_cast<std::uint8_t>(code.value + 1), output ? kOutputChangeItem : std::uint8_t {0}};
        alert = 1U << ((output ? kAlertOutputBit : kAlertPathBit) + n);
    }
    // Stored before the alert is raised, so that a host woken by the line finds the bits. They add
    // to those it has not read yet.
    clearOnRead_[key] |= static_cast<std::uint32_t>(bits.value);
    raise(alert);
    return CommandResult::done();
}

CommandResult VrxModule::infoframeCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: infoframe avi|aif|acp|isrc1|isrc2|spd|gbd|vsi BYTE...|off";
    if (args.size() < 3) {
        return CommandResult::fail(usage);
    }
    const auto packet
        = std::find_if(std::begin(kPackets), std::end(kPackets), [&](const Packet& p) { return args[1] == p.name; });
    if (packet == std::end(kPackets)) {
        return CommandResult::fail(usage);
    }
    const bool off = args.size() == 3 && args[2] == "off";
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!off && !parseBytes(args.subspan(2), bytes, error)) {
        return CommandResult::fail(error);
    }
    if (bytes.size() > packet->size) {
        return CommandResult::fail(std::string(packet->name) + " takes at most " + std::to_string(packet->size) + " bytes");
    }
    auto& page = blockPage(kPacketPage);
    if (packet->size > 0 && !off) {
        // Clears the whole block first, so that a shorter frame is followed by zeros and not by
        // the end of the one before.
        std::fill(page.begin() + packet->offset, page.begin() + packet->offset + packet->size, 0);
        std::copy(bytes.begin(), bytes.end(), page.begin() + packet->offset);
    }
    // The valid flag is kept twice because the host can read it in the block page or as an item,
    // and the two must agree.
    page[packet->flag] = off ? 0 : 1;
    pinned_[{kPacketPage, packet->flag}] = off ? 0 : 1;
    // Switching a frame off counts as a change as well: avi sets bit 0 and vsi bit 7, and the
    // packet alert follows in both cases.
    clearOnRead_[{kPacketPage, kPacketChangeItem}] |= 1U << packet->flag;
    raise(kAlertPackets);
    return CommandResult::done();
}

// Puts the bytes straight into the page. Unlike a block write from the host, this starts no bulk
// transfer and passes nothing to the display.
CommandResult VrxModule::blockCommand(std::span<const std::string> args)
{
    if (args.size() < 4) {
        return CommandResult::fail("usage: block PAGE OFFSET BYTE...");
    }
    std::uint8_t page = 0;
    std::string error;
    std::vector<std::uint8_t> bytes;
    const ParsedNumber offset = parseNumber(args[2], 0, kBlockPageSize - 1, "offset");
    if (!parseByte(args[1], page, error, "page") || !parseBytes(args.subspan(3), bytes, error)) {
        return CommandResult::fail(error);
    }
    // The offset was parsed above but is judged only here, before its first use. Its own limit is
    // not enough, since the bytes could still run past the end: 3 bytes at offset 510 are refused.
    if (!offset.ok || offset.value + bytes.size() > kBlockPageSize) {
        return CommandResult::fail(offset.ok ? "a block page has 512 bytes" : offset.error);
    }
    std::copy(bytes.begin(), bytes.end(), blockPage(page).begin() + offset.value);
    return CommandResult::done();
}

// Blocks are kept by output and block number and stay over a reset, so a test can set them before
// it starts the module.
CommandResult VrxModule::sinkEdidCommand(std::span<const std::string> args)
{
    if (args.size() < 4) {
        return CommandResult::fail("usage: sink-edid OUTPUT BLOCK BYTE...|clear");
    }
    const ParsedNumber output = parseNumber(args[1], 0, kMaxPorts - 1, "output");
    const ParsedNumber block = parseNumber(args[2], 0, 255, "block");
    if (!output.ok || !block.ok) {
        return CommandResult::fail(!output.ok ? output.error : block.error);
    }
    const std::pair<unsigned, unsigned> key {static_cast<unsigned>(output.value), static_cast<unsigned>(block.value)};
    if (args.size() == 4 && args[3] == "clear") {
        sinkEdid_.erase(key);
        return CommandResult::done();
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!parseBytes(args.subspan(3), bytes, error)) {
        return CommandResult::fail(error);
    }
    if (bytes.size() > kEdidBlock) {
        return CommandResult::fail("an EDID block has 128 bytes");
    }
    // A short block is filled up with zeros, so a raw request for a block that is set gives 128
    // bytes.
    bytes.resize(kEdidBlock, 0);
    sinkEdid_[key] = std::move(bytes);
    return CommandResult::done();
}

CommandResult VrxModule::versionsCommand(std::span<const std::string> args)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!parseBytes(args.subspan(1), bytes, error)) {
        return CommandResult::fail(error);
    }
    // The upper limit keeps the bytes inside the payload area and their number inside the one size
    // byte of the bulk header.
    if (bytes.empty() || bytes.size() > kBulkPayloadMax) {
        return CommandResult::fail("usage: versions BYTE... (1 to 224 bytes)");
    }
    versions_ = std::move(bytes);
    return CommandResult::done();
}

// Shows the module's own image, in any state and without changing it; the images of the port
// processors are shown by the image word of the flashwriter verb.
CommandResult VrxModule::imageCommand(std::span<const std::string> args)
{
    if (args.size() != 3) {
        return CommandResult::fail("usage: image ADDRESS COUNT");
    }
    const ParsedNumber address = parseNumber(args[1], 0, 0xFFFFFFFF, "address");
    const ParsedNumber count = parseNumber(args[2], 1, 4096, "count");
    if (!address.ok || !count.ok) {
        return CommandResult::fail(!address.ok ? address.error : count.error);
    }
    return CommandResult::done({hexBytes(
        imageBytes(image_, static_cast<std::uint32_t>(address.value), static_cast<std::size_t>(count.value)))});
}

// Muting drives the line low at once. It lasts over a reset, because powerOnValues() does not
// touch the flag.
CommandResult VrxModule::hmuteCommand(std::span<const std::string> args)
{
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) {
        return CommandResult::fail("usage: hmute on|off");
    }
    hmute_ = args[1] == "on";
    setLines();
    return CommandResult::done();
}

// The reply count, the write bit and the item echo are each used up by one reply, and the NAK by
// the K-th write. Stuck bulk and application-at-reset last until they are taken back. A reset
// keeps them all, and application-at-reset takes effect at the next release of the reset line.
CommandResult VrxModule::faultCommand(std::span<const std::string> args)
{
    static const char* const usage = "usage: fault nak-request K | reply-count C | echo-write-bit | "
                                     "echo-item ITEM | bulk-busy stuck|normal | application-at-reset | clear";
    if (args.size() == 2 && args[1] == "clear") {
        nakCountdown_ = 0;
        replyCount_.reset();
        echoWriteBit_ = false;
        echoItem_.reset();
        bulkStuck_ = false;
        applicationAtReset_ = false;
        return CommandResult::done();
    }
    if (args.size() == 2 && args[1] == "application-at-reset") {
        applicationAtReset_ = true;
        return CommandResult::done();
    }
    if (args.size() == 2 && args[1] == "echo-write-bit") {
        echoWriteBit_ = true;
        return CommandResult::done();
    }
    if (args.size() != 3) {
        return CommandResult::fail(usage);
    }
    if (args[1] == "bulk-busy" && (args[2] == "stuck" || args[2] == "normal")) {
        bulkStuck_ = args[2] == "stuck";
        return CommandResult::done();
    }
    // 0 is allowed here because a reply count or an item may be 0. A nak-request of 0 or a reply
    // count above 0xFF matches no branch below and ends in the usage text.
    const ParsedNumber n = parseNumber(args[2], 0, 0xFFFF, "value");
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    if (args[1] == "nak-request" && n.value > 0) {
        nakCountdown_ = static_cast<std::uint32_t>(n.value);
    } else if (args[1] == "reply-count" && n.value <= 0xFF) {
        replyCount_ = static_cast<std::uint8_t>(n.value);
    } else if (args[1] == "echo-item") {
        echoItem_ = static_cast<std::uint16_t>(n.value);
    } else {
        return CommandResult::fail(usage);
    }
    return CommandResult::done();
}

CommandResult VrxModule::displayCommand(std::span<const std::string> args)
{
    return display_.control(args);
}

CommandResult VrxModule::cecCommand(std::span<const std::string> args)
{
    return cec_.control(args);
}

// Passes the words on with the verb still in front, since the writer looks for its own subcommand
// in args[1].
CommandResult VrxModule::flashWriterCommand(std::span<const std::string> args)
{
    return writer_.control(args);
}

// command() searches the names in order and joins the usage texts for its error message, so a new
// verb needs a row here and no change there.
const VrxModule::Verb VrxModule::kVerbs[] = {
    {"reset-line", "reset-line gpio|net", &VrxModule::resetLineCommand},
    {"identity", "identity application|flashwriter VERSION RELEASE REVISION", &VrxModule::identityCommand},
    {"ports", "ports INPUTS OUTPUTS", &VrxModule::portsCommand},
    {"timing", "timing flashwriter|application|bulk MS", &VrxModule::timingCommand},
    {"status", "status PAGE ITEM VALUE|free", &VrxModule::statusCommand},
    {"alert", "alert BITS", &VrxModule::alertCommand},
    {"change", "change output PORT|path PATH|packets|cec BITS", &VrxModule::changeCommand},
    {"infoframe", "infoframe NAME BYTE...|off", &VrxModule::infoframeCommand},
    {"block", "block PAGE OFFSET BYTE...", &VrxModule::blockCommand},
    {"sink-edid", "sink-edid OUTPUT BLOCK BYTE...|clear", &VrxModule::sinkEdidCommand},
    {"versions", "versions BYTE...", &VrxModule::versionsCommand},
    {"image", "image ADDRESS COUNT", &VrxModule::imageCommand},
    {"hmute", "hmute on|off", &VrxModule::hmuteCommand},
    {"fault", "fault nak-request K|reply-count C|echo-write-bit|echo-item ITEM|bulk-busy stuck|normal|"
                  "application-at-reset|clear",
        &VrxModule::faultCommand},
    {"display", "display show|busy MS|held|slider-size N|result BITS [NTH]|flash ADDRESS COUNT",
        &VrxModule::displayCommand},
    {"restart", "restart", &VrxModule::restartCommand},
    {"cec", "cec reports|event|earc|tv-edid ... (VrxCec.h)", &VrxModule::cecCommand},
    {"flashwriter",
        "flashwriter erase-delay N|cpld MS [STATUS]|fault-status K STATUS|busy-forever on|off|nak-status on|off|"
        "image PORT ADDRESS COUNT|clear",
        &VrxModule::flashWriterCommand},
};

CommandResult VrxModule::command(std::span<const std::string> args)
{
    // An empty command matches no verb and so gets the list as well. Handlers can therefore rely
    // on args[0] being there, as versionsCommand() does when it skips it.
    const auto verb = std::find_if(
        std::begin(kVerbs), std::end(kVerbs), [&](const Verb& v) { return !args.empty() && args[0] == v.name; });
    if (verb == std::end(kVerbs)) {
        std::string usage = "commands:";
        for (const Verb& v : kVerbs) {
            usage += std::string(" ") + v.usage + ";";
        }
        // Takes off the semicolon after the last verb.
        usage.pop_back();
        return CommandResult::fail(usage);
    }
    return (this->*verb->handler)(args);
}

// Only looks: pending alerts are shown without being cleared, unlike a read of them over the bus.
std::string VrxModule::describe() const
{
    // Indexed by the number behind the state, so the texts must stand in the order in which State
    // declares its values.
    static const char* const states[]
        = {"in reset", "flash writer starting", "flash writer", "application starting", "application"};
    std::string out = states[static_cast<int>(state_)];
    out += ", reset by " + std::string(resetSource_ == ResetSource::Gpio ? "GPIO 192" : kResetNet);
    out += ", alerts pending " + hexAddress(pending_) + " enabled " + hexAddress(alertEnable());
    out += ", " + std::to_string(inputs_) + " inputs, " + std::to_string(outputs_) + " outputs";
    if (hmute_) {
        out += ", audio muted";
    }
    return out;
}

} // namespace boardsim
