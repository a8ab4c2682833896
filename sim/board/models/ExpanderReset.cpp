/*
 * Runs an expander's power-on callback when the shared reset line goes low, and copies port pin
 * levels to named nets.
 */
#include "ExpanderReset.h"

namespace boardsim {

ExpanderReset::ExpanderReset(Board& board, std::function<void()> powerOn)
    : board_(board)
    , powerOn_(std::make_shared<std::function<void()>>(std::move(powerOn)))
{
    // Capturing the shared pointer itself would keep the callback alive after the expander is
    // gone.
    const std::weak_ptr<std::function<void()>> weak = powerOn_;
    board_.gpio().watch(kLine, [weak](int level) {
        if (const auto fn = weak.lock(); fn && level == 0) {
            (*fn)();
        }
    });
}

ExpanderReset::~ExpanderReset() = default;

void drivePinNets(
    Board& board, const std::vector<PinNet>& nets, const std::uint8_t* levels, std::string_view by)
{
    for (const PinNet& n : nets) {
        board.nets().drive(n.name, (levels[n.port] & n.mask) != 0 ? 1 : 0, by);
    }
}

} // namespace boardsim
