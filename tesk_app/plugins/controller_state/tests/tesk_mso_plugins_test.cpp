// The controller-state volume and source selection against the
// controller-state stand-in: what they write and when, what they report
// from the document the test pushes as the controller, and the output torn
// down for standby.
#include "client_test_support.h"
#include "log_capture.h"
#include "msoservice_harness.h"
#include "tesk/tesk_device.h"
#include "tesk_mso_plugins.h"
#include "tesk_sink_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using msoservice::harness::eventually;
using msoservice::harness::eventWithText;
using msoservice::harness::StandIn;

std::string change(const std::string& path, const std::string& value)
{
    return R"(changemso [{"op":"replace","path":")" + path + R"(","value":)" + value + "}]";
}

class MsoPluginsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new StandIn; }
    static void TearDownTestSuite() { delete standIn; }

    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        config = json_pack("{s:s}", "type", "mso");
        // The empty path is the whole document. Tests push and read only after the client holds
        // one.
        ASSERT_TRUE(eventually([] { return mso::testing::clientValue("") != "<none>"; }, 60s));
    }

    void TearDown() override
    {
        json_decref(config);
        // The device logs into capture, which is a member and so still exists here.
        TESK__device_delete(device);
    }

    // As the controller: one patch of the document.
    static void push(const std::string& op, const std::string& path, const std::string& value = "")
    {
        std::string patch = R"(send msoupdate [{"op":")" + op + R"(","path":")" + path + "\"";
        if (!value.empty()) {
            patch += R"(,"value":)" + value;
        }
        // Waiting afterwards until the client shows the value lets a test call the plugin straight
        // after push(). Callbacks may still be running at that point, so listeners need a wait of
        // their own.
        standIn->control(patch + "}]");
        // Objects come back printed over several lines: only their presence is checked.
        const bool object = !value.empty() && value[0] == '{';
        std::string expected = value.empty() ? "<none>" : value;
        ASSERT_TRUE(eventually(
            [&] {
                std::string now = mso::testing::clientValue(path.c_str());
                return object ? now != "<none>" : now == expected;
            },
            60s))
            << path;
    }

    // Counts over the events of the whole suite, not just of the current test.
    static size_t count(const std::string& text) { return standIn->events(eventWithText("ws-rx", text)).size(); }

    bool logged(TESK__LogLevel level, const std::string& text)
    {
        // The message must be equal to text, colour codes included; a longer line that merely
        // contains it does not count.
        for (const auto& line : capture.messages(level)) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    static StandIn* standIn;
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    json_t* config = nullptr;
};

StandIn* MsoPluginsTest::standIn = nullptr;

// The states arrive on the client's service thread while the test reads them, hence the lock and
// the copy that seen() returns.
struct VolumeListener {
    static void onState(void* self, const TESK__VolumeState* state)
    {
        auto* listener = static_cast<VolumeListener*>(self);
        std::lock_guard lock(listener->mutex);
        listener->states.push_back(*state);
    }
    std::vector<TESK__VolumeState> seen()
    {
        std::lock_guard lock(mutex);
        return states;
    }
    // Waits until no state has come for a while, forgetting those that did:
    // the client runs a push's callbacks after the document has the value.
    static void settle(std::initializer_list<VolumeListener*> listeners)
    {
        // Ends after the first round of 300 ms without a state, or after ten rounds, about 3 s,
        // without reporting a failure.
        for (int round = 0; round < 10; ++round) {
            std::this_thread::sleep_for(300ms);
            bool quiet = true;
            for (VolumeListener* listener : listeners) {
                std::lock_guard lock(listener->mutex);
                // Each listener is cleared even when an earlier one was not quiet, so no old state
                // is left for the next round.
                quiet = quiet && listener->states.empty();
                listener->states.clear();
            }
            if (quiet) {
                return;
            }
        }
    }
    std::mutex mutex;
    std::vector<TESK__VolumeState> states;
};

TEST_F(MsoPluginsTest, VolumeReportsTheDocumentAndSendsAtMostOneVolumePer300Ms)
{
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__mso_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    // Deletes the plugin, with its callbacks and its sender, also when a failed ASSERT leaves the
    // test early.
    std::unique_ptr<TESK__VolumePlugin, void (*)(TESK__VolumePlugin*)> owner(volume, TESK__mso_volume_plugin_delete);
    // The constructor does not set these two members, so a caller has to test them for NULL before
    // using them.
    EXPECT_EQ(volume->increment_volume, nullptr);
    EXPECT_EQ(volume->toggle_mute, nullptr);
    TESK__VolumeState state {};
    ASSERT_EQ(volume->get_state(volume, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(state.volume_type, TESK__VOLUME_TYPE_DB);
    // The document has none of these paths yet, so the plugin's fallbacks appear: -80 to 10 dB,
    // -30 dB and not muted.
    EXPECT_EQ(state.min_volume, -80);
    EXPECT_EQ(state.max_volume, 10);
    EXPECT_EQ(state.volume_value, -30);
    EXPECT_FALSE(state.mute_value);

    ASSERT_EQ(volume->set_volume(volume, -20.5), ZC__STATUS_SUCCESS);
    ASSERT_TRUE(standIn->waitFor(eventWithText("ws-rx", change("/volume", "-20.500000")), 60s));
    // More than two turns of the sender: a request that was repeated on each turn would show up as
    // a second write.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(count(change("/volume", "-20.500000")), 1u);

    auto begun = std::chrono::steady_clock::now();
    for (double value : {-20.0, -21.0, -22.0}) {
        ASSERT_EQ(volume->set_volume(volume, value), ZC__STATUS_SUCCESS);
        std::this_thread::sleep_for(30ms);
    }
    // The three requests normally fit in one 300 ms turn of the sender, so
    // at most two writes follow the first; a loaded machine may stretch
    // them over more turns, each of which may write once.
    const auto spread = std::chrono::steady_clock::now() - begun;
    // Three pauses of 30 ms normally give 90 / 300 = 0, plus 1: one turn, and at most 3 writes
    // below. Stretched to 650 ms, it gives 2 + 1 = 3 turns and a limit of 5.
    const size_t turns = static_cast<size_t>(spread / 300ms) + 1;
    ASSERT_TRUE(standIn->waitFor(eventWithText("ws-rx", change("/volume", "-22.000000")), 60s));
    std::this_thread::sleep_for(700ms);
    auto writes = standIn->events([](const auto& e) {
        return e.event == "ws-rx" && e.text.find(R"("path":"/volume")") != std::string::npos;
    });
    // The -20.5 from above and at least the -22; the loop needs two writes to have an interval to
    // measure.
    ASSERT_GE(writes.size(), 2u);
    for (size_t i = 1; i < writes.size(); ++i) {
        // Without the limit the writes come 30 ms apart; the margin below
        // 300 ms is for the stand-in's receive times, which carry the
        // scheduler's delays on a loaded machine.
        EXPECT_GE(writes[i].t - writes[i - 1].t, 0.15) << "at most one write per 300 ms";
    }
    // Requests in between may be skipped, but the last one must be the last written.
    EXPECT_EQ(writes.back().text, change("/volume", "-22.000000"));
    EXPECT_LE(writes.size(), 2u + turns);

    size_t before = writes.size();
    // Both are below the range. -1000 is also the sender's mark for no request, so it must not be
    // accepted as a volume.
    ASSERT_EQ(volume->set_volume(volume, -1000), ZC__STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(volume->set_volume(volume, -1e9), ZC__STATUS_INVALID_ARGUMENT);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(standIn->events([](const auto& e) {
        return e.event == "ws-rx" && e.text.find(R"("path":"/volume")") != std::string::npos;
    }).size(),
        before);

    // The client reports a path absent from both documents on every
    // update: with the volume in place, only the mute is a change.
    push("add", "/volume", "-30");
    push("add", "/cal", R"({"vpl":-70,"vph":5})");
    VolumeListener first;
    VolumeListener second;
    ASSERT_EQ(volume->add_state_listener(volume, VolumeListener::onState, &first), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->add_state_listener(volume, VolumeListener::onState, &second), ZC__STATUS_SUCCESS);
    // The pushes above may still be delivering states; without this they would be counted with the
    // one from the mute.
    VolumeListener::settle({&first, &second});
    push("add", "/muted", "true");
    ASSERT_TRUE(eventually([&] { return !first.seen().empty() && !second.seen().empty(); }, 60s));
    // Time for a surplus second state to arrive, which the exact count below would then catch.
    std::this_thread::sleep_for(200ms);
    for (auto* listener : {&first, &second}) {
        auto seen = listener->seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].mute_value);
        // The range comes from the pushed calibration, which shows that a mute change delivers the
        // full state.
        EXPECT_EQ(seen[0].min_volume, -70);
        EXPECT_EQ(seen[0].max_volume, 5);
    }
    ASSERT_EQ(volume->set_mute(volume, false), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(standIn->waitFor(eventWithText("ws-rx", change("/muted", "false")), 60s));
    // The listeners were declared after owner and would be destroyed before it, so the plugin goes
    // first. The removals below then reach no listener.
    owner.reset();
    push("remove", "/muted");
    push("remove", "/cal");
    push("remove", "/volume");
}

// Records each answer with the thread it came on, so that a test can tell a callback made on the
// requester's own thread.
struct Requests {
    static void onDone(void* self, ZC__Status status, json_t* info)
    {
        auto* requests = static_cast<Requests*>(self);
        EXPECT_EQ(info, nullptr);
        std::lock_guard lock(requests->mutex);
        requests->statuses.push_back(status);
        requests->threads.push_back(std::this_thread::get_id());
    }
    std::vector<ZC__Status> done()
    {
        std::lock_guard lock(mutex);
        return statuses;
    }
    std::mutex mutex;
    std::vector<ZC__Status> statuses;
    std::vector<std::thread::id> threads;
};

// Walks one plugin through the pipeline states in turn: absent, running on the right input,
// running on another, and ready. statuses grows by one per request, so its size also tells whether
// a request is still waiting.
TEST_F(MsoPluginsTest, ASourceRequestSwitchesTheUnitOverAsThePipelineAllows)
{
    TESK__SourceSelectionPlugin* selection = nullptr;
    ASSERT_EQ(TESK__mso_source_selection_plugin_new(nullptr, device, config, &selection), ZC__STATUS_SUCCESS);
    std::unique_ptr<TESK__SourceSelectionPlugin, void (*)(TESK__SourceSelectionPlugin*)> owner(
        selection, TESK__mso_source_selection_plugin_delete);
    Requests requests;

    // No pipeline state: a failure at once.
    selection->request_source(selection, Requests::onDone, &requests);
    EXPECT_EQ(requests.done(), std::vector<ZC__Status> {ZC__STATUS_UNEXPECTED_ERROR});
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "\33[31m[source_selection_request_source] No pipelineState.\33[0m"));

    // Running on the network-audio input: "zaph" once more, at once.
    push("add", "/pipelineState", R"("running")");
    push("add", "/input", R"("zaph")");
    // The baseline makes the later check look for exactly one more write, however many came
    // before.
    size_t zaphs = count(change("/input", R"("zaph")"));
    // At once: the request takes the path that does not wait, and no wait
    // (each says so in the log before it sleeps) is begun.
    const size_t waits = capture.count(TESK__LOG_LEVEL_TRACE, "sleep");
    selection->request_source(selection, Requests::onDone, &requests);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_INFO,
        "[source_selection/mso]:107 requesting source. pipelineState running, input is zaph"));
    EXPECT_EQ(capture.count(TESK__LOG_LEVEL_TRACE, "sleep"), waits) << "the request waited";
    ASSERT_TRUE(eventually([&] { return count(change("/input", R"("zaph")")) == zaphs + 1; }, 60s));
    EXPECT_EQ(requests.done().back(), ZC__STATUS_SUCCESS);
    // request_source calls back before it returns, on the thread that made the request.
    EXPECT_EQ(requests.threads.back(), std::this_thread::get_id());

    // Running on another input: success after the input settled.
    push("add", "/input", R"("hdmi1")");
    auto begun = std::chrono::steady_clock::now();
    selection->request_source(selection, Requests::onDone, &requests);
    // The plugin sleeps 5 s after changing the input, before it reports success.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 5s);
    EXPECT_GT(capture.count(TESK__LOG_LEVEL_TRACE, "sleep"), waits) << "this request's wait is seen";
    EXPECT_EQ(requests.done().back(), ZC__STATUS_SUCCESS);

    // Ready, in standby: power on at once, the input once running.
    push("add", "/pipelineState", R"("ready")");
    size_t nones = count(change("/input", R"("none")"));
    zaphs = count(change("/input", R"("zaph")"));
    // On its own thread, because the call blocks until this test pushes "running" further down.
    std::thread caller([&] { selection->request_source(selection, Requests::onDone, &requests); });
    EXPECT_TRUE(standIn->waitFor(eventWithText("ws-rx", change("/powerIsOn", "true")), 60s));
    // Longer than the one second between attempts, so the plugin has looked at least twice and
    // still found "ready".
    std::this_thread::sleep_for(1500ms);
    // The three answers are those of the earlier requests; the input must not be touched before
    // the pipeline runs.
    EXPECT_EQ(requests.done().size(), 3u) << "still waiting for running";
    EXPECT_EQ(count(change("/input", R"("none")")), nones);
    push("add", "/pipelineState", R"("running")");
    caller.join();
    EXPECT_EQ(requests.done().size(), 4u);
    EXPECT_EQ(requests.done().back(), ZC__STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return count(change("/input", R"("none")")) == nones + 1; }, 60s));
    // This request's "zaph", not one of the earlier ones.
    ASSERT_TRUE(eventually([&] { return count(change("/input", R"("zaph")")) == zaphs + 1; }, 60s));
    // In the order received: two writes can share a timestamp.
    const auto isNone = eventWithText("ws-rx", change("/input", R"("none")"));
    const auto isZaph = eventWithText("ws-rx", change("/input", R"("zaph")"));
    auto events = standIn->events();
    // Searching backwards gives the distance from the end: with "none" then "zaph" as the last
    // events it is 0 for "zaph" and 1 for "none". The smaller number is the later event, which
    // ignores writes by earlier requests.
    EXPECT_LT(std::find_if(events.rbegin(), events.rend(), isZaph) - events.rbegin(),
        std::find_if(events.rbegin(), events.rend(), isNone) - events.rbegin());

    selection->request_standby(selection, Requests::onDone, &requests);
    EXPECT_EQ(requests.done().size(), 5u);
    EXPECT_TRUE(standIn->waitFor(eventWithText("ws-rx", change("/powerAction", R"("sleep")")), 60s));
    // Unregisters the callbacks before the removals below, which would otherwise be reported to
    // the plugin as changes.
    owner.reset();
    push("remove", "/pipelineState");
    push("remove", "/input");
}

// Keeps each status in order under the lock, since they come on the service thread; last() answers
// indeterminate while none has come.
struct SelectionListener {
    static void onState(void* self, const TESK__SourceSelectionState* state)
    {
        auto* listener = static_cast<SelectionListener*>(self);
        std::lock_guard lock(listener->mutex);
        listener->statuses.push_back(state->status);
    }
    TESK__SourceSelectionStatus last()
    {
        std::lock_guard lock(mutex);
        return statuses.empty() ? TESK__SOURCE_SELECTION_STATUS_INDETERMINATE : statuses.back();
    }
    std::mutex mutex;
    std::vector<TESK__SourceSelectionStatus> statuses;
};

// Stands in for the player that uses the output. onSetup records whether the stream started and
// onLost why it was taken away; both may come from another thread, hence the lock.
struct Output {
    static void onSetup(void* self, ZC__Status status, int token)
    {
        auto* output = static_cast<Output*>(self);
        std::lock_guard lock(output->mutex);
        // running() asks for a token above 0, so both the initial 0 and the -1 of a failed setup
        // read as not running.
        output->token = status == ZC__STATUS_SUCCESS ? token : -1;
    }
    static void onLost(void* self, json_t* reason)
    {
        auto* output = static_cast<Output*>(self);
        char* text = json_dumps(reason, JSON_COMPACT);
        std::lock_guard lock(output->mutex);
        output->losses.emplace_back(text);
        // json_dumps allocates the text and leaves it to its caller to free.
        free(text);
    }
    std::vector<std::string> lost()
    {
        std::lock_guard lock(mutex);
        return losses;
    }
    bool running()
    {
        std::lock_guard lock(mutex);
        return token > 0;
    }
    std::mutex mutex;
    int token = 0;
    std::vector<std::string> losses;
};

// Follows the unit through selected, deselected and standby by pushing the input and the power as
// the controller. The output is set up only before the last step, so that just one loss is
// expected.
TEST_F(MsoPluginsTest, StandbyTearsTheOutputDownAndListenersFollowTheUnit)
{
    TESK__OutputPlugin* output = nullptr;
    ASSERT_EQ(TESK__null_output_plugin_new(nullptr, device, config, &output), ZC__STATUS_SUCCESS);
    // Has to come before the selection plugin is created, which takes the device's output once, in
    // its constructor.
    TESK__device_set_output_plugin(device, output);
    TESK__SourceSelectionPlugin* selection = nullptr;
    ASSERT_EQ(TESK__mso_source_selection_plugin_new(nullptr, device, config, &selection), ZC__STATUS_SUCCESS);
    std::unique_ptr<TESK__SourceSelectionPlugin, void (*)(TESK__SourceSelectionPlugin*)> owner(
        selection, TESK__mso_source_selection_plugin_delete);
    SelectionListener listener;
    ASSERT_EQ(selection->add_state_listener(selection, SelectionListener::onState, &listener), ZC__STATUS_SUCCESS);

    // With no power state in the document this alone is reported as standby; the push of the power
    // that follows makes it selected.
    push("add", "/input", R"("zaph")");
    push("add", "/powerIsOn", "true");
    ASSERT_TRUE(eventually([&] { return listener.last() == TESK__SOURCE_SELECTION_STATUS_SELECTED; }, 60s));
    TESK__SourceSelectionState state {};
    ASSERT_EQ(selection->get_state(selection, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(state.status, TESK__SOURCE_SELECTION_STATUS_SELECTED);

    push("add", "/input", R"("hdmi1")");
    ASSERT_TRUE(eventually([&] { return listener.last() == TESK__SOURCE_SELECTION_STATUS_DESELECTED; }, 60s));

    Output played;
    const TESK__StreamFormat format {TESK__SAMPLE_TYPE_PCM, 48000, 16, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};
    // Set up after the power came on: the teardown caused by the first input push has passed and
    // cannot be mistaken for the one under test.
    output->setup(output, &format, Output::onSetup, &played, Output::onLost, &played);
    ASSERT_TRUE(eventually([&] { return played.running(); }, 60s));
    push("add", "/powerIsOn", "false");
    ASSERT_TRUE(eventually([&] { return listener.last() == TESK__SOURCE_SELECTION_STATUS_STANDBY; }, 60s));
    // Read without waiting, which relies on the plugin tearing the output down before it tells its
    // listeners of standby.
    EXPECT_EQ(played.lost(), std::vector<std::string> {R"({"reason":"standby"})"});
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_INFO, "[ss_mso/input_or_power_changed] tear down for standby"));

    // The selection plugin keeps a plain pointer to the output, so it must be gone before the
    // output is deleted.
    owner.reset();
    TESK__null_output_plugin_delete(output);
    push("remove", "/input");
    push("remove", "/powerIsOn");
}

} // namespace
