// The HTTP server end to end on loopback: exact bytes on the wire, the
// listener's life cycle and registrations while serving.
#include "net/http/server.h"
#include "support/LoopbackClient.h"
#include "support/StockReplies.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nettest::exchange;
using nettest::LoopbackClient;
using nettest::stock400;
using nettest::stock404;
using ::testing::StartsWith;

// Starts real servers on ports the system picks and talks to them with plain TCP clients,
// comparing whole replies byte for byte. The Server fixture registers one counted route, so a test
// can tell both what the client got and whether a provider ran. Requests are served apart from the
// test's thread, so state shared with providers or with the server's clock is atomic. The
// lifecycle tests create their own servers to check failed starts, destruction and reuse of a
// port.
const std::string deviceReply = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Type: text/xml\r\n\r\nX";

class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so tests do not collide; the real number has
        // to be read back from the server.
        server = http::server::create("127.0.0.1", 0);
        port = http::server::port(*server);
        http::server::add_content_provider(*server, "^/Device\\.xml", [this](const std::string&) {
            ++providerCalls;
            return std::string("X");
        });
    }

    std::unique_ptr<http::server::server> server;
    int port = 0;
    // Providers increment this while serving and the test's thread reads it, hence the atomic.
    std::atomic<int> providerCalls {0};
};

TEST_F(Server, AnswersTheDescriptionByteExactAndCloses)
{
    EXPECT_NE(port, 0);
    EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.0\r\n\r\n"), deviceReply);
    // A 1.1 request gets the very same bytes, status line included: the server answers as HTTP/1.0
    // whatever version was asked for.
    EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), deviceReply);
    EXPECT_EQ(providerCalls, 2);
}

TEST_F(Server, UnknownPathGetsTheStock404)
{
    ::testing::internal::CaptureStderr();
    const std::string answer = exchange(port, "GET /device.xml HTTP/1.0\r\n\r\n");
    // The capture ends once the client has its whole reply, so the line has to be written before
    // the connection is closed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Exception: no content match\n");
    EXPECT_EQ(answer, stock404);
    EXPECT_EQ(answer.size(), 156u);
}

TEST_F(Server, MalformedRequestsGetTheStock400AndNoProviderIsCalled)
{
    // The first four break the parser's grammar and the last four are well-formed heads whose
    // target the handler refuses. Both paths must end in the same reply.
    const std::string requests[] = {
        "GET / http/1.0\r\n\r\n",
        "GET / HTTP/1.0\n\n",
        "GET /a\tb HTTP/1.0\r\n\r\n",
        "G\x80T /Device.xml HTTP/1.0\r\n\r\n",
        "GET /a/../b HTTP/1.0\r\n\r\n",
        "GET /%2e%2e/b HTTP/1.0\r\n\r\n",
        "GET /x%2 HTTP/1.0\r\n\r\n",
        "GET http://h/Device.xml HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : requests) {
        EXPECT_EQ(exchange(port, request), stock400) << request;
    }
    EXPECT_EQ(providerCalls, 0);
}

TEST_F(Server, RequestSentOneBytePerWriteGetsTheSameReply)
{
    LoopbackClient client(port);
    // Without this option the system may join small writes into one segment; together with the
    // pause after each byte it lets the server see the head in many pieces.
    int one = 1;
    ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : std::string("GET /Device.xml HTTP/1.0\r\nHost: x\r\n\r\n")) {
        ASSERT_TRUE(client.send(std::string(1, c)));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.readToEnd(), deviceReply);
}

TEST_F(Server, PipelinedRequestsGetOneReplyAndAClose)
{
    const std::string twice = "GET /Device.xml HTTP/1.0\r\n\r\nGET /Device.xml HTTP/1.0\r\n\r\n";
    EXPECT_EQ(exchange(port, twice), deviceReply);
    // A body after the head is not read either, and does not cost the reply.
    EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody"), deviceReply);
    // One call for the pair and one for the request with a body; serving the second pipelined
    // request would have made it three.
    EXPECT_EQ(providerCalls, 2);
}

// Any client on the LAN can ask for paths nobody serves; what that writes
// is bounded per window, on the server's own clock.
TEST(ServerLog, ExceptionLinesAreLimitedPerWindowThenCounted)
{
    // Static so that the clock lambda can reach it without a capture, atomic because the server
    // reads the time while the test moves it.
    static std::atomic<std::chrono::steady_clock::rep> ticks {0};
    http::server::server_limits limits;
    limits.clock = [] {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load()));
    };
    auto server = http::server::create("127.0.0.1", 0, limits);
    const int port = http::server::port(*server);
    const auto advance = [](std::chrono::steady_clock::duration by) { ticks += by.count(); };

    ::testing::internal::CaptureStderr();
    int notFound = 0;
    for (int i = 0; i < 1000; ++i) {
        // Replies are counted rather than checked one by one, as stderr is being captured during
        // the loop.
        notFound += exchange(port, "GET /missing HTTP/1.0\r\n\r\n") == stock404 ? 1 : 0;
        advance(9ms); // 1000 requests within 9 s of the clock
    }
    std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notFound, 1000);
    // Ten lines are allowed per window. The last of the 1000 requests comes at 8991 ms, so all of
    // them fall into the first one.
    std::string tenLines;
    for (int i = 0; i < 10; ++i) {
        tenLines += "Exception: no content match\n";
    }
    EXPECT_EQ(first, tenLines);

    // Still the same window: nothing more.
    advance(999ms);
    ::testing::internal::CaptureStderr();
    // The clock stands at 9000 + 999 = 9999 ms, one millisecond short of the ten-second window's
    // end.
    EXPECT_EQ(exchange(port, "GET /missing HTTP/1.0\r\n\r\n"), stock404);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The next window opens with the count of what was held back.
    advance(1ms);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exchange(port, "GET /missing HTTP/1.0\r\n\r\n"), stock404);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "Exception: 991 similar lines were not written\nException: no content match\n");
}

TEST_F(Server, NonStandardExceptionFromAProviderGives404AndServingGoesOn)
{
    // An int is not a std::exception, so a handler catching only that type would let it escape and
    // end the process.
    http::server::add_content_provider(*server, "/throw", [](const std::string&) -> std::string { throw 7; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(exchange(port, "GET /throw HTTP/1.0\r\n\r\n"), stock404);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Exception: unknown exception type\n");
    EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.0\r\n\r\n"), deviceReply);
}

TEST_F(Server, PeerThatClosesEarlyGetsNothingAndServingGoesOn)
{
    {
        // The client lives only in this block, so it is gone, its head unfinished, before the next
        // request is sent.
        LoopbackClient client(port);
        client.send("GET /Devi");
    }
    EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.0\r\n\r\n"), deviceReply);
    EXPECT_EQ(providerCalls, 1);
}

TEST_F(Server, RoutesRegisteredInsideAProviderServeTheNextRequest)
{
    std::atomic<int> registrations {0};
    http::server::add_content_provider(*server, "/describe", [this, &registrations](const std::string&) {
        // Only the first call adds the route, however often the page is asked for.
        if (registrations++ == 0) {
            http::server::add_content_provider(
                *server, "^/img/logo\\.svg", [](const std::string&) { return std::string("<svg/>"); });
        }
        return std::string("d");
    });
    ::testing::internal::CaptureStderr();
    // Shows that the route is missing beforehand; the line this logs is captured only to keep it
    // out of the test output.
    EXPECT_EQ(exchange(port, "GET /img/logo.svg HTTP/1.0\r\n\r\n"), stock404);
    ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(exchange(port, "GET /describe HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(exchange(port, "GET /img/logo.svg HTTP/1.0\r\n\r\n"),
        "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nContent-Type: image/svg+xml\r\n\r\n<svg/>");
}

TEST_F(Server, RegistrationsFromAnotherThreadWhileServing)
{
    std::atomic<bool> done {false};
    std::thread registrar([this, &done] {
        // Stops after 200 routes or as soon as the main thread has its 50 replies, whichever comes
        // first.
        for (int i = 0; i < 200 && !done; ++i) {
            http::server::add_content_provider(
                *server, "/r" + std::to_string(i), [i](const std::string&) { return std::to_string(i); });
        }
    });
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(exchange(port, "GET /Device.xml HTTP/1.0\r\n\r\n"), deviceReply);
    }
    done = true;
    // The thread uses done and the server, so it must have ended before either goes away;
    // destroying a joinable thread would also terminate the process.
    registrar.join();
    EXPECT_EQ(exchange(port, "GET /r0 HTTP/1.0\r\n\r\n"),
        "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Type: text/plain\r\n\r\n0");
}

TEST(ServerLifecycle, BindingABusyPortThrowsAndLeavesNoThread)
{
    auto first = http::server::create("127.0.0.1", 0);
    // Counted with the first server already running, so that a difference at the end can only come
    // from the failed second one.
    const int threads = nettest::threadCount();
    try {
        http::server::create("127.0.0.1", static_cast<unsigned short>(http::server::port(*first)));
        FAIL() << "a second server bound the same port";
    } catch (const std::system_error& e) {
        // The prefix names the step that failed; the system's own error text follows it and is not
        // compared.
        EXPECT_THAT(e.what(), StartsWith("bind: "));
    }
    EXPECT_EQ(nettest::threadCount(), threads);
}

TEST(ServerLifecycle, UnresolvableAddressThrowsResolve)
{
    try {
        // The .invalid domain is reserved and never resolves, so the lookup fails on any properly
        // behaving network.
        http::server::create("no-such-host.invalid", 0);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_THAT(e.what(), StartsWith("resolve: "));
    }
}

TEST(ServerLifecycle, EmptyAddressListensOnLoopback)
{
    auto server = http::server::create("", 0);
    http::server::add_content_provider(*server, "/x", [](const std::string&) { return std::string("y"); });
    // Without a host and without the passive flag the system names its
    // loopback address, IPv4 or IPv6 as it is configured.
    addrinfo hints {};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // With no host given, getaddrinfo needs a service; the 80 goes unused, since only the numeric
    // address is taken from the result.
    ASSERT_EQ(::getaddrinfo(nullptr, "80", &hints, &found), 0);
    char host[NI_MAXHOST];
    ASSERT_EQ(
        ::getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST), 0);
    ::freeaddrinfo(found);
    EXPECT_TRUE(std::string(host) == "127.0.0.1" || std::string(host) == "::1") << host;

    // Connects to the address the system named, so a server listening on the other address family
    // would not be reached.
    LoopbackClient client(http::server::port(*server), host);
    ASSERT_TRUE(client.send("GET /x HTTP/1.0\r\n\r\n"));
    EXPECT_THAT(client.readToEnd().value_or(""), StartsWith("HTTP/1.0 200 OK"));
}

TEST(ServerLifecycle, DestroyingWithAHalfSentRequestReturnsPromptlyAndClosesIt)
{
    // A head deadline far beyond the bound below: a server that waited for
    // the half-sent request, or for its deadline, would take four minutes,
    // so even a very slow, loaded run stays well apart from that.
    http::server::server_limits limits;
    limits.head_timeout = std::chrono::minutes(4);
    auto server = http::server::create("127.0.0.1", 0, limits);
    LoopbackClient client(http::server::port(*server));
    ASSERT_TRUE(client.send("GET /Device.xml HTTP/1.0\r\nHo"));
    // Gives the server time to accept the connection and read the partial head, so that
    // destruction meets a request in progress.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    // Returns only when the server's destructor has finished, which is what the clock measures.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(client.waitClosed(30s));
}

TEST(ServerLifecycle, SamePortCanBeBoundAgainRightAfterDeletion)
{
    auto server = http::server::create("127.0.0.1", 0);
    const auto port = static_cast<unsigned short>(http::server::port(*server));
    http::server::add_content_provider(*server, "/x", [](const std::string&) { return std::string("y"); });
    // The server closes first, so its side of this connection waits in
    // TIME_WAIT.
    exchange(port, "GET /x HTTP/1.0\r\n\r\n");
    // Needed before the next line: the assignment there would destroy the old server only after
    // the new one had been created, with the port still taken.
    server.reset();
    // A connection left in TIME_WAIT makes a plain bind fail with the address in use, so this
    // passes only if the listener allows reuse.
    EXPECT_NO_THROW(server = http::server::create("127.0.0.1", port));
}

TEST(ServerLifecycle, RegistrationOnAnotherImplementationIsABadCast)
{
    // Derives from the public type but is not what create returns. The free functions cast the
    // reference down and must throw instead of treating it as their own implementation.
    struct Other : http::server::server { };
    Other other;
    EXPECT_THROW(http::server::port(other), std::bad_cast);
    EXPECT_THROW(
        http::server::add_content_provider(other, "x", [](const std::string&) { return std::string(); }),
        std::bad_cast);
}

} // namespace
