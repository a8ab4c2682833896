/*
 * Reads the sandbox's settings from the environment and lets a test act as the LAN peer, either by
 * prefixing a command or by entering the peer's network namespace on a separate thread. Both
 * sandboxProblem and onLanPeer rely on sandboxLan.
 */
#include "Sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace testkit {

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The sandbox names the peer's namespace for `ip netns`.
constexpr const char* kPeerNamespace = "/run/netns/lan";

} // namespace

std::string sandboxProblem()
{
    if (env("VERDANE_SANDBOX_INSIDE") != "1") {
        return "not inside scripts/sandbox: this test needs the sandbox's namespaces and never uses this "
               "machine's real network";
    }
    if (sandboxLan().lan_exec.empty() || access(kPeerNamespace, R_OK) != 0) {
        return std::string("the sandbox made no LAN namespace (") + kPeerNamespace + ")";
    }
    return "";
}

bool insideSandbox()
{
    return sandboxProblem().empty();
}

const SandboxLan& sandboxLan()
{
    // Filled at the first call and kept, so later changes to the environment are not seen.
    static const SandboxLan lan {env("VERDANE_UNIT_ADDR"), env("VERDANE_LAN_ADDR"), env("VERDANE_LAN_IF"),
        "veth-lan", env("VERDANE_LAN_EXEC")};
    return lan;
}

std::vector<std::string> onLanPeer(std::vector<std::string> argv)
{
    // Without a prefix the command becomes an argument of /bin/false and fails, instead of running
    // on this machine.
    argv.insert(argv.begin(), sandboxLan().lan_exec.empty() ? std::string("/bin/false") : sandboxLan().lan_exec);
    return argv;
}

void inPeerNamespace(const std::function<void()>& work)
{
    // A namespace belongs to a thread: a short-lived one enters it, so the
    // test's own threads stay in the unit's.
    int error = 0;
    std::thread peer([&] {
        const int ns = open(kPeerNamespace, O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            error = errno;
        } else {
            // Must not throw: an exception leaving a thread's function ends the whole process.
            work();
        }
        if (ns >= 0) {
            close(ns);
        }
    });
    // The join lets the thread use local variables by reference and makes its write to error
    // visible here.
    peer.join();
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), std::string("entering ") + kPeerNamespace);
    }
}

int peerSocket(int type)
{
    int fd = -1;
    int error = 0;
    inPeerNamespace([&] {
        // A socket stays in the namespace it was made in, so any thread can use it afterwards.
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        // errno belongs to the thread, so it has to be copied before this one ends.
        error = errno;
    });
    if (fd < 0) {
        throw std::system_error(error, std::generic_category(), "socket in the peer's namespace");
    }
    return fd;
}

} // namespace testkit
