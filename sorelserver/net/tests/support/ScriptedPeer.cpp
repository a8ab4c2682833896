/*
 * Serves a single client from a thread of its own, so that a test can act as that client. The
 * constructor listens on loopback and starts serve(), which reads the request head, passes it to
 * request() through a promise and then plays the steps. The waits in serve() also watch a pipe, to
 * which the destructor writes, so that joining the thread need not wait for a client or for a
 * pause to end.
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

ScriptedPeer::ScriptedPeer(std::vector<Step> script, bool keepOpen)
    : requestFuture_(request_.get_future())
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is still 0, so bind() picks a free one and getsockname() reads it back.
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listener_, 4) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0
        || ::pipe2(wake_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot set up the scripted peer";
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread(
        [this, script = std::move(script), keepOpen]() mutable { serve(std::move(script), keepOpen); });
}

ScriptedPeer::~ScriptedPeer()
{
    if (wake_[1] >= 0) {
        [[maybe_unused]] auto written = ::write(wake_[1], "x", 1);
    }
    if (thread_.joinable()) {
        // Must come before the closing below, as serve() may still be polling these descriptors.
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string ScriptedPeer::request()
{
    if (requestFuture_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the client sent no request";
        return "";
    }
    // get() empties the future, so request() can be called only once per peer.
    return requestFuture_.get();
}

void ScriptedPeer::serve(std::vector<Step> script, bool keepOpen)
{
    // Waits for the socket or for destruction; false on destruction.
    auto wait = [this](int fd, int timeoutMs) {
        // The byte in the pipe is not read, so once it is there every later wait returns false as
        // well. A time-out returns true, which is how a pause ends normally.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        return ::poll(fds, 2, timeoutMs) >= 0 && !(fds[1].revents & POLLIN);
    };
    if (!wait(listener_, -1)) {
        request_.set_value("");
        return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char c;
    // Reading byte by byte takes nothing beyond the empty line. A client that closes early ends
    // the loop with a partial head.
    while (head.find("\r\n\r\n") == std::string::npos && wait(client, -1) && ::recv(client, &c, 1, 0) == 1) {
        head.push_back(c);
    }
    request_.set_value(head);
    for (const Step& step : script) {
        if (const auto* bytes = std::get_if<std::string>(&step)) {
            [[maybe_unused]] auto sent = ::send(client, bytes->data(), bytes->size(), MSG_NOSIGNAL);
        } else if (!wait(-1, static_cast<int>(std::get<Pause>(step).time.count()))) {
            break;
        }
    }
    if (keepOpen) {
        // poll() ignores a negative descriptor, so only the destructor ends this wait.
        wait(-1, -1);
    }
    ::close(client);
}

} // namespace nettest
