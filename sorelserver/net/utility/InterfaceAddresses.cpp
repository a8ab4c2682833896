/*
 * Asks the kernel for the interfaces' addresses, through one datagram socket per address family.
 * The sockets carry no traffic and only serve as handles for the ioctl calls, one listing the
 * interfaces and one reading an address. Each numeric text goes through a callback to the
 * collecting function, which parses it. A failed system call means fewer entries, not an error.
 */
#include "net/utility/InterfaceAddresses.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace utility {

namespace {

using address_callback = std::function<void(const char* numeric)>;

constexpr std::size_t interface_list_size = 16384;

void show_interface(int fd, const ifreq& entry, const address_callback& callback)
{
    // Only the name is copied: it selects the interface, and the ioctl overwrites the address part
    // of the request.
    ifreq request {};
    std::memcpy(request.ifr_name, entry.ifr_name, sizeof request.ifr_name);
    if (::ioctl(fd, SIOCGIFADDR, &request) != 0) {
        return;
    }
    const sockaddr& address = request.ifr_addr;
    if (address.sa_family != AF_INET && address.sa_family != AF_INET6) {
        return;
    }
    char numeric[128];
    if (::getnameinfo(&address, sizeof(sockaddr), numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) {
        return;
    }
    callback(numeric);
}

void list_interfaces(int fd, const address_callback& callback)
{
    alignas(ifreq) char buffer[interface_list_size];
    ifconf list {};
    list.ifc_len = sizeof buffer;
    list.ifc_buf = buffer;
    if (::ioctl(fd, SIOCGIFCONF, &list) != 0) {
        return;
    }
    const auto* entries = reinterpret_cast<const ifreq*>(buffer);
    // The kernel has set ifc_len to the bytes it filled in, so with entries of 40 bytes a length
    // of 80 gives 2.
    const std::size_t count = static_cast<std::size_t>(list.ifc_len) / sizeof(ifreq);
    for (std::size_t i = 0; i < count; ++i) {
        show_interface(fd, entries[i], callback);
    }
}

void show_all_interfaces(int family, const address_callback& callback)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    list_interfaces(fd, callback);
    ::close(fd);
}

} // namespace

std::vector<asio::ip::address> get_interface_addresses()
{
    std::vector<asio::ip::address> addresses;
    show_all_interfaces(AF_INET,
        [&addresses](const char* numeric) { addresses.emplace_back(asio::ip::make_address_v4(numeric)); });
    show_all_interfaces(AF_INET6,
        [&addresses](const char* numeric) { addresses.emplace_back(asio::ip::make_address_v6(numeric)); });
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

} // namespace utility
