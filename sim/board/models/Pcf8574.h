// PCF8574: 8-bit quasi-bidirectional port without registers. A written
// byte sets the port latch; a read returns the pins, each low when the
// latch pulls it low or the board does ("input VALUE"; pulled high until
// then).
#pragma once

#include "DeviceSite.h"
#include "I2cDevice.h"

namespace boardsim {

class Pcf8574 : public I2cDevice {
public:
    explicit Pcf8574(const DeviceSite& site) { (void)site; }
    std::string_view model() const override { return "pcf8574"; }
    std::size_t write(std::span<const std::uint8_t> bytes) override;
    void read(std::span<std::uint8_t> out) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    std::uint8_t latch_ = 0xFF;
    std::uint8_t pins_ = 0xFF;
};

} // namespace boardsim
