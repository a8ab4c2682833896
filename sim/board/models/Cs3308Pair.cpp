/*
 * Plays two chained register chips that share one bus address until they are told to move. A write
 * to a member's address register passes through writeRegister() to addressTaken(), which moves
 * that member and may let the next one in; answering() then finds whichever member holds an
 * address at that moment. The reset input calls the pair's powerOn(), which undoes the moves.
 */
#include "Cs3308Pair.h"

#include "Hex.h"
#include "Numbers.h"

#include <algorithm>

namespace boardsim {

namespace {
constexpr std::size_t kRegisters = 0x20;
constexpr std::uint8_t kAddressRegister = 27;
constexpr std::uint8_t kCheckRegister = 28;
constexpr std::uint8_t kChainEnd = 0x01;
constexpr std::uint8_t kPowerOnVolume = 0x12;
constexpr std::uint8_t kMasterVolume = 0x11;
} // namespace

Cs3308Pair::Member::Member(Cs3308Pair& pair, unsigned index)
    : RegisterFile(kRegisters, 0)
    , pair_(pair)
    , index_(index)
{
}

// Leaves dead and failChecks alone, so faults set by command survive a reset.
void Cs3308Pair::Member::powerOn()
{
    std::fill(registers_.begin(), registers_.end(), 0);
    registers_[kMasterVolume] = kPowerOnVolume;
    pointer_ = 0;
}

bool Cs3308Pair::Member::start(bool read)
{
    if (dead || pair_.reset_.held()) {
        return false;
    }
    // Only a read with the pointer already on the check register is refused; the write that sets
    // the pointer is still acknowledged.
    return !(read && failChecks && pointer_ == kCheckRegister);
}

void Cs3308Pair::Member::writeRegister(std::uint8_t reg, std::uint8_t value)
{
    registers_[reg] = value;
    if (reg == kAddressRegister) {
        pair_.addressTaken(index_, value);
    }
}

Cs3308Pair::Cs3308Pair(const DeviceSite& site)
    : common_(static_cast<std::uint8_t>(site.address))
    , members_ {std::make_unique<Member>(*this, 0), std::make_unique<Member>(*this, 1)}
    , reset_(site.board, [this] { powerOn(); })
{
    // Gives the members their first addresses. They exist before reset_ receives its callback
    // because members_ is declared ahead of it.
    powerOn();
}

void Cs3308Pair::powerOn()
{
    for (auto& m : members_) {
        m->powerOn();
        m->address.reset();
    }
    members_[0]->address = common_;
}

void Cs3308Pair::addressTaken(unsigned index, std::uint8_t value)
{
    // Writing 0x85 to the first member moves it to 7-bit 0x42 (8-bit 0x84), and the set bit 0 puts
    // the second at the common address. For the second member the index check ends the chain.
    members_[index]->address = static_cast<std::uint8_t>(value >> 1);
    if ((value & kChainEnd) != 0 && index + 1 < members_.size()) {
        members_[index + 1]->address = common_;
    }
}

I2cDevice* Cs3308Pair::answering(std::uint8_t address, std::uint8_t attached)
{
    (void)attached;
    for (auto& m : members_) {
        // A member without an address equals no address, so it is skipped. If both hold the same
        // one, the first answers.
        if (m->address == address) {
            return m.get();
        }
    }
    return nullptr;
}

CommandResult Cs3308Pair::command(std::span<const std::string> args)
{
    if (args.size() == 2 && args[0] == "reset-net") {
        reset_.follow(args[1]);
        return CommandResult::done();
    }
    if (args.size() >= 3 && (args[0] == "check-fails" || args[0] == "dead" || args[0] == "member")) {
        const ParsedNumber n = parseNumber(args[1], 1, 2, "member");
        if (!n.ok) {
            return CommandResult::fail(n.error);
        }
        Member& m = *members_[static_cast<std::size_t>(n.value - 1)];
        if (args[0] == "member") {
            return m.command(args.subspan(2));
        }
        // The outer test admits longer lines for "member"; these two switches take exactly three
        // words, and anything else falls through to the list of commands.
        if (args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
            (args[0] == "dead" ? m.dead : m.failChecks) = args[2] == "on";
            return CommandResult::done();
        }
    }
    return CommandResult::fail(
        "commands: reset-net NAME, check-fails 1|2 on|off, dead 1|2 on|off, member 1|2 COMMAND...");
}

std::string Cs3308Pair::describe() const
{
    std::string out = reset_.held() ? "in reset" : "running";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& m = *members_[i];
        out += ", " + std::to_string(i + 1) + " at " + (m.address ? hexByte(*m.address) : std::string("none"))
            + " volume " + hexByte(m.value(kMasterVolume));
    }
    return out;
}

} // namespace boardsim
