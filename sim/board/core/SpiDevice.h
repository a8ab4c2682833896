// What a device model on an SPI chip select is to the simulator: it sees
// each full-duplex transfer's outgoing bytes and fills the incoming ones.
#pragma once

#include "CommandResult.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace boardsim {

// The settings of a spidev node as the host last wrote them.
struct SpiSettings {
    std::uint32_t mode = 0;
    std::uint8_t bitsPerWord = 8;
    std::uint32_t maxSpeedHz = 500000;
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual std::string_view model() const = 0;
    // rx is as long as tx and starts out as 0xFF (nothing driving MISO).
    virtual void transfer(
        std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx, const SpiSettings& settings)
        = 0;
    virtual CommandResult command(std::span<const std::string> args)
    {
        (void)args;
        return CommandResult::fail("this model takes no commands");
    }
    virtual std::string describe() const { return {}; }
};

} // namespace boardsim
