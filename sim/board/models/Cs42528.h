// CS42528 receiver/codec on the MIO board: a register chip whose ID
// register (0x01) reads 0xF4 (version D). Its reset input follows a board
// net ("reset-net NAME", the MIO expander's pin on the unit): while the net
// is low it acknowledges nothing, and it comes out of reset with its
// power-on registers.
#pragma once

#include "DeviceSite.h"
#include "RegisterFile.h"
#include "ResetInput.h"

namespace boardsim {

class Cs42528 : public RegisterFile {
public:
    explicit Cs42528(const DeviceSite& site);
    std::string_view model() const override { return "cs42528"; }
    bool start(bool read) override;
    std::string describe() const override;

protected:
    CommandResult modelCommand(std::span<const std::string> args) override;

private:
    void powerOn();
    ResetInput reset_;
};

} // namespace boardsim
