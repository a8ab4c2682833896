// The board discovery on the simulated board's profiles: the GPIO levels,
// the slots and identities, the converters and receivers, the volume
// controllers, the analog power, the hardware-version file and the power
// log. Runs in the sandbox: it writes /var/lib/verdane and runs the
// power-log script's stand-in from /opt/verdane.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "UnitBoard.h"
#include "StdoutCapture.h"
#include "qelBoard.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The ANSI escape that switches the terminal to red. Putting it in front of an expected message
// also checks that the message is shown as an error.
const std::string kRed = "\033[31m";

// discover() fills `out` and `log`, and the checks read those two, so they describe the latest
// run. Faults and profile changes have to be set on the simulator before the call.
class Discovery : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        // A file from an earlier test would hide a discovery that writes none, and would break the
        // test that expects it to be absent.
        fs::remove(HW_VERSION_FILE);
    }
    // Runs the discovery; its console output lands in `out`.
    ErrorCode_t discover()
    {
        StdoutCapture capture;
        const ErrorCode_t err = HwCtrl::getInstance()->initialize();
        out = capture.finish();
        // A snapshot: traffic caused later in a test is not in it, so those tests ask the
        // simulator again.
        log = boardLog(sim);
        return err;
    }
    bool printed(const std::string& text) const { return out.find(text) != std::string::npos; }

    std::string out;
    std::vector<BoardLogEntry> log;
};

TEST_F(Discovery, FullProfile)
{
    // The matched positions land in `at`, in the order of the list: entries 1 and 2 are gpio 266
    // going low and high, entries 13 and 14 the two writes 03 01 and 03 09. The timing checks
    // below use these numbers, so an entry inserted into the list shifts them.
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    std::vector<std::size_t> at;
    EXPECT_TRUE(inOrder(log,
        {"gpio 269 value 0", "gpio 266 value 0", "gpio 266 value 1", "gpio 196 value 1",
            "i2c 1 0x76 W[04] ok", "i2c 1 0x27 W[01] R[65] ok", "i2c 1 0x27 W[02 43] ok",
            "i2c 1 0x27 W[06 00] ok", "i2c 1 0x76 W[00] ok", "i2c 1 0x24 W[85 00] ok", "gpio 267 value 1",
            "i2c 1 0x24 W[85 01] ok", "i2c 2 0x21 W[03 09] ok", "i2c 2 0x21 W[03 01] ok",
            "i2c 2 0x21 W[03 09] ok", "i2c 2 0x4C W[0E FF] ok", "i2c 2 0x4C W[27 16] ok", "gpio 269 value 1"},
        &at));
    // Fatal on purpose: a list that did not match in full would make the index accesses below read
    // past the end.
    ASSERT_EQ(at.size(), 18U);
    EXPECT_GE(log[at[2]].micros - log[at[1]].micros, 200000) << "the QDM stays off 200 ms";
    // From 09 to 01 and back to 09 one bit, 0x08, drops and returns; at least 20 ms must lie
    // between the two writes.
    EXPECT_GE(log[at[14]].micros - log[at[13]].micros, 20000) << "the codec's reset pulse";

    // The QDM module is held in reset from the start of discovery and boots
    // only once step 16 releases it.
    // (A model's note comes just before the line change that caused it.)
    EXPECT_TRUE(inOrder(log,
        {"note i2c 2 0x29: held in reset", "gpio 267 value 0", "gpio 266 value 1",
            "note i2c 2 0x29: starting", "gpio 267 value 1"}));
    // One start note means that the module boots once; releasing the line early and resetting it
    // again would give a second.
    EXPECT_EQ(countOf(log, "note i2c 2 0x29: starting"), 1U);

    EXPECT_TRUE(printed("\033[32m !! Backplane port expander found; board ID = 5, version = 3\033[0m\n\r"));
    EXPECT_TRUE(printed("MCU Version 6 found, OK.\n\r"));
    EXPECT_TRUE(printed("Volume controls found on all DAC boards"));
    // The script's record has to match the two 85 writes on the bus: first off, then on.
    EXPECT_EQ(
        readFile(POWER_LOG_RECORD), "avDirector: disable analog power\navDirector: enable analog power\n");
    EXPECT_EQ(readFile(HW_VERSION_FILE), "Backplane HW: 3.  MIO HW: 1  DAC HW: 3");
    EXPECT_EQ(countOf(log, "collision"), 0U);

    HwCtrl* hw = HwCtrl::getInstance();
    EXPECT_TRUE(hw->backplanePresent());
    EXPECT_TRUE(hw->mioPresent());
    EXPECT_TRUE(hw->dacPresent(0) && hw->dacPresent(1));
    EXPECT_TRUE(hw->dinPresent());
    EXPECT_TRUE(hw->volumeControlsPresent());
}

TEST_F(Discovery, ControllersOfBothDacBoardsGetTheirAddresses)
{
    // The device address reads as bus 1, switch 0x77, channel 1, so this is the expander at 0x27
    // behind that channel and not another one at the same address.
    sim.must("device 1:0x77.1 0x27 input 1 0x21"); // DAC2 version 1: outputs inverted
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    // The byte after 1B carries the new address in its upper seven bits: 0x89 shifted right by one
    // is 0x44, 0x8A gives 0x45, 0x8D gives 0x46 and 0x8E gives 0x47. So the chip at 0x41 becomes
    // 0x44 and 0x45, and the one at 0x40 becomes 0x46 and 0x47.
    EXPECT_TRUE(inOrder(log,
        {"i2c 2 0x41 W[1B 89] ok", "i2c 2 0x41 W[1B 8A] ok", "i2c 2 0x40 W[1B 8D] ok",
            "i2c 2 0x40 W[1B 8E] ok"}));
    // The settings go to the new addresses, so they can be written once the addresses have been
    // assigned. For each controller 0E 00 has to come last of the three.
    for (const char* vc : {"0x44", "0x45", "0x46", "0x47"}) {
        const std::string at = std::string("i2c 2 ") + vc;
        EXPECT_TRUE(inOrder(log, {at + " W[0C 1D] ok", at + " W[0B 30] ok", at + " W[0E 00] ok"})) << vc;
    }
    EXPECT_EQ(readFile(HW_VERSION_FILE), "Backplane HW: 3.  MIO HW: 1  DAC HW: 1");
}

TEST_F(Discovery, WithoutBackplaneNothingIsPowered)
{
    profile("bare");
    EXPECT_EQ(discover(), ErrorCode_NOT_SUPPORTED);
    EXPECT_TRUE(printed(kRed + "HwCtrl::initialize(): No backplane found.  Can't run."));
    // The filter has no data byte, so not even the write that switches the power off may appear.
    EXPECT_EQ(countOf(log, "i2c 1 0x24 W[85"), 0U);
    EXPECT_FALSE(fs::exists(HW_VERSION_FILE));
    EXPECT_FALSE(fs::exists(POWER_LOG_RECORD));
    // The level at the end is what counts, not the writes before it. Level 1 is the unmuted one,
    // so a discovery that gives up still has to release the final mute.
    std::string last269;
    for (const BoardLogEntry& e : log) {
        if (e.text.rfind("gpio 269 value ", 0) == 0) {
            last269 = e.text;
        }
    }
    EXPECT_EQ(last269, "gpio 269 value 1");
}

TEST_F(Discovery, BackplaneWithoutExtensionSlots)
{
    // Identity expanders share the address 0x27 behind different switches, so a channel left open
    // on 0x77 could answer in place of the board being asked.
    profile("id4");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    // No identity is read while a channel of switch 7 is open.
    bool extensionOpen = false;
    for (const BoardLogEntry& e : log) {
        // Follows the state of the switch through the log: a completed write of 00 closes its
        // channels and any other value opens some. A refused write changes nothing and is skipped.
        if (e.text.rfind("i2c 1 0x77 W[", 0) == 0 && e.text.find(" ok") != std::string::npos) {
            extensionOpen = e.text.rfind("i2c 1 0x77 W[00]", 0) != 0;
        }
        EXPECT_FALSE(extensionOpen && e.text.rfind("i2c 1 0x27 W[01] R[", 0) == 0) << e.text;
    }
    EXPECT_TRUE(printed("board ID = 4, version = 2"));
}

TEST_F(Discovery, UnknownDacBoardVersion)
{
    // The ID is the same as with 0x21 and the version is 0 instead of 1, the difference being bit
    // 5. A version that is not known is reported in red but does not end the discovery.
    sim.must("device 1:0x77.1 0x27 input 1 0x01");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    EXPECT_TRUE(printed(kRed + "Verdane/DAC2 slot: New board. ID = 0x1, version = 0x0.  UNKNOWN."));
}

TEST_F(Discovery, DigitalInputBoard)
{
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    Strings din;
    for (const BoardLogEntry& e : log) {
        // Keeps the entries of the switch at 0x75 and the two converter addresses behind it, in
        // bus order.
        if (e.text.rfind("i2c 2 0x75 ", 0) == 0 || e.text.rfind("i2c 2 0x70 ", 0) == 0
            || e.text.rfind("i2c 2 0x71 ", 0) == 0) {
            din.push_back(e.text);
        }
    }
    // One write that closes the switch, four channels with one select and 26 converter writes
    // each, and the closing write: 110 entries. The 26 are 13 registers for each of two
    // converters. Fatal, since the loops below index by this count.
    ASSERT_EQ(din.size(), 1U + 4 * (1 + 26) + 1);
    EXPECT_EQ(din.front(), "i2c 2 0x75 W[00] ok");
    EXPECT_EQ(din.back(), "i2c 2 0x75 W[00] ok");
    std::size_t i = 1;
    // Each mask opens a single channel, which lets the same two addresses serve four pairs of
    // converters.
    for (const char* mask : {"01", "02", "04", "08"}) {
        EXPECT_EQ(din[i++], std::string("i2c 2 0x75 W[") + mask + "] ok");
        for (const char* converter : {"0x70", "0x71"}) {
            // The first converter on the first channel is set up differently from the other seven:
            // register 03 gets 39 instead of 31 and register 07 gets 6C instead of 68.
            const bool first = std::string(mask) == "01" && std::string(converter) == "0x70";
            const std::string at = std::string("i2c 2 ") + converter + " W[";
            const Strings want = {at + "01 3F] ok", at + (first ? "03 39] ok" : "03 31] ok"),
                at + "04 07] ok", at + "05 01] ok", at + "06 03] ok",
                at + (first ? "07 6C] ok" : "07 68] ok"), at + "08 04] ok", at + "09 02] ok",
                at + "0E 18] ok", at + "0F 22] ok", at + "10 00] ok", at + "11 00] ok", at + "2D 02] ok"};
            for (const std::string& w : want) {
                EXPECT_EQ(din[i++], w);
            }
        }
    }

    // The receiver is set up by its own call and not compared as part of the discovery above. It
    // is identified first by reading 7F; register 04 is written as 00 before the settings are
    // complete and as 80 at the very end, so the order matters.
    sim.clearLog();
    EXPECT_EQ(HwCtrl::getInstance()->initSpdifHw(), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(),
        (Strings {"i2c 0 0x17 W[7F] R[21] ok", "i2c 0 0x17 W[01 90] ok", "i2c 0 0x17 W[02 05] ok",
            "i2c 0 0x17 W[03 2B] ok", "i2c 0 0x17 W[04 00] ok", "i2c 0 0x17 W[05 85] ok",
            "i2c 0 0x17 W[06 17] ok", "i2c 0 0x17 W[07 1C] ok", "i2c 0 0x17 W[04 80] ok"}));
    sim.clearLog();
    // With 0x10 in place of the expected 0x21 the call fails after that one read, and nothing is
    // written to a chip that was not recognised.
    sim.must("device 0 0x17 reg 0x7F 0x10");
    EXPECT_EQ(HwCtrl::getInstance()->initSpdifHw(), ErrorCode_INITIALIZATION_FAILED);
    EXPECT_EQ(wire(), Strings {"i2c 0 0x17 W[7F] R[10] ok"});
}

TEST_F(Discovery, WithoutDigitalInputBoard)
{
    // Taking the switch away is enough to make the board count as absent. The receiver set-up then
    // reports success without touching the bus, so callers need not ask first.
    sim.must("detach 2 0x75");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    EXPECT_TRUE(printed("  DIN board not found"));
    sim.clearLog();
    EXPECT_EQ(HwCtrl::getInstance()->initSpdifHw(), ErrorCode_NO_ERROR);
    EXPECT_TRUE(wire().empty());
}

// A simulator command that spoils the full profile, and the red message it must lead to.
struct ControllerCase {
    const char* change;
    const char* message;
};

class ControllerConfigurations : public Discovery, public testing::WithParamInterface<ControllerCase> { };

TEST_P(ControllerConfigurations, EndTheRunWithoutAnalogPower)
{
    // The change has to be made before the discovery, as that is when the controllers are looked
    // for.
    sim.must(GetParam().change);
    EXPECT_EQ(discover(), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_TRUE(printed(kRed + GetParam().message)) << out;
    EXPECT_TRUE(printed("!!      VOLUME CONTROL IS NOT RESPONDING        !!"));
    // The filter includes the 01, so switching the power off is still allowed; what must be
    // missing is the write that switches it on.
    EXPECT_EQ(countOf(log, "i2c 1 0x24 W[85 01]"), 0U);
    EXPECT_FALSE(HwCtrl::getInstance()->volumeControlsPresent());
    sim.clearLog();
    EXPECT_EQ(HwCtrl::getInstance()->setOutputMasterVolume(-20), ErrorCode_NOT_SUPPORTED);
    EXPECT_TRUE(wire().empty());
}

// One of the two chips missing, or half of one dead, is an error. Both missing is a valid
// configuration, covered by AnalogVolumeWithoutControllers.
INSTANTIATE_TEST_SUITE_P(Discovery, ControllerConfigurations,
    testing::Values(
        ControllerCase {"detach 2 0x41", "Invalid configuration: CS3308 found on one DAC board but another."},
        ControllerCase {
            "detach 2 0x40", "Invalid configuration: CS3308 found on one DAC board but not another"},
        ControllerCase {
            "device 2 0x40 dead 2 on", "Invalid configuration: CS3308 #2 broken on DAC board 2."}));

TEST_F(Discovery, FinalMuteIsBypassedWhileDisabled)
{
    HwCtrl* hw = HwCtrl::getInstance();
    // Starts as true so that the getter has to write false for the first check to pass.
    bool muted = true;
    // While disabled, the call still reports success, but it drives no line and the state reads as
    // not muted.
    gTmuteEnable = false;
    EXPECT_EQ(hw->setFinalOutputMute(true), ErrorCode_NO_ERROR);
    hw->getFinalOutputMute(muted);
    EXPECT_FALSE(muted);
    EXPECT_TRUE(sim.log("gpio 269").empty());
    gTmuteEnable = true;
    EXPECT_EQ(hw->setFinalOutputMute(true), ErrorCode_NO_ERROR);
    hw->getFinalOutputMute(muted);
    EXPECT_TRUE(muted);
    // Muted is the low level of gpio 269. The list also shows that the bypassed call above left no
    // write to be made up for later.
    EXPECT_EQ(sim.log("gpio 269 value"), Strings {"gpio 269 value 0"});
}

TEST_F(Discovery, PowerControllerAnsweringLate)
{
    // The analog power is the next write to the power controller after the
    // one that switches it off: with three refused transfers, that one and
    // the first two attempts to switch it on fail.
    sim.must("fault 1 0x24 nak 3");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    Strings attempts;
    std::vector<long long> when;
    for (const BoardLogEntry& e : log) {
        // The prefix stops before the bracket, so it takes both completed writes, logged as
        // W[...], and refused ones, logged as W(2).
        if (e.text.rfind("i2c 1 0x24 W", 0) == 0) {
            attempts.push_back(e.text);
            when.push_back(e.micros);
        }
    }
    ASSERT_GE(attempts.size(), 4U);
    EXPECT_EQ(attempts[1], "i2c 1 0x24 W(2) nak");
    EXPECT_EQ(attempts[2], "i2c 1 0x24 W(2) nak");
    EXPECT_EQ(attempts[3], "i2c 1 0x24 W[85 01] ok");
    // Entry 0 is the refused write that switches off, so entries 1 to 3 are the attempts to switch
    // on; at least 20 ms must pass between them.
    EXPECT_GE(when[2] - when[1], 20000);
    EXPECT_GE(when[3] - when[2], 20000);
    EXPECT_FALSE(printed("Power controller not responding"));
}

TEST_F(Discovery, PowerControllerNeverAnswering)
{
    sim.must("fault 1 0x24 nak always");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    // One write to switch off, which is not repeated, and ten attempts to switch on. After that
    // the discovery goes on and returns no error; the red message is the one sign of the failure.
    EXPECT_EQ(countOf(log, "i2c 1 0x24 W(2) nak"), 1U + 10U);
    EXPECT_TRUE(printed(kRed + "Power controller not responding.  Try 'pmc on' and check for blue lights."));
}

TEST_F(Discovery, OldPowerControllerProgram)
{
    // An older program than 6 gives a warning and nothing more: the discovery still succeeds.
    sim.must("device 1 0x24 revision 5");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    EXPECT_TRUE(printed(
        kRed + "WARNING:  A newer MCU program should be installed.  Version 5 found.  Version 6 wanted."));
}

} // namespace

namespace {

// The analog volume after a discovery of the full profile.
class AnalogVolume : public Discovery {
protected:
    void SetUp() override
    {
        Discovery::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `hw`
        // without checking it.
        ASSERT_EQ(discover(), ErrorCode_NO_ERROR);
        hw = HwCtrl::getInstance();
        sim.clearLog();
        // Zero switches the health check off, so it adds no traffic unless a test sets a period.
        gVCperiod = 0;
    }
    void TearDown() override
    {
        gVCperiod = 0;
        Discovery::TearDown();
    }
    HwCtrl* hw = nullptr;
};

TEST_F(AnalogVolume, MasterVolumeIsLimitedAndWrittenToEveryController)
{
    // A request far above the range is the top of it, not the bottom.
    const struct {
        // The data byte is the limited step count plus 210: 0 gives 0xD2, -20 gives 0xBE, 44 gives
        // 0xFE and -192 gives 0x12. The limit has to come before the sum: 32767 plus 210 does not
        // fit into 16 bits and could wrap to a negative number.
        INT16 steps;
        INT16 stored;
        const char* bytes;
    } cases[] = {
        {-250, -192, "11 12"}, {60, 44, "11 FE"}, {0, 0, "11 D2"}, {-20, -20, "11 BE"}, {32767, 44, "11 FE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        sim.clearLog();
        EXPECT_EQ(hw->setOutputMasterVolume(c.steps), ErrorCode_NO_ERROR);
        const std::string w = std::string(" W[") + c.bytes + "] ok";
        EXPECT_EQ(wire(), (Strings {"i2c 2 0x44" + w, "i2c 2 0x45" + w, "i2c 2 0x46" + w, "i2c 2 0x47" + w}));
        INT16 steps = 0;
        EXPECT_EQ(hw->getOutputMasterVolume(steps), ErrorCode_NO_ERROR);
        // The getter returns the limited value and not the one that was asked for.
        EXPECT_EQ(steps, c.stored);
    }
}

TEST_F(AnalogVolume, FailedWriteIsTriedOnceMore)
{
    // One refused transfer is covered by the single retry, two are not. In the message [1][0]
    // stands for 0x46, the first controller of the second DAC board.
    sim.must("fault 2 0x46 nak 1");
    StdoutCapture capture;
    EXPECT_EQ(hw->setOutputMasterVolume(-20), ErrorCode_NO_ERROR);
    EXPECT_NE(capture.finish().find("HwCtrl::setOutputMasterVolume(-20)[1][0] retry OK."), std::string::npos);
    EXPECT_EQ(countOf(boardLog(sim), "i2c 2 0x46 W"), 2U);

    sim.must("fault 2 0x46 nak 2");
    StdoutCapture again;
    EXPECT_EQ(hw->setOutputMasterVolume(-20), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_NE(again.finish().find(kRed + "HwCtrl::setOutputMasterVolume(-20)[1][0] retry failed 0x1e"),
        std::string::npos);
}

TEST_F(AnalogVolume, ChannelVolume)
{
    StdoutCapture capture;
    EXPECT_EQ(hw->setOutputChannelVolume(3, 20), ErrorCode_NO_ERROR);
    EXPECT_EQ(hw->setOutputChannelVolume(9, -10), ErrorCode_NO_ERROR);
    const std::string text = capture.finish();
    // Each write is followed by a read of the same register. Channel 3 is register 03 of 0x46 and
    // channel 9 is register 01 of 0x47; the values are again steps plus 210, so 20 gives 0xE6 and
    // -10 gives 0xC8.
    EXPECT_EQ(wire(),
        (Strings {"i2c 2 0x46 W[03 E6] ok", "i2c 2 0x46 W[03] R[E6] ok", "i2c 2 0x47 W[01 C8] ok",
            "i2c 2 0x47 W[01] R[C8] ok"}));
    EXPECT_NE(text.find("PAF_CHAN 3 set to 20.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PAF_CHAN 9 set to -10.\r\n"), std::string::npos) << text;
    sim.clearLog();
    INT16 steps = 0;
    // The channels end at 15; 16 is turned down before anything goes out on the bus.
    EXPECT_EQ(hw->setOutputChannelVolume(16, 0), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(hw->getOutputChannelVolume(16, steps), ErrorCode_INVALID_PARAMETER);
    EXPECT_TRUE(wire().empty());
    sim.must("fault 2 0x47 nak 1");
    EXPECT_EQ(hw->getOutputChannelVolume(8, steps), ErrorCode_I2C_READ_ERROR);
    // A failed read does not leave the caller's variable alone: it comes back as 44, the top of
    // the volume range.
    EXPECT_EQ(steps, 44);
}

TEST_F(AnalogVolume, HealthCheckReportsTheFifthFailureInARow)
{
    // With a period of 3 each third call really checks. Calls 3, 6, 9 and 12 fail quietly and call
    // 15 is the fifth failure in a row, the first to return true.
    gVCperiod = 3;
    sim.must("device 2 0x40 check-fails 2 on");
    StdoutCapture capture;
    for (int call = 1; call <= 14; ++call) {
        EXPECT_FALSE(hw->checkVc()) << call;
    }
    EXPECT_TRUE(hw->checkVc());
    const std::string text = capture.finish();
    EXPECT_NE(text.find(kRed + "checkVc: got 4 errors."), std::string::npos) << text;
    EXPECT_EQ(countOf(boardLog(sim), "i2c 2 0x47 W[1C]"), 5U);
    EXPECT_EQ(countOf(boardLog(sim), "i2c 2 0x46 W[1C]"), 5U);

    // One good check starts the count again.
    sim.must("device 2 0x40 check-fails 2 off");
    // Three calls make exactly one real check. It passes and clears the count, so another 14 quiet
    // calls follow before the next report.
    for (int call = 1; call <= 3; ++call) {
        EXPECT_FALSE(hw->checkVc());
    }
    sim.must("device 2 0x40 check-fails 2 on");
    for (int call = 1; call <= 14; ++call) {
        EXPECT_FALSE(hw->checkVc()) << call;
    }
    EXPECT_TRUE(hw->checkVc());

    gVCperiod = 0;
    sim.clearLog();
    EXPECT_FALSE(hw->checkVc());
    EXPECT_TRUE(wire().empty());
}

TEST_F(AnalogVolume, ReinitialisationResetsAndReaddressesDacBoard2)
{
    EXPECT_EQ(hw->init_VolumeControl(), ErrorCode_NO_ERROR);
    const std::vector<BoardLogEntry> after = boardLog(sim);
    std::vector<std::size_t> at;
    // Just the board behind channel mask 02 is done again, and the switch must be closed at the
    // end. Between 4C and 5C one bit, 0x10, changes; that is the reset, held for at least 30 ms.
    // The reset brings the chip back at 0x40, so its addresses have to be assigned before 0x46 and
    // 0x47 can be written.
    EXPECT_TRUE(inOrder(after,
        {"i2c 1 0x77 W[02] ok", "i2c 2 0x22 W[4C] ok", "i2c 2 0x22 W[5C] ok", "i2c 2 0x40 W[1B 8D] ok",
            "i2c 2 0x40 W[1B 8E] ok",
            "i2c 2 0x46 W[0C 1D] ok", "i2c 2 0x47 W[0C 1D] ok", "i2c 2 0x46 W[11 9C] ok",
            "i2c 2 0x47 W[11 9C] ok", "i2c 2 0x46 W[0E 00] ok", "i2c 2 0x47 W[0E 00] ok",
            "i2c 1 0x77 W[00] ok"},
        &at));
    ASSERT_EQ(at.size(), 12U);
    EXPECT_GE(after[at[2]].micros - after[at[1]].micros, 30000);

    sim.must("detach 1 0x77");
    sim.clearLog();
    EXPECT_EQ(hw->init_VolumeControl(), ErrorCode_NO_ERROR);
    // Round brackets build six copies of the text. With the switch gone, six refused attempts are
    // all that may appear: nothing may be sent to the DAC board, although the call itself reports
    // success.
    EXPECT_EQ(wire(), Strings(6, "i2c 1 0x77 W(1) nak"));
}

TEST_F(Discovery, AnalogVolumeWithoutControllers)
{
    // Both chips are gone, which is a valid system without analog volume, so the discovery
    // succeeds.
    sim.must("detach 2 0x40");
    sim.must("detach 2 0x41");
    EXPECT_EQ(discover(), ErrorCode_NO_ERROR);
    EXPECT_TRUE(printed("No volume controls in system"));
    sim.clearLog();
    HwCtrl* hw = HwCtrl::getInstance();
    EXPECT_EQ(hw->setOutputMasterVolume(-20), ErrorCode_NOT_SUPPORTED);
    INT16 steps = 0;
    EXPECT_EQ(hw->getOutputMasterVolume(steps), ErrorCode_NOT_SUPPORTED);
    // Although the call is not supported, the variable is filled with -60 and not left at 0.
    EXPECT_EQ(steps, -60);
    // A period of 1 would check on each call, so the silence comes from the missing controllers.
    // The period is reset here because this test does not use the AnalogVolume fixture, which
    // would do it.
    gVCperiod = 1;
    EXPECT_FALSE(hw->checkVc());
    gVCperiod = 0;
    EXPECT_TRUE(wire().empty());
}

} // namespace
