// The debug console words on the unit's simulated board: which lines the
// debug table takes and which it hands on, the help, the QDM words and the
// power-microcontroller words as the QDM model and the power MCU (7-bit
// address 0x24 on bus 1) receive them. Runs in the sandbox: it writes
// /var/lib/verdane and the unit's queues.
#include "AvCtrl.h"
#include "ControllerOnBoard.h"
#include "DebugCommands.h"
#include "QueueMessages.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "mso/mso.h"
#include "qelBoard.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A plain, exact substring search: a word may print more around the expected text, but line ends
// and double spaces inside it must match byte for byte.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The hold and manual-mch switches are process-wide globals, so they are put back on both sides of
// each test; other state that a word changes has to be undone by the test itself.
class DebugWords : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        ControllerOnBoard::SetUp();
        gManualMch = false;
        gHoldReboot = false;
        // Cleared last, so that traffic logged while the board was set up does not reach tests
        // that compare a whole log list.
        sim.clearLog();
    }
    void TearDown() override
    {
        gManualMch = false;
        gHoldReboot = false;
        ControllerOnBoard::TearDown();
    }
    // The filter stops in the middle of the first byte, so it takes the writes whose first byte is
    // 0x80 to 0x8F. Comparing the whole list then also shows a write too many.
    Strings powerMcuWrites() { return sim.log("i2c 1 0x24 W[8"); }
};

// Lines the debug table must leave to the handlers after it: the QDM's own
// mch commands, and the words whose code is not here yet.
TEST_F(DebugWords, MchLinesThatAreNoneOfItsSubWordsGoOn)
{
    // Each line begins with "mch" yet is neither "mch man", "mch auto" nor "mch?". Empty output is
    // what shows that no debug word answered it.
    for (const char* line : {"mch 0b", "mchx", "mch"}) {
        const std::string out = word(line, false);
        EXPECT_EQ(out, "") << line;
    }
    EXPECT_FALSE(gManualMch);
}

TEST_F(DebugWords, MchManualAndAutomatic)
{
    EXPECT_TRUE(has(word("mch man"), "Setting mch to be handled manually, not automatically.\n"));
    EXPECT_TRUE(gManualMch);
    EXPECT_TRUE(has(word("mch?"), "mch is handled manually, not automatically.\n"));
    // A sub-word is compared over its own length only.
    EXPECT_TRUE(has(word("mch autox"), "Setting mch to be handled automatically.\n"));
    EXPECT_FALSE(gManualMch);
    EXPECT_TRUE(has(word("mch?"), "mch is handled automatically.\n"));
    // These sub-words change and report the controller's own flag; nothing of them may be queued
    // for the QDM.
    EXPECT_TRUE(qdmTexts().empty());
}

TEST_F(DebugWords, HoldRebootSwitchesAndReports)
{
    // Set by hand so that the report has a number to show. The fixture does not restore this
    // counter, hence the reset to 0 at the end of the test.
    gRebootCount = 2;
    EXPECT_TRUE(has(word("holdReboot"), "Currently configured reboot on errors.  2 reboots reported.\n"));
    EXPECT_TRUE(has(word("holdReboot on"), "Configured to hold before rebooting.\n"));
    EXPECT_TRUE(gHoldReboot);
    // The power MCU's watchdog stops with the hold.
    EXPECT_EQ(powerMcuWrites(), (Strings {"i2c 1 0x24 W[8F 00] ok"}));
    // Asking without an argument reports the state and leaves it alone, so the hold set above must
    // still be on here.
    EXPECT_TRUE(has(word("holdReboot"), "Currently configured to hold before rebooting.\n"));
    // Without this the watchdog write made by "holdReboot on" would still be in the log and be
    // counted against "off".
    sim.clearLog();
    EXPECT_TRUE(has(word("holdReboot off"), "Configured reboot on errors.\n"));
    EXPECT_FALSE(gHoldReboot);
    EXPECT_TRUE(powerMcuWrites().empty()) << "releasing the hold leaves the watchdog alone";
    gRebootCount = 0;
}

// The heading and the heart line end in CR LF while the adel line ends in LF alone, and the search
// is exact about that.
TEST_F(DebugWords, HelpListsTheDebugWords)
{
    const std::string out = word("?");
    EXPECT_TRUE(has(out, "  Debug Commands:\r\n"));
    EXPECT_TRUE(has(out, "    heart N   : Heartbeat loop delays N milliseconds (default is 25ms).\r\n"));
    EXPECT_TRUE(has(out, "    adel N : Set the ALSA delay offset used with Zaph.\n"));
}

// A word, the power MCU write it makes and a line it prints.
struct WriteCase {
    const char* line;
    // The complete log entry of the expected write, or null when the word must write nothing.
    const char* write;
    const char* printed;
};

// The argument is masked, not clamped: 100 is 0x64, whose low six bits are 0x24, or 36 seconds; 70
// is 0x46 and leaves 0x06. The console names the masked value, so the text and the byte must
// agree. Without an argument ten seconds go out as 0x0A.
TEST_F(DebugWords, PowerDownDelayTakesTheLowSixBitsAndDefaultsToTen)
{
    const WriteCase cases[] = {
        {"pdelay 100", "i2c 1 0x24 W[82 24] ok", "Setting power down delay to 36 seconds.\n"},
        {"pdelay 70", "i2c 1 0x24 W[82 06] ok", "Setting power down delay to 6 seconds.\n"},
        {"pdelay", "i2c 1 0x24 W[82 0A] ok", "Setting power down delay to 10 seconds.\n"},
        // Text that is no number is no default either.
        {"pdelay x", nullptr, "Usage: pdelay [seconds], a decimal number (10 when none).\n"},
    };
    for (const WriteCase& c : cases) {
        sim.clearLog();
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        // A null write turns into an empty list, so "pdelay x" fails the test if it sends anything
        // at all.
        EXPECT_EQ(powerMcuWrites(), c.write != nullptr ? Strings {c.write} : Strings {}) << c.line;
    }
}

TEST_F(DebugWords, BootReasonByValue)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1", "PMCU reports it last powered on due to IR.\n"},
        {"4", "PMCU reports it last powered on due to application of AC.\n"},
        {"6", "PMCU reports it last powered on due to Trigger.\n"},
        {"0", "PMCU reports it last powered on due to ?? (0x0).\n"},
        {"9", "PMCU reports it last powered on due to ?? (0x9).\n"},
    };
    for (const auto& [reason, printed] : cases) {
        sim.must(std::string("device 1 0x24 boot-reason ") + reason);
        EXPECT_TRUE(has(word("readreason"), printed)) << reason;
    }
}

TEST_F(DebugWords, KnobCounterAndSwitch)
{
    // The knob still stands at 3 when the switch is set to 1, so a word that read the wrong one of
    // the two would print the wrong number.
    sim.must("device 1 0x24 knob 3");
    EXPECT_TRUE(has(word("rot"), "Read 3 from the rotational encoder.\n"));
    sim.must("device 1 0x24 switch 1");
    EXPECT_TRUE(has(word("rsw"), "Read 1 from the rotational encoder switch.\n"));
}

// A layout is 18 messages: "remap sync" first, indexes 0 to 15, then "remap apply". The layouts
// differ in indexes 0 and 1 alone, so the other 15 messages are kept in one shared list.
TEST_F(DebugWords, MapVerdaneSendsTheLayout)
{
    const Strings shared = {"remap index 2 rtr", "remap index 3 ltr", "remap index 4 rtm", "remap index 5 ltm",
        "remap index 6 rtf", "remap index 7 ltf", "remap index 8 rb", "remap index 9 lb", "remap index 10 rs",
        "remap index 11 ls", "remap index 12 sub", "remap index 13 c", "remap index 14 rf", "remap index 15 lf",
        "remap apply"};
    struct Layout {
        const char* line;
        const char* announced;
        // The messages that come before the shared ones: the sync and the two indexes that depend
        // on the layout.
        Strings first;
    };
    // The layout letter is read at a fixed place: in "map vdn s" the s is the ninth character.
    // "map vdn" has seven, so there is nothing to read there and the 7.3.6 layout is the default.
    const Layout layouts[] = {
        {"map vdn s", "Applying remap for Verdane 7.3.6.\n", {"remap sync", "remap index 0 sub3", "remap index 1 sub2"}},
        {"map vdn w", "Applying remap for Verdane 9.1.6.\n", {"remap sync", "remap index 0 rwid", "remap index 1 lwid"}},
        // No letter: the line ends before the ninth character.
        {"map vdn", "Applying remap for Verdane 7.3.6.\n", {"remap sync", "remap index 0 sub3", "remap index 1 sub2"}},
    };
    for (const Layout& layout : layouts) {
        sim.clearLog();
        EXPECT_TRUE(has(word(layout.line), layout.announced)) << layout.line;
        Strings expected = layout.first;
        expected.insert(expected.end(), shared.begin(), shared.end());
        // Content and order are both compared, so a swapped index or an early apply fails here.
        EXPECT_EQ(qdmTexts(), expected) << layout.line;
    }
}

TEST_F(DebugWords, Sequence1SendsItsFourCommands)
{
    const std::string out = word("sequence1");
    EXPECT_TRUE(has(out, "Test sequence 1.\r\n"));
    // The console line is a summary and not the wire text: it prints "bmm7" where the queue gets
    // "bmm 7".
    EXPECT_TRUE(has(out, "sent bmm7, rac, noise sub1, sine vol 0\n"));
    EXPECT_EQ(qdmTexts(), (Strings {"bmm 7", "rac", "noise sub1", "sine vol 0"}));
}

// The byte after 8F is half the period, rounded down: 7 seconds give 3, and 250 is first limited
// to 100 and gives 0x32, which is 50. A negative period becomes 0 and disables the watchdog. The
// argument is read from the eighth character on, so in "pmc wdx 5" the x is passed over and the
// blank before the 5 does no harm.
TEST_F(DebugWords, WatchdogPeriodIsClampedAndReadAtItsPlace)
{
    const WriteCase cases[] = {
        {"pmc wd 7", "i2c 1 0x24 W[8F 03] ok", "Enabling repetitive watchdog petting with timeout of 7 seconds.\n"},
        {"pmc wd 250", "i2c 1 0x24 W[8F 32] ok", "Enabling repetitive watchdog petting with timeout of 100 seconds.\n"},
        {"pmc wd -1", "i2c 1 0x24 W[8F 00] ok", "Watchdog disabled with timeout of 0.\n"},
        {"pmc wdx 5", "i2c 1 0x24 W[8F 02] ok", "Enabling repetitive watchdog petting with timeout of 5 seconds.\n"},
    };
    for (const WriteCase& c : cases) {
        sim.clearLog();
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        EXPECT_EQ(sim.log("i2c 1 0x24 W[8F"), (Strings {c.write})) << c.line;
    }
    // A bare "pmc wd" has nothing at the argument's place: usage and the
    // period kept, nothing written.
    sim.clearLog();
    const std::string out = word("pmc wd");
    EXPECT_TRUE(has(out, "The 'pmc wd' command controls the repetitive watchdog timer.\n"));
    // The 5 seconds are left over from the table's last case, "pmc wdx 5"; a case added behind
    // that one changes this expectation.
    EXPECT_TRUE(has(out, "  The watchdog is enabled with period 5 seconds.\n"));
    EXPECT_TRUE(sim.log("i2c 1 0x24 W[8F").empty());
    (void)word("pmc wd 20");
}

TEST_F(DebugWords, PowerMcuReadsAndHelp)
{
    // The address is typed in hex without a prefix and travels low byte first: 2f0a goes out as 0A
    // 2F, followed by two zero bytes. The value 0x5A differs from both address bytes, so an echo
    // of the address cannot pass for the data.
    sim.must("device 1 0x24 memory 0x2f0a 0x5A");
    EXPECT_TRUE(has(word("pmc read 2f0a"), "Read 0x5a from location 0x2f0a.\n"));
    EXPECT_EQ(sim.log("i2c 1 0x24 W[8E"), (Strings {"i2c 1 0x24 W[8E 0A 2F 00 00] ok"}));
    EXPECT_TRUE(has(word("pmc read"), "No address specified to read from.\n"));
    sim.must("device 1 0x24 factory-revision 3");
    EXPECT_TRUE(has(word("pmc frev"), "Read factory version 3.\n"));
    // The bare word and one with an unknown tail are both answered with help text; the two checks
    // look at different lines of it.
    EXPECT_TRUE(has(word("pmc"), "pmc commands:\n"));
    EXPECT_TRUE(has(word("pmcx"), "   pmc <on|off>: Turns analog power on or off.\n"));
    sim.clearLog();
    EXPECT_TRUE(has(word("pmc on"), "Turning on analog power.\n"));
    EXPECT_TRUE(has(word("pmc off"), "Turning OFF analog power.\n"));
    // Both writes are checked in one list, which also fixes their order: 01 for on, then 00 for
    // off.
    EXPECT_EQ(sim.log("i2c 1 0x24 W[85"), (Strings {"i2c 1 0x24 W[85 01] ok", "i2c 1 0x24 W[85 00] ok"}));
}

// The argument is hex and is written as it stands. Asking later is answered from the value kept in
// memory, which is why the log must stay empty for the bare word.
TEST_F(DebugWords, VrxConfigKeepsItsShadow)
{
    EXPECT_TRUE(has(word("4hc 3c"), "The vrxConfig register has been set to 0x3c.\n"));
    EXPECT_EQ(sim.log("i2c 1 0x24 W[8B"), (Strings {"i2c 1 0x24 W[8B 3C] ok"}));
    sim.clearLog();
    const std::string out = word("4hc");
    EXPECT_TRUE(has(out, "The vrxConfig register shadow reads 0x3c.\n"));
    EXPECT_TRUE(has(out, "VRX_CFG_REG_POWER_ON_MASK:    0x20."));
    EXPECT_TRUE(sim.log("i2c 1 0x24 W[8B").empty());
    // The board moves its lines within what the word set.
    HwCtrl::getInstance()->setHDMIResetState(HW_ASSERT_RESET);
    // Asserting the HDMI reset clears one bit, 0x04, of the value set by the word: 0x3C becomes
    // 0x38. The other bits must survive, so the board code has to start from the same shadow as
    // the word.
    EXPECT_EQ(sim.log("i2c 1 0x24 W[8B"), (Strings {"i2c 1 0x24 W[8B 38] ok"}));
    // The HwCtrl instance is shared, so the reset is lifted again before the test ends.
    HwCtrl::getInstance()->setHDMIResetState(HW_DEASSERT_RESET);
}

TEST_F(DebugWords, DqdmHoldsAndLeavesItsFlagFile)
{
    const std::filesystem::path flag = "/var/lib/verdane/avDirector_dqdm.txt";
    // A flag file left by an earlier run would make the check for its existence pass without the
    // word having done anything.
    std::filesystem::remove(flag);
    // A longer line is the same word.
    EXPECT_TRUE(has(word("dqdmx"), "Watchdog disabled and reboot held for debugging.\n"));
    EXPECT_TRUE(gHoldReboot);
    EXPECT_EQ(qdmTexts(), (Strings {"wdd"}));
    EXPECT_EQ(sim.log("i2c 1 0x24 W[8F"), (Strings {"i2c 1 0x24 W[8F 00] ok"}));
    EXPECT_TRUE(std::filesystem::exists(flag));
    // The hold set by dqdm is the same flag that holdReboot reports, so both words must tell the
    // same story.
    EXPECT_TRUE(has(word("holdReboot"), "Currently configured to hold before rebooting.\n"));

    sim.clearLog();
    const std::string out = word("dqdm off");
    EXPECT_TRUE(has(out, "/var/lib/verdane/avDirector_dqdm.txt removed.\n"));
    EXPECT_TRUE(has(out, "Watchdog should be active on next restart.\n"));
    EXPECT_FALSE(std::filesystem::exists(flag));
    EXPECT_TRUE(gHoldReboot) << "only the file goes";
    EXPECT_TRUE(qdmTexts().empty());
    // This filter takes any first byte, not just 8F: taking the flag file away must not write to
    // the power MCU, so the watchdog stays as it is until the restart.
    EXPECT_TRUE(sim.log("i2c 1 0x24 W[").empty());
    (void)word("pmc wd 20");
}

TEST_F(DebugWords, ScriptSendsOneLinePerCommand)
{
    {
        // Binary mode keeps the CR LF as written, and the inner block closes the stream, so the
        // text is on disk before the word opens the file. The second line has no line end on
        // purpose of the last-line check below.
        std::ofstream file("/var/lib/verdane/t.txt", std::ios::binary | std::ios::trunc);
        file << "abc\r\nsorel x";
    }
    EXPECT_TRUE(has(word("script"), "No script file open.  Filename is required.\n"));
    // Opening and sending are separate steps: the line that opens the file sends nothing, and each
    // later "script" sends one line.
    EXPECT_TRUE(has(word("script t.txt"), "Script file t.txt is open.\n"));
    EXPECT_TRUE(qdmTexts().empty());

    std::string out = word("script");
    EXPECT_TRUE(has(out, "From script file, Command 'abc'.\n"));
    // The dump checked is 16 bytes long: "abc", the CR turned into a zero that ends the command,
    // the LF still behind it, and 11 more zeros.
    std::string bytes = "0x61 0x62 0x63 0x00 0x0a";
    for (int i = 0; i < 11; ++i) {
        bytes += " 0x00";
    }
    EXPECT_TRUE(has(out, bytes + "\n")) << out;
    EXPECT_EQ(qdmTexts(), (Strings {"abc"}));

    sim.clearLog();
    (void)word("script other.txt"); // an open file ignores the name
    // The last line is sent whole although no line end follows it.
    EXPECT_EQ(qdmTexts(), (Strings {"sorel x"}));
    sim.clearLog();
    // Reading the last line does not close the file; it takes one more call to find the end, and
    // that call sends nothing.
    EXPECT_TRUE(has(word("script"), "End of script file  reached.  Closing.\n"));
    EXPECT_TRUE(qdmTexts().empty());

    // The name opens again after the end was reached, so closing left nothing behind. This time
    // the file is closed before any line is read.
    EXPECT_TRUE(has(word("script t.txt"), "Script file t.txt is open.\n"));
    EXPECT_TRUE(has(word("script close"), "Closing script file by request.\n"));
    EXPECT_TRUE(has(word("script"), "No script file open.  Filename is required.\n"));
    std::filesystem::remove("/var/lib/verdane/t.txt");
}

// The name comes from a queue any local process may write: only regular
// files named plainly in the state folder open, and nothing can block.
TEST_F(DebugWords, ScriptRefusesNamesOutsideTheStateFolderAndSpecialFiles)
{
    // Opening a FIFO for reading normally waits until someone opens it for writing, so a wrong
    // open would show here as a test that hangs. The old one is removed first because mkfifo fails
    // on an existing path.
    const std::string fifo = "/var/lib/verdane/script.fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories("/var/lib/verdane/folder");
    // A link in the folder to a file the controller can read, and one to a
    // plain script beside it: neither is followed.
    std::filesystem::remove("/var/lib/verdane/link");
    std::filesystem::create_symlink("/etc/passwd", "/var/lib/verdane/link");
    {
        std::ofstream("/var/lib/verdane/plain.txt") << "ver\n";
    }
    // create_symlink throws when the path exists, so remains of an aborted run have to go first.
    std::filesystem::remove("/var/lib/verdane/plain.link");
    std::filesystem::create_symlink("plain.txt", "/var/lib/verdane/plain.link");
    const std::string longName(80, 'a');
    // In order: an absolute path, a step up, a leading dot, a FIFO, a directory, a missing file,
    // an 80-character name and two links. The plain target of the second link could be opened
    // under its own name, so that refusal is about the link itself.
    for (const std::string& name :
        {std::string("/etc/hostname"), std::string("../t.txt"), std::string(".hidden"), std::string("script.fifo"),
            std::string("folder"), std::string("missing.txt"), longName, std::string("link"),
            std::string("plain.link")}) {
        const std::string line = "script " + name;
        const std::string out = word(line.c_str());
        EXPECT_TRUE(has(out, "Failed to open script file")) << name;
        EXPECT_FALSE(has(out, "is open")) << name;
        // A refused name must not leave a file open either; a bare "script" would otherwise start
        // sending its lines.
        EXPECT_TRUE(has(word("script"), "No script file open.  Filename is required.\n")) << name;
    }
    EXPECT_TRUE(qdmTexts().empty());
    // Removing a link takes the link and not its target, so /etc/passwd is untouched. The folder
    // can go because it is empty.
    for (const char* made : {"script.fifo", "folder", "link", "plain.txt", "plain.link"}) {
        std::filesystem::remove(std::string("/var/lib/verdane/") + made);
    }
}

TEST_F(DebugWords, HeartbeatTakesOneToTwoThousandMilliseconds)
{
    // The period is set to 40 rather than the default 25, so a refused value that fell back to the
    // default would be noticed. Zero, negative, too large and missing numbers all leave the 40 and
    // just report it.
    EXPECT_TRUE(has(word("heart 40"), "The heartbeat period has been set to 40ms.\n"));
    for (const char* line : {"heart 0", "heart 5000", "heart -3", "heart", "heartx"}) {
        EXPECT_TRUE(has(word(line), "The heartbeat period is 40ms.\n")) << line;
    }
    (void)word("heart 25");
}

TEST_F(DebugWords, TraceTestPrintsAndCountsItsLine)
{
    // The printed count is the length asked for plus one for the line end: 5 gives 6, and 5000 is
    // cut to 1024 and gives 1025. No number means 100, and a negative one becomes 0.
    std::string out = word("trace 5");
    EXPECT_TRUE(has(out, "Testing qelTrace.  5 chars.\n"));
    EXPECT_TRUE(has(out, "0 2 4\r\nPrinted 6 chars.\n")) << out;
    out = word("trace 5000");
    EXPECT_TRUE(has(out, "Testing qelTrace.  1024 chars.\n"));
    EXPECT_TRUE(has(out, "Printed 1025 chars.\n")) << out;
    EXPECT_TRUE(has(word("trace"), "Testing qelTrace.  100 chars.\n"));
    EXPECT_TRUE(has(word("trace -4"), "Testing qelTrace.  0 chars.\n"));
}

TEST_F(DebugWords, DelayTestAndAlsaOffset)
{
    (void)takeQueueMessages(MQ__MSO_NAME);
    EXPECT_TRUE(has(word("dtest 25"), "delay test value is accepted as 25.\n"));
    // The delay is also handed to the MSO queue as a patch; exactly one message is expected, with
    // the number unquoted.
    const Strings sent = takeQueueTexts(MQ__MSO_NAME);
    EXPECT_EQ(sent, (Strings {R"(changemso [{"op":"add","path":"/status/raw/delayms","value":25}])"}));
    EXPECT_TRUE(has(word("dtest"), "delay test value is currently 25.\n"));
    (void)word("dtest 0");
    // Zero is not a delay of nothing: it switches back to the delay that the QDM reports.
    EXPECT_TRUE(has(word("dtest"), "delay test value is currently zero: Use QDM reported delay.\n"));
    (void)takeQueueMessages(MQ__MSO_NAME);

    EXPECT_TRUE(has(word("adel 12"), "Alsa delay offset is accepted as 12.\n"));
    EXPECT_TRUE(has(word("adel"), "Alsa delay offset is currently 12 ms.\n"));
    (void)word("adel 0");
    // With an offset of zero the bare word prints nothing at all, unlike dtest, which has a text
    // for zero.
    EXPECT_EQ(word("adel"), "");
}

TEST_F(DebugWords, GpioWritesOnlyServedPinsAndLevels)
{
    EXPECT_TRUE(has(word("gpio 237 1"), "Set GPIO pin 237 to 1.\n"));
    EXPECT_EQ(sim.log("gpio 237 value"), (Strings {"gpio 237 value 1"}));
    EXPECT_TRUE(has(word("gpio 237"), "Read 1 from GPIO pin 237.\n"));
    // Pin 310 and pin -1 are not served, 2 and -1 are no levels, and a lone "gpio 310" shows that
    // reading is refused as well. All get the same usage text.
    for (const char* line : {"gpio 310 1", "gpio -1 1", "gpio 237 2", "gpio 237 -1", "gpio", "gpio x", "gpio 310"}) {
        sim.clearLog();
        EXPECT_TRUE(has(word(line), "You must specify a GPIO pin and 0 or 1 to write.\n")) << line;
        // The filter names no pin, so a refused line must not have touched any GPIO.
        EXPECT_TRUE(sim.log("gpio ").empty()) << line;
    }
    (void)word("gpio 237 0");
}

// The manual reset pulses the QDM's reset line, gives the module its fixed
// six seconds and sends only "rac": no initial commands follow.
TEST_F(DebugWords, ResetDspPulsesTheResetLineAndSendsRac)
{
    const std::string out = word("resetdsp");
    // One unbroken text with a dot for each of the six seconds; anything printed in between would
    // break the match.
    EXPECT_TRUE(has(out, "Reset DSP.\r\nWait here for 6 seconds for QDM to come up.\r\n"
                         "Depending on your QDM version it may take longer.\r\n......"
                         "QDM is up after 6 seconds.  Send rac.\r\n"))
        << out;
    // The line goes low and then high once; a second pulse would add entries to this list.
    EXPECT_EQ(sim.log("gpio 267 value"), (Strings {"gpio 267 value 0", "gpio 267 value 1"}));
    EXPECT_EQ(qdmTexts(), (Strings {"rac"}));
}

TEST_F(DebugWords, IrCodesInstallTheRemotes)
{
    // The word is accepted without its last letter too.
    for (const char* line : {"ircod", "ircode"}) {
        sim.clearLog();
        const std::string out = word(line);
        EXPECT_TRUE(has(out, "mcu_init() installs IR remotes.\n")) << out;
        EXPECT_TRUE(has(out, "Called mcu_init() to set up IR codes.\n")) << line;
        EXPECT_FALSE(sim.log("i2c 1 0x24 W[").empty()) << line << ": the remotes reach the power MCU";
    }
}

} // namespace
