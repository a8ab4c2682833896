// The ALSA output against the controller-state stand-in: what each setup
// writes to the controller state and in which order, the services stopped
// when the card is busy, the forced mixer, the pipeline wait and a
// teardown during it, and the delay the controller pushes.
#include "client_test_support.h"
#include "log_capture.h"
#include "msoservice_harness.h"
#include "recorder.h"
#include "simcard.h"
#include "tesk/tesk_device.h"
#include "tesk_alsa_output_internal.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using msoservice::harness::eventually;
using msoservice::harness::eventWithText;
using msoservice::harness::StandIn;

const TESK__StreamFormat kPcm48k{TESK__SAMPLE_TYPE_PCM, 48000, 24, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};

class AlsaOutputMsoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new StandIn; }
    static void TearDownTestSuite() { delete standIn; }

    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        card.install();
        json_t* config = json_loads(
            R"({"type": "alsa", "device": "simcard:1,0", "force_max_volume": true})", 0, nullptr);
        ASSERT_EQ(TESK__alsa_mso_output_plugin_new(nullptr, device, config, &output), ZC__STATUS_SUCCESS);
        json_decref(config);
        ASSERT_TRUE(eventually([] { return mso::testing::clientValue("") != "<none>"; }, 60s));
        setPipeline("running");
    }

    void TearDown() override
    {
        ZC__status_ignore(output->force_teardown(output, nullptr)); // whatever still plays
        TESK__alsa_mso_output_plugin_delete(output);
        TESK__device_delete(device);
    }

    static void setPipeline(const std::string& state)
    {
        standIn->control(R"(send msoupdate [{"op":"add","path":"/pipelineState","value":")" + state + "\"}]");
        ASSERT_TRUE(eventually(
            [&] { return mso::testing::clientValue("/pipelineState") == "\"" + state + "\""; }, 60s));
    }

    static void onSetup(void* self, ZC__Status status, int token)
    {
        auto* test = static_cast<AlsaOutputMsoTest*>(self);
        test->reports.push({status, token});
    }

    static void onLost(void*, json_t*) {}


    bool logged(const std::string& text)
    {
        for (const auto& line : capture.messages(TESK__LOG_LEVEL_TRACE)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static StandIn* standIn;
    tesktest::SimCard card;
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__OutputPlugin* output = nullptr;
    tesktest::Recorder<std::pair<ZC__Status, int>> reports;
};

StandIn* AlsaOutputMsoTest::standIn = nullptr;

TEST_F(AlsaOutputMsoTest, SetupSwitchesTheUnitOverStopsServicesOnABusyCardAndForcesTheMixer)
{
    card.busyOpens(1);
    const tesktest::CardMixer master("Master");
    master.setStep(100);
    master.setSwitches(false, false);
    auto begun = std::chrono::steady_clock::now();
    output->setup(output, &kPcm48k, onSetup, this, onLost, this);
    ASSERT_TRUE(reports.waitFor(1, 60s));
    EXPECT_EQ(reports.at(0), std::make_pair(ZC__Status(ZC__STATUS_SUCCESS), 2));

    const auto power = eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/powerIsOn","value":true}])");
    const auto input = eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/input","value":"zaph"}])");
    ASSERT_TRUE(standIn->waitFor(power, 60s) && standIn->waitFor(input, 60s));
    // In the order received: two writes can share a timestamp.
    auto events = standIn->events();
    EXPECT_LT(std::find_if(events.rbegin(), events.rend(), input) - events.rbegin(),
        std::find_if(events.rbegin(), events.rend(), power) - events.rbegin());

    std::ifstream log("/run/verdane-sandbox/systemctl.log");
    std::string calls((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(calls, "stop usbaudio\nstop bluealsa-aplay\n");

    EXPECT_EQ(master.step(), 207);
    EXPECT_EQ(master.switches(), "1 1");

    // The first setup waited for the card to settle at a new rate; a second
    // one at the same rate does not wait again (told by the wait's own log
    // line, not by the clock, which a loaded machine can stretch).
    const std::string settling = "Sleep(2) on changed srate from ";
    auto firstTook = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(firstTook, 2s);
    EXPECT_EQ(capture.count(TESK__LOG_LEVEL_INFO, settling), 1u);
    output->setup(output, &kPcm48k, onSetup, this, onLost, this);
    ASSERT_TRUE(reports.waitFor(2, 60s));
    EXPECT_EQ(capture.count(TESK__LOG_LEVEL_INFO, settling), 1u);
}

TEST_F(AlsaOutputMsoTest, SetupsReportWhileTheControllerPushesDelays)
{
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        for (int ms = 0; pushing; ms = (ms + 1) % 200) {
            standIn->control("send msoupdate [{\"op\":\"add\",\"path\":\"/status\",\"value\":{\"raw\":{\"delayms\":"
                + std::to_string(ms) + "}}}]");
            std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < 10; ++i) {
        output->setup(output, &kPcm48k, onSetup, this, onLost, this);
        ASSERT_TRUE(reports.waitFor(static_cast<size_t>(i) + 1, 60s)) << "setup " << i;
    }
    pushing = false;
    pusher.join();
    standIn->control(R"(send msoupdate [{"op":"add","path":"/status","value":{"raw":{"delayms":120}}}])");
    int token = reports.last().second;
    int64_t delay = 0;
    EXPECT_TRUE(eventually(
        [&] {
            return output->get_output_delay(output, token, &delay) == ZC__STATUS_SUCCESS && delay == 420000000;
        },
        60s));
}

TEST_F(AlsaOutputMsoTest, APipelineNotReadyHoldsTheReportAndATeardownEndsTheWait)
{
    output->setup(output, &kPcm48k, onSetup, this, onLost, this);
    ASSERT_TRUE(reports.waitFor(1, 60s));
    setPipeline("ready");
    output->setup(output, &kPcm48k, onSetup, this, onLost, this);
    ASSERT_TRUE(eventually([&] { return logged("Pipeline is not ready. '\"ready\"'. sleep(1) #0."); }, 60s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(reports.count(), 1u);
    setPipeline("running");
    ASSERT_TRUE(reports.waitFor(2, 60s));

    setPipeline("ready");
    output->setup(output, &kPcm48k, onSetup, this, onLost, this);
    ASSERT_TRUE(eventually([&] { return logged("sleep(1) #1."); }, 60s));
    int pending = reports.last().second + 2; // the token this setup's writer runs under
    // The wait would run on for up to thirty seconds; a teardown seen at
    // its next step ends it in a fraction of a second, even on a slow run.
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(output->teardown(output, pending), ZC__STATUS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_EQ(reports.count(), 2u);
}

} // namespace
