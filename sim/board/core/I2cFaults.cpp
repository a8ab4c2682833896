/*
 * Keeps armed faults in a map keyed by bus, address and kind, so different kinds at one address
 * run down independently. arm fills an entry, take reads it and uses it up, and clear drops every
 * kind for the address.
 */
#include "I2cFaults.h"

#include "Hex.h"

namespace boardsim {

void I2cFaults::arm(int bus, std::uint8_t address, Kind kind, std::uint32_t value, std::uint32_t count)
{
    // Arming again replaces both value and count; what was left is not added.
    faults_[{bus, address, kind}] = {value, count};
}

void I2cFaults::clear(int bus, std::uint8_t address)
{
    for (const Kind kind : {Kind::Nak, Kind::Hang, Kind::Short}) {
        faults_.erase({bus, address, kind});
    }
}

std::optional<std::uint32_t> I2cFaults::take(int bus, std::uint8_t address, Kind kind)
{
    const auto it = faults_.find({bus, address, kind});
    if (it == faults_.end()) {
        return std::nullopt;
    }
    const std::uint32_t value = it->second.value;
    // A count of 2 goes to 1, then to 0 and is erased; a fault armed with 0 skips the decrement
    // and stays.
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        faults_.erase(it);
    }
    return value;
}

std::vector<std::string> I2cFaults::describe() const
{
    std::vector<std::string> out;
    for (const auto& [key, fault] : faults_) {
        const auto& [bus, address, kind] = key;
        std::string line = "fault " + std::to_string(bus) + " " + hexByte(address) + " " + name(kind);
        if (kind != Kind::Nak) {
            line += " " + std::to_string(fault.value);
        }
        line += fault.remaining == 0 ? " always" : " " + std::to_string(fault.remaining);
        out.push_back(line);
    }
    return out;
}

const char* I2cFaults::name(Kind kind)
{
    switch (kind) {
    case Kind::Nak:
        return "nak";
    case Kind::Hang:
        return "hang";
    case Kind::Short:
        return "short";
    }
    return "?";
}

} // namespace boardsim
