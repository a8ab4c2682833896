/*
 * Asks the kernel for the interfaces with an IPv4 address through a short-lived datagram socket
 * and returns the hardware address of the first that fits. Candidates are tried in the order
 * listed. One that does not match, is a loopback or fails a query is passed over, while a failure
 * of the socket or of the list itself throws at once.
 */
#include "common/MacAddress.h"

#include "common/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <regex>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace utility {

namespace {

// Closes the socket on every way out of the query.
class Socket {
public:
    Socket()
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Throwing here means the destructor never runs, so close is not called on a negative
        // descriptor.
        if (fd_ < 0) {
            throw std::runtime_error("socket error " + std::to_string(errno));
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// Copies an interface name into a request, bounded by the field.
void setName(ifreq& request, const std::string& name)
{
    std::memset(&request, 0, sizeof request);
    // The cap and the cleared request keep the name terminated; a longer one is cut.
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), size_t {IFNAMSIZ - 1}));
}

} // namespace

MacAddress get_hw_address(const std::string& pattern)
{
    Socket sock;

    // The list holds only interfaces that have an IPv4 address.
    ifreq entries[32] = {};
    ifconf list {};
    // Goes in as the buffer's size and comes back as the bytes filled: with 40-byte entries, 80
    // bytes make a count of 2.
    list.ifc_len = sizeof entries;
    list.ifc_req = entries;
    if (::ioctl(sock.fd(), SIOCGIFCONF, &list) < 0) {
        throw std::runtime_error("ioctl error " + std::to_string(errno));
    }

    const std::regex expression(pattern, std::regex::extended | std::regex::icase);
    const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count; ++i) {
        const std::string name(entries[i].ifr_name, ::strnlen(entries[i].ifr_name, IFNAMSIZ));
        if (!pattern.empty() && !std::regex_search(name, expression)) {
            continue;
        }
        ifreq request;
        setName(request, name);
        if (::ioctl(sock.fd(), SIOCGIFFLAGS, &request) < 0 || (request.ifr_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // Flags and hardware address share storage in ifreq, so the request is built afresh for
        // the second query.
        setName(request, name);
        if (::ioctl(sock.fd(), SIOCGIFHWADDR, &request) < 0) {
            continue;
        }
        MacAddress address;
        std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
        return address;
    }
    throw std::runtime_error("Failed to get MAC address");
}

MacAddress get_mac_address(const std::string& pattern)
{
    const MacAddress address = get_hw_address(pattern);
    SOREL_LOG_DEBUG("MAC address for interface '%s': %02x:%02x:%02x:%02x:%02x:%02x", pattern.c_str(),
        address[0], address[1], address[2], address[3], address[4], address[5]);
    return address;
}

} // namespace utility
