// What a device model on an I2C bus is to the simulator.
//
// A transfer is a list of messages. For each message addressed to it the
// device sees start() (the address phase; answering false leaves the address
// unacknowledged), then write() with the message's bytes or read() for the
// bytes it drives; after the last message of the transfer, or after a
// failure, every device that took part sees stop(). Several devices may
// answer at one address (two bus-switch channels open onto the same
// expander address): all of them get the writes, and their read bytes are
// ANDed, as on the open-drain wire.
#pragma once

#include "CommandResult.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class I2cSegment;

class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // The model's name, as "attach" knows it.
    virtual std::string_view model() const = 0;

    virtual bool start(bool read)
    {
        (void)read;
        return true;
    }
    // Returns how many of the bytes the device acknowledged; fewer than all
    // ends the transfer with a NAK on the next byte.
    virtual std::size_t write(std::span<const std::uint8_t> bytes) = 0;
    virtual void read(std::span<std::uint8_t> out) = 0;
    virtual void stop() { }

    // What answers at `address` now, for a device attached at `attached`:
    // the device itself at its own address, nothing elsewhere. Chips that
    // are given their addresses at run time (a chain of volume controllers)
    // answer with the member that holds `address`.
    virtual I2cDevice* answering(std::uint8_t address, std::uint8_t attached)
    {
        return address == attached ? this : nullptr;
    }

    // Bus switches: the segments behind the device that are connected now,
    // and the segment behind one channel (for attaching devices there).
    virtual std::vector<I2cSegment*> openSegments() { return {}; }
    virtual I2cSegment* channel(unsigned number)
    {
        (void)number;
        return nullptr;
    }

    // The model's own control commands ("device ... ARGS").
    virtual CommandResult command(std::span<const std::string> args)
    {
        (void)args;
        return CommandResult::fail("this model takes no commands");
    }
    // One line on the device's state, for "devices".
    virtual std::string describe() const { return {}; }
};

} // namespace boardsim
