/*
 * Counts the transfers addressed to a device and refuses the one picked by command(), which turns
 * "N from now" into an absolute count.
 */
#include "ChosenNak.h"

#include "Numbers.h"

namespace boardsim {

bool ChosenNak::answers(bool ready)
{
    if (!inTransfer_) {
        // Transfers the model itself refuses count too. A repeated start inside an accepted
        // transfer does not, until stopped() clears the flag.
        ++seen_;
        if (chosen_ && seen_ == *chosen_) {
            chosen_.reset();
            return false;
        }
    }
    // A refused address ends the transfer without a stop().
    inTransfer_ = ready;
    return ready;
}

std::optional<CommandResult> ChosenNak::command(std::span<const std::string> args)
{
    if (args.empty() || args[0] != "nak-transfer") {
        return std::nullopt;
    }
    if (args.size() == 2 && args[1] == "off") {
        chosen_.reset();
        return CommandResult::done();
    }
    if (args.size() != 2) {
        return CommandResult::fail(std::string("usage: ") + kUsage);
    }
    const ParsedNumber n = parseNumber(args[1], 1, 1000000, "transfer");
    if (!n.ok) {
        return CommandResult::fail(n.error);
    }
    chosen_ = seen_ + static_cast<std::uint32_t>(n.value);
    return CommandResult::done();
}

} // namespace boardsim
