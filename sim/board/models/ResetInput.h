// A chip's reset input wired to a board net that another model drives (an
// expander's pin): named per board with the chip's "reset-net NAME"
// command. Until then, or while nobody drives the net, the chip runs.
#pragma once

#include "Board.h"

#include <functional>
#include <memory>
#include <string>

namespace boardsim {

class ResetInput {
public:
    // `powerOn` runs each time the net falls.
    ResetInput(Board& board, std::function<void()> powerOn);
    ResetInput(const ResetInput&) = delete;
    ResetInput& operator=(const ResetInput&) = delete;

    void follow(const std::string& net);
    bool held() const;
    const std::string& net() const { return net_; }

private:
    Board& board_;
    std::string net_;
    // Nets keep their watchers for ever; they reach the chip only while it
    // is attached and only for the net it follows now.
    std::shared_ptr<std::function<void()>> powerOn_;
    std::function<void()> onFall_;
};

} // namespace boardsim
