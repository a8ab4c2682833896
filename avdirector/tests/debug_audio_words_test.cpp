// The debug words for the audio hardware on the unit's simulated board, as
// the chips see them on their buses: the volume chips (7-bit 0x46 and 0x47
// on bus 2), the codec (0x4C) and its port expander (0x21), the board port
// holding the volume chips' reset (0x23), the S/PDIF receiver (bus 0, 0x17);
// the mute report, the transistor mute (GPIO 269) and the test switches,
// with the volume-chip check they steer. Runs in the sandbox: it writes
// /var/lib/verdane and the unit's queues.
#include "AvCtrl.h"
#include "ControllerOnBoard.h"
#include "DebugCommands.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "qelBoard.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

bool has(const std::string& text, const std::string& part)
{
    // An empty part is found at position 0, so such an expectation holds for whatever text came
    // back.
    return text.find(part) != std::string::npos;
}

// The console output without the carriage return the trace puts at the
// start of a line, so that replies of several lines can be compared whole.
std::string plain(std::string text)
{
    // After the erase the search resumes at the character behind the newline, so "\n\r\n\r"
    // becomes "\n\n". One carriage return is taken per newline, and one standing before a newline
    // ("\r\n") stays.
    for (std::size_t at = text.find("\n\r"); at != std::string::npos; at = text.find("\n\r", at + 1)) {
        text.erase(at + 1, 1);
    }
    return text;
}

class DebugAudioWords : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        // The base fixture comes first because sim is used below. Clearing the log last keeps the
        // start-up traffic out of the counts, so a test sees what its own words caused.
        ControllerOnBoard::SetUp();
        restoreSwitches();
        sim.clearLog();
    }
    void TearDown() override
    {
        restoreSwitches();
        ControllerOnBoard::TearDown();
    }
    // These switches are globals that outlive a fixture object. They are set both before and after
    // a test, so a body that an ASSERT ends early still leaves the next one the same start: mute
    // enabled, system volume on, fix and forced failure off, period 0.
    static void restoreSwitches()
    {
        gTmuteEnable = true;
        gSysVolume = true;
        gVCfix = false;
        gForceVCfail = false;
        gVCperiod = 0;
    }
    // The writes a device saw, without the pointer writes of its reads.
    Strings writes(const char* device)
    {
        // The device is given as bus and address, such as "2 0x46". The simulator logs a register
        // read as one line with a W[..] part followed by R[..], so dropping lines with " R["
        // leaves the real writes, in log order.
        Strings out;
        for (const std::string& line : sim.log(std::string("i2c ") + device + " W[")) {
            if (!has(line, " R[")) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::string checkVolumeChip()
    {
        // The capture surrounds just this call, so the returned text is what the check itself
        // printed. An empty string means that it had nothing to report.
        StdoutCapture capture;
        SysUiClass::getInstance()->checkVolumeChip();
        return capture.finish();
    }
};

TEST_F(DebugAudioWords, VolumeChipsAreWrittenAndReadTogether)
{
    // A third number is ignored.
    for (const char* line : {"vc 11 af", "vc 11 af 3"}) {
        // Without this the second line would find the first one's writes as well, and the
        // one-entry lists below would not match.
        sim.clearLog();
        EXPECT_TRUE(has(word(line), "write data 0xaf to VC register 0x11\n")) << line;
        EXPECT_EQ(writes("2 0x46"), (Strings {"i2c 2 0x46 W[11 AF] ok"})) << line;
        EXPECT_EQ(writes("2 0x47"), (Strings {"i2c 2 0x47 W[11 AF] ok"})) << line;
    }
    // The second chip gets a value of its own, so the reply 0xaf, 0x9c shows that both chips are
    // read and that one answer is not printed twice.
    sim.must("device 2 0x40 member 2 reg 0x11 0x9C");
    EXPECT_TRUE(has(word("vc 11"), "Read from VC register 0x11 got 0xaf, 0x9c,\n"));
}

// A register or value beyond a byte would have reached another register or
// level than the one printed.
TEST_F(DebugAudioWords, VolumeChipLinesWithoutAByteRegisterGetTheUsage)
{
    // The numbers are hexadecimal: 111 is 0x111 and cut to a byte would be register 0x11, and 1af
    // would become the value 0xAF. Negative numbers, a missing register and text that is no number
    // belong to the same group.
    for (const char* line : {"vc 111 5", "vc 11 1af", "vc -1 5", "vc 11 -1", "vc 111", "vc", "vc x"}) {
        sim.clearLog();
        const std::string out = word(line);
        EXPECT_TRUE(has(out, "Map byte must be specified to address volume control chips.\n")) << line;
        EXPECT_TRUE(has(out, "  vc 12 2: write 0x2 to location 0x12 in both chips.\n")) << line;
        // The raw log is checked instead of writes(), because a refused line must not cause a read
        // either.
        EXPECT_TRUE(sim.log("i2c 2 0x46").empty()) << line;
        EXPECT_TRUE(sim.log("i2c 2 0x47").empty()) << line;
    }
}

TEST_F(DebugAudioWords, CodecRegistersAndItsPortExpander)
{
    // The value written here is the one the plain "cs 1a" below must read back, so the two words
    // check each other.
    EXPECT_TRUE(has(word("cs 1a 7"), "Wrote 0x7 to register 0x1a in CS42528.\n"));
    EXPECT_EQ(writes("2 0x4C"), (Strings {"i2c 2 0x4C W[1A 07] ok"}));
    EXPECT_TRUE(has(word("cs 1a"), "Read 0x7 from register 0x1a in CS42528.\n"));

    // 0x80 alone is a codec register (which the chip does not have);
    // with a value it is the expander's port 1.
    sim.clearLog();
    const std::string out = word("cs 80");
    // The read fails, and the error text names the register. The expander must stay untouched, as
    // there is no value to send it.
    EXPECT_TRUE(
        has(out, "Error 0x17 (ErrorCode_I2C_READ_ERROR) reported addressing register 0x80 in CS42528."))
        << out;
    EXPECT_EQ(sim.log("i2c 2 0x4C W[80]").size(), 1U) << "the register selected for a read";
    EXPECT_TRUE(writes("2 0x21").empty());
    sim.clearLog();
    // With a value the same number leaves the codec alone and goes to the expander at 0x21 as
    // register 03, data 05.
    EXPECT_TRUE(has(word("cs 80 5"), "Wrote 0x5 to port expander.\n"));
    EXPECT_EQ(writes("2 0x21"), (Strings {"i2c 2 0x21 W[03 05] ok"}));
    EXPECT_TRUE(writes("2 0x4C").empty());
    (void)word("cs 80 9"); // the codec out of reset again
}

TEST_F(DebugAudioWords, CodecLinesWithoutAByteRegisterDumpTheRegisters)
{
    // "cs 100" has a register beyond a byte, "cs 1a 100" a value beyond a byte, and "cs 80 -1"
    // shows that a negative value does not reach the expander either.
    for (const char* line : {"cs", "cs x", "cs 100", "cs 1a 100", "cs 80 -1"}) {
        sim.clearLog();
        const std::string out = word(line);
        EXPECT_TRUE(has(out, "reg and val not specified.\n")) << line;
        EXPECT_TRUE(has(out, "cs42528_regDump: Current registers:\n")) << line;
        // The dump has to read the codec, so the log is not expected to be empty; writes() leaves
        // the reads out and shows that no register was changed.
        EXPECT_TRUE(writes("2 0x4C").empty()) << line;
        EXPECT_TRUE(writes("2 0x21").empty()) << line;
    }
}

TEST_F(DebugAudioWords, CodecReinitialisationHoldsItsResetThenSetsItUp)
{
    // The steady clock is used because a change of the system time cannot move it. Just the lower
    // bound of 20 ms is checked, so a slow run cannot fail the test.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(has(word("cs 90"), "Begin int of CS42528.\n"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // The last three writes are the reset pulse: 09, 01, 09 differ in bit 0x08, which goes low to
    // hold the codec in reset and high to release it. The order matters, so the whole list is
    // compared.
    EXPECT_EQ(writes("2 0x21"),
        (Strings {"i2c 2 0x21 W[06 00] ok", "i2c 2 0x21 W[07 04] ok", "i2c 2 0x21 W[02 FF] ok",
            "i2c 2 0x21 W[03 09] ok", "i2c 2 0x21 W[03 01] ok", "i2c 2 0x21 W[03 09] ok"}));
    const Strings codec = writes("2 0x4C");
    // front() and back() on an empty vector are undefined, so the test must stop here when the
    // codec got no writes.
    ASSERT_FALSE(codec.empty());
    // The first and the last codec write mark the two ends of the set-up; what lies between them
    // is not pinned here.
    EXPECT_EQ(codec.front(), "i2c 2 0x4C W[0E FF] ok");
    EXPECT_EQ(codec.back(), "i2c 2 0x4C W[27 16] ok");
    // The codec answers only after the expander released its reset.
    const Strings all = sim.log("i2c 2 0x");
    // The value 09 appears twice, and released is overwritten at each match, so it ends at the
    // second one, after the pulse. firstCodec keeps its first match. With no codec line it stays 0
    // and the comparison below fails.
    std::size_t released = 0;
    std::size_t firstCodec = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "i2c 2 0x21 W[03 09] ok") {
            released = i;
        }
        if (firstCodec == 0 && has(all[i], "i2c 2 0x4C W[")) {
            firstCodec = i;
        }
    }
    EXPECT_LT(released, firstCodec);
}

TEST_F(DebugAudioWords, AdcVolumeIsASixBitSignedLevel)
{
    struct Case {
        const char* line;
        const char* bits;
        const char* printed;
        const char* readBack;
    };
    // The level is stored as six-bit two's complement: -10 is 64 - 10 = 54, which is 0x36. 31
    // (0x1F) and -32 (0x20) are the two ends of the range.
    const Case cases[] = {
        {"adcv -10", "36", "ADC volume set to -10 dB.\n",
            "Read ADC volume as -10 (left) and -10 (right) dB.\n"},
        {"adcv 7", "07", "ADC volume set to 7 dB.\n", "Read ADC volume as 7 (left) and 7 (right) dB.\n"},
        {"adcv 31", "1F", "ADC volume set to 31 dB.\n", "Read ADC volume as 31 (left) and 31 (right) dB.\n"},
        {"adcv -32", "20", "ADC volume set to -32 dB.\n",
            "Read ADC volume as -32 (left) and -32 (right) dB.\n"},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        // One word sets both channels, registers 1C and 1D, to the same bits.
        EXPECT_EQ(writes("2 0x4C"),
            (Strings {std::string("i2c 2 0x4C W[1C ") + c.bits + "] ok",
                std::string("i2c 2 0x4C W[1D ") + c.bits + "] ok"}))
            << c.line;
        // Without a number the word reads the level back, so the sign must be restored from the
        // six bits: 0x36 has to print as -10 and not as 54.
        EXPECT_TRUE(has(word("adcv"), c.readBack)) << c.line;
    }
    // Outside the six bits the chip would get a level of the other sign.
    for (const char* line : {"adcv 40", "adcv 32", "adcv -33"}) {
        sim.clearLog();
        // The number starts after the five characters of "adcv ", and the error message must
        // repeat it as it was typed.
        const std::string number = std::string(line).substr(5);
        EXPECT_TRUE(has(word(line),
            "Error 0x6 (ErrorCode_INVALID_PARAMETER) reported setting adc volume to " + number + " dB."))
            << line;
        EXPECT_TRUE(writes("2 0x4C").empty()) << line;
    }
}

TEST_F(DebugAudioWords, Dac2VolumeIsAttenuationInHalfDecibelSteps)
{
    struct Case {
        const char* line;
        const char* steps;
        const char* printed;
    };
    // The register counts half decibels below full level: -10 gives 20 steps, 0x14. -63.7 would be
    // 127.4 steps and is cut to 127, 0x7F, printed as 63.5. +3 is held at 0 and -200 at 254 steps,
    // 127.0 dB. The case -10 must stay last, because the loop below reads that level back.
    const Case cases[] = {
        {"dac2v +3", "00", "DAC2 volume set to 0.0 dB.\n"},
        {"dac2v -200", "FE", "DAC2 volume set to 127.0 dB.\n"},
        {"dac2v -63.7", "7F", "DAC2 volume set to 63.5 dB.\n"},
        {"dac2v -10", "14", "DAC2 volume set to 10.0 dB.\n"},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        EXPECT_EQ(writes("2 0x4C"),
            (Strings {std::string("i2c 2 0x4C W[0F ") + c.steps + "] ok",
                std::string("i2c 2 0x4C W[10 ") + c.steps + "] ok"}))
            << c.line;
    }
    // Not numbers: the current volume is read, nothing written.
    for (const char* line : {"dac2v", "dac2v nan", "dac2v inf", "dac2v -inf", "dac2v x"}) {
        sim.clearLog();
        EXPECT_TRUE(has(word(line), "Read DAC2 volume as -10.0 (left) and -10.0 (right) dB.\n")) << line;
        EXPECT_TRUE(writes("2 0x4C").empty()) << line;
    }
}

TEST_F(DebugAudioWords, SpdifReceiverRegisters)
{
    // The register gets a known value in the simulator first, so the reply can be compared
    // exactly.
    sim.must("device 0 0x17 reg 0x26 0x42");
    EXPECT_TRUE(has(word("8416 26"), "Read CS8416 register 0x26: 0x42.\r\n"));
    EXPECT_TRUE(has(word("8416"), "Read CS8416 register 0x7f: 0x21.\r\n")) << "the identity by default";
    // 27 and 7e lie directly beside the valid numbers 0x26 and 0x7f, and 100 no longer fits a
    // byte. The text after "8416 " must come back in the message.
    for (const char* line : {"8416 27", "8416 7e", "8416 100"}) {
        sim.clearLog();
        const std::string out = word(line);
        EXPECT_TRUE(
            has(out, "Register 0x" + std::string(line).substr(5) + " is not valid (0x00..0x26, 0x7f).\r\n"))
            << out;
        EXPECT_TRUE(sim.log("i2c 0 ").empty()) << line;
    }
}

TEST_F(DebugAudioWords, TriggersTakeTheLowFourBits)
{
    // 0x1f keeps its low four bits, 0xf. Without a number the word is not a query: it writes 0, as
    // the second expander write below shows.
    EXPECT_TRUE(has(word("trigger 1f"), "Trigger bits set to 0xf\n"));
    EXPECT_TRUE(has(word("trigger"), "Trigger bits set to 0x0\n"));
    EXPECT_EQ(writes("2 0x21"), (Strings {"i2c 2 0x21 W[02 0F] ok", "i2c 2 0x21 W[02 00] ok"}));
}

TEST_F(DebugAudioWords, TransistorMuteObeysItsEnable)
{
    EXPECT_TRUE(has(word("btmute disable"), "Disabling board transistor (btmute).\n"));
    EXPECT_FALSE(gTmuteEnable);
    for (const char* line : {"btmute on", "btmute off"}) {
        EXPECT_TRUE(
            has(word(line), "board transistor (btmute) is disabled.  Command 'btmute enable' first.\n"))
            << line;
    }
    // While the enable is off, neither "on" nor "off" may reach the GPIO line.
    EXPECT_TRUE(sim.log("gpio 269 value").empty());
    std::string out = plain(word("btmute"));
    EXPECT_TRUE(
        has(out, "board transistor (btmute) has been disabled.\n\nCommand 'mute' to see full mute state.\n"))
        << out;

    EXPECT_TRUE(has(word("btmute enable"), "Enabling board transistor (btmute).\n"));
    EXPECT_TRUE(has(word("btmute on"), "Set board transistor (btmute) on for testing.\n"));
    // Letters after the word are accepted, and the reply is the status with the usage below it.
    out = plain(word("btmutex"));
    EXPECT_TRUE(has(out,
        "  board transistor (btmute) is enabled.\n"
        "The output is muted by the transistor mute via board call. (on).\n"))
        << out;
    EXPECT_TRUE(has(out, "  btmute on|off\n"));
    EXPECT_TRUE(has(word("btmute off"), "Set board transistor (btmute) off for testing.\n"));
    EXPECT_TRUE(has(word("btmute"), "The output is active.  Transistor mute is off via board call.\n"));
    // The line is active low: 0 mutes and 1 opens the output. Exactly two entries also show that
    // the enable and status words leave the line alone.
    EXPECT_EQ(sim.log("gpio 269 value"), (Strings {"gpio 269 value 0", "gpio 269 value 1"}));
}

// Every line beginning with "mute" is the report, never a volume word.
TEST_F(DebugAudioWords, MuteLinesShowTheMuteState)
{
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    {
        StdoutCapture quiet;
        avCtrl->setTempMute(true);
        (void)quiet.finish();
    }
    // Setting the temporary mute may itself have driven the GPIO, so the log is cleared before the
    // report words, which must not touch it.
    sim.clearLog();
    for (const char* line : {"mute on", "mute", "mutex off"}) {
        const std::string out = plain(word(line));
        // rfind with position 0 tests for a beginning, so nothing may be printed ahead of the
        // heading.
        EXPECT_EQ(out.rfind("\033[32mavDirector Mute Manger State:\033[0m\n", 0), 0U) << out;
        // Even "mute on" leaves the user mute off, because the argument is not acted on.
        EXPECT_TRUE(has(out, "  User Mute (smute) is off\n")) << line;
        EXPECT_TRUE(has(out, "  Board mute (btmute) is on\n")) << line;
        EXPECT_TRUE(has(out, "    tempMute is on\n    timedMute is off\n")) << line;
    }
    EXPECT_TRUE(qdmTexts().empty());
    EXPECT_TRUE(sim.log("gpio 269 value").empty());
    StdoutCapture quiet;
    // The mute was set on the shared controller object, so it is taken back there, with its
    // console output kept out of the test's own.
    avCtrl->setTempMute(false);
    (void)quiet.finish();
}

TEST_F(DebugAudioWords, SystemVolumeOffIgnoresMasterVolume)
{
    EXPECT_TRUE(has(word("sysvol off"), "Disabled system volume control for testing.\n"));
    EXPECT_TRUE(has(word("sysvol"), "System volume control is disabled for testing.\n"));
    // The log is emptied so that what follows belongs to the "mv" word sent while the system
    // volume is off.
    sim.clearLog();
    (void)word("mv -30");
    // Other messages to the QDM are allowed; just those beginning with "dv" must be missing.
    for (const std::string& text : qdmTexts()) {
        EXPECT_NE(text.rfind("dv", 0), 0U) << text;
    }
    EXPECT_TRUE(writes("2 0x46").empty());
    EXPECT_TRUE(has(word("sysvol on"), "Enabled system volume control.\n"));
    // Both "sysvol" and "sysvolx" report the state without changing it.
    EXPECT_TRUE(has(word("sysvolx"), "System volume control is enabled.\n"));
}

TEST_F(DebugAudioWords, VolumeChipCheckSwitches)
{
    EXPECT_TRUE(has(word("cvc fix"), "Enable VC fix.\n"));
    EXPECT_TRUE(gVCfix);
    EXPECT_TRUE(has(word("cvc force"), "Force checkVolumeChip() fail.\n"));
    // The word just arms the flag. checkVolumeChip() is what consumes it, and as it is not called
    // here, the fixture clears the flag afterwards.
    EXPECT_TRUE(gForceVCfail);
    EXPECT_TRUE(has(word("cvc nofix"), "Disable VC fix.\n"));
    EXPECT_FALSE(gVCfix);

    EXPECT_TRUE(has(word("cvc 3"), "VC check period set to 3.\n"));
    EXPECT_EQ(gVCperiod, 3);
    EXPECT_TRUE(has(word("cvc   "), "VC check period set to 3.\n")) << "blanks keep the period";
    std::string out = plain(word("cvc"));
    EXPECT_TRUE(has(out, "  Volume Control fix is disabled.\n  Volume Control period is 3.\ncvc commands:\n"))
        << out;
    // Text that is no number must not be taken as 0; the period 3 survives and the status is
    // printed.
    EXPECT_TRUE(has(word("cvc x"), "  Volume Control period is 3.\n")) << "no number: the status";
    // A negative period is stored as given and shown in the status as disabling the check.
    EXPECT_TRUE(has(word("cvc -2"), "VC check period set to -2.\n"));
    out = word("cvc");
    EXPECT_TRUE(has(out, "  Volume Control period of -2 disables.\n")) << out;
    EXPECT_TRUE(has(out, "  'etl 80' to trace status.\n")) << out;
}

TEST_F(DebugAudioWords, ForcedCheckFailureResetsTheChipsOnlyWithTheFix)
{
    (void)word("vc 11 a0"); // a level the reset must bring back
    (void)word("cvc nofix");
    (void)word("cvc force");
    sim.clearLog();
    std::string out = checkVolumeChip();
    EXPECT_TRUE(has(out, "\033[33mSkipped volume control reset.\033[0m\n")) << out;
    // The forced failure is used up even when the reset is skipped, so one "cvc force" counts for
    // one check.
    EXPECT_FALSE(gForceVCfail);
    EXPECT_TRUE(sim.log("i2c 2 0x22").empty());
    EXPECT_TRUE(sim.log("i2c 2 0x46").empty());

    (void)word("cvc fix");
    // From here on the fix is on. The log is cleared so that the last volume-chip write is the one
    // made by "mv -30".
    sim.clearLog();
    (void)word("mv -30");
    ASSERT_FALSE(writes("2 0x46").empty());
    // The whole log line is kept as a copy, to be compared later with the last write after the
    // reset.
    const std::string level = writes("2 0x46").back();
    sim.clearLog();
    // The forced flag was consumed above and gVCperiod is still 0, so the check must stay silent
    // even with the fix on.
    EXPECT_EQ(checkVolumeChip(), "") << "nothing forced, the check off";

    // The step count is fetched before the reset, because the message must name the level that is
    // put back.
    INT16 steps = 0;
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    (void)avCtrl->getAnalogVolumeSteps(steps);
    (void)word("cvc force");
    sim.clearLog();
    out = checkVolumeChip();
    EXPECT_TRUE(has(out, "Performed volume control reset to " + std::to_string(steps) + " steps, error 0x0."))
        << out;
    EXPECT_FALSE(gForceVCfail);
    // Only DAC board 2's controllers, the checked ones, are reset.
    EXPECT_EQ(writes("2 0x22"), (Strings {"i2c 2 0x22 W[4C] ok", "i2c 2 0x22 W[5C] ok"}));
    EXPECT_TRUE(sim.log("i2c 2 0x23").empty());
    // Muted through the reset, the level restored, unmuted after.
    EXPECT_EQ(sim.log("gpio 269 value"), (Strings {"gpio 269 value 0", "gpio 269 value 1"}));
    ASSERT_FALSE(writes("2 0x46").empty());
    EXPECT_EQ(writes("2 0x46").back(), level);
    // "i2c 2 0x46" is ten characters, so substr(10) leaves the register, the data and the result.
    // Both chips must end with the same level.
    EXPECT_EQ(writes("2 0x47").back(), "i2c 2 0x47" + level.substr(10));
    // It starts as true, so the expectation below holds only if the getter really stores false.
    bool finalMute = true;
    avCtrl->getFinalMute(finalMute);
    EXPECT_FALSE(finalMute);

    // A mute that was on before stays on.
    {
        StdoutCapture quiet;
        avCtrl->setFinalMute(true);
        (void)quiet.finish();
    }
    (void)word("cvc force");
    // Switching the final mute on may leave GPIO entries of its own; they must not count against
    // the check below.
    sim.clearLog();
    EXPECT_TRUE(has(checkVolumeChip(), "Performed volume control reset to"));
    EXPECT_EQ(writes("2 0x22").size(), 2U);
    // A value of 1 would open the output, so its absence shows that the reset did not unmute what
    // had been muted before.
    EXPECT_TRUE(sim.log("gpio 269 value 1").empty());
    avCtrl->getFinalMute(finalMute);
    EXPECT_TRUE(finalMute);
    StdoutCapture quiet;
    avCtrl->setFinalMute(false);
    (void)quiet.finish();
}

// The chips failing their health check five times in a row ask for the
// same reset as a forced failure.
TEST_F(DebugAudioWords, FailingHealthChecksResetTheChips)
{
    (void)word("cvc fix");
    (void)word("cvc 1");
    // The simulated chips now fail the health check itself, so gForceVCfail stays out of this
    // test. The period of 1 set above lets each call below carry out a check.
    sim.must("device 2 0x40 check-fails 2 on");
    // Calls 1 to 4 must not reset anything; the call after the loop is the fifth failure in a row.
    for (int check = 1; check < 5; ++check) {
        EXPECT_FALSE(has(checkVolumeChip(), "Performed volume control reset")) << check;
    }
    // The two writes expected below must come from the fifth check alone.
    sim.clearLog();
    EXPECT_TRUE(has(checkVolumeChip(), "Performed volume control reset to"));
    EXPECT_EQ(writes("2 0x22"), (Strings {"i2c 2 0x22 W[4C] ok", "i2c 2 0x22 W[5C] ok"}));
    // The fault is a setting of the simulated device, so it is switched off again once the reset
    // was seen.
    sim.must("device 2 0x40 check-fails 2 off");
}

} // namespace
