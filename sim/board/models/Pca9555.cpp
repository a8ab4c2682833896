/*
 * Simulates a 16-bit I/O expander on top of a register file whose hooks it overrides. Bus writes
 * and control commands change either the stored registers or the levels that the board puts on the
 * pins. After such a change pinsChanged works out both ports afresh and passes them to the
 * attached nets. The input registers are computed when read, not stored, and start refuses the bus
 * while the shared reset is held.
 */
#include "Pca9555.h"

#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

namespace {
// Each constant is port 0's register of a pair; port 1's has the next number, so the code adds the
// port to it.
constexpr std::uint8_t kInput0 = 0;
constexpr std::uint8_t kOutput0 = 2;
constexpr std::uint8_t kPolarity0 = 4;
constexpr std::uint8_t kConfig0 = 6;
} // namespace

Pca9555::Pca9555(const DeviceSite& site)
    : RegisterFile(8, 0)
    , board_(site.board)
    , name_(site.name)
    , reset_(site.board, [this] { powerOn(); })
{
    powerOn();
}

// Runs at construction and again as the reset callback. It leaves pins_ and nets_ alone, because
// what the board drives and how it is wired do not depend on the chip's reset.
void Pca9555::powerOn()
{
    // Outputs high, no inversion, every pin an input.
    registers_[kOutput0] = registers_[kOutput0 + 1] = 0xFF;
    registers_[kPolarity0] = registers_[kPolarity0 + 1] = 0;
    registers_[kConfig0] = registers_[kConfig0 + 1] = 0xFF;
    pointer_ = 0;
    pinsChanged();
}

bool Pca9555::start(bool read)
{
    (void)read;
    return !reset_.held();
}

void Pca9555::pinsChanged()
{
    const std::uint8_t levels[2] = {pinLevels(0), pinLevels(1)};
    drivePinNets(board_, nets_, levels, name_);
}

std::uint8_t Pca9555::peek(std::uint8_t reg) const
{
    // Polarity inverts only what the input registers report; pinsChanged passes the nets the
    // levels without it.
    return reg > kInput0 + 1 ? registers_[reg]
                             : static_cast<std::uint8_t>(pinLevels(reg) ^ registers_[kPolarity0 + reg]);
}

std::uint8_t Pca9555::pinLevels(unsigned port) const
{
    const std::uint8_t config = registers_[kConfig0 + port];
    // The configuration bit selects the source of each pin: config 0xF0, pins 0xAA and output 0x55
    // give 0xA0 | 0x05 = 0xA5.
    return static_cast<std::uint8_t>((pins_[port] & config) | (registers_[kOutput0 + port] & ~config));
}

void Pca9555::writeRegister(std::uint8_t reg, std::uint8_t value)
{
    // The input ports are read only; a write to them is acknowledged and
    // has no effect.
    if (reg > kInput0 + 1) {
        registers_[reg] = value;
        pinsChanged();
    }
}

void Pca9555::setFromControl(std::uint8_t reg, std::uint8_t value)
{
    // Unlike a bus write, the control side may set registers 0 and 1; the value then becomes the
    // level the board drives, before any polarity inversion.
    if (reg <= kInput0 + 1) {
        pins_[reg] = value;
    } else {
        registers_[reg] = value;
    }
    pinsChanged();
}

CommandResult Pca9555::modelCommand(std::span<const std::string> args)
{
    if (args.size() == 3 && args[0] == "input") {
        const ParsedNumber port = parseNumber(args[1], 0, 1, "port");
        const ParsedNumber value = parseNumber(args[2], 0, 0xFF, "value");
        if (!port.ok || !value.ok) {
            return CommandResult::fail(!port.ok ? port.error : value.error);
        }
        pins_[static_cast<std::size_t>(port.value)] = static_cast<std::uint8_t>(value.value);
        pinsChanged();
        return CommandResult::done();
    }
    if (args.size() == 4 && args[0] == "net") {
        const ParsedNumber port = parseNumber(args[1], 0, 1, "port");
        const ParsedNumber mask = parseNumber(args[2], 1, 0xFF, "mask");
        if (!port.ok || !mask.ok) {
            return CommandResult::fail(!port.ok ? port.error : mask.error);
        }
        nets_.push_back(
            {static_cast<std::uint8_t>(port.value), static_cast<std::uint8_t>(mask.value), args[3]});
        pinsChanged();
        return CommandResult::done();
    }
    return CommandResult::fail(
        "commands: input PORT VALUE (the pins the board drives), net PORT MASK NAME (a "
        "pin drives a board net), reg R [V...], regs");
}

std::string Pca9555::describe() const
{
    return "input " + hexByte(peek(0)) + " " + hexByte(peek(1)) + ", output " + hexByte(registers_[2]) + " "
        + hexByte(registers_[3]) + ", polarity " + hexByte(registers_[4]) + " " + hexByte(registers_[5])
        + ", config " + hexByte(registers_[6]) + " " + hexByte(registers_[7]);
}

} // namespace boardsim
