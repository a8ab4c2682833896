/*
 * Keeps a chip's registers and one register pointer, moved by bus transfers and scripted or
 * inspected by text commands. A bus write sets the pointer with its first byte and each later
 * byte, like each byte read, steps it on through nextRegister(). The pointer outlives the
 * transfer, so a one-byte write followed by a read starts at the chosen register. command()
 * changes the same registers, and also the refusals that write() checks and the scripts that
 * busRead() uses up.
 */
#include "RegisterFile.h"

#include "Hex.h"
#include "Numbers.h"

namespace boardsim {

RegisterFile::RegisterFile(std::size_t count, std::uint8_t initial)
    : registers_(count, initial)
{
}

// Returns how many bytes were accepted, the register number included. With register 6 refused, {5,
// 1, 2} stores 1 in register 5 and returns 2, leaving the pointer on 6.
std::size_t RegisterFile::write(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return 0;
    }
    if (!selectable(bytes[0])) {
        return 0;
    }
    pointer_ = bytes[0];
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (refused_.contains(pointer_)) {
            return i;
        }
        writeRegister(pointer_, bytes[i]);
        pointer_ = nextRegister(pointer_);
    }
    return bytes.size();
}

void RegisterFile::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& b : out) {
        b = busRead(pointer_);
        pointer_ = nextRegister(pointer_);
    }
}

// A script takes the place of readRegister(), so a model's read side effects don't run while one
// is active. After "reads 3 1 2" the bus sees 1, 2, 2 and so on; with cycle it sees 1, 2, 1, 2.
std::uint8_t RegisterFile::busRead(std::uint8_t reg)
{
    const auto it = scripted_.find(reg);
    if (it == scripted_.end()) {
        return readRegister(reg);
    }
    ScriptedReads& script = it->second;
    // front() needs a value to be there: readsCommand() rejects empty scripts, and a script that
    // runs out is erased below.
    const std::uint8_t value = script.values.front();
    script.values.pop_front();
    if (script.cycle) {
        script.values.push_back(value);
    } else if (script.values.empty()) {
        // Keeps the last value in the register, so later reads and "regs" show it.
        registers_[reg] = value;
        scripted_.erase(it);
    }
    return value;
}

// Needs at least three arguments, which command() checks first.
CommandResult RegisterFile::readsCommand(std::span<const std::string> args)
{
    const ParsedNumber reg = parseNumber(args[1], 0, static_cast<std::int64_t>(registers_.size()) - 1, "register");
    if (!reg.ok) {
        return CommandResult::fail(reg.error);
    }
    const auto r = static_cast<std::uint8_t>(reg.value);
    if (args.size() == 3 && args[2] == "off") {
        scripted_.erase(r);
        return CommandResult::done();
    }
    const bool cycle = args.back() == "cycle";
    std::vector<std::uint8_t> values;
    std::string error;
    // Leaves out the command, the register and a closing "cycle": five arguments ending in "cycle"
    // give two values.
    if (!parseBytes(args.subspan(2, args.size() - (cycle ? 3 : 2)), values, error)) {
        return CommandResult::fail(error);
    }
    if (values.empty()) {
        return CommandResult::fail("usage: reads R V... [cycle] | reads R off");
    }
    scripted_[r] = ScriptedReads {std::deque<std::uint8_t>(values.begin(), values.end()), cycle};
    return CommandResult::done();
}

CommandResult RegisterFile::command(std::span<const std::string> args)
{
    if (!args.empty() && args[0] == "regs" && args.size() == 1) {
        std::vector<std::string> lines;
        for (std::size_t r = 0; r < registers_.size(); ++r) {
            const auto reg = static_cast<std::uint8_t>(r);
            lines.push_back("reg " + hexByte(reg) + " " + hexByte(peek(reg)));
        }
        return CommandResult::done(std::move(lines));
    }
    if (!args.empty() && args[0] == "reg" && args.size() >= 2) {
        const ParsedNumber reg
            = parseNumber(args[1], 0, static_cast<std::int64_t>(registers_.size()) - 1, "register");
        if (!reg.ok) {
            return CommandResult::fail(reg.error);
        }
        auto r = static_cast<std::uint8_t>(reg.value);
        if (args.size() == 2) {
            return CommandResult::done({"reg " + hexByte(r) + " " + hexByte(peek(r))});
        }
        std::vector<std::uint8_t> values;
        std::string error;
        // All values are parsed before the first is set, so a bad one changes nothing.
        if (!parseBytes(args.subspan(2), values, error)) {
            return CommandResult::fail(error);
        }
        for (const std::uint8_t v : values) {
            setFromControl(r, v);
            r = nextRegister(r);
        }
        return CommandResult::done();
    }
    if (args.size() >= 3 && args[0] == "reads") {
        return readsCommand(args);
    }
    if (args.size() == 3 && args[0] == "refuse" && (args[2] == "on" || args[2] == "off")) {
        const ParsedNumber reg
            = parseNumber(args[1], 0, static_cast<std::int64_t>(registers_.size()) - 1, "register");
        if (!reg.ok) {
            return CommandResult::fail(reg.error);
        }
        if (args[2] == "on") {
            refused_.insert(static_cast<std::uint8_t>(reg.value));
        } else {
            refused_.erase(static_cast<std::uint8_t>(reg.value));
        }
        return CommandResult::done();
    }
    // Known verbs with the wrong arguments end up here too.
    return modelCommand(args);
}

CommandResult RegisterFile::modelCommand(std::span<const std::string> args)
{
    (void)args;
    return CommandResult::fail("commands: reg R [V...], regs, refuse R on|off, reads R V... [cycle]|off");
}

} // namespace boardsim
