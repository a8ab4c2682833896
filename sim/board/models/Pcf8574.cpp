#include "Pcf8574.h"

#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

std::size_t Pcf8574::write(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty()) {
        latch_ = bytes.back();
    }
    return bytes.size();
}

void Pcf8574::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& b : out) {
        b = static_cast<std::uint8_t>(latch_ & pins_);
    }
}

CommandResult Pcf8574::command(std::span<const std::string> args)
{
    if (args.size() == 2 && args[0] == "input") {
        const ParsedNumber value = parseNumber(args[1], 0, 0xFF, "value");
        if (!value.ok) {
            return CommandResult::fail(value.error);
        }
        pins_ = static_cast<std::uint8_t>(value.value);
        return CommandResult::done();
    }
    if (args.size() == 1 && args[0] == "latch") {
        return CommandResult::done({"latch " + hexByte(latch_)});
    }
    return CommandResult::fail("commands: input VALUE (the pins the board pulls low), latch");
}

std::string Pcf8574::describe() const
{
    return "latch " + hexByte(latch_) + ", pins " + hexByte(static_cast<std::uint8_t>(latch_ & pins_));
}

} // namespace boardsim
