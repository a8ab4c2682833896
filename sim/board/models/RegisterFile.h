// The common shape of register chips: the first byte of a write selects a
// register, the bytes after it are written to that register and the ones
// the chip steps on to, and reads come from the selected register onward.
// Port expanders, volume controllers, converters and receivers all work
// this way; a model says how many registers it has, how the pointer steps
// and what is special about single registers.
#pragma once

#include "I2cDevice.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

class RegisterFile : public I2cDevice {
public:
    explicit RegisterFile(std::size_t count, std::uint8_t initial = 0);

    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    // "reg R" shows a register; "reg R V..." sets it and the ones after it
    // as the chip itself would see them; "regs" shows all; "refuse R on"
    // makes the chip refuse (not acknowledge) data bytes for register R
    // until "refuse R off"; "reads R V... [cycle]" makes register R give
    // the values one per bus read, then keep the last one (or, with cycle,
    // start again), "reads R off" ends that.
    CommandResult command(std::span<const std::string> args) override;

protected:
    // False refuses (does not acknowledge) a register number.
    virtual bool selectable(std::uint8_t reg) const { return reg < registers_.size(); }
    virtual std::uint8_t nextRegister(std::uint8_t reg) const
    {
        return static_cast<std::uint8_t>((reg + 1) % registers_.size());
    }
    // What a register holds, without the side effects of a bus read.
    virtual std::uint8_t peek(std::uint8_t reg) const { return registers_[reg]; }
    virtual std::uint8_t readRegister(std::uint8_t reg) { return peek(reg); }
    virtual void writeRegister(std::uint8_t reg, std::uint8_t value) { registers_[reg] = value; }
    // A value set from the control socket; by default the same as a write
    // from the bus. Read-only registers that mirror pins take it here.
    virtual void setFromControl(std::uint8_t reg, std::uint8_t value) { registers_[reg] = value; }
    // Commands of the model beyond "reg" and "regs".
    virtual CommandResult modelCommand(std::span<const std::string> args);

    std::vector<std::uint8_t> registers_;
    std::uint8_t pointer_ = 0;

private:
    CommandResult readsCommand(std::span<const std::string> args);
    // The next bus read of `reg`.
    std::uint8_t busRead(std::uint8_t reg);

    std::set<std::uint8_t> refused_;
    struct ScriptedReads {
        std::deque<std::uint8_t> values;
        bool cycle = false;
    };
    std::map<std::uint8_t, ScriptedReads> scripted_;
};

} // namespace boardsim
