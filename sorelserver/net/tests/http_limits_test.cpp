// The limits that keep the HTTP server up against hostile clients: the
// bound on a request head, the head deadline, the connection cap and the
// pause after a failed accept.
#include "ChildProcess.h"
#include "net/http/server.h"
#include "support/LoopbackClient.h"
#include "support/StockReplies.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nettest::exchange;
using nettest::LoopbackClient;
using nettest::stock400;
using ::testing::StartsWith;

const std::string answerX = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Type: text/plain\r\n\r\ny";

std::unique_ptr<http::server::server> serveX(const http::server::server_limits& limits = {})
{
    auto server = http::server::create("127.0.0.1", 0, limits);
    http::server::add_content_provider(*server, "/x", [](const std::string&) { return std::string("y"); });
    return server;
}

TEST(HeadLimit, OneMebibyteHeaderLineGets400AndMemoryStaysFlat)
{
    auto server = serveX();
    const int port = http::server::port(*server);
    const std::string request = "GET /x HTTP/1.0\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    exchange(port, "GET /x HTTP/1.0\r\n\r\n"); // the server's first allocations
    const long before = nettest::residentBytes();

    LoopbackClient client(port);
    // The server answers after 16 KiB and drains the rest, so the whole
    // send completes and the reply is still there to read.
    EXPECT_TRUE(client.send(request));
    EXPECT_EQ(client.readToEnd(), stock400);
    EXPECT_LT(nettest::residentBytes() - before, 2L << 20);
}

TEST(ConnectionCap, FiveHundredIdleConnectionsDoNotLockOutARealOne)
{
    // Idle clients that held their places would keep the real one out until
    // their head deadline, four minutes here; making room for it takes the
    // server a moment, so a bound far below the deadline tells the two apart
    // even on a slow run.
    http::server::server_limits limits;
    limits.head_timeout = std::chrono::minutes(4);
    auto server = serveX(limits);
    const int port = http::server::port(*server);
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
    }
    // Let the server accept the crowd before the real client comes.
    std::this_thread::sleep_for(50ms);
    LoopbackClient client(port);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send("GET /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(60s), answerX);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ConnectionCap, OldestIdleConnectionMakesRoom)
{
    http::server::server_limits limits;
    limits.max_connections = 2;
    auto server = serveX(limits);
    const int port = http::server::port(*server);
    LoopbackClient oldest(port);
    std::this_thread::sleep_for(20ms);
    LoopbackClient younger(port);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(exchange(port, "GET /x HTTP/1.0\r\n\r\n"), answerX);
    EXPECT_TRUE(oldest.waitClosed(60s));
    EXPECT_FALSE(younger.waitClosed(50ms));
}

TEST(HeadDeadline, ConfiguredDeadlineClosesASilentClient)
{
    http::server::server_limits limits;
    limits.head_timeout = 200ms;
    auto server = serveX(limits);
    LoopbackClient silent(http::server::port(*server));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.readToEnd(60s), std::optional<std::string>(""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

// The product's own deadline, once, in real time.
TEST(HeadDeadline, ClientTricklingOneByteEveryNineSecondsIsClosedTenSecondsAfterAccept)
{
    auto server = serveX();
    LoopbackClient slow(http::server::port(*server));
    const auto accepted = std::chrono::steady_clock::now();
    ASSERT_TRUE(slow.send("G"));
    EXPECT_FALSE(slow.waitClosed(9s));
    ASSERT_TRUE(slow.send("E"));
    const auto sentLast = std::chrono::steady_clock::now();
    EXPECT_EQ(slow.readToEnd(60s), std::optional<std::string>(""));
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_GE(closed - accepted, 9900ms);
    // A deadline that each byte restarted would close the connection ten
    // seconds after the last one at the earliest; counted from the accept,
    // it closes about a second after it.
    EXPECT_LT(closed - sentLast, 9s);
}

// A server in a child process whose descriptors are limited to 64.
class LimitedServer {
public:
    // The server prints its port, then serves until its input closes.
    LimitedServer()
        : child_({SOREL_HTTP_SERVE}, ChildOptions {.pipeInput = true, .outputOnly = true, .maxOpenFiles = 64})
    {
        port_ = std::atoi(child_.takeLine(60s).value_or("").c_str());
    }

    ~LimitedServer()
    {
        child_.closeInput();
        (void)child_.finish(30s);
    }

    int port() const { return port_; }

    // User and system time the child has used, in clock ticks.
    long cpuTicks() const
    {
        std::ifstream stat("/proc/" + std::to_string(child_.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stol(field);
            } else if (i == 15) {
                stime = std::stol(field);
            }
        }
        return utime + stime;
    }

private:
    ChildProcess child_;
    int port_ = 0;
};

TEST(AcceptFailure, OutOfDescriptorsTheListenerPausesAndRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the sanitizers' runtime needs descriptors of its own and misreports once they have run out";
#endif
    LimitedServer server;
    ASSERT_GT(server.port(), 0);
    {
        std::vector<std::unique_ptr<LoopbackClient>> crowd;
        for (int i = 0; i < 80; ++i) {
            crowd.push_back(std::make_unique<LoopbackClient>(server.port()));
        }
        std::this_thread::sleep_for(200ms);
        const long before = server.cpuTicks();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double share = static_cast<double>(server.cpuTicks() - before) / sysconf(_SC_CLK_TCK) / seconds;
        EXPECT_LT(share, 0.05);
    }
    // The crowd has gone; once the server has closed its side of their
    // connections it accepts again, this client's connection among those
    // still queued, and serves it.
    LoopbackClient client(server.port());
    ASSERT_TRUE(client.send("GET /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(client.readToEnd(60s), answerX);
}

} // namespace
