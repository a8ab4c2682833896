// tesk_app as a program inside the sandbox: its command line, its
// configuration errors, and a running endpoint that the stand-in for the
// platform's core hears from the LAN namespace.
#include "ChildProcess.h"
#include "Eventually.h"
#include "control_connection.h"
#include "identity.h"
#include "peer_client.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_discovery.h"
#include "tesk_control.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The LAN peer's own address: it joins the discovery group there, and scripts on the unit send
// datagrams to it.
const char* const kLanAddr = "198.51.100.1";
// Written to the id file with and without changes; the announced id is compared with it character
// by character, case included.
const char* const kUniqueId = "8f4322e8-4507-4b21-b93d-e808d283cb6a";
const char* const kVersion = "4.91 Built Jan 1 2026, 10:00:00";

// A file that cannot be opened gives an empty string, so the output of a program may be read
// before its file exists.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held and adds no line break, so a test decides on the exact bytes.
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
        // The program starts with the object, so files it reads at startup have to be written
        // before a Program is constructed.
        child_ = std::make_unique<ChildProcess>(argv, ChildOptions {.outputFile = errPath.string()});
    }
    // Stops the program also when a failed ASSERT leaves the test early, so it cannot go on
    // announcing into the next test.
    ~Program() { stop(); }

    // The exit code, or -1 when it does not end within the timeout.
    int wait(std::chrono::milliseconds timeout)
    {
        // With no child left, after an earlier wait() or stop(), the answer is -1 as well.
        if (!child_ || !testkit::eventually([this] { return !child_->alive(); }, timeout)) {
            return -1;
        }
        // The child has already ended here, so collecting its exit needs no further time.
        const ChildExit exit = child_->finish(0ms);
        child_.reset();
        // A death by signal is told apart from a normal exit in the way shells do it: signal 11
        // gives 128 + 11 = 139, which cannot be mistaken for the expected code 1.
        return exit.exited ? exit.status : 128 + exit.signal;
    }

    void stop()
    {
        // Does nothing once the child is gone, so tests may call it to complete the log and the
        // destructor may follow.
        if (child_) {
            (void)child_->stop(SIGTERM, 30s);
            child_.reset();
        }
    }

    // Reads the whole file anew on each call, so it works while the program runs and after it has
    // stopped.
    std::string err() const { return readAll(errPath_); }
    bool alive() const { return child_ && child_->alive(); }
    pid_t pid() const { return child_ ? child_->pid() : -1; }

private:
    std::unique_ptr<ChildProcess> child_;
    fs::path errPath_;
};

// Gives each test a scratch directory for the configuration and the program's output. The identity
// files sit at fixed paths outside it, so they are cleared separately.
class TeskAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tesk_app_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // These paths are shared by all runs, so a file left by one test would change the identity
        // in the next. Removing a file that does not exist is no error for fs::remove.
        for (const char* file :
            {TESK_APP_UNIT_NAME_FILE, TESK_APP_UNIQUE_ID_FILE, TESK_APP_SERIAL_FILE, TESK_APP_VERSION_FILE}) {
            fs::remove(file);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path config(const std::string& text)
    {
        // The same path is used each time, so a second call replaces the configuration that the
        // first one wrote.
        fs::path path = dir / "config.json";
        writeFile(path, text);
        return path;
    }

    // Runs a program that must end by itself; its exit code and stderr.
    std::pair<int, std::string> runToEnd(const std::vector<std::string>& args)
    {
        Program program(args, dir / "stderr");
        // A program that keeps running gives -1 here, which fails the comparison with the expected
        // code, and is then stopped by the destructor.
        int code = program.wait(10s);
        return {code, program.err()};
    }

    fs::path dir;
};

TEST_F(TeskAppTest, WithoutExactlyOneArgumentItPrintsBannerAndUsage)
{
    // No argument and two arguments lie on either side of the one that is accepted; neither file
    // name has to exist.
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
    // The expected message begins right after the path, so a case can also name the line the
    // parser stopped at.
    struct Case {
        std::string text;
        std::string message; // after "Invalid config <path>"
    };
    // In the first case the value of "watch" is missing on the third line, hence ":3: ". The
    // others are valid JSON with a missing, non-string or unknown type. Type names are
    // case-sensitive, so "TEST" is refused, and "optional" does not excuse an unknown volume type.
    const Case cases[] = {
        {"{\n  \"transport\": {\"type\": \"test\"},\n  \"watch\": ,\n}\n", ":3: "},
        {R"({"output": {}})", ": output requires a type\n"},
        {R"({"output": {"type": 7}})", ": output requires a type\n"},
        {R"({"output": {"type": "coreaudio"}})", ": unknown output type 'coreaudio'\n"},
        {R"({"volume": {"type": "coreaudio", "optional": true}})", ": unknown volume type 'coreaudio'\n"},
        {R"({"source_selection": {"type": "zaph"}})", ": unknown source_selection type 'zaph'\n"},
        {R"({"transport": {}})", ": transport requires a type\n"},
        {R"({"transport": {"type": "TEST"}})", ": unknown transport type 'TEST'\n"},
        {R"({"watch": {"type": "udev"}})", ": unknown watch type 'udev'\n"},
    };
    for (const auto& c : cases) {
        fs::path path = config(c.text);
        auto [code, err] = runToEnd({path.string()});
        EXPECT_EQ(code, 1) << c.text;
        std::string expected = "Invalid config " + path.string() + c.message;
        EXPECT_NE(err.find(expected), std::string::npos) << c.text << "\n" << err;
    }
    // A file that cannot be opened has no line to report, and the message carries -1 in its place.
    auto [code, err] = runToEnd({(dir / "missing.json").string()});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Invalid config " + (dir / "missing.json").string() + ":-1: "), std::string::npos)
        << err;
}

TEST_F(TeskAppTest, AVolumeThatCannotBeCreatedEndsTheProgramUnlessOptional)
{
    // This configuration names no output. With a capture output the same software volume
    // initializes, and with "optional" its failure does not end the program; both are cases of a
    // later test.
    auto [code, err] = runToEnd({config(R"({"volume": {"type": "software"}})").string()});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("failed to initialize software volume: TESK__OUTPUT_PLUGIN_STATUS_DEVICE_INIT_FAILED\n"),
        std::string::npos)
        << err;
}

// Adds a peer in the LAN namespace that listens for the program's discovery packets. A test must
// write its identity files before it starts a Program and calls announcement().
class RunningTeskAppTest : public TeskAppTest {
protected:
    void SetUp() override
    {
        TeskAppTest::SetUp();
        // An empty text means that the sandbox can be used. GTEST_FAIL returns from SetUp, so no
        // peer is made without it.
        std::string problem = teskpeer::sandboxProblem();
        if (!problem.empty()) {
            GTEST_FAIL() << problem;
        }
        lan = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Lan);
        teskpeer::UdpOptions options;
        options.port = TESK__DISCOVERY_PORT;
        // Lets this socket share the discovery port with others that are bound to it.
        options.reuse = true;
        options.join = {kLanAddr};
        // The socket is open before any program starts, so the first announcement finds a
        // listener.
        lan->udpOpen("group", options);
    }

    // The first announcement the LAN peer hears.
    std::optional<teskpeer::Datagram> announcement()
    {
        // The deadline covers the whole search, while each receive waits at most a second, so
        // unrelated datagrams cannot extend it by much.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& datagram : lan->udpRecv("group", 1, 1)) {
                // Discovery packets without a unique_id, such as plain queries, are passed over.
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
    // The id, version and serial files end in a line break that must not show up in the announced
    // values.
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
    // wait() with no time to spare gives -1 only while the program has not ended.
    EXPECT_EQ(program.wait(0ms), -1) << "still running";
    program.stop();
    // Unlike the other identity files, the name is taken with its line break, so the log line is
    // split after "Den".
    EXPECT_NE(program.err().find(" AVQ-1 named Den\n, by QEL.\n"), std::string::npos) << program.err();
}

TEST_F(RunningTeskAppTest, WithoutIdentityFilesItFallsBackAndSaysSo)
{
    // SetUp removed all identity files, so this program finds none of them.
    Program program(
        {config(R"({"transport": {"type": "test"}, "watch": {"type": "none"}})").string()}, dir / "stderr");
    auto heard = announcement();
    ASSERT_TRUE(heard.has_value()) << program.err();
    EXPECT_EQ(heard->value("unique_id"), TESK_APP_BUILTIN_DEVICE_UUID);
    // A serial that cannot be read is left out altogether, not announced as an empty value.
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
    // An empty file leads to the same built-in id as a missing one but is logged with other words.
    writeFile(TESK_APP_UNIQUE_ID_FILE, "");
    writeFile(TESK_APP_VERSION_FILE, kVersion);
    Program program({config("{}").string()}, dir / "stderr");
    auto heard = announcement();
    ASSERT_TRUE(heard.has_value()) << program.err();
    EXPECT_EQ(heard->value("unique_id"), TESK_APP_BUILTIN_DEVICE_UUID);
    // The version file has no line break here, so cutting off the last byte without looking would
    // lose a character.
    EXPECT_EQ(heard->value("version"), kVersion) << "the last character stays";
    program.stop();
    EXPECT_NE(program.err().find("slid.txt is empty, using the built-in unique id"), std::string::npos);
}

TEST_F(RunningTeskAppTest, AnOptionalVolumeMayFailAndAMalformedIdFallsBack)
{
    struct Case {
        std::string file;
        std::string announced;
        const char* config;
        const char* initialized;
    };
    const std::string id(kUniqueId);
    // The id without its last digit has 35 characters, the one below with an extra digit has 37; a
    // UUID text has 36.
    const std::string shortId = id.substr(0, id.size() - 1) + '\n';
    const std::string longId = id + "0\n";
    // The third id has the right length but ends in "g", which is no hex digit. The fourth is
    // valid: trailing blanks, tab, CR and LF are dropped, and its capitals are announced
    // unchanged. Each case also tries another volume or transport plugin.
    const Case cases[] = {
        {shortId, TESK_APP_BUILTIN_DEVICE_UUID, R"({"volume": {"type": "software", "optional": true}, "transport": {"type": "test"}})",
            "[transport/test] initialized"},
        {longId, TESK_APP_BUILTIN_DEVICE_UUID,
            R"({"output": {"type": "capture"}, "volume": {"type": "software"}})", "[volume/software] initialized"},
        {"8f4322e8-4507-4b21-b93d-e808d283cb6g\n", TESK_APP_BUILTIN_DEVICE_UUID,
            R"({"output": {"type": "null"}, "volume": {"type": "dummy"}})", "[volume/dummy] initialized"},
        {"8F4322E8-4507-4B21-B93D-E808D283CB6A \t\r\n", "8F4322E8-4507-4B21-B93D-E808D283CB6A",
            R"({"volume": {"type": "incremental"}})", "[volume/incremental] initialized"},
    };
    for (const auto& c : cases) {
        writeFile(TESK_APP_UNIQUE_ID_FILE, c.file);
        Program program({config(c.config).string()}, dir / "stderr");
        auto heard = announcement();
        ASSERT_TRUE(heard.has_value()) << program.err();
        EXPECT_EQ(heard->value("unique_id"), c.announced) << c.file;
        program.stop();
        bool fellBack = program.err().find(" ERROR [app] /var/lib/verdane/slid.txt holds no UUID, using the built-in "
                                           "unique id ")
            != std::string::npos;
        // The message must appear exactly when the built-in id was announced, so a fallback
        // without a log line fails, and so does a log line without a fallback.
        EXPECT_EQ(fellBack, c.announced == TESK_APP_BUILTIN_DEVICE_UUID) << c.file << program.err();
        EXPECT_NE(program.err().find(c.initialized), std::string::npos) << c.config;
        // A new socket drops the datagrams still queued from this case's program; otherwise the
        // next announcement() could return the old id.
        lan->udpClose("group");
        teskpeer::UdpOptions options;
        options.port = TESK__DISCOVERY_PORT;
        options.reuse = true;
        options.join = {kLanAddr};
        lan->udpOpen("group", options);
    }
}

// --- From a hostile LAN peer ----------------------------------------------

const char* const kUnitAddr = "198.51.100.2";
// Put into each query sent from the LAN; a script that tries to answer in the unit's place uses
// the same one.
const char* const kServiceId = "5e2042ad-9bc5-4508-be92-ff68f19bdc93";
// The id that a query carries; an answer has to repeat it, which ties it to that query.
const char* const kTid = "0B5C1D2E-3F40-4152-8364-758697A8B9CA";
// Sends every session message back.
const char* const kEcho
    = "tesk.session.message_handlers.echo = function(t, body) tesk.session.send_message(t, body) end";

// Runs the program with a valid identity and talks to it from the LAN over TCP connections and
// discovery queries. Connections go by name, and the same name is the key to the session messages
// kept in pending.
class LanPeerTest : public RunningTeskAppTest {
protected:
    void SetUp() override
    {
        RunningTeskAppTest::SetUp();
        writeFile(TESK_APP_UNIQUE_ID_FILE, std::string(kUniqueId) + "\n");
        writeFile(TESK_APP_VERSION_FILE, std::string(kVersion) + "\n");
        // configText is read here, so a derived fixture has to set it before it calls this SetUp.
        program = std::make_unique<Program>(
            std::vector<std::string> {config(configText).string()}, dir / "stderr");
        // The TCP port is learnt from the announcement, so connecting is possible only after it
        // was heard.
        auto heard = announcement();
        ASSERT_TRUE(heard.has_value()) << program->err();
        port = std::stoi(heard->value("tcp_port").value_or("0"));
        // Queries go out from a socket of their own, so their answers do not mix with the
        // announcements that arrive on "group".
        lan->udpOpen("q", {});
    }

    void TearDown() override
    {
        // The program goes first, since its output file lies in the directory that the base class
        // removes.
        program.reset();
        RunningTeskAppTest::TearDown();
    }

    void connect(const std::string& name) { lan->tcpConnect(name, kUnitAddr, port); }

    // The answer to one request, or null when none came within 30 s; the
    // session messages that come first are kept for message().
    nlohmann::json ask(const std::string& name, uint32_t rid, const nlohmann::json& request)
    {
        lan->tcpSend(name, {tesktest::controlRequest(rid, request.dump())});
        for (;;) {
            // The 30 s apply to each frame, so session messages that arrive in between start the
            // wait again.
            auto got = lan->tcpRecv(name, 1, 30);
            if (got.frames.empty()) {
                return nlohmann::json();
            }
            // The request id is not compared: the first response counts as the answer, so a
            // connection may have only one request open when ask() is used.
            if (got.frames[0].type == TESK__LL_RESPONSE) {
                return got.frames[0].json;
            }
            // Without this queue, a message that a script sends before its load is answered would
            // be lost to the test.
            pending[name].push_back(got.frames[0].body);
        }
    }

    std::string load(const std::string& name, uint32_t rid, const std::string& script)
    {
        // The result is the endpoint's own status, such as "Success" or "ScriptError", or a text
        // that equals neither, so callers can compare it directly.
        auto answer = ask(name, rid, {{"request", "load_script"}, {"name", "s"}, {"script", script}});
        return answer.is_null() ? "no answer" : answer.value("status", "no status");
    }

    // The body of the next session message, "" when none came.
    std::string message(const std::string& name, double timeoutSeconds = 30)
    {
        // Kept messages are older than anything still to be received, so they go first and the
        // order stays as sent.
        if (!pending[name].empty()) {
            std::string body = pending[name].front();
            pending[name].pop_front();
            return body;
        }
        auto got = lan->tcpRecv(name, 1, timeoutSeconds);
        // The frame type is not looked at, so no request may be waiting for its response when this
        // is called.
        return got.frames.empty() ? "" : got.frames[0].body;
    }

    bool echoes(const std::string& name, const std::string& text)
    {
        // Needs a session that has loaded kEcho. The handler sends back the type and the body, of
        // which only the body is compared.
        lan->tcpSend(name, {tesktest::controlFrame(7, text)});
        return message(name) == text;
    }

    // The answers to one unicast discovery query: the first, however long a
    // slow run takes to send it, and any others that follow within
    // moreWithinSeconds.
    std::vector<teskpeer::Datagram> query(double moreWithinSeconds)
    {
        lan->udpSend("q", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', {{"service_id", kServiceId}, {"_tid", kTid}});
        auto answers = lan->udpRecv("q", 1, 30);
        if (!answers.empty()) {
            // Asks for up to seven more, so surplus answers show up as a count above 1 and do not
            // stay in the socket for the next query.
            for (auto& more : lan->udpRecv("q", 7, moreWithinSeconds)) {
                answers.push_back(std::move(more));
            }
        }
        return answers;
    }

    bool logged(const std::string& text, std::chrono::milliseconds timeout = 30s)
    {
        // Polls because the program writes its log on its own: a line may reach the file later
        // than the network answer that belongs to it.
        for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
            if (program->err().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // What a connection's get_info gets: its status, "closed" or "no answer".
    std::string infoOrClosed(const std::string& name)
    {
        // Sent without ask(), which returns the same null for a closed connection as for silence.
        lan->tcpSend(name, {tesktest::controlRequest(1, R"({"request":"get_info"})")});
        auto got = lan->tcpRecv(name, 1, 30);
        if (!got.frames.empty() && got.frames[0].type == TESK__LL_RESPONSE) {
            return got.frames[0].json.value("status", "no status");
        }
        return got.closed ? "closed" : "no answer";
    }

    std::string configText = "{}";
    std::unique_ptr<Program> program;
    int port = 0;
    // Session messages that ask() met while it waited for a response, by connection name.
    std::map<std::string, std::deque<std::string>> pending;
};

// A script stuck in the pattern matcher once froze the whole endpoint when
// its connection closed: the deletion waited for it on the loop.
TEST_F(LanPeerTest, AStuckScriptsConnectionClosesWithoutStallingTheEndpoint)
{
    // Connection "b" is the bystander: its session must go on being served while that of "a" is
    // stuck.
    connect("b");
    ASSERT_EQ(load("b", 1, kEcho), "Success");
    connect("a");
    ASSERT_EQ(load("a", 1, "tesk.session.shutdown_handlers.x = function() tesk.log.info('session a shut down') end"),
        "Success");
    // Sent without waiting, as no answer can come while the script is busy. The text is 30 a's and
    // a b, and the pattern wants a c after 30 times "a*". The matcher therefore tries every way to
    // share out the a's, about 10 to the power of 17 from the first position alone.
    lan->tcpSend("a", {tesktest::controlRequest(2, nlohmann::json{{"request", "load_script"}, {"name", "s"},
                                                         {"script", "tesk.log.info('backtracking') "
                                                                    "local s = string.rep('a', 30) .. 'b' "
                                                                    "string.find(s, string.rep('a*', 30) .. 'c')"}}
                                                         .dump())});
    // The script logs this just before the match, so the connection is not closed before the
    // script has begun to run.
    ASSERT_TRUE(logged("backtracking")) << program->err(); // the pattern backtracks now
    lan->tcpClose("a");
    auto closed = std::chrono::steady_clock::now();
    // Three separate services are tried while the script may still be stuck: an existing session,
    // discovery, and a new connection with its own request.
    EXPECT_TRUE(echoes("b", "still served"));
    auto answers = query(1.0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("_tid"), kTid);
    connect("c");
    EXPECT_EQ(ask("c", 1, {{"request", "get_info"}}).value("status", ""), "Success");
    // A stalled endpoint would serve nothing until the pattern gave up,
    // hours from now; a slow run takes seconds at most.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 60s);
    // The stuck script is broken off, yet the session's shutdown handler still gets its turn.
    EXPECT_TRUE(logged("session a shut down")) << program->err();
}

// Scripts reach peers on the LAN but nothing of the unit itself; they read
// no environment and no other session's memory.
TEST_F(LanPeerTest, ScriptsReachPeersButNotTheUnit)
{
    // The port number is needed inside the script, so this socket is opened first.
    int lanPort = lan->udpOpen("from-script", {});
    connect("s");
    // A failed uv call returns nil, a message and the error name, so the third value is the name;
    // a successful call has no third value and is reported as "ok". PORT is a placeholder filled
    // in below.
    const std::string script = R"lua(
        local function report(what, ...) tesk.session.send_message(5, what .. "=" .. tostring(select(3, ...) or "ok")) end
        report("tcp-loopback", uv.new_tcp():connect("127.0.0.1", 80, function() end))
        report("tcp-any", uv.new_tcp():connect("0.0.0.0", 80, function() end))
        local udp = uv.new_udp()
        report("udp-unit", udp:send("x", "198.51.100.2", 9, function() end))
        report("udp-lan", udp:send("from the unit", "198.51.100.1", PORT, function() end))
        tesk.session.send_message(5, "getenv=" .. tostring(os.getenv("PATH")))
    )lua";
    std::string withPort = script;
    withPort.replace(withPort.find("PORT"), 4, std::to_string(lanPort));
    ASSERT_EQ(load("s", 1, withPort), "Success");
    std::vector<std::string> reports;
    // Four network reports and the one for getenv, in the order in which the script sends them.
    for (int i = 0; i < 5; i++) {
        reports.push_back(message("s"));
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"tcp-loopback=EACCES", "tcp-any=EACCES", "udp-unit=EACCES",
                           "udp-lan=ok", "getenv=nil"}));
    // The "ok" above only says that the send was accepted; this shows that the datagram arrived.
    auto got = lan->udpRecv("from-script", 1, 30);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "from the unit");

    // Another session frees a buffer full of 0x55; a new one reads zero.
    connect("x");
    // The doubled backslash leaves the escape for Lua to resolve. The buffer is dropped and
    // collected before the connection closes, so its memory is free for the next session to get.
    ASSERT_EQ(load("x", 1, "local b = buffer.new(string.rep('\\x55', 4096)) b = nil collectgarbage()"), "Success");
    lan->tcpClose("x");
    connect("y");
    // The new buffer has the same size and is read without being written first, so any bytes left
    // over from the other session would show.
    ASSERT_EQ(load("y", 1,
                  "local s = buffer.new(4096):to_string() "
                  "tesk.session.send_message(5, s == string.rep('\\0', 4096) and 'zero' or 'not zero')"),
        "Success");
    EXPECT_EQ(message("y"), "zero");
}

TEST_F(LanPeerTest, ConnectionsAndMemoryHaveDeviceWideLimits)
{
    std::vector<std::string> names;
    for (int i = 0; i < 32; i++) {
        names.push_back("c" + std::to_string(i));
        connect(names.back());
        // An answer on each connection proves that it was taken in before the next one is opened,
        // so the count is exact.
        ASSERT_EQ(ask(names.back(), 1, {{"request", "get_info"}}).value("status", ""), "Success") << i;
    }
    connect("extra");
    EXPECT_TRUE(lan->tcpRecv("extra", 1, 2).closed) << "the 33rd is closed at once";
    // The refused connection must not have cost one of the 32 earlier ones its place.
    for (const auto& name : names) {
        EXPECT_EQ(ask(name, 2, {{"request", "get_info"}}).value("status", ""), "Success") << name;
    }
    EXPECT_TRUE(logged("WARNING [server] 32 connections are open: closed 1 new connection(s) at once"));

    // Ten sessions of 40 MiB each, each within its own 64 MiB: the ones
    // past the device's 256 MiB fail alone.
    int kept = 0;
    for (size_t i = 0; i < 10; i++) {
        // 41943040 is 40 x 1048576. The global variable keeps the buffer alive after the script
        // ends, so the sessions' use adds up.
        std::string status = load(names[i], 3, "kept = buffer.new(41943040)");
        kept += status == "Success";
        EXPECT_TRUE(status == "Success" || status == "ScriptError") << status;
    }
    // Six buffers make 240 MiB; a seventh would make 280 MiB and pass the limit of 256 MiB. Which
    // sessions get theirs is left open.
    EXPECT_EQ(kept, 6);
    for (size_t i = 0; i < 10; i++) {
        // A session whose allocation failed must still be able to load and run another script.
        ASSERT_EQ(load(names[i], 4, kEcho), "Success");
        EXPECT_TRUE(echoes(names[i], "unharmed")) << i;
    }
    EXPECT_EQ(query(1.0).size(), 1u);

    // A peer's clear_log clears the ring, not the program's own log.
    EXPECT_EQ(ask(names[0], 5, {{"request", "clear_log"}}).value("status", ""), "Success");
    ASSERT_EQ(load(names[0], 6, "tesk.log.info('logged after clear_log')"), "Success");
    EXPECT_TRUE(logged("logged after clear_log")) << "tesk_app still prints its log";
}

// Six sessions filling the scripts' memory budget once made the next
// connection, even a plain get_info, end the program: the new session's
// set-up could not allocate. That connection now fails alone.
TEST_F(LanPeerTest, ConnectionsThatFindTheMemoryBudgetFullFailAlone)
{
    // Connected before the budget is filled, as later connections may be refused.
    connect("bystander");
    ASSERT_EQ(load("bystander", 1, kEcho), "Success");
    ASSERT_TRUE(echoes("bystander", "before"));
    // Strings until "not enough memory", then smaller ones, so that not even
    // a small session's worth is left.
    const std::string fill = R"lua(
        for _, size in ipairs({1048576, 65536, 4096, 256, 16}) do
            pcall(function() local s = string.rep('x', size) while true do kept = {kept, s .. '.'} end end)
        end
    )lua";
    std::vector<std::string> fillers;
    // Six sessions with up to 64 MiB each could take 384 MiB, more than the 256 MiB of the device,
    // so the shared budget runs out and not just each session's own. All of them connect before
    // the first one starts to fill.
    for (int i = 0; i < 6; i++) {
        fillers.push_back("filler" + std::to_string(i));
        connect(fillers.back());
    }
    for (const auto& name : fillers) {
        // The last may find no room even to begin.
        std::string status = load(name, 1, fill);
        // pcall catches the allocation errors inside the script, so a filler normally ends with
        // "Success"; "ScriptError" covers one that fails outside it.
        EXPECT_TRUE(status == "Success" || status == "ScriptError") << name << ": " << status;
    }
    for (const char* name : {"seventh", "eighth"}) {
        connect(name);
        std::string got = infoOrClosed(name);
        // A few freed bytes may be enough for a small session, so either result is accepted, but
        // "no answer" is not. The log line checked below shows that at least one set-up failed.
        EXPECT_TRUE(got == "Success" || got == "closed") << name << ": " << got;
    }
    EXPECT_TRUE(logged("cannot be set up: the scripts' memory budget is used up")) << program->err();
    auto answers = query(1.0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("_tid"), kTid);
    // The older session is still served although no new memory is to be had.
    EXPECT_EQ(infoOrClosed("bystander"), "Success");
    EXPECT_TRUE(program->alive()) << program->err();

    for (const auto& name : fillers) {
        lan->tcpClose(name);
    }
    // Memory comes back only some time after the connections close, so a fresh connection is tried
    // again and again for up to 20 s.
    EXPECT_TRUE(testkit::eventually(
        [&] {
            connect("after");
            bool served = load("after", 1, kEcho) == "Success" && echoes("after", "after");
            // Closed after each attempt, so that the name is free for the next one and no failed
            // attempt stays open.
            lan->tcpClose("after");
            return served;
        },
        20s, 100ms))
        << "the fillers' memory came back";
    EXPECT_TRUE(echoes("bystander", "unharmed"));
}

#if defined(__SANITIZE_ADDRESS__)
// Set at compile time; it switches off only the check of resident memory, while the rest of the
// test runs in either build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory of the process, in bytes.
size_t peakResident(pid_t pid)
{
    // The peak and not the current size is read, so a short spike is still seen after the memory
    // was given back.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // The label has 6 characters; stoull skips the blanks after it and stops before the
            // unit, which is kB. "VmHWM: 20480 kB" gives 20480 x 1024 = 20971520 bytes.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    // No such line or no such process gives 0, which would pass an upper limit, so the caller also
    // checks that the program is alive.
    return 0;
}

class LanPeerWithPluginsTest : public LanPeerTest {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which writes this text to the file and starts the
        // program.
        configText = R"({"output": {"type": "null"}, "transport": {"type": "test"}})";
        LanPeerTest::SetUp();
    }
};

// JSON texts the scripts passed to the plugins were parsed outside the
// scripts' memory: four sessions took the process far past the budget.
TEST_F(LanPeerWithPluginsTest, HugeJsonTextsStayWithinTheScriptsMemory)
{
    // 24 MiB of small numbers, parsed when "go" arrives.
    const std::string script = R"lua(
        text = '[' .. string.rep('1,', 12 * 1048576 - 1) .. '1]'
        collectgarbage()
        tesk.session.message_handlers.go = function()
            local outcomes = {}
            for _, call in ipairs({tesk.output.send_message, tesk.transport.update_status}) do
                local ok, err = pcall(call, text)
                outcomes[#outcomes + 1] = ok and 'sent' or tostring(err)
            end
            tesk.session.send_message(5, table.concat(outcomes, ','))
        end
    )lua";
    std::vector<std::string> names;
    // Each text is "[", 12582911 times "1,", and "1]", about 24 MiB, so four sessions hold some 96
    // MiB before anything is parsed.
    for (int i = 0; i < 4; i++) {
        names.push_back("s" + std::to_string(i));
        connect(names.back());
        ASSERT_EQ(load(names.back(), 1, script), "Success") << names.back();
    }
    for (const auto& name : names) {
        // All four are started before any answer is read, so that their parsing can overlap.
        lan->tcpSend(name, {tesktest::controlFrame(7, "go")});
    }
    for (const auto& name : names) {
        // One outcome for each of the two plugin calls. Both fail with Lua's own memory error,
        // which pcall catches, so the session lives on to report it.
        EXPECT_EQ(message(name, 30), "not enough memory,not enough memory") << name;
    }
    // The sanitizer's own bookkeeping and quarantine would not fit.
    if (!kSanitized) {
        // The additional 64 MiB leave room for the rest of the program beside the scripts' budget.
        EXPECT_LE(peakResident(program->pid()), TESK__DEVICE_SCRIPT_MEMORY_BUDGET + (64u << 20));
    }
    EXPECT_TRUE(program->alive()) << program->err();
    EXPECT_EQ(query(1.0).size(), 1u);
}

// One query, one answer, with the query's own id: the endpoint's loopback
// re-sends of the query once drew three more with random ids.
TEST_F(LanPeerTest, OneQueryGetsOneAnswerWithItsOwnId)
{
    // Repeated because a stray answer to one query might otherwise arrive only after its second of
    // listening is over.
    for (int i = 0; i < 3; i++) {
        auto answers = query(1.0);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].value("_tid"), kTid);
        EXPECT_EQ(answers[0].srcAddr, kUnitAddr);
    }
}


// Writes a discovery packet in Lua: SOOD(type, {{key, value}, ...}).
const char* const kSoodWriter = R"lua(
    function SOOD(kind, records)
      local parts = {"SOOD\2" .. kind}
      for _, r in ipairs(records) do
        parts[#parts + 1] = string.char(#r[1]) .. r[1] .. string.pack(">I2", #r[2]) .. r[2]
      end
      return table.concat(parts)
    end
)lua";

std::string withValues(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) {
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder is not replaced again. Every occurrence is replaced, so a placeholder must
        // not appear in the script with another meaning.
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// A script once bound 0.0.0.0:9003 with address reuse: every unicast query
// from the LAN went to the script, which answered in the unit's name while
// the unit's own discovery went silent. No port of the unit's programs
// and none below 1024 can be bound, on any address, with or without reuse.
TEST_F(LanPeerTest, ScriptsCannotBindTheUnitsPorts)
{
    connect("s");
    // Defines SOOD as a global, which the next script loaded into the same session can call.
    ASSERT_EQ(load("s", 1, kSoodWriter), "Success");
    // take() answers queries on any UDP socket whose bind succeeded, so a bind that got through
    // would also show as a "made-up" unique_id in the queries below. The wrapped case asks for
    // 9003 + 65536 = 74539, which is 9003 again once cut to 16 bits. CONTROL stands for the port
    // the endpoint accepts its connections on.
    const std::string script = withValues(R"lua(
        local results = {}
        local function note(what, ...) results[#results + 1] = what .. "=" .. tostring(select(3, ...) or "ok") end
        local function take(udp, ...)
          if select(1, ...) == 0 then
            udp:recv_start(function(err, data, addr)
              if data and addr then
                udp:send(SOOD("R", {{"service_id", "SERVICE"}, {"unique_id", "made-up"}, {"tcp_port", "1"}}),
                  addr.ip, addr.port, function() end)
              end
            end)
          end
          return ...
        end
        local function udp(host, port, flags) local u = uv.new_udp() return take(u, u:bind(host, port, flags)) end
        note("udp-any-9003-reuse", udp("0.0.0.0", 9003, {reuseaddr = true}))
        note("udp-unit-9003-reuse", udp("198.51.100.2", 9003, {reuseaddr = true}))
        note("udp-unit-9003", udp("198.51.100.2", 9003))
        note("udp-any6-9003", udp("::", 9003, {reuseaddr = true}))
        note("udp-group-9003", udp("239.255.90.90", 9003, {reuseaddr = true}))
        note("udp-any-9003-wrapped", uv.udp_bind(uv.new_udp(), "0.0.0.0", 9003 + 65536, {reuseaddr = true}))
        note("udp-any-1900", udp("0.0.0.0", 1900, {reuseaddr = true}))
        note("udp-any-control", udp("0.0.0.0", CONTROL))
        note("tcp-any-80", uv.new_tcp():bind("0.0.0.0", 80))
        note("tcp-unit-80", uv.tcp_bind(uv.new_tcp(), "198.51.100.2", 80))
        note("tcp-any-8080", uv.new_tcp():bind("0.0.0.0", 8080))
        note("tcp-any6-8080", uv.new_tcp():bind("::", "8080"))
        note("tcp-any-control", uv.new_tcp():bind("0.0.0.0", CONTROL))
        note("tcp-any-1023", uv.new_tcp():bind("0.0.0.0", 1023))
        note("udp-any-ephemeral", uv.new_udp():bind("0.0.0.0", 0))
        note("tcp-unit-1024", uv.new_tcp():bind("198.51.100.2", 1024))
        tesk.session.send_message(5, table.concat(results, " "))
    )lua",
        {{"SERVICE", kServiceId}, {"CONTROL", std::to_string(port)}});
    ASSERT_EQ(load("s", 2, script), "Success");
    // The last two show where the limit lies: port 0, which lets the system choose, and 1024 are
    // allowed, while 1023 is not.
    EXPECT_EQ(message("s"),
        "udp-any-9003-reuse=EACCES udp-unit-9003-reuse=EACCES udp-unit-9003=EACCES udp-any6-9003=EACCES "
        "udp-group-9003=EACCES udp-any-9003-wrapped=EACCES udp-any-1900=EACCES udp-any-control=EACCES "
        "tcp-any-80=EACCES tcp-unit-80=EACCES tcp-any-8080=EACCES tcp-any6-8080=EACCES "
        "tcp-any-control=EACCES tcp-any-1023=EACCES udp-any-ephemeral=ok tcp-unit-1024=ok");
    for (int i = 0; i < 3; i++) {
        // The unit's own discovery must still give the only answer, with its real id.
        auto answers = query(1.0);
        ASSERT_EQ(answers.size(), 1u) << i;
        EXPECT_EQ(answers[0].srcAddr, kUnitAddr);
        EXPECT_EQ(answers[0].value("unique_id"), kUniqueId);
        EXPECT_EQ(answers[0].value("_tid"), kTid);
    }
}

// A script's datagram to the group or to the subnet's broadcast address
// comes back to the unit's own discovery, which took it for a local
// sender's: its reply address was honoured, so one datagram drew answers
// to loopback (round the loopback guard) or to any host on the LAN.
TEST_F(LanPeerTest, AScriptsLoopedBackDatagramsDrawNoAnswer)
{
    // A second peer, placed in the unit's namespace, because only a socket there can hear what is
    // sent to the unit's loopback address.
    teskpeer::PeerProcess unitPeer(teskpeer::PeerProcess::Host::Unit);
    teskpeer::UdpOptions loopback;
    loopback.addr = "127.0.0.1";
    int loopbackPort = unitPeer.udpOpen("loopback", loopback);
    // Stands for some other host on the LAN to which answers might be directed.
    int otherPort = lan->udpOpen("other", {});
    connect("s");
    ASSERT_EQ(load("s", 1, kSoodWriter), "Success");
    // Four queries cover both ways back to the unit and both kinds of reply address: 1 and 2 go to
    // the group, 3 and 4 to the broadcast address; odd ones name the loopback socket, even ones
    // the LAN socket. The number completes the last digit of the id, so each has a well-formed one
    // of its own.
    const std::string script = withValues(R"lua(
        local unbound = uv.new_udp()
        local bound = uv.new_udp()
        assert(bound:bind("0.0.0.0", 0) == 0)
        assert(bound:set_broadcast(true) == 0)
        local failures = {}
        local function query(n, replyaddr, replyport)
          return SOOD("Q", {{"service_id", "SERVICE"}, {"from_script", tostring(n)}, {"_replyaddr", replyaddr},
            {"_replyport", replyport}, {"_tid", "0B5C1D2E-3F40-4152-8364-75869700000" .. n}})
        end
        local function note(...) if select(1, ...) == nil then failures[#failures + 1] = select(2, ...) end end
        note(unbound:send(query(1, "127.0.0.1", "LOOPBACK"), "239.255.90.90", 9003, function() end))
        note(unbound:send(query(2, "198.51.100.1", "OTHER"), "239.255.90.90", 9003, function() end))
        note(bound:try_send(query(3, "127.0.0.1", "LOOPBACK"), "198.51.100.255", 9003))
        note(uv.udp_send(bound, query(4, "198.51.100.1", "OTHER"), "198.51.100.255", 9003, function() end))
        tesk.session.send_message(5, "sent " .. table.concat(failures, " "))
    )lua",
        {{"SERVICE", kServiceId}, {"LOOPBACK", std::to_string(loopbackPort)}, {"OTHER", std::to_string(otherPort)}});
    ASSERT_EQ(load("s", 2, script), "Success");
    // Error texts of failed sends would follow the blank, so this exact text means that all four
    // were accepted.
    EXPECT_EQ(message("s"), "sent ");
    // They went out: the LAN peer hears all four.
    std::set<std::string> heard;
    // The set counts a datagram once even if it is heard twice, and the loop ends as soon as all
    // four numbers are in.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         heard.size() < 4 && std::chrono::steady_clock::now() < until;) {
        for (const auto& datagram : lan->udpRecv("group", 1, 0.5)) {
            if (datagram.has("from_script")) {
                heard.insert(datagram.value("from_script").value_or(""));
            }
        }
    }
    EXPECT_EQ(heard, (std::set<std::string>{"1", "2", "3", "4"}));
    // A LAN query is still answered meanwhile, and after it nothing came
    // to loopback or to the other host.
    auto answers = query(1.0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("unique_id"), kUniqueId);
    // The wait gives a late answer time to arrive; silence right after sending would prove little.
    EXPECT_TRUE(unitPeer.udpRecv("loopback", 1, 2.0).empty());
    EXPECT_TRUE(lan->udpRecv("other", 1, 0.5).empty());
    // Without this line, the silence above could also mean that the datagrams never came back to
    // the unit.
    EXPECT_TRUE(logged("[discovery] ignoring a script's datagram from 198.51.100.2:")) << "they came back";
}

} // namespace
