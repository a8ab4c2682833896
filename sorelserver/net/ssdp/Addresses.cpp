/*
 * Narrows the host's interface addresses to the IPv4 ones outside loopback and returns them all or
 * just the first; both public functions throw std::runtime_error when none is left.
 */
#include "net/ssdp/Ssdp.h"
#include "net/utility/InterfaceAddresses.h"

#include <stdexcept>

namespace upnp::service {

namespace {

// The IPv4 addresses outside the loopback network, in interface order.
std::vector<std::string> usable_addresses_v4()
{
    std::vector<std::string> result;
    for (const auto& address : utility::get_interface_addresses()) {
        if (address.is_v4() && (address.to_v4().to_uint() >> 24) != 127) {
            result.push_back(address.to_string());
        }
    }
    return result;
}

} // namespace

std::vector<std::string> get_local_ip_addresses_v4()
{
    std::vector<std::string> addresses = usable_addresses_v4();
    if (addresses.empty()) {
        throw std::runtime_error("no interface address found");
    }
    return addresses;
}

std::string get_local_ip_address_v4()
{
    std::vector<std::string> addresses = usable_addresses_v4();
    if (addresses.empty()) {
        throw std::runtime_error("no interface address");
    }
    return addresses.front();
}

} // namespace upnp::service
