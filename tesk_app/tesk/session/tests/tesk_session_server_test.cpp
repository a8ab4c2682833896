// Real sessions behind a running device's control server: load_script end
// to end, echo messages, and hostile scripts that must cost only their own
// connection while another keeps exchanging messages.
#include "control_connection.h"
#include "log_capture.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_session.h"
#include "tesk_control.h"
#include "zcore/zc_memory_budget.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tesktest::ControlConnection;
using tesktest::controlFrame;
using tesktest::controlRequest;

// Sends each message back with the type it came with, which is what echoes() compares.
const char* const kEcho
    = "tesk.session.message_handlers.echo = function(t, body) tesk.session.send_message(t, body) end";

// Runs a whole device: SetUp starts its server on a free-standing loop thread, and the tests talk
// to it as clients through ControlConnection. Each connection gets a session of its own, so a test
// can harm one and use echoes() on another to show that the device still serves it.
class SessionServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session ops are set before phase 0, after which the server has its port. Phase 1
        // blocks until the device is stopped, so it needs its own thread.
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        TESK__device_disable_discovery(device);
        TESK__device_set_session_ops(device, TESK__session_ops());
        ASSERT_EQ(TESK__device_run_phase0(device), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__server_get_bound_port(TESK__device_get_server(device), &port), ZC__STATUS_SUCCESS);
        loop = std::thread([this] { EXPECT_EQ(TESK__device_run_phase1(device), ZC__STATUS_SUCCESS); });
    }

    // Stop makes phase 1 return, the join waits for that, and only then is the device deleted. The
    // join needs a running or finished loop thread not yet joined, so a test that joins must start
    // another.
    void TearDown() override
    {
        EXPECT_EQ(TESK__device_stop(device), ZC__STATUS_SUCCESS);
        loop.join();
        TESK__device_delete(device);
    }

    std::unique_ptr<ControlConnection> connect() { return std::make_unique<ControlConnection>("127.0.0.1", port); }

    // Sends one load_script request and reads one frame, whose JSON begins after the first 5 bytes
    // of the body. Without a usable response it returns a JSON null, whose "status" equals no
    // string, so comparisons with "Success" fail. The wait is long because a script may fill its
    // memory before it answers.
    static nlohmann::json load(ControlConnection& c, uint32_t rid, const std::string& script)
    {
        // A braced list of pairs whose first members are strings becomes a JSON object.
        c.send(controlRequest(rid, nlohmann::json{{"request", "load_script"}, {"script", script}, {"name", "s"}}.dump()));
        auto frame = c.read(60s);
        if (!frame || frame->type != TESK__LL_RESPONSE || frame->body.size() < 5) {
            return nullptr;
        }
        return nlohmann::json::parse(frame->body.substr(5));
    }

    // Expects the very next frame to be the echo, so nothing else may be waiting unread on the
    // connection.
    static bool echoes(ControlConnection& c, const std::string& text)
    {
        c.send(controlFrame(7, text));
        auto frame = c.read(60s);
        return frame && frame->type == 7 && frame->body == text;
    }

    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    std::thread loop;
    int port = 0;
};

TEST_F(SessionServerTest, LoadsScriptsAndEchoesMessages)
{
    auto c = connect();
    EXPECT_EQ(load(*c, 1, kEcho)["status"], "Success");
    EXPECT_TRUE(echoes(*c, "hello"));
    // A syntax error is answered, not punished: the session and its earlier echo handler stay. The
    // "s" in the message is the name load() gives every script.
    auto bad = load(*c, 2, "x = = 1");
    EXPECT_EQ(bad["status"], "ScriptError");
    EXPECT_EQ(bad["message"], "[string \"s\"]:1: unexpected symbol near '='");
    EXPECT_TRUE(echoes(*c, "still open"));
    // A billion strings of over 4096 bytes each would take more than 4 TB, so the script meets its
    // memory limit long before the loop ends.
    EXPECT_EQ(load(*c, 3, "local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end")["status"],
        "ScriptError");
    EXPECT_TRUE(echoes(*c, "after the memory error"));
}

TEST_F(SessionServerTest, HostileScriptsCostOnlyTheirOwnConnection)
{
    auto echo = connect();
    ASSERT_EQ(load(*echo, 1, kEcho)["status"], "Success");
    // All four load with success and do their harm later: three from a timer after 1 ms, the last
    // when a message arrives.
    const char* hostile[] = {
        "local t = uv.new_timer() t:start(1, 0, function() error('in timer') end)",
        "local t = uv.new_timer() t:start(1, 0, function() uv.stop() end)",
        "local t = uv.new_timer() t:start(1, 0, function() local a = {} "
        "for i = 1, 1e9 do a[i] = string.rep('y', 4096) .. i end end)",
        "tesk.session.message_handlers = { [1] = function() error('first') end,"
        " [2] = function(t, b) tesk.log.info('second handler got', b) end }",
    };
    for (const char* script : hostile) {
        auto c = connect();
        ASSERT_EQ(load(*c, 2, script)["status"], "Success") << script;
        // The fourth script needs this message to fail; the timers fire without it.
        c->send(controlFrame(9, "go"));
        EXPECT_TRUE(c->waitClosed(60s)) << script;
        EXPECT_TRUE(echoes(*echo, "unharmed")) << script;
    }
    bool second = false;
    for (const auto& line : capture.messages(TESK__LOG_LEVEL_INFO)) {
        // The second handler still ran although the first had raised an error, before the
        // connection was closed.
        second |= line.find("second handler got go") != std::string::npos;
    }
    EXPECT_TRUE(second);
}

// Sessions each within their own cap once took the machine's memory
// together. The ones that would pass the device's budget fail alone; the
// memory comes back when a session ends.
TEST_F(SessionServerTest, SessionsShareTheDevicesMemoryBudget)
{
    // Two buffers of 8 MiB fit into 24 MiB. A third would bring the buffers alone to 24, with
    // nothing left for the sessions themselves, so the third and fourth loads fail. The buffer is
    // kept in a global so that it is not collected.
    ZC__memory_budget_set_limit(TESK__device_get_script_memory_budget(device), 24u << 20);
    const std::string keep = "kept = buffer.new(8 * 1024 * 1024)";
    std::vector<std::unique_ptr<ControlConnection>> connections;
    std::vector<std::string> outcomes;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(connect());
        outcomes.push_back(load(*connections.back(), 1, keep)["status"]);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Success", "Success", "ScriptError", "ScriptError"}));
    // The two refused sessions are included: they lost a script, not their connection.
    for (auto& c : connections) {
        ASSERT_EQ(load(*c, 2, kEcho)["status"], "Success");
        EXPECT_TRUE(echoes(*c, "unharmed"));
    }
    connections.front()->close();
    // The server ends the closed session when it gets round to it; until
    // then the load is refused.
    bool admitted = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !admitted && std::chrono::steady_clock::now() < deadline;) {
        admitted = load(*connections[2], 3, keep)["status"] == "Success";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(admitted) << "the closed session's memory came back";
}

// A connection whose session finds the budget used up once ended the
// program (an assertion on the set-up of the new Lua state). It is closed
// alone, the log says why, and the sessions that run go on.
TEST_F(SessionServerTest, AConnectionThatFindsTheBudgetUsedUpIsClosedAlone)
{
    ZC__MemoryBudget* budget = TESK__device_get_script_memory_budget(device);
    size_t idle = ZC__memory_budget_used(budget);
    auto running = connect();
    ASSERT_EQ(load(*running, 1, kEcho)["status"], "Success");
    ASSERT_TRUE(echoes(*running, "before"));
    // What one session costs, measured with its handler loaded and one message exchanged. A
    // quarter of it is then left free: a session of 400 KiB would leave 100 KiB.
    size_t session = ZC__memory_budget_used(budget) - idle;
    // Room for the running session's next calls, not for another session.
    ZC__memory_budget_set_limit(budget, ZC__memory_budget_used(budget) + session / 4);
    for (int i = 0; i < 3; ++i) {
        auto refused = connect();
        refused->send(controlRequest(1, R"({"request":"get_info"})"));
        EXPECT_TRUE(refused->waitClosed()) << i;
    }
    EXPECT_EQ(
        capture.count(TESK__LOG_LEVEL_ERROR, "cannot be set up: the scripts' memory budget is used up"), 3u);
    EXPECT_EQ(capture.count(TESK__LOG_LEVEL_ERROR, "TESK__session_new failed: "), 3u);
    EXPECT_TRUE(echoes(*running, "unharmed"));
    EXPECT_LE(ZC__memory_budget_used(budget), idle + session + session / 4) << "the refused gave theirs back";

    // With the usual limit back, a new connection is accepted, so the refusals have not harmed the
    // server.
    ZC__memory_budget_set_limit(budget, TESK__DEVICE_SCRIPT_MEMORY_BUDGET);
    auto admitted = connect();
    EXPECT_EQ(load(*admitted, 1, kEcho)["status"], "Success");
    EXPECT_TRUE(echoes(*admitted, "admitted"));
}

TEST_F(SessionServerTest, ClosingASpinningScriptsConnectionReturnsQuickly)
{
    auto echo = connect();
    ASSERT_EQ(load(*echo, 1, kEcho)["status"], "Success");
    auto spin = connect();
    // Sent without load(), which would wait for an answer this script does not give.
    spin->send(controlRequest(
        2, R"({"request":"load_script","script":"tesk.log.info('spinning') while true do end"})"));
    // These pile up behind the script, which does not return to take them, so the close also has a
    // backlog to deal with.
    for (int i = 0; i < 100; ++i) {
        spin->send(controlFrame(9, "queued"));
    }
    // The script is spinning once it has said so.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (capture.count(TESK__LOG_LEVEL_INFO, "spinning") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(capture.count(TESK__LOG_LEVEL_INFO, "spinning"), 1u);
    // Waiting for the script to yield would never end; interrupting it
    // takes a moment, even on a slow run.
    auto begun = std::chrono::steady_clock::now();
    spin->close();
    // The echo comes from another session, which answers while the spinning one is being ended.
    // echoes() itself would wait 60 s, so the 30 s below is the tighter bound.
    EXPECT_TRUE(echoes(*echo, "unharmed"));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
}

TEST_F(SessionServerTest, StopRunsEachShutdownHandlerOnce)
{
    std::vector<std::unique_ptr<ControlConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(connect());
        ASSERT_EQ(load(*connections.back(), 1,
                      "tesk.session.shutdown_handlers.x = function() tesk.log.info('shutdown " + std::to_string(i)
                          + "') end")["status"],
            "Success");
    }
    // Stopped and joined here rather than in TearDown, so that the handlers have run before the
    // log is read.
    EXPECT_EQ(TESK__device_stop(device), ZC__STATUS_SUCCESS);
    loop.join();
    for (auto& c : connections) {
        EXPECT_TRUE(c->waitClosed());
    }
    for (int i = 0; i < 3; ++i) {
        int count = 0;
        for (const auto& line : capture.messages(TESK__LOG_LEVEL_INFO)) {
            // ends_with allows for a prefix from the logger. The count must be exactly 1: 0 means
            // a skipped handler, 2 one run twice.
            count += line.ends_with("shutdown " + std::to_string(i));
        }
        EXPECT_EQ(count, 1) << i;
    }
    // Run again for TearDown's stop.
    ASSERT_EQ(TESK__device_run_phase0(device), ZC__STATUS_SUCCESS);
    // Assigning is allowed because the old thread was joined above; std::thread ends the program
    // when a joinable one is overwritten.
    loop = std::thread([this] { EXPECT_EQ(TESK__device_run_phase1(device), ZC__STATUS_SUCCESS); });
}

} // namespace
