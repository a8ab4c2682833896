// sorelserver as a program in the sandbox, with both stand-ins on the
// unit's side and the calibration application's stand-in on the LAN peer:
// the command line, the identity files in the description, the service
// reached through SSDP and the description's gRPC port, and a clean stop
// on SIGTERM and SIGINT.
#include "AvDirectorStandIn.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "Sandbox.h"
#include "msoservice_harness.h"
#include "support/Lan.h"
#include "support/StrictXml.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr int kServicePort = 8093;
constexpr const char* kUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program to its end and returns its standard output (and error,
// withErrors) and exit status.
std::pair<std::string, int> run(const std::vector<std::string>& argv, bool withErrors = false)
{
    ChildProcess child(argv, ChildOptions {.outputOnly = !withErrors});
    const ChildExit exit = child.finish(60s);
    return {exit.output, exit.exited ? exit.status : -1};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// One sorelserver process, its standard output and error in one file.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args)
    {
        char path[] = "/tmp/sorelserver-XXXXXX";
        close(mkstemp(path));
        logPath_ = path;
        std::vector<std::string> argv {SORELSERVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, ChildOptions {.outputFile = logPath_});
    }

    ~ServerProcess()
    {
        child_.reset();
        std::filesystem::remove(logPath_);
    }

    std::string output() const { return fileText(logPath_); }

    bool outputShows(const std::string& text, std::chrono::milliseconds timeout = 15s) const
    {
        return testkit::eventually([&] { return output().find(text) != std::string::npos; }, timeout);
    }

    // The exit status once the process ended by itself or after signal;
    // -1 when it did not end normally within the timeout.
    int wait(int signal = 0, std::chrono::milliseconds timeout = 10s)
    {
        if (signal != 0 && child_->alive()) {
            kill(child_->pid(), signal);
        }
        if (!testkit::eventually([&] { return !child_->alive(); }, timeout)) {
            return -1;
        }
        const ChildExit exit = child_->finish(0ms);
        return exit.exited ? exit.status : -1;
    }

private:
    std::unique_ptr<ChildProcess> child_;
    std::string logPath_;
};

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
        msoservice::harness::StandIn::Options options;
        options.port = kServicePort;
        options.config = R"({"document": {"volume": -35, "cal": {"vph": 5}}})";
        service = new msoservice::harness::StandIn(options);
        standin::AvDirectorStandIn::Options controllerOptions;
        controllerOptions.layout = "lm 5.1";
        controller = new standin::AvDirectorStandIn(controllerOptions);
    }

    static void TearDownTestSuite()
    {
        delete controller;
        delete service;
    }

    inline static msoservice::harness::StandIn* service = nullptr;
    inline static standin::AvDirectorStandIn* controller = nullptr;
};

TEST_F(ServerTest, CommandLine)
{
    const auto [help, helpStatus] = run({SORELSERVER_PATH, "--help"});
    EXPECT_EQ(helpStatus, 0);
    EXPECT_THAT(help, HasSubstr("Sorel IO AVQ-1 implementaion"));
    EXPECT_THAT(help, HasSubstr("Log level. Default is INFO."));
    EXPECT_THAT(help, HasSubstr("!!   AVQ-1 Sorel Live server by QEL.   !!"));

    const auto [refused, refusedStatus] = run({SORELSERVER_PATH, "-l", "warn"}, true);
    EXPECT_NE(refusedStatus, 0);
    EXPECT_THAT(refused, HasSubstr("warn"));

    ServerProcess server({"-l", "WARN"});
    ASSERT_TRUE(server.outputShows("WARNING [setLogLevel] Log level set to WARN"));
    // INFO lines are not written at WARNING.
    EXPECT_THAT(server.output(), Not(HasSubstr("Device name is")));
    EXPECT_EQ(server.wait(SIGINT), 0);
}

// The unit name comes from a file the server does not control: a name in
// another encoding once stopped the program at start, and a control
// character made the description unreadable for a strict parser.
TEST_F(ServerTest, AnyUnitNameGivesAWellFormedDescription)
{
    std::filesystem::create_directories("/var/lib/verdane");
    std::ofstream("/var/lib/verdane/slid.txt") << kUuid << "\n";
    const std::pair<std::string, std::string> names[] = {
        {"K\xfc\x63he", "K\xef\xbf\xbd\x63he"},
        {"Lab\x1b[31m", "Lab[31m"},
    };
    for (const auto& [written, shown] : names) {
        std::ofstream("/var/lib/verdane/unitname.txt") << written << "\n";
        ServerProcess server({});
        ASSERT_TRUE(server.outputShows("Started upnp service for ip: 198.51.100.2")) << server.output();
        const auto description = lan::http_get_on_unit("127.0.0.1", 8080, "/Device.xml");
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ(description->status, 200);
        const auto texts = sorel::testing::strict_texts(description->body);
        ASSERT_TRUE(texts.has_value()) << description->body;
        EXPECT_EQ(texts->at("friendlyName"), shown);
        EXPECT_EQ(server.wait(SIGTERM), 0) << server.output();
    }
    std::filesystem::remove("/var/lib/verdane/unitname.txt");
}

TEST_F(ServerTest, CalibrationApplicationFindsAndDrivesTheUnit)
{
    std::filesystem::remove("/var/lib/verdane/unitname.txt");
    std::filesystem::create_directories("/var/lib/verdane");
    std::ofstream("/var/lib/verdane/slid.txt") << kUuid << "\n";
    std::filesystem::remove("/dev/shm/speakerinfo.json");

    const std::size_t documentsSent = service->events(msoservice::harness::eventIs("ws-tx")).size();
    ServerProcess server({});
    ASSERT_TRUE(server.outputShows("Started upnp service for ip: 198.51.100.2")) << server.output();
    // The refresh reads the ceiling from the controller state, which the
    // server holds once the service has sent it the document.
    ASSERT_TRUE(msoservice::harness::eventually(
        [&] { return service->events(msoservice::harness::eventIs("ws-tx")).size() > documentsSent; }, 10s));
    // The server shows no sign of having taken the document in; give its
    // client's thread time to do so.
    std::this_thread::sleep_for(1s);
    EXPECT_THAT(server.output(), HasSubstr("Failed to open /var/lib/verdane/unitname.txt for model_name."));

    const auto [before, beforeStatus]
        = run(testkit::onLanPeer({CALIBRATION_STANDIN_PATH, "describe", "speaker", "4", "mic", "0"}));
    ASSERT_EQ(beforeStatus, 0) << before;
    const std::vector<std::string> first = lines(before);
    ASSERT_EQ(first.size(), 4u) << before;
    EXPECT_EQ(first[0], "location http://198.51.100.2:8080/Device.xml");
    EXPECT_THAT(first[1], StartsWith(std::string("description (No Name)|uuid:") + kUuid + "|"));
    EXPECT_GT(std::stoi(first[1].substr(first[1].rfind('|') + 1)), 0);
    EXPECT_EQ(first[2], "GetSpeakerInfo INVALID_ARGUMENT Index must be less then number of speakers.");
    EXPECT_EQ(first[3], "GetMicInfo UNIMPLEMENTED ");
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/speakerinfo.json"));

    controller->takeTexts();
    const auto [after, afterStatus] = run(testkit::onLanPeer({CALIBRATION_STANDIN_PATH, "device-info", "section",
        "0", "section", "1", "section", "2", "section", "3", "section", "4", "section", "5", "cell", "5", "0", "1",
        "cell", "6", "0", "0", "gain-limits"}));
    ASSERT_EQ(afterStatus, 0) << after;
    const std::vector<std::string> second = lines(after);
    ASSERT_EQ(second.size(), 11u) << after;
    EXPECT_THAT(second[1], HasSubstr("\"num_speakers\":6"));
    EXPECT_THAT(second[1], HasSubstr(std::string("\"unique_device_identifier\":\"") + kUuid + "\""));
    const char* sections[] = {
        R"("num_inputs":6,"num_outputs":10,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT")",
        R"("num_inputs":10,"num_outputs":10,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT")",
        R"("num_inputs":10,"num_outputs":13,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT")",
        R"("num_inputs":13,"num_outputs":13,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT")",
        R"("num_inputs":13,"num_outputs":6,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_BASS_MANAGEMENT")",
        R"("num_inputs":6,"num_outputs":6,"max_num_biquads":0,"disposition":"SECTION_DISPOSITION_LIVE")",
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_THAT(second[static_cast<std::size_t>(2 + i)], HasSubstr(sections[i])) << i;
    }
    EXPECT_EQ(second[8], "GetCellInfo NOT_FOUND FIIR needs output index == input index");
    EXPECT_EQ(second[9], "GetCellInfo INVALID_ARGUMENT Section index out of range");
    EXPECT_THAT(second[10], HasSubstr("\"max_value\":0"));
    EXPECT_THAT(second[10], HasSubstr("\"min_value\":-60"));
    EXPECT_THAT(server.output(), HasSubstr(":E: Setting slider limits to 0.0 to -60.0 dB, step .5"));

    controller->sync();
    EXPECT_THAT(controller->takeTexts(),
        ElementsAre("calibration info", "trim lf 0&trim c 0&trim rf 0&trim rs 0&trim ls 0&trim sub 0",
            "del lf 0&del c 0&del rf 0&del rs 0&del ls 0&del sub 0"));

    // The LAN peer hears the unit leave before it ends.
    ChildProcess listener(
        testkit::onLanPeer({CALIBRATION_STANDIN_PATH, "--byebye", "10"}), ChildOptions {.outputOnly = true});
    ASSERT_EQ(listener.takeLine(15s), std::optional<std::string>("listening"));
    EXPECT_EQ(server.wait(SIGTERM), 0) << server.output();
    const ChildExit heard = listener.finish(15s);
    EXPECT_TRUE(heard.exited && heard.status == 0) << heard.output;
    EXPECT_THAT(heard.output, HasSubstr(std::string("byebye uuid:") + kUuid));
}

} // namespace
