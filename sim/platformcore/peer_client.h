// Drives peer.py, the stand-in for the platform's core, from a test: starts
// it on the LAN peer or on the unit, sends it commands and reads the
// answers. See peer.py for the commands.
#pragma once

#include "ChildProcess.h"
#include "Sandbox.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace teskpeer {

// Empty inside the sandbox's namespaces; otherwise why a test that sends
// or receives network traffic must not run here.
using testkit::sandboxProblem;

struct Record {
    std::string key;
    std::optional<std::string> value; // nullopt: a key without value
    bool operator==(const Record&) const = default;
};
using Records = std::vector<Record>;

// One datagram as the peer received it.
struct Datagram {
    std::string srcAddr;
    int srcPort = 0;
    std::string dst; // the destination address in its IP header
    std::string bytes;
    // Set when the datagram is a well-formed packet ...
    std::optional<char> type;
    int version = 0;
    Records records;
    // ... and otherwise why not.
    std::string packetError;

    bool has(const std::string& key) const;
    // The last record's value of the key; nullopt when absent or null.
    std::optional<std::string> value(const std::string& key) const;
};

struct UdpOptions {
    std::string addr = "0.0.0.0";
    int port = 0;
    bool reuse = false;
    bool broadcast = false;
    std::vector<std::string> join; // interface addresses to join the discovery group on
    std::string multicastIf;
};

// One frame of the control connection as the peer received it.
struct ControlFrame {
    uint32_t type = 0;
    std::string body;
    double at = 0; // seconds since the connection was opened
    // For LL_REQUEST and LL_RESPONSE frames:
    uint32_t rid = 0;
    // For LL_REQUEST frames: the JSON text as sent.
    std::string text;
    // For LL_RESPONSE frames:
    int flags = 0;
    nlohmann::json json;
};

struct ControlReceived {
    std::vector<ControlFrame> frames;
    bool closed = false; // the other side closed the connection
};

class PeerProcess {
public:
    enum class Host { Lan, Unit };

    explicit PeerProcess(Host host);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends a command and returns its answer; throws std::runtime_error
    // when the peer fails it or does not answer.
    nlohmann::json request(const nlohmann::json& command, double answerWithinSeconds = 10);

    // Returns the bound port.
    int udpOpen(const std::string& name, const UdpOptions& options);
    void udpSend(
        const std::string& name, const std::string& addr, int port, char type, const Records& records);
    void udpSendRaw(const std::string& name, const std::string& addr, int port, const std::string& bytes);
    // Up to count datagrams, waiting at most timeoutSeconds in all.
    std::vector<Datagram> udpRecv(const std::string& name, size_t count, double timeoutSeconds);
    void udpClose(const std::string& name);

    // The control connection. Returns the peer's local port.
    int tcpConnect(const std::string& name, const std::string& addr, int port);
    // The control server's side, for a client under test: listens on
    // addr (loopback unless given) and returns the port; tcpAccept waits
    // for the next connection, which becomes connection name.
    int tcpListen(const std::string& listener, const std::string& addr = "127.0.0.1");
    void tcpAccept(const std::string& listener, const std::string& name, double timeoutSeconds = 5);
    // Each chunk goes in a send of its own, 50 ms apart.
    void tcpSend(const std::string& name, const std::vector<std::string>& chunks);
    // One frame of the type with any body.
    void tcpSendFrame(const std::string& name, uint32_t type, const std::string& body);
    // Up to count frames, until the endpoint closes or timeoutSeconds pass.
    ControlReceived tcpRecv(const std::string& name, size_t count, double timeoutSeconds);
    void tcpClose(const std::string& name);

private:
    std::unique_ptr<ChildProcess> peer_;
};

} // namespace teskpeer
