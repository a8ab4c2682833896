// The controller's start-up, its power states and the QDM module's
// recovery, end to end: avDirector on the simulated board, with the
// controller-state service's stand-in reading /mq__mso and answering with
// its start-up replay and "init complete", and the unit's scripts' stand-ins
// under /opt/verdane. Runs in the sandbox.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "QueueMessages.h"
#include "msoservice_harness.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mqueue.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr char kConsole[] = "/mq__console";
constexpr char kMso[] = "/mq__mso";
constexpr char kLib[] = "/var/lib/verdane/";
const std::string kStarted = "Watchdog is enabled at 20 seconds.";
const std::string kQdmCommand = "note i2c 2 0x29: command ";
const std::string kProgressDone = "changemso [{\"op\":\"replace\",\"path\":\"/stat/updateprogmsg\", "
                                  "\"value\":{\"updating\" : false, \"title\" : \"your title\"}}]";
std::string poweringDown(const std::string& fastStart)
{
    return "changemso [{\"op\":\"replace\",\"path\":\"/stat/updateprogmsg\", \"value\":{\"updating\" : true, "
           "\"title\" : \"Powering Down\", \"msg\" : \"Fast Start : "
        + fastStart + "\"}}]";
}
// The initial commands, as the QDM model quotes them, up to the slot reads.
const Strings kInitialCommands = {"rmute delay 150&rv 5", "tl 0 ", "peq all on", "sorel peq before", "tmute enable",
    "dts acomp on", "auro hs on"};

std::string patch(const std::string& op, const std::string& path, const std::string& value)
{
    return "changemso [{\"op\":\"" + op + "\",\"path\":\"" + path + "\",\"value\":" + value + "}]";
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Strings fileLines(const std::string& path)
{
    Strings lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class PowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        mq_unlink(kMso);
        _console = createFreshQueue(kConsole, 100, 1024);
        ASSERT_NE(_console, static_cast<mqd_t>(-1));
        for (const char* script : {"power-log.sh", "power-control.sh", "check_boot_files.sh"}) {
            fs::copy_file(std::string(STANDINS) + "/" + script, std::string("/opt/verdane/") + script,
                fs::copy_options::overwrite_existing);
        }
        for (const char* file : {"power-log.txt", "power-control.txt", "check_boot_files.txt", "avDirector_dbg.txt",
                 "avDirector_dqdm.txt", "initialCmds.txt", "avDirect_version.txt", "hdmi_fw_ver.txt"}) {
            fs::remove(std::string(kLib) + file);
        }
        fs::remove("/dev/shm/goto_sleep.true");
    }
    void TearDown() override
    {
        if (_controller && _controller->alive()) {
            (void)_controller->stop(SIGKILL);
        }
        _service.reset();
        mq_close(_console);
        mq_unlink(kConsole);
        mq_unlink(kMso);
    }

    // The board, then the service's stand-in (replaying `replay` before its "init
    // complete") and the controller.
    void start(const Strings& boardCommands = {}, const Strings& replay = {}, ChildOptions options = {})
    {
        Strings commands = boardsim::BoardSimProcess::boardFile("unit");
        commands.emplace_back("device 2 0x29 boot-time 0");
        commands.insert(commands.end(), boardCommands.begin(), boardCommands.end());
        _board = std::make_unique<boardsim::BoardSimProcess>(commands);
        msoservice::harness::StandIn::Options service;
        std::string list;
        for (const std::string& word : replay) {
            list += (list.empty() ? "\"" : ", \"") + word + "\"";
        }
        service.config = "{\"replay\": [" + list + "]}";
        _service = std::make_unique<msoservice::harness::StandIn>(service);
        setenv("VERDANE_BOARD_SIM", _board->seamSocket().c_str(), 1);
        Strings argv = {AVDIRECTOR};
        argv.insert(argv.end(), _arguments.begin(), _arguments.end());
        _controller = std::make_unique<ChildProcess>(argv, options);
        unsetenv("VERDANE_BOARD_SIM");
    }
    void startOn(const Strings& replay = {})
    {
        start({}, replay);
        ASSERT_TRUE(waitMq(patch("add", "/pipelineState", "\"running\""), 20s));
        ASSERT_TRUE(waitTriggers(0x0F));
    }

    void post(const std::string& text) { ASSERT_EQ(mq_send(_console, text.data(), text.size(), 1), 0); }
    bool waitOutput(const std::string& text, std::chrono::milliseconds timeout = 20s)
    {
        return _controller->waitForOutput(text, timeout);
    }

    // Waits until the controller has printed `text` `n` times.
    bool waitOutputCount(const std::string& text, std::size_t n)
    {
        return testkit::eventually(
            [&] {
                (void)_controller->waitForOutput("\x01", 20ms); // reads what came meanwhile
                std::size_t count = 0;
                for (std::size_t at = _controller->output().find(text); at != std::string::npos;
                     at = _controller->output().find(text, at + 1)) {
                    ++count;
                }
                return count >= n;
            },
            20s);
    }

    // What the stand-in read from /mq__mso, in order.
    Strings mq() const
    {
        Strings texts;
        for (const auto& e : _service->events([](const auto& e) { return e.event == "mq"; })) {
            texts.push_back(e.text);
        }
        return texts;
    }
    bool waitMq(const std::string& text, std::chrono::milliseconds timeout = 20s, std::size_t count = 1) const
    {
        return testkit::eventually(
            [&] {
                const Strings texts = mq();
                return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text)) >= count;
            },
            timeout);
    }
    // The commands the QDM model received, as texts.
    Strings qdm() const
    {
        Strings texts;
        for (const std::string& line : _board->log(kQdmCommand)) {
            texts.push_back(line.substr(kQdmCommand.size() + 1, line.size() - kQdmCommand.size() - 2));
        }
        return texts;
    }
    std::vector<BoardLogEntry> log(const std::string& prefix) { return boardLog(*_board, prefix); }
    // The trigger outputs: port 0 of the MIO board's expander.
    std::vector<BoardLogEntry> triggerWrites() { return log("i2c 2 0x21 W[02 "); }
    bool waitTriggers(int bits)
    {
        char entry[32];
        std::snprintf(entry, sizeof entry, "i2c 2 0x21 W[02 %02X]", bits);
        return testkit::eventually([&] { return !log(entry).empty(); }, 20s);
    }
    bool waitPowerLog(const std::string& line)
    {
        return testkit::eventually(
            [&] {
                const Strings lines = fileLines(std::string(kLib) + "power-log.txt");
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            20s);
    }

    mqd_t _console = static_cast<mqd_t>(-1);
    Strings _arguments; // the controller's command line
    std::unique_ptr<boardsim::BoardSimProcess> _board;
    std::unique_ptr<msoservice::harness::StandIn> _service;
    std::unique_ptr<ChildProcess> _controller;
};

// The index of each of `want` in `in`, in order; -1 for one not found after
// the one before.
std::vector<long> positions(const Strings& in, const Strings& want)
{
    std::vector<long> at;
    auto from = in.begin();
    for (const std::string& w : want) {
        const auto found = std::find(from, in.end(), w);
        at.push_back(found == in.end() ? -1 : found - in.begin());
        from = found == in.end() ? from : found + 1;
    }
    return at;
}

testing::AssertionResult inOrder(const Strings& in, const Strings& want)
{
    const std::vector<long> at = positions(in, want);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (at[i] < 0) {
            std::string all;
            for (const std::string& s : in) {
                all += "\n  " + s;
            }
            return testing::AssertionFailure() << "missing or out of order: " << want[i] << "\nin:" << all;
        }
    }
    return testing::AssertionSuccess();
}

// Without the debug flag file the QDM module traces nothing and the queue's
// commands are not echoed, whatever -tl asked; the version files are
// written; the initial commands, the power microcontroller's settings and
// the first messages to the controller-state service go out in order.
TEST_F(PowerTest, StartUpWithoutTheDebugFlag)
{
    _arguments = {"-tl400"};
    start();
    ASSERT_TRUE(waitOutput(kStarted));
    ASSERT_TRUE(waitMq("init null"));
    post("vdc 3");
    ASSERT_TRUE(waitOutput("Volume delay count set to 3."));
    EXPECT_EQ(_controller->output().find("from queue."), std::string::npos);
    const Strings got = qdm();
    EXPECT_EQ(std::find(got.begin(), got.end(), "tl 400 "), got.end());

    // "4.91 Built ", the build date ("Mmm dd yyyy"), ", ", the time, a line feed.
    const std::string version = fileText(std::string(kLib) + "avDirect_version.txt");
    const std::string example = "4.91 Built Dec 18 2026, 03:32:03\n";
    ASSERT_EQ(version.size(), example.size()) << version;
    EXPECT_EQ(version.substr(0, 11), example.substr(0, 11)) << version;
    EXPECT_EQ(version.substr(22, 2), ", ") << version;
    EXPECT_EQ(version.back(), '\n');
    EXPECT_EQ(fileText(std::string(kLib) + "hdmi_fw_ver.txt"), "62.55.3");

    Strings initial = kInitialCommands;
    for (int slot = 0; slot < 6; ++slot) {
        initial.push_back("slot " + std::to_string(slot));
    }
    initial.emplace_back("ssdm vol -20.0");
    EXPECT_TRUE(inOrder(qdm(), initial));

    EXPECT_TRUE(::inOrder(log("i2c 1 0x24 W["), {"i2c 1 0x24 W[81 00]", "i2c 1 0x24 W[8F 0A]", "i2c 1 0x24 W[82 17]"}));
    EXPECT_TRUE(inOrder(mq(),
        // The VRX model's eARC receiver reports link 0 and mode 0.
        {kProgressDone, "changemso [{\"op\":\"replace\",\"path\":\"/stat/earcLinkStatus\",\"value\":\"TIMEOUT, mode:NONE\"}]",
            "changemso [{\"op\":\"replace\",\"path\":\"/stat/TVSoundSrc\",\"value\":\" \"}]",
            patch("add", "/pipelineState", "\"booted\""), "init null"}));
}

TEST_F(PowerTest, TheDebugFlagTracesTheModuleAndTheQueue)
{
    std::ofstream(std::string(kLib) + "avDirector_dbg.txt") << "\n";
    start();
    ASSERT_TRUE(waitOutput("'/var/lib/verdane/avDirector_dbg.txt' exists.  Logging enabled."));
    post("vdc 3");
    ASSERT_TRUE(waitOutput("Process command 'vdc 3' with 5 bytes from queue."));
    const Strings got = qdm();
    EXPECT_NE(std::find(got.begin(), got.end(), "tl 400 "), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "tl 0 "), got.end());
}

// The stand-in's "init complete" ends the start: the service hears
// "running" first, then the triggers come on one by one, a second apart. A
// second "init complete" only sets them all again.
TEST_F(PowerTest, InitCompleteTurnsTheUnitOnAndTheTriggersStepUp)
{
    startOn();
    const Strings before = mq();
    // After discovery's own write of 0.
    std::vector<BoardLogEntry> steps = triggerWrites();
    ASSERT_EQ(steps.size(), 5U);
    EXPECT_EQ(steps.front().text.substr(0, 19), "i2c 2 0x21 W[02 00]");
    steps.erase(steps.begin());
    const char* const bits[] = {"01", "03", "07", "0F"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].text.substr(0, 19), std::string("i2c 2 0x21 W[02 ") + bits[i] + "]");
        if (i > 0) {
            EXPECT_GE(steps[i].micros - steps[i - 1].micros, 900000) << i;
        }
    }

    post("init complete");
    post("vdc 4");
    ASSERT_TRUE(waitOutput("Volume delay count set to 4."));
    EXPECT_EQ(triggerWrites().size(), 6U);
    EXPECT_EQ(triggerWrites().back().text.substr(0, 19), "i2c 2 0x21 W[02 0F]");
    EXPECT_EQ(mq(), before);
}

// A start that finds /dev/shm/goto_sleep.true goes back to sleep at "init
// complete", keeping an input chosen meanwhile for the next wake-up; the
// power microcontroller's fast wake-up then brings the unit on with it.
TEST_F(PowerTest, GotoSleepSendsTheUnitBackToStandbyAndAFastWakeBringsItOn)
{
    std::ofstream("/dev/shm/goto_sleep.true") << "\n";
    start({}, {"h2"});
    ASSERT_TRUE(waitMq(patch("add", "/pipelineState", "\"ready\"")));
    ASSERT_TRUE(waitMq(patch("add", "/powerIsOn", "false")));
    EXPECT_FALSE(fs::exists("/dev/shm/goto_sleep.true"));
    EXPECT_TRUE(waitPowerLog("avDirector: /dev/shm/goto_sleep.true exists. We should go back to sleep."));
    const Strings got = qdm();
    EXPECT_NE(std::find(got.begin(), got.end(), "h2"), got.end());
    EXPECT_FALSE(log("i2c 1 0x24 W[8D 01]").empty());
    EXPECT_TRUE(log("i2c 2 0x21 W[02 01]").empty()) << "the triggers stay off";

    _board->clearLog();
    _board->must("device 1 0x24 wakeup");
    ASSERT_TRUE(waitOutput("Wakeup complete."));
    ASSERT_TRUE(waitMq(patch("add", "/pipelineState", "\"running\"")));
    EXPECT_TRUE(::inOrder(log(""), {"i2c 1 0x24 W[8C 01]", "i2c 1 0x5C W[04 00 CA 0A 01]", "i2c 1 0x24 W[81 00]",
                                       "i2c 2 0x21 W[02 01]", "i2c 2 0x21 W[02 03]", "i2c 2 0x21 W[02 07]",
                                       "i2c 2 0x21 W[02 0F]"}));
    EXPECT_TRUE(inOrder(mq(), {patch("add", "/powerIsOn", "true"), patch("add", "/pipelineState", "\"running\"")}));
    EXPECT_EQ(fileText("/sys/class/backlight/backlight/brightness"), "1\n");
}

// "power sleep" with the unit on: the unit goes quiet, the QDM module is
// power-cycled and given its initial commands again, and the service's
// next "init complete" finds the unit in standby. The module, up again,
// announces itself, and the loop's next pass answers that as at start-up.
TEST_F(PowerTest, PowerSleepRebootsTheQdmModuleIntoStandby)
{
    startOn();
    _board->clearLog();
    const Strings before = mq();
    const std::size_t seen = before.size();
    const auto nulls = static_cast<std::size_t>(std::count(before.begin(), before.end(), "init null"));
    post("power sleep");
    ASSERT_TRUE(waitMq(patch("add", "/pipelineState", "\"ready\""), 30s));
    post("power");
    ASSERT_TRUE(waitOutput("Power state is AvrPowerState_STANDBY."));

    EXPECT_TRUE(waitPowerLog("avDirector:power cmd: 'power sleep'"));
    const Strings heard = mq();
    const Strings sent(heard.begin() + static_cast<long>(seen), heard.end());
    EXPECT_TRUE(inOrder(sent,
        {patch("add", "/pipelineState", "\"off\""), poweringDown("On"), patch("add", "/powerIsOn", "false"), patch("add", "/pipelineState", "\"booted\""), "init null",
            kProgressDone, patch("add", "/pipelineState", "\"ready\"")}));

    const std::vector<BoardLogEntry> all = log("");
    std::vector<std::size_t> at;
    ASSERT_TRUE(::inOrder(all,
        {"i2c 1 0x24 W[8D 01]", "i2c 2 0x21 W[02 00]", "i2c 2 0x29 W[00 02 00 69 6E 70 20 30]", "gpio 267 value 0",
            "gpio 266 value 0", "gpio 266 value 1", "gpio 133 value 1", "gpio 267 value 1", "i2c 1 0x24 W[8F 0A]"},
        &at));
    EXPECT_GE(all[at[5]].micros - all[at[4]].micros, 300000);
    EXPECT_GE(all[at[7]].micros - all[at[5]].micros, 200000);
    // The sleep's initial commands come without the slot reads; the
    // announcement's round, after them, reads the slots and ends with the
    // handshake.
    ASSERT_TRUE(waitMq("init null", 20s, nulls + 2));
    const Strings got = qdm();
    const Strings rounds
        = {"inp 0", kInitialCommands.front(), "ssdm vol -20.0", kInitialCommands.front(), "ssdm vol -20.0"};
    ASSERT_TRUE(inOrder(got, rounds));
    const std::vector<long> in = positions(got, rounds);
    const auto slotReads = [&](long from, long to) {
        return std::count_if(
            got.begin() + from, got.begin() + to, [](const std::string& c) { return c.rfind("slot ", 0) == 0; });
    };
    EXPECT_EQ(slotReads(in[1], in[2]), 0) << "the sleep's round";
    EXPECT_EQ(slotReads(in[3], in[4]), 6) << "the announcement's round";
    EXPECT_EQ(slotReads(0, static_cast<long>(got.size())), 6);
}

// "power off": no fast start, so the unit halts: the halt script's stand-in
// ends the controller as the system's end would.
TEST_F(PowerTest, PowerOffHaltsTheSystem)
{
    startOn();
    _board->clearLog();
    const std::size_t seen = mq().size();
    post("power off");
    const ChildExit result = _controller->finish(30s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 101) << result.output;

    EXPECT_TRUE(inOrder(fileLines(std::string(kLib) + "power-log.txt"),
        {"avDirector:power cmd: 'power off'", "avDirector: ask mcu to lowpower"}));
    EXPECT_EQ(fileLines(std::string(kLib) + "check_boot_files.txt"), Strings {""});
    EXPECT_EQ(fileLines(std::string(kLib) + "power-control.txt"), Strings {"halt avDirector"});
    const Strings heard = mq();
    const Strings sent(heard.begin() + static_cast<long>(seen), heard.end());
    EXPECT_TRUE(inOrder(sent, {poweringDown("Off")}));
    EXPECT_TRUE(::inOrder(log(""),
        {"i2c 2 0x29 W[00 02 00 69 6E 70 20 30]", "i2c 1 0x24 W[8F 00]", "i2c 1 0x24 W[83 00]"}));
}

// A command the QDM module refuses: the module is reset at once and gets
// its initial commands and the service's handshake again; the reboot timer
// is cancelled by the success.
TEST_F(PowerTest, AFailedCommandResetsTheQdmModuleOnce)
{
    startOn();
    _board->clearLog();
    _board->must("device 2 0x29 nak command 1");
    const Strings before = mq();
    const auto nulls = static_cast<std::size_t>(std::count(before.begin(), before.end(), "init null"));
    post("xyz 1");
    ASSERT_TRUE(waitOutput("QDM is up.  Sending MsoInit.."));
    ASSERT_TRUE(waitMq("init null", 20s, nulls + 1));
    for (const char* line : {"Requesting reboot.", "Resetting QDM."}) {
        EXPECT_NE(_controller->output().find(line), std::string::npos) << line;
    }
    const std::vector<BoardLogEntry> all = log("");
    std::vector<std::size_t> at;
    ASSERT_TRUE(::inOrder(all, {"gpio 267 value 0", "gpio 267 value 1", "i2c 1 0x24 W[8F 0F]"}, &at));
    EXPECT_GE(all[at[1]].micros - all[at[0]].micros, 5000);
    // What the module got after its reset (the start-up's replay may still
    // have been reading slots when the log was cleared).
    Strings got;
    for (std::size_t i = at[0]; i < all.size(); ++i) {
        const std::string& text = all[i].text;
        if (text.rfind(kQdmCommand, 0) == 0) {
            got.push_back(text.substr(kQdmCommand.size() + 1, text.size() - kQdmCommand.size() - 2));
        }
    }
    EXPECT_TRUE(inOrder(got, {kInitialCommands.front(), "ssdm vol -20.0"}));
    // The reset's own set ends with the secondary volume; the module's
    // announcement afterwards replays the set with its slot reads.
    const auto setEnd = std::find(got.begin(), got.end(), "ssdm vol -20.0");
    EXPECT_EQ(std::count_if(got.begin(), setEnd, [](const std::string& c) { return c.rfind("slot ", 0) == 0; }), 0)
        << testing::PrintToString(got);
    EXPECT_FALSE(waitOutput("QDM Reset timer has expired.", 12s));
}

// The module forgets everything in a reset: after the recovery's replay it
// gets again the master volume, the user mute and the secondary output the
// controller holds now, not start-up's.
TEST_F(PowerTest, ARecoveredQdmModuleGetsTheControllersVolumeMutesAndSecondaryOutputAgain)
{
    startOn();
    const auto lastVolume = [](const Strings& commands) {
        const auto dv = std::find_if(commands.rbegin(), commands.rend(),
            [](const std::string& c) { return c.rfind("dv ", 0) == 0; });
        return dv == commands.rend() ? std::string() : *dv;
    };
    _board->clearLog();
    for (const char* word : {"mv -30", "smute on", "sec on"}) {
        post(word);
    }
    ASSERT_TRUE(testkit::eventually(
        [&] {
            const Strings got = qdm();
            return std::find(got.begin(), got.end(), "ssdm on") != got.end();
        },
        20s));
    const Strings set = qdm();
    ASSERT_TRUE(inOrder(set, {"smute on", "ssdm on"}));
    const std::string volume = lastVolume(set);
    ASSERT_FALSE(volume.empty()) << testing::PrintToString(set);

    _board->clearLog();
    _board->must("device 2 0x29 nak command 1");
    post("xyz 1");
    ASSERT_TRUE(waitOutput("QDM is up.  Sending MsoInit.."));
    // After the replay's secondary volume, which ends the initial commands.
    const auto afterReplay = [&] {
        const Strings got = qdm();
        const auto end = std::find(got.begin(), got.end(), "ssdm vol -20.0");
        return end == got.end() ? Strings {} : Strings(end, got.end());
    };
    ASSERT_TRUE(testkit::eventually([&] { return lastVolume(afterReplay()) == volume; }, 20s))
        << testing::PrintToString(qdm());
    EXPECT_TRUE(inOrder(afterReplay(), {"smute on", volume}));
    EXPECT_TRUE(inOrder(qdm(), {kInitialCommands.front(), "ssdm on", "ssdm vol -20.0"}));
}

// A module that never comes back: the request gives up after its eight
// attempts, and the reboot timer resets it again once its ten seconds from
// the first pulse have run out. How much later depends on the machine's
// load, so only the earliest time is checked; the expiry's own lines show
// that the timer made the second pulse.
TEST_F(PowerTest, AModuleThatNeverBootsIsResetAgainByTheTimer)
{
    startOn();
    _board->must("device 2 0x29 boot-time 600000");
    _board->must("device 2 0x29 nak command 1");
    _board->clearLog();
    post("xyz 1");
    ASSERT_TRUE(waitOutput("QDM Did not boot in 8 seconds."));
    ASSERT_TRUE(waitOutput("QDM Reset timer has expired.", 30s));
    ASSERT_TRUE(waitOutput("Reboot requested and timed out.  Try again?"));
    ASSERT_TRUE(waitOutputCount("QDM Did not boot in 8 seconds.", 2)); // the second attempt's end
    const std::vector<BoardLogEntry> pulses = log("gpio 267 value 0");
    ASSERT_GE(pulses.size(), 2U);
    EXPECT_GE(pulses[1].micros - pulses[0].micros, 9000000);
}

// QDM debugging: the watchdog stays off and a failure waits for the
// operator: 'c' leaves everything as it is, 'r' resets, 'q' ends the
// controller with status 1.
TEST_F(PowerTest, HoldModeLeavesTheRebootToTheOperator)
{
    std::ofstream(std::string(kLib) + "avDirector_dqdm.txt") << "\n";
    ChildOptions options;
    options.pipeInput = true;
    start({}, {}, options);
    ASSERT_TRUE(waitOutput("Watchdog disabled and reboot held for debugging because "
                           "/var/lib/verdane/avDirector_dqdm.txt exists."));
    ASSERT_TRUE(waitOutput("Watchdog is disabled."));
    ASSERT_TRUE(waitMq(patch("add", "/pipelineState", "\"running\""), 20s));
    const Strings got = qdm();
    EXPECT_NE(std::find(got.begin(), got.end(), "wdd"), got.end());
    EXPECT_FALSE(log("i2c 1 0x24 W[8F 00]").empty());

    const std::string bang(80, '!');
    _board->clearLog();
    _board->must("device 2 0x29 nak command 1");
    post("xyz 1");
    const std::string last = "      'q' to exit the avDirector program.";
    ASSERT_TRUE(waitOutput("!" + last + std::string(78 - last.size(), ' ') + "!"));
    ASSERT_TRUE(waitOutput(bang));
    ASSERT_TRUE(_controller->write("c"));
    ASSERT_TRUE(waitOutput("'c' received.  Continuing."));
    post("vdc 4");
    ASSERT_TRUE(waitOutput("Volume delay count set to 4."));
    EXPECT_TRUE(log("gpio 267 value 0").empty());

    _board->must("device 2 0x29 nak command 1");
    post("xyz 2");
    ASSERT_TRUE(waitOutputCount(last, 2));
    ASSERT_TRUE(_controller->write("r"));
    ASSERT_TRUE(waitOutput("QDM is up.  Sending MsoInit.."));
    EXPECT_EQ(log("gpio 267 value 0").size(), 1U);
    for (const BoardLogEntry& e : log("i2c 1 0x24 W[8F ")) {
        EXPECT_EQ(e.text.substr(0, 19), "i2c 1 0x24 W[8F 00]");
    }

    _board->must("device 2 0x29 nak command 1");
    post("xyz 3");
    ASSERT_TRUE(waitOutputCount(last, 3));
    ASSERT_TRUE(_controller->write("q"));
    const ChildExit result = _controller->finish(20s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.output;
}

// initialCmds.txt: its lines follow the initial commands as console
// commands, a long line in pieces of 119 characters.
TEST_F(PowerTest, TheInitialCommandFileIsPostedLineByLine)
{
    std::ofstream(std::string(kLib) + "initialCmds.txt") << "ver\n?\n" << std::string(200, 'x') << "\n";
    start();
    ASSERT_TRUE(waitOutput("Done reading initialCmds.txt."));
    ASSERT_TRUE(testkit::eventually(
        [&] {
            const Strings got = qdm();
            return std::find(got.begin(), got.end(), std::string(81, 'x')) != got.end();
        },
        20s));
    const Strings got = qdm();
    EXPECT_TRUE(inOrder(got, {"ssdm vol -20.0", "ver", std::string(119, 'x'), std::string(81, 'x')}));
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string(200, 'x')), 0);
    EXPECT_FALSE(_board->log("i2c 2 0x29 W[00 00 00 03 00]").empty()) << "\"ver\" goes out with its 3 bytes";
    EXPECT_TRUE(waitOutput("Input selections:"));
}

} // namespace
