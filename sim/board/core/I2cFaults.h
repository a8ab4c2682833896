// Faults injected from the control socket, by bus and 7-bit address: the
// address left unacknowledged, a transfer that hangs until the adapter
// gives up, a read that delivers fewer bytes than asked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace boardsim {

class I2cFaults {
public:
    enum class Kind { Nak, Hang, Short };

    // Arms a fault for the next `count` uses; a count of 0 keeps it until
    // cleared. For Hang the value is milliseconds, for Short a byte count.
    void arm(int bus, std::uint8_t address, Kind kind, std::uint32_t value, std::uint32_t count);
    void clear(int bus, std::uint8_t address);
    // Uses up one application of an armed fault and returns its value.
    std::optional<std::uint32_t> take(int bus, std::uint8_t address, Kind kind);
    std::vector<std::string> describe() const;

    static const char* name(Kind kind);

private:
    struct Fault {
        std::uint32_t value;
        std::uint32_t remaining; // 0: until cleared
    };
    std::map<std::tuple<int, std::uint8_t, Kind>, Fault> faults_;
};

} // namespace boardsim
