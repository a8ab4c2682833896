// tesk_app as a program inside the sandbox: its command line, its
// configuration errors, and a running endpoint that the stand-in for the
// platform's core hears from the LAN namespace.
#include "ChildProcess.h"
#include "Eventually.h"
#include "identity.h"
#include "peer_client.h"
#include "tesk/tesk_discovery.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kLanAddr = "198.51.100.1";
const char* const kUniqueId = "8f4322e8-4507-4b21-b93d-e808d283cb6a";
const char* const kVersion = "4.91 Built Jan 1 2026, 10:00:00";

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// One run of the program with its output (all on standard error) in a file.
class Program {
public:
    explicit Program(const std::vector<std::string>& args, const fs::path& errPath)
        : errPath_(errPath)
    {
        std::vector<std::string> argv {TESK_APP_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = std::make_unique<ChildProcess>(argv, ChildOptions {.outputFile = errPath.string()});
    }
    ~Program() { stop(); }

    // The exit code, or -1 when it does not end within the timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        if (!child_ || !testkit::eventually([this] { return !child_->alive(); }, timeout)) {
            return -1;
        }
        const ChildExit exit = child_->finish(0ms);
        child_.reset();
        return exit.exited ? exit.status : 128 + exit.signal;
    }

    void stop()
    {
        if (child_) {
            (void)child_->stop(SIGTERM, 30s);
            child_.reset();
        }
    }

    std::string err() const { return readAll(errPath_); }

private:
    std::unique_ptr<ChildProcess> child_;
    fs::path errPath_;
};

class TeskAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tesk_app_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* file :
            {TESK_APP_UNIT_NAME_FILE, TESK_APP_UNIQUE_ID_FILE, TESK_APP_SERIAL_FILE, TESK_APP_VERSION_FILE}) {
            fs::remove(file);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path config(const std::string& text)
    {
        fs::path path = dir / "config.json";
        writeFile(path, text);
        return path;
    }

    // Runs a program that must end by itself; its exit code and stderr.
    std::pair<int, std::string> runToEnd(const std::vector<std::string>& args)
    {
        Program program(args, dir / "stderr");
        int code = program.wait(10s);
        return {code, program.err()};
    }

    fs::path dir;
};

TEST_F(TeskAppTest, WithoutExactlyOneArgumentItPrintsBannerAndUsage)
{
    for (const auto& args : {std::vector<std::string> {}, std::vector<std::string> {"a.json", "b.json"}}) {
        auto [code, err] = runToEnd(args);
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find(" Zaph 'TESK' Application (tesk_app).\n"), std::string::npos) << err;
        EXPECT_NE(err.find(" MSO logging is disabled.\n"), std::string::npos) << err;
        EXPECT_NE(err.find("USAGE: tesk_app <configfile>\n\nWhere <configfile> looks like:\n\n{\n"
                           "    \"vendor\":      \"Zaph Labs LLC\",\n"),
            std::string::npos)
            << err;
        EXPECT_NE(
            err.find("    \"volume\":     { \"type\": \"coreaudio|alsa|null|capture\", \"optional\": "
                     "true|false, ...}\n}\n\nSee the reference documentation for the plugins for a full "
                     "description of their parameters.\n"),
            std::string::npos)
            << err;
    }
}

TEST_F(TeskAppTest, BadConfigurationsEndWithTheirMessage)
{
    struct Case {
        std::string text;
        std::string message; // after "Invalid config <path>"
    };
    const Case cases[] = {
        {"{\n  \"transport\": {\"type\": \"test\"},\n  \"watch\": ,\n}\n", ":3: "},
        {R"({"output": {}})", ": output requires a type\n"},
        {R"({"output": {"type": 7}})", ": output requires a type\n"},
        {R"({"output": {"type": "coreaudio"}})", ": unknown output type 'coreaudio'\n"},
        {R"({"volume": {"type": "software", "optional": true}})", ": unknown volume type 'software'\n"},
        {R"({"source_selection": {"type": "mso"}})", ": unknown source_selection type 'mso'\n"},
        {R"({"transport": {}})", ": transport requires a type\n"},
        {R"({"transport": {"type": "TEST"}})", ": unknown transport type 'TEST'\n"},
        {R"({"watch": {"type": "alsa"}})", ": unknown watch type 'alsa'\n"},
    };
    for (const auto& c : cases) {
        fs::path path = config(c.text);
        auto [code, err] = runToEnd({path.string()});
        EXPECT_EQ(code, 1) << c.text;
        std::string expected = "Invalid config " + path.string() + c.message;
        EXPECT_NE(err.find(expected), std::string::npos) << c.text << "\n" << err;
    }
    auto [code, err] = runToEnd({(dir / "missing.json").string()});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Invalid config " + (dir / "missing.json").string() + ":-1: "), std::string::npos)
        << err;
}

class RunningTeskAppTest : public TeskAppTest {
protected:
    void SetUp() override
    {
        TeskAppTest::SetUp();
        std::string problem = teskpeer::sandboxProblem();
        if (!problem.empty()) {
            GTEST_FAIL() << problem;
        }
        lan = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Lan);
        teskpeer::UdpOptions options;
        options.port = TESK__DISCOVERY_PORT;
        options.reuse = true;
        options.join = {kLanAddr};
        lan->udpOpen("group", options);
    }

    // The first announcement the LAN peer hears.
    std::optional<teskpeer::Datagram> announcement()
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& datagram : lan->udpRecv("group", 1, 1)) {
                if (datagram.type == 'Q' && datagram.has("unique_id")) {
                    return datagram;
                }
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<teskpeer::PeerProcess> lan;
};

TEST_F(RunningTeskAppTest, AnnouncesTheUnitsIdentity)
{
    writeFile(TESK_APP_UNIQUE_ID_FILE, std::string(kUniqueId) + "\n");
    writeFile(TESK_APP_VERSION_FILE, std::string(kVersion) + "\n");
    writeFile(TESK_APP_SERIAL_FILE, "SN-0042\n");
    writeFile(TESK_APP_UNIT_NAME_FILE, "Den\n");
    Program program({config("{}").string()}, dir / "stderr");
    auto heard = announcement();
    ASSERT_TRUE(heard.has_value()) << program.err();
    EXPECT_EQ(heard->value("unique_id"), kUniqueId);
    EXPECT_EQ(heard->value("version"), kVersion);
    EXPECT_EQ(heard->value("serial"), "SN-0042");
    EXPECT_EQ(heard->value("vendor"), "Torvane");
    EXPECT_EQ(heard->value("model"), "Ombrel AVQ-1");
    EXPECT_EQ(heard->value("vendor_model"), "Torvane Ombrel AVQ-1");
    EXPECT_EQ(heard->value("config_url"), "http://__SELF__");
    EXPECT_EQ(program.wait(0ms), -1) << "still running";
    program.stop();
    EXPECT_NE(program.err().find(" AVQ-1 named Den\n, by QEL.\n"), std::string::npos) << program.err();
}

TEST_F(RunningTeskAppTest, WithoutIdentityFilesItFallsBackAndSaysSo)
{
    Program program(
        {config(R"({"transport": {"type": "test"}, "watch": {"type": "none"}})").string()}, dir / "stderr");
    auto heard = announcement();
    ASSERT_TRUE(heard.has_value()) << program.err();
    EXPECT_EQ(heard->value("unique_id"), TESK_APP_BUILTIN_DEVICE_UUID);
    EXPECT_FALSE(heard->has("serial"));
    program.stop();
    std::string err = program.err();
    EXPECT_NE(err.find(" AVQ-1 named AVQ-1, by QEL.\n"), std::string::npos) << err;
    EXPECT_NE(
        err.find(" ERROR [app] /var/lib/verdane/slid.txt cannot be read, using the built-in unique id "),
        std::string::npos)
        << err;
    EXPECT_NE(
        err.find(" ERROR [app] /var/lib/verdane/avDirect_version.txt cannot be read"), std::string::npos)
        << err;
    EXPECT_NE(err.find(" TRACE [transport/test] initialized\n"), std::string::npos) << err;
}

TEST_F(RunningTeskAppTest, AnEmptyIdFileAndAFileWithoutLineBreak)
{
    writeFile(TESK_APP_UNIQUE_ID_FILE, "");
    writeFile(TESK_APP_VERSION_FILE, kVersion);
    Program program({config("{}").string()}, dir / "stderr");
    auto heard = announcement();
    ASSERT_TRUE(heard.has_value()) << program.err();
    EXPECT_EQ(heard->value("unique_id"), TESK_APP_BUILTIN_DEVICE_UUID);
    EXPECT_EQ(heard->value("version"), kVersion) << "the last character stays";
    program.stop();
    EXPECT_NE(program.err().find("slid.txt is empty, using the built-in unique id"), std::string::npos);
}

} // namespace
