// The hardware test shell ("avDirector -test") end to end: the program
// against the board simulator, its commands typed on standard input, the
// wire traffic and the lines it prints.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class TestShell : public testing::Test {
protected:
    explicit TestShell(const Strings& setup = boardsim::BoardSimProcess::boardFile("unit"))
        : sim(setup)
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        sim.clearLog();
    }
    ChildExit shell(const std::string& input)
    {
        // The test runs on one thread; the child inherits the variable.
        setenv("VERDANE_BOARD_SIM", sim.seamSocket().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        ChildExit result = runProgram({AVDIRECTOR, "-test"}, input, std::chrono::seconds(20));
        unsetenv("VERDANE_BOARD_SIM"); // NOLINT(concurrency-mt-unsafe)
        return result;
    }
    Strings wire() { return sim.log("i2c "); }
    static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

    boardsim::BoardSimProcess sim;
};

TEST_F(TestShell, WritesSelectsBusRefusesUnknownPmcAndQuitsWith103)
{
    sim.must("attach 1 0x20 memory");
    const ChildExit r = shell("iw 40 3 10\nib 4\npmc t\nq\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 103) << r.output;
    EXPECT_TRUE(has(r.output, "This binary is built: ")) << r.output;
    EXPECT_TRUE(has(r.output, "Entering test shell.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "attempting i2c write.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "wrote 3 bytes of 0x10++ to address 0x40 on i2c bus 1.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "i2c bus set to 1.\n")) << r.output;
    // The whole line, its line end included, stands for the %s.
    EXPECT_TRUE(has(r.output, "pmc t\n: Unrecognized pmc command.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "exiting debug shell.\n")) << r.output;
    const Strings w = wire();
    ASSERT_EQ(w.size(), 1u) << testing::PrintToString(w);
    EXPECT_EQ(w[0], "i2c 1 0x20 W[10 11 12] ok");
}

TEST_F(TestShell, BusNumbersWrapAtThree)
{
    const ChildExit r = shell("ib 2\nib 5\nq\n");
    EXPECT_TRUE(has(r.output, "i2c bus set to 2.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "i2c bus set to 2.\n\r:>i2c bus set to 2.\n")) << r.output;
}

TEST_F(TestShell, QdmResetPulsesTheLineAndDoesNotQuit)
{
    const ChildExit r = shell("qdm\nq\n");
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(has(r.output, "Reset QDM")) << r.output;
    EXPECT_TRUE(has(r.output, "Wait 3 seconds for QDM ready")) << r.output;
    const std::vector<BoardLogEntry> log = boardLog(sim);
    std::vector<std::size_t> at;
    ASSERT_TRUE(inOrder(log, {"gpio 267 value 0", "gpio 267 value 1"}, &at));
    EXPECT_GE(log[at[1]].micros - log[at[0]].micros, 100000);
    // The shell came back for the next line, which quit it.
    EXPECT_TRUE(has(r.output, "exiting debug shell.\n")) << r.output;
}

TEST_F(TestShell, CountsBeyondTheBufferAndBadPinsAreRefusedUntouched)
{
    const ChildExit r = shell("ir 20 200\niw 20 65\niR 20 100 1 5\niW 20 -1\ngw 400 1\nq\n");
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(has(r.output, "Byte count 200 refused: 0 to 64 bytes.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Byte count 65 refused")) << r.output;
    EXPECT_TRUE(has(r.output, "Byte count 256 refused")) << r.output; // "100" hexadecimal
    EXPECT_FALSE(has(r.output, "attempting i2c")) << r.output;
    EXPECT_TRUE(has(r.output, "Writing 1 to pin 400:\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Error 6 writing to pin 400\n")) << r.output;
    EXPECT_TRUE(wire().empty()) << testing::PrintToString(wire());
    EXPECT_TRUE(sim.log("gpio ").empty()) << testing::PrintToString(sim.log("gpio "));
}

// A number a command cannot take (not whole, beyond what it is used as)
// gives the command's usage and touches nothing; defaults still stand for
// numbers not given.
TEST_F(TestShell, NumbersThatCannotBeTakenGiveTheUsageAndTouchNothing)
{
    sim.must("attach 1 0x20 memory");
    const char* const bad[] = {
        "gw 99999999999999999999 1",
        "gw 5 99999999999",
        "gr 12x",
        "grl 99999999999999999999",
        "ib 99999999999999999999",
        "ir 1FF",
        "ir 40 99999999999999999999",
        "iw 40 1 100",
        "iR 40 1 1 zz",
        "iW 40 2 AA 1AA",
    };
    std::string input;
    for (const char* line : bad) {
        input += std::string(line) + "\n";
    }
    const ChildExit r = shell(input + "iw 40\nq\n");
    EXPECT_EQ(r.status, 103) << r.output;
    std::size_t usages = 0;
    for (std::size_t at = r.output.find("Not a number that command takes.  Usage:\n"); at != std::string::npos;
         at = r.output.find("Not a number that command takes.", at + 1)) {
        ++usages;
    }
    EXPECT_EQ(usages, std::size(bad)) << r.output;
    EXPECT_TRUE(has(r.output, "Usage:\n\rgpio: gw n s = write state s to pin n.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Usage:\n\ri2c: ir addr n = read n bytes from address addr.\n")) << r.output;
    EXPECT_FALSE(has(r.output, "Writing ")) << r.output;
    EXPECT_FALSE(has(r.output, "i2c bus set to")) << r.output;
    EXPECT_TRUE(sim.log("gpio ").empty()) << testing::PrintToString(sim.log("gpio "));
    // Only the last line wrote: one byte of the default 0xAA.
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x20 W[AA] ok"}));
}

TEST_F(TestShell, EndOfInputEndsTheShell)
{
    const ChildExit r = shell("?\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(has(r.output, "q = quit.\n")) << r.output;
}

TEST_F(TestShell, PowerMcuWords)
{
    sim.must("device 1 0x24 revision 6");
    const ChildExit r = shell("pmc v\npmc u\nq\n");
    EXPECT_TRUE(has(r.output, "Read revision 0x6 from msp430.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "Wrote 'up' command to msp430.\n")) << r.output;
    const Strings w = wire();
    ASSERT_EQ(w.size(), 2u) << testing::PrintToString(w);
    EXPECT_EQ(w[0], "i2c 1 0x24 W[01] R[06] ok");
    EXPECT_EQ(w[1], "i2c 1 0x24 W[81 00] ok");
}

class TestShellTwoDevices : public TestShell {
protected:
    TestShellTwoDevices()
        : TestShell({"attach 1 0x24 pmcu", "attach 1 0x5C vrx"})
    {
    }
};

TEST_F(TestShellTwoDevices, ReadScanListsTheAnsweringAddresses)
{
    const ChildExit r = shell("isr\nq\n");
    EXPECT_TRUE(has(r.output, "I2C device responded to read at address 0x48.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "I2C device responded to read at address 0xb8.\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\nThe following I2C address responded:  0x48, 0xb8,")) << r.output;
}

TEST_F(TestShellTwoDevices, WriteScanListsTheAnsweringAddresses)
{
    const ChildExit r = shell("isw\nq\n");
    EXPECT_TRUE(has(r.output, "\nThe following I2C address responded:  0x48, 0xb8,")) << r.output;
}

// A device at 0x52 on bus 1 that claims 200 bytes: the shell reads no more
// than its buffer holds.
class TestShellDae : public TestShell {
protected:
    TestShellDae()
        : TestShell({"attach 1 0x29 memory"})
    {
    }
};

TEST_F(TestShellDae, DeviceCountIsBoundedToTheBuffer)
{
    // The memory model reads on from where the write left its pointer:
    // byte 12 holds the count.
    sim.must("device 1 0x29 reg 12 200");
    const ChildExit r = shell("ic\n\n\nq\n");
    EXPECT_EQ(r.status, 103) << r.output;
    EXPECT_TRUE(has(r.output, "i2cMD_ReadData returned 0, read c8\n")) << r.output;
    const Strings w = wire();
    ASSERT_EQ(w.size(), 3u) << testing::PrintToString(w);
    EXPECT_EQ(w[0], "i2c 1 0x29 W[06 02 C9 21 E4 28 00] ok");
    // 64 bytes, each written "XX " but the last.
    const std::size_t bytesRead = (w[2].find(']') - std::string("i2c 1 0x29 R[").size() + 1) / 3;
    EXPECT_EQ(bytesRead, 64U) << w[2];
}

} // namespace
