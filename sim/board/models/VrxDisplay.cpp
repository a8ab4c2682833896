/*
 * Models an on-screen display as the host drives it: windowWritten() stores a data block, then
 * command() reads it in the layout that the written item calls for. Each accepted command updates
 * the stored objects, starts the busy time and may freeze the current state into a picture made of
 * text lines. status() answers busy, result and slider-size reads, while control() shows the
 * picture and sets up the busy times and flash results a test wants. The window has to be written
 * before the command that uses it.
 */
#include "VrxDisplay.h"

#include "Hex.h"
#include "Numbers.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

namespace {

// Settings, statuses and commands share these numbers. Items handled in command() act when
// written, status() answers three of them, and the rest are only looked up through setting_.
enum Item : std::uint8_t {
    kResult = 0x00,
    kMode = 0x04,
    kLayout = 0x05,
    kSliderSize = 0x06,
    kBusy = 0x08,
    kSliderStartEnd = 0x30,
    kSliderPercent = 0x34,
    kBoxOpacity = 0x35,
    kGlobalOpacity = 0x36,
    kAutoLoad = 0x37,
    kString = 0x50,
    kI2cWriteByte = 0x51,
    kI2cWriteBuffer = 0x53,
    kI2cReadModifyWrite = 0x54,
    kObjectColour = 0x58,
    kLoadFromFlash = 0x5C,
    kEraseFlash = 0x5D,
    kFlashWrite = 0x5E,
    kSpiWriteBuffer = 0x62,
    kFillBox = 0x63,
    kTextBox = 0x64,
    kShow = 0x65,
    kFontChar = 0x66,
    kFontMetrics = 0x67,
    kClut = 0x68,
    kBoxEnables = 0x69,
    kTextEnables = 0x6A,
};

// Result bits, one for each kind of flash command, which flashCommand() leaves for the host to
// read.
constexpr std::uint16_t kEraseDone = 0x0001;
constexpr std::uint16_t kWriteDone = 0x0008;
constexpr std::uint16_t kLoadDone = 0x0040;
// The mode decides which objects a snapshot lists; in another mode the picture has no lines.
constexpr std::uint32_t kModeFirstGen = 0;
constexpr std::uint32_t kModeSecondGen = 5;
// Types in the colour table, whose entries are keyed by type and offset.
constexpr std::uint8_t kClutText = 10;
constexpr std::uint8_t kClutBox = 11;
constexpr std::uint8_t kClutBorder = 12;
// Ten minutes.
constexpr std::int64_t kMaxBusyMs = 600000;

// The index is the string number: string 0 is "ul" and string 8 is "lr".
constexpr const char* kFirstGenBoxes[] = {"ul", "um", "ur", "ml", "mm", "mr", "ll", "lm", "lr"};

// Low byte first: 0x34, 0x12 gives 0x1234. The caller must make sure that at + 1 lies inside the
// span.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
    // The upper half is widened before the shift, because shifting it as an int would overflow
    // from 0x8000 up.
    return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

std::string hex32(std::uint32_t value)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value)); // always fits
    return text;
}

std::string rgb(const std::array<std::uint8_t, 3>& c)
{
    return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

} // namespace

VrxDisplay::VrxDisplay(std::function<std::uint32_t(std::uint8_t)> setting,
    std::function<void(const std::string&)> note, std::function<Micros()> now)
    : setting_(std::move(setting))
    , note_(std::move(note))
    , now_(std::move(now))
{
}

// Replaces the whole window, cut to the shorter of `length` and the data. The content stays for
// later commands until the next write or power-on.
void VrxDisplay::windowWritten(std::span<const std::uint8_t> window, std::size_t length)
{
    window_.assign(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(std::min(length, window.size())));
}

// Serves fill boxes and text boxes alike, since both keep these fields at the same offsets. It
// reads up to byte 17, so `b` needs at least 18 bytes. Width (byte 8) is printed before height
// (byte 6), and offsets are signed: 0xFFFF prints as -1.
std::string VrxDisplay::fillBoxText(std::span<const std::uint8_t> b)
{
    return "at (" + std::to_string(le16(b, 2)) + ", " + std::to_string(le16(b, 4)) + ") "
        + std::to_string(le16(b, 8)) + " x " + std::to_string(le16(b, 6)) + " offset ("
        + std::to_string(static_cast<std::int16_t>(le16(b, 14))) + ", "
        + std::to_string(static_cast<std::int16_t>(le16(b, 16))) + ") priority " + std::to_string(b[0]) + " clut "
        + std::to_string(b[10]) + " border " + hexByte(b[1]) + " justify " + std::to_string(b[11]) + " "
        + std::to_string(b[12]);
}

// A colour that was never loaded shows as "unset", which keeps it distinct from black.
std::string VrxDisplay::colour(std::uint8_t type, std::uint8_t offset) const
{
    const auto it = clut_.find({type, offset});
    return it == clut_.end() ? "unset" : rgb(it->second);
}

// Returns false for an item that is not a display command, and then nothing is noted, no busy time
// starts and no picture is taken.
bool VrxDisplay::command(std::uint8_t item, std::uint32_t value)
{
    // The window as long as each load's message; short data reads as 0.
    std::vector<std::uint8_t> w = window_;
    // Pads the copy and leaves window_ alone, so notes that print the raw window show just the
    // bytes sent. The span points into `w` and is good only until `w` is resized again.
    const auto need = [&w](std::size_t n) {
        w.resize(std::max(w.size(), n), 0);
        return std::span<const std::uint8_t>(w.data(), n);
    };
    const auto v8 = static_cast<std::uint8_t>(value & 0xFF);
    std::string what;
    switch (item) {
    case kString: {
        // The text ends at the first 0 byte, or at the end of the window if there is none.
        const auto end = std::find(window_.begin(), window_.end(), 0);
        strings_[v8] = std::string(window_.begin(), end);
        what = "string " + std::to_string(v8) + " \"" + strings_[v8] + "\"";
        break;
    }
    case kI2cWriteByte:
        // Both bytes come packed in the value: 0x1234 is offset 0x34 and data 0x12.
        what = "i2c write byte offset " + hexByte(value & 0xFF) + " data " + hexByte((value >> 8) & 0xFF);
        break;
    case kI2cWriteBuffer:
        what = "i2c write buffer offset " + hexByte(v8) + " [" + hexBytes(window_) + "]";
        break;
    case kI2cReadModifyWrite:
        // For 0xAABBCC the offset is 0xCC, the mask 0xBB and the data 0xAA.
        what = "i2c read-modify-write offset " + hexByte(value & 0xFF) + " mask " + hexByte((value >> 8) & 0xFF)
            + " data " + hexByte((value >> 16) & 0xFF);
        break;
    case kObjectColour: {
        // The top byte is the object type and the lower three the colour: 0x02FF8000 sets type 2
        // to 255 128 0.
        const std::array<std::uint8_t, 3> c {static_cast<std::uint8_t>((value >> 16) & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
        const unsigned type = (value >> 24) & 0xFF;
        objectColours_[type] = c;
        what = "object colour type " + std::to_string(type) + ": " + rgb(c);
        break;
    }
    case kLoadFromFlash:
    case kEraseFlash:
    case kFlashWrite:
        // Writes its own note, so `what` stays empty and the shared note below is skipped.
        flashCommand(item, value);
        break;
    case kSpiWriteBuffer:
        what = "spi write buffer [" + hexBytes(window_) + "]";
        break;
    case kFillBox: {
        FillBox box;
        const auto b = need(box.bytes.size());
        std::copy(b.begin(), b.end(), box.bytes.begin());
        // Loading a box replaces its earlier data but doesn't enable it; a picture shows it only
        // if its bit in the box enables is set.
        fillBoxes_[v8] = box;
        what = "fill box " + std::to_string(v8) + " " + fillBoxText(b);
        break;
    }
    case kTextBox: {
        TextBox box;
        const auto b = need(box.bytes.size());
        std::copy(b.begin(), b.end(), box.bytes.begin());
        textBoxes_[v8] = box;
        what = "text box " + std::to_string(v8) + " " + fillBoxText(b) + " box " + (b[24] != 0 ? "on" : "off")
            + " text clut " + std::to_string(b[25]) + " pads " + std::to_string(b[28]) + " " + std::to_string(b[29])
            + " " + std::to_string(b[30]) + " " + std::to_string(b[31]);
        break;
    }
    case kShow:
        what = "show";
        break;
    case kFontChar: {
        // One width byte followed by 32 bytes that appear only in the note.
        const auto b = need(33);
        fontWidths_[v8] = b[0];
        what = "font character " + std::to_string(v8) + " width " + std::to_string(b[0]) + " ["
            + hexBytes(b.subspan(1)) + "]";
        break;
    }
    case kFontMetrics: {
        // The message is eight bytes long, of which the first four are kept.
        const auto b = need(8);
        fontMetrics_ = std::array<std::uint8_t, 4> {b[0], b[1], b[2], b[3]};
        what = "font metrics top " + std::to_string(b[0]) + " height " + std::to_string(b[1]) + " descender "
            + std::to_string(b[2]) + " width " + std::to_string(b[3]);
        break;
    }
    case kClut: {
        const auto b = need(8);
        // Type and offset form the key, so loading the same pair again replaces its colour. The
        // version byte is only noted.
        clut_[{b[1], b[2]}] = {b[3], b[4], b[5]};
        what = "colour table version " + std::to_string(b[0]) + " type " + std::to_string(b[1]) + " offset "
            + std::to_string(b[2]) + ": " + std::to_string(b[3]) + " " + std::to_string(b[4]) + " "
            + std::to_string(b[5]);
        break;
    }
    case kBoxEnables:
        // Bit n enables box n: 0x00000005 enables boxes 0 and 2.
        boxEnables_ = le32(need(4), 0);
        what = "box enables " + hex32(boxEnables_);
        break;
    case kTextEnables:
        textEnables_ = le32(need(4), 0);
        what = "text enables " + hex32(textEnables_);
        break;
    default:
        return false;
    }
    if (!what.empty()) {
        note_("display " + what);
    }
    // Flash commands start the busy time too. With a busy time of 0 the display is ready again at
    // once.
    busyUntil_ = now_() + busyTime_;
    // Comes after the switch so that the picture includes what this command just loaded. With
    // auto-load at 1, every accepted command takes a picture, not just a show.
    if (item == kShow || setting_(kAutoLoad) == 1) {
        snapshot();
    }
    return true;
}

void VrxDisplay::flashCommand(std::uint8_t item, std::uint32_t value)
{
    result_ = 0;
    std::uint16_t done = 0;
    std::string what;
    if (item == kEraseFlash) {
        // Forgets every written byte whatever the value says; bytes that are missing from the map
        // read as 0xFF.
        flash_.clear();
        done = kEraseDone;
        what = "erase flash (" + hexByte(value & 0xFF) + ")";
    } else if (item == kFlashWrite) {
        for (std::size_t i = 0; i < window_.size(); ++i) {
            // Addresses are 32 bits wide and wrap, so the byte after 0xFFFFFFFF goes to 0.
            flash_[value + static_cast<std::uint32_t>(i)] = window_[i];
        }
        done = kWriteDone;
        what = "flash write at " + hex32(value) + " [" + hexBytes(window_) + "]";
    } else {
        done = kLoadDone;
        what = "load from flash offset " + std::to_string(value & 0xFF) + " [" + hexBytes(window_) + "]";
    }
    // Counts flash commands down to the chosen one: after "result BITS 3" two commands finish
    // normally and the third reports BITS. Zero means nothing is pending, and testing for it first
    // keeps the unsigned counter from wrapping. Only the reported result is replaced; an erase or
    // write has already taken effect.
    if (resultCountdown_ > 0 && --resultCountdown_ == 0) {
        done = injectedResult_;
        what += "; result " + hexWord(done) + " injected";
    }
    result_ = done;
    note_("display " + what);
}

// Turns the current objects into text, so later loads don't alter what "display show" prints until
// another picture is taken.
void VrxDisplay::snapshot()
{
    Picture p;
    p.taken = true;
    p.mode = setting_(kMode);
    if (p.mode == kModeSecondGen) {
        for (const auto& [n, box] : textBoxes_) {
            // The range test has to come first, because shifting a 32-bit value by 32 or more is
            // undefined. Boxes from 32 up have no enable bit and never show.
            if (n >= 32 || (textEnables_ & (1U << n)) == 0) {
                continue;
            }
            // A text box shows the string with its own number, or empty text if that string was
            // never loaded.
            const auto s = strings_.find(n);
            const std::span<const std::uint8_t> b(box.bytes);
            // The text colour is looked up at byte 25, while box and border share the offset in
            // byte 10 under different types.
            p.lines.push_back("text " + std::to_string(n) + " \"" + (s == strings_.end() ? "" : s->second) + "\" "
                + fillBoxText(b) + " box " + (b[24] != 0 ? "on" : "off") + " pads " + std::to_string(b[28]) + " "
                + std::to_string(b[29]) + " " + std::to_string(b[30]) + " " + std::to_string(b[31])
                + " colours text " + colour(kClutText, b[25]) + " box " + colour(kClutBox, b[10]) + " border "
                + colour(kClutBorder, b[10]));
        }
        for (const auto& [n, box] : fillBoxes_) {
            if (n < 32 && (boxEnables_ & (1U << n)) != 0) {
                p.lines.push_back("fill " + std::to_string(n) + " " + fillBoxText(box.bytes) + " colour "
                    + colour(kClutBox, box.bytes[10]));
            }
        }
        // The font line appears once any character width or the metrics have been loaded.
        if (!fontWidths_.empty() || fontMetrics_) {
            std::string line = "font " + std::to_string(fontWidths_.size()) + " characters";
            if (fontMetrics_) {
                line += ", metrics top " + std::to_string((*fontMetrics_)[0]) + " height "
                    + std::to_string((*fontMetrics_)[1]) + " descender " + std::to_string((*fontMetrics_)[2])
                    + " width " + std::to_string((*fontMetrics_)[3]);
            }
            p.lines.push_back(line);
        }
    } else if (p.mode == kModeFirstGen) {
        p.lines.push_back("layout " + std::to_string(setting_(kLayout)));
        // All nine positions are listed, with empty text for strings not loaded.
        for (unsigned n = 0; n < std::size(kFirstGenBoxes); ++n) {
            const auto s = strings_.find(n);
            p.lines.push_back(
                std::string("string ") + kFirstGenBoxes[n] + " \"" + (s == strings_.end() ? "" : s->second) + "\"");
        }
        // Start is the low half and end the high half: 0x00640010 is start 16, end 100.
        const std::uint32_t startEnd = setting_(kSliderStartEnd);
        p.lines.push_back("slider " + std::to_string(setting_(kSliderPercent)) + " start "
            + std::to_string(startEnd & 0xFFFF) + " end " + std::to_string(startEnd >> 16));
        p.lines.push_back("opacity box " + std::to_string(setting_(kBoxOpacity)) + " global "
            + std::to_string(setting_(kGlobalOpacity)));
        for (const auto& [type, c] : objectColours_) {
            p.lines.push_back("colour " + std::to_string(type) + ": " + rgb(c));
        }
    }
    picture_ = std::move(p);
    // Counts the lines in picture_, since `p` has been moved from.
    note_("display picture taken (" + std::to_string(picture_.lines.size()) + " lines)");
}

// An empty result means that the display has no status of its own for the item. Reading the result
// doesn't clear it.
std::optional<std::uint32_t> VrxDisplay::status(std::uint8_t item) const
{
    switch (item) {
    case kBusy:
        // A held busy state wins over the clock and lasts until "busy MS" releases it.
        return busyHeld_ || now_() < busyUntil_ ? 1 : 0;
    case kResult:
        return result_;
    case kSliderSize:
        return sliderSize_;
    default:
        return std::nullopt;
    }
}

// Drops what the host loaded and the last result. Flash contents stay, as do the test's choices:
// busy time and hold, slider size and a pending injected result. A held display therefore still
// reads busy after power-on.
void VrxDisplay::powerOn()
{
    window_.clear();
    textBoxes_.clear();
    fillBoxes_.clear();
    strings_.clear();
    textEnables_ = 0;
    boxEnables_ = 0;
    clut_.clear();
    objectColours_.clear();
    fontWidths_.clear();
    fontMetrics_.reset();
    picture_ = {};
    busyUntil_ = 0;
    result_ = 0;
}

CommandResult VrxDisplay::control(std::span<const std::string> args)
{
    static const char* const usage
        = "usage: display show | busy MS|held | slider-size N | result BITS [NTH] | flash ADDRESS COUNT";
    if (args.size() == 2 && args[1] == "show") {
        if (!picture_.taken) {
            return CommandResult::done({"nothing shown"});
        }
        std::vector<std::string> lines {"mode " + std::to_string(picture_.mode)};
        lines.insert(lines.end(), picture_.lines.begin(), picture_.lines.end());
        return CommandResult::done(lines);
    }
    if (args.size() == 3 && args[1] == "busy") {
        if (args[2] == "held") {
            busyHeld_ = true;
            return CommandResult::done();
        }
        const ParsedNumber ms = parseNumber(args[2], 0, kMaxBusyMs, "busy time");
        if (!ms.ok) {
            return CommandResult::fail(ms.error);
        }
        // Giving a time, even 0, ends a hold. The new time counts from the next command and
        // doesn't change a wait already running.
        busyHeld_ = false;
        busyTime_ = ms.value * kMillisecond;
        return CommandResult::done();
    }
    if (args.size() == 3 && args[1] == "slider-size") {
        const ParsedNumber n = parseNumber(args[2], 0, 0xFFFF, "slider size");
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        sliderSize_ = static_cast<std::uint16_t>(n.value);
        return CommandResult::done();
    }
    if ((args.size() == 3 || args.size() == 4) && args[1] == "result") {
        const ParsedNumber bits = parseNumber(args[2], 0, 0xFFFF, "result bits");
        // Without NTH the very next flash command gets the result. Zero is refused because the
        // countdown uses it for "nothing pending".
        const ParsedNumber nth = args.size() == 4 ? parseNumber(args[3], 1, 0xFFFF, "flash command") : ParsedNumber {true, 1, {}};
        if (!bits.ok || !nth.ok) {
            return CommandResult::fail(!bits.ok ? bits.error : nth.error);
        }
        injectedResult_ = static_cast<std::uint16_t>(bits.value);
        resultCountdown_ = static_cast<unsigned>(nth.value);
        return CommandResult::done();
    }
    if (args.size() == 4 && args[1] == "flash") {
        const ParsedNumber address = parseNumber(args[2], 0, 0xFFFFFFFF, "address");
        const ParsedNumber count = parseNumber(args[3], 1, 4096, "count");
        if (!address.ok || !count.ok) {
            return CommandResult::fail(!address.ok ? address.error : count.error);
        }
        std::vector<std::uint8_t> bytes;
        for (std::int64_t i = 0; i < count.value; ++i) {
            // The sum is made in 64 bits and cut to 32, so a range past the top address continues
            // at 0, just as a flash write does.
            const auto it = flash_.find(static_cast<std::uint32_t>(address.value + i));
            bytes.push_back(it == flash_.end() ? 0xFF : it->second);
        }
        return CommandResult::done({hexBytes(bytes)});
    }
    return CommandResult::fail(usage);
}

} // namespace boardsim
