// tesk_app with the "alsa" output on the simulated sound card, driven the
// way the platform's core drives it: a LAN peer's session scripts set the
// output up, play and tear down, and the capture shows what reached the
// card. The controller-state stand-in holds a neutral unit state, so that
// every signal-path report is the two fixed elements alone. The same
// scripts reach the other outputs and the volumes on the card's mixer and
// on the controller state.
#include "control_connection.h"
#include "msoservice_harness.h"
#include "peer_client.h"
#include "simcard.h"
#include "tesk_app_process.h"
#include "tesk/tesk_discovery.h"
#include "tesk_control.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kLanAddr = "198.51.100.1";
const char* const kUnitAddr = "198.51.100.2";

// Surround "Direct", no room correction, no EQ, loudness off, equal rates;
// the pipeline runs.
const char* const kNeutralUnit = R"({"document": {
    "status": {"SurroundMode": "Direct", "raw": {"inputSampleRate": 48000, "outputSampleRate": 48000}},
    "cal": {"sorelactive": "off", "currentsorelslot": 1, "slots": {"1": {"name": "Living"}}},
    "peq": {"peqsw": false, "currentpeqslot": 2, "slots": {"2": {"name": "Flat"}}},
    "eq": {"tc": false, "treble": {"level": 3}, "bass": {"level": -2.5}},
    "loudness": "off", "loudnessCurve": "Low", "pipelineState": "running"}})";

// What scripts report: each report(...) one session message of its texts
// joined by '|'; cbs(name) the setup callbacks reporting under that name.
const char* const kReport = R"lua(
function report(...)
  local t = {}
  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
  tesk.session.send_message(5, table.concat(t, '|'))
end
function cbs(name) return {
  on_setup = function(ok, x) report(name, 'setup', ok, x) end,
  on_output_lost = function(reason) report(name, 'lost', reason) end } end
)lua";

const char* const kPcm48k = "{sample_type = 'pcm', sample_rate = 48000, bits_per_sample = 24, channels = 2}";
const char* const kDsd128 = "{sample_type = 'dsd', sample_rate = 5644800, bits_per_sample = 1, channels = 2}";

class TeskAppAlsaLanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        msoservice::harness::StandIn::Options options;
        options.config = kNeutralUnit;
        standIn = new msoservice::harness::StandIn(options);
    }
    static void TearDownTestSuite()
    {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override
    {
        std::string problem = teskpeer::sandboxProblem();
        if (!problem.empty()) {
            GTEST_FAIL() << problem;
        }
    }

    void TearDown() override { stop(); }

    // Starts tesk_app with the output's configuration (and more members of
    // the configuration, when given) and connects the LAN peer to it; each
    // start has a peer of its own, which hears only this run's
    // announcements.
    void start(const std::string& outputConfig, const std::string& more = "")
    {
        stop();
        card.install();
        std::ofstream(card.dir / "config.json")
            << R"({"output": )" << outputConfig << (more.empty() ? "" : ", ") << more << "}";
        lan = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Lan);
        teskpeer::UdpOptions options;
        options.port = TESK__DISCOVERY_PORT;
        options.reuse = true;
        options.join = {kLanAddr};
        lan->udpOpen("group", options);
        pid = tesktest::startTeskApp(card.dir, card.dir / "config.json");
        int port = 0;
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             port == 0 && std::chrono::steady_clock::now() < deadline;) {
            for (auto& datagram : lan->udpRecv("group", 1, 1)) {
                if (datagram.type == 'Q' && datagram.has("tcp_port")) {
                    port = std::stoi(datagram.value("tcp_port").value_or("0"));
                }
            }
        }
        ASSERT_NE(port, 0) << err();
        lan->tcpConnect("s", kUnitAddr, port);
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
        lan.reset();
    }

    // Runs a script in the session; its status ("Success", "ScriptError").
    std::string load(const std::string& script)
    {
        lan->tcpSend("s", {tesktest::controlRequest(++rid, nlohmann::json {{"request", "load_script"}, {"name", "t"},
                                                             {"script", script}}
                                                             .dump())});
        for (;;) {
            auto got = lan->tcpRecv("s", 1, 30);
            if (got.frames.empty()) {
                return "no answer";
            }
            if (got.frames[0].type == TESK__LL_RESPONSE) {
                return got.frames[0].json.value("status", "no status");
            }
            reports.push_back(got.frames[0].body);
        }
    }

    // The next report, "" when none came in time.
    std::string next(double timeoutSeconds = 10)
    {
        if (!reports.empty()) {
            std::string body = reports.front();
            reports.erase(reports.begin());
            return body;
        }
        auto got = lan->tcpRecv("s", 1, timeoutSeconds);
        closed = closed || got.closed;
        return got.frames.empty() ? "" : got.frames[0].body;
    }

    // Sets the format up from a script; the token, or -1 with the failure.
    int setup(const std::string& format, const std::string& name)
    {
        EXPECT_EQ(load("tesk.output.setup(" + format + ", cbs('" + name + "'))"), "Success");
        std::string got = next();
        std::string success = name + "|setup|true|";
        if (got.rfind(success, 0) != 0) {
            ADD_FAILURE() << "setup " << name << ": " << got << "\n" << err();
            return -1;
        }
        return std::stoi(got.substr(success.size()));
    }

    uintmax_t captureSize() const
    {
        std::error_code ec;
        uintmax_t size = fs::file_size(card.capture(), ec);
        return ec ? 0 : size;
    }

    std::string captured() const
    {
        std::ifstream in(card.capture(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The capture's growth per second, over about two seconds.
    double bytesPerSecond() const
    {
        auto from = std::chrono::steady_clock::now();
        uintmax_t before = captureSize();
        std::this_thread::sleep_for(2s);
        uintmax_t after = captureSize();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - from;
        return static_cast<double>(after - before) / took.count();
    }

    std::string err() const
    {
        std::ifstream in(card.dir / "stderr");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The program still runs and no sanitizer has reported on it.
    void expectUnharmed() const
    {
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "tesk_app ended\n" << err();
        std::string log = err();
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    }

    // The first report that begins with prefix, skipping others; "" when
    // none came.
    std::string nextWith(const std::string& prefix)
    {
        for (std::string got = next(); !got.empty(); got = next()) {
            if (got.rfind(prefix, 0) == 0) {
                return got;
            }
        }
        return "";
    }

    static msoservice::harness::StandIn* standIn;
    tesktest::SimCard card;
    std::unique_ptr<teskpeer::PeerProcess> lan;
    pid_t pid = 0;
    uint32_t rid = 0;
    std::vector<std::string> reports;
    bool closed = false;
};

msoservice::harness::StandIn* TeskAppAlsaLanTest::standIn = nullptr;

// DSD128 with both ways open: DoP carries it as 24-bit PCM at 352800 Hz,
// natively it is 32-bit words at 176400 Hz, the card's frames 8 bytes each.
// Without a PCM rate above 192000 Hz in the probed list, DoP is no way.
TEST_F(TeskAppAlsaLanTest, DsdReachesTheCardAsTheModePrefers)
{
    const std::string listed = R"(, "supported_formats": [
        {"sample_type": "dsd", "sample_rate": 5644800, "bits_per_sample": 1, "channels": 2},
        {"sample_type": "pcm", "sample_rate": 352800, "bits_per_sample": 24, "channels": 2}])";
    struct Case {
        std::string mode;
        std::string formats;
        double bytesPerSecond;
        bool dop;
    };
    const Case cases[] = {
        {"dop_or_native", listed, 2822400, true},
        {"native_or_dop", listed, 1411200, false},
        {"dop_or_native", "", 1411200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.formats.empty() ? " probed" : " listed"));
        ASSERT_NO_FATAL_FAILURE(start(R"({"type": "alsa", "device": "simcard:1,0", "dsd_mode": ")" + c.mode + "\"" + c.formats + "}"));
        ASSERT_EQ(load(kReport), "Success");
        ASSERT_GT(setup(kDsd128, "dsd"), 0);
        double rate = bytesPerSecond();
        // The two rates differ twofold; a writer stalled at the end of the
        // measurement by a loaded machine may fall some way short.
        EXPECT_NEAR(rate, c.bytesPerSecond, c.bytesPerSecond * 0.25);
        // DoP's marker rides in each sample's top byte, alternating per frame.
        std::string bytes = captured();
        ASSERT_GE(bytes.size(), 64u);
        bool markers = true;
        for (size_t frame = 0; frame + 8 <= bytes.size() && frame < size_t{8} * 4096; frame += 8) {
            auto top = static_cast<uint8_t>(bytes[frame + 3]);
            markers = markers && (top == 0x05 || top == 0xFA) && bytes[frame + 7] == bytes[frame + 3];
        }
        EXPECT_EQ(markers, c.dop);
    }
}

// The card has four channels only; the configured list offers stereo,
// which plays on the first two while the others stay silent.
TEST_F(TeskAppAlsaLanTest, StereoOnAFourChannelCardLeavesTheOthersSilent)
{
    card.formats = "S32_LE";
    card.channels = "4";
    ASSERT_NO_FATAL_FAILURE(start(R"({"type": "alsa", "device": "simcard:1,0", "supported_formats": [
        {"sample_type": "pcm", "sample_rate": 48000, "bits_per_sample": 24, "channels": 2}]})"));
    ASSERT_EQ(load(kReport), "Success");
    int token = setup(kPcm48k, "pcm");
    ASSERT_GT(token, 0);
    // One second of one frame, 24 bits little-endian per channel.
    ASSERT_EQ(load("s = stream.new(" + std::string(kPcm48k) + ", 96000)\n"
                   "s:write(0, 1.0, 0.0, string.rep('\\x11\\x22\\x33\\x44\\x55\\x66', 48000), 48000)\n"
                   "tesk.output.start(" + std::to_string(token) + ", tesk.output.get_local_time("
                   + std::to_string(token) + ") + 50000000, 0, s)\n"),
        "Success");
    // Until at least 0.2 s of the second has played, however long a slow
    // run takes to get there; every whole frame so far is the sound or
    // silence.
    const std::string sound("\x00\x11\x22\x33\x00\x44\x55\x66\0\0\0\0\0\0\0\0", 16);
    const std::string silence(16, '\0');
    size_t sounding = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         sounding <= 9600 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        std::string bytes = captured();
        sounding = 0;
        for (size_t at = 0; at + 16 <= bytes.size(); at += 16) {
            std::string frame = bytes.substr(at, 16);
            ASSERT_TRUE(frame == sound || frame == silence) << "frame " << at / 16;
            sounding += frame == sound;
        }
    }
    EXPECT_GT(sounding, 9600u) << "at least 0.2 s played";
}

// A second setup takes the output from the first, whose token then tears
// nothing down: the second's playback goes on, until the card goes away.
TEST_F(TeskAppAlsaLanTest, ASecondSetupTakesTheOutputAndTheOldTokenIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start(R"({"type": "alsa", "device": "simcard:1,0"})"));
    ASSERT_EQ(load(kReport), "Success");
    int first = setup(kPcm48k, "first");
    ASSERT_GT(first, 0);
    ASSERT_EQ(load("tesk.output.setup(" + std::string(kPcm48k) + ", cbs('second'))"), "Success");
    std::string lost = next();
    ASSERT_EQ(lost.rfind("first|lost|", 0), 0u) << lost;
    EXPECT_EQ(nlohmann::json::parse(lost.substr(11)), nlohmann::json({{"reason", "setup"}}));
    std::string second = next();
    ASSERT_EQ(second.rfind("second|setup|true|", 0), 0u) << second;

    ASSERT_EQ(load("local ok, e = pcall(tesk.output.teardown, " + std::to_string(first) + ") report('teardown', ok, e)"),
        "Success");
    EXPECT_EQ(next(), "teardown|false|TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN");
    EXPECT_GT(bytesPerSecond(), 384000 * 0.75) << "48000 frames of 8 bytes a second";

    // The card goes away while playing: the loss comes with the next write,
    // and the lost token stops nothing. A writer that kept trying the gone
    // device would never report it; a slow run reports it in a moment.
    int token = std::stoi(second.substr(18));
    auto unplugged = std::chrono::steady_clock::now();
    card.plug(false);
    EXPECT_EQ(next(60), R"(second|lost|{"reason": "device_not_available"})");
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 30s);
    ASSERT_EQ(load("local ok, e = pcall(tesk.output.stop, " + std::to_string(token) + ") report('stop', ok, e)"),
        "Success");
    EXPECT_EQ(next(), "stop|false|TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN");
}

// The neutral unit's signal path is the two fixed elements. Of two message
// handlers the first raises: the second still gets the report, then the
// failed script closes the connection. (The second logs what it got: a
// message it sent after the other's failure may be dropped with the
// connection.)
TEST_F(TeskAppAlsaLanTest, AFailingHandlerLeavesTheOtherTheSignalPath)
{
    ASSERT_NO_FATAL_FAILURE(start(R"({"type": "alsa", "device": "simcard:1,0"})"));
    // The reports of the first state read are over before handlers exist.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         err().find("MSO: dspdelayms_changed") == std::string::npos && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(load("tesk.output.message_handlers.a = function(m) error('first fails') end\n"
                   "tesk.output.message_handlers.b = function(m) tesk.log.info('handler b got ' .. m .. '.') end\n"),
        "Success");
    // Treble while tone controls are off: a change that leaves the unit neutral.
    standIn->control(R"(send msoupdate [{"op":"replace","path":"/eq/treble/level","value":4}])");
    EXPECT_EQ(next(30), "");
    EXPECT_TRUE(closed) << err();
    std::string log = err();
    const std::string mark = "handler b got ";
    size_t at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(mark, at + 1), std::string::npos) << "one report, once";
    at += mark.size();
    std::string message = log.substr(at, log.find(".\n", at) - at);
    EXPECT_EQ(nlohmann::json::parse(message), nlohmann::json::parse(R"({"signal_path": [
        {"type": "eq", "sub_type": "bass_management", "quality": "enhanced"},
        {"type": "output", "method": "analog", "quality": "lossless"}]})"));
}

// Starts far from the clock (a day and a minute either way), one at the
// last stream positions, and after a while the sound from the stream's
// first position.
const char* const kFarStarts = R"lua(
s = stream.new(FORMAT, 96000)
local now = tesk.output.get_local_time(TOKEN)
for _, at in ipairs({math.mininteger, math.maxinteger, now - 86460000000000, now + 86460000000000}) do
  report('far', pcall(tesk.output.start, TOKEN, at, 0, s))
end
tesk.output.start(TOKEN, now + 50000000, math.maxinteger - 100, s)
local timer = uv.new_timer()
timer:start(300, 0, function()
  timer:close()
  tesk.output.stop(TOKEN)
  s:write(0, 1.0, 0.0, string.rep('\x11\x22\x33\x44\x55\x66', 48000), 48000)
  tesk.output.start(TOKEN, tesk.output.get_local_time(TOKEN) + 50000000, 0, s)
  report('started')
end)
)lua";

// A start time more than a day from the output's clock, the ends of the
// integers included, is the script's error on every output, and the output
// stays set up: a stream started at the last positions plays silence, and
// one started in time then plays to its end.
TEST_F(TeskAppAlsaLanTest, StartTimesADayFromTheClockAreRefusedAndPlayingGoesOn)
{
    struct Case {
        std::string output;
        std::function<bool()> heard; // the sound reached where the output puts it
    };
    const Case cases[] = {
        {R"({"type": "alsa", "device": "simcard:1,0"})",
            [&] { return captured().find(std::string("\x00\x11\x22\x33\x00\x44\x55\x66", 8)) != std::string::npos; }},
        {R"({"type": "null"})", [] { return true; }},
        {R"({"type": "capture"})", [&] {
             std::ifstream in(card.dir / "capture_0001.wav", std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(in), {}).find("\x11\x22\x33\x44\x55\x66")
                 != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_NO_FATAL_FAILURE(start(c.output));
        ASSERT_EQ(load(kReport), "Success");
        int token = setup(kPcm48k, "pcm");
        ASSERT_GT(token, 0);
        std::string script = kFarStarts;
        for (auto [word, value] : {std::pair<std::string, std::string> {"TOKEN", std::to_string(token)},
                 {"FORMAT", kPcm48k}}) {
            for (size_t at = script.find(word); at != std::string::npos; at = script.find(word, at)) {
                script.replace(at, word.size(), value);
            }
        }
        ASSERT_EQ(load(script), "Success") << err();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(next(), "far|false|ZC__STATUS_INVALID_ARGUMENT") << i;
        }
        ASSERT_EQ(next(), "started") << err();
        // The whole second is read from the stream, and heard, in a few
        // seconds; a slow run may take longer.
        EXPECT_TRUE(msoservice::harness::eventually(
            [&] { return load("report('fill', s:get_stats().fill_samples)") == "Success" && next() == "fill|0"; },
            60s, 100ms));
        EXPECT_TRUE(msoservice::harness::eventually(c.heard, 60s, 100ms));
        expectUnharmed();
    }
}

// On the card's mixer a volume beyond the element's range stops at its end,
// so that what the script reads is what the card holds, in dB and in
// positions 0..100; NaN is the script's error and changes nothing.
TEST_F(TeskAppAlsaLanTest, MixerVolumesStopAtTheElementsEndsAndNanIsAnError)
{
    struct Step {
        std::string value;
        double reported; // also what a NaN leaves
        double cardDb;
    };
    struct Case {
        std::string mode;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"db",
            {{"-20", -20, -20}, {"1e308", 0, 0}, {"0/0", 0, 0}, {"-1e308", -103.5, -103.5}, {"math.huge", 0, 0},
                {"-math.huge", -103.5, -103.5}, {"0/0", -103.5, -103.5}}},
        {"number", {{"1e308", 100, 0}, {"-1e308", 0, -103.5}, {"0/0", 0, -103.5}, {"math.huge", 100, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(start(
            R"({"type": "null"})", R"("volume": {"type": "alsa", "device": "simcard:1,0", "mode": ")" + c.mode + "\"}"));
        ASSERT_EQ(load(kReport), "Success");
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.value);
            ASSERT_EQ(load("report('set', pcall(tesk.volume.set_volume, " + step.value + "))"), "Success");
            // The state a script reads next, after the plugin's report of the change.
            ASSERT_EQ(load("report('state', tesk.volume.state.value)"), "Success");
            const bool nan = step.value == "0/0";
            EXPECT_EQ(next(), nan ? "set|false|ZC__STATUS_INVALID_ARGUMENT" : "set|true");
            std::string state = nextWith("state|");
            ASSERT_FALSE(state.empty());
            EXPECT_DOUBLE_EQ(std::stod(state.substr(6)), step.reported);
            EXPECT_DOUBLE_EQ(tesktest::CardMixer("Master").db(), step.cardDb);
        }
        expectUnharmed();
    }
}

std::string volumeChange(const std::string& value)
{
    return R"(changemso [{"op":"replace","path":"/volume","value":)" + value + "}]";
}

// The controller-state volume sends only volumes within the calibrated
// range (its ends included), and never gives up a waiting one for a value
// it refuses; NaN is the script's error. Its log says "sent" only for what
// it sent.
TEST_F(TeskAppAlsaLanTest, TheControllerStateGetsOnlyVolumesWithinTheCalibratedRange)
{
    auto documentsSent = [] {
        return standIn->events([](const auto& e) { return e.event == "ws-tx" && e.text.rfind("mso ", 0) == 0; }).size();
    };
    const size_t before = documentsSent();
    ASSERT_NO_FATAL_FAILURE(start(R"({"type": "null"})", R"("volume": {"type": "mso"})"));
    ASSERT_EQ(load(kReport), "Success");
    ASSERT_EQ(load("tesk.volume.state_change_handlers.r = function(s) report('range', s.min, s.max) end"), "Success");
    // A change reaches the client's copy once it holds the document.
    ASSERT_TRUE(msoservice::harness::eventually([&] { return documentsSent() > before; }, 60s, 20ms));
    standIn->control(R"(send msoupdate [{"op":"add","path":"/cal/vpl","value":-70},)"
                     R"({"op":"add","path":"/cal/vph","value":5},{"op":"add","path":"/volume","value":-30}])");
    ASSERT_EQ(nextWith("range|-70.0|5.0"), "range|-70.0|5.0") << err();

    ASSERT_EQ(load("local v = tesk.volume.set_volume\n"
                   "v(-20.5) v(1e308) v(12345.678) v(2^53) v(math.huge) v(-math.huge) v(-1e308) v(-75) v(5.5)\n"
                   "report('nan', pcall(v, 0/0))"),
        "Success");
    EXPECT_EQ(nextWith("nan|"), "nan|false|ZC__STATUS_INVALID_ARGUMENT");
    ASSERT_TRUE(standIn->waitFor(msoservice::harness::eventWithText("ws-rx", volumeChange("-20.500000")), 60s));
    ASSERT_EQ(load("local v = tesk.volume.set_volume v(5) v(-70.5)"), "Success");
    ASSERT_TRUE(standIn->waitFor(msoservice::harness::eventWithText("ws-rx", volumeChange("5.000000")), 60s));
    std::this_thread::sleep_for(700ms); // more than two of the sender's rounds
    std::vector<std::string> sent;
    for (const auto& e : standIn->events([](const auto& e) {
             return e.event == "ws-rx" && e.text.find(R"("path":"/volume")") != std::string::npos;
         })) {
        sent.push_back(e.text);
    }
    EXPECT_EQ(sent, (std::vector<std::string> {volumeChange("-20.500000"), volumeChange("5.000000")}));

    std::string log = err();
    std::vector<std::string> logged;
    const std::string mark = "volumeMsoThread sent ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        logged.push_back(log.substr(at + mark.size(), log.find('\n', at) - at - mark.size()));
    }
    EXPECT_EQ(logged, (std::vector<std::string> {"-20.5.", "5.0."})) << log;
    expectUnharmed();
}

} // namespace
