// Whether a test runs inside scripts/sandbox, and how it reaches the LAN
// peer there. Tests that change addresses, multicast or broadcast, or talk
// to the LAN peer check first and fail with the reason outside the sandbox,
// so they never touch this machine's real network.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testkit {

// Empty inside the sandbox with its LAN namespace; otherwise what is
// missing, for the test's failure message.
std::string sandboxProblem();
bool insideSandbox();

// The sandbox's addresses and the LAN peer's command prefix.
struct SandboxLan {
    std::string unit_address; // 198.51.100.2
    std::string peer_address; // 198.51.100.1
    std::string unit_interface; // veth-unit
    std::string peer_interface; // veth-lan
    std::string lan_exec; // runs a command in the peer's namespace
};
const SandboxLan& sandboxLan();

// `argv` to run on the LAN peer (the sandbox's lan-exec in front).
std::vector<std::string> onLanPeer(std::vector<std::string> argv);

// A socket (SOCK_DGRAM, SOCK_STREAM) made in the LAN peer's namespace: what
// it sends and receives crosses the veth pair like a second machine's
// traffic. Throws std::system_error when it cannot be made.
int peerSocket(int type);

// Runs `work` on a thread that has entered the peer's network namespace
// (sockets it makes belong there); throws when it cannot enter.
void inPeerNamespace(const std::function<void()>& work);

} // namespace testkit
