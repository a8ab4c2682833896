// PCA9555: 16-bit I/O expander. Registers 0/1 input ports (the pins, read
// only), 2/3 output ports, 4/5 polarity inversion, 6/7 configuration (1 =
// input). The register pointer steps between the two registers of a pair.
// The pins of input bits read as the board drives them ("input PORT VALUE";
// pulled high until then), those of output bits as the output register.
// It shares the expanders' reset line (ExpanderReset.h), and a pin may
// drive a board net ("net PORT MASK NAME").
#pragma once

#include "DeviceSite.h"
#include "ExpanderReset.h"
#include "RegisterFile.h"

#include <array>

namespace boardsim {

class Pca9555 : public RegisterFile {
public:
    explicit Pca9555(const DeviceSite& site);
    std::string_view model() const override { return "pca9555"; }
    std::string describe() const override;
    bool start(bool read) override;

protected:
    bool selectable(std::uint8_t reg) const override { return reg < 8; }
    std::uint8_t nextRegister(std::uint8_t reg) const override { return reg ^ 1; }
    std::uint8_t peek(std::uint8_t reg) const override;
    void writeRegister(std::uint8_t reg, std::uint8_t value) override;
    void setFromControl(std::uint8_t reg, std::uint8_t value) override;
    CommandResult modelCommand(std::span<const std::string> args) override;

private:
    void powerOn();
    void pinsChanged();
    // The levels on a port's pins: input bits as the board drives them,
    // output bits as the output register.
    std::uint8_t pinLevels(unsigned port) const;

    Board& board_;
    std::string name_;
    std::array<std::uint8_t, 2> pins_ {0xFF, 0xFF};
    std::vector<PinNet> nets_;
    ExpanderReset reset_;
};

} // namespace boardsim
