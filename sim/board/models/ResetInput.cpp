/*
 * Runs a chip's power-on handler when the followed net falls; each follow() replaces the shared
 * handler, so watchers of earlier nets find their weak pointer expired.
 */
#include "ResetInput.h"

namespace boardsim {

ResetInput::ResetInput(Board& board, std::function<void()> powerOn)
    : board_(board)
    , onFall_(std::move(powerOn))
{
}

void ResetInput::follow(const std::string& net)
{
    net_ = net;
    powerOn_ = std::make_shared<std::function<void()>>(onFall_);
    const std::weak_ptr<std::function<void()>> weak = powerOn_;
    board_.nets().watch(net, [weak](int level) {
        if (const auto fn = weak.lock(); fn && level == 0) {
            (*fn)();
        }
    });
    // A net already low runs the handler now.
    if (held()) {
        onFall_();
    }
}

bool ResetInput::held() const
{
    if (net_.empty()) {
        return false;
    }
    const std::optional<int> level = board_.nets().level(net_);
    return level && *level == 0;
}

} // namespace boardsim
