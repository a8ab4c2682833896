// The debug console words on the unit's simulated board: which lines the
// debug table takes and which it hands on, the help, the QDM words and the
// power-microcontroller words as the QDM model and the power MCU (7-bit
// address 0x24 on bus 1) receive them. Runs in the sandbox: it writes
// /var/lib/verdane and the unit's queues.
#include "AvCtrl.h"
#include "ControllerOnBoard.h"
#include "DebugCommands.h"
#include "StdoutCapture.h"
#include "SysUi.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class DebugWords : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        ControllerOnBoard::SetUp();
        gManualMch = false;
        gHoldReboot = false;
        sim.clearLog();
    }
    void TearDown() override
    {
        gManualMch = false;
        gHoldReboot = false;
        ControllerOnBoard::TearDown();
    }
    Strings powerMcuWrites() { return sim.log("i2c 1 0x24 W[8"); }
};

// Lines the debug table must leave to the handlers after it: the QDM's own
// mch commands, and the words whose code is not here yet.
TEST_F(DebugWords, MchLinesThatAreNoneOfItsSubWordsGoOn)
{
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
    EXPECT_TRUE(qdmTexts().empty());
}

TEST_F(DebugWords, HoldRebootSwitchesAndReports)
{
    gRebootCount = 2;
    EXPECT_TRUE(has(word("holdReboot"), "Currently configured reboot on errors.  2 reboots reported.\n"));
    EXPECT_TRUE(has(word("holdReboot on"), "Configured to hold before rebooting.\n"));
    EXPECT_TRUE(gHoldReboot);
    // The power MCU's watchdog stops with the hold.
    EXPECT_EQ(powerMcuWrites(), (Strings {"i2c 1 0x24 W[8F 00] ok"}));
    EXPECT_TRUE(has(word("holdReboot"), "Currently configured to hold before rebooting.\n"));
    sim.clearLog();
    EXPECT_TRUE(has(word("holdReboot off"), "Configured reboot on errors.\n"));
    EXPECT_FALSE(gHoldReboot);
    EXPECT_TRUE(powerMcuWrites().empty()) << "releasing the hold leaves the watchdog alone";
    gRebootCount = 0;
}

TEST_F(DebugWords, HelpListsTheDebugWords)
{
    const std::string out = word("?");
    EXPECT_TRUE(has(out, "  Debug Commands:\r\n"));
    EXPECT_TRUE(has(out, "    heart N   : Heartbeat loop delays N milliseconds (default is 25ms).\r\n"));
    EXPECT_TRUE(has(out, "    adel N : Set the ALSA delay offset used with Zaph.\n"));
}

struct DelayCase {
    const char* line;
    const char* write;
    const char* printed;
};

TEST_F(DebugWords, PowerDownDelayTakesTheLowSixBitsAndDefaultsToTen)
{
    const DelayCase cases[] = {
        {"pdelay 100", "i2c 1 0x24 W[82 24] ok", "Setting power down delay to 36 seconds.\n"},
        {"pdelay 70", "i2c 1 0x24 W[82 06] ok", "Setting power down delay to 6 seconds.\n"},
        {"pdelay", "i2c 1 0x24 W[82 0A] ok", "Setting power down delay to 10 seconds.\n"},
        {"pdelay x", "i2c 1 0x24 W[82 0A] ok", "Setting power down delay to 10 seconds.\n"},
    };
    for (const DelayCase& c : cases) {
        sim.clearLog();
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        EXPECT_EQ(powerMcuWrites(), (Strings {c.write})) << c.line;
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
    sim.must("device 1 0x24 knob 3");
    EXPECT_TRUE(has(word("rot"), "Read 3 from the rotational encoder.\n"));
    sim.must("device 1 0x24 switch 1");
    EXPECT_TRUE(has(word("rsw"), "Read 1 from the rotational encoder switch.\n"));
}

TEST_F(DebugWords, MapVerdaneSendsTheLayout)
{
    const Strings shared = {"remap index 2 rtr", "remap index 3 ltr", "remap index 4 rtm", "remap index 5 ltm",
        "remap index 6 rtf", "remap index 7 ltf", "remap index 8 rb", "remap index 9 lb", "remap index 10 rs",
        "remap index 11 ls", "remap index 12 sub", "remap index 13 c", "remap index 14 rf", "remap index 15 lf",
        "remap apply"};
    struct Layout {
        const char* line;
        const char* announced;
        Strings first;
    };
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
        EXPECT_EQ(qdmTexts(), expected) << layout.line;
    }
}

TEST_F(DebugWords, Sequence1SendsItsFourCommands)
{
    const std::string out = word("sequence1");
    EXPECT_TRUE(has(out, "Test sequence 1.\r\n"));
    EXPECT_TRUE(has(out, "sent bmm7, rac, noise sub1, sine vol 0\n"));
    EXPECT_EQ(qdmTexts(), (Strings {"bmm 7", "rac", "noise sub1", "sine vol 0"}));
}

} // namespace
