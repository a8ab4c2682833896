// SSDP, the discovery protocol of UPnP: one session per local IPv4 address
// announces the device on 239.255.255.250 port 1900 and answers the
// searches for its notification type that come from its own subnet.
//
//     auto session = upnp::service::create("198.51.100.2", [] {
//         return upnp::service::Service{"upnp:rootdevice", "uuid:...",
//                                       "http://{{ip}}:8080/Device.xml", "OS/1.0, UPnP/1.0, Product/1.0"};
//     });
//
// A session sends "ssdp:alive" when it is created and again every half of
// the advertised lifetime, "ssdp:update" on request and "ssdp:byebye" when
// it is destroyed. It asks its provider again for every message, so the
// identity is never cached.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace upnp {

inline constexpr const char* multicast_ip = "239.255.255.250";

enum class NotificationType { none = 0, alive = 1, byebye = 2, update = 3 };

// "ssdp:alive" for none and alive, "ssdp:byebye", "ssdp:update"; any other
// value throws std::logic_error "type not valid".
std::string to_string(NotificationType type);

// The exact, case-sensitive inverse of to_string; none for anything else.
NotificationType from_string(const std::string& text);

// The handle of one running session; destroying it ends the session.
class Session {
public:
    virtual ~Session() = default;

protected:
    Session() = default;
};

namespace service {

// The identity a session announces. The placeholder "{{ip}}" in location
// is replaced by the session's own address.
struct Service {
    std::string nt;
    std::string usn;
    std::string location;
    std::string server;
};

using Provider = std::function<Service()>;

// The session's timing. The defaults are the product's; tests shorten them.
struct Timing {
    // Alive is repeated at half the advertised lifetime of 1800 s, so that
    // a searcher's cache never runs out while the session lives.
    std::chrono::milliseconds announce_interval {std::chrono::seconds(900)};
    // A notification whose send fails is sent again this long after.
    std::chrono::milliseconds retry_delay {std::chrono::seconds(1)};
};

// Binds 0.0.0.0:1900 with address reuse, joins the group on the interface
// that carries address, starts answering searches and announces
// "ssdp:alive" before it returns. Throws on an address that is not dotted
// IPv4 (std::system_error), on socket, bind or group-join failures
// (std::system_error whose text begins "open", "set_option" or "bind"), on
// an address no interface carries (std::runtime_error) and on an empty
// provider (std::bad_function_call); nothing is left running then.
std::unique_ptr<Session> create(const std::string& address, Provider provider);
std::unique_ptr<Session> create(const std::string& address, Provider provider, const Timing& timing);

// Increments the session's boot id and announces "ssdp:update". A session
// not made by create: std::bad_cast.
void notify_updated(Session& session);

// The dotted IPv4 addresses of the machine's interfaces, loopback (127/8)
// left out, in interface order; std::runtime_error "no interface address
// found" when none remains.
std::vector<std::string> get_local_ip_addresses_v4();

// The first of them; std::runtime_error "no interface address" when none.
std::string get_local_ip_address_v4();

} // namespace service
} // namespace upnp
