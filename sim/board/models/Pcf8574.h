// PCF8574: 8-bit quasi-bidirectional port without registers. A written
// byte sets the port latch; a read returns the pins, each low when the
// latch pulls it low or the board does ("input VALUE"; pulled high until
// then). It shares the expanders' reset line (ExpanderReset.h), and a pin
// may drive a board net ("net MASK NAME").
#pragma once

#include "DeviceSite.h"
#include "ExpanderReset.h"
#include "I2cDevice.h"

namespace boardsim {

class Pcf8574 : public I2cDevice {
public:
    explicit Pcf8574(const DeviceSite& site);
    std::string_view model() const override { return "pcf8574"; }
    bool start(bool read) override;
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    void pinsChanged();

    Board& board_;
    std::string name_;
    std::uint8_t latch_ = 0xFF;
    std::uint8_t pins_ = 0xFF;
    std::vector<PinNet> nets_;
    ExpanderReset reset_;
};

} // namespace boardsim
