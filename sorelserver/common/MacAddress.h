// The hardware address of a network interface, chosen by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace utility {

using MacAddress = std::array<uint8_t, 6>;

// The address of the first interface with an IPv4 address whose name
// contains a match of pattern (a POSIX extended regular expression, case
// ignored; empty matches every name) and that is no loopback. Throws
// std::runtime_error "Failed to get MAC address" when none has one, and
// the standard library's regex_error for an invalid pattern.
MacAddress get_hw_address(const std::string& pattern);

// The same, logging the address found at DEBUG.
MacAddress get_mac_address(const std::string& pattern);

} // namespace utility
