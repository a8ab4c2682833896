// A plain SPI device whose answers are scripted from the control socket:
// "reply BYTES..." queues the bytes the device shifts out in the next
// transfer (bytes past them read 0xFF, as does a transfer with nothing
// queued). Stands in for an SPI chip until it gets a model of its own.
#pragma once

#include "DeviceSite.h"
#include "SpiDevice.h"

#include <deque>
#include <vector>

namespace boardsim {

class SpiScripted : public SpiDevice {
public:
    explicit SpiScripted(const DeviceSite& site) { (void)site; }
    std::string_view model() const override { return "scripted"; }
    void transfer(
        std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx, const SpiSettings& settings) override;
    CommandResult command(std::span<const std::string> args) override;
    std::string describe() const override;

private:
    std::deque<std::vector<std::uint8_t>> replies_;
    std::size_t transfers_ = 0;
};

} // namespace boardsim
