// The controller's loop and dispatcher in-process, inside the sandbox: which
// texts the dispatcher consumes and which go to the QDM module, and the
// pacing of the loop by its heartbeat (on the simulated board, whose power
// MCU each pass asks whether it wants service).
#include "CaseName.h"
#include "QueueMessages.h"
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "mso/mso.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kConsole[] = "/mq__console";

struct DispatchCase {
    const char* name;
    friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }
    std::string text;
    int result; // 0 consumed, 1 forwarded to the QDM module
    std::string printed; // a text the word prints, or empty
};

class DispatchTest : public testing::TestWithParam<DispatchCase> { };

TEST_P(DispatchTest, ConsumesOrForwards)
{
    const DispatchCase& c = GetParam();
    std::string text = c.text;
    StdoutCapture capture;
    const int result = SysUiClass::getInstance()->convert_string_to_command(text.data());
    const std::string output = capture.finish();
    EXPECT_EQ(result, c.result) << output;
    EXPECT_NE(output.find(c.printed), std::string::npos) << output;
    EXPECT_EQ(text, c.text) << "the dispatcher changed the text it was given";
}

INSTANTIATE_TEST_SUITE_P(Words, DispatchTest,
    testing::Values(DispatchCase {"UnknownWord", "xyz 1\n", 1, ""},
        // Volume words that act and still go to the QDM module.
        DispatchCase {"Vud", "vud", 1, "Pass vud command to QDM"},
        DispatchCase {"LcvcCalWithoutNumber", "lcvc cal", 1, ""},
        // An HDMI word the module's input count does not cover is still the
        // controller's.
        DispatchCase {"HdmiWordBeyondTheInputs", "h1", 0, ""},
        DispatchCase {"InitComplete", "init complete", 0, ""}, DispatchCase {"Power", "power on", 0, ""},
        DispatchCase {"FastStart", "fastStart off", 0, ""},
        DispatchCase {"SmuteOff", "smute off", 0, "processed smute off"},
        DispatchCase {"FakeIsWhole", "fake", 0, "fake commands for UI debug:"},
        DispatchCase {"FakeWithMoreIsForwarded", "fake x", 1, ""},
        DispatchCase {"SurroundIsForwardedAfterItsMute", "sur dolby", 1, "mute for 350ms over 'sur dolby'."},
        DispatchCase {"SurMute", "sur mute", 0, "The system is muted for 350ms when changing surround modes."},
        DispatchCase {"SpgSubIsRejected", "spg sub 80", 0, "spg sub 80 rejected because sub won't have cutoff."},
        DispatchCase {"SpgMainIsForwarded", "spg main 80", 1, ""},
        DispatchCase {"VdcSets", "vdc 12", 0, "Volume delay count set to 12."},
        DispatchCase {"VdcWithoutNumberReports", "vdc x", 0, "Current volume delay count is 12."},
        DispatchCase {"LeadingLineFeedIsSkipped", "\nvdc\n", 0, "Current volume delay count is 12."},
        DispatchCase {"SecAutumnIsAuto", "sec autumn", 0,
            "Enable secondary mixdown output but at discretion of hw limitations."},
        DispatchCase {"M", "m", 0, "m command toggles mute."}, DispatchCase {"MBlank", "m ", 0, "m command"},
        DispatchCase {"MxIsForwarded", "mx", 1, ""},
        DispatchCase {"RelayedPIsForwarded", "p\n", 1, ""},
        DispatchCase {"CommentIsForwarded", "# note", 1, ":CPU temperature: "},
        DispatchCase {"QuuxIsForwarded", "quux", 1, ""},
        DispatchCase {"SettvTooShort", "settv", 0, "invalid num params"},
        DispatchCase {"SettvBad", "settv xx", 0, "invalid parameter"},
        DispatchCase {"Settv", "settv optical2", 0, "TV set to: OPT2"},
        DispatchCase {"Help", "?", 0, "Console Commands:"},
        DispatchCase {"HeadroomNumberAtCharacter9", "headroom12", 0, "Setting maximum digital headroom to 12.0dB."}),
    CaseName {});

class LoopTest : public SimulatedBoard {
protected:
    LoopTest()
        : SimulatedBoard(boardsim::BoardSimProcess::boardFile("unit"))
    {
    }
    void SetUp() override
    {
        SimulatedBoard::SetUp();
        // One queue for every test: the controller keeps the queue it opened
        // first for the life of the process, as it does on the unit.
        mq_attr attr {};
        attr.mq_maxmsg = 100;
        attr.mq_msgsize = 1024;
        _console = mq_open(kConsole, O_RDWR | O_CREAT, 0660, &attr);
        ASSERT_NE(_console, static_cast<mqd_t>(-1)) << std::strerror(errno);
        // The test's own standard input is no console of the controller's.
        blockStdinRead();
        _ui = SysUiClass::getInstance();
    }
    void TearDown() override
    {
        _ui->setHeartbeatPeriod(HEARTBEAT_PERIOD);
        mq_close(_console);
        SimulatedBoard::TearDown();
    }

    // Runs `passes` passes and returns the time they took.
    Clock::duration run(int passes, std::string* output = nullptr)
    {
        StdoutCapture capture;
        const auto start = Clock::now();
        for (int i = 0; i < passes; ++i) {
            _ui->mainEventPass();
        }
        const auto took = Clock::now() - start;
        const std::string text = capture.finish();
        if (output != nullptr) {
            *output = text;
        }
        return took;
    }

    SysUiClass* _ui = nullptr;
    mqd_t _console = static_cast<mqd_t>(-1);
};

TEST_F(LoopTest, AnIdlePassLastsOneHeartbeatAndPrintsNoError)
{
    run(1); // the first pass opens the queue and reads the ALSA rate
    constexpr int kPasses = 40;
    std::string output;
    const auto took = run(kPasses, &output);
    const auto perPass = std::chrono::duration_cast<std::chrono::microseconds>(took) / kPasses;
    // Never shorter than the heartbeat; longer by what a loaded machine
    // adds, which stays well short of a second heartbeat that a pass
    // waiting twice would take.
    EXPECT_GE(perPass, 24ms);
    EXPECT_LT(perPass, 50ms);
    EXPECT_EQ(output.find("\033[31m"), std::string::npos) << output;
}

TEST_F(LoopTest, ALongHeartbeatStillTakesAQueuedCommandAtOnce)
{
    _ui->setHeartbeatPeriod(1500);
    EXPECT_GE(run(1), 1450ms);

    // A heartbeat far longer still: a pass that waited it out before taking
    // the command would take a minute, one that takes it at once a moment
    // even on a slow run.
    _ui->setHeartbeatPeriod(60000);
    ASSERT_EQ(mq_send(_console, "vdc 4", 5, 1), 0);
    std::string output;
    EXPECT_LT(run(1, &output), 10s);
    EXPECT_NE(output.find("Volume delay count set to 4."), std::string::npos) << output;
}

TEST_F(LoopTest, ATimedEventIsHandledInTheFollowingPass)
{
    EventTimerClass::getInstance()->registerTimeout(0, AppEvent_TIMED_MUTE_TIMER, 0, 0, nullptr);
    std::string output;
    run(1, &output);
    EXPECT_NE(output.find("timed mute timer expired, unmute."), std::string::npos) << output;
}

TEST_F(LoopTest, KnobStepsGoToTheServiceAsOneCommandAndThenGathered)
{
    takeQueueMessages(MQ__MSO_NAME);
    // Three steps up in one pass: the first is sent at once, the two others
    // are gathered and sent as one when the 60 ms timeout runs out; a
    // timeout without steps ends the gathering.
    for (int i = 0; i < 3; ++i) {
        _ui->postEvent(AppEvent_FP_KNOB_VOLUME_CHANGE, 0, 1, nullptr, false);
    }
    run(1);
    const std::string up = "ircmd [{\"src\":\"ir\",\"code\":6}]";
    EXPECT_EQ(takeQueueMessages(MQ__MSO_NAME), (std::vector<QueueMessage> {{up, 0}}));
    run(4); // 100 ms: the timeout sends the gathered steps
    EXPECT_EQ(takeQueueMessages(MQ__MSO_NAME), (std::vector<QueueMessage> {{up, 0}}));
    run(4); // the next timeout finds no steps
    EXPECT_TRUE(takeQueueMessages(MQ__MSO_NAME).empty());

    _ui->postEvent(AppEvent_FP_KNOB_VOLUME_CHANGE, 0, 0, nullptr, false);
    run(1);
    EXPECT_EQ(takeQueueMessages(MQ__MSO_NAME),
        (std::vector<QueueMessage> {{"ircmd [{\"src\":\"ir\",\"code\":7}]", 0}}));
    run(8);
}

} // namespace
