// The GET client against scripted loopback peers: the request's bytes, how
// each kind of response is reported, and that every request reports
// exactly once.
#include "common/tests/RecordingSink.h"
#include "net/client/HttpClient.h"
#include "net/utility/IOContext.h"
#include "support/ScriptedPeer.h"

#include <asio/executor_work_guard.hpp>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nettest::ScriptedPeer;
using Pause = ScriptedPeer::Pause;
using Report = std::pair<int, std::string>;

// An I/O context run by one thread, as the client expects.
class ContextThread {
public:
    ContextThread()
        : thread_([this] { context.run(); })
    {
    }
    ~ContextThread()
    {
        guard_.reset();
        context.stop();
        thread_.join();
    }

    asio::io_context context;

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context);
    std::thread thread_;
};

class Reports {
public:
    utility::http_callback sink()
    {
        return [this](int code, std::string text) {
            std::lock_guard lock(mutex_);
            reports_.emplace_back(code, std::move(text));
            changed_.notify_all();
        };
    }

    // The first report, waiting for it at most the given time (generous:
    // it only bounds a test whose report never comes).
    std::optional<Report> first(std::chrono::milliseconds within = 60s)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [this] { return !reports_.empty(); })) {
            return std::nullopt;
        }
        return reports_.front();
    }

    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

class Client : public ::testing::Test {
protected:
    std::shared_ptr<utility::http_request> get(
        int port, const std::string& path = "/x", int timeoutMs = 300, const std::string& accept = "A")
    {
        utility::URLDetails url {"http", "127.0.0.1", port, path};
        return utility::http_get(io.context, url, reports.sink(), accept, timeoutMs);
    }

    // Reports once, and still only once after the deadline would have
    // lapsed again.
    Report onlyReport(int timeoutMs = 300)
    {
        const auto report = reports.first();
        EXPECT_TRUE(report.has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 100));
        EXPECT_EQ(reports.count(), 1u);
        return report.value_or(Report {0, "no report"});
    }

    ContextThread io;
    Reports reports;
};

TEST_F(Client, SendsExactlyTheGetRequest)
{
    ScriptedPeer peer({std::string("HTTP/1.0 200 OK\r\n\r\n")});
    auto handle = get(peer.port(), "/x");
    EXPECT_EQ(peer.request(), "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: A\r\nConnection: close\r\n\r\n");

    ScriptedPeer emptyAccept({std::string("HTTP/1.0 200 OK\r\n\r\n")});
    auto second = get(emptyAccept.port(), "/a?b=1", 300, "");
    EXPECT_EQ(emptyAccept.request(),
        "GET /a?b=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: \r\nConnection: close\r\n\r\n");
}

struct ResponseCase {
    const char* name;
    std::vector<ScriptedPeer::Step> script;
    bool keepOpen;
    Report expected;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Responses : public Client, public ::testing::WithParamInterface<ResponseCase> { };

TEST_P(Responses, ReportOnce)
{
    // A case that ends at its deadline gets a short one, to keep the test
    // quick; every other case gets one far beyond the peer's pauses, so a
    // slow run cannot turn a pause into a timeout.
    const int timeoutMs = GetParam().expected == Report(-1, "timeout") ? 300 : 1500;
    ScriptedPeer peer(GetParam().script, GetParam().keepOpen);
    auto handle = get(peer.port(), "/x", timeoutMs);
    EXPECT_EQ(onlyReport(timeoutMs), GetParam().expected);
}

const std::string head200 = "HTTP/1.0 200 OK\r\nServer: t\r\n";

INSTANTIATE_TEST_SUITE_P(Peers, Responses,
    ::testing::Values(ResponseCase {"BodyToTheClose", {head200 + "\r\n", Pause {20ms}, std::string("hello")},
                          false, {200, "hello"}},
        ResponseCase {"EmptyBody", {head200 + "\r\n"}, false, {200, ""}},
        ResponseCase {"LengthReachedWhileOpen",
            {head200 + "Content-Length: 5\r\n\r\n", Pause {20ms}, std::string("hello")}, true,
            {200, "hello"}},
        ResponseCase {"LongerThanAnnouncedKeepsAll",
            {head200 + "Content-Length: 5\r\n\r\n", Pause {20ms}, std::string("0123456789")}, true,
            {200, "0123456789"}},
        ResponseCase {"ZeroLengthReadsToTheClose",
            {head200 + "Content-Length: 0\r\n\r\n", Pause {20ms}, std::string("ab")}, false, {200, "ab"}},
        ResponseCase {"LowerCaseNameIsNotALength",
            {head200 + "content-length: 2\r\n\r\n", Pause {20ms}, std::string("ab"), Pause {20ms},
                std::string("cd")},
            false, {200, "abcd"}},
        ResponseCase {"LastOfTwoLengthsCounts",
            {head200 + "Content-Length: 2\r\nContent-Length: 4\r\n\r\n", Pause {20ms}, std::string("ab"),
                Pause {20ms}, std::string("cd")},
            true, {200, "abcd"}},
        ResponseCase {"NameContainingContentLengthCounts",
            {head200 + "X-Content-Length: 2\r\n\r\n", Pause {20ms}, std::string("ab")}, true, {200, "ab"}},
        ResponseCase {"NegativeLengthReadsToTheClose",
            {head200 + "Content-Length: -1\r\n\r\n", Pause {20ms}, std::string("ab")}, false, {200, "ab"}},
        ResponseCase {"CloseBeforeTheLength",
            {head200 + "Content-Length: 10\r\n\r\n", Pause {20ms}, std::string("abc")}, false, {200, "abc"}},
        ResponseCase {
            "BodyWithTheHeadAndClose", {head200 + "Content-Length: 2\r\n\r\nab"}, false, {200, "ab"}},
        ResponseCase {"Http11", {std::string("HTTP/1.1 200 OK\r\nA: b\r\n\r\nz")}, false, {200, "z"}},
        ResponseCase {"OtherStatus", {std::string("HTTP/1.0 404 Not Found\r\n\r\nnot read")}, true,
            {404, "response code: 404"}},
        ResponseCase {"NotHttp", {std::string("FTP/1.0 200 OK\r\n\r\n")}, true, {-1, "invalid response"}},
        ResponseCase {"StatusNoNumber", {std::string("HTTP/1.0 OK\r\n\r\n")}, true, {-1, "invalid response"}},
        ResponseCase {"ShortVersion", {std::string("HTTP 200\r\n\r\n")}, true, {-1, "invalid response"}},
        // Cases that end silently and so at the deadline.
        ResponseCase {
            "BodyWithTheHeadWhileOpen", {head200 + "Content-Length: 2\r\n\r\nab"}, true, {-1, "timeout"}},
        ResponseCase {"NoHeaderLines", {std::string("HTTP/1.0 200 OK\r\n\r\nbody")}, false, {-1, "timeout"}},
        ResponseCase {
            "BareLineFeeds", {std::string("HTTP/1.0 200 OK\r\nA: b\n\nbody")}, false, {-1, "timeout"}},
        ResponseCase {"SilentPeer", {}, true, {-1, "timeout"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Client, RefusedConnectionReportsTimeoutOnceAtTheDeadline)
{
    int port = 0;
    {
        ScriptedPeer closed({});
        port = closed.port();
    }
    const auto start = std::chrono::steady_clock::now();
    auto handle = get(port, "/x", 300);
    const auto report = reports.first();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(report, Report(-1, "timeout"));
    // Not at once, and at this deadline rather than at some later one of
    // its own (a margin a slow run cannot use up).
    EXPECT_GE(took, 280ms);
    EXPECT_LT(took, 30s);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(reports.count(), 1u);
}

TEST_F(Client, TricklingBodyIsNotCutOffByTheDeadline)
{
    // The pauses add up to more than the deadline (sleeps never end early),
    // while each one stays a tenth of it, so only a deadline on the whole
    // request, not a slow run, can cut the body off.
    std::vector<ScriptedPeer::Step> script {head200 + "\r\n"};
    for (int i = 0; i < 12; ++i) {
        script.push_back(Pause {200ms});
        script.push_back(std::string(1, static_cast<char>('a' + i)));
    }
    ScriptedPeer peer(script);
    auto handle = get(peer.port(), "/x", 2000);
    EXPECT_EQ(reports.first(), Report(200, "abcdefghijkl"));
}

TEST_F(Client, UnresolvableHostThrowsAndNeverReports)
{
    utility::URLDetails url {"http", "no-such-host.invalid", 80, "/"};
    try {
        utility::http_get(io.context, url, reports.sink(), "A", 100);
        FAIL() << "resolved";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("resolve: ", 0), 0u) << e.what();
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.count(), 0u);
}

TEST_F(Client, PortZeroResolvesTheSchemeAsAService)
{
    utility::URLDetails unknown {"no-such-service", "127.0.0.1", 0, "/"};
    EXPECT_THROW(utility::http_get(io.context, unknown, reports.sink(), "A", 100), std::system_error);
    utility::URLDetails http {"http", "127.0.0.1", 0, "/"};
    EXPECT_NO_THROW(utility::http_get(io.context, http, reports.sink(), "A", 100));
}

TEST_F(Client, ReleasingTheHandleDoesNotStopTheRequest)
{
    ScriptedPeer peer({head200 + "\r\n", Pause {50ms}, std::string("late")});
    get(peer.port(), "/x", 3000).reset();
    EXPECT_EQ(reports.first(), Report(200, "late"));
}

TEST(ClientOnIOContext, LengthWithoutDigitsIsLoggedAndEndsAtTheDeadline)
{
    sorel::log::testing::RecordingSink sink;
    Reports reports;
    {
        auto io = utility::IOContext::create();
        ScriptedPeer peer({head200 + "Content-Length: many\r\n\r\n", Pause {20ms}, std::string("ab")}, true);
        utility::URLDetails url {"http", "127.0.0.1", peer.port(), "/x"};
        // A deadline far beyond the moment the head arrives, so the bad
        // length is always read before the request ends.
        auto handle = utility::http_get(io->context(), url, reports.sink(), "A", 2000);
        EXPECT_EQ(reports.first(), Report(-1, "timeout"));
        std::this_thread::sleep_for(2100ms);
        EXPECT_EQ(reports.count(), 1u);
    }
    EXPECT_EQ(sink.lines(), std::vector<std::string> {"ERROR [operator()] IOContext exception: stoi"});
}

} // namespace
