// A plain blocking TCP client on the loopback interface, for talking to the
// servers under test byte for byte.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace nettest {

class LoopbackClient {
public:
    // Connects to 127.0.0.1:port, or to another numeric address; fails the
    // test when it cannot.
    explicit LoopbackClient(int port, const std::string& address = "127.0.0.1");
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends all bytes; false when the peer has gone.
    bool send(const std::string& bytes);

    // Reads until the peer closes its side; nullopt when that does not
    // happen within the time or the connection is reset.
    std::optional<std::string> readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Waits until the peer closes (end of stream or reset), discarding what
    // arrives; false on time-out.
    bool waitClosed(std::chrono::milliseconds timeout);

    void close();

private:
    int fd_ = -1;
};

// One request on a fresh connection; the whole answer up to the close.
std::string exchange(int port, const std::string& request);

// Resident memory of this process in bytes.
long residentBytes();

// Threads of this process.
int threadCount();

} // namespace nettest
