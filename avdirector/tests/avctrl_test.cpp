// The AV controller on the unit's simulated board after a real discovery:
// the QDM version that the VRX boot reads and records, input selection and
// the input words, and the power-microcontroller watchdog. Runs in the
// sandbox: discovery and the boot write /var/lib/verdane.
#include "AvCtrl.h"
#include "BoardLog.h"
#include "CaseName.h"
#include "EventTimer.h"
#include "ManualClock.h"
#include "QueueMessages.h"
#include "Qdm.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "UnitBoard.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelTimer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
// The prefix ends with the opening quote of the logged text, so qdmTexts can cut exactly this
// length from the front and one closing quote from the end.
const std::string kCommand = "note i2c 2 0x29: command \"";
// simulatedWait is a plain function and cannot capture the fixture, so it reaches the simulator
// through this pointer. SetUp points it at the fixture's simulator before installing the wait;
// outside a test it is null.
boardsim::BoardSimProcess* gSim = nullptr;

// The QDM link's waits move the simulator's clock, so the module answers.
void simulatedWait(UINT32 ms)
{
    gSim->must("clock advance " + std::to_string(ms));
}

// Fixture whose tests begin with discovery done, the QDM out of reset and an empty log. The board,
// its changes, discovery, the reset release and the announcement have to come in that order. The
// controllers are singletons that outlive the board, so state a test depends on must be set by the
// test or here.
class AvCtrl : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        // One controller for the whole program: the console words reach it
        // through the SysUiClass singleton, which keeps its pointer.
        avCtrl = AvCtrlClass::getInstance();
        // This flag lives outside the fixture, like the controller. Setting it back to true keeps
        // a test's first ADC selection independent of what earlier tests selected.
        sFirstAdcInput = true;
        // The hook runs once the simulator exists but before HwCtrl::initialize, so a derived
        // fixture can change the board while discovery can still notice.
        beforeDiscovery();
        // The QDM boots at once when discovery releases its reset.
        sim.must("device 2 0x29 boot-time 1");
        StdoutCapture quiet;
        (void)SysUiClass::getInstance();
        (void)HwCtrl::getInstance()->initialize();
        // The QDM out of reset, as start-up releases it, and its
        // announcement taken.
        gSim = &sim;
        // Installed before power and reset are touched, and after gSim is set, because
        // simulatedWait dereferences gSim without a check.
        QdmClass::setWaitFunction(simulatedWait);
        (void)HwCtrl::getInstance()->SetDspPowerState(true);
        (void)HwCtrl::getInstance()->SetDspResetState(false);
        // Gives the module simulated time to boot before its announcement is awaited. A missing
        // announcement is no failure here: set-up then skips the status read and goes on.
        sim.must("clock advance 5");
        if (HwCtrl::getInstance()->waitForNicA(1000)) {
            streamInfo_t status {};
            (void)QdmClass::getInstance()->getNicStatus(status);
        }
        (void)quiet.finish();
        // Drops the traffic of discovery and start-up, so the tests' checks for exact or empty
        // traffic see just what they cause themselves.
        sim.clearLog();
    }
    // Board changes that discovery must see.
    virtual void beforeDiscovery() { }
    void TearDown() override
    {
        // The wait function goes first, then the pointer it uses, then the board. In another order
        // a late wait could follow a null pointer or talk to a simulator that has ended.
        QdmClass::setWaitFunction(nullptr);
        gSim = nullptr;
        UnitBoard::TearDown();
    }
    // The texts the QDM model received, in order.
    Strings qdmTexts()
    {
        Strings out;
        for (const std::string& line : sim.log(kCommand)) {
            // Cuts the prefix and the closing quote: the line note i2c 2 0x29: command "ver" gives
            // ver. The text is the line's length less the prefix less one.
            out.push_back(line.substr(kCommand.size(), line.size() - kCommand.size() - 1));
        }
        return out;
    }
    // Runs a console word and returns its printout. The result 0 means the word was taken, so a
    // word that is refused with another result must be tried directly instead. The text is copied
    // first because the converter wants a writable buffer, which a literal is not.
    std::string word(const char* text)
    {
        std::string command = text;
        StdoutCapture capture;
        EXPECT_EQ(SysUiClass::getInstance()->convert_string_to_command(command.data()), 0) << text;
        return capture.finish();
    }

    // The VRX module's boot as start-up runs it, with its printout.
    INT16 bootVrx(bool forceReset, std::string& printed)
    {
        // The printout comes back through the reference because the return value carries the
        // boot's result; callers show it when that result is not the expected one.
        StdoutCapture capture;
        const INT16 result = avCtrl->initVrx(forceReset);
        printed = capture.finish();
        return result;
    }
    // The VRX module booted reporting `inputs` HDMI inputs, and the log
    // cleared. The controller outlives each test: a test that counts on
    // the input count sets it.
    void bootWithHdmiInputs(unsigned inputs)
    {
        sim.must("device 1 0x5C ports " + std::to_string(inputs) + " 2");
        std::string printed;
        EXPECT_EQ(bootVrx(false, printed), 0) << printed;
        sim.clearLog();
    }
    // The frames the VRX module received.
    Strings vrxWrites() { return sim.log("i2c 1 0x5C W["); }

    AvCtrlClass* avCtrl = nullptr;
};

// Compares whole texts, so a log line has to be given with its closing "] ok".
bool contains(const Strings& texts, const std::string& text)
{
    return std::ranges::find(texts, text) != texts.end();
}

// The main loop's passes on a clock of the test's, with no wait of their
// own: the console queue empty, standard input not the controller's.
class LoopPasses {
public:
    // The members are built in declaration order, which start_ relies on since it reads clock_.
    // The clock begins 1000 ms past the system time, ahead of stamps taken earlier. A heartbeat
    // period of 0 and blocked standard input keep both out of the passes.
    LoopPasses()
        : console_(createFreshQueue(kConsoleQueue, 10, 1024))
        , clock_(TIMER_getSystemTime() + 1000)
        , start_(clock_.now())
    {
        blockStdinRead();
        SysUiClass::getInstance()->setHeartbeatPeriod(0);
    }
    // Puts the heartbeat and the keyboard back for later tests, then closes and removes the queue.
    // The body runs before the members are destroyed, so the manual clock is still in place during
    // it.
    ~LoopPasses()
    {
        SysUiClass::getInstance()->setHeartbeatPeriod(HEARTBEAT_PERIOD);
        unblockStdinRead();
        mq_close(console_);
        mq_unlink(kConsoleQueue);
    }
    // A copy would close and unlink the same queue a second time.
    LoopPasses(const LoopPasses&) = delete;
    LoopPasses& operator=(const LoopPasses&) = delete;

    bool ok() const { return console_ != static_cast<mqd_t>(-1); }
    // One pass, `ms` after the start.
    void passAt(UINT32 ms)
    {
        // The time is absolute from the start, not a step from the last pass: passAt(100) followed
        // by passAt(200) ends 200 ms after the start, not 300.
        clock_.set(start_ + ms);
        SysUiClass::getInstance()->mainEventPass();
    }

private:
    static constexpr char kConsoleQueue[] = "/mq__console";
    mqd_t console_;
    ManualClock clock_;
    std::uint64_t start_;
};

TEST_F(AvCtrl, RateCodesOfTheConverterPath)
{
    // The codes do not rise with the rate: 176400 gives 10 but 192000 gives 7. The last three
    // rates, 47000, 0 and -1, are outside the list and get 4, the code of 48000.
    const std::pair<int, UINT8> cases[] = {{32000, 2}, {44100, 3}, {48000, 4}, {88200, 5}, {96000, 6},
        {176400, 10}, {192000, 7}, {47000, 4}, {0, 4}, {-1, 4}};
    for (const auto& [hz, code] : cases) {
        EXPECT_EQ(hz2PafRate(hz), code) << hz;
    }
}

TEST_F(AvCtrl, UnselectableInputsChangeNothing)
{
    bootWithHdmiInputs(2);
    {
        StdoutCapture quiet;
        ASSERT_EQ(avCtrl->setAudioInput(SysInputSource_NONE), ErrorCode_NO_ERROR);
    }
    // Selecting no input may itself write to the modules, so the log is cleared again before the
    // refused selections, after which no QDM text may appear.
    sim.clearLog();
    StdoutCapture capture;
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_HDMI10), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_HDMI3), ErrorCode_NOT_SUPPORTED) << "two HDMI inputs reported";
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_ANALOG_BYPASS), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAudioInput(static_cast<SysInputSource_t>(61)), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAdcInput(SysInputSource_SPDIF1, 48000, 2), ErrorCode_NOT_SUPPORTED);
    const std::string out = capture.finish();
    // The messages carry the enumerator's number, not the input's: HDMI10 prints as 9 and SPDIF1
    // as 19. Renumbering the inputs changes these texts.
    EXPECT_NE(out.find("AvCtrlClass::setAudioInput(9): Input not supported."), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid ADC input 19"), std::string::npos) << out;
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    EXPECT_EQ(avCtrl->getAudioInput(), SysInputSource_NONE);
}

TEST_F(AvCtrl, HdmiWordsBeyondTheReportedInputsAreConsumedSilently)
{
    bootWithHdmiInputs(2);
    EXPECT_EQ(word("h3"), "");
    EXPECT_TRUE(wire().empty()) << testing::PrintToString(wire());
}

TEST_F(AvCtrl, AnAnalogRateOutsideTheListFallsBackTo44100)
{
    // The first message still shows the requested 47000, and the second tells of the fallback. The
    // input is selected all the same. This differs from hz2PafRate, which gives 47000 the code of
    // 48000.
    const std::string out = word("a1 47000");
    EXPECT_NE(out.find("a1, Input stereo analog 1, 47000 Hz."), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid sample rate 47000 reset to 44100"), std::string::npos) << out;
    EXPECT_EQ(avCtrl->getAudioInput(), SysInputSource_ANALOG1);
}

TEST_F(AvCtrl, AnSpdifNumberBeyondSixSelectsNothing)
{
    // word() also checks for the result 0, so the number beyond the range counts as taken by the
    // word although it reaches no module.
    const std::string out = word("spdif 7");
    EXPECT_NE(out.find("SPDIF input 7 is not supported."), std::string::npos) << out;
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
}

TEST_F(AvCtrl, TheWatchdogGetsHalfThePeriod)
{
    // The period is halved in whole numbers: 7 writes 3, while 1 and 0 both write 0.
    // getWatchdogPeriod still gives the full period, so 1 and 0 stay distinct there.
    const std::pair<UINT8, const char*> cases[] = {{7, "i2c 1 0x24 W[8F 03] ok"}, {1, "i2c 1 0x24 W[8F 00] ok"},
        {0, "i2c 1 0x24 W[8F 00] ok"}};
    for (const auto& [period, write] : cases) {
        sim.clearLog();
        StdoutCapture quiet;
        avCtrl->setWatchdogPeriod(period);
        (void)quiet.finish();
        EXPECT_EQ(wire(), (Strings {write})) << static_cast<int>(period);
        EXPECT_EQ(avCtrl->getWatchdogPeriod(), period);
    }
}

TEST_F(AvCtrl, InputWordsWaitForThePowerAndAWordGoingToStandbyIsKeptForTheFastStart)
{
    // In standby the word leaves no trace; on the way to standby its input is kept in
    // _fastStartInputSource. Neither state lets it write to the board. The result is 1 rather than
    // 0, which is why word() is not used here.
    const struct {
        AvrPowerState_t state;
        SysInputSource_t fastStart;
    } cases[] = {
        {AvrPowerState_STANDBY, SysInputSource_NONE},
        {AvrPowerState_ON_to_STANDBY, SysInputSource_HDMI2},
    };
    SysUiClass* ui = SysUiClass::getInstance();
    {
        // The controller outlives each test: no input, as after start-up.
        StdoutCapture quiet;
        ASSERT_EQ(avCtrl->setAudioInput(SysInputSource_NONE), ErrorCode_NO_ERROR);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        sim.clearLog();
        ui->_avrPowerState = c.state;
        ui->_fastStartInputSource = SysInputSource_NONE;
        std::string command = "h2";
        StdoutCapture quiet;
        EXPECT_EQ(ui->convert_string_to_command(command.data()), 1) << "not the input words' to take";
        (void)quiet.finish();
        EXPECT_EQ(ui->_fastStartInputSource, c.fastStart);
        EXPECT_TRUE(wire().empty()) << testing::PrintToString(wire());
    }
    // The power state is shared by later tests through the singleton, and their input words need
    // it on.
    ui->_avrPowerState = AvrPowerState_ON;
    ui->_fastStartInputSource = SysInputSource_NONE;
}

TEST_F(AvCtrl, TheQdmVersionReplyIsParsedAndRecorded)
{
    // The file holds the build number, a colon and the reply as kept: "QDM 9101 v230" becomes
    // "230: QDM 9101 v230". Without a build number it starts with 0, and when no model can be read
    // it starts with the default 50. The long reply is cut after "lab", its 31st character.
    const struct {
        const char* reply;
        const char* file;
        const char* line;
    } cases[] = {
        {"QDM 9101 v230", "230: QDM 9101 v230", "Detected QDM-9101 v230 from string 'QDM 9101 v230'"},
        {"QDM 9101", "0: QDM 9101", "Detected QDM-9101, no build number, from string 'QDM 9101'"},
        // No blank among the first 16 characters: the numbers from the 17th.
        {"ABCDEFGHIJKLMNOP 8000 v12", "12: ABCDEFGHIJKLMNOP 8000 v12",
            "Detected QDM-8000 v12 from string 'ABCDEFGHIJKLMNOP 8000 v12'"},
        // The reply buffer keeps 31 characters and its terminator.
        {"QDM 9101 v230 built for the lab bench unit", "230: QDM 9101 v230 built for the lab",
            "Detected QDM-9101 v230 from string 'QDM 9101 v230 built for the lab'"},
        {"QDM unknown", "50: QDM unknown",
            "\033[31m\n\r  Failed to detect QDM version in string 'QDM unknown'.  Default to QDM-100 v 50.\033[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Set again in each round, so that the last reply, which has no number, defaults to 100
        // rather than to a model from an earlier round.
        gQdmVersion = 100; // the model number before any reply
        sim.must(std::string("device 2 0x29 ver-reply ") + c.reply);
        std::string printed;
        EXPECT_EQ(bootVrx(false, printed), 0) << printed;
        EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
        EXPECT_EQ(readFile("/var/lib/verdane/QDM_version.txt"), c.file);
    }
    EXPECT_NE(word("ver").find("HDMI driver version 62.55.3."), std::string::npos);
}

TEST_F(AvCtrl, TheVrxIsResetUnlessItsCecAmplifierKeptItRunning)
{
    // The two values are each other's complement: 0xFD has every bit but 0x02 and 0x02 has that
    // bit alone. Together they show that this one bit decides. Both boots leave the forced reset
    // off, since forcing would hide the choice.
    const struct {
        const char* name;
        UINT8 cecEnable;
        bool reset;
    } cases[] = {
        {"amplifier bit clear", 0xFD, true},
        {"amplifier bit set", 0x02, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(VrxDeviceClass::getInstance()->set_cec_enable(c.cecEnable), ErrorCode_NO_ERROR);
        sim.clearLog();
        std::string printed;
        EXPECT_EQ(bootVrx(false, printed), 0) << printed;
        const std::vector<BoardLogEntry> log = boardLog(sim);
        std::vector<std::size_t> at;
        if (c.reset) {
            // The reset is bit 0x04 of register 8B, low in FB and high again in FF. The alert mask
            // travels low byte first, so 76 3E 00 03 stands for 0x03003E76. This has to be an
            // ASSERT, because the positions in `at` are used right after it.
            ASSERT_TRUE(inOrder(log,
                {"i2c 1 0x24 W[8B FB] ok", "i2c 1 0x24 W[8B FF] ok", "i2c 1 0x5C W[04 00 CA 00 8B] ok",
                    // The alert set-up: the board's 0x03003C76 with input
                    // audio changed and module ready added.
                    "i2c 1 0x5C W[08 00 CC 04 00 76 3E 00 03] ok",
                    // The input port order: none skipped, four inputs.
                    "i2c 1 0x5C W[04 00 CA 04 DB] ok"},
                &at));
            EXPECT_GE(log[at[1]].micros - log[at[0]].micros, 100000) << "the reset lasts 100 ms";
        } else {
            EXPECT_EQ(countOf(log, "i2c 1 0x24 W[8B"), 0U);
            EXPECT_TRUE(contains(vrxWrites(), "i2c 1 0x5C W[04 00 CA 00 8B] ok"));
            EXPECT_EQ(countOf(log, "note i2c 1 0x5C: application starting"), 0U)
                << "the running application ignores its start";
        }
    }
}

TEST_F(AvCtrl, AVrxRunningItsApplicationAtOnceAfterTheResetFailsItsBoot)
{
    sim.must("device 1 0x5C fault application-at-reset");
    std::string printed;
    // The reset is forced, so the outcome does not hang on the CEC bit left by another test. The
    // -1 shows in the printout widened to 32 bits, as 0xffffffff.
    EXPECT_EQ(bootVrx(true, printed), -1);
    EXPECT_NE(printed.find("initVrx.9:  Failed at step 3.  Returning 0xffffffff"), std::string::npos) << printed;
}

class AvCtrlOlderBackplane : public AvCtrl {
protected:
    void beforeDiscovery() override
    {
        sim.must("device 1:0x76.2 0x27 input 1 0x45"); // board 5, version 2
        sim.must("device 1 0x5C reset-line gpio");
    }
};

TEST_F(AvCtrlOlderBackplane, TheVrxIsResetOnItsGpioLine)
{
    std::string printed;
    EXPECT_EQ(bootVrx(true, printed), 0) << printed;
    const std::vector<BoardLogEntry> log = boardLog(sim);
    std::vector<std::size_t> at;
    // The line goes low and then high before the module's first write, with the same 100 ms
    // between as on the other board. Register 8B of the power microcontroller must stay untouched,
    // so the two ways of resetting exclude each other.
    ASSERT_TRUE(inOrder(log, {"gpio 192 value 0", "gpio 192 value 1", "i2c 1 0x5C W[04 00 CA 00 8B] ok"}, &at));
    EXPECT_GE(log[at[1]].micros - log[at[0]].micros, 100000);
    EXPECT_EQ(countOf(log, "i2c 1 0x24 W[8B"), 0U);
}

TEST_F(AvCtrl, TheEdidGoesInOnePieceFromRelease46)
{
    // The two behaviours do not change together: 46 and 47 both send the EDID as bulk sections,
    // but just 46 ends its boot by selecting no input.
    const struct {
        int release;
        bool parsed; // the two bulk sections, else the per-field items
        bool noInput; // the boot ends by selecting no input
    } cases[] = {
        {45, false, false},
        {46, true, true},
        {47, true, false},
    };
    // Beginnings of log lines: the bytes after them are not compared. The section of header1 has
    // to go out before that of header0.
    const std::string header1 = "note i2c 1 0x5C: block write page 0x03 offset 0 [02 28 80 01 01";
    const std::string header0 = "note i2c 1 0x5C: block write page 0x03 offset 0 [02 A0 80 00 01";
    const std::string noInput = "i2c 1 0x5C W[04 00 CA FE 01] ok";
    // The item that applies the EDID items given one by one.
    const std::string applyEdid = "i2c 1 0x5C W[04 02 CA 00 FF] ok";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        sim.must("device 1 0x5C identity application 62 " + std::to_string(c.release) + " 0");
        sim.clearLog();
        std::string printed;
        EXPECT_EQ(bootVrx(true, printed), 0) << printed;
        const std::vector<BoardLogEntry> log = boardLog(sim);
        EXPECT_EQ(countOf(log, header1), c.parsed ? 1U : 0U);
        EXPECT_EQ(countOf(log, header0), c.parsed ? 1U : 0U);
        EXPECT_EQ(inOrder(log, {header1, header0}), c.parsed);
        const Strings writes = vrxWrites();
        EXPECT_EQ(contains(writes, applyEdid), !c.parsed);
        ASSERT_FALSE(writes.empty());
        // The two checks complement each other. When the no-input item is expected, it must be the
        // last write; when it is not, it must be nowhere in the log. The ASSERT above keeps back()
        // from an empty list.
        EXPECT_EQ(writes.back() == noInput, c.noInput) << writes.back();
        EXPECT_EQ(contains(writes, noInput), c.noInput);
    }
}

TEST_F(AvCtrl, TheMainLoopRearmsTheWatchdogEveryHalfPeriod)
{
    // The main loop halves the period in milliseconds, so 7 s gives 3500 ms although the register
    // gets the whole number 3. A period of 0 is written once and not repeated.
    const struct {
        UINT8 period;
        const char* write;
        UINT32 every; // ms between writes; 0: written once
    } cases[] = {
        {7, "i2c 1 0x24 W[8F 03] ok", 3500},
        {1, "i2c 1 0x24 W[8F 00] ok", 500},
        {0, "i2c 1 0x24 W[8F 00] ok", 0},
    };
    SysUiClass* ui = SysUiClass::getInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.period));
        constexpr UINT32 kSpan = 10500;
        std::vector<UINT32> expected {0};
        // The expected times for 7 s are 0, 3500, 7000 and 10500. The test for zero sits in the
        // condition because a step of 0 would never end the loop.
        for (UINT32 t = c.every; c.every != 0 && t <= kSpan; t += c.every) {
            expected.push_back(t);
        }
        // Built anew in each round and before the period is set, so the first write and the passes
        // are timed by the same manual clock.
        LoopPasses loop;
        ASSERT_TRUE(loop.ok());
        StdoutCapture quiet;
        ui->_watchdogPeriod = c.period;
        sim.clearLog();
        std::vector<UINT32> seen;
        std::size_t writes = 0;
        // sim.log returns all matching lines since the clearing, so `writes` remembers how many
        // were already seen and just the new ones get the time t. With passes every 100 ms, the
        // expected times fall exactly on a pass.
        const auto took = [&](UINT32 t) {
            const Strings now = sim.log("i2c 1 0x24 W[8F");
            for (; writes < now.size(); ++writes) {
                EXPECT_EQ(now[writes], c.write);
                seen.push_back(t);
            }
        };
        avCtrl->setWatchdogPeriod(c.period);
        took(0);
        for (UINT32 t = 100; t <= kSpan; t += 100) {
            loop.passAt(t);
            took(t);
        }
        (void)quiet.finish();
        EXPECT_EQ(seen, expected);
    }
    avCtrl->setWatchdogPeriod(0);
}

TEST_F(AvCtrl, AnHdmiWordWhileTheNextKeyIsPressedSelectsThreeSecondsLater)
{
    std::string printed;
    ASSERT_EQ(bootVrx(false, printed), 0) << printed;
    SysUiClass* ui = SysUiClass::getInstance();
    // The manual clock must be in place before the key event, because the three seconds are
    // counted from it.
    LoopPasses loop;
    ASSERT_TRUE(loop.ok());
    StdoutCapture capture;
    (void)ui->handleEvent(AppEvent_NEXT_HDMI_KEY_PRESSED, 0, 1, nullptr);
    sim.clearLog();
    std::string command = "h2";
    EXPECT_EQ(ui->convert_string_to_command(command.data()), 0);
    // Passes run from 100 to 2900 ms and no text may reach the QDM; the pass at 3000 makes the
    // selection. The word itself was taken at once, with the result 0.
    for (UINT32 t = 100; t < 3000; t += 100) {
        loop.passAt(t);
    }
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    loop.passAt(3000);
    const std::string out = capture.finish();
    EXPECT_EQ(out.find("Input HDMI 2."), std::string::npos) << out;
    EXPECT_NE(out.find("Delayed input change to HDMI2"), std::string::npos) << out;
    EXPECT_FALSE(ui->delayedInputChange());
    EXPECT_FALSE(qdmTexts().empty());
    EXPECT_EQ(avCtrl->getAudioInput(), SysInputSource_HDMI2);
}

TEST_F(AvCtrl, Hdmi10IsNoInputEvenWithTenReported)
{
    // With ten inputs reported the count cannot be the reason for the refusal, unlike HDMI3 with
    // two inputs in the test further up.
    bootWithHdmiInputs(10);
    StdoutCapture quiet;
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_HDMI10), ErrorCode_NOT_SUPPORTED);
    (void)quiet.finish();
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    EXPECT_TRUE(vrxWrites().empty()) << testing::PrintToString(vrxWrites());
}

} // namespace
