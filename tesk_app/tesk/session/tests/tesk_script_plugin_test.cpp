// The plugin tables of a session's scripts against the test tree's plugins,
// whose callbacks come on threads of their own, late or never: what scripts
// see, the errors the functions raise, the setup life cycle, handlers that
// fail or call back into the plugin, and callbacks after the session ended.
#include "log_capture.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_session.h"
#include "test_plugins.h"
#include "zcore/zc_memory_budget.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using tesktest::TestOutput;

// Which plugins the device has.
struct Plugins {
    bool output = true;
    // Chooses how TestOutput is constructed, not whether the device gets an output plugin: with
    // output true and this false, tesk.output is still supported.
    bool outputOptional = true;
    bool volume = true;
    // With false the volume plugin is still set on the device, but tesk.volume.increment_volume
    // raises "increment_volume is not implemented".
    bool volumeIncrement = true;
    bool sourceSelection = true;
    bool transport = true;
};

// Holds one device and one session. A test calls start() itself, because the choice of plugins
// differs, then feeds scripts through run(). Scripts answer through report(), which sends a
// session message; onMessage stores it in reports under mutex and signals changed, and
// waitReports() and reported() read it back on the test's thread. Script failures travel the same
// way through onFailure into failures.
class PluginBindingTest : public ::testing::Test {
protected:
    // Creates output and volume, so a test may change their statuses after this call but not
    // before it: until then both pointers are null. The other two plugins are plain members.
    void start(Plugins which = {})
    {
        output = std::make_unique<TestOutput>(which.outputOptional);
        volume = std::make_unique<tesktest::TestVolume>(which.volumeIncrement);
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        // The plugins go onto the device before the session exists, because the session's tesk
        // tables are built from the plugins the device has.
        if (which.output) {
            TESK__device_set_output_plugin(device, &output->plugin);
        }
        if (which.volume) {
            TESK__device_set_volume_plugin(device, &volume->plugin);
        }
        if (which.sourceSelection) {
            TESK__device_set_source_selection_plugin(device, &sourceSelection.plugin);
        }
        if (which.transport) {
            TESK__device_set_transport_plugin(device, &transport.plugin);
        }
        // sockaddr_in holds port and address in network byte order, hence htons and inet_pton. The
        // session takes a generic sockaddr pointer, hence the cast.
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(4242);
        inet_pton(AF_INET, "198.51.100.1", &peer.sin_addr);
        ASSERT_EQ(TESK__session_new(nullptr, device, reinterpret_cast<sockaddr*>(&peer), &session), ZC__STATUS_SUCCESS);
        // Both callbacks are in place before the session starts, so no report or failure can come
        // ahead of them. They keep a pointer to this fixture, which therefore has to outlive the
        // session.
        ASSERT_EQ(TESK__session_set_failure_callback(session, onFailure, this), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__session_set_message_callback(session, onMessage, this), ZC__STATUS_SUCCESS);
        ASSERT_EQ(TESK__session_start(session), ZC__STATUS_SUCCESS);
    }

    // Tests call this to look at what the end of a session does to the plugins. Clearing the
    // pointer keeps TearDown, which calls it again, from deleting the same session twice; that
    // second call passes NULL to TESK__session_delete.
    void endSession()
    {
        TESK__session_delete(session);
        session = nullptr;
    }

    // The session was created on the device, so it goes first. The plugins and the log capture are
    // members and are destroyed after this returns, when neither device nor session can call them
    // any more.
    void TearDown() override
    {
        endSession();
        TESK__device_delete(device);
    }

    // Runs the script; true when it ran without error.
    bool run(const std::string& text)
    {
        TESK__Script* script = nullptr;
        EXPECT_EQ(TESK__script_new(nullptr, "t", nullptr, const_cast<char*>(text.data()), text.size(), false, &script),
            ZC__STATUS_SUCCESS);
        // The promise lives on this stack frame while the session holds its address, so run() must
        // not return before onRun has set it.
        std::promise<ZC__Status> done;
        EXPECT_EQ(TESK__session_run_script(session, script, onRun, &done), ZC__STATUS_SUCCESS);
        auto future = done.get_future();
        // A script that takes longer than 5 s is recorded as a failure here, but get() below still
        // waits for its end. That keeps the promise alive for onRun; a script that never ends
        // blocks the test at that point.
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get() == ZC__STATUS_SUCCESS;
    }

    // What scripts report with report(...): each call one line of texts
    // joined by '|'.
    static constexpr const char* kReport
        = "function report(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end"
          " tesk.session.send_message(1, table.concat(t, '|')) end\n";

    // Waits until reports holds at least count lines in total since the test began, not count new
    // ones: after waitReports(1), waitReports(3) waits for two more. Lines that came before the
    // call count too, as the predicate is checked first. False means the timeout passed.
    bool waitReports(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return reports.size() >= count; });
    }

    // Returns a copy made under the lock, since onMessage may append to the vector while the test
    // is still comparing.
    std::vector<std::string> reported()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    int failureCount()
    {
        std::lock_guard lock(mutex);
        return failures;
    }

    // Looks for text anywhere in a line of exactly this level, so prefixes added by the logger do
    // not matter, but a line logged at another level is not found.
    bool logged(TESK__LogLevel level, const std::string& text)
    {
        for (const auto& line : capture.messages(level)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Hands the script's final status to the run() that waits for it. A promise takes one value,
    // so this must come once for each script.
    static void onRun(TESK__Session*, ZC__Status status, const char*, void* userdata)
    {
        static_cast<std::promise<ZC__Status>*>(userdata)->set_value(status);
    }

    // Counts and wakes waiters, nothing more: the session goes on after a failure, which lets
    // tests check what still works afterwards.
    static void onFailure(TESK__Session*, void* self)
    {
        auto* test = static_cast<PluginBindingTest*>(self);
        std::lock_guard lock(test->mutex);
        test->failures++;
        test->changed.notify_all();
    }

    // The message belongs to the callback, which copies the bytes and then deletes it. The copy
    // uses the explicit length, as the data need not end in a zero byte. The message type is not
    // looked at, since report() sends them all with type 1.
    static void onMessage(TESK__Session*, TESK__SessionMessage* message, void* self)
    {
        auto* test = static_cast<PluginBindingTest*>(self);
        std::lock_guard lock(test->mutex);
        test->reports.emplace_back(reinterpret_cast<char*>(message->data), message->length);
        TESK__session_message_delete(message);
        test->changed.notify_all();
    }

    // Declared before the device and session: plugins outlive both.
    std::unique_ptr<TestOutput> output;
    std::unique_ptr<tesktest::TestVolume> volume;
    tesktest::TestSourceSelection sourceSelection;
    tesktest::TestTransport transport;
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__Session* session = nullptr;
    // Guards failures and reports, which the session's callbacks write and the test reads; changed
    // is signalled after each write to either.
    std::mutex mutex;
    std::condition_variable changed;
    int failures = 0;
    std::vector<std::string> reports;
};

// Compares each table with the fixed values of the test plugins. mqa_original_sample_rate is
// present only on the format whose subtype is mqa. A getmetatable result of false, rather than
// nil, means the table has a metatable whose __metatable field hides it from scripts.
TEST_F(PluginBindingTest, TablesShowThePluginsTheDeviceHas)
{
    start();
    EXPECT_TRUE(run("local o = tesk.output\n"
                    "assert(o.is_supported and o.is_refresh_supported_formats_supported"
                    " and o.is_get_output_delay_supported)\n"
                    "assert(o.info == '{\"name\": \"test output\"}', o.info)\n"
                    "local f = o.supported_formats\n"
                    "assert(#f == 2)\n"
                    "assert(f[1].sample_type == 'pcm' and f[1].sample_rate == 48000 and f[1].bits_per_sample == 24"
                    " and f[1].channels == 2 and f[1].sample_subtype == 'none' and f[1].mqa_original_sample_rate == nil)\n"
                    "assert(f[2].sample_type == 'dsd' and f[2].sample_subtype == 'mqa'"
                    " and f[2].mqa_original_sample_rate == 44100)\n"
                    "local v = tesk.volume\n"
                    "assert(v.is_supported and v.is_double_volume_supported)\n"
                    "local s = v.state\n"
                    "assert(s.type == 'db' and s.min == 0 and s.max == 100 and s.value == 40 and s.mute == false"
                    " and s.step == 0.5 and s.db_min == -80 and s.db_max == 0)\n"
                    "local ss = tesk.source_selection\n"
                    "assert(ss.is_supported and not ss.is_standby_supported and ss.info == nil)\n"
                    "assert(ss.state.status == 'standby')\n"
                    "local t = tesk.transport\n"
                    "assert(t.is_supported and t.is_update_status_supported and t.is_update_artwork_supported)\n"
                    "assert(t.info == '[1, 2]')\n"
                    "assert(getmetatable(tesk.output) == false)\n"));
    // The plugin's get_info fails, which costs the script just the info field (nil above) and
    // leaves a warning; the session still starts and the rest of the table is filled.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "source selection plugin: get_info failed"));
    EXPECT_EQ(failureCount(), 0);
}

TEST_F(PluginBindingTest, MissingPluginsAndFailingQueries)
{
    Plugins which;
    which.volume = false;
    which.transport = false;
    which.sourceSelection = false;
    which.outputOptional = false;
    start(which);
    // Set after start(), so the script has to call refresh_supported_formats to meet the failing
    // query. The refresh raises no error: the script finds an empty list and the log gets the
    // status by name.
    output->formatsStatus = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED;
    output->infoStatus = ZC__STATUS_UNEXPECTED_ERROR;
    EXPECT_TRUE(run("assert(tesk.volume.is_supported == false and tesk.volume.set_volume == nil)\n"
                    "assert(tesk.transport.is_supported == false and tesk.source_selection.is_supported == false)\n"
                    "tesk.output.refresh_supported_formats()\n"
                    "assert(#tesk.output.supported_formats == 0)\n"
                    "assert(tesk.output.get_output_delay(1) == nil)\n"
                    "tesk.output.send_message('{\"ignored\": true}')\n"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING,
        "output plugin: get_supported_formats failed: TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED"));
}

// Each case becomes one pcall block of a single script. An error has to contain the expected text;
// a null error means the call has to succeed.
TEST_F(PluginBindingTest, FunctionsRaiseTheirErrors)
{
    Plugins which;
    which.volumeIncrement = false;
    start(which);
    struct Case {
        const char* call;
        const char* error; // nullptr: succeeds
    };
    // The token cases pass 7, which no setup returned. set_remote_time gets a NaN along with that
    // token and still reports the token, while set_volume refuses the NaN itself yet accepts a
    // number as large as 1e308.
    const Case cases[] = {
        {"tesk.output.send_message('a', 'b')", "invalid argument count"},
        {"tesk.output.send_message()", "invalid argument count"},
        {"tesk.output.send_message({})", "String argument expected"},
        {"tesk.output.send_message('{bad')", "Invalid JSON"},
        {"tesk.output.send_message('{\"a\": 1}')", nullptr},
        {"tesk.output.force_teardown('{bad')", "Invalid JSON"},
        {"tesk.output.force_teardown('{\"reason\": \"x\"}')", nullptr},
        {"tesk.output.force_teardown(42)", nullptr},
        {"tesk.output.teardown(7)", "TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN"},
        {"tesk.output.stop(7)", "TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN"},
        {"tesk.output.get_local_time(7)", "TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN"},
        {"tesk.output.set_remote_time(7, 0/0, true)", "TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN"},
        {"tesk.output.start(7, 0, 0, 'not a stream')", "TESK__Stream expected"},
        {"tesk.output.setup({sample_type = 'mp3'}, {})", "Invalid sample type"},
        {"tesk.transport.update_status({})", "invalid argument to update_status"},
        {"tesk.transport.update_status()", "invalid argument count"},
        {"tesk.transport.update_status('{')", "invalid JSON"},
        {"tesk.transport.update_status('{\"playing\": true}')", nullptr},
        {"tesk.transport.update_artwork('image/png')", "invalid argument count"},
        {"tesk.transport.update_artwork('image/png', 5)", "invalid argument to update_artwork"},
        {"tesk.transport.update_artwork('image/png', 'abc')", nullptr},
        {"tesk.transport.update_artwork(nil)", nullptr},
        {"tesk.volume.increment_volume('up')", "increment_volume is not implemented"},
        {"tesk.volume.set_volume()", "invalid argument count"},
        {"tesk.volume.set_volume('loud')", "number expected"},
        {"tesk.volume.set_volume(0/0)", "ZC__STATUS_INVALID_ARGUMENT"},
        {"tesk.volume.set_volume(1e308)", nullptr},
        {"tesk.volume.set_mute(true, false)", "invalid argument count"},
        {"tesk.volume.toggle_mute()", "toggle_mute is not implemented"},
        {"tesk.source_selection.request_standby(function() end)", "request_standby is not implemented"},
    };
    std::string script = kReport;
    // The call and the expected text are put in Lua long brackets, so their quotes need no
    // escaping; this works as long as neither contains a closing double bracket. The arguments 1,
    // true make find a plain search, in which dots and brackets stand for themselves. The call's
    // text is part of the assert message, so the failing case can be told from the log.
    for (const auto& c : cases) {
        script += std::string("do local ok, err = pcall(function() ") + c.call + " end)\n"
            + (c.error == nullptr ? "assert(ok, err)\n"
                                  : std::string("assert(not ok and tostring(err):find([[") + c.error
                          + "]], 1, true), [[" + c.call + ": ]] .. tostring(err))\n")
            + "end\n";
    }
    EXPECT_TRUE(run(script)) << ::testing::PrintToString(capture.messages(TESK__LOG_LEVEL_ERROR));
    // Of the send_message cases just the valid one reached the plugin. It arrives without the
    // space the script wrote, since the text is parsed and written out again before it is handed
    // on.
    EXPECT_EQ(output->sentMessages, std::vector<std::string>{R"({"a":1})"});
    EXPECT_EQ(transport.statuses, std::vector<std::string>{R"({"playing":true})"});
    // The test plugin notes the type and the byte count, so 'abc' gives image/png:3, and the nil
    // call, which clears the artwork, gives none.
    EXPECT_EQ(transport.artworks, (std::vector<std::string>{"image/png:3", "none"}));
    // Errors caught by pcall inside the script do not count as failures of the session.
    EXPECT_EQ(failureCount(), 0);
}

// A JSON text parses into values many times its size, which jansson
// allocates outside the Lua state: they count as the script's memory, and
// a text that does not fit is the script's memory error, not the process's.
TEST_F(PluginBindingTest, JsonTextsCountAsTheScriptsMemory)
{
    start();
    // 2 MiB of small numbers take about 40 MiB once parsed.
    const std::string script = std::string(kReport) + R"lua(
        local big = '[' .. string.rep('1,', 1 << 20) .. '1]'
        local calls = {
            function() tesk.output.send_message('{"a": [1, 2]}') end,
            function() tesk.output.send_message(big) end,
            function() tesk.transport.update_status(big) end,
            function() tesk.output.force_teardown(big) end,
            function() tesk.output.send_message('[1, 2') end,
            function() tesk.transport.update_status('{"b": true}') end,
        }
        for _, call in ipairs(calls) do report(pcall(call)) end
        big = nil
        collectgarbage()
    )lua";
    ZC__MemoryBudget* budget = TESK__device_get_script_memory_budget(device);
    // Leaves 16 MiB above what is used now. The text itself, 2 * 1048576 + 3 = 2097155 bytes, fits
    // into that, while its parsed form of about 40 MiB does not, so it is the parse that fails and
    // not the building of the text.
    ZC__memory_budget_set_limit(budget, ZC__memory_budget_used(budget) + (16u << 20));
    size_t before = ZC__memory_budget_used(budget);
    ASSERT_TRUE(run(script)) << ::testing::PrintToString(capture.messages(TESK__LOG_LEVEL_ERROR));
    ASSERT_TRUE(waitReports(6));
    // One line for each call, in order. The calls after the three memory errors show that the
    // budget has room again: a malformed text is still told apart as Invalid JSON, and a small one
    // passes.
    EXPECT_EQ(reported(),
        (std::vector<std::string> {"true", "false|not enough memory", "false|not enough memory",
            "false|not enough memory", "false|Invalid JSON", "true"}));
    // Sizes first: a failure would print megabytes of text.
    ASSERT_EQ(output->sentMessages.size(), 1u);
    EXPECT_EQ(output->sentMessages[0], R"({"a":[1,2]})");
    ASSERT_EQ(transport.statuses.size(), 1u);
    EXPECT_EQ(transport.statuses[0], R"({"b":true})");
    EXPECT_EQ(failureCount(), 0);
    // The bound is 1 MiB above the start, less than the 2 MiB text alone. That is why the script
    // sets big to nil and collects garbage before it ends.
    EXPECT_LT(ZC__memory_budget_used(budget), before + (1u << 20)) << "the parses gave back what they took";
}

// The number 1 is refused as well, although Lua would turn it into a string. The message is
// compared whole, so it has to come without a script position in front.
TEST_F(PluginBindingTest, IncrementTakesOnlyUpAndDown)
{
    start();
    EXPECT_TRUE(run("for _, how in ipairs({'sideways', 1, true}) do\n"
                    "  local ok, err = pcall(tesk.volume.increment_volume, how)\n"
                    "  assert(not ok and err == \"invalid value for 'how'\", tostring(err))\n"
                    "end\n"
                    "tesk.volume.increment_volume('up')\n"
                    "tesk.volume.increment_volume('up')\n"
                    "tesk.volume.increment_volume('down')\n"));
    std::lock_guard lock(volume->mutex);
    // The plugin starts at 40 and moves by one for each call: 40 + 1 + 1 - 1 = 41. The refused
    // values have not moved it.
    EXPECT_EQ(volume->state.volume_value, 41);
}

// Follows tokens through one session: the first setup gets 1, the second 2, and a token stops
// working once its setup has been replaced.
TEST_F(PluginBindingTest, SetupReportsTokensFailuresAndLosses)
{
    start();
    // report, fmt and cbs are globals on purpose: later run() calls execute in the same Lua state
    // and use them again. The name given to cbs marks whose callback reported.
    ASSERT_TRUE(run(std::string(kReport)
        + "fmt = {sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 24, channels = 2}\n"
          "function cbs(name) return {\n"
          "  on_setup = function(ok, x) report(name, 'setup', ok, x) end,\n"
          "  on_output_lost = function(reason) report(name, 'lost', reason) end } end\n"
          "tesk.output.setup(fmt, cbs('first'))\n"));
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reported()[0], "first|setup|true|1");

    // A second setup: the first's loss comes before the second's success,
    // and the first's token no longer tears down.
    ASSERT_TRUE(run("tesk.output.setup(fmt, cbs('second'))"));
    ASSERT_TRUE(waitReports(3));
    EXPECT_EQ(reported()[1], "first|lost|{\"reason\": \"setup\"}");
    EXPECT_EQ(reported()[2], "second|setup|true|2");
    // Token 1 is refused while 2 works. The remote time of 1.9e30 is far beyond a 64-bit integer
    // and must still be taken without an error.
    EXPECT_TRUE(run("local ok, err = pcall(tesk.output.teardown, 1)\n"
                    "assert(not ok and err == 'TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN', err)\n"
                    "assert(tesk.output.get_local_time(2) == 123456789)\n"
                    "assert(tesk.output.get_output_delay(2) == 300000000)\n"
                    "tesk.output.set_remote_time(2, 1.9e30, false)\n"
                    "tesk.output.start(2, 0, 0, stream.new(fmt, 100))\n"
                    "tesk.output.stop(2)\n"));

    // Lost by the device: the binding tears its token down itself.
    output->lose(R"({"reason": "device_not_available"})");
    ASSERT_TRUE(waitReports(4));
    EXPECT_EQ(reported()[3], "second|lost|{\"reason\": \"device_not_available\"}");

    // A failing setup reports the status's name and leaves none current.
    output->setupStatus = TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
    ASSERT_TRUE(run("tesk.output.setup(fmt, cbs('third'))"));
    ASSERT_TRUE(waitReports(5));
    EXPECT_EQ(reported()[4], "third|setup|false|TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED");
    // Ended before the check, so a teardown done by the session's end would show up in the list as
    // well.
    endSession();
    std::lock_guard lock(output->mutex);
    // 2 by the binding after the loss; nothing at the end: no setup current.
    EXPECT_EQ(output->teardowns, (std::vector<int>{1, 2}));
    EXPECT_EQ(failureCount(), 0);
}

TEST_F(PluginBindingTest, ALateFailureOfAnOlderSetupLeavesTheNewerCurrent)
{
    start();
    // With Never the plugin keeps the setup's callback in pending instead of calling it, so the
    // test can answer the first setup after the second has succeeded.
    output->answer = TestOutput::Answer::Never;
    output->setupStatus = TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED;
    ASSERT_TRUE(run(std::string(kReport)
        + "fmt = {sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 24, channels = 2}\n"
          "tesk.output.setup(fmt, {on_setup = function(ok, x) report('old', ok, x) end})\n"));
    output->answer = TestOutput::Answer::Now;
    output->setupStatus = ZC__STATUS_SUCCESS;
    ASSERT_TRUE(run("tesk.output.setup(fmt, {on_setup = function(ok, x) report('new', ok, x) end})\n"));
    ASSERT_TRUE(waitReports(1));
    // The callbacks are swapped out under the plugin's lock and called without it, so whatever the
    // callback does cannot meet a lock this thread holds.
    std::vector<std::function<void(ZC__Status)>> pending;
    {
        std::lock_guard lock(output->mutex);
        pending.swap(output->pending);
    }
    ASSERT_EQ(pending.size(), 1u);
    pending[0](TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
    ASSERT_TRUE(waitReports(2));
    // The unanswered setup already took token 1, so the newer one has 2. The late failure still
    // reaches the old setup's own on_setup.
    EXPECT_EQ(reported()[0], "new|true|2");
    EXPECT_EQ(reported()[1], "old|false|TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED");
    // The newer setup is still the session's: its end tears it down.
    endSession();
    std::lock_guard lock(output->mutex);
    // Just the newer token is torn down. A 1 here, or an empty list, would mean the late failure
    // had been taken for the current setup's.
    EXPECT_EQ(output->teardowns, std::vector<int>{2});
}

TEST_F(PluginBindingTest, AFailingHandlerLeavesTheOthersTheirMessage)
{
    start();
    ASSERT_TRUE(run(std::string(kReport)
        + "tesk.output.message_handlers.a = function(m) error('first fails') end\n"
          "tesk.output.message_handlers.b = function(m) report('b', m) end\n"
          "tesk.transport.control_handlers.c = function(c) report('c', c) end\n"));
    output->emit(R"({"signal_path": [{"type": "output"}, {"type": "volume"}]})");
    ASSERT_TRUE(waitReports(1));
    auto text = reported()[0];
    // rfind with position 0 tests for a prefix; substr(2) then drops the two characters "b|" and
    // leaves the JSON the handler received.
    ASSERT_EQ(text.rfind("b|", 0), 0u);
    EXPECT_EQ(nlohmann::json::parse(text.substr(2))["signal_path"].size(), 2u);
    {
        // Handlers run in table traversal order, which Lua leaves open for string keys. If b runs
        // before a, its report is here before a has failed, so the failure needs a wait of its
        // own.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return failures >= 1; }));
    }
    // The session still serves other handler tables after the failure.
    transport.control(R"({"command": "next"})");
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(reported()[1], R"(c|{"command": "next"})");
}

// The handler has to run after the plugin's callback has returned: run inside it, the second
// set_volume would enter the plugin again under that lock. The test on 10 ends the chain, as the
// change to 11 sets nothing further.
TEST_F(PluginBindingTest, AHandlerCallingAPluginThatReportsInsideTheCallReturns)
{
    start();
    // set_volume reports the change from inside, with the plugin's listener
    // lock held; the handler sets the volume again once.
    ASSERT_TRUE(run(std::string(kReport)
        + "tesk.volume.state_change_handlers.h = function(s)\n"
          "  report('state', s.value, tesk.volume.state.value)\n"
          "  if s.value == 10 then tesk.volume.set_volume(11) end\n"
          "end\n"
          "tesk.volume.set_volume(10)\n"));
    ASSERT_TRUE(waitReports(2));
    // Handlers see the latest state, possibly more than once.
    auto r = reported();
    // Only the last line is compared, since how often the handler ran is left open. Volumes reach
    // Lua as floats, so 11 prints as 11.0.
    EXPECT_EQ(r.back(), "state|11.0|11.0");
    EXPECT_EQ(failureCount(), 0);
}

// The callback gets ok, err and info. On success err is nil and info is the plugin's text; on
// failure err is the status's name and info is nil.
TEST_F(PluginBindingTest, SourceRequestsCallBackWithTheirOutcome)
{
    start();
    ASSERT_TRUE(run(std::string(kReport)
        + "tesk.source_selection.request_source(function(ok, err, info) report('one', ok, err, info) end)\n"));
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reported()[0], R"(one|true|nil|{"input": "zaph"})");
    sourceSelection.requestStatus = TESK__OUTPUT_PLUGIN_STATUS_DEVICE_IN_USE;
    ASSERT_TRUE(
        run("tesk.source_selection.request_source(function(ok, err, info) report('two', ok, err, info) end)\n"));
    ASSERT_TRUE(waitReports(2));
    EXPECT_EQ(reported()[1], "two|false|TESK__OUTPUT_PLUGIN_STATUS_DEVICE_IN_USE|nil");
}

// Callbacks that come after the session ended find nothing of it: under the
// sanitizers this shows no use of freed memory and no leak.
TEST_F(PluginBindingTest, CallbacksAfterTheSessionEndedAreDropped)
{
    start();
    output->answer = TestOutput::Answer::Never;
    sourceSelection.answer = true;
    ASSERT_TRUE(run("fmt = {sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 24, channels = 2}\n"
                    "tesk.output.setup(fmt, {on_setup = function() end})\n"
                    "tesk.source_selection.request_source(function() end)\n"));
    // The request answers 10 ms later, after the session is gone.
    endSession();
    std::vector<std::function<void(ZC__Status)>> pending;
    {
        std::lock_guard lock(output->mutex);
        pending.swap(output->pending);
    }
    ASSERT_EQ(pending.size(), 1u);
    // The setup's callback finds the session gone, so what it carries is dropped at once on this
    // thread instead of being posted.
    pending[0](ZC__STATUS_SUCCESS);
    output->lose(R"({"reason": "device_not_available"})");
    output->emit(R"({"late": true})");
    // The plugin outlives the session and has to go on working, so its own call must succeed. Both
    // arms of the conditional are void, which lets a failed status become a test failure in one
    // expression.
    volume->plugin.set_volume(&volume->plugin, 3) == ZC__STATUS_SUCCESS ? void() : ADD_FAILURE();
    // Waits for the callbacks the plugins deliver on their own threads, so that they have all come
    // before the last check and before the plugins are destroyed.
    output->later.join();
    sourceSelection.later.join();
    EXPECT_TRUE(reported().empty());
}

} // namespace
