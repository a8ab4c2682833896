// A blocking TCP connection to the control server, speaking its frames,
// with a deadline on every wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tesktest {

struct ControlFrame {
    uint32_t type = 0;
    std::string body;
};

std::string controlFrame(uint32_t type, const std::string& body);
std::string controlHeader(uint32_t total, uint32_t type);
std::string beU32(uint32_t value);
// An LL_REQUEST with the rid and JSON text.
std::string controlRequest(uint32_t rid, const std::string& json);

class ControlConnection {
public:
    ControlConnection(const std::string& addr, int port);
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    void send(const std::string& bytes);
    // The next frame, or nullopt when the connection closed or the time
    // ran out first (closed() tells which).
    std::optional<ControlFrame> read(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // True when the server closed the connection within the timeout;
    // frames arriving meanwhile are dropped.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool closed() const { return closed_; }
    void close();

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

} // namespace tesktest
