// tesk_app with the "alsa" output on the simulated sound card: the start-up
// failures and what a good start prints.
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TeskAppAlsaTest : public ::testing::Test {
protected:
    // Starts tesk_app with the configuration; standard output and error go
    // to files of the card's folder.
    void start(const std::string& configText)
    {
        card.install();
        std::ofstream(card.dir / "config.json") << configText;
        pid = tesktest::startTeskApp(card.dir, card.dir / "config.json");
    }

    // The exit code, or -1 while it still runs after the timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void TearDown() override
    {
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
    };
    for (const auto& c : cases) {
        card.plug(c.present);
        start(c.config);
        EXPECT_EQ(wait(10s), 1) << c.config;
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
}

TEST_F(TeskAppAlsaTest, AGoodStartProbesAndSaysSo)
{
    start(R"({"output": {"type": "alsa", "device": "simcard:1,0", "dsd_mode": "dop"}})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out().find("(MSO) initialized") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    std::string text = out();
    for (const char* line : {"\33[33m[output/alsa] initializing output uniqueid=simcard:1,0\33[0m\n",
             "[output/alsa] preferred buffer duration=0.040000s\33[0m\n", "[output/alsa] force_max_volume=0\33[0m\n",
             "[output/alsa] resync delay=0.100000s\33[0m\n", "[ALSA] max pcm rate=192000\n",
             "[output/alsa] max dsd rate=1024\n", "[output/alsa] dsd_mode=dop\n", "[output/alsa] probing formats\n",
             "\33[33m[output/alsa] (MSO) initialized\33[0m\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    EXPECT_EQ(wait(200ms), -1) << err();
}

} // namespace
