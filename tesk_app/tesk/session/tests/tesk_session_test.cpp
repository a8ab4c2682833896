// Sessions running real scripts: loading and running them, message
// handlers, the log binding, failures of handlers and loop callbacks, and
// stopping a script that never yields. Then the same behind a running
// device's control server.
#include "control_connection.h"
#include "log_capture.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_session.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the callback of a script run delivered. The text is optional, so a test can tell a null
// text from an empty one.
struct Outcome {
    ZC__Status status;
    std::optional<std::string> text;
};

// Runs each test against a fresh device and session. The session's callbacks receive the fixture
// itself as userdata and write to failures and messages under mutex, then signal changed; the
// tests wait on that or poll the captured log.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(4242);
        inet_pton(AF_INET, "198.51.100.1", &peer.sin_addr);
        ASSERT_EQ(TESK__session_new(nullptr, device, reinterpret_cast<sockaddr*>(&peer), &session), ZC__STATUS_SUCCESS);
        // The callbacks are in place before the session starts, so a failure or message that comes
        // right after the start is still counted.
        ASSERT_EQ(TESK__session_set_failure_callback(session, onFailure, this), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__session_set_message_callback(session, onMessage, this), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__session_start(session), ZC__STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // The session was created on the device, so it goes first. Tests that delete the session
        // themselves set the pointer to null, and this call then receives null.
        TESK__session_delete(session);
        TESK__device_delete(device);
    }

    // Runs one script and blocks until onRun has delivered its outcome, so scripts run one after
    // another within a test. A module name, when given, is what later scripts pass to require.
    Outcome run(const std::string& name, const std::string& text, const char* module = nullptr)
    {
        TESK__Script* script = nullptr;
        EXPECT_EQ(TESK__script_new(nullptr, name.c_str(), module, const_cast<char*>(text.data()), text.size(), false,
                      &script),
            ZC__STATUS_SUCCESS);
        std::promise<Outcome> done;
        EXPECT_EQ(TESK__session_run_script(session, script, onRun, &done), ZC__STATUS_SUCCESS);
        // The callback may fire before this line. The promise keeps the value, so the future still
        // finds it.
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    // Passes one message to the session as if it had been received. The helper does not delete the
    // message after handing it over. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void send(uint32_t type, const std::string& body)
    {
        TESK__SessionMessage* message = nullptr;
        ASSERT_EQ(TESK__session_message_new(nullptr, type, const_cast<char*>(body.data()),
                      static_cast<uint32_t>(body.size()), false, &message),
            ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__session_process_message(session, message), ZC__STATUS_SUCCESS);
    }

    // The predicate runs with mutex held, so it may read failures and messages but must not lock
    // mutex itself. It is checked before the first wait, so a change signalled earlier is not
    // missed.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }

    // Polls because the captured log does not signal changed. The loop body comes before the
    // deadline check, so even a timeout of 0ms looks once; the shutdown test relies on that.
    bool logged(TESK__LogLevel level, const std::string& text, std::chrono::milliseconds timeout = 60s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& line : capture.messages(level)) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The promise can be fulfilled only once, so each run needs its own.
    static void onRun(TESK__Session*, ZC__Status status, const char* text, void* userdata)
    {
        static_cast<std::promise<Outcome>*>(userdata)->set_value(
            {status, text != nullptr ? std::optional<std::string>(text) : std::nullopt});
    }

    // Counts instead of setting a flag, so a test can tell one failure from several and can also
    // check for none.
    static void onFailure(TESK__Session*, void* self)
    {
        auto* test = static_cast<SessionTest*>(self);
        std::lock_guard lock(test->mutex);
        test->failures++;
        test->changed.notify_all();
    }

    static void onMessage(TESK__Session*, TESK__SessionMessage* message, void* self)
    {
        auto* test = static_cast<SessionTest*>(self);
        std::lock_guard lock(test->mutex);
        // The body is built from pointer and length, so zero bytes within it survive. The copy has
        // to be made before the message is deleted below, which is this callback's job.
        test->messages.emplace_back(message->message_type,
            std::string(reinterpret_cast<char*>(message->data), message->length));
        TESK__session_message_delete(message);
        test->changed.notify_all();
    }

    // The device logs into this capture, so it has to outlive the device. TearDown deletes the
    // device before the members are destroyed.
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__Session* session = nullptr;
    // Guards failures and messages, which the session's callbacks change while the test waits.
    std::mutex mutex;
    std::condition_variable changed;
    int failures = 0;
    std::vector<std::pair<uint32_t, std::string>> messages;
};

TEST_F(SessionTest, RunsScriptsAndReportsTheirErrors)
{
    // A script that does not compile hands its error text to the run callback. One that raises
    // while running gives the same status but no text, and its message and traceback go to the
    // log.
    auto syntax = run("t", "x = = 1");
    EXPECT_EQ(syntax.status, TESK__SESSION_STATUS_INVALID_SCRIPT);
    EXPECT_EQ(syntax.text, "[string \"t\"]:1: unexpected symbol near '='");

    auto raised = run("t", "error('boom')");
    EXPECT_EQ(raised.status, TESK__SESSION_STATUS_INVALID_SCRIPT);
    EXPECT_EQ(raised.text, std::nullopt);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "script error: [string \"t\"]:1: boom"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "stack traceback:"));

    // The third argument registers the result, 42, as module m. The next script is a separate run
    // and still finds it, so modules last as long as the session, not the script.
    EXPECT_EQ(run("m", "return 42", "m").status, ZC__STATUS_SUCCESS);
    EXPECT_EQ(run("use", "assert(require('m') == 42)").status, ZC__STATUS_SUCCESS);
    // Errors of a script's own run are reported through its callback and do not count as a failure
    // of the session.
    EXPECT_EQ(failures, 0);
}

TEST_F(SessionTest, LogsItsArgumentsThroughTostring)
{
    ASSERT_EQ(run("l", "tesk.log.info('a', 1, nil, true)").status, ZC__STATUS_SUCCESS);
    bool found = false;
    for (const auto& line : capture.messages(TESK__LOG_LEVEL_INFO)) {
        // Only the fixed ends of the line are compared, because what stands between "[lua@" and
        // "]" is not known here. The nil in the middle must be printed and must not end the
        // argument list.
        found |= line.ends_with("]  a 1 nil true") && line.starts_with("[lua@");
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(run("l", "tesk.log.warning(string.rep('x', 1000), string.rep('y', 1000))").status, ZC__STATUS_SUCCESS);
    auto warnings = capture.messages(TESK__LOG_LEVEL_WARNING);
    ASSERT_FALSE(warnings.empty());
    // The two arguments and the space between them make 2001 characters, more than a line holds,
    // so the line is cut to 1023.
    EXPECT_EQ(warnings.back().size(), 1023u);
}

TEST_F(SessionTest, HandlersReceiveMessagesAndAFailingOneFailsTheSession)
{
    ASSERT_EQ(run("echo",
                  "tesk.session.message_handlers[1] = function(t, body) tesk.session.send_message(t, body) end")
                  .status,
        ZC__STATUS_SUCCESS);
    // Type 7 is no key of the handler table. The handler sits under key 1 and gets the type as an
    // argument, so the keys do not select by type.
    send(7, "hello");
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0], std::make_pair(7u, std::string("hello")));

    // Assigning a new table drops the echo handler as well. The error in one handler must fail the
    // session once and still let the other handler see the same message.
    ASSERT_EQ(run("two",
                  "tesk.session.message_handlers = {"
                  "  [1] = function() error('first fails') end,"
                  "  [2] = function(t, body) tesk.log.info('second got', body) end }")
                  .status,
        ZC__STATUS_SUCCESS);
    send(8, "both");
    EXPECT_TRUE(waitFor([&] { return failures == 1; }));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_INFO, "second got both"));
}

TEST_F(SessionTest, AnErrorInALoopCallbackFailsTheSession)
{
    // The script itself ends well before the timer fires, so the run reports success. The later
    // error has no run to belong to and can only arrive through the failure callback.
    ASSERT_EQ(run("timer", "local t = uv.new_timer() t:start(1, 0, function() error('in timer') end)").status,
        ZC__STATUS_SUCCESS);
    EXPECT_TRUE(waitFor([&] { return failures == 1; }));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "in timer"));
}

TEST_F(SessionTest, AScriptStoppingItsLoopFailsTheSession)
{
    ASSERT_EQ(run("stop", "local t = uv.new_timer() t:start(1, 0, function() uv.stop() end)").status,
        ZC__STATUS_SUCCESS);
    EXPECT_TRUE(waitFor([&] { return failures == 1; }));
}

TEST_F(SessionTest, DeletingInterruptsAScriptThatNeverYieldsAndRunsShutdownHandlers)
{
    TESK__Script* script = nullptr;
    // The script says when its handler is in place and it starts to spin.
    std::string text = "tesk.session.shutdown_handlers.s = function() tesk.log.info('shut down') end\n"
                       "tesk.log.info('spinning')\n"
                       "while true do end";
    ASSERT_EQ(TESK__script_new(nullptr, "spin", nullptr, text.data(), text.size(), false, &script),
        ZC__STATUS_SUCCESS);
    // Nothing waits on this promise, but it has to outlive the session, as onRun may still be
    // called with it during the delete.
    std::promise<Outcome> done;
    ASSERT_EQ(TESK__session_run_script(session, script, onRun, &done), ZC__STATUS_SUCCESS);
    // Deleting before this line appears could stop the script before its shutdown handler is set,
    // and the last check would then fail.
    ASSERT_TRUE(logged(TESK__LOG_LEVEL_INFO, "spinning"));
    // Waiting for the script to yield would never end; interrupting it
    // takes a moment, even on a slow run.
    auto begun = std::chrono::steady_clock::now();
    TESK__session_delete(session);
    // Keeps TearDown from deleting the session a second time.
    session = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    // With no time to wait, this holds only if the shutdown handler had already run when the
    // delete returned.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_INFO, "shut down", 0ms));
}

TEST_F(SessionTest, StreamsRefuseImpossibleSizesWithAnError)
{
    const std::string prelude = "local fmt = {sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 16,"
                                " channels = 2}\n"
                                "local s = stream.new(fmt, 100)\n";
    struct Case {
        const char* call; // run under pcall
        const char* error; // expected in the error text; nullptr: succeeds
    };
    // With 2 channels of 16 bits a sample takes 4 bytes, so 10 samples need 40: 39 bytes are
    // refused, while 40 and 44 pass. The 404 bytes do match 101 samples, so there only the count
    // is wrong, for a stream made for 100. 2147483648 is one more than a signed 32-bit integer
    // holds, and 2147483647 samples of 256 bytes each overflow a 32-bit byte size.
    const Case cases[] = {
        {"stream.new(fmt, 0)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"stream.new(fmt, -1)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"stream.new(fmt, 2147483648)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"stream.new({sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 16, channels = 0}, 10)",
            "ZC__STATUS_INVALID_ARGUMENT"},
        {"stream.new({sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 0, channels = 2}, 10)",
            "ZC__STATUS_INVALID_ARGUMENT"},
        {"stream.new({sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 32, channels = 64}, 2147483647)",
            "ZC__STATUS_INVALID_ARGUMENT"},
        {"s:write(0, 1.0, 0.5, string.rep('x', 40), -1)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"s:write(0, 1.0, 0.5, string.rep('x', 404), 101)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"s:write(0, 1.0, 0.5, string.rep('x', 39), 10)", "nsamples exceeds buffer size"},
        {"s:write(0, 1.0, 0.5, string.rep('x', 40), 10)", nullptr},
        {"s:write(10, 1.0, 0.5, string.rep('x', 44), 10)", nullptr},
        {"s:write_chmap(20, 1.0, 0.5, string.rep('x', 39), 10, 1)", "nsamples exceeds buffer size"},
        {"local t = {} assert(s:get_stats(t) == t and t.write_count == 0 and t.capacity_samples >= 100)", nullptr},
        {"stream.__gc(s) stream.__gc(s) s:clear()", "stream is released"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The pcall keeps the expected error inside the script. Only a failed assert makes the run
        // itself fail, so a success status means the case behaved as listed.
        std::string script = prelude + "local ok, err = pcall(function() " + c.call + " end)\n";
        if (c.error == nullptr) {
            script += "assert(ok, err)\n";
        } else {
            // The final true makes find compare plain text, so no character of the expected error
            // acts as a pattern.
            script += "assert(not ok and tostring(err):find('" + std::string(c.error) + "', 1, true), tostring(err))\n";
        }
        EXPECT_EQ(run("case" + std::to_string(index++), script).status, ZC__STATUS_SUCCESS) << c.call;
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(SessionTest, InfoIsACopyTakenAtCreationAndRemoteAddressIsThePeer)
{
    // SetUp has already created the session, so this change to the device's info must not show in
    // the script's tesk.info.
    ASSERT_EQ(TESK__info_set(TESK__device_get_info(device), "_later", "changed"), ZC__STATUS_SUCCESS);
    EXPECT_EQ(run("info",
                  "assert(tesk.info.tesk_version == '1.1.37')\n"
                  "assert(tesk.info._later == nil)\n"
                  "local a = tesk.session.remote_address\n"
                  "assert(a.family == 'inet' and a.ip == '198.51.100.1' and a.port == 4242)")
                  .status,
        ZC__STATUS_SUCCESS);
}

TEST_F(SessionTest, ClientTypesReachTheDeviceAndGoWithTheSession)
{
    std::vector<std::vector<std::string>> calls;
    EXPECT_EQ(TESK__device_set_client_types_callback(
                  device,
                  [](void* userdata, int count, const char* const* names) {
                      // Copies the names into strings, so the record does not depend on how long
                      // the device keeps its array.
                      static_cast<std::vector<std::vector<std::string>>*>(userdata)->emplace_back(
                          names, names + count);
                  },
                  &calls),
        ZC__STATUS_SUCCESS);
    EXPECT_EQ(
        run("types", "tesk.session.set_client_type('remote') tesk.session.set_client_type('panel')").status,
        ZC__STATUS_SUCCESS);
    TESK__session_delete(session);
    session = nullptr;
    using Names = std::vector<std::string>;
    // Setting the second type first withdraws the first, which gives the empty list between the
    // two. The last empty list comes from deleting the session.
    EXPECT_EQ(calls, (std::vector<Names>{{"remote"}, {}, {"panel"}, {}}));
}

TEST_F(SessionTest, PostsFromManyThreadsRunOnceInOrder)
{
    constexpr int threads = 4;
    constexpr int perThread = 10000;
    // next holds, for each posting thread, the index expected from it next. Only total is atomic,
    // because the test reads it while callbacks are still running.
    struct Seen {
        int next[threads] = {};
        std::atomic<int> total{0};
        int outOfOrder = 0;
    } seen;
    struct Item {
        Seen* seen;
        int thread;
        int index;
    };
    // Filled completely before a thread starts, since the posts carry pointers to the elements and
    // a growing vector would move them.
    std::vector<Item> items;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            items.push_back({&seen, t, i});
        }
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                EXPECT_EQ(TESK__session_post(
                              session,
                              [](TESK__Session*, void* userdata) {
                                  auto* item = static_cast<Item*>(userdata);
                                  // Order is checked per posting thread, and the threads may
                                  // interleave freely. A post that ran twice also counts here:
                                  // after index 5 the expected one is 6, so a second 5 does not
                                  // match.
                                  if (item->seen->next[item->thread] != item->index) {
                                      item->seen->outOfOrder++;
                                  }
                                  item->seen->next[item->thread] = item->index + 1;
                                  // Raised last, so that once the test sees the full total, the
                                  // writes to next and outOfOrder before it are visible too.
                                  item->seen->total++;
                              },
                              &items[static_cast<size_t>(t) * perThread + i]),
                    ZC__STATUS_SUCCESS);
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // The deadline turns a lost post into a failed count below instead of an endless wait.
    while (seen.total < threads * perThread && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(seen.total, threads * perThread);
    EXPECT_EQ(seen.outOfOrder, 0);
}

} // namespace
