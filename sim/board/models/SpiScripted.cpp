/*
 * Plays back replies queued by command(), one per transfer and in the order they were given,
 * ignoring what the host sends.
 */
#include "SpiScripted.h"

#include "Numbers.h"

#include <algorithm>

namespace boardsim {

void SpiScripted::transfer(
    std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx, const SpiSettings& settings)
{
    (void)tx;
    (void)settings;
    // Counted even when no reply is queued.
    ++transfers_;
    if (replies_.empty()) {
        return;
    }
    const std::vector<std::uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    // A longer reply is cut to the transfer and its rest dropped; after a shorter one the
    // remaining receive bytes are left untouched.
    std::copy_n(reply.begin(), std::min(reply.size(), rx.size()), rx.begin());
}

CommandResult SpiScripted::command(std::span<const std::string> args)
{
    if (args.size() >= 2 && args[0] == "reply") {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!parseBytes(args.subspan(1), bytes, error)) {
            return CommandResult::fail(error);
        }
        replies_.push_back(std::move(bytes));
        return CommandResult::done();
    }
    return CommandResult::fail("commands: reply BYTE...");
}

std::string SpiScripted::describe() const
{
    return std::to_string(transfers_) + " transfers, " + std::to_string(replies_.size()) + " replies queued";
}

} // namespace boardsim
