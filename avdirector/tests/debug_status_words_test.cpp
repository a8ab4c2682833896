// The debug words for trace, diagnostics and the fake status on the unit's
// simulated board: the trace masks they set, what the QDM model, the power
// MCU (7-bit address 0x24 on bus 1) and the VRX module (0x5C on bus 1)
// receive, the flag files under /var/lib/verdane and the messages on the
// controller-state queue. Runs in the sandbox.
#include "AvCtrl.h"
#include "ControllerOnBoard.h"
#include "QueueMessages.h"
#include "SysUi.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "mso/msoStatus.h"
#include "qelTrace.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The diagnostic mask creates and removes these two files. The tests look at whether they exist,
// not at what is in them.
constexpr char kStartupLogFlag[] = "/var/lib/verdane/avDirector_dbg.txt";
constexpr char kResetAfterDumpFlag[] = "/var/lib/verdane/resetLogAfterDump.txt";

bool has(const std::string& text, const std::string& part)
{
    // An empty part is found in any text. The table rows below whose printed text is "" rely on
    // this: they check the sent message alone.
    return text.find(part) != std::string::npos;
}

class DebugStatusWords : public ControllerOnBoard {
protected:
    void SetUp() override
    {
        ControllerOnBoard::SetUp();
        // The trace mask belongs to the process, not to the fixture, so it is saved before a word
        // can change it and put back in TearDown.
        qelTrace_getModuleMask(&_savedMask);
        ui = SysUiClass::getInstance();
        (void)takeQueueTexts(MQ__MSO_NAME);
        sim.clearLog();
    }
    void TearDown() override
    {
        // The mask and the CEC debug flag would otherwise carry over into the next test, as
        // neither belongs to the fixture object.
        qelTrace_setModuleMask(_savedMask);
        ui->_cecDebugEnable = false;
        ControllerOnBoard::TearDown();
    }
    static int traceMask()
    {
        // The mask is read from the trace module, so the tests compare what is in force and not
        // just what the word printed.
        int mask = 0;
        qelTrace_getModuleMask(&mask);
        return mask;
    }
    // Reading takes the messages off the queue, so a call returns what was sent since the one
    // before it. SetUp drains the queue for the same reason.
    static Strings msoTexts() { return takeQueueTexts(MQ__MSO_NAME); }

    SysUiClass* ui = nullptr;

private:
    int _savedMask = 0;
};

TEST_F(DebugStatusWords, TraceLevelSetsEveryBitAndNamesTheKnownOnes)
{
    std::string out = word("etl 8240");
    // The number is hexadecimal: 0x8240 is 0x8000 + 0x200 + 0x40. The two lower bits have names
    // and 0x8000 has none; it is reported but stays in the mask.
    EXPECT_EQ(traceMask(), 0x8240);
    EXPECT_TRUE(has(out, "Trace bits 0x8000 are unrecognized and ignored.\n\r")) << out;
    EXPECT_TRUE(has(out, "Set ZIDU trace level to 0x8240.  SYSTEM MUTE \n\r")) << out;

    // Time stamps only: a bit with no name.
    out = word("etl 2");
    EXPECT_EQ(traceMask(), 2);
    EXPECT_TRUE(has(out, "Trace bits 0x2 are unrecognized and ignored.\n\r")) << out;
    EXPECT_TRUE(has(out, "Set ZIDU trace level to 0x2.  \n\r")) << out;

    // 0x7ff0 covers bits 4 to 14, and each has a name, so the line about unrecognized bits must
    // not appear.
    out = word("etl 7ff0");
    EXPECT_FALSE(has(out, "unrecognized")) << out;
    EXPECT_TRUE(has(out, "Set ZIDU trace level to 0x7ff0.  I2C SYSTEM IO CONTROL HDMI MUTE HOST NIC Queue Comment "
                         "Volume \n\r"))
        << out;

    // A blank with nothing readable after it is the number 0.
    out = word("etl ");
    EXPECT_EQ(traceMask(), 0);
    EXPECT_TRUE(has(out, "Set ZIDU trace level to 0x0.  trace off.\n\r")) << out;

    (void)word("etl 440");
    // Without a blank after the word there is no number: the help is printed and the mask 0x440
    // set above must survive.
    for (const char* line : {"etl", "etlx"}) {
        out = word(line);
        EXPECT_TRUE(has(out, "Supported avDirector trace levels (hex numbers):\n\r")) << line;
        EXPECT_TRUE(has(out, "  etl 4000: Volume control\n\r")) << line;
        EXPECT_TRUE(has(out, "Current trace level is 0x440\n")) << line;
        EXPECT_EQ(traceMask(), 0x440) << line;
    }
    EXPECT_TRUE(qdmTexts().empty()) << "the QDM's own level is its tl command";
}

TEST_F(DebugStatusWords, DiagMaskSetsBothTraceLevelsAndTheFlagFiles)
{
    { std::ofstream(kStartupLogFlag) << ""; }
    { std::ofstream(kResetAfterDumpFlag) << ""; }
    // "diag mask" takes a decimal number and "diag maskx" a hexadecimal one. 8 is the HDMI bit,
    // which becomes trace level 0x100 here and leaves the QDM at level 0.
    std::string out = word("diag mask 8");
    EXPECT_TRUE(has(out, "Enabling HDMI trace.\n")) << out;
    EXPECT_TRUE(has(out, "Disable VRX CEC tracing.\n")) << out;
    EXPECT_TRUE(has(out, "Disabled startup logging with avDirector_dbg.txt\n")) << out;
    EXPECT_TRUE(has(out, "Diagnostics will remain enabled after log dump.\n")) << out;
    EXPECT_TRUE(has(out, "Set etl 100 and tl 0\n")) << out;
    // Both files were created above, so their absence shows that a mask without their bits removes
    // them.
    EXPECT_FALSE(fs::exists(kStartupLogFlag));
    EXPECT_FALSE(fs::exists(kResetAfterDumpFlag));
    EXPECT_EQ(qdmTexts(), (Strings {"tl 0"}));
    EXPECT_EQ(traceMask(), qelTrace_HDMI);
    EXPECT_FALSE(ui->_cecDebugEnable);
    // The VRX menus' status-change prints go off and come back with HDMI.
    EXPECT_LT(out.find("Status Change Prints disabled"), out.find("Status Change Prints enabled")) << out;

    sim.clearLog();
    // 0x31 is 0x20 + 0x10 + 0x01: startup logging, CEC debug and host trace. The HDMI bit of the
    // previous mask is not in it, so that trace must be gone.
    out = word("diag maskx 31");
    EXPECT_TRUE(has(out, "Enabling host trace.\n")) << out;
    EXPECT_TRUE(has(out, "Enabling CEC debug.\n")) << out;
    EXPECT_TRUE(has(out, "Enabled startup logging with avDirector_dbg.txt\n")) << out;
    EXPECT_TRUE(has(out, "Set etl 400 and tl 400\n")) << out;
    EXPECT_FALSE(has(out, "Enabling HDMI trace.")) << "each mask starts afresh";
    EXPECT_TRUE(fs::exists(kStartupLogFlag));
    EXPECT_FALSE(fs::exists(kResetAfterDumpFlag));
    EXPECT_EQ(qdmTexts(), (Strings {"tl 400"}));
    EXPECT_EQ(traceMask(), qelTrace_HOST);
    EXPECT_TRUE(ui->_cecDebugEnable);
    // Without a number both forms print the current mask in hexadecimal and change nothing.
    EXPECT_TRUE(has(word("diag mask"), "Diagnostic mask is currently 0x31.  etl 400 and tl 400\n"));
    EXPECT_TRUE(has(word("diag maskx"), "Diagnostic mask is currently 0x31.  etl 400 and tl 400\n"));

    // The QDM levels of the bits add up.
    sim.clearLog();
    // 71 is decimal, 0x47, which is 0x40 + 4 + 2 + 1: the reset after a dump, the two NIC bits and
    // host trace.
    out = word("diag mask 71");
    EXPECT_TRUE(has(out, "Enabling verbose NIC trace.\n")) << out;
    EXPECT_TRUE(has(out, "Enabling NIC and override trace.\n")) << out;
    EXPECT_TRUE(has(out, "Diagnostics will be disabled after log dump.\n")) << out;
    // The level is sent in hexadecimal. It still contains the 0x400 that the host bit gave on its
    // own above, with the NIC levels added.
    EXPECT_EQ(qdmTexts(), (Strings {"tl 81c40"}));
    EXPECT_TRUE(fs::exists(kResetAfterDumpFlag));
    EXPECT_FALSE(fs::exists(kStartupLogFlag));
    (void)word("diag mask 0");
    // The file must not outlast the test in the sandbox. fs::remove accepts a missing file, so it
    // does not matter whether the mask 0 has already removed it.
    fs::remove(kResetAfterDumpFlag);
}

// 16 and 0x10 are the same mask: the CEC debug lines alone.
TEST_F(DebugStatusWords, DiagMaskDecimalAndHexadecimalAgree)
{
    // The whole reply is kept, so the two forms can be compared text for text and not just by a
    // few phrases.
    const std::string decimal = word("diag mask 16");
    const Strings decimalToQdm = qdmTexts();
    EXPECT_TRUE(ui->_cecDebugEnable);
    EXPECT_EQ(traceMask(), 0);
    (void)word("diag mask 0");
    // With the flag seen to be off here, finding it on at the end proves that "maskx 10" set it.
    EXPECT_FALSE(ui->_cecDebugEnable);
    // The QDM texts of the first form are already copied; clearing lets the second list hold its
    // own commands alone.
    sim.clearLog();
    const std::string hexadecimal = word("diag maskx 10");
    EXPECT_EQ(hexadecimal, decimal);
    EXPECT_EQ(qdmTexts(), decimalToQdm);
    EXPECT_EQ(decimalToQdm, (Strings {"tl 0"}));
    EXPECT_TRUE(has(decimal, "Enabling CEC debug.\n"));
    EXPECT_TRUE(has(decimal, "Set etl 0 and tl 0\n"));
    EXPECT_TRUE(ui->_cecDebugEnable);
    (void)word("diag mask 0");
}

TEST_F(DebugStatusWords, DiagHelpForAnyOtherDiagLine)
{
    (void)word("diag mask 1");
    // "diag lo" is an incomplete "log" and must give the help instead of starting a dump.
    for (const char* line : {"diag", "diagx", "diag lo"}) {
        const std::string out = word(line);
        EXPECT_TRUE(has(out, "Diagnostic commands:\n")) << line;
        EXPECT_TRUE(has(out, "  diag mask <%d>: Enable various logging features, decimal.\n")) << line;
        EXPECT_TRUE(has(out, "   0x40:  reset after dump.\n")) << line;
        // The mask 1 set before the loop is shown unchanged after each of the three lines.
        EXPECT_TRUE(has(out, "  Current mask is 0x1.  etl 400 and tl 400\n")) << line;
    }
    (void)word("diag mask 0");
}

TEST_F(DebugStatusWords, DiagLogDumpsInOrderAndKeepsTheWatchdog)
{
    (void)word("pmc wd 20");
    (void)word("diag mask 0");
    // The watchdog and mask words above also reach the chips; their traffic must not appear among
    // the steps of the dump.
    sim.clearLog();
    const std::string out = word("diag log");

    // The QDM commands and the power MCU's watchdog register, in one order.
    const std::string command = "note i2c 2 0x29: command \"";
    Strings steps;
    for (const std::string& line : sim.log()) {
        if (line.rfind(command, 0) == 0) {
            // The prefix and the closing quote are cut off: from ...command "tl 440" the step tl
            // 440 remains. Walking the one common log keeps commands and watchdog writes in the
            // order in which they happened.
            steps.push_back(line.substr(command.size(), line.size() - command.size() - 1));
        } else if (line.rfind("i2c 1 0x24 W[8F", 0) == 0) {
            steps.push_back(line);
        }
    }
    // The dump raises the QDM trace to 440 first and ends with the level of mask 0, "tl 0". The
    // watchdog writes stand on both sides of "logb 400": 0x14 is the 20 set above, and 0x0A is 10.
    EXPECT_EQ(steps,
        (Strings {"tl 440", "///", "i2c 1 0x24 W[8F 14] ok", "logb 400", "i2c 1 0x24 W[8F 0A] ok", "loga", "dv ",
            "lcvc", "tl 0"}));
    EXPECT_EQ(sim.log("i2c 1 0x5C W[08 00 CC F0"), (Strings {"i2c 1 0x5C W[08 00 CC F0 00 03 00 00 00] ok"}));
    EXPECT_EQ(sim.log("i2c 1 0x5C W[04 00 CA"), (Strings {"i2c 1 0x5C W[04 00 CA 06 FA] ok"}));

    const std::string lines[] = {"Begin Diagnostic Log Dump.\n", "Diagnostic mask is currently 0x0.  etl 0 and tl 0\n",
        "Current audio input is ", "Current analog volume is ", "mv: ", "ssdm: ", "HDMI Status:", "CEC AVR MENU",
        "System uptime:\n", "load average", "kernel version:\n", "Linux", "Diagnostic Log Complete.\n"};
    // Each search starts where the previous text was found, so a section that is printed too early
    // counts as missing. The ASSERT stops at the first gap, since later searches would have no
    // valid start.
    std::size_t last = 0;
    for (const std::string& line : lines) {
        const std::size_t here = out.find(line, last);
        ASSERT_NE(here, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        last = here;
    }
    EXPECT_TRUE(has(out, "\r\n--------------------------------------------------------------------.\n")) << out;
    // The controller's own period must still be the 20 given by "pmc wd 20", whatever the dump
    // wrote to the register meanwhile.
    EXPECT_EQ(AvCtrlClass::getInstance()->getWatchdogPeriod(), 20);
}

TEST_F(DebugStatusWords, UptimeCountsFromStartUp)
{
    const time_t saved = gStartupTime;
    const time_t before = std::time(nullptr);
    // Moving the start time back by 100 seconds gives a known uptime without waiting for it.
    gStartupTime = before - 100;
    const std::string out = word("uptime");
    // However long the word took on a slow run, the time it read lies
    // between these two.
    const time_t after = std::time(nullptr);
    double seconds = 0;
    // sscanf returns the number of values it stored, so 1 means that the line has the expected
    // form and a number was read.
    ASSERT_EQ(std::sscanf(out.c_str(), "Uptime %lf seconds.", &seconds), 1) << out;
    EXPECT_GE(seconds, 100.0);
    // If the clock advanced by 2 seconds between the two readings, 100 to 102 is accepted.
    EXPECT_LE(seconds, 100.0 + static_cast<double>(after - before));
    gStartupTime = saved;
}

// The only test that changes the fake stream status: its first word is the
// first "fs" word of the run.
TEST_F(DebugStatusWords, FakeStreamStatusStartsAsStablePcmAndChangesByWord)
{
    // The delay settings are globals that feed the message: with 0 and -6 the field "delayms" must
    // be -6.
    gDelayTest = 0;
    gAlsaDelayOffset = -6;
    // The stream type is typed in hexadecimal and printed in decimal: 0x17 is 23.
    EXPECT_TRUE(has(word("fss 17"), "Stream type set to 23.\n"));
    Strings sent = msoTexts();
    ASSERT_EQ(sent.size(), 1U);
    // Apart from the stream type just set, these are the starting values: 96000 in, 48000 out and
    // five zero stream bytes. This part therefore has to run before the words below change them.
    EXPECT_TRUE(has(sent[0], R"("raw":{"streamType":23,"inputSampleRateEnum":6,"inputSampleRate":96000,)"
                             R"("outputSampleRateEnum":4,"outputSampleRate":48000,"activity":15,"decProgramFormat":3,)"
                             R"("encListeningFormat":201382407,"delayms":-6,"streamInfoBytes":[0,0,0,0,0]})"))
        << sent[0];

    // The sample rates are decimal, and their low four bits are kept: 26 is 16 + 10 and gives 10,
    // and 21 is 16 + 5 and gives 5.
    EXPECT_TRUE(has(word("fsdsr 26"), "Decode sample rate set to 10.\n"));
    EXPECT_TRUE(has(word("fsdsr"), "Decode Sample rate is now 10.\n"));
    EXPECT_TRUE(has(word("fsesr 21"), "Encode sample rate set to 5.\n"));
    sent = msoTexts();
    ASSERT_EQ(sent.size(), 2U);
    // The decode rate goes into the output fields and the encode rate into the input fields;
    // number 10 stands for 176400 and number 5 for 88200.
    EXPECT_TRUE(has(sent[0], R"("outputSampleRateEnum":10,"outputSampleRate":176400)")) << sent[0];
    EXPECT_TRUE(has(sent[1], R"("inputSampleRateEnum":5,"inputSampleRate":88200)")) << sent[1];

    // Each word with its number: what it prints and the five stream bytes
    // (flags, upmixer, active image, flags2, one more) it leaves.
    struct Change {
        const char* line;
        const char* printed;
        const char* bytes;
    };
    // The rows build on each other, so their order must stay. 0x1f is 31; 0x1a5 is cut to a byte,
    // 0xa5 or 165; "fsde 1" adds bit 0x10 and gives 181. "fsde 0" changes no byte, because that
    // bit was not set. 0xabc is sent as 2748.
    const Change changes[] = {
        {"fssorel 6", "Sorel flags2 set to 2.\n", "[0,0,0,2,0]"},
        {"fsu 1f", "Upmixer code set to 0x1f.\n", "[0,31,0,2,0]"},
        {"fsf 1a5", "flags bits set to 0xa5.\n", "[165,31,0,2,0]"},
        {"fsde 0", "DTS Dialog control not available.\n", "[165,31,0,2,0]"},
        {"fsde 1", "DTS Dialog control available.\n", "[181,31,0,2,0]"},
        {"fsdpf 7", "", R"("decProgramFormat":7,)"},
        {"fself abc", "", R"("encListeningFormat":2748,)"},
    };
    for (const Change& c : changes) {
        EXPECT_TRUE(has(word(c.line), c.printed)) << c.line;
        sent = msoTexts();
        // Each word must send exactly one message, and sent[0] may only be used when there is one.
        ASSERT_EQ(sent.size(), 1U) << c.line;
        EXPECT_TRUE(has(sent[0], c.bytes)) << c.line << ": " << sent[0];
    }

    // Without a number, and "fs#", nothing is sent.
    struct Query {
        const char* line;
        const char* printed;
    };
    // The replies show what the rows above left behind: flags 0xb5 is 181, and "fsde" prints the
    // single bit 0x10 as 16. "fs# 12" is hexadecimal, 18, and does change the number, but it sends
    // no message.
    const Query queries[] = {
        {"fssorel", "(Sorel bits) in flags 2 are now 2.\n"},
        {"fsdpf", "Current DecodeProgramFormat code is 0x7.\n"},
        {"fself", "Current EncodeListeningFormat code is 0xabc.\n"},
        {"fsesr", "Encode Sample rate is now 5.\n"},
        {"fsde", "DTS Dialog control currently shows 16.\n"},
        {"fsu", "Surround mode/Upmixer currently shows 0x1f.\n"},
        {"fsf", "Flags bits set to 0xb5.\n"},
        {"fss", "Current stream code is 0x17.\n"},
        {"fs#", "File number is now at 0.\n"},
        {"fs# 12", "file number reset to 18.\n"},
        {"fs#", "File number is now at 18.\n"},
    };
    for (const Query& q : queries) {
        EXPECT_TRUE(has(word(q.line), q.printed)) << q.line;
        EXPECT_TRUE(msoTexts().empty()) << q.line;
    }
}

TEST_F(DebugStatusWords, FakeStatusTables)
{
    // The words here carry no usable number, so they print their tables and leave the fake status
    // as it is. That keeps this test independent of the one above.
    std::string out = word("fss");
    EXPECT_TRUE(has(out, "  PCM:  0x8.\n")) << out;
    EXPECT_TRUE(has(out, "  DTS-ES-8ch Discrete:  0x25.\n")) << out;
    EXPECT_TRUE(has(out, "  DTS-Lossless:  0x29\n.")) << out;
    EXPECT_TRUE(has(out, "  DTS-X-Game:  0x2c.\n")) << out;

    out = word("fsu");
    EXPECT_TRUE(has(out, "Upmixer values are:\n")) << out;
    EXPECT_TRUE(has(out, "  SysPlaybackMode_none:             0x0\n")) << out;
    EXPECT_TRUE(has(out, "  SysPlaybackMode_multiChStereo:    0xe\n")) << out;
    EXPECT_TRUE(has(out, "  SysPlaybackMode_AuroMatic:        0x21\n")) << out;

    // "fs 17" has a blank after "fs" and gives the overview; setting the stream type takes "fss".
    for (const char* line : {"fs", "fsx", "fs 17"}) {
        out = word(line);
        EXPECT_TRUE(has(out, "Fake status commands are:\n")) << line;
        EXPECT_TRUE(has(out, "  fsvs SD video status\n")) << line;
        EXPECT_TRUE(has(out, "Current fake status is:\n")) << line;
    }
}

TEST_F(DebugStatusWords, FakeVideoStatus)
{
    EXPECT_TRUE(has(word("fsvh"), "Sent HD video status.\n"));
    EXPECT_TRUE(has(word("fsvs"), "Sent SD video status.\n"));
    // Both messages are taken at once and must arrive in the order of the words: HD as RGB with 12
    // bits, SD as YUV with 8.
    EXPECT_EQ(msoTexts(),
        (Strings {R"(changemso [{"op":"add","path":"/videostat","value":{"VideoResolution":"","VideoColorSpace":"RGB",)"
                  R"("VideoMode":"","VideoBitDepth":"12","HDRstatus":"--","Video3D":""}}])",
            R"(changemso [{"op":"add","path":"/videostat","value":{"VideoResolution":"","VideoColorSpace":"YUV",)"
            R"("VideoMode":"","VideoBitDepth":"8","HDRstatus":"--","Video3D":""}}])"}));
}

TEST_F(DebugStatusWords, TestCommandsGoToTheConsoleQueue)
{
    // The queue the controller itself posts to; made here when missing.
    mq_attr attr {};
    // The ten commands have to wait in the queue until they are read below, so its depth must be
    // at least 10. These attributes apply just when mq_open creates the queue; an existing one
    // keeps its own.
    attr.mq_maxmsg = 16;
    attr.mq_msgsize = 1024;
    const mqd_t console = mq_open(UNIT_QUEUE_CONSOLE_NAME, O_RDWR | O_CREAT, 0660, &attr);
    ASSERT_NE(console, static_cast<mqd_t>(-1)) << std::strerror(errno);
    // Closing gives back this descriptor while the queue itself stays, so the controller can post
    // to it by name.
    mq_close(console);
    (void)takeQueueTexts(UNIT_QUEUE_CONSOLE_NAME);

    EXPECT_TRUE(has(word("tt"), "Put 10 test commands in the queue.\n"));
    // The texts must come out in the order of posting, with none missing, and nothing may go to
    // the QDM.
    EXPECT_EQ(takeQueueTexts(UNIT_QUEUE_CONSOLE_NAME),
        (Strings {"tv 0", "tv 1", "tv 2", "tv 3", "tv 4", "tv 5", "tv 6", "tv 7", "tv 8", "tv 9"}));
    EXPECT_TRUE(qdmTexts().empty());
}

TEST_F(DebugStatusWords, VolumeSubcommandAndSecondRemote)
{
    EXPECT_TRUE(has(word("testvs"), "Test Volume Subcommand:\n"));
    EXPECT_EQ(msoTexts(), (Strings {R"(init { "subcmd" : "powerOnVolReq" })"}));

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the "json" word reads it.
    std::ofstream(SECOND_REMOTE_FILE) << R"({"RC-5 address": "0x10", "power toggle": "0x0C", "mute toggle": "0x0D",)"
                                         R"( "volume up": "0x10", "volume down": "0x11"})";
    std::string out = word("json");
    EXPECT_TRUE(has(out, "Installed User IR codes.")) << out;
    EXPECT_TRUE(has(out, "json tested\n")) << out;
    // The lookup takes the remote's address first and then the key code: 0x10 with 0x11 is the
    // "volume down" entry of the file. Volume up has the code 0x10, equal to the address, so this
    // pair also shows that the two are not swapped.
    EXPECT_EQ(mcu_lookupIrCode(0x10, 0x11), REMOTE_CMD_VOLUME_DOWN);
    // With the file gone the same word must report that there are no second codes and still finish
    // normally.
    fs::remove(SECOND_REMOTE_FILE);
    out = word("json");
    EXPECT_TRUE(has(out, "No second IR codes found")) << out;
    EXPECT_TRUE(has(out, "json tested\n")) << out;
}

} // namespace
