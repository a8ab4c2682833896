/*
 * Builds control frames and exchanges them with a server over TCP. A frame is a big-endian total
 * length, a big-endian type and a body, and the total includes the eight header bytes. Received
 * bytes gather in pending_, and read() cuts frames off its front, so a frame split over several
 * receives, or several frames in one, still come out whole and in order. waitClosed() is built on
 * read() and watches closed_, which a failed or ended receive sets and close() does not.
 */
#include "control_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tesktest {

std::string beU32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: 0x01020304 is shifted by 24, 16, 8 and 0 and gives 01 02 03 04.
        out[i] = static_cast<char>(value >> (24 - 8 * i));
    }
    return out;
}

static uint32_t readBeU32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Without the cast a byte above 0x7F could be a negative char, and its sign extension
        // would overwrite the higher bytes.
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

// The total is written as given, so a header can announce a length that no body matches.
std::string controlHeader(uint32_t total, uint32_t type)
{
    return beU32(total) + beU32(type);
}

std::string controlFrame(uint32_t type, const std::string& body)
{
    return controlHeader(static_cast<uint32_t>(body.size() + 8), type) + body;
}

std::string controlRequest(uint32_t rid, const std::string& json)
{
    // The rid takes the first four bytes of the body: with the JSON text {} the total is 8 + 4 + 2
    // = 14.
    return controlFrame(0x80000001u, beU32(rid) + json);
}

ControlConnection::ControlConnection(const std::string& addr, int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr.c_str(), &sin.sin_addr);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot connect to the control server");
    }
}

ControlConnection::~ControlConnection()
{
    close();
}

void ControlConnection::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second call, such as the destructor's after an explicit close(), do nothing
        // instead of closing a descriptor number that may be in use again.
        fd_ = -1;
    }
}

void ControlConnection::send(const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process. A send may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the server closed: the test sees it when reading
        }
        off += static_cast<size_t>(n);
    }
}

std::optional<ControlFrame> ControlConnection::read(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered frames are looked at before closed_ and the deadline, so those that arrived
        // ahead of the close are still delivered.
        if (pending_.size() >= 8) {
            uint32_t total = readBeU32(pending_, 0);
            // A total below 8 never yields a frame, which also keeps total - 8 from wrapping.
            if (total >= 8 && pending_.size() >= total) {
                ControlFrame frame{readBeU32(pending_, 4), pending_.substr(8, total - 8)};
                pending_.erase(0, total);
                return frame;
            }
        }
        if (closed_ || fd_ < 0) {
            return std::nullopt;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            // Covers a timeout as well as an interrupted poll; the deadline check above decides
            // whether to go on.
            continue;
        }
        char buffer[65536];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
        } else {
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
}

bool ControlConnection::waitClosed(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // read() comes back early with each frame, so the loop asks again with the time that is
        // left.
        pending_.clear();
        (void)read(left);
    }
    return closed_;
}

} // namespace tesktest
