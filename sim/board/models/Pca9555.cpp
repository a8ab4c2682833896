#include "Pca9555.h"

#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

namespace {
constexpr std::uint8_t kInput0 = 0;
constexpr std::uint8_t kOutput0 = 2;
constexpr std::uint8_t kPolarity0 = 4;
constexpr std::uint8_t kConfig0 = 6;
} // namespace

Pca9555::Pca9555(const DeviceSite& site)
    : RegisterFile(8, 0)
{
    (void)site;
    // Power-on state: outputs high, no inversion, every pin an input.
    registers_[kOutput0] = registers_[kOutput0 + 1] = 0xFF;
    registers_[kConfig0] = registers_[kConfig0 + 1] = 0xFF;
}

std::uint8_t Pca9555::peek(std::uint8_t reg) const
{
    if (reg > kInput0 + 1) {
        return registers_[reg];
    }
    const unsigned port = reg;
    const std::uint8_t config = registers_[kConfig0 + port];
    const std::uint8_t level
        = static_cast<std::uint8_t>((pins_[port] & config) | (registers_[kOutput0 + port] & ~config));
    return static_cast<std::uint8_t>(level ^ registers_[kPolarity0 + port]);
}

void Pca9555::writeRegister(std::uint8_t reg, std::uint8_t value)
{
    // The input ports are read only; a write to them is acknowledged and
    // has no effect.
    if (reg > kInput0 + 1) {
        registers_[reg] = value;
    }
}

void Pca9555::setFromControl(std::uint8_t reg, std::uint8_t value)
{
    if (reg <= kInput0 + 1) {
        pins_[reg] = value;
    } else {
        registers_[reg] = value;
    }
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
        return CommandResult::done();
    }
    return CommandResult::fail("commands: input PORT VALUE (the pins the board drives), reg R [V...], regs");
}

std::string Pca9555::describe() const
{
    return "input " + hexByte(peek(0)) + " " + hexByte(peek(1)) + ", output " + hexByte(registers_[2]) + " "
        + hexByte(registers_[3]) + ", polarity " + hexByte(registers_[4]) + " " + hexByte(registers_[5])
        + ", config " + hexByte(registers_[6]) + " " + hexByte(registers_[7]);
}

} // namespace boardsim
