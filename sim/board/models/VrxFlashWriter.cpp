/*
 * Models how the module's flash is programmed: frames of flash bytes are checked, compared or
 * stored in a sparse image, and leave a status that the host then polls. Settings choose the mode,
 * the port processor and the delayed start of the application, while control commands set faults
 * and timings for tests. The status fields tie these together: frame() and setting() fill them,
 * and nextStatus() works through them in a fixed order, using up busy polls as it goes. Time is
 * read through a callback and compared at each poll, so nothing here waits.
 */
#include "VrxFlashWriter.h"

#include "Hex.h"
#include "Numbers.h"

#include <cstdio>
#include <numeric>

namespace boardsim {

namespace {

constexpr std::uint8_t kItemStatus = 0x80;
constexpr std::uint8_t kItemDownloadComplete = 0x8A;
constexpr std::uint8_t kItemPortProcessor = 0x8C;
constexpr std::uint8_t kItemJumpDelay = 0x8D;
constexpr std::uint8_t kItemVerify = 0x8F;
constexpr std::uint32_t kUseExtendedStatus = 1;
constexpr std::uint32_t kVerifyOn = 0xA5;
constexpr std::uint8_t kPortInput = 64;
constexpr std::uint8_t kPortOutput = 65;
constexpr std::uint8_t kPortCpld = 116;
constexpr std::uint8_t kBusy = 0;
constexpr std::uint8_t kSectorErase = 13;
constexpr std::uint32_t kSectorSize = 4096;
constexpr Micros kEraseUnit = 10 * kMillisecond;
constexpr Micros kJumpUnit = 10 * kSecond;
// The flash writer reports busy for this many status polls after a frame.
constexpr unsigned kBusyPolls = 2;
constexpr std::int64_t kMaxCpldMs = 600000;

std::string hexAddress(std::uint32_t address)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address)); // always fits
    return text;
}

} // namespace

// Counts on from the address modulo 2^32, so a range that runs off the top goes on at 0. The
// lookup adds no entries, so reading leaves the image as it was.
std::vector<std::uint8_t> imageBytes(const VrxFlashWriter::Image& image, std::uint32_t address, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto it = image.find(address + static_cast<std::uint32_t>(i));
        bytes.push_back(it == image.end() ? 0xFF : it->second);
    }
    return bytes;
}

// The module's image is held by reference and not copied: it must outlive the writer, and the
// owner sees each programmed byte in it.
VrxFlashWriter::VrxFlashWriter(Host host, Image& moduleImage)
    : host_(std::move(host))
    , moduleImage_(moduleImage)
{
}

void VrxFlashWriter::powerOn()
{
    status_ = kReady;
    busyPolls_ = 0;
    erasing_ = false;
    extendedStatus_ = false;
    verify_ = false;
    portProcessor_ = 0;
    jumpDelay_ = 0;
    erasedSectors_.clear();
    // While this is set, nextStatus() answers for the CPLD before any frame, so it has to go for
    // frames to be answered again.
    cpldDoneAt_.reset();
}

VrxFlashWriter::Image& VrxFlashWriter::selectedImage()
{
    // 0 stands for the module itself; a port processor gets an empty image when it is first looked
    // up.
    return portProcessor_ == 0 ? moduleImage_ : portImages_[portProcessor_];
}

void VrxFlashWriter::setting(std::uint8_t item, std::uint32_t value)
{
    switch (item) {
    case kItemEraseDelay:
        // Only 1 has an effect here. No other value switches extended status off again; powerOn()
        // does.
        if (value == kUseExtendedStatus) {
            extendedStatus_ = true;
            host_.note("flash writer: extended status");
        }
        break;
    case kItemVerify:
        verify_ = value == kVerifyOn;
        host_.note(std::string("flash writer: ") + (verify_ ? "verify" : "program"));
        break;
    case kItemJumpDelay:
        jumpDelay_ = static_cast<std::uint8_t>(value);
        break;
    case kItemDownloadComplete:
        host_.note("flash writer: download complete");
        // The delay must have been written before this item: 3 starts the application after 30 s,
        // and 0 only logs the download.
        if (jumpDelay_ != 0) {
            host_.startApplication(jumpDelay_ * kJumpUnit);
        }
        break;
    case kItemPortProcessor:
        if (value == kPortInput || value == kPortOutput) {
            portProcessor_ = static_cast<std::uint8_t>(value);
            host_.note("flash writer: port processor " + std::to_string(value));
        } else if (value == kPortCpld) {
            portProcessor_ = kPortCpld;
            cpldDoneAt_ = host_.now() + cpldTime_;
            host_.note("flash writer: audio CPLD update");
        } else {
            host_.note("flash writer: port processor " + std::to_string(value) + " unknown; ignored");
        }
        break;
    default:
        break;
    }
}

void VrxFlashWriter::frame(std::uint32_t address, std::span<const std::uint8_t> dataAndChecksum)
{
    const std::string where = "flash data at " + hexAddress(address);
    if (portProcessor_ == kPortCpld) {
        host_.note(where + " ignored during the CPLD update");
        return;
    }
    // The sum is taken as an unsigned int and not as a byte: data 10 20 with checksum D0 add up to
    // 0x100, which leaves 0 and passes.
    const unsigned sum = std::accumulate(dataAndChecksum.begin(), dataAndChecksum.end(), 0U);
    if (sum % 256 != 0) {
        // The busy polls and the erase wait of an earlier frame are dropped as well, since
        // nextStatus() would answer with them first.
        status_ = kBadChecksum;
        busyPolls_ = 0;
        erasing_ = false;
        host_.note(where + ": bad checksum");
        return;
    }
    const std::span<const std::uint8_t> data = dataAndChecksum.first(dataAndChecksum.size() - 1);
    busyPolls_ = kBusyPolls;
    // Only frames with a good checksum count, and none during a CPLD update. The busy polls set
    // above still come first, then the chosen status.
    if (frameCountdown_ > 0 && --frameCountdown_ == 0) {
        status_ = chosenStatus_;
        host_.note(where + ": answered " + std::to_string(chosenStatus_) + " by the fault");
        return;
    }
    Image& image = selectedImage();
    if (verify_) {
        const std::vector<std::uint8_t> held = imageBytes(image, address, data.size());
        std::size_t differences = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            differences += held[i] != data[i] ? 1 : 0;
        }
        status_ = differences == 0 ? kReady : compareError();
        host_.note(where + ": compared " + std::to_string(data.size()) + " bytes, " + std::to_string(differences)
            + " differ");
        return;
    }
    const std::uint32_t sector = address / kSectorSize;
    // The set remembers sectors since power-on, so only the first frame in each starts the erase
    // time: 0x00021010 lies in sector 0x21, which begins at 0x00021000.
    erasing_ = erasedSectors_.insert(sector).second;
    if (erasing_) {
        erasedAt_ = host_.now();
        host_.note("flash writer: erasing sector " + hexAddress(sector * kSectorSize));
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        image[address + static_cast<std::uint32_t>(i)] = data[i];
    }
    status_ = kReady;
    host_.note(where + ": " + std::to_string(data.size()) + " bytes");
}

// Each call is one poll and may use up a busy count, so it must not be called just to look. The
// order matters: busy-forever hides everything else, then come the CPLD, the erase time, the busy
// polls and last the frame's result.
std::uint8_t VrxFlashWriter::nextStatus()
{
    if (busyForever_) {
        return kBusy;
    }
    if (cpldDoneAt_) {
        return host_.now() < *cpldDoneAt_ ? kBusy : cpldResult_;
    }
    if (erasing_) {
        // A delay of 5 lasts 50 ms; with 0 this is false at once and only the busy polls are left.
        if (host_.now() < erasedAt_ + eraseDelay_ * kEraseUnit) {
            return extendedStatus_ ? kSectorErase : kBusy;
        }
        erasing_ = false;
    }
    if (busyPolls_ > 0) {
        --busyPolls_;
        return kBusy;
    }
    return status_;
}

std::optional<std::uint8_t> VrxFlashWriter::status(std::uint8_t item)
{
    if (item == kItemStatus) {
        return nextStatus();
    }
    if (item == kItemEraseDelay) {
        return eraseDelay_;
    }
    return std::nullopt;
}

CommandResult VrxFlashWriter::control(std::span<const std::string> args)
{
    static const char* const usage = "usage: flashwriter erase-delay N | cpld MS [STATUS] | fault-status K STATUS | "
                                     "busy-forever on|off | nak-status on|off | image PORT ADDRESS COUNT | clear";
    const auto byte = [](const std::string& word, std::string_view what) { return parseNumber(word, 0, 0xFF, what); };
    // Ends the faults only; the erase delay, the CPLD time and its result stay as they were set.
    if (args.size() == 2 && args[1] == "clear") {
        frameCountdown_ = 0;
        busyForever_ = false;
        nakStatus_ = false;
        return CommandResult::done();
    }
    if (args.size() == 3 && args[1] == "erase-delay") {
        const ParsedNumber n = byte(args[2], "erase delay");
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        eraseDelay_ = static_cast<std::uint8_t>(n.value);
        return CommandResult::done();
    }
    if ((args.size() == 3 || args.size() == 4) && args[1] == "cpld") {
        const ParsedNumber ms = parseNumber(args[2], 0, kMaxCpldMs, "time");
        const ParsedNumber result = args.size() == 4 ? byte(args[3], "status") : ParsedNumber {true, kReady, {}};
        if (!ms.ok || !result.ok) {
            return CommandResult::fail(!ms.ok ? ms.error : result.error);
        }
        cpldTime_ = ms.value * kMillisecond;
        cpldResult_ = static_cast<std::uint8_t>(result.value);
        return CommandResult::done();
    }
    if (args.size() == 4 && args[1] == "fault-status") {
        // Starts at 1, because a countdown of 0 means that no fault is set.
        const ParsedNumber k = parseNumber(args[2], 1, 0xFFFFFF, "frame");
        const ParsedNumber s = byte(args[3], "status");
        if (!k.ok || !s.ok) {
            return CommandResult::fail(!k.ok ? k.error : s.error);
        }
        frameCountdown_ = static_cast<unsigned>(k.value);
        chosenStatus_ = static_cast<std::uint8_t>(s.value);
        return CommandResult::done();
    }
    if (args.size() == 3 && (args[1] == "busy-forever" || args[1] == "nak-status")
        && (args[2] == "on" || args[2] == "off")) {
        (args[1] == "busy-forever" ? busyForever_ : nakStatus_) = args[2] == "on";
        return CommandResult::done();
    }
    if (args.size() == 5 && args[1] == "image") {
        const ParsedNumber port = byte(args[2], "port processor");
        const ParsedNumber address = parseNumber(args[3], 0, 0xFFFFFFFF, "address");
        const ParsedNumber count = parseNumber(args[4], 1, 4096, "count");
        if (!port.ok || !address.ok || !count.ok) {
            return CommandResult::fail(!port.ok ? port.error : !address.ok ? address.error : count.error);
        }
        // A port processor that was never programmed gets an empty image here, so it reads as 0xFF
        // throughout.
        const Image& image = port.value == 0 ? moduleImage_ : portImages_[static_cast<std::uint8_t>(port.value)];
        return CommandResult::done({hexBytes(imageBytes(
            image, static_cast<std::uint32_t>(address.value), static_cast<std::size_t>(count.value)))});
    }
    return CommandResult::fail(usage);
}

} // namespace boardsim
