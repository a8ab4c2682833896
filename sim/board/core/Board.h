// The simulated board: its clock and timers, the three I2C buses with the
// devices on them, the GPIO lines, the spidev nodes, the named nets, the
// injected faults and the one log. Device models get a reference to it to
// drive lines, follow nets, schedule work and write notes to the log.
#pragma once

#include "Clock.h"
#include "GpioLines.h"
#include "I2cFaults.h"
#include "I2cSegment.h"
#include "Nets.h"
#include "SpiDevice.h"
#include "Timers.h"
#include "TransferLog.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

// One message of an I2C transfer, with its 7-bit address.
struct I2cMessage {
    std::uint16_t address = 0;
    bool read = false;
    // For a write the bytes sent; for a read, on return, the bytes read.
    std::vector<std::uint8_t> data;
    // For a read: how many bytes were asked for, and how many the device
    // really drove (fewer under a short-read fault; the rest read 0xFF).
    std::uint16_t length = 0;
    std::uint16_t delivered = 0;
};

struct I2cOutcome {
    int error = 0; // 0, or the errno the adapter reports
    Micros delay = 0; // how long the transfer holds the caller
};

struct SpiNode {
    SpiSettings settings;
    std::unique_ptr<SpiDevice> device;
};

class Board {
public:
    static constexpr int kI2cBuses = 3;

    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Clock& clock() { return clock_; }
    Timers& timers() { return timers_; }
    TransferLog& log() { return log_; }
    GpioLines& gpio() { return gpio_; }
    Nets& nets() { return nets_; }
    I2cFaults& faults() { return faults_; }

    // I2C buses 0 to 2. An absent bus has no device node.
    bool busPresent(int bus) const { return validBus(bus) && buses_[bus].present; }
    void setBusPresent(int bus, bool present) { buses_[bus].present = present; }
    static bool validBus(int bus) { return bus >= 0 && bus < kI2cBuses; }
    I2cSegment& busRoot(int bus) { return buses_[bus].root; }

    // Runs one transfer on a bus, as the adapter would, and logs it.
    I2cOutcome i2cTransfer(int bus, std::span<I2cMessage> messages);

    // spidev nodes, by bus and chip select.
    bool attachSpi(int bus, int cs, std::unique_ptr<SpiDevice> device);
    bool detachSpi(int bus, int cs);
    SpiNode* spiNode(int bus, int cs);
    const std::map<std::pair<int, int>, SpiNode>& spiNodes() const { return spi_; }

    // Moves simulated time on and runs what fell due.
    void advance(Micros by);

private:
    struct Bus {
        bool present = true;
        I2cSegment root;
    };

    Clock clock_;
    Timers timers_;
    TransferLog log_;
    GpioLines gpio_;
    Nets nets_;
    I2cFaults faults_;
    std::array<Bus, kI2cBuses> buses_;
    std::map<std::pair<int, int>, SpiNode> spi_;
};

} // namespace boardsim
