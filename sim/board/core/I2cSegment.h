// One stretch of I2C wire: the devices on it by 7-bit address. A bus has a
// root segment; a bus switch has one segment behind each channel.
#pragma once

#include "I2cDevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace boardsim {

class I2cSegment {
public:
    I2cSegment() = default;
    I2cSegment(const I2cSegment&) = delete;
    I2cSegment& operator=(const I2cSegment&) = delete;
    ~I2cSegment();

    // False when the address is taken on this segment.
    bool attach(std::uint8_t address, std::unique_ptr<I2cDevice> device);
    bool detach(std::uint8_t address);
    I2cDevice* find(std::uint8_t address) const;

    // Every device that hears `address` now: on this segment and behind the
    // open channels of the switches on it.
    void reachable(std::uint8_t address, std::vector<I2cDevice*>& out) const;

    // Visits every device, switches' segments included, with a path prefix
    // such as "1:0x76.2" naming where it sits.
    void visit(const std::string& where,
        const std::function<void(const std::string&, std::uint8_t, I2cDevice&)>& fn) const;

private:
    std::map<std::uint8_t, std::unique_ptr<I2cDevice>> devices_;
};

} // namespace boardsim
