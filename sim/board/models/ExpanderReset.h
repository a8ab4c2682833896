// The reset line that the board's port expanders share (GPIO 196, low =
// in reset; pulled high until the host drives it). While it is low an
// expander acknowledges nothing; when it falls the expander returns to its
// power-on state.
#pragma once

#include "Board.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class ExpanderReset {
public:
    static constexpr int kLine = 196;

    // `powerOn` runs each time the line falls.
    ExpanderReset(Board& board, std::function<void()> powerOn);
    ~ExpanderReset();
    ExpanderReset(const ExpanderReset&) = delete;
    ExpanderReset& operator=(const ExpanderReset&) = delete;

    bool held() const { return board_.gpio().level(kLine) == 0; }

private:
    Board& board_;
    // The line keeps its watchers for ever; they reach the expander only
    // while it is attached.
    std::shared_ptr<std::function<void()>> powerOn_;
};

// An output pin of a port that drives a board net (a chip's reset input),
// named per board ("net ..." model commands): the net follows the pin.
struct PinNet {
    std::uint8_t port = 0;
    std::uint8_t mask = 0;
    std::string name;
};

// Drives each net from the pin levels of its port.
void drivePinNets(
    Board& board, const std::vector<PinNet>& nets, const std::uint8_t* levels, std::string_view by);

} // namespace boardsim
