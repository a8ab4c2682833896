// One chosen transfer left unacknowledged, for models that must fail in the
// middle of a sequence: "nak-transfer N" refuses the address of the N-th
// transfer addressed to the device from now on (1: the next one), once;
// "nak-transfer off" forgets it. A transfer's messages count as one.
#pragma once

#include "CommandResult.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace boardsim {

class ChosenNak {
public:
    // From the model's start(), with whether it would answer: whether it
    // answers now.
    bool answers(bool ready);
    // From the model's stop().
    void stopped() { inTransfer_ = false; }
    // "nak-transfer N|off"; nothing for any other command.
    std::optional<CommandResult> command(std::span<const std::string> args);
    static constexpr const char* kUsage = "nak-transfer N|off";

private:
    bool inTransfer_ = false;
    std::uint32_t seen_ = 0;
    std::optional<std::uint32_t> chosen_;
};

} // namespace boardsim
