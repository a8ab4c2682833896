/*
 * Talks to a server under test over a blocking TCP socket, and reads this process's memory and
 * thread figures from /proc. The constructor connects and send() writes, while the two reading
 * methods poll before each recv() against a deadline, so that a silent peer leads to a time-out
 * and not to a hang. They share fd_, which is -1 when connecting failed or after close().
 * exchange() runs the whole sequence for one request.
 */
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

LoopbackClient::LoopbackClient(int port, const std::string& address)
{
    addrinfo hints {};
    // With both flags no name is looked up: the address must be numeric. An IPv6 text such as
    // "::1" works too, since the socket takes its family from the result.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        ADD_FAILURE() << "not a numeric address: " << address;
        return;
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
        ADD_FAILURE() << "cannot connect to " << address << " port " << port << ": " << std::strerror(errno);
        // Puts fd_ back to -1, so that connected() reports the failure.
        close();
    }
    ::freeaddrinfo(found);
}

LoopbackClient::~LoopbackClient()
{
    close();
}

void LoopbackClient::close()
{
    // Makes a second call harmless, such as the destructor's after an explicit close(). Otherwise
    // a descriptor that has since been given the same number could be closed.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool LoopbackClient::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; the SIGPIPE sent otherwise
        // would end the test process. After a partial write the loop goes on from done.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LoopbackClient::readToEnd(std::chrono::milliseconds timeout)
{
    // Fixed once, so a peer that trickles bytes cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd pfd {fd_, POLLIN, 0};
        // A time-out and an interrupted poll both go round again, where the time left decides.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) {
            return received;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A reset discards what has arrived so far: only an orderly end of stream yields a
            // result.
            return std::nullopt;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

bool LoopbackClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd {fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        // Unlike in readToEnd(), a reset counts as success here, because only the end of the
        // connection matters.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
}

std::string exchange(int port, const std::string& request)
{
    LoopbackClient client(port);
    // ASSERT_TRUE would not compile here, as it needs a function that returns void.
    EXPECT_TRUE(client.send(request));
    auto answer = client.readToEnd();
    EXPECT_TRUE(answer.has_value()) << "no complete answer to " << request;
    return answer.value_or("");
}

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    // The first two fields of statm are the total and the resident size, counted in pages.
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            // Each thread has one entry named by its number; the test for a dot leaves out "." and
            // "..".
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace nettest
