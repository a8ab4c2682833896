// The AV controller inside the whole program on the unit's simulated board,
// in the sandbox: start-up's wait for the QDM module and what a key does to
// it, a VRX module that fails its boot, the watchdog at the end, and the
// input words as the QDM module, the VRX module and the chips receive them.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "ControllerQueues.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Start-up's last line before the loop.
const std::string kEntered = "Watchdog is enabled at 20 seconds.";
const std::string kWaiting = "Waiting for initial NIC from QDM...";
const std::string kQdmCommand = "note i2c 2 0x29: command \"";
constexpr char kQdmVersionFile[] = "/var/lib/verdane/QDM_version.txt";
// The backplane's input multiplexer (its expander's output register,
// behind the bus switch) and the CS42528 codec.
const std::string kMuxWrite = "i2c 1 0x27 W[02 ";
const std::string kCodecWrite = "i2c 2 0x4C W[";

bool contains(const Strings& texts, const std::string& text)
{
    return std::ranges::find(texts, text) != texts.end();
}

std::string fileText(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class AvCtrlProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(_queues.console(), static_cast<mqd_t>(-1)) << std::strerror(errno);
        std::filesystem::remove(kQdmVersionFile);
    }
    void TearDown() override
    {
        if (_master >= 0) {
            close(_master);
            close(_slave);
        }
    }

    // The unit's board with every slot filled and `more` on top, and the
    // controller started on it; a console on a pseudo-terminal when asked.
    // It comes on as after a power-up, or starts in `powerState` when one is
    // named.
    void start(const Strings& more, bool terminal = false, const char* powerState = nullptr)
    {
        Strings commands = boardsim::BoardSimProcess::boardFile("unit");
        commands.insert(commands.end(), more.begin(), more.end());
        _board = std::make_unique<boardsim::BoardSimProcess>(commands);
        if (terminal) {
            ASSERT_EQ(openpty(&_master, &_slave, nullptr, nullptr, nullptr), 0);
        }
        setenv("VERDANE_BOARD_SIM", _board->seamSocket().c_str(), 1);
        if (powerState != nullptr) {
            setenv("VERDANE_TEST_POWER_STATE", powerState, 1);
        }
        _controller = std::make_unique<ChildProcess>(Strings {AVDIRECTOR}, terminal ? _slave : -1);
        unsetenv("VERDANE_BOARD_SIM");
        unsetenv("VERDANE_TEST_POWER_STATE");
    }
    // Started on with the QDM module up at once, and the loop running.
    void startRunning(const Strings& more = {})
    {
        Strings all {"device 2 0x29 boot-time 0"};
        all.insert(all.end(), more.begin(), more.end());
        start(all, false, "ON");
        ASSERT_TRUE(_controller->waitForOutput(kEntered, 20s)) << _controller->output();
        // The loop's first pass takes the QDM's announcement and sends the
        // initial commands again; a word done after it marks the end of
        // start-up's traffic. The words' own markers count from 1.
        ASSERT_TRUE(_controller->waitForOutput("Text Message from QDM:", 10s)) << _controller->output();
        post("vdc 0");
        ASSERT_TRUE(_controller->waitForOutput("Volume delay count set to 0.", 10s)) << _controller->output();
    }
    void type(const std::string& keys)
    {
        ASSERT_EQ(write(_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void post(const std::string& bytes)
    {
        ASSERT_EQ(mq_send(_queues.console(), bytes.data(), bytes.size(), 1), 0) << std::strerror(errno);
    }
    // Posts the word on a board log cleared first and returns once the
    // loop has finished it: the loop takes one command at a time, so a
    // later word's reply marks the end.
    void word(const std::string& text)
    {
        _board->clearLog();
        _output = _controller->output().size();
        post(text);
        const std::string marker = "Volume delay count set to " + std::to_string(++_marker) + ".";
        post("vdc " + std::to_string(_marker));
        ASSERT_TRUE(_controller->waitForOutput(marker, 10s)) << text;
    }
    // What the controller printed since the last word was posted.
    std::string printed() const { return _controller->output().substr(_output); }
    // The texts the QDM module received since the last word, without the
    // marker's own.
    Strings qdmTexts()
    {
        Strings out;
        for (const std::string& line : _board->log(kQdmCommand)) {
            std::string text = line.substr(kQdmCommand.size(), line.size() - kQdmCommand.size() - 1);
            // Not the mute manager's "ssdm mute" texts: these tests are
            // about the selections.
            if (text.rfind("vdc ", 0) != 0 && text != "ssdm mute on" && text != "ssdm mute off") {
                out.push_back(std::move(text));
            }
        }
        return out;
    }
    // The frames that set something on the VRX module since the last word:
    // item, 16-bit, 32-bit and block writes (0xCA to 0xCD). Reads are left
    // out, as the loop's HDMI service polls the module on its own.
    Strings vrxWrites()
    {
        Strings out;
        for (std::string& line : _board->log("i2c 1 0x5C W[")) {
            static constexpr std::string_view kFrame = "i2c 1 0x5C W[";
            const std::string_view command = std::string_view(line).substr(kFrame.size() + 6, 2);
            if (command == "CA" || command == "CB" || command == "CC" || command == "CD") {
                out.push_back(std::move(line));
            }
        }
        return out;
    }
    ChildExit quit()
    {
        post("q");
        return _controller->finish(20s);
    }

    ControllerQueues _queues;
    int _master = -1;
    int _slave = -1;
    std::unique_ptr<boardsim::BoardSimProcess> _board;
    std::unique_ptr<ChildProcess> _controller;
    std::size_t _output = 0;
    int _marker = 0;
};

// The dots between the wait line and the next line.
std::size_t dotsAfterWaiting(const std::string& output)
{
    const std::size_t from = output.find(kWaiting);
    if (from == std::string::npos) {
        return 0;
    }
    const std::size_t begin = from + kWaiting.size();
    const std::size_t end = output.find('\n', begin + 2);
    return static_cast<std::size_t>(std::count(output.begin() + static_cast<long>(begin),
        output.begin() + static_cast<long>(end == std::string::npos ? output.size() : end), '.'));
}

TEST_F(AvCtrlProgram, StartUpWaitsForTheQdmPrintingADotASecond)
{
    // A wait is 1000 checks of the line, 1 ms apart: at least a second, and
    // longer when each check is slow (sanitizers, a loaded machine), so the
    // boot lasts long enough for one dot however slow the checks are.
    start({"device 2 0x29 boot-time 6000"});
    ASSERT_TRUE(_controller->waitForOutput(kEntered, 30s)) << _controller->output();
    const std::size_t dots = dotsAfterWaiting(_controller->output());
    EXPECT_GE(dots, 1U) << _controller->output();
    EXPECT_LE(dots, 6U) << _controller->output();
    EXPECT_EQ(_controller->output().find("gDontRebootNow"), std::string::npos);
    EXPECT_EQ(quit().status, 103);
}

TEST_F(AvCtrlProgram, QTypedWhileTheQdmNeverComesUpStopsTheWatchdogAndEnds106)
{
    start({"device 2 0x29 boot-time 600000"}, true);
    ASSERT_TRUE(_controller->waitForOutput(kWaiting, 20s)) << _controller->output();
    _board->clearLog();
    type("q");
    const ChildExit result = _controller->finish(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 106) << result.output;
    EXPECT_NE(result.output.find("Set gDontRebootNow."), std::string::npos);
    EXPECT_NE(result.output.find("Exiting from initSystem on 'q'."), std::string::npos);
    EXPECT_EQ(_board->log("i2c 1 0x24 W[8F"), Strings {"i2c 1 0x24 W[8F 00] ok"});
}

TEST_F(AvCtrlProgram, AnyOtherKeyGoesOnWithEveryQdmCommandSkipped)
{
    start({"device 2 0x29 boot-time 600000"}, true);
    ASSERT_TRUE(_controller->waitForOutput(kWaiting, 20s)) << _controller->output();
    type("x");
    ASSERT_TRUE(_controller->waitForOutput(kEntered, 20s)) << _controller->output();
    const std::string& out = _controller->output();
    EXPECT_NE(out.find("Set gDontRebootNow."), std::string::npos) << out;
    EXPECT_NE(out.find("Interrupt waiting for QDM NIC on key press."), std::string::npos) << out;
    // A command that went out would have met a module still booting.
    const std::string startUp = out.substr(0, out.find(kEntered));
    EXPECT_NE(startUp.find("--Skipping sendCommandToQDM() as QDM is not up."), std::string::npos) << out;
    EXPECT_EQ(startUp.find("communicating with QDM"), std::string::npos) << out;
    EXPECT_EQ(fileText(kQdmVersionFile), "50: ");
    EXPECT_EQ(quit().status, 103);
}

TEST_F(AvCtrlProgram, AVrxRunningItsApplicationAtOnceAfterItsResetFailsStep9AndTheLoopRuns)
{
    startRunning({"device 1 0x5C fault application-at-reset"});
    const std::string& out = _controller->output();
    EXPECT_NE(out.find("Failed at step 3."), std::string::npos) << out;
    EXPECT_NE(out.find("System Initialization Failed.  Error Code 9."), std::string::npos) << out;
    word("sng");
    EXPECT_NE(printed().find("SNG input config."), std::string::npos) << printed();
    EXPECT_EQ(quit().status, 103);
}

TEST_F(AvCtrlProgram, QStopsTheWatchdogBeforeTheEnd)
{
    startRunning();
    const ChildExit result = quit();
    EXPECT_EQ(result.status, 103);
    const Strings writes = _board->log("i2c 1 0x24 W[8F");
    ASSERT_GE(writes.size(), 2U);
    EXPECT_EQ(writes.front(), "i2c 1 0x24 W[8F 0A] ok") << "start-up arms the 20 s watchdog";
    EXPECT_EQ(writes.back(), "i2c 1 0x24 W[8F 00] ok");
}

TEST_F(AvCtrlProgram, AnHdmiWordSelectsTheModuleInputAndSwitchesTheQdmToHdmi)
{
    // Audio status of input 2: sync, audio present, no error, packet type
    // 0, frequency code 3, layout 0; the module's mute line high.
    // Set once start-up's reset of the module is over.
    startRunning();
    for (const char* command : {"status 0x01 0x90 1", "status 0x01 0x38 1", "status 0x01 0x39 0",
             "status 0x01 0x3C 0", "status 0x01 0x3A 3", "status 0x01 0x3B 0", "hmute off"}) {
        _board->must(std::string("device 1 0x5C ") + command);
    }
    word("h2");
    EXPECT_NE(printed().find("Input HDMI 2."), std::string::npos) << printed();
    EXPECT_TRUE(contains(vrxWrites(), "i2c 1 0x5C W[04 00 CA 0A 01] ok")) << testing::PrintToString(vrxWrites());
    // The selection's own commands come first, the secondary output on
    // automatic following the new input among them; the format detector
    // may follow once the loop's services see the new input.
    const Strings expected {"rmute on", "idle", "dib 7 3", "ib 00 00 01", "ssdm on", "ssdm clock off", "rac", "inp 00",
        "rmute on", "sic 6 4 1", "mch 00"};
    const Strings texts = qdmTexts();
    ASSERT_GE(texts.size(), expected.size()) << testing::PrintToString(texts);
    EXPECT_EQ(Strings(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << testing::PrintToString(texts);
    EXPECT_EQ(quit().status, 103);
}

TEST_F(AvCtrlProgram, HdmiWordsBeyondTheModulesInputsAreConsumedWithNoTraffic)
{
    startRunning({"device 1 0x5C ports 2 2"});
    word("h3");
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    EXPECT_TRUE(vrxWrites().empty()) << testing::PrintToString(vrxWrites());
    EXPECT_EQ(printed().find("is not a command"), std::string::npos) << printed();
    word("none");
    EXPECT_NE(printed().find("Input NONE."), std::string::npos) << printed();
    EXPECT_TRUE(contains(qdmTexts(), "inp 00")) << testing::PrintToString(qdmTexts());
    EXPECT_TRUE(contains(vrxWrites(), "i2c 1 0x5C W[04 00 CA FE 01] ok")) << testing::PrintToString(vrxWrites());
    EXPECT_EQ(quit().status, 103);
}

std::size_t countOf(const Strings& texts, std::string_view prefix)
{
    return static_cast<std::size_t>(
        std::ranges::count_if(texts, [&](const std::string& t) { return t.starts_with(prefix); }));
}

TEST_F(AvCtrlProgram, ZaphLatencyAndTheFirstRac)
{
    startRunning();
    word("sec off");
    const struct {
        const char* word;
        std::size_t constant; // "latency constant 120"
        std::size_t minimum; // "latency minimum"
        std::size_t rac;
    } cases[] = {
        {"zaph", 1, 0, 1},
        {"zaph", 0, 0, 0},
        {"h1", 0, 1, 0},
        {"a1", 0, 0, 0},
        {"spdif1", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        word(c.word);
        const Strings qdm = qdmTexts();
        EXPECT_EQ(countOf(qdm, "latency constant 120"), c.constant) << testing::PrintToString(qdm);
        EXPECT_EQ(countOf(qdm, "latency minimum"), c.minimum) << testing::PrintToString(qdm);
        EXPECT_EQ(countOf(qdm, "rac"), c.rac) << testing::PrintToString(qdm);
    }
    EXPECT_EQ(quit().status, 103);
}

TEST_F(AvCtrlProgram, ConverterAndReceiverWordsSetTheRateTheMultiplexerAndTheCodec)
{
    startRunning();
    const struct {
        const char* word;
        const char* printed;
        Strings qdm; // in this order, others between
        Strings chips; // writes, in this order, others between
    } cases[] = {
        {"a1 47000", "Invalid sample rate 47000 reset to 44100", {"dib 3 1", "inp 02"}, {kMuxWrite + "03]"}},
        {"a1 96", "a1, Input stereo analog 1, 96 Hz.", {"dib 6 2"}, {kCodecWrite + "03 58]"}},
        {"spdif 7", "SPDIF input 7 is not supported.", {}, {}},
        {"xar", "fake ARC input selected.", {}, {kCodecWrite + "1F 07]"}},
        {"aes", "Input AES.", {}, {kCodecWrite + "1F 06]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        word(c.word);
        EXPECT_NE(printed().find(c.printed), std::string::npos) << printed();
        const Strings qdm = qdmTexts();
        auto at = qdm.begin();
        for (const std::string& text : c.qdm) {
            at = std::find(at, qdm.end(), text);
            EXPECT_NE(at, qdm.end()) << text << " in " << testing::PrintToString(qdm);
        }
        if (c.qdm.empty() && c.chips.empty()) {
            EXPECT_TRUE(qdm.empty()) << "selects nothing: " << testing::PrintToString(qdm);
        }
        const std::vector<BoardLogEntry> log = boardLog(*_board, "i2c ");
        EXPECT_TRUE(inOrder(log, c.chips));
    }
    EXPECT_EQ(quit().status, 103);
}

} // namespace
