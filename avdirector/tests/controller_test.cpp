// The controller as a program, inside the sandbox: commands posted on
// /mq__console and typed at a pseudo-terminal, what it prints, what it puts
// on /mq__mso, and how it ends.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "CaseName.h"
#include "ChildProcess.h"
#include "ControllerQueues.h"
#include "QueueMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kMso[] = "/mq__mso";
const std::string kEntered = "Watchdog is enabled at 20 seconds.";
const std::string kQuit = "Received the 'q' command.  Exiting.";
const std::string kQdmAnnouncement = "Text Message from QDM:";

// The unit's board with every slot filled; the QDM module boots at once
// when discovery releases it, so commands reach it from the start.
std::vector<std::string> fullBoard(std::vector<std::string> more = {})
{
    std::vector<std::string> commands = boardsim::BoardSimProcess::boardFile("unit");
    commands.emplace_back("device 2 0x29 boot-time 0");
    commands.insert(commands.end(), more.begin(), more.end());
    return commands;
}

using Received = QueueMessage;

// A word of the loop's whose answer tells that the passes before it are
// over; no test uses this count for anything else.
const std::string kSettleWord = "vdc 5";
const std::string kSettled = "Volume delay count set to 5.";

class ControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(_console, static_cast<mqd_t>(-1)) << std::strerror(errno);
        // The queue's and the keyboard's commands are traced only with the
        // debug flag file.
        std::ofstream("/var/lib/verdane/avDirector_dbg.txt").put('\n');
    }
    void TearDown() override { std::filesystem::remove("/var/lib/verdane/avDirector_dbg.txt"); }

    // Starts the controller on a simulated board (the full one unless the
    // test brings its own) and waits until its loop runs.
    std::unique_ptr<ChildProcess> start(int stdinFd = -1, boardsim::BoardSimProcess* board = nullptr)
    {
        if (board == nullptr) {
            _board = std::make_unique<boardsim::BoardSimProcess>(fullBoard());
            board = _board.get();
        }
        _sim = board;
        setenv("VERDANE_BOARD_SIM", board->seamSocket().c_str(), 1);
        auto child = std::make_unique<ChildProcess>(std::vector<std::string> {AVDIRECTOR}, stdinFd);
        unsetenv("VERDANE_BOARD_SIM");
        EXPECT_TRUE(child->waitForOutput(kEntered, 10s));
        // The loop's first pass takes the QDM's start-up announcement.
        EXPECT_TRUE(child->waitForOutput(kQdmAnnouncement, 10s));
        return child;
    }

    // Posts the bytes as one message, as every sender does (priority 1).
    void post(const std::string& bytes)
    {
        ASSERT_EQ(mq_send(_console, bytes.data(), bytes.size(), 1), 0) << std::strerror(errno);
    }

    // Waits until start-up is over: the loop's first pass takes the QDM's
    // announcement and sends the initial commands and the service's
    // handshake again, so a word of the loop's done after it marks the end.
    // Then forgets the board's log and the service's messages so far: the
    // test compares only what follows.
    void settle(ChildProcess& controller)
    {
        post(kSettleWord);
        ASSERT_TRUE(controller.waitForOutput(kSettled, 10s));
        _sim->clearLog();
        (void)takeMso();
    }

    static std::vector<Received> takeMso() { return takeQueueMessages(kMso); }

    ControllerQueues _queues;
    mqd_t _console = _queues.console();
    std::unique_ptr<boardsim::BoardSimProcess> _board;
    boardsim::BoardSimProcess* _sim = nullptr; // the board the controller runs on
};

// Each round of initial commands reports the module's booted pipeline and
// ends with the handshake's "init null"; the loop's preamble adds the
// power-on volume request and the power state, and the loop's first pass
// takes the QDM's start-up announcement and runs the round again.
TEST_F(ControllerTest, AtStartTheServiceHearsInitPowerOnVolumeAndPowerIsOn)
{
    auto controller = start();
    // The loop has started once its first command is done: by then the
    // preamble's messages are out.
    post("vdc 3");
    ASSERT_TRUE(controller->waitForOutput("Volume delay count set to 3.", 10s));
    std::vector<Received> sent = takeMso();
    const Received booted {
        "changemso [{\"op\":\"add\",\"path\":\"/pipelineState\",\"value\":\"booted\"}]", 0};
    const auto first = std::find(sent.begin(), sent.end(), booted);
    ASSERT_NE(first, sent.end());
    sent.erase(sent.begin(), first);
    // The slot reads' reports to the service are the calibration tests'.
    const auto slotReport
        = [](const Received& m) { return m.bytes.find("\"path\":\"/cal/") != std::string::npos; };
    // Each slot's record and the calibration tool's state, six slots a round.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), slotReport), 2 * 6 * 2) << "two rounds";
    sent.erase(std::remove_if(sent.begin(), sent.end(), slotReport), sent.end());
    const std::vector<Received> expected = {
        booted,
        {"init null", 0},
        {"init { \"subcmd\" : \"powerOnVolReq\" }", 0},
        {"changemso [{\"op\":\"add\",\"path\":\"/powerIsOn\",\"value\":true}]", 0},
        booted,
        {"init null", 0},
    };
    EXPECT_EQ(sent, expected);
    post("q");
    EXPECT_EQ(controller->finish().status, 103);
}

TEST_F(ControllerTest, AQueuedCommandIsHandledByItsByteLength)
{
    auto controller = start();
    post(std::string("xyz 1\n\0", 7));
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_NE(result.output.find("Process command 'xyz 1\n' with 7 bytes from queue."), std::string::npos)
        << result.output;
}

TEST_F(ControllerTest, HeadroomIsClampedAndConsumed)
{
    auto controller = start();
    post("headroom 45");
    post("headroom -3");
    post("headroom");
    post("q");
    const ChildExit result = controller->finish();
    for (const char* line : {"Headroom must be less than 30dB.  Limited to 30dB.",
             "Setting maximum digital headroom to 30.0dB.", "Headroom must be greater than 0dB.  Limited to zero.",
             "Setting maximum digital headroom to 0.0dB.", "Maximum digital headroom is now 0.0dB."}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\nin:\n" << result.output;
    }
}

TEST_F(ControllerTest, IrcmdSendsOnlyACodeUpTo110ToTheService)
{
    auto controller = start();
    settle(*controller);
    post("ircmd 5");
    post("ircmd 111");
    post("ircmd");
    post("ircmd x");
    post("q");
    const ChildExit result = controller->finish();
    const std::vector<Received> expected = {{"ircmd [{\"src\":\"ir\",\"code\":5}]", 0}};
    EXPECT_EQ(takeMso(), expected);
    EXPECT_NE(result.output.find("Sending IR code:5 to MSO"), std::string::npos) << result.output;
}

struct EndCase {
    const char* name;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
    std::string message;
    int status;
};

class ControllerEndTest : public ControllerTest, public testing::WithParamInterface<EndCase> { };

TEST_P(ControllerEndTest, OnlyTheWordQOrWdtrigEndsTheController)
{
    auto controller = start();
    post(GetParam().message);
    const ChildExit result = controller->finish();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, GetParam().status) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Words, ControllerEndTest,
    testing::Values(EndCase {"Q", "q", 103}, EndCase {"RelayedQ", std::string("q\n\0", 3), 103},
        EndCase {"PaddedQ", "q ", 103},
        // wdtrig ends with status 999, which a shell sees as 999 mod 256.
        EndCase {"Wdtrig", "wdtrig", 999 & 0xFF}),
    CaseName {});

TEST_F(ControllerTest, OtherTextsBeginningWithQDoNotEndIt)
{
    auto controller = start();
    post("quux");
    post("vdc 7");
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_EQ(result.status, 103);
    EXPECT_NE(result.output.find("Volume delay count set to 7."), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(kQuit), result.output.rfind(kQuit));
}

TEST_F(ControllerTest, SigintEndsItWith101)
{
    auto controller = start();
    ASSERT_EQ(kill(controller->pid(), SIGINT), 0);
    const ChildExit result = controller->finish();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 101);
}

TEST_F(ControllerTest, EveryOneOfAThousandCommandsRunsOnceInOrder)
{
    auto controller = start();
    // The queue holds 100: a full queue makes this sender wait, never the
    // controller drop a command. The sender has a thread of its own, so that
    // the controller's output is read meanwhile.
    constexpr int kCommands = 1000;
    std::thread sender([this] {
        // A controller that stopped taking commands must not hang the test.
        const auto send = [this](const std::string& text) {
            timespec deadline {};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += 10;
            return mq_timedsend(_console, text.data(), text.size(), 1, &deadline) == 0;
        };
        for (int i = 0; i < kCommands && send("vdc " + std::to_string(i)); ++i) {
        }
        send("q");
    });
    const ChildExit result = controller->finish(60s);
    sender.join();
    EXPECT_EQ(result.status, 103);
    size_t from = 0;
    for (int i = 0; i < kCommands; ++i) {
        const std::string line = "Volume delay count set to " + std::to_string(i) + ".";
        const size_t at = result.output.find(line, from);
        ASSERT_NE(at, std::string::npos) << line;
        from = at + line.size();
        const std::string next = "Volume delay count set to " + std::to_string(i) + ".";
        ASSERT_EQ(result.output.find(next, from), std::string::npos) << "twice: " << line;
    }
}

TEST_F(ControllerTest, TheLineEditorEditsAndRecallsTheLastLine)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto controller = start(slave);
    const auto type = [&](const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    type("ab\bc\r");
    ASSERT_TRUE(controller->waitForOutput("Process command 'ac' from STDIN.", 10s));
    type("\033[A");
    ASSERT_TRUE(controller->waitForOutput("Up Arrow", 10s));
    type("\r");
    ASSERT_TRUE(controller->waitForOutput("Process command 'ac' from STDIN.", 10s));
    type("\177\177x\r");
    ASSERT_TRUE(controller->waitForOutput("Process command 'x' from STDIN.", 10s));
    type("q\r");
    const ChildExit result = controller->finish();
    EXPECT_EQ(result.status, 103) << result.output;
    close(master);
    close(slave);
}

// Start-up drives the board's lines, discovers the board (the QDM module
// held in reset until discovery releases it), writes the hardware-version
// file and, entering its loop, lifts the final output mute.
TEST_F(ControllerTest, StartsOnTheDiscoveredBoard)
{
    std::filesystem::remove("/var/lib/verdane/verdane_hw_ver.txt");
    auto controller = start();
    post("q");
    const ChildExit result = controller->finish();
    std::size_t from = 0;
    for (const std::string& text : std::vector<std::string> {"initGPIO start", "start board discovery",
             " !! Backplane port expander found; board ID = 5, version = 3", "MCU Version 6 found, OK.",
             "  Wrote 'Backplane HW: 3.  MIO HW: 1  DAC HW: 3' into /var/lib/verdane/verdane_hw_ver.txt.",
             kEntered}) {
        const std::size_t at = result.output.find(text, from);
        EXPECT_NE(at, std::string::npos) << text << "\n" << result.output;
        from = at == std::string::npos ? from : at;
    }
    std::ifstream file("/var/lib/verdane/verdane_hw_ver.txt");
    std::string written;
    std::getline(file, written, '\0');
    EXPECT_EQ(written, "Backplane HW: 3.  MIO HW: 1  DAC HW: 3");

    const std::vector<BoardLogEntry> log = boardLog(*_board);
    EXPECT_TRUE(inOrder(log, {"note i2c 2 0x29: held in reset", "gpio 267 value 0", "i2c 1 0x24 W[85 00] ok",
                                 "note i2c 2 0x29: starting", "gpio 267 value 1", "i2c 1 0x24 W[85 01] ok"}));
    EXPECT_EQ(countOf(log, "note i2c 2 0x29: starting"), 1U);
    // The outputs are released once the loop runs, and muted again by "q".
    std::vector<std::string> levels269;
    for (const BoardLogEntry& e : log) {
        if (e.text.rfind("gpio 269 value ", 0) == 0) {
            levels269.push_back(e.text);
        }
    }
    ASSERT_GE(levels269.size(), 2U);
    EXPECT_EQ(levels269[levels269.size() - 2], "gpio 269 value 1");
    EXPECT_EQ(levels269.back(), "gpio 269 value 0");
}

// On the simulated board: what the controller forwards reaches the QDM
// model byte for byte, and the module's replies reach the console.
class ControllerOnBoardTest : public ControllerTest {
protected:
    // The commands the QDM model received since the log was last cleared, as
    // its log quotes them, but for the mute manager's, sent on every run, and
    // the secondary output's clock, which follows each status the module
    // reports.
    std::vector<std::string> qdmReceived()
    {
        static const std::vector<std::string> routine = {"ssdm mute ", "ssdm clock "};
        const auto isRoutine = [](const std::string& line) {
            return std::any_of(routine.begin(), routine.end(),
                [&](const std::string& c) { return line.rfind("note i2c 2 0x29: command \"" + c, 0) == 0; });
        };
        std::vector<std::string> received = board.log("note i2c 2 0x29: command ");
        received.erase(std::remove_if(received.begin(), received.end(), isRoutine), received.end());
        return received;
    }
    static std::string got(const std::string& quoted)
    {
        return "note i2c 2 0x29: command \"" + quoted + "\"";
    }

    boardsim::BoardSimProcess board {fullBoard({"device 2 0x29 version 160 151"})};
};

// The controller's keyboard: a pseudo-terminal whose keys arrive one per
// main-loop pass, as a person types.
class Keyboard {
public:
    Keyboard() { EXPECT_EQ(openpty(&_master, &_slave, nullptr, nullptr, nullptr), 0); }
    ~Keyboard()
    {
        close(_master);
        close(_slave);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    int terminal() const { return _slave; }
    void type(const std::string& keys)
    {
        for (char key : keys) {
            ASSERT_EQ(write(_master, &key, 1), 1);
            std::this_thread::sleep_for(25ms);
        }
    }
    // The keys in one write, as a terminal sends an escape sequence.
    void burst(const std::string& keys)
    {
        ASSERT_EQ(write(_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    int _master = -1;
    int _slave = -1;
};

TEST_F(ControllerOnBoardTest, AnUnconsumedCommandReachesTheModuleWithItsExactBytes)
{
    auto controller = start(-1, &board);
    settle(*controller);
    post(std::string("xyz 1\n\0", 7));
    ASSERT_TRUE(controller->waitForOutput("with 7 bytes from queue.", 10s));
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_NE(result.output.find("Process command 'xyz 1\n' with 7 bytes from queue."), std::string::npos)
        << result.output;
    const std::vector<std::string> received = qdmReceived();
    ASSERT_FALSE(received.empty());
    // The model quotes control bytes in hexadecimal.
    EXPECT_NE(received.front().find("xyz 1"), std::string::npos) << received.front();
    const std::vector<std::string> wire = board.log("i2c 2 0x29 W[00 02 00 78 79 7A 20 31 0A 00]");
    EXPECT_EQ(wire.size(), 1U);
}

TEST_F(ControllerOnBoardTest, ABinaryBlockWithNulsReachesTheModuleWhole)
{
    auto controller = start(-1, &board);
    settle(*controller);
    std::string block = "sorelx";
    while (block.size() < 1012) {
        block.push_back(static_cast<char>(block.size() % 7 == 0 ? 0 : block.size() & 0xFF));
    }
    post(block);
    ASSERT_TRUE(controller->waitForOutput("with 1012 bytes from queue.", 10s));
    post("q");
    controller->finish();
    // The block went out in pieces after its length; the data pieces'
    // bytes, in order, are the block.
    const auto hex = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            char digits[4];
            std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", c);
            out += digits;
        }
        return out;
    };
    std::string sent;
    for (const std::string& line : board.log("i2c 2 0x29 W[00 ")) {
        const std::string header = "i2c 2 0x29 W[00 ";
        const std::string data = line.substr(header.size(), line.find(']') - header.size());
        if (line.find(" R[") != std::string::npos || data.compare(0, 5, "00 00") == 0) {
            continue; // a read, or the length at offset 0
        }
        if (data.find("73 73 64 6D") != std::string::npos) {
            continue; // an "ssdm" text: the mute manager's, the secondary output's clock
        }
        sent += (sent.empty() ? "" : " ") + data.substr(6); // after the two offset bytes
    }
    const std::string expected = hex(block);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(board.log("i2c 2 0x29 W[00 00 00 F4 03]").size(), 1U) << "the length, 1012 bytes";
    EXPECT_EQ(qdmReceived().size(), 1U) << "one command";
}

TEST_F(ControllerOnBoardTest, VerAndTheStatusWordsSendTheirOwnTexts)
{
    auto controller = start(-1, &board);
    settle(*controller);
    post("ver");
    ASSERT_TRUE(controller->waitForOutput("QDM version string: ", 10s));
    post("/");
    post("//x");
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_NE(result.output.find("Verdane avDirector version 4.91 built "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("QDM version string: QDM 160 v151"), std::string::npos) << result.output;
    EXPECT_EQ(qdmReceived(), (std::vector<std::string> {got("ver"), got("/"), got("//")}));
}

TEST_F(ControllerOnBoardTest, ASecondControllerIsRefusedAndTheFirstServesEveryCommand)
{
    auto controller = start(-1, &board);
    settle(*controller);
    const ChildExit second = runProgram({AVDIRECTOR}, "");
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.status, 255) << second.output; // -1
    EXPECT_NE(second.output.find(
                  "\033[31mAnother avDirector controller holds the lock /var/lib/verdane/avDirector.lock; exiting."),
        std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find(kEntered), std::string::npos) << second.output;

    // The relay takes no lock: its line reaches the running controller.
    const ChildExit relay = runProgram({AVDIRECTOR, "-relay"}, "vdc 6\n");
    EXPECT_EQ(relay.status, 0) << relay.output;
    ASSERT_TRUE(controller->waitForOutput("Volume delay count set to 6.", 10s));

    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        const std::string word = "xyz " + std::to_string(i);
        post(word);
        expected.push_back(got(word));
    }
    post("q");
    EXPECT_EQ(controller->finish().status, 103);
    EXPECT_EQ(qdmReceived(), expected);
}

// The mute-request line starts released: the first pass arms the timed
// unmute, which lifts the output mute 100 ms later; "q" mutes the outputs
// again before the program ends.
TEST_F(ControllerOnBoardTest, TheOutputsAreUnmutedAfterStartAndMutedByQ)
{
    auto controller = start(-1, &board);
    post("vdc 3");
    ASSERT_TRUE(controller->waitForOutput("Volume delay count set to 3.", 10s));
    post("q");
    EXPECT_EQ(controller->finish().status, 103);
    const std::vector<BoardLogEntry> log = boardLog(board);
    EXPECT_TRUE(inOrder(log, {got("ssdm mute off"), "gpio 269 value 1", got("ssdm mute on"), "gpio 269 value 0"}));
    std::string last269;
    std::string lastCommand;
    for (const BoardLogEntry& e : log) {
        if (e.text.rfind("gpio 269 value ", 0) == 0) {
            last269 = e.text;
        } else if (e.text.rfind("note i2c 2 0x29: command ", 0) == 0) {
            lastCommand = e.text;
        }
    }
    EXPECT_EQ(last269, "gpio 269 value 0");
    EXPECT_EQ(lastCommand, got("ssdm mute on"));
}

// The service's replay ends with the user mute it saved; "smute on" as
// that last command starts the unit unmuted and tells the service so.
TEST_F(ControllerOnBoardTest, SmuteOnAsTheLastInitCommandUnmutes)
{
    auto controller = start(-1, &board);
    settle(*controller);
    post("smute on");
    ASSERT_TRUE(controller->waitForOutput("Received smute on as last init command.", 10s));
    post("smute on");
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_NE(result.output.find("processed smute on"), std::string::npos) << result.output;
    EXPECT_EQ(
        takeMso(), (std::vector<Received> {{"changemso [{\"op\":\"add\",\"path\":\"/muted\",\"value\":false}]", 0}}));
    EXPECT_EQ(qdmReceived(), (std::vector<std::string> {got("smute off"), got("smute on")}));
}

TEST_F(ControllerOnBoardTest, TheModulesReplyToAForwardedCommandIsPrinted)
{
    auto controller = start(-1, &board);
    settle(*controller);
    post("quux");
    post("q");
    const ChildExit result = controller->finish();
    EXPECT_EQ(result.status, 103);
    EXPECT_EQ(qdmReceived(), (std::vector<std::string> {got("quux")}));
    EXPECT_NE(result.output.find("ok\r\n"), std::string::npos) << result.output;
}

// While a VRX service menu is current the menu reads every key; only what
// is typed at the controller's own line reaches the QDM module.
TEST_F(ControllerOnBoardTest, AMenuTakesEveryKeyUntilItIsLeft)
{
    Keyboard keys;
    // Start-up leaves the status prints off only without the debug flag
    // file (its trace shows no HDMI).
    std::filesystem::remove("/var/lib/verdane/avDirector_dbg.txt");
    auto controller = start(keys.terminal(), &board);
    settle(*controller);
    const auto type = [&](const std::string& typed) { keys.type(typed); };
    type("vrxevm\r");
    // F1's five bytes arrive together; none may reach the controller's line.
    keys.burst("\033[11~");
    ASSERT_TRUE(controller->waitForOutput("Status Prints restored.", 10s));
    type("x\r");
    type("xyz 1\r");
    for (int i = 0; i < 1000 && qdmReceived().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    type("q\r");
    const ChildExit result = controller->finish();
    EXPECT_EQ(result.status, 103) << result.output;
    const std::size_t detected = result.output.find("Detected ver:62 sw:55.3");
    EXPECT_NE(detected, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("VRX-VAZ: Status Change Prints disabled.", detected), std::string::npos)
        << result.output;
    EXPECT_EQ(qdmReceived(), std::vector<std::string> {got("xyz 1")});
}

// The VRX service menus in the running program: the main menu follows the
// module's power mode, and the main loop raises a hot-plug line that the
// input menu lowered, 750 ms later.
TEST_F(ControllerOnBoardTest, TheServiceMenusFollowThePowerModeAndTheLoopRaisesHotPlug)
{
    Keyboard keys;
    auto controller = start(keys.terminal(), &board);
    const auto type = [&](const std::string& typed) { keys.type(typed); };
    const auto vrxFrames = [&](const std::string& bytes) { return board.log("i2c 1 0x5C W[" + bytes + "]"); };
    type("vrxevm\r");
    ASSERT_TRUE(controller->waitForOutput("VRX-VAZ MAIN MENU", 10s));
    type("power deepsleep\r");
    ASSERT_TRUE(controller->waitForOutput("Deep Sleep standby modes not supported on ZIDU.", 10s));
    type("sys\r");
    ASSERT_TRUE(controller->waitForOutput("Error: INVALID_SELECTION", 10s));
    EXPECT_TRUE(vrxFrames("04 0A CA").empty()) << "nothing sent for deep sleep";
    type("power on\r");
    type("sys\r");
    ASSERT_TRUE(controller->waitForOutput("System Configuration Menu", 10s)) << controller->output();
    const std::vector<BoardLogEntry> log = boardLog(board);
    EXPECT_TRUE(inOrder(log, {"i2c 1 0x5C W[04 0B C2 00 04]", "i2c 1 0x5C W[04 0A CA 00 04] ok"}));

    type("x\rin\r");
    ASSERT_TRUE(controller->waitForOutput("Input Configuration Menu", 10s));
    type("tglhpd 2\r");
    std::this_thread::sleep_for(1500ms);
    type("x\rx\rq\r");
    EXPECT_EQ(controller->finish().status, 103);
    const std::vector<BoardLogEntry> hotPlug = boardLog(board, "i2c 1 0x5C W[04 00 CA ");
    std::vector<std::size_t> at;
    ASSERT_TRUE(inOrder(hotPlug, {"i2c 1 0x5C W[04 00 CA 0A F9] ok", "i2c 1 0x5C W[04 00 CA 8A F9] ok"}, &at));
    const long long low = hotPlug[at[1]].micros - hotPlug[at[0]].micros;
    EXPECT_GE(low, 750000);
    EXPECT_LE(low, 1000000); // one pass of the loop at most
}

// The power microcontroller, end to end: the controller records its
// revision and installs the remotes at start, and its loop serves the
// requests: the next-HDMI key of the unit's remote goes to the service.
TEST_F(ControllerTest, TheLoopServesThePowerMcuAndMainsFailureHalts)
{
    std::filesystem::copy_file(POWER_CONTROL_STANDIN, "/opt/verdane/power-control.sh",
        std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove("/var/lib/verdane/power-control.txt");
    auto controller = start();
    ASSERT_TRUE(controller->waitForOutput("mcu_init() installs IR remotes.", 10s));
    std::ifstream version("/var/lib/verdane/backplane_version.txt");
    std::string revision;
    std::getline(version, revision);
    EXPECT_EQ(revision, "6");
    const std::vector<std::string> remotes = _board->must("device 1 0x24 remotes");
    ASSERT_FALSE(remotes.empty());
    EXPECT_EQ(remotes.front().rfind("slot 0 address 0x36C9 power-on 0x26D9", 0), 0U) << remotes.front();

    // The remote is obeyed once the unit is on.
    post("init complete");
    ASSERT_TRUE(controller->waitForOutput("AvrPowerState_STANDBY_to_ON: Assert triggers.", 10s));
    post("vdc 3");
    ASSERT_TRUE(controller->waitForOutput("Volume delay count set to 3.", 10s));
    (void)takeMso(); // start-up's and "init complete"'s
    _board->must("device 1 0x24 ir 0x36C9 0x4DB2");
    std::vector<Received> sent;
    for (int i = 0; i < 200 && sent.empty(); ++i) {
        sent = takeMso();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent.back().bytes, R"(ircmd [{"src":"ir","code":21}])");

    _board->must("device 1 0x24 power-fail");
    std::string halted;
    for (int i = 0; i < 200 && halted.empty(); ++i) {
        std::ifstream record("/var/lib/verdane/power-control.txt");
        std::getline(record, halted);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(halted, "halt avDirector");
    // The halt ends the controller as the system's end would: SIGINT.
    EXPECT_EQ(controller->finish().status, 101);
}

} // namespace
