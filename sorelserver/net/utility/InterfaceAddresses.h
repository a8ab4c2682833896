// The numeric addresses of the machine's network interfaces.
#pragma once

#include <asio/ip/address.hpp>
#include <vector>

namespace utility {

// IPv4 entries first, then IPv6, each in the order the system lists the
// interfaces, with runs of adjacent equal entries reduced to one. An
// interface that cannot be read is left out; only a numeric text that does
// not parse throws (std::system_error, invalid argument).
std::vector<asio::ip::address> get_interface_addresses();

} // namespace utility
