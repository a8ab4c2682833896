/*
 * Owns the devices on a wire and walks the tree that bus switches form: reachable follows the
 * channels open now, visit goes through closed ones too.
 */
#include "I2cSegment.h"

#include "Hex.h"

namespace boardsim {

I2cSegment::~I2cSegment() = default;

bool I2cSegment::attach(std::uint8_t address, std::unique_ptr<I2cDevice> device)
{
    // A taken address keeps its device, and the one passed in is destroyed.
    return devices_.emplace(address, std::move(device)).second;
}

bool I2cSegment::detach(std::uint8_t address)
{
    return devices_.erase(address) > 0;
}

I2cDevice* I2cSegment::find(std::uint8_t address) const
{
    const auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second.get();
}

void I2cSegment::reachable(std::uint8_t address, std::vector<I2cDevice*>& out) const
{
    for (const auto& [addr, device] : devices_) {
        // Every device is asked, not just the one stored under the address, since a chip may
        // answer elsewhere.
        if (I2cDevice* answering = device->answering(address, addr)) {
            out.push_back(answering);
        }
        for (const I2cSegment* behind : device->openSegments()) {
            behind->reachable(address, out);
        }
    }
}

void I2cSegment::visit(const std::string& where,
    const std::function<void(const std::string&, std::uint8_t, I2cDevice&)>& fn) const
{
    for (const auto& [addr, device] : devices_) {
        fn(where, addr, *device);
        // The first null channel ends the walk, so a switch must number its channels from 0
        // without gaps.
        for (unsigned ch = 0;; ++ch) {
            const I2cSegment* behind = device->channel(ch);
            if (behind == nullptr) {
                break;
            }
            behind->visit(where + ":" + hexByte(addr) + "." + std::to_string(ch), fn);
        }
    }
}

} // namespace boardsim
