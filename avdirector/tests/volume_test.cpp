// Volume and mutes on the unit's simulated board: the master volume's split
// between the CS3308 volume controllers (register 17) and the QDM's "dv",
// headroom, limits and percent volume, loudness, the user mute, the VU
// report, and the mute manager following the QDM's mute-request line (130)
// on the output mute (GPIO 269) through the main loop. Runs in the sandbox:
// it writes /var/lib/verdane and the unit's queues.
#include "AvCtrl.h"
#include "BoardLog.h"
#include "CaseName.h"
#include "ControllerOnBoard.h"
#include "ManualClock.h"
#include "PendingCalls.h"
#include "QueueMessages.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "mso/mso.h"
#include "qelBoard.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
// Start of a board log entry for a command sent to the QDM. It ends inside the quotation, so
// callers append the command text and the closing quote.
const std::string kCommand = "note i2c 2 0x29: command \"";

// The message expected on the service's queue after a volume change. It carries whole decibels,
// hence the int.
std::string volumePatch(int dB)
{
    return R"(changemso [{"op":"replace","path":"/volume","value":)" + std::to_string(dB) + "}]";
}

// The first piece is made a std::string because two character pointers cannot be added. The
// operation is "add" here, where the volume uses "replace".
std::string mutedPatch(bool muted)
{
    return std::string(R"(changemso [{"op":"add","path":"/muted","value":)") + (muted ? "true" : "false") + "}]";
}

// The controller objects are singletons that outlive a test, so SetUp puts back the settings by
// hand. Loudness, loudness calibration and clip level are not among them; a test that changes one
// of those has to restore it itself.
class Volume : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        ControllerOnBoard::SetUp();
        avCtrl = AvCtrlClass::getInstance();
        ui = SysUiClass::getInstance();
        // Every test starts from the same volume settings, unmuted.
        StdoutCapture quiet;
        // With this flag off a volume command changes nothing, so it has to be on for the tests
        // that follow.
        gSysVolume = true;
        avCtrl->setUpperVolumeLimit_dB(0.0F);
        avCtrl->setLowerVolumeLimit_dB(-60.0F);
        (void)avCtrl->setHeadroom(12.0F);
        avCtrl->setUserMute(false);
        avCtrl->setTempMute(false);
        avCtrl->setFinalMute(false);
        avCtrl->startTimedMute(0);
        avCtrl->setTimedUnmute(false, 0);
        // Left true, the first volume change of a test would also send "smute off" and a muted
        // patch to the service.
        ui->_avrLastUserMute = false;
        (void)quiet.finish();
        (void)pendingCalls_take();
        (void)takeQueueMessages(MQ__MSO_NAME);
        // The setters above may leave commands and messages behind. The log is cleared last and
        // the queue drained before it, so a test compares only what it caused itself.
        sim.clearLog();
    }
    // Register 17 (master volume) of each of the four CS3308s.
    std::vector<int> masterVolumeRegisters()
    {
        // A missing reply becomes -1, which matches no expected register value, so the comparison
        // fails instead of back() being called on an empty list. Base 16 accepts the 0x prefix:
        // 0xAF is 175.
        std::vector<int> out;
        for (const char* pair : {"0x41", "0x40"}) {
            for (const char* member : {"1", "2"}) {
                const Strings reply
                    = sim.must(std::string("device 2 ") + pair + " member " + member + " reg 17");
                // "reg 0x11 0xAF": the value is the last word.
                out.push_back(
                    reply.empty() ? -1 : std::stoi(reply.back().substr(reply.back().rfind(' ') + 1), nullptr, 16));
            }
        }
        return out;
    }
    // Reading takes the messages off the queue, so a second call returns only what came in
    // between.
    static Strings mso()
    {
        return takeQueueTexts(MQ__MSO_NAME);
    }
    static std::vector<int> allFour(int value) { return {value, value, value, value}; }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    // Both point to singletons that the fixture does not own and must not delete.
    AvCtrlClass* avCtrl = nullptr;
    SysUiClass* ui = nullptr;
};

// A master volume and how it should be split: dv is the whole QDM command, register17 the value
// expected in all four CS3308s.
struct MasterCase {
    const char* name;
    friend void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }
    float headroom; // dB, positive
    float master;
    const char* dv;
    int register17;
};

class MasterVolumeSplit : public Volume, public testing::WithParamInterface<MasterCase> { };

TEST_P(MasterVolumeSplit, GoesToTheAnalogAndTheDigitalStage)
{
    const MasterCase& c = GetParam();
    StdoutCapture quiet;
    (void)avCtrl->setHeadroom(c.headroom);
    // Clears what the headroom change sent, so the single "dv" checked below comes from the master
    // volume alone.
    sim.clearLog();
    avCtrl->setMasterVolume_dB(c.master);
    (void)quiet.finish();
    EXPECT_EQ(qdmTexts(), (Strings {c.dv}));
    EXPECT_EQ(masterVolumeRegisters(), allFour(c.register17));
}

// Register 210 is 0 dB and one step is half a decibel. At master 0 the digital stage takes -1 dB
// and 212 adds +1 dB. The ceiling of 22 dB is 44 steps, 254, which leaves 8 of the 30 dB for "dv".
// The floor is -96 dB or -192 steps, 18.
INSTANTIATE_TEST_SUITE_P(Cases, MasterVolumeSplit,
    testing::Values(MasterCase {"DigitalAtTheHeadroom", 12.0F, -30.0F, "dv -12.0", 175},
        MasterCase {"DigitalNeverAboveMinusOne", 12.0F, 0.0F, "dv -1.0", 212},
        // Above the analog stage's 22 dB the rest goes to the digital one.
        MasterCase {"AnalogCeiling", 12.0F, 30.0F, "dv 8.0", 254},
        // No headroom still keeps the digital stage at -1 dB.
        MasterCase {"NoHeadroomAtMinus30", 0.0F, -30.0F, "dv -1.0", 153},
        MasterCase {"NoHeadroomAtZero", 0.0F, 0.0F, "dv -1.0", 212},
        // -39975 steps saturate instead of wrapping to full volume.
        MasterCase {"FarBelowTheRangeStaysSilent", 12.0F, -20000.0F, "dv -12.0", 18}),
    CaseName {});

TEST_F(Volume, MasterVolumeWordSetsTheUserVolumeWithinTheLimits)
{
    (void)word("mv -30");
    EXPECT_EQ(qdmTexts(), (Strings {"dv -12.0"}));
    EXPECT_EQ(masterVolumeRegisters(), allFour(175));
    EXPECT_EQ(mso(), (Strings {volumePatch(-30)}));

    // The upper limit is 0 dB, so 5 ends up the same as 0. The second command repeats a volume
    // already set and is still sent to the QDM and to the service.
    for (const char* text : {"mv 0", "mv 5"}) {
        sim.clearLog();
        (void)word(text);
        EXPECT_EQ(qdmTexts(), (Strings {"dv -1.0"})) << text;
        EXPECT_EQ(masterVolumeRegisters(), allFour(212)) << text;
        EXPECT_EQ(mso(), (Strings {volumePatch(0)})) << text;
    }
    // Truncated toward zero for the controller state.
    (void)word("mv -30.7");
    EXPECT_EQ(mso(), (Strings {volumePatch(-30)}));
    // Only the message to the service is truncated; the controller itself keeps -30.7.
    EXPECT_TRUE(has(word("mv"), "Master volume is at -30.7dB.  Loudness compensation is disabled.\n"));
}

TEST_F(Volume, TheFirstVolumeChangeLiftsTheUserMuteAndLightsADarkPanel)
{
    // SetUp cleared this flag; it is set again to get the state in which the first volume change
    // has a user mute to lift.
    ui->_avrLastUserMute = true; // as the controller starts
    ui->_frontPanelBrightness = 0; // a dark panel
    const std::string out = word("mv -40");
    EXPECT_EQ(qdmTexts(), (Strings {"dv -12.0", "smute off"}));
    EXPECT_EQ(mso(), (Strings {volumePatch(-40), mutedPatch(false)}));
    EXPECT_FALSE(ui->_avrLastUserMute);
    // Lit for a while at the volume-change level; the remembered level stays.
    EXPECT_TRUE(has(out, "echo 3 > /sys/class/backlight/backlight/brightness\n")) << out;
    // The temporary light must not overwrite the remembered level. The event checked next is still
    // pending in the timer queue, so the temporary state has not ended yet.
    EXPECT_EQ(ui->_frontPanelBrightness, 0);
    EXPECT_TRUE(EventTimerClass::getInstance()->isEventInQueue(AppEvent_FP_BRIGHT_TEMP, 0, 0));

    sim.clearLog();
    (void)word("mv -41");
    EXPECT_EQ(qdmTexts(), (Strings {"dv -12.0"})) << "no user mute to lift";
}

// First repeats the split with no headroom through the command words, then lowers the 0% limit to
// -20000, since the usual -60 dB limit would stop the volume before it got near the range's end.
TEST_F(Volume, HeadroomAndLimitsReachFarBelowTheRangeWithoutWrapping)
{
    (void)word("headroom 0");
    sim.clearLog();
    (void)word("mv -30");
    EXPECT_EQ(qdmTexts(), (Strings {"dv -1.0"}));
    EXPECT_EQ(masterVolumeRegisters(), allFour(153));

    (void)word("headroom 12");
    (void)word("vpl -20000");
    (void)word("mv -20000");
    EXPECT_EQ(masterVolumeRegisters(), allFour(18));
    (void)word("mv -30");
    const std::string out = word("v -20000");
    // -20000 dB is -40000 half-decibel steps, too many for 16 bits. Wrapped, that would be +25536
    // and very loud; saturated, it is -32768.
    EXPECT_TRUE(has(out, "Setting analog volume level to -20000.0 dB (-32768 steps).")) << out;
    EXPECT_EQ(masterVolumeRegisters(), allFour(18));
    // The board keeps the steps its controllers can take.
    const std::string now = word("v ");
    // The reading shows the value after the second limit, that of the controllers: -192 steps,
    // which is register 18.
    EXPECT_TRUE(has(now, "No value.  Current analog volume is -96.0 dB (-192 steps).")) << now;
}

TEST_F(Volume, HeadroomWordReportsTheControllersHeadroom)
{
    EXPECT_TRUE(has(word("headroom"), "Maximum digital headroom is now 12.0dB."));
    // The command word limits 45 to 30 dB, while the method below refuses 31 and -1 with an error.
    // Not-a-number changes nothing and gets the current value as its answer.
    EXPECT_TRUE(has(word("headroom 45"), "Setting maximum digital headroom to 30.0dB."));
    EXPECT_TRUE(has(word("headroom nan"), "Maximum digital headroom is now 30.0dB."));
    StdoutCapture quiet;
    EXPECT_EQ(avCtrl->setHeadroom(-1.0F), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(avCtrl->setHeadroom(31.0F), ErrorCode_INVALID_PARAMETER);
    (void)quiet.finish();
    float headroom = 0.0F;
    avCtrl->getHeadroom(headroom);
    // The two refused calls left the 30 dB from the command word in place.
    EXPECT_EQ(headroom, 30.0F);
}

// Limits of -40 and -20 are only 20 dB apart, so both setting and reading a percentage are
// refused, by the words and by the methods, and nothing goes to the QDM.
TEST_F(Volume, PercentVolumeNeedsLimitsThirtyDecibelsApart)
{
    (void)word("vph -20");
    (void)word("vpl -40");
    const std::string refused = word("vp 50");
    EXPECT_TRUE(has(refused,
        "setMasterVolumePercent(): Invalid range for volume control.\nLow (-40.0) and high (-20.0) must be at "
        "least 30dB apart."))
        << refused;
    EXPECT_TRUE(has(word("vp"), "getMasterVolumePercent(): Invalid range for volume control."));
    float percent = 0.0F;
    StdoutCapture quiet;
    EXPECT_EQ(avCtrl->setMasterVolumePercent(50.0F), ErrorCode_INVALID_CONFIGURATON);
    EXPECT_EQ(avCtrl->getMasterVolumePercent(percent), ErrorCode_INVALID_CONFIGURATON);
    (void)quiet.finish();
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());

    EXPECT_TRUE(has(word("vph 0"), "Set 100% volume to 0.0dB."));
    EXPECT_TRUE(has(word("vpl -60"), "Set 0% volume to -60.0dB."));
    EXPECT_TRUE(has(word("vpl"), "0% volume is at -60.0dB."));
    (void)word("vp 50");
    // Halfway between -60 and 0 dB is -30 dB, which with 12 dB of headroom gives the same "dv
    // -12.0" as "mv -30".
    EXPECT_EQ(qdmTexts(), (Strings {"dv -12.0"}));
    EXPECT_TRUE(mso().empty()) << "the word does not notify the service";
    EXPECT_TRUE(has(word("vp"), "Volume is at 50.0 percent."));
    // Not limited to 0-100.
    (void)word("vp 150");
    float master = 0.0F;
    avCtrl->getMasterVolume_dB(master);
    // 150 percent of a 60 dB span above -60 dB is +30 dB. The upper limit of 0 dB does not hold it
    // back, as it does for "mv".
    EXPECT_EQ(master, 30.0F);
}

TEST_F(Volume, LoudnessChangesUnderTheFinalMute)
{
    (void)word("mv -30");
    sim.clearLog();
    (void)word("loudness on");
    // The output mutes enclose the change, so the jump between the stages is not heard.
    // Attenuation moves to the digital stage: "dv" drops from -12 to -29.5 while the analog
    // register rises from 175 to 210.
    EXPECT_EQ(qdmTexts(),
        (Strings {"emute on", "ssdm mute on", "lcvc on", "lcvc -30.0&lcvc on", "dv -29.5&", "ssdm mute off",
            "emute off"}));
    EXPECT_EQ(masterVolumeRegisters(), allFour(210));
    const std::vector<BoardLogEntry> log = boardLog(sim);
    // The QDM texts alone cannot show when the GPIO moved. The board log holds both, and proves
    // that the output is muted (0) before the first change and released (1) after the last.
    EXPECT_TRUE(inOrder(log,
        {"gpio 269 value 0", kCommand + "lcvc on\"", kCommand + "dv -29.5&\"", kCommand + "ssdm mute off\"",
            "gpio 269 value 1"}));
    EXPECT_TRUE(has(word("loudness"), "ISO mode loudness compensation is enabled."));

    // Setting what is set mutes nothing.
    sim.clearLog();
    (void)word("loudness on");
    // No mute is set the second time, but the settings and the two commands that lift a mute are
    // sent again.
    EXPECT_EQ(qdmTexts(), (Strings {"lcvc on", "lcvc -30.0&lcvc on", "dv -29.5&", "ssdm mute off", "emute off"}));

    // The vintage curve gives 45 dB at -60 dB.
    sim.clearLog();
    (void)word("loudness vintage");
    // The curve change sends very low "dv" levels around "lcvc vintage" in place of the mutes, and
    // the volume then settles 5 dB below the ISO curve's -29.5.
    EXPECT_EQ(qdmTexts(), (Strings {"dv -100", "lcvc vintage", "dv -200", "lcvc -30.0&lcvc on", "dv -34.5&"}));
    // An unknown argument changes nothing and only reports the state.
    EXPECT_TRUE(has(word("loudness x"), "Vintage mode loudness compensation is enabled."));
    (void)word("loudness iso");
    (void)word("loudness off");
    // Mode and on/off are kept apart: switched off, it still reports ISO. It has to be off at the
    // end, as SetUp does not reset loudness.
    EXPECT_TRUE(has(word("loudness"), "ISO mode loudness compensation is disabled."));
}

TEST_F(Volume, LoudnessKeepsTheUserMute)
{
    (void)word("mv -30");
    (void)word("m");
    sim.clearLog();
    (void)word("loudness on");
    // The user mute is lifted after the output mutes are on and put back before they go, so there
    // is no moment in which sound gets through.
    EXPECT_EQ(qdmTexts(),
        (Strings {"emute on", "ssdm mute on", "smute off", "lcvc on", "lcvc -30.0&lcvc on", "dv -29.5&", "smute on",
            "ssdm mute off", "emute off"}));
    bool muted = false;
    avCtrl->getUserMute(muted);
    EXPECT_TRUE(muted);
    (void)word("loudness off");
}

// "m" toggles the user mute, while "smute" sets the secondary output's mute to a given state.
// Neither notifies the service.
TEST_F(Volume, MuteWordsTogglesAndTheServicesLastMute)
{
    EXPECT_TRUE(has(word("m"), "User Mute Engaged."));
    EXPECT_TRUE(has(word("m"), "User Mute Removed."));
    EXPECT_EQ(qdmTexts(), (Strings {"smute on", "smute off"}));
    EXPECT_TRUE(mso().empty()) << "m does not notify the service";

    sim.clearLog();
    (void)word("smute on");
    EXPECT_EQ(qdmTexts(), (Strings {"smute on"}));
    bool secondary = false;
    avCtrl->getSecondaryMute(secondary);
    EXPECT_TRUE(secondary);
    // Exactly one write to the mute register is expected; the log filter matches writes to device
    // 0x4C on bus 2.
    EXPECT_EQ(sim.log("i2c 2 0x4C W[").size(), 1U) << "the secondary output's mute register";
    (void)word("smute off");
    avCtrl->getSecondaryMute(secondary);
    EXPECT_FALSE(secondary);
    EXPECT_TRUE(mso().empty());
}

TEST_F(Volume, ClipLevelAndAmplifierSensitivity)
{
    // Read up front so the test can hand it back at the end; SetUp does not reset the clip level.
    const float boardCorrection = HwCtrl::getInstance()->getClipVolumeCorrection();
    // The value is limited to 12 dBv. Amplifier sensitivity has the same limit in volts: 10
    // becomes 4.0, and 20 times log10 of 4 is about 12.
    EXPECT_TRUE(has(word("clipVol 20"), "Clip level set to 12.0dBv"));
    EXPECT_TRUE(has(word("clipVol"), "Clip level is currently 12.0dBv"));
    sim.clearLog();
    EXPECT_TRUE(has(word("AmpSense 10"), "Amplifier sensitivity (clip level) set to 4.0 volts, or 12.0dBv"));
    EXPECT_EQ(qdmTexts().size(), 1U) << "the master volume again";
    EXPECT_TRUE(has(word("AmpSense"), "Amplifier sensitivity (clip level) is currently 4.0 volts, or 12.0dBv"));
    // Back to no correction at all.
    StdoutCapture quiet;
    avCtrl->setClipVolume_dB(boardCorrection);
    (void)quiet.finish();
}

TEST_F(Volume, VuReportsAllThirtyTwoLevels)
{
    // Input n gets level n, so a number in the report tells which input it came from.
    std::string levels = "device 2 0x29 vu";
    for (int i = 1; i <= 32; ++i) {
        levels += " " + std::to_string(i);
    }
    sim.must(levels);
    const std::string out = word("vu");
    EXPECT_TRUE(has(out, "VU: \n")) << out;
    EXPECT_TRUE(has(out, "  1 2 3 4 5 6 7 8 \n")) << out;
    EXPECT_TRUE(has(out, "  25 26 27 28 29 30 31 32 \n")) << out;
    // The service gets 24 of the 32 levels in an order of its own: the fourth value is input 13.
    // Inputs 17 to 20, 24, 25, 29 and 30 are left out. The console report above keeps the plain
    // order.
    EXPECT_EQ(mso(),
        (Strings {R"(changemso [{"op":"add","path":"/vu","value":[1,2,3,13,14,26,9,10,11,12,15,16,7,8,27,28,5,6,4,)"
                  R"(23,21,22,31,32]}])"}));
    EXPECT_TRUE(has(word("vud", false), "Pass vud command to QDM"));
}

TEST_F(Volume, WordsThatAlsoGoToTheQdm)
{
    (void)word("lcvc cal 80", false);
    float calibration = 0.0F;
    avCtrl->getLoudnessCalibration(calibration);
    EXPECT_EQ(calibration, 80.0F);
    (void)word("lcvc cal", false);
    (void)word("dialogEnhance on", false);
    // SetUp does not touch the calibration, so the 80 set here would stay for later tests.
    avCtrl->setLoudnessCalibration(0.0F);
}

TEST_F(Volume, AnalogTrimsSaturateAndStayOnTheBoardsChannels)
{
    const std::string set = word("trima 3 -2.5");
    EXPECT_TRUE(has(set, "Set analog trim of channel 3 to -2.5dB.")) << set;
    // -2.5 dB is -5 half-decibel steps.
    EXPECT_TRUE(has(word("trima 3"), "board trim for channel 3 reads -5.")) << "2 x dB, truncated";
    (void)word("trima 3 -20000");
    EXPECT_TRUE(has(word("trima 3"), "board trim for channel 3 reads -192.")) << "the controller's lowest";
    const std::string all = word("trima");
    EXPECT_TRUE(has(all, "board trim for channel 0 reads ")) << all;
    EXPECT_TRUE(has(all, "board trim for channel 15 reads ")) << all;
    // A channel beyond a byte does not wrap onto channel 1.
    sim.clearLog();
    // 257 cut to one byte would be 1. The number has to reach the board call whole (1 dB is 2
    // steps), and the board must then put nothing on the bus.
    EXPECT_TRUE(has(word("trima 257 1"), "calling _board->setOutputChannelVolume(257, 2)"));
    EXPECT_TRUE(wire().empty()) << testing::PrintToString(wire());
}

TEST_F(Volume, NotANumberIsNoVolume)
{
    (void)word("mv -30");
    sim.clearLog();
    // Not-a-number compares false with both limits, so a plain range check could let it through.
    // Infinity must be refused too, not pulled down to the 0 dB limit. Both words just report the
    // volume in force.
    EXPECT_TRUE(has(word("mv nan"), "Master volume is at -30.0dB."));
    EXPECT_TRUE(has(word("mv inf"), "Master volume is at -30.0dB."));
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
}

TEST_F(Volume, WithSystemVolumeOffNothingChanges)
{
    (void)word("mv -30");
    gSysVolume = false;
    sim.clearLog();
    (void)word("mv -20");
    // Switched back on before the checks, as the flag is global and would silence later volume
    // changes.
    gSysVolume = true;
    EXPECT_TRUE(qdmTexts().empty());
    EXPECT_EQ(masterVolumeRegisters(), allFour(175));
    float master = 0.0F;
    avCtrl->getMasterVolume_dB(master);
    EXPECT_EQ(master, -30.0F);
}

// The main loop on the board, a pass at a time on a clock the test moves.
class MuteRequestLine : public Volume {
protected:
    // Opens the console queue, creating it if needed, and sets the heartbeat period to 0 for the
    // hand-driven passes; TearDown restores the period.
    void SetUp() override
    {
        Volume::SetUp();
        mq_attr attr {};
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = 1024;
        console = mq_open("/mq__console", O_RDWR | O_CREAT, 0660, &attr);
        blockStdinRead();
        ui->setHeartbeatPeriod(0);
        // Whatever an earlier test left: the line released and its timed
        // unmute run out.
        sim.must("gpio set 130 1");
        // This pass sees the released line. The 200 ms step outlasts the 100 ms unmute delay, so
        // the second pass finishes an unmute still running, and the log is cleared only then.
        pass();
        clock.advance(200);
        pass();
        sim.clearLog();
    }
    void TearDown() override
    {
        ui->setHeartbeatPeriod(HEARTBEAT_PERIOD);
        // Closing gives up the handle but does not remove the queue's name. The base TearDown
        // comes last, undoing the setup in reverse.
        mq_close(console);
        Volume::TearDown();
    }
    // Runs the main loop once with its console output swallowed. Tests finish their own capture
    // before calling this, so two captures do not overlap.
    void pass()
    {
        StdoutCapture quiet;
        ui->mainEventPass();
        (void)quiet.finish();
    }

    // As a member it exists before SetUp and until after TearDown, so the whole test runs on the
    // settable clock.
    ManualClock clock;
    mqd_t console = static_cast<mqd_t>(-1);
};

TEST_F(MuteRequestLine, MutesAtOnceAndUnmutesAHundredMillisecondsAfterTheRelease)
{
    constexpr int kPassMs = 25;
    // The request line is active low, like the output: 0 on GPIO 130 asks for a mute and 0 on GPIO
    // 269 applies it. A single pass with no time gone by is enough.
    sim.must("gpio set 130 0");
    pass();
    EXPECT_EQ(sim.log("gpio 269 value "), (Strings {"gpio 269 value 0"}));
    EXPECT_EQ(qdmTexts(), (Strings {"ssdm mute on"}));

    sim.clearLog();
    sim.must("gpio set 130 1");
    pass();
    EXPECT_TRUE(sim.log("gpio 269 value ").empty());
    int waited = 0;
    // Steps time until the output moves. The 500 ms bound ends the loop if the unmute never comes,
    // and the checks below then fail.
    while (sim.log("gpio 269 value ").empty() && waited < 500) {
        clock.advance(kPassMs);
        waited += kPassMs;
        pass();
    }
    EXPECT_EQ(sim.log("gpio 269 value "), (Strings {"gpio 269 value 1"}));
    EXPECT_GE(waited, 100);
    // Time moves in 25 ms steps, so the unmute may show up to two passes late, at 150 ms.
    EXPECT_LE(waited, 100 + 2 * kPassMs);
    EXPECT_EQ(qdmTexts(), (Strings {"ssdm mute off"}));
}

TEST_F(MuteRequestLine, ATimedMuteEndsWithItsTimer)
{
    StdoutCapture quiet;
    avCtrl->startTimedMute(500);
    (void)quiet.finish();
    // The mute is applied by the call itself, before any pass of the main loop; only its end needs
    // one.
    EXPECT_EQ(sim.log("gpio 269 value "), (Strings {"gpio 269 value 0"}));
    clock.advance(475);
    pass();
    // At 475 of 500 ms the first write is still the only one. The next 25 ms land exactly on the
    // delay, which already counts as run out.
    EXPECT_EQ(sim.log("gpio 269 value ").size(), 1U);
    clock.advance(25);
    pass();
    EXPECT_EQ(sim.log("gpio 269 value ").back(), "gpio 269 value 1");
    EXPECT_EQ(qdmTexts(), (Strings {"ssdm mute on", "ssdm mute off"}));
}

// Two mutes overlap here. The timed one runs out after 100 ms, but the output may be released only
// when no input asks for a mute.
TEST_F(MuteRequestLine, AnyMuteInputHoldsTheOutputMuted)
{
    StdoutCapture quiet;
    avCtrl->setTempMute(true);
    avCtrl->startTimedMute(100);
    clock.advance(100);
    (void)quiet.finish();
    pass();
    EXPECT_EQ(sim.log("gpio 269 value ").back(), "gpio 269 value 0") << "the temporary mute still holds";
    StdoutCapture quiet2;
    avCtrl->setTempMute(false);
    (void)quiet2.finish();
    // Lifting the last mute releases the output within the call, with no further pass.
    EXPECT_EQ(sim.log("gpio 269 value ").back(), "gpio 269 value 1");
}

} // namespace
