// The controller's status servicing as a program on the simulated board,
// inside the sandbox: the S/PDIF receiver's lock, the HDMI mute line and
// alerts, the VRX module restarting by itself, the QDM's analog
// compensation and the format detector, and the audio and video summaries
// with what they put on /mq__mso.
#include "BoardLog.h"
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "QueueMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
#include <mqueue.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr char kConsole[] = "/mq__console";
constexpr char kMso[] = "/mq__mso";
const std::string kCommandNote = "note i2c 2 0x29: command \"";
const std::string kVrxNote = "note i2c 1 0x5C: ";
// The receiver's registers: interrupt status (lock), receiver errors and
// the rate.
const std::string kReceiver = "device 2 0x4C ";
const std::string kVrx = "device 1 0x5C ";
const std::string kQdm = "device 2 0x29 ";

// An HDMI input's audio: in sync, present, no error, PCM samples, 48 kHz,
// two-channel layout.
const Strings kHdmiAudio48k = {kVrx + "status 0x01 0x90 1", kVrx + "status 0x01 0x38 1", kVrx + "status 0x01 0x39 0",
    kVrx + "status 0x01 0x3C 0", kVrx + "status 0x01 0x3A 3", kVrx + "status 0x01 0x3B 0"};

class StatusTest : public testing::Test {
protected:
    void SetUp() override
    {
        mq_unlink(kMso);
        _console = createFreshQueue(kConsole, 100, 1024);
        ASSERT_NE(_console, static_cast<mqd_t>(-1)) << std::strerror(errno);
    }
    void TearDown() override
    {
        if (_controller) {
            post("q");
            (void)_controller->finish(20s);
        }
        mq_close(_console);
        mq_unlink(kConsole);
        mq_unlink(kMso);
    }

    // Starts the controller, on, on the full board with `more` board
    // commands (before the start), once the loop has taken the QDM's
    // announcement, with the log and /mq__mso emptied.
    void start(const Strings& more = {})
    {
        Strings commands = boardsim::BoardSimProcess::boardFile("unit");
        commands.emplace_back("device 2 0x29 boot-time 0");
        commands.insert(commands.end(), more.begin(), more.end());
        _board = std::make_unique<boardsim::BoardSimProcess>(commands);
        setenv("VERDANE_BOARD_SIM", _board->seamSocket().c_str(), 1);
        setenv("VERDANE_TEST_POWER_STATE", "ON", 1);
        _controller = std::make_unique<ChildProcess>(Strings {AVDIRECTOR});
        unsetenv("VERDANE_BOARD_SIM");
        unsetenv("VERDANE_TEST_POWER_STATE");
        ASSERT_TRUE(_controller->waitForOutput("Watchdog is enabled at 20 seconds.", 10s));
        ASSERT_TRUE(_controller->waitForOutput("Text Message from QDM:", 10s));
        // Start-up's commands and messages (its empty status among them)
        // are out once a word of the loop's is done.
        post("vdc 7");
        ASSERT_TRUE(_controller->waitForOutput("Volume delay count set to 7.", 10s));
        _board->clearLog();
        (void)takeQueueMessages(kMso);
        _mso.clear();
    }
    void post(const std::string& bytes)
    {
        ASSERT_EQ(mq_send(_console, bytes.data(), bytes.size(), 1), 0) << std::strerror(errno);
    }
    void board(const std::string& command) { (void)_board->must(command); }
    void board(const Strings& commands)
    {
        for (const std::string& c : commands) {
            board(c);
        }
    }
    bool waitForOutput(const std::string& text) { return _controller->waitForOutput(text, 10s); }
    // The texts the QDM model received since the log was last cleared.
    Strings qdmTexts()
    {
        Strings out;
        for (const std::string& line : _board->log(kCommandNote)) {
            std::string text = line.substr(kCommandNote.size(), line.size() - kCommandNote.size() - 1);
            // Not the mute manager's "ssdm mute" texts: its mutes are seen
            // on line 269.
            if (text != "ssdm mute on" && text != "ssdm mute off") {
                out.push_back(std::move(text));
            }
        }
        return out;
    }
    // Waits until the QDM model has received `text`.
    bool waitForQdm(const std::string& text, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const Strings texts = qdmTexts();
            if (std::find(texts.begin(), texts.end(), text) != texts.end()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits until the QDM model has received a text that begins with
    // `prefix`.
    bool waitForQdmPrefix(const std::string& prefix)
    {
        for (int i = 0; i < 1000; ++i) {
            const Strings texts = qdmTexts();
            if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); })) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The digital stage's volume texts the QDM model received.
    Strings digitalVolumeTexts()
    {
        Strings out;
        for (std::string& t : qdmTexts()) {
            if (t.starts_with("dv ")) {
                out.push_back(std::move(t));
            }
        }
        return out;
    }
    // The master volume register (17, in half-dB steps) of the first of
    // the analog stage's volume controllers.
    int analogVolumeRegister()
    {
        const Strings reply = _board->must("device 2 0x41 member 1 reg 17");
        // "reg 0x11 0xAF": the value is the last word.
        return reply.empty() ? -1 : std::stoi(reply.back().substr(reply.back().rfind(' ') + 1), nullptr, 16);
    }
    // Sets the master volume to -30 dB, and returns the digital stage's
    // text with the log cleared once the QDM has it; the compensation
    // shows against this split.
    Strings setMasterVolume()
    {
        post("mv -30");
        EXPECT_TRUE(waitForQdmPrefix("dv "));
        Strings texts = digitalVolumeTexts();
        _board->clearLog();
        return texts;
    }
    // Waits until the board's log has a line that begins with `prefix`.
    bool waitForLog(const std::string& prefix)
    {
        for (int i = 0; i < 1000; ++i) {
            if (!_board->log(prefix).empty()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Every message on /mq__mso so far, kept across calls.
    const Strings& mso()
    {
        for (const QueueMessage& m : takeQueueMessages(kMso)) {
            _mso.push_back(m.bytes);
        }
        return _mso;
    }
    bool waitForMso(const std::string& part, std::size_t count = 1)
    {
        for (int i = 0; i < 1000; ++i) {
            const Strings& all = mso();
            const auto n = std::count_if(
                all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
            if (static_cast<std::size_t>(n) >= count) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::size_t msoCount(const std::string& part)
    {
        const Strings& all = mso();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }
    // Runs the loop for about `passes` passes of 25 ms.
    static void passes(int n) { std::this_thread::sleep_for(n * 25ms); }
    // Selects HDMI2 with 48 kHz PCM audio and waits until the QDM has its
    // input.
    void selectHdmi2()
    {
        board(kHdmiAudio48k);
        post("h2");
        ASSERT_TRUE(waitForQdm("sic 6 4 1"));
        // The selection ends with the format detector's mode.
        ASSERT_TRUE(waitForQdm("menuSounds off&force auto"));
        _board->clearLog();
    }

    mqd_t _console = static_cast<mqd_t>(-1);
    std::unique_ptr<boardsim::BoardSimProcess> _board;
    std::unique_ptr<ChildProcess> _controller;
    Strings _mso;
};

// The texts from the last `first` on.
Strings from(const Strings& texts, const std::string& first)
{
    const auto at = std::find(texts.rbegin(), texts.rend(), first);
    return at == texts.rend() ? Strings {} : Strings(std::prev(at.base()), texts.end());
}

TEST_F(StatusTest, AnSpdifInputLockedAt48kHzForFourPassesIsTakenByTheQdm)
{
    start();
    board(kReceiver + "reg 0x08 2"); // 48 kHz
    post("spdif1");
    ASSERT_TRUE(waitForOutput("Enter DIR lock state...PAF_SAMPLERATE = 4"));
    ASSERT_TRUE(waitForQdm("inp 01"));
    passes(4);
    const Strings lock = from(qdmTexts(), "dib 4 2");
    EXPECT_EQ(lock, (Strings {"dib 4 2", "ib 04 00 01", "inp 01"})) << testing::PrintToString(qdmTexts());
}

TEST_F(StatusTest, ARateOutsideTheListKeepsTheReceiverPendingWithTheQdmUnlocked)
{
    start();
    board(kReceiver + "reg 0x08 3"); // 64 kHz, rate code 8
    post("spdif1");
    ASSERT_TRUE(waitForQdm("ib 08 00 00"));
    passes(8);
    const Strings texts = qdmTexts();
    EXPECT_EQ(from(texts, "daeib 00 00 00 08 02"), (Strings {"daeib 00 00 00 08 02", "ib 08 00 00"}))
        << testing::PrintToString(texts);
    EXPECT_EQ(_controller->output().find("Enter DIR lock state"), std::string::npos);
}

TEST_F(StatusTest, AReceiverThatTogglesItsLockOnEveryReadNeverLocks)
{
    start();
    board({kReceiver + "reg 0x08 2", kReceiver + "reg 0x26 0x10", kReceiver + "reads 0x20 0x00 0x80 cycle"});
    post("spdif1");
    ASSERT_TRUE(waitForQdm("mch 0"));
    passes(40);
    const Strings texts = qdmTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "ib 04 00 01"), 0) << testing::PrintToString(texts);
    EXPECT_EQ(_controller->output().find("Enter DIR lock state..."), std::string::npos);
}

TEST_F(StatusTest, TheHdmiMuteLineMutesAndReleasesTheActiveInput)
{
    start();
    selectHdmi2();
    board(kVrx + "hmute on");
    ASSERT_TRUE(waitForQdm("inp 00"));
    ASSERT_TRUE(waitForLog("gpio 269 value 0"));
    _board->clearLog();
    board(kVrx + "hmute off");
    ASSERT_TRUE(waitForQdm("sic 6 4 1"));
    ASSERT_TRUE(waitForLog("gpio 269 value 1"));
    EXPECT_EQ(qdmTexts(), (Strings {"rmute on", "sic 6 4 1"}));
}

TEST_F(StatusTest, AnAudioAlertWithANewRateReconfiguresTheInput)
{
    start();
    selectHdmi2();
    board({kVrx + "status 0x01 0x3A 6", kVrx + "alert 0x2"});
    ASSERT_TRUE(waitForQdm("sic 6 10 3"));
    EXPECT_EQ(qdmTexts(), (Strings {"inp 00", "rmute on", "sic 6 10 3"}));
    EXPECT_TRUE(inOrder(boardLog(*_board), {"i2c 1 0x5C W[04 00 CA 01 30]"}));
}

TEST_F(StatusTest, AnUnexpectedReadyAlertResetsTheVrxAndLoadsItsSettingsAgain)
{
    start();
    passes(20);
    const std::vector<BoardLogEntry> quiet = boardLog(*_board);
    EXPECT_EQ(countOf(quiet, kVrxNote + "held in reset"), 0U) << "the expected ready alert of start-up";
    board(kVrx + "restart");
    ASSERT_TRUE(waitForLog(kVrxNote + "application running"));
    ASSERT_TRUE(waitForLog(kVrxNote + "held in reset"));
    // The module boots again; its second ready alert is expected.
    for (int i = 0; i < 300 && _board->log(kVrxNote + "application running").size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    passes(20);
    const std::vector<BoardLogEntry> log = boardLog(*_board);
    std::vector<std::size_t> at;
    ASSERT_TRUE(inOrder(log,
        {kVrxNote + "application restarts", kVrxNote + "held in reset", kVrxNote + "flash writer starting",
            "i2c 1 0x5C W[08 00 CC 04 00"},
        &at));
    EXPECT_GE(log[at[2]].micros - log[at[1]].micros, 100000) << "the reset lasts at least 100 ms";
    EXPECT_EQ(countOf(log, kVrxNote + "held in reset"), 1U) << "the expected ready alert resets nothing";
}

TEST_F(StatusTest, ANewerQdmTakesTheAnalogCompensationOfEveryStream)
{
    start({kQdm + "ver-reply QDM 9101 v230"});
    const Strings master = setMasterVolume();
    const int analog = analogVolumeRegister();
    // PCM, 48 kHz, stable, compensation 0xFA: -3 dB, six half-dB steps off
    // the analog stage; the digital stage stays where it was.
    board(kQdm + "message stream 0x08 0x04 0x04 0x0F 0 0 0 0 0 0 0 0 0 0 0 0 0xFA 0 0 0");
    ASSERT_TRUE(waitForQdmPrefix("dv "));
    EXPECT_EQ(analogVolumeRegister(), analog - 6);
    EXPECT_EQ(digitalVolumeTexts(), master);
}

TEST_F(StatusTest, AnOlderQdmIgnoresTheCompensationOfAPcmStream)
{
    start({kQdm + "ver-reply QDM 9101 v200"});
    (void)setMasterVolume();
    const int analog = analogVolumeRegister();
    board(kQdm + "message stream 0x08 0x04 0x04 0x0F 0 0 0 0 0 0 0 0 0 0 0 0 0xFA 0 0 0");
    ASSERT_TRUE(waitForOutput("QDM decoding"));
    passes(4);
    EXPECT_EQ(analogVolumeRegister(), analog);
    EXPECT_TRUE(digitalVolumeTexts().empty()) << testing::PrintToString(digitalVolumeTexts());
}

TEST_F(StatusTest, TheIndicatedFormatDetectorFollowsTheHdmiChannelStatus)
{
    start();
    selectHdmi2();
    // Valid PCM channel status, brought by its alert.
    board({kVrx + "status 0x01 0x50 1", kVrx + "block 0x01 0x51 0x00 0x00 0x00 0x02 0x00 0x00", kVrx + "alert 0x800"});
    passes(4);
    _board->clearLog();
    post("formatDetect indicated");
    ASSERT_TRUE(waitForQdm("menuSounds off&force pcm"));
    ASSERT_TRUE(waitForLog("i2c 1 0x5C W[04 00 CA 07 2C]"));
    EXPECT_TRUE(inOrder(boardLog(*_board),
        {"i2c 1 0x5C W[04 00 CA 01 1E]", kCommandNote + "menuSounds off&force pcm", "i2c 1 0x5C W[04 00 CA 07 2C]"}));
    // Non-PCM from now on.
    board({kVrx + "block 0x01 0x51 0x02", kVrx + "alert 0x800"});
    ASSERT_TRUE(waitForQdm("force bitstream"));
    post("formatDetect");
    ASSERT_TRUE(waitForOutput("PCM - Valid: 1, Indicated: 0,  PcmForced: 0."));
    ASSERT_TRUE(waitForOutput("Format detector is currently in INDICATED (forced) mode."));
}

// A stable TrueHD stream decoded as legacy, as the 9101 reports it.
std::string trueHd(const char* listening, const char* flags2)
{
    return std::string("message stream 0x19 0x04 0x04 0x0F 0x07 0x00 0x00 0x00 ") + listening
        + " 0x09 0x1F 0x28 " + flags2 + " 0x00 0x00 0x00 0x00";
}

TEST_F(StatusTest, AStableStatusIsSummarisedAndSentOnce)
{
    start({kQdm + "ver-reply QDM 9101 v230"});
    board(kQdm + trueHd("0xF7 0x1F 0x00 0x00", "0x01"));
    ASSERT_TRUE(waitForOutput("QDM decoding"));
    const std::string& out = _controller->output();
    for (const char* line : {"  Stream type          :       19:   Dolby TrueHD (ATMOS decoded as legacy)",
             "  Listening format     : 00001ff7:   7.1.4\r\n", "  Upmix: Native Dolby ATMOS.         Decoder: 40.",
             "    Sorel compensation filter is active."}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    ASSERT_TRUE(waitForMso("\"path\":\"/status\""));
    passes(4);
    EXPECT_EQ(msoCount("\"path\":\"/status\""), 1U);
    const std::string status = mso().back();
    for (const char* part : {R"x("DECSourceProgram":"Dolby TrueHD (ATMOS, decoded as legacy)")x",
             R"("SurroundMode":"Native Dolby ATMOS")", R"("DECSampleRate":"48 kHz")", R"("SorelState":"on")",
             R"("delayms":34)", R"("streamInfoBytes":[9,31,40,1,0])"}) {
        EXPECT_NE(status.find(part), std::string::npos) << part << "\n" << status;
    }

    board(kQdm + trueHd("0xF7 0x1F 0x00 0x00", "0x05"));
    ASSERT_TRUE(waitForOutput("  Listening format     : 00001ff7:   7.1.4A\r\n"));
}

TEST_F(StatusTest, AnUntrustedListeningFormatIsClearedAndAskedForAgain)
{
    start({kQdm + "ver-reply QDM 9101 v230"});
    const auto posted = Clock::now();
    board(kQdm + trueHd("0xFF 0xDA 0x00 0x00", "0x01"));
    ASSERT_TRUE(waitForOutput("Rejecting encListeningFormat 0xdaff"));
    ASSERT_TRUE(waitForMso("\"path\":\"/status\""));
    const auto cleared = Clock::now();
    EXPECT_EQ(msoCount("\"path\":\"/status\""), 1U);
    EXPECT_NE(mso().back().find(R"("DECSourceProgram":"none")"), std::string::npos) << mso().back();
    EXPECT_NE(mso().back().find(R"("streamType":0)"), std::string::npos) << mso().back();
    EXPECT_GE(cleared - posted, 250ms) << "the empty status waits for the clear timer";
    ASSERT_TRUE(waitForQdm("/", 5s));
    EXPECT_GE(Clock::now() - posted, 1900ms) << "the status is asked for again after 2 s";
}

TEST_F(StatusTest, AVideoStatusThatLosesSyncSendsDashes)
{
    start();
    board({kVrx + "status 0x01 0x90 1", kVrx + "status 0x01 0x22 1920", kVrx + "status 0x01 0x24 1080",
        kVrx + "status 0x01 0x26 60", kVrx + "alert 0x4"});
    ASSERT_TRUE(waitForMso("/videostat"));
    EXPECT_EQ(mso().back().find("-----"), std::string::npos) << mso().back();
    board({kVrx + "status 0x01 0x90 0", kVrx + "alert 0x4"});
    ASSERT_TRUE(waitForMso("/videostat", 2));
    EXPECT_EQ(mso().back(),
        R"(changemso [{"op":"add","path":"/videostat","value":{"VideoResolution":"-----","VideoColorSpace":"---",)"
        R"("VideoMode":"--","VideoBitDepth":"--","HDRstatus":"--","Video3D":"--"}}])");
}

TEST_F(StatusTest, AnOutputsEdidChangeIsPrintedFromItsShortFacts)
{
    start();
    board({kVrx + "status 0x13 0xBA 1", kVrx + "status 0x13 0xB8 0x1234", kVrx + "status 0x13 0xB6 1",
        kVrx + "status 0x13 0xB7 3", kVrx + "change output 0x12 0x04"});
    ASSERT_TRUE(waitForOutput(
        "\n\rEDID Change on HDMI Out Port:2. 1.2.3.4, DoVi Present, DoVi Version:3, DoVi VERSION EXCEEDED!!\n\r"));
    // An invalid EDID prints nothing.
    board({kVrx + "status 0x11 0xBA 0", kVrx + "change output 0x10 0x04"});
    passes(8);
    EXPECT_EQ(_controller->output().find("HDMI Out Port:1."), std::string::npos);
}

TEST_F(StatusTest, TheStatusWordsShowTheHdmiInputAndReadBackTheSecondaryOutput)
{
    start();
    selectHdmi2();
    post("///");
    ASSERT_TRUE(waitForOutput("VRX Input : "));
    EXPECT_NE(_controller->output().find("Audio input: HDMI2\n"), std::string::npos) << _controller->output();
    EXPECT_NE(_controller->output().find("Master volume: "), std::string::npos);
    // The summary of the QDM's stream stops the clock of the secondary
    // output, which follows the HDMI input on automatic.
    EXPECT_EQ(qdmTexts(), (Strings {"//", "ssdm clock off"}));

    _board->clearLog();
    post("sec on");
    post("sec");
    // Start-up sets the secondary volume to -20 dB.
    ASSERT_TRUE(waitForOutput("Secondary mixdown output is enabled with volume -20.0dB."));
    EXPECT_EQ(qdmTexts(), (Strings {"ssdm on", "ssdm clock off", "rac"}));
    post("sec auto");
    post("sec");
    ASSERT_TRUE(waitForOutput("Secondary mixdown output is auto(enabled) with volume -20.0dB."));
}

} // namespace
