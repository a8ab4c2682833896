// load430 and pulse430 as programs, against a board simulator process: the
// simulator's log is the wire, so each test says exactly which transfers a
// run made, and the boot loader's flash and CRC record what it left.
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "crc16.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The byte read is hexadecimal: R[16] is 0x16, version 22, as the fixture sets it. Revision 21
// logs R[15].
const std::string kVersionRead = "i2c 1 0x24 W[01 02] R[16] ok";
const std::string kInvoke = "i2c 1 0x24 W[80 A5] ok";
// Not a line of the simulator's log: foldPolls puts it in place of a run of polls whose last
// answer was 01.
const std::string kAcked = "(ACK polls until 01)";
// After the leading 00, 80 opens the reply, 02 00 is a length with the low byte first, 3B 00 are
// the two bytes it counts, and 60 C4 is their CRC 0xC460, again low byte first.
const std::string kReply = "R[00 80 02 00 3B 00 60 C4] ok";
const std::string kReset = "i2c 1 0x24 W[80 06 00 1A 00 00 00 00] ok";
const std::string kFourByteProgram = "@14400\n31 40 00 44\nq\n";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    for (const std::uint8_t b : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, out.empty() ? "%02X" : " %02X", b);
        out += text;
    }
    return out;
}

// A TI-TXT block: the address line and 16 bytes a line.
std::string block(std::uint32_t address, const Bytes& bytes)
{
    char line[16];
    std::snprintf(line, sizeof line, "@%X\n", address);
    std::string out = line;
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        out += hex(Bytes(bytes.begin() + static_cast<long>(i),
                   bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 16))))
            + "\n";
    }
    return out;
}

// Each byte is 7 more than the one before, modulo 256, so seed 0x11 gives 11 18 1F. As 7 is odd, a
// value does not come back for 256 bytes, and data a few bytes off its place shows.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

// The wire with each run of ACK polls folded into one line that says how it
// ended, so that a test need not count polls that depend on timing.
Strings foldPolls(const Strings& wire, std::vector<std::size_t>* runs = nullptr)
{
    Strings out;
    std::size_t run = 0;
    std::string last;
    auto flush = [&] {
        if (run > 0) {
            out.push_back(
                last == "R[01]" ? kAcked : "(" + std::to_string(run) + " ACK polls, last " + last + ")");
            if (runs != nullptr) {
                runs->push_back(run);
            }
        }
        run = 0;
    };
    const std::string poll = "i2c 1 0x24 W[00] ";
    for (const std::string& line : wire) {
        // After the prefix a completed poll has just the 8 characters of "R[01] ok", whatever the
        // byte. A line of another length, such as a failed transfer, is kept as it stands and ends
        // the run.
        if (line.compare(0, poll.size(), poll) == 0 && line.size() == poll.size() + 8) {
            ++run;
            last = line.substr(poll.size(), 5);
            continue;
        }
        flush();
        out.push_back(line);
    }
    // The wire can end in polls, as it does when load430 gives up waiting; without this call that
    // run would be lost.
    flush();
    return out;
}

// Gives each test its own simulator and temporary directory. A test writes a firmware file, runs a
// program as a child process, then compares exit status, output and logged transfers.
class Mcu430Tools : public testing::Test {
protected:
    Mcu430Tools()
        : sim({"attach 1 0x24 pmcu", "device 1 0x24 revision 22"})
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ::setenv("VERDANE_BOARD_SIM", sim.seamSocket().c_str(), 1);
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char dirTemplate[] = "/tmp/mcu430-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        // What was logged while the board was set up must not appear in wire(), which many tests
        // compare in full.
        sim.clearLog();
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A second call with the same name replaces the file. Binary mode keeps line ends as given,
    // and the temporary stream closes at the end of its statement, so the text is complete before
    // a program opens it.
    std::string file(const std::string& name, const std::string& text)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    ChildExit run(const char* program, const Strings& args)
    {
        Strings argv {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, "", std::chrono::seconds(20));
    }
    ChildExit load430(const Strings& args) { return run(LOAD430, args); }
    ChildExit pulse430(const Strings& args) { return run(PULSE430, args); }
    Strings wire() { return sim.log("i2c "); }

    boardsim::BoardSimProcess sim;
    std::string dir;
};

TEST_F(Mcu430Tools, Load430WritesAProgramFrameByFrame)
{
    const ChildExit r = load430({file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Program size is 0x200 (512), as 0x14600 - 0x14400.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "\nNew program downloaded and reset commanded.\n")) << r.output;
    // Addresses and lengths go low byte first, so 00 44 01 is 0x14400. The data frame's length 08
    // is the command 10, three address bytes and four data bytes; its CRC 0xCB70 covers those four
    // data bytes alone. The next frame carries the CRC record: low 0x14400, high 0x14600 and CRC
    // 0x31E3. It is expected after the data and before the reset.
    EXPECT_EQ(foldPolls(wire()),
        (Strings {kVersionRead, kInvoke, kAcked, "i2c 1 0x24 W[80 02 00 12 00 44 01] " + kReply, kAcked,
            "i2c 1 0x24 W[80 08 00 10 00 44 01 31 40 00 44 70 CB] " + kReply, kAcked,
            "i2c 1 0x24 W[80 10 00 10 00 44 01 00 44 01 00 00 46 01 00 E3 31 00 00 E4 2A] " + kReply, kAcked,
            kReset}));
}

TEST_F(Mcu430Tools, Load430PassesOverSegmentsOutsideTheApplication)
{
    // The segment at 0xFF80 is skipped without a word, while those at 0x4400 and 0xC400 are each
    // refused twice, once for the erase and once for the write. None of them makes the run fail.
    const std::string text = block(0xFF80, pattern(0x80, 0)) + block(0x4400, pattern(4, 0))
        + block(0xC400, pattern(4, 0)) + kFourByteProgram;
    const ChildExit r = load430({file("fw.txt", text)});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* refusal : {"\33[31mRejecting invalid erase command for block A at 0x4400.\33[0m\n",
             "\33[31mRejecting invalid erase command for block B at 0xc400.\33[0m\n",
             "\33[31mRejecting invalid write command for block A at 0x4400.\33[0m\n",
             "\33[31mRejecting invalid write command for block B at 0xc400.\33[0m\n"}) {
        EXPECT_TRUE(contains(r.output, refusal)) << refusal << r.output;
    }
    EXPECT_FALSE(contains(r.output, "0xff80")) << r.output;
    // Only the program at 0x14400 is erased and written.
    const Strings folded = foldPolls(wire());
    // Version read, invoke, erase, data frame, CRC record and reset, with a folded poll line after
    // each of the middle four: 10 entries. An ASSERT, since the indexing below needs them.
    ASSERT_EQ(folded.size(), 10u);
    EXPECT_EQ(folded[3], "i2c 1 0x24 W[80 02 00 12 00 44 01] " + kReply);
    EXPECT_EQ(folded[5], "i2c 1 0x24 W[80 08 00 10 00 44 01 31 40 00 44 70 CB] " + kReply);
    EXPECT_TRUE(contains(sim.log("note ").back(), "the CRC record matches the flash"));
}

TEST_F(Mcu430Tools, Load430TwoBlocksLandInFlashAndPulse430ReadsTheNewApplication)
{
    // Three frames for the first block (512, 512, 76 bytes), one for the
    // second at the next sector boundary after it.
    const Bytes first = pattern(1100, 0x11);
    const Bytes second = pattern(8, 0xA0);
    const ChildExit r = load430({file("fw.txt", block(0x14400, first) + block(0x14A00, second) + "q\n")});
    ASSERT_EQ(r.status, 0) << r.output;
    // 1100 bytes from 0x14400 end at 0x1484C, which rounds up to 0x14A00, just where the second
    // block begins, so the two count as contiguous. The second block's sector ends at 0x14C00,
    // hence 0x800 bytes.
    EXPECT_TRUE(contains(r.output, "Program size is 0x800 (2048), as 0x14c00 - 0x14400.\n")) << r.output;

    // The erased sectors hold the file's bytes at their addresses and 0xFF
    // elsewhere; the flash beyond them is the old application's.
    Bytes expected(0x800, 0xFF);
    std::copy(first.begin(), first.end(), expected.begin());
    std::copy(second.begin(), second.end(), expected.begin() + 0x600);
    Strings dump;
    for (std::size_t at = 0; at < expected.size(); at += 16) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%X ", static_cast<unsigned>(0x14400 + at));
        dump.push_back(address
            + hex(Bytes(
                expected.begin() + static_cast<long>(at), expected.begin() + static_cast<long>(at) + 16)));
    }
    EXPECT_EQ(sim.must("device 1 0x24 bsl flash 0x14400 0x800"), dump);
    EXPECT_EQ(sim.must("device 1 0x24 bsl flash 0x14C00 1"), (Strings {"0x14C00 00"}));

    // The CRC runs over the whole range from low to high, with the 0xFF filling between and after
    // the blocks, not over the file's bytes alone.
    char record[64];
    std::snprintf(record, sizeof record, "low 0x14400 high 0x14C00 crc 0x%04X",
        calculateCRC16(expected.data(), expected.size()));
    EXPECT_EQ(sim.must("device 1 0x24 bsl crc-record"), (Strings {record}));
    EXPECT_TRUE(contains(sim.log("note ").back(), "the CRC record matches the flash"));

    sim.clearLog();
    const ChildExit p = pulse430({});
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_TRUE(contains(p.output, "  The current version is 22.\n")) << p.output;
    EXPECT_EQ(wire(), (Strings {kVersionRead}));
}

TEST_F(Mcu430Tools, Load430CommandLine)
{
    ChildExit r = load430({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "ERRO:  The name of the update text file is required.\n")) << r.output;
    EXPECT_TRUE(contains(r.output,
        "\n------QEL MSP430 Linux I2C Boot Loader Usage------\n./lodr430 <firmware>\n"
        "Program will sync and then reboot the system.\n"))
        << r.output;

    r = load430({dir + "/missing.txt"});
    // An exit status keeps the low 8 bits: 257 is 0x101, which leaves 1. The negative codes in
    // later tests show up in the same way, -10 as 246.
    EXPECT_EQ(r.status, 1); // 257
    EXPECT_TRUE(contains(r.output, "FAIL!\n ERROR: Could not open provided TXT file.\n")) << r.output;
    EXPECT_TRUE(wire().empty());

    // Two names: the second wins.
    r = load430({dir + "/missing.txt", file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "  Using firmware file '" + dir + "/fw.txt'.\n")) << r.output;

    // "-v" alone: the default file in the working directory, and verbose
    // lines.
    file("Wb6PowerMCU_update.txt", kFourByteProgram);
    // This changes the directory of the whole test process, from which the child takes its own. It
    // is put back before the checks so that later tests are not affected.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    r = load430({"-v"});
    std::filesystem::current_path(before);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Verbose output requested.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "  Using firmware file 'Wb6PowerMCU_update.txt'.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "INFO: Erasing sector at 0x14400....done.\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Send 4 bytes at at 0x14400.\n")) << r.output;
}

TEST_F(Mcu430Tools, Load430RefusesFirmwareOlderThanVersion22)
{
    sim.must("device 1 0x24 revision 21");
    const ChildExit r = load430({file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 246); // -10
    EXPECT_TRUE(contains(r.output,
        "\33[33mWARNING:\nFound MSP430 code version 21.\n"
        "Version must be 22 or greater to use this version of load430.\n"
        "Units with older versions must be updated by JTAG.\33[0m\n"))
        << r.output;
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W[01 02] R[15] ok"}));
}

TEST_F(Mcu430Tools, Load430GivesUpWhenTheBootLoaderNeverAnswers)
{
    sim.must("device 1 0x24 bsl never-enter on");
    const ChildExit r = load430({file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 254); // -2
    EXPECT_TRUE(contains(r.output, "Write of qelInvokeString received no ACK.  Exit.\n")) << r.output;
    std::vector<std::size_t> runs;
    // Nothing follows the six unanswered polls, so no erase or reset is sent to a device that has
    // not entered its boot loader.
    EXPECT_EQ(foldPolls(wire(), &runs), (Strings {kVersionRead, kInvoke, "(6 ACK polls, last R[00])"}));
}

TEST_F(Mcu430Tools, Load430StopsWhenADataFrameIsNeverAcknowledged)
{
    // Withholds the acknowledge of the third write frame. 1100 bytes go out as 512, 512 and 76, so
    // that is the frame at 0x14400 + 1024 = 0x14800.
    sim.must("device 1 0x24 bsl no-ack 3 write");
    const ChildExit r = load430({file("fw.txt", block(0x14400, pattern(1100, 0x11)))});
    EXPECT_EQ(r.status, 254); // -2, the frame's code
    EXPECT_TRUE(contains(r.output,
        "ERROR:  load430_sendData:  No ACK.\nFAIL!\nERROR: Writing address 0x14800 (Code 0xfffffffe).\n"))
        << r.output;
    const Strings folded = foldPolls(wire());
    ASSERT_GE(folded.size(), 2u);
    // Length 0x50 is 80: four bytes of command and address and 76 of data. It is the last entry
    // but one, so once the polls fail neither the CRC record nor the reset is sent.
    EXPECT_TRUE(contains(folded[folded.size() - 2], "i2c 1 0x24 W[80 50 00 10 00 48 01 "))
        << folded[folded.size() - 2];
    EXPECT_EQ(folded.back(), "(41 ACK polls, last R[00])");
}

TEST_F(Mcu430Tools, Load430RefusesBadFilesBeforeAnyTransfer)
{
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string output;
    };
    // In the second case 0x3E00 bytes end right on a sector boundary, 0x18200, and the expected
    // top lies one sector further, at 0x18400, which makes the 16384 bytes. In the third, 16 bytes
    // round up to 0x14600 while the next block starts at 0x14800.
    const Case cases[] = {
        {"erase above 0x1C400", block(0x1C400, pattern(300, 0)), 243,
            "\33[31mAddress 0x1c600 is too high.\33[0m\nFAIL!\nERROR: Erasing address 0x1c600 (Code "
            "0x111).\n"},
        {"program of 0x4000 bytes", block(0x14400, pattern(0x3E00, 0)), 242,
            "ERROR:  The Program isn't expected to be this large. (16384 bytes, top 0x18400)\n"},
        {"not contiguous", block(0x14400, pattern(16, 0)) + block(0x14800, pattern(8, 0)), 252,
            "ERROR: The Program isn't contiguous. 0x14600 != 0x14800.\n"},
        {"malformed token", "@14400\n31 40\n00 4\nq\n", 1,
            "FAIL!\n ERROR: Could not open provided TXT file.\n ERROR: " + dir
                + "/fw.txt: line 3: malformed token \"4\".\n"},
        {"block of only q", "@14400\nq\n", 1, " ERROR: Could not open provided TXT file.\n"},
        {"address line with no data", block(0x14400, pattern(16, 0)) + "@14600\n", 249,
            "ERROR: The address line @14600 has no data after it.\n"},
        {"nothing for the application", block(0xFF80, pattern(0x80, 0)), 250,
            "ERROR: No segment of the file lies in the application area 0x14400 - 0x1c400.\n"},
        {"program at 0x14600", block(0x14600, pattern(16, 0)) + "q\n", 248,
            "ERROR: The program starts at 0x14600; it must start at 0x14400, where the CRC record lies.\n"},
        {"bytes at 0x1C3F0 - 0x1C40F", block(0x1C3F0, pattern(32, 0)) + "q\n", 248,
            "ERROR: The segment at 0x1c3f0 has bytes up to 0x1c40f, above 0x1c3ff.\n"},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        const ChildExit r = load430({file("fw.txt", c.text)});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.output)) << c.name << "\n" << r.output;
        // Not even the version read: a refused file must leave the device untouched.
        EXPECT_EQ(wire(), Strings {}) << c.name;
    }
}

TEST_F(Mcu430Tools, Load430BusFailures)
{
    // One refusal is enough to end the run, and as the count is 1 the fault is used up before the
    // second half of the test.
    sim.must("fault 1 0x24 nak 1");
    ChildExit r = load430({file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 255); // -1
    EXPECT_TRUE(contains(r.output, "FATAL ERROR: Write of get version failed.\n")) << r.output;
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W(2) nak"}));

    sim.must("bus 1 absent");
    r = load430({file("fw.txt", kFourByteProgram)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "ERROR: Could not open I2C driver. Trying running as root?\n"))
        << r.output;
}

TEST_F(Mcu430Tools, Pulse430ReadsAndSetsRegisters)
{
    const std::string legend = "  Power on reason code 4.\n  IR=1 FP=2 I2C=3 AC=4 WATCHDOG=5 TRIGGER=6\n";
    struct Case {
        Strings args;
        Strings wireAfterVersion;
        std::string output;
    };
    // The byte after 8F is the low 8 bits of the number: 300 is 0x12C and goes out as 2C, -5 as
    // FB. With two numbers the last is used; with "stat" the 30 is not written at all; 999 makes
    // no transfer beyond the version read, and the status is still 0.
    const Case cases[] = {
        {{}, {}, "  The current version is 22.\n"},
        {{"30", "stat"}, {"i2c 1 0x24 W[07 02] R[04] ok"}, "Stat output requested.\n"},
        {{"stat"}, {"i2c 1 0x24 W[07 02] R[04] ok"}, legend},
        {{"300"}, {"i2c 1 0x24 W[8F 2C] R[FF] ok"},
            "Setting watchdog time to : 300 seconds\n"
            "Write of watchdog time successfully completed.\n"},
        {{"-5"}, {"i2c 1 0x24 W[8F FB] R[FF] ok"}, "Setting watchdog time to : -5 seconds\n"},
        {{" 12abc"}, {"i2c 1 0x24 W[8F 0C] R[FF] ok"}, "Verbose output requested.\n"},
        {{"30", "-1"}, {"i2c 1 0x24 W[8F FF] R[FF] ok"}, "Setting watchdog time to : -1 seconds\n"},
        {{"999"}, {}, "  The current version is 22.\n"},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        const ChildExit r = pulse430(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.output)) << name << "\n" << r.output;
        Strings expected {kVersionRead};
        expected.insert(expected.end(), c.wireAfterVersion.begin(), c.wireAfterVersion.end());
        EXPECT_EQ(wire(), expected) << name;
    }
}

TEST_F(Mcu430Tools, Pulse430UsageAndFailures)
{
    ChildExit r = pulse430({"abc"});
    EXPECT_EQ(r.status, 0);
    const std::string usage
        = "\n------QEL MSP430 Linux I2C Watchdog Manager Usage------\n./lodr430 <watchdog count>\n"
          "Positive 'watchdog count' is seconds to reset; negative disables.\n";
    // The usage text must appear exactly once. If it is missing altogether, first + 1 wraps to 0
    // and the second search covers the whole output again, so it reports no second failure.
    const std::size_t first = r.output.find(usage);
    EXPECT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(usage, first + 1), std::string::npos) << r.output;

    sim.clearLog();
    sim.must("fault 1 0x24 nak 1");
    r = pulse430({});
    EXPECT_EQ(r.status, 255); // -1
    EXPECT_TRUE(contains(r.output, "FATAL ERROR: Write of get version failed.\n")) << r.output;
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x24 W(2) nak"}));

    sim.must("bus 1 absent");
    r = pulse430({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "ERROR: Could not open I2C driver. Trying running as root?\n"))
        << r.output;
}

} // namespace
