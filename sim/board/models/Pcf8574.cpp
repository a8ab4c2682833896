/*
 * Simulates an 8-bit port whose pins are the AND of what the host latched and what the board
 * drives. Bus writes, the input command and a reset each change one side of that AND and then call
 * pinsChanged, which passes the new levels to the attached nets. Reads compute the same value on
 * the spot.
 */
#include "Pcf8574.h"

#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

Pcf8574::Pcf8574(const DeviceSite& site)
    : board_(site.board)
    , name_(site.name)
    , reset_(site.board, [this] {
        // A reset releases the latch but keeps pins_, since those levels belong to the board.
        latch_ = 0xFF;
        pinsChanged();
    })
{
}

bool Pcf8574::start(bool read)
{
    (void)read;
    return !reset_.held();
}

void Pcf8574::pinsChanged()
{
    // Either side can pull a pin low: latch 0xF0 and pins 0x3C give 0x30.
    const std::uint8_t levels[1] = {static_cast<std::uint8_t>(latch_ & pins_)};
    drivePinNets(board_, nets_, levels, name_);
}

std::size_t Pcf8574::write(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty()) {
        // With several bytes the last one stays, and the nets see one change for the whole write.
        // An empty write changes nothing.
        latch_ = bytes.back();
        pinsChanged();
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
        pinsChanged();
        return CommandResult::done();
    }
    if (args.size() == 3 && args[0] == "net") {
        const ParsedNumber mask = parseNumber(args[1], 1, 0xFF, "mask");
        if (!mask.ok) {
            return CommandResult::fail(mask.error);
        }
        // The chip has a single port, so the net refers to index 0 of the levels array in
        // pinsChanged.
        nets_.push_back({0, static_cast<std::uint8_t>(mask.value), args[2]});
        pinsChanged();
        return CommandResult::done();
    }
    if (args.size() == 1 && args[0] == "latch") {
        return CommandResult::done({"latch " + hexByte(latch_)});
    }
    return CommandResult::fail("commands: input VALUE (the pins the board pulls low), net MASK NAME (a pin "
                               "drives a board net), latch");
}

std::string Pcf8574::describe() const
{
    return "latch " + hexByte(latch_) + ", pins " + hexByte(static_cast<std::uint8_t>(latch_ & pins_));
}

} // namespace boardsim
