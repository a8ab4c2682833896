/*
 * Adds a reset input and an identity value to a plain register file. The constructor and the reset
 * callback share powerOn(), so a fresh chip and a reset one start alike, while start() checks the
 * reset level on every address.
 */
#include "Cs42528.h"

#include "Hex.h"

#include <algorithm>

namespace boardsim {

namespace {
constexpr std::size_t kRegisters = 0x30;
constexpr std::uint8_t kIdRegister = 0x01;
constexpr std::uint8_t kVersionD = 0xF4;
} // namespace

Cs42528::Cs42528(const DeviceSite& site)
    : RegisterFile(kRegisters, 0)
    , reset_(site.board, [this] { powerOn(); })
{
    powerOn();
}

void Cs42528::powerOn()
{
    // The fill also wipes the identity, so that has to be written after it.
    std::fill(registers_.begin(), registers_.end(), 0);
    registers_[kIdRegister] = kVersionD;
    pointer_ = 0;
}

bool Cs42528::start(bool read)
{
    (void)read;
    return !reset_.held();
}

CommandResult Cs42528::modelCommand(std::span<const std::string> args)
{
    if (args.size() == 2 && args[0] == "reset-net") {
        reset_.follow(args[1]);
        return CommandResult::done();
    }
    return CommandResult::fail("commands: reset-net NAME, reg R [V...], regs, refuse R on|off");
}

std::string Cs42528::describe() const
{
    return std::string(reset_.held() ? "in reset" : "running") + ", mute " + hexByte(registers_[0x0E]);
}

} // namespace boardsim
