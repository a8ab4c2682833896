// A client of the simulator's control socket. Each command is one line;
// the simulator answers "ok N" and N lines of output, or "error: TEXT".
#pragma once

#include <string>
#include <vector>

namespace boardsim {

struct ControlReply {
    bool ok = false;
    std::vector<std::string> lines;
    std::string error;
};

class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // False, with `error` saying why, when the socket cannot be reached.
    bool connect(const std::string& socketName, std::string& error);
    bool connected() const { return fd_ >= 0; }
    // Runs one command; a lost connection comes back as an error reply.
    ControlReply run(const std::string& command);

private:
    bool readLine(std::string& line);
    int fd_ = -1;
    std::string buffer_;
};

} // namespace boardsim
