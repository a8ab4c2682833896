// The VRX module's flash writer as the host's updater meets it: the
// flash-data frames it programs or compares, the status (item 0x80 of page
// 0x01) by which it answers each one, and its settings on page 0x00.
//
// Frames. A frame whose bytes (data and checksum) do not sum to 0 modulo
// 256 reads 3 at once. Otherwise the frame is programmed into the image of
// the selected port processor (the module's own image, or those of port
// processors 64 and 65, item 0x8C) and the status reads busy (0) for a few
// polls, then ready (1). A frame that opens a sector (4 KiB) not yet
// written since the flash writer started first erases it: for the erase
// delay (status item 0x88, units of 10 ms; 0 by default) the status reads 13
// with extended status (item 0x88 = 1), else 0. Under verify (item 0x8F =
// 0xA5) a frame is compared with the image instead: a difference reads 11
// (4 without extended status) and nothing changes.
//
// Settings. Item 0x8A (download complete) starts the application 0x8D x 10 s
// later when 0x8D is not 0. Item 0x8C 116 starts the audio CPLD update: the
// status reads 0 for the CPLD time, then 1 or a chosen code.
//
// Faults (set by control commands, kept over a reset): a chosen status for
// the k-th frame from the command on (the frame then changes nothing), a
// status that reads busy for ever, and status reads that are not
// acknowledged.
//
// The module (VrxModule) owns one and hands it its frames, settings and
// status reads while the flash writer runs, and while the application runs
// once a port processor is selected. A reset returns everything but the
// images, the erase delay, the CPLD time and the faults to power-on values.
#pragma once

#include "Clock.h"
#include "CommandResult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

class VrxFlashWriter {
public:
    using Image = std::map<std::uint32_t, std::uint8_t>;
    struct Host {
        std::function<Micros()> now;
        std::function<void(const std::string&)> note;
        // Starts the application `after` from now.
        std::function<void(Micros after)> startApplication;
    };

    static constexpr std::uint8_t kItemEraseDelay = 0x88;

    VrxFlashWriter(Host host, Image& moduleImage);

    void powerOn();
    // A setting of page 0x00.
    void setting(std::uint8_t item, std::uint32_t value);
    // Whether the application hands its frames and status reads here.
    bool portProcessorSelected() const { return portProcessor_ != 0; }
    // A flash-data frame: its data and the checksum byte.
    void frame(std::uint32_t address, std::span<const std::uint8_t> dataAndChecksum);
    // A read of status item 0x80 (the status) or 0x88 (the erase delay).
    std::optional<std::uint8_t> status(std::uint8_t item);
    bool refusesStatusReads() const { return nakStatus_; }
    CommandResult control(std::span<const std::string> args);

private:
    Image& selectedImage();
    std::uint8_t compareError() const { return extendedStatus_ ? kCompareError : kError; }
    std::uint8_t nextStatus();

    static constexpr std::uint8_t kReady = 1;
    static constexpr std::uint8_t kBadChecksum = 3;
    static constexpr std::uint8_t kError = 4;
    static constexpr std::uint8_t kCompareError = 11;

    Host host_;
    Image& moduleImage_;
    std::map<std::uint8_t, Image> portImages_;

    // Power-on values.
    std::uint8_t status_ = kReady;
    unsigned busyPolls_ = 0;
    Micros erasedAt_ = 0;
    bool erasing_ = false;
    bool extendedStatus_ = false;
    bool verify_ = false;
    std::uint8_t portProcessor_ = 0;
    std::uint8_t jumpDelay_ = 0;
    std::set<std::uint32_t> erasedSectors_;
    std::optional<Micros> cpldDoneAt_;

    // Kept over a reset.
    std::uint8_t eraseDelay_ = 0;
    Micros cpldTime_ = 2 * kSecond;
    std::uint8_t cpldResult_ = kReady;
    unsigned frameCountdown_ = 0;
    std::uint8_t chosenStatus_ = 0;
    bool busyForever_ = false;
    bool nakStatus_ = false;
};

// `count` bytes of a sparse image from `address`; unwritten bytes read 0xFF
// as erased flash does.
std::vector<std::uint8_t> imageBytes(const VrxFlashWriter::Image& image, std::uint32_t address, std::size_t count);

} // namespace boardsim
