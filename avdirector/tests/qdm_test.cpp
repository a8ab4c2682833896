// The QDM link on the simulated board: the bytes each exchange puts on bus
// 2 (the simulator's log), the busy-line wait on a simulated clock, the
// status messages behind notification line A, the setters, and the calls
// into the parts of the controller that the link reports to.
#include "AvCtrl.h"
#include "DebugCommands.h"
#include "PendingCalls.h"
#include "QueueMessages.h"
#include "Qdm.h"
#include "SimulatedBoard.h"
#include "SysUi.h"
#include "StdoutCapture.h"
#include "boardGpio.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelTrace.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

// Every qelReadGpio call passes here (the test is linked with --wrap for its
// symbol), so that a test can count the reads of a line.
extern "C" int __real__Z11qelReadGpioi(int pin);
namespace {
std::map<int, int> gReads;
} // namespace
extern "C" int __wrap__Z11qelReadGpioi(int pin)
{
    ++gReads[pin];
    return __real__Z11qelReadGpioi(pin);
}

// The link's reports and reboot requests, and the initial commands that a
// module's start-up announcement asks for, only note their calls here (the
// test is linked with --wrap for their symbols): these tests are about what
// the link reports, the recovery has tests of its own.
extern "C" void __wrap__Z21Reboot_ReportQdmState11ErrorCode_tPKci(ErrorCode_t failed, const char* from, int line)
{
    pendingCalls_note("Reboot_ReportQdmState(%d, %s, %d)", failed, from, line);
}
extern "C" void __wrap__Z20Reboot_RequestRebootPKci(const char* from, int line)
{
    pendingCalls_note("Reboot_RequestReboot(%s, %d)", from, line);
}
extern "C" void __wrap__ZN10SysUiClass19sendInitialCommandsEb(SysUiClass* /*ui*/, bool firstTime)
{
    pendingCalls_note("SysUiClass::sendInitialCommands(%s)", firstTime ? "true" : "false");
}

namespace {

using Strings = std::vector<std::string>;

boardsim::BoardSimProcess* gSim = nullptr;
std::vector<UINT32> gWaits;

// The link's waits move the simulator's clock instead of sleeping, so the
// 10-second give-up takes no time and the module's processing delay passes
// in step with the link's own count.
void simulatedWait(UINT32 ms)
{
    gWaits.push_back(ms);
    gSim->must("clock advance " + std::to_string(ms));
}

// The calls noted so far, with the call-site numbers (which only tell the
// sites apart) written as N.
Strings calls()
{
    static const std::regex site(", [0-9]+\\)$");
    Strings out;
    for (const std::string& c : pendingCalls_take()) {
        out.push_back(std::regex_replace(c, site, ", N)"));
    }
    return out;
}

// The texts waiting on the controller-state queue, oldest first; they are
// taken off the queue.
Strings msoMessages()
{
    return takeQueueTexts(MQ__MSO_NAME);
}

const std::string kReport0 = "Reboot_ReportQdmState(0, sendCommandToQDM, N)";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class QdmLink : public SimulatedBoard {
protected:
    explicit QdmLink(const std::vector<std::string>& extra = {})
        : SimulatedBoard(setup(extra))
    {
    }
    static std::vector<std::string> setup(const std::vector<std::string>& extra)
    {
        std::vector<std::string> all {"attach 2 0x29 qdm"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    void SetUp() override
    {
        SimulatedBoard::SetUp();
        // A fresh link: no codes remembered.
        delete QdmClass::getInstance();
        qdm = QdmClass::getInstance();
        gSim = &sim;
        QdmClass::setWaitFunction(simulatedWait);
        gHoldReboot = false;
        gDontRebootNow = false;
        gManualMch = false;
        HwCtrl::getInstance()->isUartMode = false;
        HwCtrl::getInstance()->gotUARTRxdInt = false;
        AvCtrlClass::getInstance()->setWatchdogPeriod(0);
        sim.clearLog(); // the watchdog's register write
        pendingCalls_take();
        gWaits.clear();
        gReads.clear();
    }
    void TearDown() override
    {
        QdmClass::setWaitFunction(nullptr);
        HwCtrl::getInstance()->isUartMode = false;
        gSim = nullptr;
        SimulatedBoard::TearDown();
    }

    INT16 send(const std::string& command, std::vector<char>& reply)
    {
        return qdm->sendCommandToQDM(
            command.data(), static_cast<int>(command.size()), reply.data(), static_cast<int>(reply.size()));
    }
    // The commands the module received, as its log quotes them.
    Strings received() { return sim.log("note i2c 2 0x29: command "); }
    static std::string got(const char* text)
    {
        return std::string("note i2c 2 0x29: command \"") + text + "\"";
    }
    UINT32 waited() const
    {
        UINT32 total = 0;
        for (const UINT32 w : gWaits) {
            total += w;
        }
        return total;
    }

    QdmClass* qdm = nullptr;
};

// --- Commands ---------------------------------------------------------------

TEST_F(QdmLink, VerGoesOutAsLengthThenTextAndComesBackAsLengthThenReply)
{
    std::vector<char> reply(32, 'Z');
    EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(),
        (Strings {"i2c 2 0x29 W[00 00 00 03 00] ok", "i2c 2 0x29 W[00 02 00 76 65 72] ok",
            "i2c 2 0x29 W[00 00 00] R[0C 00] ok",
            "i2c 2 0x29 W[00 02 00] R[51 44 4D 20 31 36 30 20 76 31 35 31] ok"}));
    EXPECT_STREQ(reply.data(), "QDM 160 v151");
    EXPECT_TRUE(std::all_of(reply.begin() + 12, reply.end(), [](char c) { return c == 0; }))
        << "the buffer is cleared before the reply goes in";
    EXPECT_EQ(received(), Strings {got("ver")});
    EXPECT_EQ(calls(), (Strings {kReport0, kReport0, kReport0, kReport0}));
}

TEST_F(QdmLink, ReplyIsCutToTheBufferAndAlwaysEndsInAZeroByte)
{
    struct Case {
        const char* reply; // what the module is to answer, as "next-reply" takes it
        int rxMaxLen;
        std::size_t read; // the bytes read on the wire
        std::string expected;
    };
    const Case cases[] = {
        {"size 40", 32, 31, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},
        {"size 1035", 608, 607, ""}, // the letters again and again: counted only
        {"text hello", 6, 5, "hello"},
        {"text hello", 5, 4, "hell"},
        {"bytes", 32, 0, ""},
        {"text hello", 1, 0, ""},
    };
    for (const Case& c : cases) {
        sim.must(std::string("device 2 0x29 next-reply ") + c.reply);
        sim.clearLog();
        std::vector<char> reply(static_cast<std::size_t>(c.rxMaxLen), 'Z');
        EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR) << c.reply;
        EXPECT_EQ(reply.back(), 0) << c.reply;
        EXPECT_EQ(std::strlen(reply.data()), c.read) << c.reply;
        if (!c.expected.empty()) {
            EXPECT_EQ(std::string(reply.data()), c.expected) << c.reply;
        }
        const Strings w = wire();
        ASSERT_EQ(w.size(), 4u) << c.reply;
        const std::string prefix = "i2c 2 0x29 W[00 02 00] R[";
        ASSERT_EQ(w[3].compare(0, prefix.size(), prefix), 0) << w[3];
        // "R[41 42 43] ok": three characters a byte, less one.
        const std::size_t listed = w[3].size() - prefix.size() - std::string("] ok").size();
        EXPECT_EQ(listed == 0 ? 0 : (listed + 1) / 3, c.read) << c.reply;
    }
}

// A caller that takes the reply as a binary record (a slot record) tells a
// whole one from a short text answer or a failed exchange by the length.
TEST_F(QdmLink, TheReplyLengthIsTheModulesWhateverTheBufferTookAndNoneWithoutAReply)
{
    struct Case {
        const char* setting; // a setting of the module before the exchange
        int rxMaxLen;
        INT16 result;
        int length;
    };
    const Case cases[] = {
        {"next-reply size 608", 609, ErrorCode_NO_ERROR, 608},
        {"next-reply size 608", 608, ErrorCode_NO_ERROR, 608}, // cut to 607 bytes: the length tells
        {"next-reply size 1035", 32, ErrorCode_NO_ERROR, 1035},
        {"next-reply text no slot 12", 609, ErrorCode_NO_ERROR, 10},
        {"next-reply bytes", 8, ErrorCode_NO_ERROR, 0},
        {"nak reply-length", 609, ErrorCode_I2C_MSTR_START_FAILED, -1},
        {"nak reply", 609, ErrorCode_I2C_MSTR_START_FAILED, -1},
        {"nak length", 609, ErrorCode_I2C_MSTR_START_FAILED, -1},
    };
    for (const Case& c : cases) {
        sim.must(std::string("device 2 0x29 ") + c.setting);
        std::vector<char> reply(static_cast<std::size_t>(c.rxMaxLen));
        int length = 12345;
        StdoutCapture quiet;
        EXPECT_EQ(qdm->sendCommandToQDM("ver", 3, reply.data(), c.rxMaxLen, &length), c.result) << c.setting;
        (void)quiet.finish();
        EXPECT_EQ(length, c.length) << c.setting;
    }

    // Skipped exchanges report success but have no reply.
    std::vector<char> reply(609);
    for (bool* skip : {&gDontRebootNow, &HwCtrl::getInstance()->isUartMode}) {
        *skip = true;
        int length = 12345;
        StdoutCapture quiet;
        EXPECT_EQ(qdm->sendCommandToQDM("slot 2", 6, reply.data(), 609, &length), ErrorCode_NO_ERROR);
        (void)quiet.finish();
        EXPECT_EQ(length, -1);
        *skip = false;
    }
}

TEST_F(QdmLink, LongestCommandGoesOutInNinePiecesAndArrivesByteForByte)
{
    std::string block = "sorelx";
    while (block.size() < 1036) {
        block.push_back(static_cast<char>(block.size() % 3 == 0 ? 0 : block.size()));
    }
    std::vector<char> reply(2);
    EXPECT_EQ(send(block, reply), ErrorCode_NO_ERROR);
    const Strings w = wire();
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w[0], "i2c 2 0x29 W[00 00 00 0C 04] ok");
    const char* const offsets[]
        = {"02 00", "7A 00", "F2 00", "6A 01", "E2 01", "5A 02", "D2 02", "4A 03", "C2 03"};
    std::size_t at = 0;
    for (int i = 0; i < 9; ++i) {
        const std::size_t size = i < 8 ? 120 : 76;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.data() + at);
        EXPECT_EQ(
            w[1 + i], "i2c 2 0x29 W[00 " + std::string(offsets[i]) + " " + hexList(bytes, size) + "] ok")
            << "piece " << i;
        at += size;
    }
    // The module saw exactly what was sent, zero bytes and all.
    const Strings r = received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("command \"sorelx\\0"), std::string::npos) << r[0];

    sim.clearLog();
    block.push_back('x');
    StdoutCapture capture;
    EXPECT_EQ(send(block, reply), ErrorCode_SPI_TRANSFER_TOO_LARGE);
    EXPECT_TRUE(contains(capture.finish(), "sendCommandToQDM() of 1037 bytes is larger than max 1036."));
    EXPECT_TRUE(wire().empty());
}

TEST_F(QdmLink, PieceTracesNameEachOffset)
{
    qelTrace_setModuleMask(qelTrace_LEVEL_I2C);
    std::vector<char> reply(2);
    StdoutCapture capture;
    EXPECT_EQ(send(std::string(130, 'a'), reply), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "writeI2CtoQDM type 0. offset 0. thisWrite 2. remainingBytes 0."));
    EXPECT_TRUE(contains(out, "writeI2CtoQDM type 0. offset 2. thisWrite 120. remainingBytes 10."));
    EXPECT_TRUE(contains(out, "writeI2CtoQDM type 0. thisOffset 122. thisWrite 10. remainingBytes 0."));
}

TEST_F(QdmLink, EmptyCommandIsTheLengthAndABareHeader)
{
    std::vector<char> reply(8);
    EXPECT_EQ(qdm->sendCommandToQDM("", 0, reply.data(), 8), ErrorCode_NO_ERROR);
    const Strings w = wire();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "i2c 2 0x29 W[00 00 00 00 00] ok");
    EXPECT_EQ(w[1], "i2c 2 0x29 W[00 02 00] ok");
    EXPECT_EQ(received(), Strings {got("")});
}

TEST_F(QdmLink, BadArgumentsPutNothingOnTheBus)
{
    qelTrace_setModuleMask(qelTrace_HOST);
    std::vector<char> reply(4, 'Z');
    StdoutCapture capture;
    EXPECT_EQ(qdm->sendCommandToQDM("ver", 3, reply.data(), 0), ErrorCode_INVALID_PARAMETER);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "sendCommandToQDM(ver, 3) (I2C)")) << "the trace line comes first";
    EXPECT_EQ(qdm->sendCommandToQDM("ver", -1, reply.data(), 4), ErrorCode_INVALID_PARAMETER);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(reply[0], 'Z');
    EXPECT_TRUE(calls().empty());
}

TEST_F(QdmLink, TraceShowsTheTextOnlyUpToItsLength)
{
    qelTrace_setModuleMask(qelTrace_HOST);
    // Four bytes of a buffer whose text runs on, with no zero byte in reach.
    const char bytes[8] = {'m', 'u', 't', 'e', 'X', 'X', 'X', 'X'};
    std::vector<char> reply(4);
    StdoutCapture capture;
    EXPECT_EQ(qdm->sendCommandToQDM(bytes, 4, reply.data(), 4), ErrorCode_NO_ERROR);
    EXPECT_TRUE(contains(capture.finish(), "sendCommandToQDM(mute, 4) (I2C)"));
    EXPECT_EQ(received(), Strings {got("mute")});
}

TEST_F(QdmLink, QdmNotUpSkipsEveryCommand)
{
    gDontRebootNow = true;
    std::vector<char> reply(4, 'Z');
    StdoutCapture capture;
    EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR);
    EXPECT_TRUE(
        contains(capture.finish(), "\033[33m--Skipping sendCommandToQDM() as QDM is not up.\033[0m\n"));
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(reply[0], 'Z');
}

TEST_F(QdmLink, SerialModeOnlyPacesTheBytes)
{
    HwCtrl::getInstance()->isUartMode = true;
    qelTrace_setModuleMask(qelTrace_HOST);
    std::vector<char> reply(4, 'Z');
    StdoutCapture capture;
    EXPECT_EQ(send("vu", reply), ErrorCode_NO_ERROR);
    EXPECT_TRUE(contains(capture.finish(), "sendCommandToQDM (UART)"));
    EXPECT_EQ(reply[0], 0);
    EXPECT_TRUE(wire().empty());
    // Each byte and the closing line feed: 20 ms each.
    EXPECT_EQ(gWaits, (std::vector<UINT32> {20, 20, 20}));

    streamInfo_t status {};
    sim.must("device 2 0x29 message text hi");
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_TRUE(wire().empty()) << "the serial mode reads no status";
}

// --- The busy line ----------------------------------------------------------

TEST_F(QdmLink, IdleBusyLineCostsOneReadAndNoWait)
{
    std::vector<char> reply(32);
    EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR);
    EXPECT_EQ(gReads[GPIO_I2C_BUSY_N], 1);
    EXPECT_TRUE(gWaits.empty());
}

TEST_F(QdmLink, SlowModuleIsWaitedForWithALengtheningPoll)
{
    // Ready just before the poll at 3.6 s; the simulator's clock also runs
    // on in real time, which may only make it ready sooner.
    sim.must("device 2 0x29 delay 3590");
    std::vector<char> reply(32);
    StdoutCapture capture;
    EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    EXPECT_STREQ(reply.data(), "QDM 160 v151");
    EXPECT_TRUE(contains(out, "\033[33mWaited 3 of 10 seconds for QDM to complete.\033[0m\n\r"));
    EXPECT_FALSE(contains(out, "Waited 4 of 10"));
    // Every read that finds the line low is followed by one wait.
    EXPECT_EQ(gReads[GPIO_I2C_BUSY_N], static_cast<int>(gWaits.size()) + 1);
    EXPECT_EQ(gWaits.front(), 1u);
    EXPECT_EQ(gWaits.back(), 200u);
    EXPECT_GE(waited(), 3400u);
    EXPECT_LE(waited(), 3600u);
    EXPECT_EQ(calls(), (Strings {kReport0, kReport0, kReport0, kReport0})) << "the watchdog is left alone";
}

TEST_F(QdmLink, StuckBusyLineGivesUpAfterTenSecondsAndAsksForAReboot)
{
    struct Case {
        bool holdReboot;
        UINT8 period;
        UINT8 periodAfter; // the reboot gets 30 s unless the watchdog is off or held
        const char* notice;
    };
    const Case cases[] = {
        {false, 60, 30, "  Will reboot after 10 seconds.  'holdreboot' is off."},
        {false, 0, 0, "  Will reboot after 10 seconds.  'holdreboot' is off."},
        {true, 60, 0, "  Will hold for reboot after 10 seconds.  'holdreboot' is on."},
    };
    sim.must("device 2 0x29 busy stuck");
    for (const Case& c : cases) {
        gHoldReboot = c.holdReboot;
        AvCtrlClass::getInstance()->setWatchdogPeriod(c.period);
        pendingCalls_take();
        gWaits.clear();
        std::vector<char> reply(16, 'Z');
        StdoutCapture capture;
        EXPECT_EQ(send("ver", reply), ErrorCode_A_NOT_RESPONDING);
        const std::string out = capture.finish();

        EXPECT_EQ(waited(), 10000u);
        // The poll slows down: every 1 ms for the first 30 ms, every 5 ms
        // to half a second, every 100 ms to a second, then every 200 ms.
        std::map<UINT32, int> waits;
        for (const UINT32 w : gWaits) {
            ++waits[w];
        }
        EXPECT_EQ(waits, (std::map<UINT32, int> {{1, 30}, {5, 94}, {100, 5}, {200, 45}}));
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(reply[1], 'Z') << "only the first byte is cleared";
        EXPECT_EQ(calls(), (Strings {kReport0, kReport0, "Reboot_RequestReboot(sendCommandToQDM, N)"})) << c.notice;
        EXPECT_EQ(AvCtrlClass::getInstance()->getWatchdogPeriod(), c.periodAfter) << c.notice;

        // The seconds from 3 to 10, the notice right after the fifth, the
        // give-up in red after the tenth.
        std::size_t at = 0;
        for (int s = 3; s <= 10; ++s) {
            const std::string line
                = "\033[33mWaited " + std::to_string(s) + " of 10 seconds for QDM to complete.\033[0m\n\r";
            const std::size_t found = out.find(line, at);
            ASSERT_NE(found, std::string::npos) << line;
            at = found + line.size();
            if (s == 5) {
                EXPECT_EQ(out.compare(at, std::strlen(c.notice) + 5, std::string("\033[33m") + c.notice), 0)
                    << out.substr(at, 80);
            }
        }
        EXPECT_FALSE(contains(out, "Waited 2 of 10"));
        const std::string gaveUp = "\033[31mWAITED 10.0 SECONDS FOR GPIO_I2C_BUSY_N != 0. GAVE UP.\n\r";
        EXPECT_EQ(out.compare(at, gaveUp.size(), gaveUp), 0) << out.substr(at);
        EXPECT_TRUE(contains(out, "  ERROR communicating with QDM.  QDM rebooted."));
        EXPECT_TRUE(
            contains(out, "  ERROR 0x13 (ErrorCode_A_NOT_RESPONDING) communicating with QDM.  Line "));
        EXPECT_TRUE(contains(out, ", step 2."));
        // Nothing was read: the exchange ended at the wait.
        EXPECT_EQ(sim.log("i2c 2 0x29 W[00 00 00] R").size(), 0u);
    }
}

// --- Failures on the bus ----------------------------------------------------

TEST_F(QdmLink, NakEndsTheExchangeAtItsStep)
{
    struct Case {
        const char* nak;
        int step;
        int reports; // the steps that reported before it, and its own
        bool replyCleared;
    };
    const Case cases[] = {
        {"length", 0, 1, false},
        {"command", 1, 2, false},
        {"reply-length", 3, 3, true},
        {"reply", 4, 4, true},
    };
    for (const Case& c : cases) {
        sim.must(std::string("device 2 0x29 nak ") + c.nak);
        std::vector<char> reply(16, 'Z');
        StdoutCapture capture;
        EXPECT_EQ(send("ver", reply), ErrorCode_I2C_MSTR_START_FAILED) << c.nak;
        const std::string out = capture.finish();
        EXPECT_TRUE(
            contains(out, "  ERROR 0x1e (ErrorCode_I2C_MSTR_START_FAILED) communicating with QDM.  Line "))
            << c.nak;
        EXPECT_TRUE(contains(out, ", step " + std::to_string(c.step) + ".\n\r")) << c.nak;
        EXPECT_EQ(contains(out, "on I2C read at line "), c.step >= 3) << c.nak;
        EXPECT_EQ(reply[0], c.replyCleared ? 0 : 'Z') << c.nak;
        Strings expected(static_cast<std::size_t>(c.reports - 1), kReport0);
        expected.push_back("Reboot_ReportQdmState(30, sendCommandToQDM, N)");
        EXPECT_EQ(calls(), expected) << c.nak;
    }
}

TEST_F(QdmLink, ModuleInResetNaksAndAnnouncesItselfAfterBooting)
{
    sim.must("device 2 0x29 boot-time 1500");
    ASSERT_EQ(qelWriteGpio(PROC_QDM_RESETn, GPIO_QDM_IN_RESET), ErrorCode_NO_ERROR);
    std::vector<char> reply(8);
    EXPECT_EQ(send("ver", reply), ErrorCode_I2C_MSTR_START_FAILED);
    streamInfo_t status {};
    EXPECT_FALSE(HwCtrl::getInstance()->getNicAState());

    ASSERT_EQ(qelWriteGpio(PROC_QDM_RESETn, GPIO_QDM_OUT_OF_RESET), ErrorCode_NO_ERROR);
    sim.must("clock advance 1000");
    EXPECT_FALSE(HwCtrl::getInstance()->getNicAState());
    sim.must("clock advance 500");
    EXPECT_TRUE(HwCtrl::getInstance()->getNicAState());
    pendingCalls_take();
    msoMessages();
    StdoutCapture capture;
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "Text Message from QDM:\n\r\033[36m    'QDM-160 is up'\033[0m\r\n")) << out;
    EXPECT_EQ(calls(), (Strings {"SysUiClass::sendInitialCommands(true)"}));
    EXPECT_EQ(msoMessages(), (Strings {"init null"}));
    EXPECT_EQ(send("ver", reply), ErrorCode_NO_ERROR);
}

// --- Status messages --------------------------------------------------------

TEST_F(QdmLink, QuietLineCostsOneReadAndNoTraffic)
{
    streamInfo_t status {};
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_EQ(gReads[GPIO_QDM_NICA_N], 1);
    EXPECT_TRUE(wire().empty());
}

TEST_F(QdmLink, StartUpAnnouncementRunsTheStartUpHooksOnce)
{
    sim.must("device 2 0x29 message text QDM-160 is up");
    msoMessages();
    streamInfo_t status {};
    std::memset(&status, 0x55, sizeof status);
    StdoutCapture capture;
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "Text Message from QDM:\n\r\033[36m    'QDM-160 is up'\033[0m\r\n")) << out;
    EXPECT_EQ(calls(), (Strings {"SysUiClass::sendInitialCommands(true)"}));
    EXPECT_EQ(msoMessages(), (Strings {"init null"}));
    EXPECT_EQ(wire(),
        (Strings {"i2c 2 0x29 W[01 00 00] R[0E 00] ok",
            "i2c 2 0x29 W[01 02 00] R[6D 51 44 4D 2D 31 36 30 20 69 73 20 75 70] ok"}));
    EXPECT_EQ(static_cast<unsigned char>(status.streamType), 0x55)
        << "a text message leaves the status alone";
}

TEST_F(QdmLink, TextMessagesThatAreNoAnnouncement)
{
    const char* const texts[] = {
        "hello", // shorter than 14 bytes
        "QDM-160 was up", // " is up" elsewhere
        "QDM-16 is up", // one byte short of the place
    };
    for (const char* text : texts) {
        sim.must(std::string("device 2 0x29 message text ") + text);
        streamInfo_t status {};
        StdoutCapture capture;
        EXPECT_EQ(qdm->getNicStatus(status), 0) << text;
        EXPECT_TRUE(contains(capture.finish(), std::string("'") + text + "'")) << text;
        EXPECT_TRUE(calls().empty()) << text;
    }
}

TEST_F(QdmLink, LongStreamStatusIsCutAndTakenOnce)
{
    std::string words = "device 2 0x29 message stream";
    for (int i = 0; i < 40; ++i) {
        words += " " + std::to_string(0x17 + i);
    }
    sim.must(words);
    streamInfo_t status {};
    StdoutCapture capture;
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    const std::string printed = capture.finish();
    // The link's transfers; the summary's secondary-output clock goes to
    // the board's receiver.
    const Strings w = sim.log("i2c 2 0x29 ");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "i2c 2 0x29 W[01 00 00] R[28 00] ok");
    std::vector<unsigned char> first31;
    for (int i = 0; i < 31; ++i) {
        first31.push_back(static_cast<unsigned char>(0x17 + i));
    }
    EXPECT_EQ(w[1], "i2c 2 0x29 W[01 02 00] R[" + hexList(first31.data(), 31) + "] ok");
    // The link copies the reply into the record whole, padding included.
    EXPECT_EQ(std::memcmp(&status, first31.data(), sizeof status), 0); // NOLINT(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(status.u.dtsLegacySI.flags, 0x17 + 12);
    // The record went to the audio status summary.
    EXPECT_TRUE(contains(printed, "  Stream type          :       17:   Dolby Digital Plus (Legacy).\r\n")) << printed;

    sim.clearLog();
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_TRUE(wire().empty()) << "the message is gone and line 133 is high";
}

TEST_F(QdmLink, UpdateMessageIsReportedAndIgnored)
{
    sim.must("device 2 0x29 message update 1 2 3");
    streamInfo_t status {};
    StdoutCapture capture;
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_TRUE(contains(capture.finish(), "\033[31mUpdate message not supported on this system.\r"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(status.streamType, 0);
}

TEST_F(QdmLink, LineWithoutAMessageReadsOnlyTheCount)
{
    sim.must("gpio set 133 0");
    streamInfo_t status {};
    EXPECT_EQ(qdm->getNicStatus(status), 0);
    EXPECT_EQ(wire(), Strings {"i2c 2 0x29 W[01 00 00] R[00 00] ok"});
}

TEST_F(QdmLink, FailedStatusReadAsksForAReboot)
{
    struct Case {
        const char* nak;
        std::size_t transfers;
    };
    for (const Case& c : {Case {"count", 1}, Case {"message", 2}}) {
        sim.must("device 2 0x29 message stream");
        sim.must(std::string("device 2 0x29 nak ") + c.nak);
        sim.clearLog();
        streamInfo_t status {};
        StdoutCapture capture;
        EXPECT_EQ(qdm->getNicStatus(status), 1) << c.nak;
        const std::string out = capture.finish();
        EXPECT_TRUE(std::regex_search(out,
            std::regex("  At [0-9]+, ERROR 0x1e \\(ErrorCode_I2C_MSTR_START_FAILED\\) communicating with QDM "
                       "!!!!!!!!!!")))
            << out;
        EXPECT_EQ(calls(), Strings {"Reboot_RequestReboot(getNicStatus, N)"}) << c.nak;
        EXPECT_EQ(status.streamType, 0) << c.nak;
        EXPECT_EQ(wire().size(), c.transfers) << c.nak;
        // The message is still there for the next pass.
        EXPECT_EQ(qdm->getNicStatus(status), 0) << c.nak;
        EXPECT_EQ(status.streamType, 0x08) << c.nak;
        calls();
    }
}

TEST_F(QdmLink, NotificationLineFollowsTheSerialFlagInSerialMode)
{
    HwCtrl* hw = HwCtrl::getInstance();
    sim.must("device 2 0x29 message text hi");
    EXPECT_TRUE(hw->getNicAState());
    hw->isUartMode = true;
    EXPECT_FALSE(hw->getNicAState()) << "the line is not looked at";
    hw->gotUARTRxdInt = true;
    EXPECT_TRUE(hw->getNicAState());
    EXPECT_FALSE(hw->getNicAState()) << "reading the flag clears it";
}

// --- Setters ----------------------------------------------------------------

TEST_F(QdmLink, InputConfigIsSentOnlyWhenItChanges)
{
    qelTrace_setModuleMask(qelTrace_CONTROL);
    StdoutCapture capture;
    EXPECT_EQ(qdm->setInputConfig(5, 4, 1), 0);
    EXPECT_EQ(qdm->setInputConfig(5, 4, 1), 0);
    EXPECT_TRUE(contains(capture.finish(), "  !!!setInputConfig(5 4 1) skipping as unchanged.\r\n"));
    EXPECT_EQ(received(), (Strings {got("rmute on"), got("sic 5 4 1")}));
    // Each setter reads its reply into two bytes: one at most.
    EXPECT_EQ(sim.log("i2c 2 0x29 W[00 02 00] R[6F] ok").size(), 2u);

    // Each of the three codes counts.
    EXPECT_EQ(qdm->setInputConfig(5, 6, 1), 0);
    EXPECT_EQ(qdm->setInputConfig(9, 6, 1), 0);
    EXPECT_EQ(qdm->setInputConfig(9, 6, 3), 0);
    EXPECT_EQ(received().size(), 8u);

    // setInput and setDaeibConfig move the codes that setInputConfig
    // compares against.
    sim.clearLog();
    EXPECT_EQ(qdm->setInput(DAE_INPUT_EXT_SPDIF), 0);
    EXPECT_EQ(qdm->setDaeibConfig({1, 0, 0, 4, DAE_IB_MFR_256}), 0);
    EXPECT_EQ(qdm->setInputConfig(DAE_INPUT_EXT_SPDIF, 4, DAE_IB_MFR_256), 0);
    EXPECT_EQ(received(), (Strings {got("inp 06"), got("dib 4 2")}));
    EXPECT_EQ(qdm->invalidateLastRate(), 0);
    EXPECT_EQ(qdm->setInputConfig(DAE_INPUT_EXT_SPDIF, 4, DAE_IB_MFR_256), 0);
    EXPECT_EQ(received().size(), 4u);
}

TEST_F(QdmLink, InputBusRecordsAlwaysSend)
{
    EXPECT_EQ(qdm->setDaeibConfig({1, 0, 0, 4, DAE_IB_MFR_512}), 0);
    EXPECT_EQ(qdm->setDaeibConfig({1, 0, 0, 4, DAE_IB_MFR_512}), 0);
    EXPECT_EQ(qdm->setDaeibConfig({1, 1, 0, 0x0A, DAE_IB_MFR_128}), 0);
    EXPECT_EQ(qdm->setDaeibConfig({0, 0, 1, 4, DAE_IB_MFR_512}), 0);
    EXPECT_EQ(qdm->setIbConfig({0, 0, 1}), 0);
    EXPECT_EQ(qdm->setIbConfig({0x10, 0, 0xFF}), 0);
    EXPECT_EQ(received(),
        (Strings {got("dib 4 1"), got("dib 4 1"), got("daeib 01 01 00 0a 03"), got("daeib 00 00 01 04 01"),
            got("ib 00 00 01"), got("ib 10 00 ff")}));
}

TEST_F(QdmLink, ChannelAllocationIsSentOnlyWhenItChangesAndNotInManualMode)
{
    qelTrace_setModuleMask(qelTrace_CONTROL);
    StdoutCapture capture;
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x13), 0);
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x13), 0);
    gManualMch = true;
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x14), 0);
    gManualMch = false;
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x14), 0);
    EXPECT_EQ(qdm->initialize(), 0);
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x14), 0);
    EXPECT_EQ(qdm->setHdmiMchPcmConfig(0x00), 0);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "  !!!setHdmiMchPcmConfig(0x13) skipping as unchanged.\r\n"));
    EXPECT_TRUE(contains(out, "\033[33mHDMI command 'mch 14' suppressed for manual mch.\033[0m\n"));
    EXPECT_EQ(received(), (Strings {got("mch 13"), got("mch 14"), got("mch 14"), got("mch 00")}));
}

TEST_F(QdmLink, SettersThatTheModuleDoesNotOfferDoNothing)
{
    DaeCpuLoadStatus_t load {7, 9};
    DaeVersionInfo_t info {};
    info.vrsn = 3;
    EXPECT_EQ(qdm->setDspMuteState(1), 0);
    EXPECT_EQ(qdm->getCpuLoad(load), 0);
    EXPECT_EQ(qdm->getVersionInfo(info), 0);
    EXPECT_EQ(load.sysCpuLoad, 9);
    EXPECT_EQ(info.vrsn, 3u);
    EXPECT_TRUE(wire().empty());
}

} // namespace
