// The VRX module's simple on-screen display (settings page 0x08, status
// page 0x09), the part of the `vrx` model that the display's commands
// reach.
//
// Loads. The host writes a load's data to the window (offset 0x70 of block
// page 0x08), then names it with a command on page 0x08; each command is
// logged decoded with what it takes from the window: a string to its
// terminator, a fill box 24 bytes, a text box 40, a font character 33, font
// metrics and a colour-table entry 8, enable masks 4, flash data as much as
// the last window write carried. 0x51, 0x54 and 0x58 carry their words.
//
// Busy. After every such command the busy flag (status 0x08, bit 0) is set
// for a while (2 ms unless set), or always once held. A flash command
// clears the busy-result word (status 0x00) when it starts and leaves it at
// its success bit (erase 0x0001, write 0x0008, load 0x0040) or at the bits
// a test injected for it. The display's flash is a sparse image; an erase
// makes it read 0xFF.
//
// Picture. The show command (0x65), or any load while auto-load (setting
// 0x37) is 1, takes a snapshot of what the screen shows, which `show`
// prints: in mode 5 the enabled text boxes in order with their properties,
// strings and colours, the enabled fill boxes and the font; in mode 0 the
// layout, the nine strings, the slider, the opacities and the colours.
#pragma once

#include "Clock.h"
#include "CommandResult.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

class VrxDisplay {
public:
    static constexpr std::uint8_t kSettingsPage = 0x08;
    static constexpr std::uint8_t kStatusPage = 0x09;
    static constexpr std::uint16_t kWindowOffset = 0x70;

    // `setting(item)` reads a setting of page 0x08 as the host last wrote
    // it; `note` logs; `now` is the board's clock.
    VrxDisplay(std::function<std::uint32_t(std::uint8_t)> setting, std::function<void(const std::string&)> note,
        std::function<Micros()> now);

    // A write to the window: its bytes as the block page holds them.
    void windowWritten(std::span<const std::uint8_t> window, std::size_t length);
    // A command on page 0x08 (any width); false for plain settings.
    bool command(std::uint8_t item, std::uint32_t value);
    // Status items the display answers itself (busy flag, busy result,
    // slider size).
    std::optional<std::uint32_t> status(std::uint8_t item) const;
    // What a reset forgets: loads, picture, busy, result. The flash and
    // the test's settings stay.
    void powerOn();

    // The control commands after "display".
    CommandResult control(std::span<const std::string> args);

private:
    struct FillBox {
        std::array<std::uint8_t, 24> bytes {};
    };
    struct TextBox {
        std::array<std::uint8_t, 40> bytes {};
    };
    struct Picture {
        bool taken = false;
        std::uint32_t mode = 0;
        std::vector<std::string> lines;
    };

    void flashCommand(std::uint8_t item, std::uint32_t value);
    void snapshot();
    std::string colour(std::uint8_t type, std::uint8_t offset) const;
    static std::string fillBoxText(std::span<const std::uint8_t> b);

    std::function<std::uint32_t(std::uint8_t)> setting_;
    std::function<void(const std::string&)> note_;
    std::function<Micros()> now_;

    // Loaded state; a reset forgets it.
    std::vector<std::uint8_t> window_;
    std::map<unsigned, TextBox> textBoxes_;
    std::map<unsigned, FillBox> fillBoxes_;
    std::map<unsigned, std::string> strings_;
    std::uint32_t textEnables_ = 0;
    std::uint32_t boxEnables_ = 0;
    std::map<std::pair<unsigned, unsigned>, std::array<std::uint8_t, 3>> clut_; // type, offset
    std::map<unsigned, std::array<std::uint8_t, 3>> objectColours_; // first generation
    std::map<unsigned, std::uint8_t> fontWidths_;
    std::optional<std::array<std::uint8_t, 4>> fontMetrics_;
    Picture picture_;
    Micros busyUntil_ = 0;
    std::uint16_t result_ = 0;

    // The test's settings and the flash.
    Micros busyTime_ = 2 * kMillisecond;
    bool busyHeld_ = false;
    std::uint16_t sliderSize_ = 200;
    // Result bits injected for the flash command `countdown` commands on.
    unsigned resultCountdown_ = 0;
    std::uint16_t injectedResult_ = 0;
    std::map<std::uint32_t, std::uint8_t> flash_;
};

} // namespace boardsim
