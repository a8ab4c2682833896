// HDMI-CEC in-process on the unit's simulated board: the enable modes and
// the TV's EDID, system audio mode, TV input requests and wake-up, the TV
// remote's keys, eARC routing, the CEC menu (its command lines, its keys on
// a pseudo-terminal and its drawing), the volume reported to the engine, and
// the HDMI console words. The VRX model's CEC engine reports enable and
// system-audio changes and plays the TV's events; the controller's events
// are dispatched as the main loop does. Runs in the sandbox: it writes
// /var/lib/verdane and the controller-state queue /mq__mso.
#include "AvxioCec.h"
#include "CaseName.h"
#include "CecMenuLine.h"
#include "MainApp.h"
#include "Qdm.h"
#include "QueueMessages.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "UnitBoard.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelUart.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr char kModule[] = "i2c 1 0x5C ";
// Just the file's existence counts: the test that needs it writes an empty one. SetUp and TearDown
// both remove it, since a leftover would change the mask that "cec ena amp" sends.
constexpr char kAmpSrcFlag[] = "/var/lib/verdane/cec_enable_amp_src.txt";
// Messages are compared as whole texts, so the spacing and the order of the JSON members here must
// match what the controller sends, character for character.
constexpr char kSystemAudioOn[] = R"(changemso [{"op":"add","path":"/stat/systemAudio","value":true}])";
constexpr char kSystemAudioOff[] = R"(changemso [{"op":"add","path":"/stat/systemAudio","value":false}])";

std::string cecStatus(const std::string& value)
{
    return R"(changemso [{"op":"replace","path":"/stat/CECStatus","value":")" + value + R"("}])";
}

// ircmd(5) gives ircmd [{"src":"ir","code":5}], the message that the mute key sends.
std::string ircmd(int code)
{
    return R"(ircmd [{"src":"ir","code":)" + std::to_string(code) + "}]";
}

std::string tvSoundSource(const std::string& value)
{
    return R"(changemso [{"op":"replace","path":"/stat/TVSoundSrc","value":")" + value + R"("}])";
}

std::string earcStatus(const std::string& value)
{
    return R"(changemso [{"op":"replace","path":"/stat/earcLinkStatus","value":")" + value + R"("}])";
}

// Whether `items` holds `wanted` in that order, others between them.
bool inOrder(const Strings& items, const Strings& wanted)
{
    auto at = items.begin();
    for (const std::string& w : wanted) {
        // The search goes on from behind the last match, so a text wanted twice must occur twice.
        // An empty `wanted` is met by anything.
        at = std::find(at, items.end(), w);
        if (at == items.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

bool contains(const Strings& items, const std::string& wanted)
{
    return std::find(items.begin(), items.end(), wanted) != items.end();
}

boardsim::BoardSimProcess* gSim = nullptr;

// The QDM link's waits move the simulator's clock, so the module answers.
void simulatedWait(UINT32 ms)
{
    gSim->must("clock advance " + std::to_string(ms));
}

// Fixture for the one controller that lives through the whole program. SetUp builds the board,
// discovers it, brings the QDM up, and then puts the CEC state back. The queue and the log are
// emptied last, so the messages and frames a test reads are its own.
class Cec : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        fs::remove(kAmpSrcFlag);
        StdoutCapture quiet;
        ui = SysUiClass::getInstance();
        (void)HwCtrl::getInstance()->initialize();
        // The QDM out of reset, as start-up releases it, up, and its
        // announcement taken.
        gSim = &sim;
        // Needs gSim set first and must come before the power and reset calls, whose waits may
        // already use it.
        QdmClass::setWaitFunction(simulatedWait);
        (void)HwCtrl::getInstance()->SetDspPowerState(true);
        (void)HwCtrl::getInstance()->SetDspResetState(false);
        sim.must("clock advance 2000");
        if (HwCtrl::getInstance()->waitForNicA(1000)) {
            streamInfo_t status {};
            (void)QdmClass::getInstance()->getNicStatus(status);
        }
        (void)quiet.finish();
        // Start-up may write to this record too. Removing it here lets the tests take the first
        // lines as their own.
        fs::remove(POWER_LOG_RECORD);
        // Comes before the queue and the log are emptied, because setting the volume back can
        // itself cause traffic.
        resetCecState();
        (void)takeQueueMessages(MQ__MSO_NAME);
        sim.clearLog();
    }
    void TearDown() override
    {
        fs::remove(kAmpSrcFlag);
        MainAppClass::getInstance()->setCurrentMenu(MenuList_UI_MAIN);
        // Same order as the set-up reversed: the wait function is removed before the pointer it
        // follows, and the board goes last.
        QdmClass::setWaitFunction(nullptr);
        gSim = nullptr;
        UnitBoard::TearDown();
    }
    // The controller is one object for the whole program: each test starts
    // from the CEC state of a fresh start.
    void resetCecState()
    {
        ui->_avrPowerState = AvrPowerState_ON;
        ui->_isFastStart = true;
        ui->_fastStartInputSource = SysInputSource_NONE;
        ui->_cecEnableMask = 0;
        ui->_cecStartupEnableCmd = CecEnable_OFF;
        ui->_edidShortSts[0] = {};
        ui->_edidShortSts[1] = {};
        ui->_amp_system_audio_mode_on = false;
        ui->_amp_system_audio_mode_cmd_on = true;
        ui->_amp_system_audio_cmded_off_since_pwr_on = false;
        ui->_amp_input_mode = 0;
        ui->_arcActive = false;
        ui->_cecDebugEnable = false;
        ui->_cec_upstream_port_map = 0;
        // Tests switch some of these permissions off by word or directly; looping over their
        // addresses switches all seven back on.
        for (bool* permission : {&ui->_cecArcFeatureEna, &ui->_cecRemoteControlFeatureEna,
                 &ui->_cecRemotePowerKeysEna, &ui->_cecRemoteVolumeKeysEna, &ui->_cecSystemAudioFeatureEna,
                 &ui->_cecRoutingControlFeatureEna, &ui->_cecSystemStandbyFeatureEna}) {
            *permission = true;
        }
        ui->_cecLastInputReq[0] = '\0';
        ui->_earcRxLinkSts = AVXIO_EArcLink_UNKNOWN;
        ui->_earcRxModeSts = AVXIO_EArcMode_UNKNOWN;
        // With the limits of 0 and -60 dB this is the middle of the range, so the engine is told
        // 50 percent. That is the 0x32 in the frame "04 06 CA 32 05" that several tests expect.
        AvCtrlClass::getInstance()->setMasterVolume_dB(-30.0F);
    }
    // A control command of the VRX model.
    void vrx(const std::string& command) { sim.must("device 1 0x5C " + command); }
    // The frames the controller wrote to the module (reads left out), as
    // "04 06 CA 03 04", oldest first; the log is taken.
    Strings sets()
    {
        Strings out;
        for (const std::string& line : sim.log(kModule)) {
            const std::string prefix = std::string(kModule) + "W[";
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + 4
                && line.compare(line.size() - 4, 4, "] ok") == 0 && line.find(" R[") == std::string::npos) {
                out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 4));
            }
        }
        // The whole log goes, including the lines of the power microcontroller and the QDM, not
        // just those returned.
        sim.clearLog();
        return out;
    }
    // Reading takes the messages off the queue, so each call returns what was sent since the last
    // one. Tests also call it and drop the result to forget earlier messages.
    static Strings mso() { return takeQueueTexts(MQ__MSO_NAME); }
    std::string word(const char* text)
    {
        std::string command = text;
        StdoutCapture capture;
        EXPECT_EQ(ui->convert_string_to_command(command.data()), 0) << text;
        return capture.finish();
    }
    // The event as the main loop's handler gets it.
    // The output change's bit for a new EDID.
    static constexpr UINT32 kOutputEdidChanged = 0x04;
    std::string event(AppEvent_t e)
    {
        StdoutCapture capture;
        (void)ui->handleEvent(e, 0, 0, nullptr);
        return capture.finish();
    }
    // The event is first placed in the model's engine and then dispatched, because the handler
    // fetches the details from the module. The scripted text starts with the event mask, and bits
    // can be combined: 0x0802 is 0x0800 and 0x0002 in one event.
    std::string cecEvent(const std::string& scripted)
    {
        vrx("cec event " + scripted);
        return event(AppEvent_AVXIO_CEC_REQ);
    }
    std::string earc(int link, int mode)
    {
        // In the texts sent to the service, link 1 shows as DISCON and link 2 as CONN; modes 0, 1
        // and 2 show as NONE, ARC and EARC.
        vrx("cec earc " + std::to_string(link) + " " + std::to_string(mode));
        return event(AppEvent_AVXIO_MISC_CHG);
    }
    // What the output-1 change does with the TV's EDID.
    void takeTvEdid()
    {
        (void)AvCtrlClass::getInstance()->getHdmiOutputShortEdidData(0x10, ui->_edidShortSts[0]);
    }
    // Unlike sets(), this leaves the log as it is, so a test that expects no writes clears the log
    // first.
    Strings powerMcuWrites()
    {
        Strings out;
        for (const std::string& line : sim.log("i2c 1 0x24 W[")) {
            out.push_back(line);
        }
        return out;
    }
    // The texts the QDM model received, in order.
    Strings qdmTexts()
    {
        const std::string command = "note i2c 2 0x29: command \"";
        Strings out;
        for (const std::string& line : sim.log(command)) {
            out.push_back(line.substr(command.size(), line.size() - command.size() - 1));
        }
        return out;
    }
    Strings powerLog()
    {
        Strings out;
        std::istringstream in(readFile(POWER_LOG_RECORD));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    SysUiClass* ui = nullptr;
};

// --------------------------------------------------------- the line reader

TEST(CecMenuLineReader, ReadsALineTheThreeWaysTheMenuDoes)
{
    // The counts tell how far the reading got. For decimals, 1 is the first word alone, 2 a number
    // with nothing behind it, and 3 a number followed by something: "offon 30x" gives 3 with the
    // value 30. The hexadecimal count stops at 2 and does not show such a rest.
    struct Case {
        const char* text;
        int words;
        int decimals;
        long decimal;
        int hexes;
        unsigned long hex;
    };
    // The same digits are read both ways: "offon 300" gives 300 and 0x300. The row of nineteen
    // nines is too large for 64 bits in either base, and it reads as -1 and as all ones, just like
    // a typed -1. A range check then refuses it.
    const Case cases[] = {
        {"", 0, 0, 0, 0, 0},
        {" \t ", 0, 0, 0, 0, 0},
        {"ena", 1, 1, 0, 1, 0},
        {"ena amp", 2, 1, 0, 2, 0xA}, // "a" reads as a hexadecimal digit
        {"offon 300", 2, 2, 300, 2, 0x300},
        {"offon 30x", 2, 3, 30, 2, 0x30},
        {"offon 30 more", 2, 3, 30, 2, 0x30},
        {"ieee abcdef", 2, 1, 0, 2, 0xABCDEF},
        {"srcid -1", 2, 2, -1, 2, static_cast<unsigned long>(-1)},
        {"elat 9999999999999999999", 2, 2, -1, 2, static_cast<unsigned long>(-1)},
        {"  h3  ", 1, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const CecMenuLine line = readCecMenuLine(c.text);
        EXPECT_FALSE(line.tooLong) << c.text;
        EXPECT_EQ(line.wordCount, c.words) << c.text;
        EXPECT_EQ(line.decimalCount, c.decimals) << c.text;
        // The value is compared just when the count says one was read; with a count below 2 there
        // was no number.
        if (c.decimals >= 2) {
            EXPECT_EQ(line.decimal, c.decimal) << c.text;
        }
        EXPECT_EQ(line.hexCount, c.hexes) << c.text;
        if (c.hexes == 2) {
            EXPECT_EQ(line.hex, c.hex) << c.text;
        }
    }
    EXPECT_STREQ(readCecMenuLine("  h3  ").first, "h3");
}

TEST(CecMenuLineReader, AWordTooLongForItsFieldRefusesTheLine)
{
    // A field holds 19 characters and the terminator, so the twentieth letter is one too many. The
    // loop below puts the long word in first, second and third place; a fourth word is not read
    // and cannot refuse the line.
    const std::string fits(19, 'a');
    const std::string tooLong(20, 'a');
    EXPECT_FALSE(readCecMenuLine(("ena " + fits).c_str()).tooLong);
    EXPECT_STREQ(readCecMenuLine(("ena " + fits).c_str()).second, fits.c_str());
    for (const std::string& text : {tooLong, "ena " + tooLong, "elat 1 " + tooLong}) {
        EXPECT_TRUE(readCecMenuLine(text.c_str()).tooLong) << text;
    }
    EXPECT_FALSE(readCecMenuLine(("ena amp x " + tooLong).c_str()).tooLong) << "the menu reads three words";
}

// ------------------------------------------------------------ enable modes

TEST_F(Cec, AmplifierModeWaitsForNothingWithAValidTvEdidAndTakesUpTheEnginesReport)
{
    // The address has one digit per four bits, so 0x1000 is 1.0.0.0. The word consults the
    // controller's stored copy of the EDID, which is why takeTvEdid follows.
    vrx("cec tv-edid 1 0x1000");
    takeTvEdid();
    const std::string out = word("cec ena amp");
    EXPECT_NE(out.find("EDID Status port 0: valid:1 1.0.0.0"), std::string::npos) << out;
    EXPECT_NE(out.find("The CEC AMP_SRC file does not exist."), std::string::npos) << out;
    const Strings written = sets();
    // The volume goes out first, then the enable mask 03, which joins the switch bit 0x01 and the
    // amplifier bit 0x02.
    EXPECT_TRUE(inOrder(written, {"04 06 CA 32 05", "04 06 CA 03 04"})) << testing::PrintToString(written);
    EXPECT_EQ(mso(), (Strings {cecStatus(" Enable:Off, LastReq:, SysAud:0, Map:0x0000")}));
    EXPECT_EQ(ui->_cecEnableMask, 0) << "the new mask counts once the engine reports it";

    // The engine reports the enable change; the controller tells it the
    // power state and takes system audio back, which the engine reports.
    (void)event(AppEvent_AVXIO_CEC_REQ);
    // Enabling takes two events. The first brings the new mask, and the controller answers with
    // the power state and the request for system audio. The second reports system audio on, and
    // only then does the status line show SysAud:1.
    EXPECT_TRUE(inOrder(sets(), {"04 06 CA 00 09", "04 06 CA 01 0C"}));
    (void)event(AppEvent_AVXIO_CEC_REQ);
    const Strings status = mso();
    ASSERT_FALSE(status.empty());
    // More than one status line may be queued by the two events; the last one is the final state.
    EXPECT_EQ(status.back(), cecStatus(" Enable:Amplifier, LastReq:, SysAud:1, Map:0x0000"));
    EXPECT_TRUE(ui->_amp_system_audio_mode_on);
}

TEST_F(Cec, TheFlagFileAddsTheSourceFunction)
{
    std::ofstream(kAmpSrcFlag) << "";
    vrx("cec tv-edid 1 0x1000");
    takeTvEdid();
    const std::string out = word("cec ena amp");
    EXPECT_NE(out.find("exists.  Enable AMP_SRC."), std::string::npos) << out;
    // The mask 0B is the usual 03 with 0x08 added for the source function, and the status line
    // then says Amp/Src instead of Amplifier.
    EXPECT_TRUE(contains(sets(), "04 06 CA 0B 04"));
    (void)event(AppEvent_AVXIO_CEC_REQ);
    (void)event(AppEvent_AVXIO_CEC_REQ);
    const Strings status = mso();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), cecStatus(" Enable:Amp/Src, LastReq:, SysAud:1, Map:0x0000"));
}

TEST_F(Cec, AnInvalidTvEdidHoldsTheAmplifierModeBackUntilItIsValid)
{
    const std::string out = word("cec ena amp");
    EXPECT_NE(out.find("EDID Status port 0: valid:0 0.0.0.0"), std::string::npos) << out;
    for (const std::string& frame : sets()) {
        // No frame beginning with 04 06 CA may go out, neither the volume nor the mask. The mode
        // is kept in _cecStartupEnableCmd instead.
        EXPECT_TRUE(frame != "04 06 CA 32 05" && frame.rfind("04 06 CA", 0) != 0) << frame;
    }
    EXPECT_EQ(ui->_cecStartupEnableCmd, CecEnable_FULL_AMP);
    // The TV's EDID arrives: the output change applies the held mode.
    vrx("cec tv-edid 1 0x1000");
    StdoutCapture capture;
    (void)ui->handleEvent(AppEvent_AVXIO_OUTPUT_1_CHG, 0, kOutputEdidChanged, nullptr);
    EXPECT_NE(capture.finish().find("EDID Change on HDMI Out Port:1. 1.0.0.0"), std::string::npos);
    EXPECT_TRUE(contains(sets(), "04 06 CA 03 04"));
    // The held mode is used up once it is applied, so a later EDID change does not find it
    // waiting.
    EXPECT_EQ(ui->_cecStartupEnableCmd, CecEnable_OFF);
}

TEST_F(Cec, SwitchingOffFromAmplifierLeavesSystemAudioAndArcFirst)
{
    // Puts the enable mask 3 straight into the model, without the enable word. The controller's
    // own mask stays 0, so the steps that follow come from what the engine answers.
    vrx("status 7 4 3");
    const auto start = std::chrono::steady_clock::now();
    (void)word("cec ena off");
    const auto took = std::chrono::steady_clock::now() - start;
    // System audio is left first, then ARC, and the mask is set to 0 last, so the engine is still
    // enabled while it handles the first two. The pause is real time, not simulated time, hence
    // the steady clock.
    EXPECT_TRUE(inOrder(sets(), {"04 06 CA 00 0C", "04 06 CA 00 0E", "04 06 CA 00 04"}));
    EXPECT_GE(took, std::chrono::milliseconds(300)) << "the engine settles before it is disabled";
    EXPECT_TRUE(inOrder(mso(), {kSystemAudioOn}));

    // Already off: nothing is written and the routing is left alone.
    vrx("status 7 4 0");
    (void)word("cec ena off");
    EXPECT_TRUE(sets().empty());
    EXPECT_EQ(mso(), (Strings {cecStatus(" Enable:Off, LastReq:, SysAud:0, Map:0x0000")}));
}

TEST_F(Cec, TheStatusLineNamesTheEnableState)
{
    // The amplifier bit 0x02 wins over the switch bit 0x01. Bit 0x08 counts just together with
    // 0x02: 0x08 alone is Off and 0x09 is Switch, but 0x0A is Amp/Src. Bit 0x04 does not change
    // the text, as 0x07 shows.
    const std::pair<UINT8, const char*> cases[] = {
        {0x00, "Off"}, {0x01, "Switch"}, {0x08, "Off"}, {0x09, "Switch"}, {0x02, "Amplifier"},
        {0x07, "Amplifier"}, {0x0A, "Amp/Src"}, {0x0B, "Amp/Src"}};
    for (const auto& [mask, text] : cases) {
        ui->_cecEnableMask = mask;
        ui->updateCecStatusOnMso();
        EXPECT_EQ(mso(), (Strings {cecStatus(std::string(" Enable:") + text + ", LastReq:, SysAud:0, Map:0x0000")}))
            << int(mask);
    }
}

// ------------------------------------------------------- system audio mode

TEST_F(Cec, TheTvTurnsSystemAudioOnAndOff)
{
    vrx("status 7 4 3");
    // Keeps the engine from reporting the change back, so the messages below come from the TV's
    // event alone.
    vrx("cec reports sysaudio off");
    ui->_cecEnableMask = 0x03;
    (void)cecEvent("0x02 ampinput=1");
    // One event gives the system audio entry, then remote code 56, then the status with TV as the
    // last request. inOrder allows other messages between them.
    EXPECT_TRUE(inOrder(mso(), {kSystemAudioOn, ircmd(56), cecStatus(" Enable:Amplifier, LastReq:TV, SysAud:1, Map:0x0000")}));
    EXPECT_TRUE(contains(sets(), "04 06 CA 01 07"));

    (void)cecEvent("0x04");
    EXPECT_TRUE(contains(sets(), "04 06 CA 00 07"));
    EXPECT_TRUE(inOrder(mso(), {kSystemAudioOff, cecStatus(" Enable:Amplifier, LastReq:TV, SysAud:0, Map:0x0000")}));
    // This flag is what stops the take-back just below. The frames were taken by sets() a few
    // lines earlier, so the last check sees just what cecTakeBackSysAudio wrote.
    EXPECT_TRUE(ui->_amp_system_audio_cmded_off_since_pwr_on);
    // The TV asked to leave: the processor does not take system audio back.
    ui->cecTakeBackSysAudio();
    EXPECT_FALSE(contains(sets(), "04 06 CA 01 0C"));
}

TEST_F(Cec, AnHdmiInputTakesSystemAudioBackUnlessTheTvLeftIt)
{
    ui->_cecEnableMask = 0x03;
    ui->cecTakeBackSysAudio();
    EXPECT_TRUE(contains(sets(), "04 06 CA 01 0C"));
    EXPECT_FALSE(ui->_amp_system_audio_mode_on) << "the engine's report sets it";
}

TEST_F(Cec, TheTvWordAsksForSystemAudioWithTheAmplifierEnabled)
{
    (void)word("tv");
    EXPECT_FALSE(contains(sets(), "04 06 CA 01 0C"));
    ui->_cecEnableMask = 0x03;
    (void)word("tv");
    EXPECT_TRUE(contains(sets(), "04 06 CA 01 0C"));
}

TEST_F(Cec, ForcingSystemAudioOffIsAllowedWithoutThePermission)
{
    ui->_cecEnableMask = 0x03;
    ui->_cecSystemAudioFeatureEna = false;
    // The missing permission blocks switching on, but not switching off, so system audio can still
    // be ended after the permission is withdrawn.
    ui->cecForceSysAudioMode(true);
    EXPECT_FALSE(contains(sets(), "04 06 CA 01 0C"));
    ui->cecForceSysAudioMode(false);
    EXPECT_TRUE(contains(sets(), "04 06 CA 00 0C"));
}

// ------------------------------------------------------------ input requests

TEST_F(Cec, TheTvsInputRequestsGoToTheServiceAsRemoteCommands)
{
    // The TV's numbers run eight above the HDMI input: 10 is HDMI 2 and 12 is HDMI 4. The requests
    // 18 and 25 give no message at all, not even a new status line.
    const std::pair<const char*, Strings> cases[] = {
        {"input=10", {cecStatus(" Enable:Off, LastReq:HDMI-2, SysAud:0, Map:0x0000"), ircmd(48)}},
        {"input=18", {}},
        {"input=25", {}},
    };
    for (const auto& [input, expected] : cases) {
        (void)cecEvent(std::string("0x80 ") + input);
        EXPECT_EQ(mso(), expected) << input;
    }
}

TEST_F(Cec, AnInputRequestWakesASleepingSystem)
{
    ui->_avrPowerState = AvrPowerState_STANDBY;
    (void)cecEvent("0x80 input=12");
    EXPECT_TRUE(contains(mso(), cecStatus(" Enable:Off, LastReq:HDMI-4, SysAud:0, Map:0x0000")));
    EXPECT_TRUE(contains(powerLog(), "avDirector:cec: woke up by input HDMI4")) << readFile(POWER_LOG_RECORD);
    // Waking is asked of the power microcontroller with register 8C, while powering off in the
    // remote key test uses 8D.
    EXPECT_TRUE(contains(powerMcuWrites(), "i2c 1 0x24 W[8C 01] ok")) << testing::PrintToString(powerMcuWrites());
    EXPECT_EQ(ui->_fastStartInputSource, SysInputSource_HDMI4) << "the wake-up selects it";

    // Without routing permission the system wakes but keeps its input.
    fs::remove(POWER_LOG_RECORD);
    ui->_avrPowerState = AvrPowerState_STANDBY; // the wake-up above brought it on
    ui->_fastStartInputSource = SysInputSource_NONE;
    (void)word("cec allowinp off");
    (void)cecEvent("0x80 input=12");
    EXPECT_TRUE(contains(powerLog(), "avDirector:cec: woke up by input ??")) << readFile(POWER_LOG_RECORD);
    EXPECT_EQ(ui->_fastStartInputSource, SysInputSource_NONE);
}

TEST_F(Cec, SystemAudioOnAndArcStartedInOneEventSwitchToArcAtOnce)
{
    (void)word("settv a1");
    (void)word("a1");
    (void)mso();
    (void)cecEvent("0x0802 ampinput=1");
    // The mask 0x0802 carries ARC started (0x0800) and system audio on (0x0002). The TV's sound
    // was set to A1 before, so a later source message of ARC shows that the switch came with this
    // one event.
    EXPECT_TRUE(ui->_arcActive);
    EXPECT_TRUE(contains(mso(), tvSoundSource("ARC")));
}

// ------------------------------------------------------------- remote keys

TEST_F(Cec, TheTvsVolumeKeysBecomeRemoteCommands)
{
    // The TV's key codes are mapped to the remote's: 0x41 to 6, 0x42 to 7 and 0x43 to 5. With the
    // volume permission off the same three keys must send nothing.
    const std::pair<const char*, int> keys[] = {{"0x41", 6}, {"0x42", 7}, {"0x43", 5}};
    for (const auto& [key, code] : keys) {
        const std::string out = cecEvent(std::string("0x08 key=") + key);
        EXPECT_NE(out.find("send IR to MSO, code:" + std::to_string(code)), std::string::npos) << out;
        EXPECT_EQ(mso(), (Strings {ircmd(code)})) << key;
    }
    (void)word("cec allowvolk off");
    for (const auto& [key, code] : keys) {
        (void)cecEvent(std::string("0x08 key=") + key);
        EXPECT_TRUE(mso().empty()) << key;
    }
    // The power keys have their own permission; the input key does nothing.
    sim.clearLog();
    (void)cecEvent("0x08 key=0x69");
    EXPECT_TRUE(powerMcuWrites().empty());
    EXPECT_TRUE(mso().empty());
    (void)cecEvent("0x08 key=0x6C");
    EXPECT_TRUE(contains(powerLog(), "avDirector:cec: CEC_KEY_POWER_OFF: may lowpower or sleep"));
    EXPECT_TRUE(contains(powerMcuWrites(), "i2c 1 0x24 W[8D 01] ok")) << testing::PrintToString(powerMcuWrites());
}

TEST_F(Cec, PowerToggleActsOnlyWhenOnOrAsleep)
{
    // During the change from standby to on the toggle is ignored: nothing is recorded. The same
    // key in standby then wakes the system.
    ui->_avrPowerState = AvrPowerState_STANDBY_to_ON;
    (void)cecEvent("0x08 key=0x6B");
    EXPECT_TRUE(powerLog().empty());
    ui->_avrPowerState = AvrPowerState_STANDBY;
    (void)cecEvent("0x08 key=0x6B");
    // The power microcontroller's fast wake-up then runs the wake sequence.
    const Strings log = powerLog();
    // Stops the test before begin() + 2 could pass the end. Just the first two lines are compared,
    // because the wake sequence may record more behind them.
    ASSERT_GE(log.size(), 2U) << testing::PrintToString(log);
    EXPECT_EQ(Strings(log.begin(), log.begin() + 2),
        (Strings {"avDirector:cec: CEC_KEY_POWER(_TOGGLE): was sleep, so wake up",
            "avDirector: mcu requested fash wakeup"}));
}

// -------------------------------------------------------------------- eARC

TEST_F(Cec, TheEarcLinkChoosesTheTvsSound)
{
    (void)earc(1, 0);
    (void)word("settv a1");
    (void)mso();
    (void)word("tv");
    // With eARC disconnected the TV word uses the input set by "settv a1", and that is the single
    // message sent.
    EXPECT_EQ(mso(), (Strings {tvSoundSource("A1")}));

    (void)earc(2, 2);
    EXPECT_TRUE(inOrder(mso(), {earcStatus("CONN, mode:EARC"), tvSoundSource("eARC")}));
    (void)earc(1, 0);
    EXPECT_TRUE(inOrder(mso(), {earcStatus("DISCON, mode:NONE"), tvSoundSource("A1")}));

    // With ARC running, losing eARC falls back to ARC.
    (void)cecEvent("0x0800");
    (void)earc(2, 2);
    (void)mso();
    (void)earc(1, 0);
    // Event 0x0800 started ARC before eARC came and went, so the fallback is now ARC. Without it,
    // the same loss of eARC led to A1 above.
    EXPECT_TRUE(inOrder(mso(), {earcStatus("DISCON, mode:NONE"), tvSoundSource("ARC")}));

    // A mode change alone only updates the link status.
    (void)earc(1, 1);
    // The link stays at 1 and just the mode changes, so a whole-list comparison is used to prove
    // that no sound source message follows.
    EXPECT_EQ(mso(), (Strings {earcStatus("DISCON, mode:ARC")}));
}

// ---------------------------------------------------------------- the menu

TEST_F(Cec, MenuCommandsFromTheConsoleQueue)
{
    // `frames` is the exact list of writes, so an empty one means that the line must write
    // nothing. `error` is a text to look for; null means that the word Error must not be printed
    // at all.
    struct Case {
        const char* line;
        Strings frames;
        const char* error;
    };
    // The name goes out as letters, PLAYER being 50 4C 41 59 45 52, and the vendor number low byte
    // first, abcdef being EF CD AB 00. The latency 20 is 0x14. "pwr off" puts the system in
    // standby, so the lines after it also show that the menu commands work there.
    const Case cases[] = {
        {"cec srcname PLAYER", {"10 06 CD 06 00 40 00 07 00 50 4C 41 59 45 52 00 00"}, nullptr},
        {"cec ieee abcdef", {"08 06 CC 50 00 EF CD AB 00"}, nullptr},
        {"cec pwr off", {"04 00 CA FE 01", "04 06 CA 01 09"}, nullptr},
        {"cec srcid 5", {"04 06 CA 05 54"}, nullptr},
        {"cec elat 20", {"04 00 CA 14 E0"}, nullptr},
        {"cec srcid", {}, "Error: INVALID NUMBER OF PARAMETERS"},
        {"cec srcid 16", {}, "Error: INVALID_PARAMETER"},
        {"cec emode arc", {}, "Error: INVALID_PARAMETER"},
        {"cec avrname ABCDEFGHIJKLMNO", {}, "Error: INVALID_PARAMETER"},
        {"cec abcdefghijklmnopqrstuvwxy", {}, "Error: INVALID_PARAMETER"},
        {"cec ena abcdefghijklmnopqrstuvwxy", {}, "Error: INVALID_PARAMETER"},
        {"cec arccon", {}, "Error: INVALID NUMBER OF PARAMETERS"},
        {"cec bogus", {}, "Error: INVALID_SELECTION"},
        {"cec allowarc maybe", {}, nullptr},
        {"cec offon", {}, nullptr},
        {"cec offon 300", {}, "Error: INVALID_PARAMETER"},
        {"cec elat 9999999999999999999", {}, "Error: INVALID_PARAMETER"},
    };
    mq_attr attr {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 1024;
    const mqd_t console = mq_open("/mq__console", O_RDWR | O_CREAT, 0660, &attr);
    ASSERT_NE(console, static_cast<mqd_t>(-1)) << std::strerror(errno);
    for (const Case& c : cases) {
        // The length is sent without the terminator, so the reader has to end the text itself.
        ASSERT_EQ(mq_send(console, c.line, std::strlen(c.line), 0), 0);
        StdoutCapture capture;
        ui->serviceCommandQueue(100);
        const std::string out = capture.finish();
        EXPECT_EQ(sets(), c.frames) << c.line;
        if (c.error != nullptr) {
            EXPECT_NE(out.find(c.error), std::string::npos) << c.line << ": " << out;
        } else {
            EXPECT_EQ(out.find("Error"), std::string::npos) << c.line << ": " << out;
        }
        EXPECT_EQ(std::count(out.begin(), out.end(), '>'), 1) << c.line << ": only the loop's prompt, the menu stays closed";
        EXPECT_EQ(MainAppClass::getInstance()->getCurrentMenu(), MenuList_UI_MAIN);
        EXPECT_TRUE(qdmTexts().empty()) << c.line << ": nothing for the QDM";
    }
    mq_close(console);
    // "cec allowarc maybe" is taken without an error but must leave the permission as it was. The
    // standby checked next is the result of "cec pwr off".
    EXPECT_TRUE(ui->_cecArcFeatureEna);
    EXPECT_EQ(ui->_avrPowerState, AvrPowerState_STANDBY);
}

// The console keyboard as a pseudo-terminal in raw mode, in place of the
// test's standard input while it lives.
class KeyboardOnPty {
public:
    KeyboardOnPty()
    {
        if (openpty(&_master, &_slave, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        termios raw {};
        tcgetattr(_slave, &raw);
        // In raw mode the terminal neither echoes nor collects lines, and Enter arrives as a
        // carriage return. Each key is therefore readable at once, and what is captured was
        // printed by the menu.
        cfmakeraw(&raw);
        tcsetattr(_slave, TCSANOW, &raw);
        // The old standard input is kept as a duplicate, because dup2 closes descriptor 0 before
        // giving it to the terminal. Reading is unblocked once the terminal is in place.
        _savedStdin = dup(STDIN_FILENO);
        dup2(_slave, STDIN_FILENO);
        unblockStdinRead();
    }
    // Reading is blocked again before standard input is given back, so the controller cannot take
    // keys from the test's own input. If openpty failed, all descriptors are still -1 and nothing
    // is closed.
    ~KeyboardOnPty()
    {
        blockStdinRead();
        if (_savedStdin >= 0) {
            dup2(_savedStdin, STDIN_FILENO);
            close(_savedStdin);
        }
        if (_master >= 0) {
            close(_master);
            close(_slave);
        }
    }
    KeyboardOnPty(const KeyboardOnPty&) = delete;
    KeyboardOnPty& operator=(const KeyboardOnPty&) = delete;
    bool ok() const { return _master >= 0; }
    // Keys written to the master side can be read from the slave side, which is standard input. A
    // failing ASSERT leaves just this method, not the calling test.
    void type(const std::string& keys) const { ASSERT_EQ(write(_master, keys.data(), keys.size()), ssize_t(keys.size())); }

private:
    int _master = -1;
    int _slave = -1;
    int _savedStdin = -1;
};

class CecMenu : public Cec {
protected:
    // Each key as one pass of the main loop's key reader.
    std::string keys(const KeyboardOnPty& pty, const std::string& typed)
    {
        StdoutCapture capture;
        for (char key : typed) {
            pty.type(std::string(1, key));
            // The key may take a moment to cross the terminal, so this waits for up to 100 tries
            // of 1 ms. serviceStdIn is called even if nothing came, and the text comparison in the
            // test then fails.
            for (int tries = 0; tries < 100 && kbhit() == 0; ++tries) {
                usleep(1000);
            }
            ui->serviceStdIn();
        }
        return capture.finish();
    }
};

TEST_F(CecMenu, ImmediateKeysActOnlyAsTheFirstKey)
{
    KeyboardOnPty pty;
    ASSERT_TRUE(pty.ok());
    (void)word("cec");
    ASSERT_EQ(MainAppClass::getInstance()->getCurrentMenu(), MenuList_UI_CEC);
    (void)mso();
    // On an empty line the semicolon acts at once and sends code 5. After "a" has been typed, the
    // comma is neither echoed nor sent.
    const std::string muted = keys(pty, ";");
    EXPECT_EQ(mso(), (Strings {ircmd(5)}));
    EXPECT_NE(muted.find("send IR to MSO, code:5"), std::string::npos) << muted;
    const std::string typed = keys(pty, "a,");
    EXPECT_EQ(typed, "a");
    EXPECT_TRUE(mso().empty());
    // The first backspace rubs out the "a" by stepping back, printing a blank and stepping back
    // again. The line is then empty, so the second prints nothing.
    const std::string rubbed = keys(pty, "\b\b");
    EXPECT_EQ(rubbed, "\b \b") << "a second backspace on an empty line does nothing";
}

TEST_F(CecMenu, TheMenuShowsTheEnginesSettingsAndLeavesWithX)
{
    // The three values are placed in the model, so the menu has to read them from there: mask 3
    // shows as SW AMP, 0x10 as the map 0x0010 and 0xABCDEF as the vendor number. Sixteen letters
    // follow, of which the drawing shows the first fourteen.
    vrx("status 7 4 3");
    vrx("status 7 0x56 0x10");
    vrx("status 6 0x50 0xABCDEF");
    // Fourteen letters and no terminator, then more letters behind them.
    vrx("block 6 0x30 0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4A 0x4B 0x4C 0x4D 0x4E 0x4F 0x50");
    KeyboardOnPty pty;
    ASSERT_TRUE(pty.ok());
    const std::string drawn = word("cec");
    for (const char* line : {"                Vendor IEEE ID: ieee [0x000000:0xffffff] > 0xabcdef\n\r",
             "                      AVR Name: avrname [string 13chars max] > ABCDEFGHIJKLMN\n\r",
             "CEC Enable State              : SW AMP\n\r", "Upstream Port Map             : 0x0010\n\r"}) {
        EXPECT_NE(drawn.find(line), std::string::npos) << line << drawn;
    }
    EXPECT_EQ(drawn.back(), '>');
    // Drawing the menu also stores the map it read in the controller, so showing the menu is not
    // without effect on its state.
    EXPECT_EQ(ui->_cec_upstream_port_map, 0x0010);

    // Enter on an empty line draws the menu again; x followed by Enter leaves it.
    const std::string redrawn = keys(pty, "\r");
    EXPECT_NE(redrawn.find("CEC AVR MENU"), std::string::npos) << redrawn;
    const std::string left = keys(pty, "x\r");
    EXPECT_EQ(left, "x\r\n") << "no prompt once the menu is left";
    EXPECT_EQ(MainAppClass::getInstance()->getCurrentMenu(), MenuList_UI_MAIN);
}

// ------------------------------------------------------- volume for CEC

TEST_F(Cec, TheVolumeReachesTheEngineWithinItsRange)
{
    // The volume limits of a fresh start: 0 and -60 dB.
    const std::pair<float, const char*> cases[] = {
        {-30.0F, "04 06 CA 32 05"}, {12.0F, "04 06 CA 64 05"}, {-63.0F, "04 06 CA 00 05"},
        {-37.26F, "04 06 CA 25 05"}};
    // The volume is sent as a percentage of the range from -60 to 0 dB. For -37.26 dB it is 22.74
    // of 60, or 37.9, which is cut to 37 and sent as 0x25. 12 dB and -63 dB lie outside and give
    // 100 (0x64) and 0.
    for (const auto& [dB, frame] : cases) {
        AvCtrlClass::getInstance()->setMasterVolume_dB(dB);
        UINT8 volume = 0;
        // Starts as true, so the false checked at the end must come from getVolumeMuteForCec.
        bool mute = true;
        ui->getVolumeMuteForCec(volume, mute);
        ui->reportCecVolumeMute(volume, mute);
        EXPECT_EQ(sets(), (Strings {frame})) << dB;
        EXPECT_FALSE(mute);
    }
}

// The volume words report the new volume to the engine: beyond the
// limits it stays within 0-100, and with limits too close for a percentage
// it is unknown (0x7F).
TEST_F(Cec, TheVolumeWordsReportTheVolumeToTheEngine)
{
    struct Case {
        const char* limits[2];
        const char* line;
        const char* frame;
    };
    // 120 is held at 100 (0x64) and -5 at 0. In the last case the limits are just 20 dB apart, and
    // the engine gets 7F although -30 dB lies in the middle between them.
    const Case cases[] = {
        {{"vph 0", "vpl -60"}, "vp 120", "04 06 CA 64 05"},
        {{"vph 0", "vpl -60"}, "vp -5", "04 06 CA 00 05"},
        {{"vph -20", "vpl -40"}, "mv -30", "04 06 CA 7F 05"},
    };
    for (const Case& c : cases) {
        for (const char* limit : c.limits) {
            (void)word(limit);
        }
        // The words for the limits may report a volume themselves, so their frames are dropped
        // before the word under test.
        sim.clearLog();
        (void)word(c.line);
        EXPECT_TRUE(contains(sets(), c.frame)) << c.line;
    }
}

// ------------------------------------------------------------ HDMI words

TEST_F(Cec, OutputDiagnosticWord)
{
    (void)word("setavicm auto 2");
    EXPECT_EQ(sets(), (Strings {"08 00 CC F0 00 11 00 00 00", "08 00 CC FC 00 03 01 00 00", "04 00 CA 03 FA"}));
    // Refused are an output number of 3, an unknown mode, no parameters at all and a mode without
    // a number. None of them may write to the module.
    for (const char* bad : {"setavicm on 3", "setavicm sideways 1", "setavicm ", "setavicm auto"}) {
        EXPECT_NE(word(bad).find("invalid command parameters"), std::string::npos) << bad;
        EXPECT_TRUE(sets().empty()) << bad;
    }
}

TEST_F(Cec, RoutingWordsAndTheirErrors)
{
    struct Case {
        const char* line;
        const char* printed; // null: nothing
        Strings messages;
    };
    const Case cases[] = {
        {"ar x", "invalid num params", {}},
        {"ar zz", "invalid parameter", {}},
        {"ar pt", nullptr, {kSystemAudioOff}},
        {"ar ex", nullptr, {kSystemAudioOn}},
        {"setaemode ", "invalid num params", {}},
        {"setaemode e", "invalid parameter", {}},
        {"setaemode xx", "invalid parameter", {}},
        {"hpe", nullptr, {}}, // no HDMI video input
    };
    for (const Case& c : cases) {
        const std::string out = word(c.line);
        // A null text leaves the printout unchecked; for those words the messages to the service
        // are what counts.
        if (c.printed != nullptr) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << c.line << ": " << out;
        }
        EXPECT_EQ(mso(), c.messages) << c.line;
    }
    (void)sets();
    (void)word("setaemode ep");
    EXPECT_TRUE(contains(sets(), "04 00 CA 06 10")) << "the new extraction mode is applied";
}

TEST_F(Cec, DebugLinesOnlyWhileDebugIsOn)
{
    std::string out = cecEvent("0x0180 input=10 lang=eng");
    EXPECT_EQ(out.find("Received"), std::string::npos) << out;
    (void)word("cec debug on");
    // The mask 0x0180 joins the language event 0x0100 and the input request 0x0080, so one event
    // has to print the lines of both. Each line is looked for with a colon before it, the end of
    // the prefix that debug lines carry.
    out = cecEvent("0x0180 input=10 lang=eng");
    for (const char* line : {"CEC: handleCecEvent.1, event mask:0x00000180\n\r",
             "Received AVXIO_CEC_REQ_INPUT_CHANGE message, HDMI 2.\n\r", "_cecLastInputReq = HDMI-2\n\r",
             "Received AVXIO_CEC_EVENT_SET_LANGUAGE message. Do nothing for now\n\r", "Language string eng\n\r"}) {
        EXPECT_NE(out.find(std::string(":") + line), std::string::npos) << line << out;
    }
    vrx("status 7 4 3");
    out = cecEvent("0x01");
    EXPECT_NE(out.find("CEC Enable State: SW AMP\n\r"), std::string::npos) << out;
}

TEST_F(Cec, ForumAndDolbyVisionWords)
{
    EXPECT_NE(word("forum 3").find("HDMI Forum bitmap set to 0x0003"), std::string::npos);
    // A missing or unreadable number is taken with the result 0 and prints nothing, so just a good
    // number gets an answer.
    EXPECT_EQ(word("forum"), "");
    EXPECT_EQ(word("forum zz"), "");
    // The word is not compared as a whole: "yesterday" counts as a yes and disables Dolby Vision.
    // "maybe" is told to be invalid.
    EXPECT_NE(word("disdv yesterday").find("Dolby Vision disabled"), std::string::npos);
    EXPECT_TRUE(HwCtrl::getInstance()->getVrxDoViDisableAtStartup());
    EXPECT_NE(word("disdv no").find("Dolby Vision enabled"), std::string::npos);
    EXPECT_FALSE(HwCtrl::getInstance()->getVrxDoViDisableAtStartup());
    EXPECT_NE(word("disdv maybe").find("invalid entry"), std::string::npos);
}

TEST_F(Cec, HdmiStatusShowsTheTvsEdid)
{
    vrx("cec tv-edid 1 0x2100 3");
    takeTvEdid();
    const std::string out = word("hstat");
    EXPECT_NE(out.find("HDMI Status:"), std::string::npos) << out;
    EXPECT_NE(out.find("SPA: 2.1.0.0, DoVi Present, DoVi Version:3, DoVi VERSION EXCEEDED!!\n\r"), std::string::npos)
        << out;
}

TEST_F(Cec, EdidWordAsksTheQdmForItsModelUnlessGivenOne)
{
    // The model number is shared by the whole program, so it is kept here and put back at the end.
    // 160 is chosen apart from the models in the replies, so that a fallback can be told from a
    // parsed number.
    const int startUpModel = gQdmVersion;
    gQdmVersion = 160;
    sim.must("device 2 0x29 next-reply text QDM 9101 v230");
    std::string out = word("edid");
    EXPECT_EQ(qdmTexts(), (Strings {"ver"}));
    EXPECT_NE(out.find("Detected QDM-9101, version 'QDM 9101 v230'"), std::string::npos) << out;
    EXPECT_NE(out.find("Setting EDID to match QDM-9101."), std::string::npos) << out;
    // The reply named 9101 and the EDID was loaded for it, yet the shared number stays 160. That
    // is why the unreadable reply below falls back to 160 and not to 9101.
    EXPECT_EQ(gQdmVersion, 160) << "the model shapes only this load";

    sim.clearLog();
    sim.must("device 2 0x29 next-reply text QDM unknown");
    out = word("edid");
    EXPECT_NE(out.find("Unable to read QDM version from string 'QDM unknown'.  Default to QDM-160."), std::string::npos)
        << out;
    EXPECT_NE(out.find("Setting EDID to match QDM-160."), std::string::npos) << out;

    sim.clearLog();
    // A number given with the word is used as it is, and the QDM is not asked. The log was cleared
    // just before, so the earlier "ver" requests do not count.
    out = word("edid 4321");
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    EXPECT_NE(out.find("Setting EDID to match QDM-4321."), std::string::npos) << out;
    EXPECT_EQ(gQdmVersion, 160);
    gQdmVersion = startUpModel;
}

} // namespace
