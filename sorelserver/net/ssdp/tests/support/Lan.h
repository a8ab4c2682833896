// The unit and its LAN peer as the test sandbox makes them: the unit in the
// test's own network namespace, the peer in the namespace "lan" at the
// other end of a veth pair. Sockets made here for the peer live in the
// peer's namespace, so what they send and receive crosses the veth like a
// second machine's traffic. Nothing here reaches a real network.
#pragma once

#include "Sandbox.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lan {

using Sandbox = testkit::SandboxLan;

// Success inside the sandbox; otherwise a failure naming what is missing.
// Every test that uses the LAN asserts it first, so that outside the
// sandbox it fails with the reason instead of touching the real network.
testing::AssertionResult inside_sandbox();
const Sandbox& sandbox();

struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command in the unit's namespace, or in the peer's; the
// status is the command's exit status.
Output run(const std::string& command);
Output run_on_peer(const std::string& command);

struct Datagram {
    std::string text;
    std::string from;
    unsigned short port = 0;
};

// A UDP socket in the peer's namespace.
class PeerUdp {
public:
    // Bound to address and port (0: any port), with address reuse so that
    // several may share the SSDP port.
    PeerUdp(const std::string& address, unsigned short port);
    ~PeerUdp();
    PeerUdp(const PeerUdp&) = delete;
    PeerUdp& operator=(const PeerUdp&) = delete;

    // Joins 239.255.255.250 on the interface with interface_address.
    void join_ssdp_group(const std::string& interface_address);
    // Multicasts leave through the interface with interface_address.
    void multicast_from(const std::string& interface_address);

    void send_to(const std::string& text, const std::string& address, unsigned short port);
    // Sends an M-SEARCH body to the SSDP group.
    void search(const std::string& text);

    // The next datagram, or nothing when none came within timeout.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout);
    // Every datagram that comes within duration.
    std::vector<Datagram> receive_for(std::chrono::milliseconds duration);

    unsigned short port() const;

private:
    int fd_;
};

// The peer's view of the SSDP group: bound to port 1900, joined on the
// peer's address. It also sees the peer's own searches; filter by sender.
std::unique_ptr<PeerUdp> ssdp_listener();

// What the peer hears from from, within duration.
std::vector<Datagram> datagrams_from(
    PeerUdp& socket, const std::string& from, std::chrono::milliseconds duration);

// What the peer hears from from (from anyone when empty) once it has heard
// count of them: waits for those up to timeout, which only bounds a test
// whose datagrams never come, then listens on for quiet, so that any sent
// right after them are there too.
std::vector<Datagram> await_datagrams(PeerUdp& socket, const std::string& from, std::size_t count,
    std::chrono::milliseconds timeout = std::chrono::seconds(60),
    std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

struct HttpResponse {
    int status = 0;
    // Names as sent.
    std::map<std::string, std::string> headers;
    std::string body;
};

// An HTTP/1.0 GET made from the peer's namespace; nothing (and a test
// failure) when the connection fails.
std::optional<HttpResponse> http_get(const std::string& host, unsigned short port, const std::string& path);

// The same from the unit's own namespace (for its loopback address).
std::optional<HttpResponse> http_get_on_unit(
    const std::string& host, unsigned short port, const std::string& path);

// Whether something in the unit's namespace accepts connections there.
bool listening_on_unit(const std::string& host, unsigned short port);

// The header lines of an SSDP message by upper-cased name.
std::map<std::string, std::string> headers_of(const std::string& message);

} // namespace lan
