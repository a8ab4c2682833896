// The board controller's working half on the simulated board's profiles,
// after a real discovery: source routing, the analog input's clocks, the
// receiver's rate and lock with the secondary output's slave-mode sequence,
// the VRX module's lines and their hold-off, and the HDMI host settings
// from the identity files. Runs in the sandbox: discovery writes
// /var/lib/verdane and runs the power-log stand-in.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "CaseName.h"
#include "ManualClock.h"
#include "UnitBoard.h"
#include "StdoutCapture.h"
#include "qelBoard.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// ANSI escape for red. The tests search for it joined to the start of a message, so they check the
// colour together with the words.
const std::string kRed = "\033[31m";
constexpr char kIdentityDir[] = "/var/lib/verdane/";
// Identity files that loadHdmiHostSettings() takes its values from. A file left over from an
// earlier test would replace a default, so a new identity file belongs in this list too.
const char* const kIdentityFiles[] = {"edid_pnp_id.txt", "edid_prod_code.txt", "edid_serial_number.txt",
    "edid_mfr_week.txt", "edid_mfr_year.txt", "edid_product_name.txt", "edid_mfr_name.txt",
    "cec_amp_osd_name.txt", "cec_src_osd_name.txt", "cec_vendor_id.txt"};

// Fixture for the routing tests. A test first sets up the simulated hardware, then calls
// discovered(), then makes the call under test and compares traffic() with the expected lines.
// Hardware changed after discovered() is seen by later register and line reads, but not by the
// identification that initialize() has already done.
class Board : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        for (const char* name : kIdentityFiles) {
            // remove() returns false for a file that does not exist, so the first run on a clean
            // directory passes. Other file system errors throw and fail the test.
            fs::remove(std::string(kIdentityDir) + name);
        }
    }
    // Discovers the board, then forgets the log: what follows is the wire
    // traffic of the call under test.
    HwCtrl* discovered()
    {
        // Discovery prints a lot, so its output is swallowed here and cannot end up in a capture
        // that the test opens later.
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize(); // the profiles without a backplane fail here
        (void)quiet.finish();
        sim.clearLog();
        return HwCtrl::getInstance();
    }
    // The log's bus transfers and the levels the host drove, without the
    // models' notes and the lines' set-up.
    Strings traffic()
    {
        Strings out;
        for (const BoardLogEntry& e : boardLog(sim)) {
            // rfind() with position 0 is a prefix test. For gpio lines the word " value " is
            // required as well, which keeps driven levels and drops direction or export entries.
            if (e.text.rfind("i2c ", 0) == 0
                || (e.text.rfind("gpio ", 0) == 0 && e.text.find(" value ") != std::string::npos)) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    static bool contains(const Strings& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static void writeIdentity(const char* name, const std::string& text)
    {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the next call reads it. Earlier content is truncated.
        std::ofstream(std::string(kIdentityDir) + name) << text;
    }
};

TEST_F(Board, HdmiSourceOnTheFullProfile)
{
    HwCtrl* hw = discovered();
    StdoutCapture capture;
    EXPECT_EQ(hw->setDaeInput(HwInputSource_HDMI3), ErrorCode_NO_ERROR);
    (void)capture.finish();
    // The whole list is compared, so an extra transfer or a swapped pair fails. Writing 04 to 0x76
    // sets bit 2 and opens channel 2 of the multiplexer, 0x27 behind it is written, and 00 closes
    // the channel again. The SlaveMode test takes 0E 00 as the unmute, so the leading 0E 1F keeps
    // the output muted while the source changes.
    EXPECT_EQ(traffic(),
        (Strings {"i2c 2 0x4C W[0E 1F] ok", "i2c 1 0x76 W[04] ok", "i2c 1 0x27 W[02 40] ok", "i2c 1 0x76 W[00] ok",
            "gpio 134 value 0", "gpio 193 value 1", "gpio 268 value 0", "i2c 2 0x4C W[06 22] ok",
            "i2c 2 0x21 W[03 18] ok"}));
    EXPECT_EQ(hw->currentInput(), HwInputSource_HDMI3);
}

TEST_F(Board, HdmiSourceWithASilentSwitchStillDrivesTheLines)
{
    HwCtrl* hw = discovered();
    // With the multiplexer silent, the device at 0x27 behind it cannot be reached. The lines and
    // the two bus 2 devices do not depend on it.
    sim.must("fault 1 0x76 nak always");
    StdoutCapture capture;
    // 30 is 0x1E, the number the chip drivers print when a transfer fails. The bus error is
    // returned, but it does not cut the routing short.
    EXPECT_EQ(hw->setDaeInput(HwInputSource_HDMI3), 30);
    (void)capture.finish();
    // Each line is looked up separately, because the log also holds the failed transfers, whose
    // number and wording are not the point here.
    const Strings t = traffic();
    for (const char* line : {"gpio 134 value 0", "gpio 193 value 1", "gpio 268 value 0", "i2c 2 0x4C W[06 22] ok",
             "i2c 2 0x21 W[03 18] ok"}) {
        EXPECT_TRUE(contains(t, line)) << line;
    }
    // The new input is recorded despite the error, so a caller must not read a failed return as
    // "nothing changed".
    EXPECT_EQ(hw->currentInput(), HwInputSource_HDMI3);
}

TEST_F(Board, WithoutBackplaneIdentityNothingIsRouted)
{
    // The profile has to be chosen before discovered(), since discovery is what looks for the
    // backplane identity.
    profile("bare");
    HwCtrl* hw = discovered();
    StdoutCapture capture;
    EXPECT_EQ(hw->setDaeInput(HwInputSource_HDMI3), ErrorCode_NOT_SUPPORTED);
    EXPECT_NE(capture.finish().find(kRed + "HwCtrl::setDaeInput(): No back panel ID found.  Can't select."),
        std::string::npos);
    // The refusal comes before the first transfer, so the mute write that opens a normal routing
    // is missing too.
    EXPECT_TRUE(traffic().empty()) << testing::PrintToString(traffic());
}

TEST_F(Board, SecondSpdifInputSwitchesTheSecondaryOutputOff)
{
    HwCtrl* hw = discovered();
    StdoutCapture capture;
    EXPECT_EQ(hw->setDaeInput(HwInputSource_SPDIF2), ErrorCode_NO_ERROR);
    (void)capture.finish();
    // Compared with the HDMI route, gpio 193 goes low instead of high, and gpio 134 is driven last
    // instead of first. The output is muted again with 0E 1F just before the serial port register
    // 05 gets its value.
    EXPECT_EQ(traffic(),
        (Strings {"i2c 2 0x4C W[0E 1F] ok", "i2c 1 0x76 W[04] ok", "i2c 1 0x27 W[02 43] ok", "i2c 1 0x76 W[00] ok",
            "gpio 193 value 0", "gpio 268 value 0", "gpio 134 value 0", "i2c 2 0x21 W[03 08] ok",
            "i2c 2 0x4C W[03 00] ok", "i2c 2 0x4C W[04 40] ok", "i2c 2 0x4C W[06 20] ok", "i2c 2 0x4C W[1F 01] ok",
            "i2c 2 0x4C W[0E 1F] ok", "i2c 2 0x4C W[05 03] ok"}));
    EXPECT_EQ(hw->currentInput(), HwInputSource_SPDIF2);
}

TEST_F(Board, OnlyTheFirstTwoSpdifInputsTouchTheSerialPort)
{
    HwCtrl* hw = discovered();
    for (const HwInputSource_t input : {HwInputSource_SPDIF3, HwInputSource_AES1, HwInputSource_OPTICAL2}) {
        // The three inputs take turns on one board, so the log is emptied for each. Otherwise a
        // later input would be judged by the writes of an earlier one.
        sim.clearLog();
        StdoutCapture capture;
        EXPECT_EQ(hw->setDaeInput(input), ErrorCode_NO_ERROR);
        (void)capture.finish();
        for (const std::string& line : traffic()) {
            // The search text stops after the register number, so a write of whatever value is
            // caught, whether it was acknowledged or not.
            EXPECT_EQ(line.find("i2c 2 0x4C W[05"), std::string::npos) << input;
        }
    }
    // A failing serial-port write does not fail the routing.
    sim.must("device 2 0x4C refuse 5 on");
    StdoutCapture capture;
    // SPDIF1 is one of the two inputs that use the serial port. With one of the others the refused
    // register would not be touched and the check would prove nothing.
    EXPECT_EQ(hw->setDaeInput(HwInputSource_SPDIF1), ErrorCode_NO_ERROR);
    (void)capture.finish();
}

TEST_F(Board, MioSourceWithoutTheMioBoardIsReportedAndStillRouted)
{
    // Must precede discovered(): the board in the slot is identified during discovery, and
    // mioPresent() reports that result.
    sim.must("device 1:0x76.0 0x27 input 1 0x23"); // the ADC1 slot holds another board
    HwCtrl* hw = discovered();
    ASSERT_FALSE(hw->mioPresent());
    StdoutCapture capture;
    EXPECT_EQ(hw->setDaeInput(HwInputSource_SPDIF2), ErrorCode_NO_ERROR);
    // The number in brackets is the requested source, here SPDIF2. The message is a warning, since
    // the call still returns no error and records the input.
    EXPECT_NE(capture.finish().find(kRed + "HwCtrl::setDaeInput(12): This code for MIO board, not present."),
        std::string::npos);
    EXPECT_EQ(hw->currentInput(), HwInputSource_SPDIF2);
}

TEST_F(Board, UnknownSourcesAreRefusedAndNoneChangesNothing)
{
    HwCtrl* hw = discovered();
    StdoutCapture capture;
    EXPECT_EQ(hw->setDaeInput(HwInputSource_ANALOG3), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(hw->setDaeInput(HwInputSource_NONE), ErrorCode_NO_ERROR);
    // The message belongs to the ANALOG3 call. The NONE call succeeds without touching the board.
    EXPECT_NE(capture.finish().find("HwCtrl::setDaeInput(30): Not supported.  Can't select."), std::string::npos);
    EXPECT_TRUE(traffic().empty());
    EXPECT_EQ(hw->currentInput(), HwInputSource_NONE);
}

// One row of the analog input test: the rate asked for, then what the call must hand back and
// write to the wire. PrintTo is found by GoogleTest through argument lookup and makes a failure
// show the row's name instead of its raw bytes.
struct AnalogCase {
    const char* name;
    friend void PrintTo(const AnalogCase& c, std::ostream* os) { *os << c.name; }
    UINT8 askedRate;
    UINT8 rate;
    UINT8 ratio;
    const char* mux; // the backplane multiplexer, written twice
    const char* fmod;
};

class AnalogInput : public Board, public testing::WithParamInterface<AnalogCase> { };

TEST_P(AnalogInput, ChoosesClocksAndRoutesTheSecondInput)
{
    const AnalogCase& c = GetParam();
    HwCtrl* hw = discovered();
    // The struct goes in with a source and a rate, and comes back completed: channel count and
    // clock ratio start at 0 and are filled in by the call, which may also replace the rate.
    HwAnalogInputConfig_t cfg {HwInputSource_ANALOG2, c.askedRate, 0, 0};
    StdoutCapture capture;
    EXPECT_EQ(hw->setAnalogInputConfig(cfg), ErrorCode_NO_ERROR);
    (void)capture.finish();
    EXPECT_EQ(cfg.numChannels, 2);
    EXPECT_EQ(cfg.sampleRate, c.rate);
    EXPECT_EQ(cfg.masterFrameRatio, c.ratio);
    const std::string mux = std::string("i2c 1 0x27 W[02 ") + c.mux + "] ok";
    const Strings t = traffic();
    EXPECT_EQ(std::count(t.begin(), t.end(), mux), 2) << testing::PrintToString(t);
    // Just the order of these four writes is checked, so the multiplexer writes counted above need
    // not be listed.
    EXPECT_TRUE(inOrder(boardLog(sim),
        {"i2c 2 0x21 W[03 0B] ok", std::string("i2c 2 0x4C W[03 ") + c.fmod + "] ok", "i2c 2 0x4C W[04 40] ok",
            "i2c 2 0x4C W[06 22] ok"}));
}

// Rate and ratio move together: 48 kHz times 512 and 96 kHz times 256 both give a 24.576 MHz
// master clock. 88 kHz does not fit that clock, and its row is the one where bit 0x40 of the
// multiplexer value is clear (03 instead of 43). The first row asks with the value 1 and gets 48
// kHz back.
INSTANTIATE_TEST_SUITE_P(Rates, AnalogInput,
    testing::Values(AnalogCase {"DefaultRate", 1, HW_ADC_48kHz, HW_MFR_512, "43", "08"},
        AnalogCase {"Rate96k", HW_ADC_96kHz, HW_ADC_96kHz, HW_MFR_256, "43", "58"},
        AnalogCase {"Rate88k", HW_ADC_88kHz, HW_ADC_88kHz, HW_MFR_256, "03", "58"}),
    CaseName {});

TEST_F(Board, ReceiverRateLockAndItsSuppressedUnlock)
{
    HwCtrl* hw = discovered();
    StdoutCapture capture;
    // Register 0x08 carries the rate code: 2 reads as 48 kHz here and 3 as 64 kHz at the end of
    // the test.
    sim.must("device 2 0x4C reg 0x08 0x02");
    UINT8 rate = 0;
    EXPECT_EQ(hw->getDirRate(rate), 0);
    EXPECT_EQ(rate, HW_ADC_48kHz);

    sim.must("device 2 0x4C reg 0x20 0x00");
    // This locked reading gives the following unlocks something to be compared with, so it has to
    // come first.
    EXPECT_TRUE(hw->getDirLockState(true));
    // An unlock without error detail at the same rate is a glitch.
    sim.must("device 2 0x4C reg 0x20 0x01");
    sim.must("device 2 0x4C reg 0x26 0x00");
    // Bit 0 of register 0x20 says unlocked, but register 0x26 holds no error, so the call still
    // answers true and just prints a note.
    EXPECT_TRUE(hw->getDirLockState(true));
    std::string text = capture.finish();
    EXPECT_NE(text.find("getDirLockState: unlock SUPPRESSED\n"), std::string::npos) << text;

    sim.must("device 2 0x4C reg 0x26 0x10");
    StdoutCapture again;
    // The same unlock with an error bit in register 0x26 is reported as a real loss of lock,
    // without the note.
    EXPECT_FALSE(hw->getDirLockState(true));
    text = again.finish();
    EXPECT_EQ(text.find("SUPPRESSED"), std::string::npos) << text;

    // The rate is changed after both unlock checks, because the suppression depends on the rate
    // staying the same.
    sim.must("device 2 0x4C reg 0x08 0x03");
    StdoutCapture rates;
    EXPECT_EQ(hw->getDirRate(rate), 0);
    (void)rates.finish();
    EXPECT_EQ(rate, HW_ADC_64kHz);
}

// The slave-mode sequence has no thread of its own in this test: it advances when
// getDirLockState() is polled. The loop moves a manual clock by 25 ms a poll and notes when the
// serial port toggle and the unmute first show up on the wire.
TEST_F(Board, SlaveModeSequenceRunsOnLockedReadings)
{
    HwCtrl* hw = discovered();
    ManualClock clock(0);
    sim.must("device 2 0x4C reg 0x20 0x00");
    StdoutCapture capture;
    (void)hw->ssdmLocalMute(true);
    (void)hw->ssdmEnable(true);
    // Muting and enabling may write the same registers, so their traffic is dropped before the
    // sequence is timed.
    sim.clearLog();
    int toggledAt = -1;
    int unmutedAt = -1;
    // The limit of 1200 ms ends the loop if the unmute does not come. The time then stays at -1
    // and the checks below fail instead of hanging.
    for (int ms = 25; ms <= 1200 && unmutedAt < 0; ms += 25) {
        clock.set(static_cast<std::uint64_t>(ms));
        EXPECT_TRUE(hw->getDirLockState(true));
        const Strings t = traffic();
        // traffic() returns everything since the last clear, so a write stays visible in later
        // passes. The test for a negative time keeps the first sighting.
        if (toggledAt < 0 && contains(t, "i2c 2 0x4C W[05 00] ok")) {
            toggledAt = ms;
        }
        if (unmutedAt < 0 && contains(t, "i2c 2 0x4C W[0E 00] ok")) {
            unmutedAt = ms;
        }
    }
    (void)capture.finish();
    // At 25 ms a poll, 500 ms is the 20th locked reading and 1000 ms the 40th. Changing the step
    // would show whether the code counts readings or time, which this test leaves open.
    EXPECT_EQ(toggledAt, 500);
    EXPECT_EQ(unmutedAt, 1000);
    const std::vector<BoardLogEntry> log = boardLog(sim);
    std::vector<std::size_t> at;
    // ASSERT rather than EXPECT, because the positions stored in `at` are used as indexes on the
    // next line.
    ASSERT_TRUE(inOrder(log, {"i2c 2 0x4C W[05 00] ok", "i2c 2 0x4C W[05 01] ok", "i2c 2 0x4C W[0E 00] ok"}, &at));
    // Log times are in microseconds, so the serial port value 00 must stand for at least 5 ms
    // before 01 follows.
    EXPECT_GE(log[at[1]].micros - log[at[0]].micros, 5000);
}

TEST_F(Board, VrxLinesThroughThePowerMcuFromBackplaneVersion3)
{
    HwCtrl* hw = discovered();
    hw->setHDMIResetState(HW_ASSERT_RESET);
    // The lines are active low bits in the byte after 8B: FB is FF with bit 2 cleared, which
    // asserts reset, and FF releases it. Wake boot off clears bit 3 instead and gives F7.
    EXPECT_EQ(traffic(), (Strings {"gpio 193 value 1", "i2c 1 0x24 W[8B FB] ok"}));
    sim.clearLog();
    hw->setHDMIResetState(HW_DEASSERT_RESET);
    EXPECT_TRUE(contains(traffic(), "i2c 1 0x24 W[8B FF] ok"));
    sim.clearLog();
    EXPECT_EQ(hw->setHmWakeBoot(false), ErrorCode_NO_ERROR);
    EXPECT_EQ(traffic(), (Strings {"i2c 1 0x24 W[8B F7] ok"}));
    for (const std::string& line : traffic()) {
        // gpio 192 is the reset line on older backplanes and must stay untouched when the power
        // MCU does the work.
        EXPECT_EQ(line.find("gpio 192"), std::string::npos);
    }
}

TEST_F(Board, VrxResetLineOnOlderBackplanes)
{
    // Set before discovery, which reads the version. 0x45 shifted right by 5 is 2, and the
    // remaining low bits are 5.
    sim.must("device 1:0x76.2 0x27 input 1 0x45"); // id 5, version 2
    HwCtrl* hw = discovered();
    hw->setHDMIResetState(HW_ASSERT_RESET);
    hw->setHDMIResetState(HW_DEASSERT_RESET);
    // Two entries per call: gpio 192 goes low to hold reset and high to release it, while gpio 193
    // is driven high both times.
    EXPECT_EQ(traffic(), (Strings {"gpio 193 value 1", "gpio 192 value 0", "gpio 193 value 1", "gpio 192 value 1"}));
    sim.clearLog();
    EXPECT_EQ(hw->setHmWakeBoot(true), ErrorCode_NOT_SUPPORTED);
    hw->setHDMIPoweredStandby(true, true);
    // setHDMIPoweredStandby() returns nothing, so the empty wire is the sole sign that it did
    // nothing on this version.
    EXPECT_TRUE(traffic().empty());
}

TEST_F(Board, PoweredStandbyDrivesThePowerBits)
{
    HwCtrl* hw = discovered();
    hw->setHDMIPoweredStandby(false, false);
    hw->setHDMIPoweredStandby(true, true);
    // DF is FF without bit 5 and BF is FF without bit 6. The second call therefore also puts bit 5
    // back, so each call sets both bits anew instead of adding to the last state.
    EXPECT_EQ(traffic(), (Strings {"i2c 1 0x24 W[8B DF] ok", "i2c 1 0x24 W[8B BF] ok"}));
}

// While the VRX buffers are off, the lines cannot be trusted and the getters answer from fixed
// values and a timer. The gpio levels are chosen so that mute and ready would read the other way
// round if the lines were used, which the last three checks confirm.
TEST_F(Board, HoldOffReportsAnInterruptEvery100ms)
{
    HwCtrl* hw = discovered();
    ManualClock clock(0);
    sim.must("gpio set 258 1");
    sim.must("gpio set 128 0");
    sim.must("gpio set 224 0");
    hw->setVrxGpioBuffers(false);
    EXPECT_FALSE(hw->getHmIntState());
    EXPECT_FALSE(hw->getHmuteOState()); // the line says muted; the hold-off knows better
    EXPECT_TRUE(hw->getHmRdyState());
    clock.set(99);
    EXPECT_FALSE(hw->getHmIntState());
    clock.set(100);
    EXPECT_TRUE(hw->getHmIntState());
    // Reading the interrupt consumes it, so a second read at the same time gives false. The next
    // one is due 100 ms after the report: not at 199, but at 200.
    EXPECT_FALSE(hw->getHmIntState());
    clock.set(199);
    EXPECT_FALSE(hw->getHmIntState());
    clock.set(200);
    EXPECT_TRUE(hw->getHmIntState());
    // With the buffers on, the lines speak for themselves.
    hw->setVrxGpioBuffers(true);
    EXPECT_FALSE(hw->getHmIntState());
    EXPECT_TRUE(hw->getHmuteOState());
    EXPECT_FALSE(hw->getHmRdyState());
}

TEST_F(Board, HostSettingsDefaultsWithoutIdentityFiles)
{
    HwCtrl* hw = discovered();
    qelBoard_HdmiHostSettings_t s {};
    StdoutCapture capture;
    // 12345 is not a known target, so this call also takes the fallback path with its yellow
    // warning.
    hw->loadHdmiHostSettings(12345, false, s);
    const std::string text = capture.finish();
    EXPECT_NE(text.find("\033[33m  Unrecognized target QDM-12345, default to ATMOS+DTS:X support.\033[0m\n\r"),
        std::string::npos)
        << text;
    EXPECT_STREQ(s.mfrPnpId, "BRN");
    EXPECT_EQ(s.productCode, 0);
    EXPECT_EQ(s.shortSerialNumber, 0u);
    EXPECT_EQ(s.weekOfMfr, 46);
    EXPECT_EQ(s.yearOfMfr, 29);
    EXPECT_STREQ(s.productName, "VDN");
    EXPECT_STREQ(s.mfrName, "Brennick");
    EXPECT_STREQ(s.cecAmpName, "AMP");
    EXPECT_STREQ(s.cecSrcName, "AMP-SRC");
    EXPECT_EQ(s.cecIeeeOui, 0xFAD988u);
    EXPECT_EQ(s.speakerAllocationBlock, 0x4F);
    EXPECT_EQ(s.alertConfig, 0x03003C76u);
    EXPECT_EQ(s.hdmiForumSupportPortMap, 0xFFFF);
    EXPECT_TRUE(s.swapInputPortOrder);
    EXPECT_EQ(s.audioRouting, 5);
    EXPECT_TRUE(s.muteInPassthru);
    const std::string want[] = {"0C 08 7F 00", "0A 08 07 00", "0B 08 7F 01", "02 06 07 50", "07 06 1E C0",
        "01 08 7F 07", "01 02 7F 07"};
    for (int i = 0; i < QELBOARD_EDID_AUDIO_DESCRIPTORS; ++i) {
        // Each descriptor is compared as its four bytes in memory order, so a change in the layout
        // of the struct shows up here too.
        const std::string got = hexList(reinterpret_cast<const unsigned char*>(&s.audioDescriptors[i]), 4);
        // Entries after the seventh must be zero, so that leftovers are not taken for further
        // formats.
        EXPECT_EQ(got, i < 7 ? want[i] : "00 00 00 00") << "entry " << i;
    }
}

TEST_F(Board, HostSettingsWithUpperSpeakersAndIdentityFiles)
{
    HwCtrl* hw = discovered();
    // Written after discovery and still effective, so the files are read at the time of the load
    // and not remembered from start-up.
    writeIdentity("edid_product_name.txt", "AVQ-1\n");
    writeIdentity("edid_mfr_name.txt", "ABCDEFGHIJKLMNOPQRST\r\n");
    writeIdentity("edid_mfr_week.txt", "12\n");
    writeIdentity("cec_vendor_id.txt", "00E091\n");
    writeIdentity("cec_amp_osd_name.txt", "Living room amp\r\n");
    qelBoard_HdmiHostSettings_t s {};
    StdoutCapture capture;
    hw->loadHdmiHostSettings(12345, true, s);
    (void)capture.finish();
    // A short text keeps its newline. Longer ones are cut before the line end is reached: the
    // maker's name of 20 letters at 13, and the 15 characters of "Living room amp" at 14, which
    // loses the "p".
    EXPECT_STREQ(s.productName, "AVQ-1\n");
    EXPECT_STREQ(s.mfrName, "ABCDEFGHIJKLM");
    EXPECT_EQ(s.weekOfMfr, 12);
    // The vendor id is read as hexadecimal, the week above as decimal.
    EXPECT_EQ(s.cecIeeeOui, 0xE091u);
    EXPECT_STREQ(s.cecAmpName, "Living room am");
    // With upper speakers, the 0C and 0A entries end in 03 instead of 00, and 0B appears twice,
    // ending in 01 and 03. That makes eight entries instead of seven, so the loop runs to index 8
    // to see the zero entry after them.
    const std::string want[] = {"0C 08 7F 03", "0A 08 07 03", "0B 08 7F 01", "0B 08 7F 03", "02 06 07 50",
        "07 06 1E C0", "01 08 7F 07", "01 02 7F 07"};
    for (int i = 0; i < 9; ++i) {
        const std::string got = hexList(reinterpret_cast<const unsigned char*>(&s.audioDescriptors[i]), 4);
        EXPECT_EQ(got, i < 8 ? want[i] : "00 00 00 00") << "entry " << i;
    }
}

TEST_F(Board, BoardInputsAndDacOutput)
{
    HwCtrl* hw = discovered();
    EXPECT_EQ(hw->testBoardInput(HwInputSource_HDMI2), ErrorCode_INVALID_SELECTION);
    EXPECT_EQ(hw->testBoardInput(HwInputSource_SPDIF2), ErrorCode_NO_ERROR);
    EXPECT_EQ(hw->testBoardInput(HwInputSource_SPDIF5), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(hw->testBoardInput(HwInputSource_NONE), ErrorCode_NO_ERROR);
    // The cast passes a raw number as a source and expects a refusal, not a crash or a silent
    // success.
    EXPECT_EQ(hw->testBoardInput(static_cast<HwInputSource_t>(49)), ErrorCode_NOT_SUPPORTED);
    bool allow = true;
    EXPECT_FALSE(HwCtrl::getAllowDacOut(HwInputSource_OPTICAL1, allow));
    EXPECT_TRUE(HwCtrl::getAllowDacOut(HwInputSource_ANALOG2, allow));
    EXPECT_EQ(hw->testAdcConfig(48000, 2), ErrorCode_NO_ERROR);
    // Each refused call differs from the accepted one in a single argument: first the rate, then
    // the channel count.
    EXPECT_EQ(hw->testAdcConfig(32000, 2), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(hw->testAdcConfig(48000, 8), ErrorCode_NOT_SUPPORTED);
}

} // namespace
