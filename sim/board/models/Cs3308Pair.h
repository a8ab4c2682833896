// Two CS3308 volume controllers chained on one DAC board. Attached at the
// common address the pair answers at after reset (7-bit 0x41 on DAC board
// 1, 0x40 on DAC board 2): then only the first controller answers there.
// Writing its register 27 (device address) with v moves it to the 8-bit
// address v & 0xFE and, when bit 0 of v is set, lets the second answer at
// the common address, where the same register moves it on in turn.
//
// The pair's reset input follows a board net ("reset-net NAME", a DAC
// port's pin on the unit): while low neither controller answers, and each
// comes out of reset at power-on state, the chain back at the common
// address. "check-fails N on|off" makes reads of register 28 (the
// controller's health check) of member N (1 or 2) go unanswered; "dead N
// on|off" makes member N answer nothing at all; "member N COMMAND..."
// reaches a member's registers.
#pragma once

#include "DeviceSite.h"
#include "RegisterFile.h"
#include "ResetInput.h"

#include <array>
#include <memory>
#include <optional>

namespace boardsim {

class Cs3308Pair : public I2cDevice {
public:
    explicit Cs3308Pair(const DeviceSite& site);
    std::string_view model() const override { return "cs3308-pair"; }
    I2cDevice* answering(std::uint8_t address, std::uint8_t attached) override;
    // The pair itself is never addressed: its members answer.
    std::size_t write(std::span<const std::uint8_t> bytes) override
    {
        (void)bytes;
        return 0;
    }
    void read(std::span<std::uint8_t> out) override { (void)out; }
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

    class Member : public RegisterFile {
    public:
        Member(Cs3308Pair& pair, unsigned index);
        std::string_view model() const override { return "cs3308"; }
        bool start(bool read) override;
        void powerOn();
        std::uint8_t value(std::uint8_t reg) const { return registers_[reg]; }

        std::optional<std::uint8_t> address; // 7-bit; none while it waits its turn
        bool failChecks = false;
        bool dead = false;

    protected:
        void writeRegister(std::uint8_t reg, std::uint8_t value) override;

    private:
        Cs3308Pair& pair_;
        unsigned index_;
    };

private:
    void powerOn();
    void addressTaken(unsigned index, std::uint8_t value);

    std::uint8_t common_;
    std::array<std::unique_ptr<Member>, 2> members_;
    ResetInput reset_;
};

} // namespace boardsim
