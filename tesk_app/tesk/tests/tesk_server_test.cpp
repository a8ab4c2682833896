// The control server end to end over TCP: framing, the JSON requests,
// keep-alive, session messages and scripts (through the stand-in
// session), and stopping with connections open.
#include "control_connection.h"
#include "fake_device.h"
#include "fake_session.h"
#include "log_capture.h"
#include "tesk/tesk_ports.h"
#include "tesk/tesk_server.h"
#include "tesk_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tesktest::beU32;
using tesktest::ControlConnection;
using tesktest::controlFrame;
using tesktest::controlHeader;
using tesktest::controlRequest;

// Runs a real server on a loopback TCP port, with its libuv loop on a second thread and the test
// body as the client. While that thread runs, calls that change the server go through
// TESK__server_post; direct calls are made before the loop starts, after stop() has joined it, or
// to check a refusal.
class ServerTest : public ::testing::Test {
protected:
    // Builds in dependency order: the info goes into the device, and the server takes the device
    // and the loop. The ASSERT macros leave SetUp at the first failure, so a later step does not
    // run on a null pointer from an earlier one.
    void SetUp() override
    {
        ASSERT_EQ(TESK__info_new(nullptr, capture.log(), &info), ZC__STATUS_SUCCESS);
        device = {capture.log(), info};
        ASSERT_EQ(uv_loop_init(&loop), 0);
        ASSERT_EQ(TESK__server_new(nullptr, &device, &loop, &server), ZC__STATUS_SUCCESS);
        // The fake operations go in before start(), so the first accepted connection already gets
        // a fake session.
        TESK__server_set_session_ops(server, tesktest::fakeSessionOps());
        start();
    }

    // Tears down in the reverse order of SetUp. The loop thread must be joined before the server
    // is deleted, and the info goes last because the device refers to it.
    void TearDown() override
    {
        stop();
        TESK__server_delete(server);
        // libuv runs close callbacks only inside uv_run, so the loop gets another run on this
        // thread after the delete. uv_loop_close then fails with UV_EBUSY if any handle is still
        // open.
        uv_run(&loop, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(&loop), 0);
        TESK__info_delete(info);
        // Both counters are global to the process. Equal values mean that the sessions made so
        // far, in this test and earlier ones, have all been deleted.
        EXPECT_EQ(tesktest::fakeSessionsCreated.load(), tesktest::fakeSessionsDeleted.load());
    }

    // Also used to start again after stop(). The port is read before the thread exists, so nothing
    // races with the loop, and it is read on each start because a new listener may get another
    // port.
    void start()
    {
        ASSERT_EQ(TESK__server_start(server), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__server_get_bound_port(server, &port), ZC__STATUS_SUCCESS);
        // The previous thread must be joined by now: assigning to a std::thread that is still
        // joinable terminates the process.
        thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
    }

    // Stops the server on its loop; the loop then runs out of handles.
    void stop()
    {
        // Makes a second call harmless, so a test may stop the server itself and TearDown can
        // still call this.
        if (!thread.joinable()) {
            return;
        }
        // The stop is posted so that it runs on the loop's thread. The join below returns once
        // uv_run has no active handle left, so a handle that the stop forgot would hang the test
        // here.
        EXPECT_EQ(
            TESK__server_post(
                server, [](TESK__Server* s, void*) { EXPECT_EQ(TESK__server_stop(s), ZC__STATUS_SUCCESS); },
                nullptr),
            ZC__STATUS_SUCCESS);
        thread.join();
    }

    // Uses the current value of port, so a test that moves the listener must update that field
    // before it connects again.
    std::unique_ptr<ControlConnection> connect()
    {
        return std::make_unique<ControlConnection>("127.0.0.1", port);
    }

    // A decoded response frame. Its body is a 4-byte request id, one flags byte and then JSON text
    // up to the end.
    struct Answer {
        uint32_t rid;
        uint8_t flags;
        nlohmann::json json;
    };

    // With a body of 25 bytes, bytes 0 to 3 are the rid, byte 4 the flags and the remaining 20 the
    // JSON. Text that is not JSON makes parse throw, which gtest reports as a failure of the test.
    static Answer answerOf(const tesktest::ControlFrame& frame)
    {
        EXPECT_EQ(frame.type, TESK__LL_RESPONSE);
        EXPECT_GE(frame.body.size(), 5u);
        return {TESK__control_read_u32(reinterpret_cast<const uint8_t*>(frame.body.data())),
            static_cast<uint8_t>(frame.body[4]), nlohmann::json::parse(frame.body.substr(5))};
    }

    // Takes the next frame as the answer, whatever its rid, so the caller must first have read any
    // echo or keep-alive still due on the connection. If no frame comes, the failure is recorded
    // and an empty Answer lets the test go on.
    Answer ask(ControlConnection& connection, uint32_t rid, const std::string& json)
    {
        connection.send(controlRequest(rid, json));
        auto frame = connection.read();
        EXPECT_TRUE(frame.has_value()) << json;
        return frame ? answerOf(*frame) : Answer{};
    }

    // Waits for a log line of the level containing the text.
    bool logged(TESK__LogLevel level, const std::string& text, std::chrono::milliseconds timeout = 5s)
    {
        // Lines are written by the server's threads, often after the client has seen the effect,
        // so the log is polled rather than read once. The do-while checks at least once even with
        // a zero timeout.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& line : capture.messages(level)) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Declared first, so it is destroyed last, after the other members that hold or use its log.
    tesktest::LogCapture capture;
    TESK__Info* info = nullptr;
    TESK__Device device{};
    uv_loop_t loop{};
    TESK__Server* server = nullptr;
    std::thread thread;
    int port = 0;
};

TEST_F(ServerTest, AnswersRequestsWithTheirRid)
{
    auto connection = connect();
    auto got = ask(*connection, 9, R"({"request":"get_info"})");
    EXPECT_EQ(got.rid, 9u);
    EXPECT_EQ(got.flags, TESK__FINAL_RESPONSE);
    EXPECT_EQ(got.json["status"], "Success");
    EXPECT_EQ(got.json["info"]["tesk_version"], "1.1.37");

    struct Case {
        const char* json;
        const char* status;
    };
    // Each kind of bad input has its own status: an array is valid JSON but no request, a bare
    // string counts as invalid JSON, and an object with an unknown name is not implemented. The
    // connection survives all three, since they share it.
    for (const Case& c : {Case{"[1]", "InvalidRequest"}, Case{R"("x")", "InvalidJson"},
             Case{R"({"request":"nope"})", "NotImplemented"}}) {
        EXPECT_EQ(ask(*connection, 10, c.json).json["status"], c.status) << c.json;
    }
    // The trace line shows the rid in brackets before the JSON, here the 10 that the cases above
    // were sent with.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, R"(SENT[LL] [10] {"status": "NotImplemented"})"));
}

// The unanswered request is clear_log because its effect can be seen from outside: the "before"
// entry must be gone when get_log runs. An answer to the first request would arrive first and fail
// the rid check.
TEST_F(ServerTest, ARequestWithoutRidIsProcessedButNotAnswered)
{
    auto connection = connect();
    TESK__log_writef(capture.log(), TESK__LOG_LEVEL_INFO, "before");
    connection->send(controlRequest(TESK__LL_NO_ANSWER, R"({"request":"clear_log"})"));
    auto log = ask(*connection, 1, R"({"request":"get_log"})");
    EXPECT_EQ(log.rid, 1u); // the first answer is to the second request
    EXPECT_TRUE(log.json["entries"].empty());
}

TEST_F(ServerTest, ReassemblesSplitHeadersAndSeveralFramesPerWrite)
{
    auto connection = connect();
    std::string request = controlRequest(1, R"({"request":"get_info"})");
    // Three bytes end inside the 8-byte frame header, so the server must keep a partial header
    // between reads.
    connection->send(request.substr(0, 3));
    std::this_thread::sleep_for(20ms); // two separate reads on the server
    connection->send(request.substr(3));
    EXPECT_EQ(answerOf(*connection->read()).rid, 1u);

    // Session messages come back from the session's thread, so only their
    // order among themselves is fixed.
    connection->send(controlFrame(7, "one") + controlFrame(8, "") + controlFrame(9, "three"));
    for (auto [type, body] : {std::pair<uint32_t, std::string>{7, "one"}, {8, ""}, {9, "three"}}) {
        auto echo = connection->read();
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->type, type);
        EXPECT_EQ(echo->body, body);
    }
    // Two requests in one write get two answers in the order they were sent. The unknown name "x"
    // does not matter, as only the rids are checked.
    connection->send(controlRequest(2, R"({"request":"x"})") + controlRequest(3, R"({"request":"y"})"));
    EXPECT_EQ(answerOf(*connection->read()).rid, 2u);
    EXPECT_EQ(answerOf(*connection->read()).rid, 3u);
}

// The limit applies to the body, while the length in the header counts the 8 header bytes too. A
// total of limit + 9 therefore announces 4194304 + 1 = 4194305 body bytes, the number in the log
// line.
TEST_F(ServerTest, TakesABodyOfTheLimitAndClosesOnLonger)
{
    auto connection = connect();
    std::string body(TESK__LL_MAX_MESSAGE_LEN, 'z');
    connection->send(controlFrame(5, body));
    auto echo = connection->read(10s);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->body.size(), body.size());

    // Only the header is sent, so the server has to close on the announced length without waiting
    // for the body.
    connection->send(controlHeader(TESK__LL_MAX_MESSAGE_LEN + 9, 5));
    EXPECT_TRUE(connection->waitClosed());
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "[server] message length (4194305) exceeds max length (4194304). killing client 127.0.0.1:"));
}

// Each case uses its own connection because the expected result is that the server closes it.
TEST_F(ServerTest, ClosesTheConnectionOnMalformedFrames)
{
    std::vector<std::string> cases;
    // The total includes the header itself, so 0 to 7 cannot be valid. A server that subtracted 8
    // without checking would wrap round to a huge body length.
    for (uint32_t total = 0; total < 8; ++total) {
        cases.push_back(controlHeader(total, 7));
    }
    // The body must be exactly two 32-bit numbers, 8 bytes. One byte less and one byte more are
    // both refused, and the log check below looks for the longer one.
    cases.push_back(controlFrame(TESK__LL_BEGIN_KEEPALIVE, std::string(7, '\0')));
    cases.push_back(controlFrame(TESK__LL_BEGIN_KEEPALIVE, std::string(9, '\0')));
    // Three bytes cannot hold the 4-byte rid that starts a request.
    cases.push_back(controlFrame(TESK__LL_REQUEST, "abc"));
    for (size_t i = 0; i < cases.size(); ++i) {
        auto connection = connect();
        connection->send(cases[i]);
        EXPECT_TRUE(connection->waitClosed()) << "case " << i;
    }
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "got invalid LL_BEGIN_KEEPALIVE (bodylen = 9)"));
}

// Types the server does not handle are logged and skipped, and the connection stays open. The same
// goes for a keep-alive that was never begun and an end message with an unexpected body.
TEST_F(ServerTest, IgnoresUnknownLinkLevelTypes)
{
    auto connection = connect();
    for (uint32_t type : {TESK__LL_RESPONSE, 0x80000000u, 0x80000006u, 0xFFFFFFFFu}) {
        connection->send(controlFrame(type, "?"));
    }
    connection->send(controlFrame(TESK__LL_KEEPALIVE, "") + controlFrame(TESK__LL_END_KEEPALIVE, "x"));
    // ask reads a single frame, so this also shows that none of the messages above was answered:
    // such a frame would be taken for this response.
    EXPECT_EQ(ask(*connection, 3, R"({"request":"get_info"})").json["status"], "Success");
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[server] got unknown ll message type 80000006"));
}

// The client sends nothing after asking for keep-alive, so the server must both tick and give up
// on it. Ticks sent by the server do not count as signs of life from the peer.
TEST_F(ServerTest, KeepAliveTicksAndTimesOutASilentPeer)
{
    auto connection = connect();
    // No keep-alive before it is asked for.
    EXPECT_FALSE(connection->read(150ms).has_value());
    auto begun = std::chrono::steady_clock::now();
    // The body is the interval and then the timeout, both in milliseconds. The clock is read
    // before the send, so the measured time cannot come out shorter than the timeout for that
    // reason.
    connection->send(controlFrame(TESK__LL_BEGIN_KEEPALIVE, beU32(50) + beU32(400)));
    int keepalives = 0;
    // The 2 s wait is far longer than the 50 ms interval, so the loop normally ends because the
    // connection closes, which closed() confirms below.
    while (auto frame = connection->read(2s)) {
        EXPECT_EQ(frame->type, TESK__LL_KEEPALIVE);
        EXPECT_TRUE(frame->body.empty());
        ++keepalives;
    }
    auto lasted = std::chrono::steady_clock::now() - begun;
    EXPECT_TRUE(connection->closed());
    // 400 ms / 50 ms gives 8 ticks. One more or less is accepted, as the last tick and the timeout
    // fall at about the same moment.
    EXPECT_GE(keepalives, 7);
    EXPECT_LE(keepalives, 9);
    EXPECT_GE(lasted, 400ms);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "[server] client timed out after "));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "ms (timeout=400)"));
}

TEST_F(ServerTest, TrafficKeepsAPeerAliveUntilEndKeepAlive)
{
    auto connection = connect();
    connection->send(controlFrame(TESK__LL_BEGIN_KEEPALIVE, beU32(30) + beU32(150)));
    // 500 ms is more than three times the 150 ms timeout, so a server that ignored incoming
    // traffic would close the connection within this loop.
    auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
        connection->send(controlFrame(TESK__LL_KEEPALIVE, ""));
        // Waits at most 100 ms, less than the timeout, so the next keep-alive goes out in time
        // even when no tick arrives.
        auto frame = connection->read(100ms);
        ASSERT_FALSE(connection->closed());
        if (frame) {
            EXPECT_EQ(frame->type, TESK__LL_KEEPALIVE);
        }
    }
    connection->send(controlFrame(TESK__LL_END_KEEPALIVE, ""));
    std::this_thread::sleep_for(50ms); // ticks already on the wire arrive now
    while (connection->read(50ms)) {
    }
    // 300 ms is ten tick intervals and twice the timeout. Silence with the connection still open
    // shows that the end message stopped both the ticks and the timeout.
    EXPECT_FALSE(connection->read(300ms).has_value());
    EXPECT_FALSE(connection->closed());
}

TEST_F(ServerTest, LoadScriptAnswersTheSessionsOutcome)
{
    auto connection = connect();
    struct Case {
        std::string request;
        nlohmann::json expected;
    };
    // The whole answer is compared, so an extra field fails too: a runtime error must come back
    // without a message, while a syntax error carries one that names the script. The third request
    // needs the J delimiter because its text contains the sequence that ends a plain raw string.
    const Case cases[] = {
        {R"({"request":"load_script","script":"x = 1","name":"ok"})", {{"status", "Success"}}},
        {R"({"request":"load_script","script":"x = = 1","name":"t"})",
            {{"status", "ScriptError"}, {"message", "[string \"t\"]:1: unexpected symbol near '='"}}},
        {R"J({"request":"load_script","script":"error('boom')"})J", {{"status", "ScriptError"}}},
        {R"({"request":"load_script"})", {{"status", "NotFound"}}},
    };
    uint32_t rid = 20;
    for (const auto& c : cases) {
        auto answer = ask(*connection, rid, c.request);
        // gtest evaluates each argument once, so rid is incremented exactly once per case, after
        // ask has used it.
        EXPECT_EQ(answer.rid, rid++);
        EXPECT_EQ(answer.json, c.expected) << c.request;
    }
    // Comes from the request that has a script but neither name nor module.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[server] new script with name=<unknown> module=(null)"));
    // After two failed scripts and a refused request the same session must still take messages.
    connection->send(controlFrame(7, "hello"));
    auto echo = connection->read();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->type, 7u);
    EXPECT_EQ(echo->body, "hello");
}

// A message of type 99 makes the fake session fail. The second connection is opened before that,
// so the test sees whether a failure reaches a session that is already running.
TEST_F(ServerTest, ASessionFailureClosesOnlyItsConnection)
{
    auto failing = connect();
    auto other = connect();
    failing->send(controlFrame(99, "raise"));
    EXPECT_TRUE(failing->waitClosed());
    other->send(controlFrame(7, "still here"));
    auto echo = other->read();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->body, "still here");
}

// Closes the client while a script and a message behind it may still be pending, three times over.
// The server must delete the session after the script ends, and TearDown's comparison of created
// and deleted sessions checks that.
TEST_F(ServerTest, ClosingWhileAScriptRunsLeavesNothingBehind)
{
    for (int i = 0; i < 3; ++i) {
        auto connection = connect();
        connection->send(controlRequest(1, R"({"request":"load_script","script":"slow"})"));
        connection->send(controlFrame(7, "queued behind the script"));
        connection->close();
    }
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "read: eof"));
    // TearDown stops the loop: a leftover handle or state would keep it
    // running or show up as a leak.
}

// The switch is global to all fake sessions. It may be reset only after the connection has been
// seen to close, since otherwise the server might accept it after the reset and start the session
// normally.
TEST_F(ServerTest, ASessionThatCannotStartDropsOnlyThatConnection)
{
    tesktest::fakeSessionStartFails = true;
    auto dropped = connect();
    EXPECT_TRUE(dropped->waitClosed());
    tesktest::fakeSessionStartFails = false;
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "[server] ZC__session_start failed: ZC__STATUS_UNEXPECTED_ERROR"));
    auto next = connect();
    EXPECT_EQ(ask(*next, 1, R"({"request":"get_info"})").json["status"], "Success");
}

// Every connection costs a session thread: 400 half-open ones once made
// 403 threads. Past the limit a connection is accepted and closed at once,
// with one warning for a burst, and the open ones go on.
TEST_F(ServerTest, ConnectionsPastTheLimitAreClosedAtOnce)
{
    std::vector<std::unique_ptr<ControlConnection>> open;
    // Waiting for each answer proves that the connection was accepted and has its session before
    // the next one is opened, so the count is exact when the limit is tested.
    for (int i = 0; i < TESK__SERVER_MAX_CONNECTIONS; ++i) {
        open.push_back(connect());
        ASSERT_EQ(ask(*open.back(), 1, R"({"request":"get_info"})").json["status"], "Success") << i;
    }
    for (int i = 0; i < 3; ++i) {
        auto refused = connect();
        EXPECT_TRUE(refused->waitClosed(1s)) << i;
    }
    // The warning is written at the first refusal, so it says 1 although two more follow. The
    // count below checks that those two added no line of their own.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "[server] 32 connections are open: closed 1 new connection(s) at once"));
    auto warnings = capture.messages(TESK__LOG_LEVEL_WARNING);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                  [](const std::string& line) { return line.find("connections are open") != std::string::npos; }),
        1);
    for (auto& connection : open) {
        connection->send(controlFrame(7, "still here"));
        auto echo = connection->read();
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->body, "still here");
    }
    // A closed one makes room.
    open.front()->close();
    open.erase(open.begin());
    std::unique_ptr<ControlConnection> next;
    // The server learns of the close a little later, so early attempts may still be refused. A
    // refused candidate is destroyed and another is tried, up to 50 times.
    for (int attempt = 0; attempt < 50 && next == nullptr; ++attempt) {
        auto candidate = connect();
        candidate->send(controlRequest(1, R"({"request":"get_info"})"));
        if (candidate->read(1s).has_value()) {
            next = std::move(candidate);
        }
    }
    EXPECT_NE(next, nullptr);
}

// With the loop thread joined, the stopped server can be called directly from the test. Each call
// must return a status for a stopped server instead of touching a listener that is gone.
TEST_F(ServerTest, StopClosesEveryConnectionAndAStartListensAgain)
{
    std::vector<std::unique_ptr<ControlConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(connect());
        EXPECT_EQ(ask(*connections.back(), 1, R"({"request":"get_info"})").json["status"], "Success");
    }
    // Scripts may not bind the listening port while it listens.
    const auto listening = static_cast<uint16_t>(port);
    EXPECT_TRUE(TESK__port_is_reserved(listening));
    stop();
    EXPECT_FALSE(TESK__port_is_reserved(listening));
    for (auto& connection : connections) {
        EXPECT_TRUE(connection->waitClosed());
    }
    int stale = 0;
    EXPECT_EQ(TESK__server_get_bound_port(server, &stale), TESK__SERVER_GET_BOUND_PORT_STATUS_NOT_STARTED);
    EXPECT_EQ(TESK__server_stop(server), TESK__SERVER_STOP_STATUS_NOT_RUNNING);
    EXPECT_EQ(TESK__server_rebind(server), TESK__SERVER_REBIND_STATUS_NOT_RUNNING);
    // A post to a stopped server is refused, and its callback must not run later either, not even
    // after the start below.
    EXPECT_EQ(TESK__server_post(server, [](TESK__Server*, void*) { ADD_FAILURE(); }, nullptr),
        TESK__SERVER_STOP_STATUS_NOT_RUNNING);
    start();
    EXPECT_EQ(TESK__server_start(server), TESK__SERVER_START_STATUS_ALREADY_RUNNING);
    auto again = connect();
    EXPECT_EQ(ask(*again, 2, R"({"request":"get_info"})").json["status"], "Success");
}

// Rebinding replaces the listener only. The old port's reservation is dropped and the new port's
// is made, while accepted connections carry on.
TEST_F(ServerTest, RebindKeepsConnectionsAndMovesThePort)
{
    auto connection = connect();
    // Answered, so accepted before the old listener goes.
    EXPECT_EQ(ask(*connection, 3, R"({"request":"get_info"})").json["status"], "Success");
    // Carries the new port from the loop thread to the test. get() blocks until the callback has
    // run, so the promise on this stack outlives its use there.
    std::promise<int> rebound;
    EXPECT_EQ(TESK__server_post(
                  server,
                  [](TESK__Server* s, void* userdata) {
                      int newPort = 0;
                      EXPECT_EQ(TESK__server_rebind(s), ZC__STATUS_SUCCESS);
                      EXPECT_EQ(TESK__server_get_bound_port(s, &newPort), ZC__STATUS_SUCCESS);
                      static_cast<std::promise<int>*>(userdata)->set_value(newPort);
                  },
                  &rebound),
        ZC__STATUS_SUCCESS);
    int newPort = rebound.get_future().get();
    EXPECT_NE(newPort, port);
    EXPECT_FALSE(TESK__port_is_reserved(static_cast<uint16_t>(port)));
    EXPECT_TRUE(TESK__port_is_reserved(static_cast<uint16_t>(newPort)));
    EXPECT_EQ(ask(*connection, 4, R"({"request":"get_info"})").json["status"], "Success");
    // connect() reads this field, so the fresh connection goes to the new listener.
    port = newPort;
    auto fresh = connect();
    EXPECT_EQ(ask(*fresh, 5, R"({"request":"get_info"})").json["status"], "Success");
}

// Four threads post 10000 callbacks each while the loop runs. Callbacks of one thread must arrive
// in the order it posted them; between threads no order is expected.
TEST(ServerPost, RunsEveryCallbackOnceInOrderPerThread)
{
    tesktest::LogCapture capture;
    TESK__Info* info = nullptr;
    ASSERT_EQ(TESK__info_new(nullptr, capture.log(), &info), ZC__STATUS_SUCCESS);
    TESK__Device device{capture.log(), info};
    uv_loop_t loop;
    ASSERT_EQ(uv_loop_init(&loop), 0);
    TESK__Server* server = nullptr;
    ASSERT_EQ(TESK__server_new(nullptr, &device, &loop, &server), ZC__STATUS_SUCCESS);
    TESK__server_set_session_ops(server, tesktest::fakeSessionOps());
    ASSERT_EQ(TESK__server_start(server), ZC__STATUS_SUCCESS);

    constexpr int threads = 4;
    constexpr int perThread = 10000;
    // Written only by callbacks on the loop thread and read after that thread is joined, so plain
    // integers are enough.
    struct Seen {
        int next[threads] = {};
        int outOfOrder = 0;
        int total = 0;
    } seen;
    struct Item {
        Seen* seen;
        int thread;
        int index;
    };
    // Filled completely before the first post. The callbacks get pointers into this vector, so it
    // must not grow afterwards.
    std::vector<Item> items;
    items.reserve(threads * perThread);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            items.push_back({&seen, t, i});
        }
    }
    std::thread loopThread([&] { uv_run(&loop, UV_RUN_DEFAULT); });
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                EXPECT_EQ(TESK__server_post(
                              server,
                              [](TESK__Server*, void* userdata) {
                                  auto* item = static_cast<Item*>(userdata);
                                  // next holds the index expected from that thread. If 5 is
                                  // expected and 7 arrives, that counts as one error and 8 is
                                  // expected next.
                                  if (item->seen->next[item->thread] != item->index) {
                                      ++item->seen->outOfOrder;
                                  }
                                  item->seen->next[item->thread] = item->index + 1;
                                  ++item->seen->total;
                              },
                              &items[static_cast<size_t>(t) * perThread + i]),
                    ZC__STATUS_SUCCESS);
            }
        });
    }
    // All posters finish first, so the stop is queued behind every item. Posted earlier, it could
    // make later posts fail with a not-running status.
    for (auto& poster : posters) {
        poster.join();
    }
    auto stopServer = [](TESK__Server* s, void*) { EXPECT_EQ(TESK__server_stop(s), ZC__STATUS_SUCCESS); };
    EXPECT_EQ(TESK__server_post(server, stopServer, nullptr), ZC__STATUS_SUCCESS);
    loopThread.join();
    EXPECT_EQ(seen.total, threads * perThread);
    EXPECT_EQ(seen.outOfOrder, 0);
    TESK__server_delete(server);
    // Gives libuv a run in which to finish closing handles after the delete, so that uv_loop_close
    // does not report UV_EBUSY.
    uv_run(&loop, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop), 0);
    TESK__info_delete(info);
}

} // namespace
