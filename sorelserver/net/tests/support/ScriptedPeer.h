// A loopback TCP server that plays a script to the first client: it reads
// the client's request head, then sends pieces with pauses between them,
// and at the end closes or keeps the connection open.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace nettest {

class ScriptedPeer {
public:
    struct Pause {
        std::chrono::milliseconds time;
    };
    using Step = std::variant<std::string, Pause>;

    // keepOpen: after the script, hold the connection until destruction.
    explicit ScriptedPeer(std::vector<Step> script, bool keepOpen = false);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }

    // The request head the client sent, up to and including its empty line.
    std::string request();

private:
    void serve(std::vector<Step> script, bool keepOpen);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::promise<std::string> request_;
    std::future<std::string> requestFuture_;
    std::thread thread_;
};

} // namespace nettest
