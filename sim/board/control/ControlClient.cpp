/*
 * Sends text commands over a connected Unix socket and turns each answer into a reply struct. A
 * call to connect() must succeed before run() can do anything but fail. run() writes one line,
 * reads a status line, then reads as many output lines as that status announces; readLine() keeps
 * surplus received bytes in buffer_ for the next call.
 */
#include "ControlClient.h"

#include "UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace boardsim {

ControlClient::~ControlClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ControlClient::connect(const std::string& socketName, std::string& error)
{
    fd_ = connectUnix(socketName);
    if (fd_ < 0) {
        error = socketName + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ControlClient::readLine(std::string& line)
{
    for (;;) {
        // One recv may bring several lines: from "ok 1\nfoo\n" this returns "ok 1" and leaves
        // "foo\n" buffered.
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

ControlReply ControlClient::run(const std::string& command)
{
    ControlReply reply;
    if (fd_ < 0) {
        reply.error = "not connected";
        return reply;
    }
    // An embedded newline would reach the simulator as two commands, and the second answer would
    // be taken for the next command's.
    if (command.find('\n') != std::string::npos) {
        reply.error = "a command is one line";
        return reply;
    }
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that ends the
        // process.
        const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            reply.error = std::string("lost the simulator: ") + std::strerror(errno);
            return reply;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string head;
    if (!readLine(head)) {
        reply.error = "lost the simulator";
        return reply;
    }
    if (head.rfind("error: ", 0) == 0) {
        reply.error = head.substr(7);
        return reply;
    }
    if (head.rfind("ok ", 0) != 0) {
        reply.error = "unexpected reply: " + head;
        return reply;
    }
    unsigned long count = 0;
    try {
        count = std::stoul(head.substr(3));
    } catch (const std::exception&) {
        reply.error = "unexpected reply: " + head;
        return reply;
    }
    for (unsigned long i = 0; i < count; ++i) {
        std::string l;
        if (!readLine(l)) {
            // Lines already read stay in the reply, but ok remains false.
            reply.error = "lost the simulator";
            return reply;
        }
        reply.lines.push_back(std::move(l));
    }
    reply.ok = true;
    return reply;
}

} // namespace boardsim
