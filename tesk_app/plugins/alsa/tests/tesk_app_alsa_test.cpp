// tesk_app with the "alsa" output and the "alsa" volume on the simulated
// sound card: the start-up failures and what a good start prints; and with
// the "alsa" watch on it.
#include "simcard.h"
#include "tesk_app_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, not as an error, so a test may poll the
// child's output from the moment start() returns.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test sets up card, runs the program with start() and judges it by the exit code from wait()
// and by the text of out() and err(), which read their files afresh on each call. pid is the
// latest child while it has not been reaped, and 0 otherwise.
class TeskAppAlsaTest : public ::testing::Test {
protected:
    // Starts tesk_app with the configuration; standard output and error go
    // to files of the card's folder.
    void start(const std::string& configText)
    {
        card.install();
        // The temporary stream is closed at the end of this statement, so the whole configuration
        // is on disk before the child is started to read it.
        std::ofstream(card.dir / "config.json") << configText;
        pid = tesktest::startTeskApp(card.dir, card.dir / "config.json");
    }

    // The exit code, or -1 while it still runs after the timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG makes this a poll: waitpid returns 0 while the child runs, and its pid once
            // it has ended and been reaped.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // A reaped pid may be given to another process, so it is forgotten here and
                // TearDown neither signals it nor waits for it.
                pid = 0;
                // An end by a signal has no exit code; 128 stands for it and differs from the 0
                // and 1 that the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void TearDown() override
    {
        // Only a child that wait() has not reaped is left to stop. The second waitpid blocks until
        // it has ended, so it does not outlive the card's folder in use by this test.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string out() const { return readAll(card.dir / "stdout"); }
    std::string err() const { return readAll(card.dir / "stderr"); }

    tesktest::SimCard card;
    pid_t pid = 0;
};

TEST_F(TeskAppAlsaTest, StartFailuresNameTheirStatus)
{
    // present says whether the card is plugged in for the case, which separates a bad
    // configuration from a good one whose device is missing. message is a piece of standard error,
    // not all of it.
    struct Case {
        std::string config;
        bool present;
        std::string message;
    };
    const Case cases[] = {
        {R"({"output": {"type": "alsa"}})", true,
            "failed to initialize alsa output: TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG\n"},
        {R"({"output": {"type": "alsa", "device": "simcard:1,0"}})", false,
            "failed to initialize alsa output: TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED\n"},
        {R"({"output": {"type": "alsa", "device": "simcard:1,0", "supported_formats": [
            {"sample_type": "pcm", "sample_rate": 48000, "bits_per_sample": 24}]}})",
            true, "[output/alsa] [simcard:1,0] while parsing supported_formats, missing required field 'channels'"},
        {R"({"volume": {"type": "alsa", "device": "simcard:1,0", "mode": "loud"}})", true,
            "failed to initialize alsa volume: ZC__STATUS_UNEXPECTED_ERROR\n"},
        {R"({"volume": {"type": "alsa", "device": "simcard:1,0"}})", false,
            "failed to initialize alsa volume: ZC__STATUS_UNEXPECTED_ERROR\n"},
    };
    for (const auto& c : cases) {
        card.plug(c.present);
        start(c.config);
        // Each failure must end the program with 1. This wait also reaps the child, which leaves
        // pid free for the next case.
        EXPECT_EQ(wait(10s), 1) << c.config;
        // startTeskApp truncates the file at each start, so a message found here comes from this
        // case and not from the one before.
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
}

TEST_F(TeskAppAlsaTest, AGoodStartProbesAndSaysSo)
{
    start(R"({"output": {"type": "alsa", "device": "simcard:1,0", "dsd_mode": "dop"}})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The last expected line is polled for, so the earlier start-up lines are already in the file
    // when the loop ends. On a timeout the checks below fail and print what did arrive.
    while (out().find("(MSO) initialized") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    std::string text = out();
    // The configuration sets only the device and dsd_mode; the other values are those printed when
    // it leaves them out. The lines are searched one by one, so their order is not checked.
    for (const char* line : {"\33[33m[output/alsa] initializing output uniqueid=simcard:1,0\33[0m\n",
             "[output/alsa] preferred buffer duration=0.040000s\33[0m\n", "[output/alsa] force_max_volume=0\33[0m\n",
             "[output/alsa] resync delay=0.100000s\33[0m\n", "[ALSA] max pcm rate=192000\n",
             "[output/alsa] max dsd rate=1024\n", "[output/alsa] dsd_mode=dop\n", "[output/alsa] probing formats\n",
             "\33[33m[output/alsa] (MSO) initialized\33[0m\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    // A good start keeps running: -1 means that no exit was seen during 200 ms.
    EXPECT_EQ(wait(200ms), -1) << err();
}

// The watch's lines after start-up, each with its time in seconds.
std::vector<std::pair<double, std::string>> watchLines(const std::string& err)
{
    std::vector<std::pair<double, std::string>> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("[watch/alsa] ");
        // Both "initializing" and "initialized" contain this piece, so the start-up lines are left
        // out and a silent watch gives an empty list.
        if (at == std::string::npos || line.find("initializ") != std::string::npos) {
            continue;
        }
        // "[0000012] [t123] 4.567 INFO [watch/alsa] ..."
        std::istringstream fields(line);
        std::string seq, tid;
        double time = 0;
        // Reading by white space takes "[0000012]" and "[t123]" as the first two fields, which
        // leaves 4.567 for time.
        fields >> seq >> tid >> time;
        lines.emplace_back(time, line.substr(at));
    }
    return lines;
}

TEST_F(TeskAppAlsaTest, TheWatchIsSilentWhileTheCardIsThereAndEndsTheProgramWhenItIsGone)
{
    start(R"({"watch": {"type": "alsa", "device": "simcard:1,0", "lost_action": "exit"}})");
    // Longer than the watch's period of about 2 s, so the silence checked below covers a repeated
    // check and not just the first.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(wait(0ms), -1) << err();
    EXPECT_NE(err().find("[watch/alsa] initializing watch device=simcard:1 exit_on_lost=1"), std::string::npos)
        << err();
    EXPECT_NE(err().find("[watch/alsa] initialized"), std::string::npos);
    EXPECT_TRUE(watchLines(err()).empty()) << err();

    card.plug(false);
    // The log's clock starts with the program, about when start() returned.
    const double unplugged = 2.5;
    EXPECT_EQ(wait(5s), 0) << err();
    auto lines = watchLines(err());
    ASSERT_EQ(lines.size(), 2u) << err();
    // The limit is 2.5 + 2.3 = 4.8 s on the log's clock: one period of 2 s and 0.3 s for delays.
    EXPECT_LT(lines[0].first, unplugged + 2.3) << "within one period";
    EXPECT_EQ(lines[0].second, "[watch/alsa] device simcard:1 lost");
    EXPECT_EQ(lines[1].second, "[watch/alsa] exiting");
}

TEST_F(TeskAppAlsaTest, WithoutExitTheWatchRepeatsTheLossAndNeedsADevice)
{
    card.install();
    card.plug(false);
    start(R"({"watch": {"type": "alsa", "device": "simcard:1,0", "lost_action": "log"}})");
    // With the card gone from the start and a loss logged about every 2 s, 4.5 s leave room for
    // the two lines needed to measure the interval.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(wait(0ms), -1) << err();
    auto lines = watchLines(err());
    ASSERT_GE(lines.size(), 2u) << err();
    EXPECT_EQ(lines[0].second, "[watch/alsa] device simcard:1 lost");
    EXPECT_NEAR(lines[1].first - lines[0].first, 2.0, 0.3);

    start(R"({"watch": {"type": "alsa"}})");
    EXPECT_EQ(wait(5s), 1);
    EXPECT_NE(err().find("failed to initialize alsa watch: ZC__STATUS_INVALID_ARGUMENT\n"), std::string::npos) << err();
}

} // namespace
