// The stand-in's behaviour without its queues and sockets: the start-up
// handshake, lenient changes published so that clients can apply them
// strictly, the remote-control table and the clients' writes.
#include "cjson_patch.h"
#include "mso_service.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace msoservice {
namespace {

// Keeps what the service sends, in order, so that tests can compare whole lists: a surplus,
// missing or misplaced command fails them. Nothing is cleared here; a test that checks step by
// step clears the lists itself.
class Recorder : public ServiceOutput {
public:
    void sendConsole(const std::string& command) override { console.push_back(command); }
    void broadcast(const std::string& text) override { sent.push_back(text); }

    std::vector<std::string> console;
    std::vector<std::string> sent;
};

// Builds a log file name for the running test. It needs a current test, which the fixture's member
// initialisers have. A parameterized test's name holds a slash, as in
// "PublishesAnUpdateThatAppliesStrictly/DeepAddOnEmptyDocument", which would otherwise name a
// directory; the process number keeps parallel runs apart.
std::string logPath()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    return testing::TempDir() + "mso_service_test-" + name + "-" + std::to_string(getpid()) + ".log";
}

// Puts expected JSON through the same parser and printer as document(), so spacing in a test's
// literal does not matter.
std::string canonical(const std::string& json)
{
    return printJson(parseJson(json).get());
}

// Holds one service with a recording output and a log of its own. Member order matters: the log is
// opened from the path, and the service, declared last, is destroyed before the output and log it
// was given.
class MsoServiceTest : public testing::Test {
protected:
    // May be called again within a test: a new service then replaces the old one, but the recorded
    // output stays until the test clears it.
    void start(const std::string& config = "{}")
    {
        service = std::make_unique<MsoService>(parseConfig(config), out, log);
    }
    std::string document() const { return printJson(service->document()); }
    void TearDown() override { std::remove(path.c_str()); }

    std::string path = logPath();
    EventLog log {path};
    Recorder out;
    std::unique_ptr<MsoService> service;
};

const char* const kInitNull = "init null";
const char* const kPowerOnVolReq = "init { \"subcmd\" : \"powerOnVolReq\" }";
const char* const kPowerIsOn = R"(changemso [{"op":"add","path":"/powerIsOn","value":true}])";
const char* const kPowerIsOff = R"(changemso [{"op":"add","path":"/powerIsOn","value":false}])";

TEST_F(MsoServiceTest, ReplaysOnceTheControllerHasAskedThreeTimes)
{
    start(R"({"document":{"volume":-35,"muted":false},"replay":["h1","loudness on"]})");
    // The "mv" takes the document's -35, the configured commands follow in their order, and "smute
    // off" comes from "/muted" being false.
    const std::vector<std::string> replay = {"mv -35", "h1", "loudness on", "smute off", "init complete"};

    // As the controller starts: init, the power-on volume request, power on.
    service->onQueueMessage(kInitNull);
    service->onQueueMessage(kPowerOnVolReq);
    // Two of the three messages have arrived, so nothing may be sent yet.
    EXPECT_TRUE(out.console.empty());
    service->onQueueMessage(kPowerIsOn);
    EXPECT_EQ(out.console, replay);

    // One request is answered once.
    out.console.clear();
    // This init belongs to the next round. It is remembered, which is why the second replay below
    // needs just the power change and the volume request.
    service->onQueueMessage(kInitNull);
    EXPECT_TRUE(out.console.empty());

    // As the controller goes to standby with the DSP rebooted: power off,
    // the volume request, then init (the one above still counts).
    service->onQueueMessage(kPowerIsOff);
    EXPECT_TRUE(out.console.empty());
    // The volume request comes last this time and the same replay follows, so the three messages
    // need not come in one fixed order, and "/powerIsOn" counts with false as well as true.
    service->onQueueMessage(kPowerOnVolReq);
    EXPECT_EQ(out.console, replay);
}

TEST_F(MsoServiceTest, ReplayTakesMuteAndVolumeFromTheDocument)
{
    struct Case {
        const char* config;
        std::vector<std::string> console;
    };
    // In turn: volume and mute from the document; the defaults of -40 and unmuted for an empty
    // document; and a configured -50 that wins over the document's -20.
    const Case cases[] = {
        {R"({"document":{"volume":-20.5,"muted":true}})", {"mv -20.5", "smute on", "init complete"}},
        {R"({})", {"mv -40", "smute off", "init complete"}},
        {R"({"document":{"volume":-20},"powerOnVolume":-50})", {"mv -50", "smute off", "init complete"}},
    };
    for (const Case& c : cases) {
        out.console.clear();
        // A fresh service for each case, so that no handshake message from the case before is
        // still counted.
        start(c.config);
        for (const char* message : {kInitNull, kPowerOnVolReq, kPowerIsOn}) {
            service->onQueueMessage(message);
        }
        EXPECT_EQ(out.console, c.console) << c.config;
    }
}

// One row of the table: the service's starting document, the operations the controller sends, and
// the document that must result. The name becomes part of the test's name.
struct ChangeCase {
    const char* name;
    const char* document;
    const char* change;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct
// as raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LenientChange : public MsoServiceTest, public testing::WithParamInterface<ChangeCase> { };

// The service's document takes the controller's change leniently, and the
// update it publishes brings a client's strict copy to the same document.
TEST_P(LenientChange, PublishesAnUpdateThatAppliesStrictly)
{
    const ChangeCase& c = GetParam();
    start(std::string(R"({"document":)") + c.document + "}");
    service->onQueueMessage(std::string("changemso ") + c.change);
    EXPECT_EQ(document(), canonical(c.expected));

    // One change message gives one update, however many operations it holds. This and the prefix
    // check are ASSERTs because the lines below index and cut the text.
    ASSERT_EQ(out.sent.size(), 1u);
    const std::string& update = out.sent[0];
    ASSERT_EQ(update.rfind("msoupdate ", 0), 0u) << update;
    // Stands for a client that holds the same starting document and knows nothing but the
    // published update.
    cJSON* copy = cJSON_Parse(c.document);
    // Skips the 10 characters of "msoupdate ".
    const Json patch = parseJson(update.substr(10));
    // A strict add fails when the parent is absent. For the deep add on {} the update must
    // therefore create "/cal" and the levels below it itself, not repeat the controller's single
    // operation.
    EXPECT_EQ(cjp_apply_patch(&copy, patch.get(), CJP_STRICT, nullptr), CJP_OK) << update;
    EXPECT_EQ(printJson(copy), document()) << update;
    cJSON_Delete(copy);
}

// clang-format off
const ChangeCase kChanges[] = {
    {"DeepAddOnEmptyDocument", R"({})",
     R"([{"op":"add","path":"/cal/slots/2/channels/lf/caldelay","value":5}])",
     R"({"cal":{"slots":{"2":{"channels":{"lf":{"caldelay":5}}}}}})"},
    {"SlotRecordIntoPartialBranch", R"({"cal":{"slots":{"2":{"name":"old"}}}})",
     R"([{"op":"add","path":"/cal/slots/2/channels/lf/caldelay","value":5},)"
     R"({"op":"add","path":"/cal/slots/2/channels/lf/caltrim","value":-1.5},)"
     R"({"op":"add","path":"/cal/slots/2/name","value":"Room"}])",
     R"({"cal":{"slots":{"2":{"name":"Room","channels":{"lf":{"caldelay":5,"caltrim":-1.5}}}}}})"},
    {"ReplaceOfAbsentMember", R"({"volume":-30})",
     R"([{"op":"replace","path":"/stat/TVSoundSrc","value":" "},{"op":"replace","path":"/volume","value":-29}])",
     R"({"volume":-29,"stat":{"TVSoundSrc":" "}})"},
    {"ReplaceWholeObject", R"({"stat":{"updateprogmsg":{"updating":true}}})",
     R"([{"op":"replace","path":"/stat/updateprogmsg","value":{"updating":false,"title":"your title"}}])",
     R"({"stat":{"updateprogmsg":{"updating":false,"title":"your title"}}})"},
    {"MemberNamesIgnoreCase", R"({"volume":-30})", R"([{"op":"replace","path":"/Volume","value":-31}])",
     R"({"volume":-31})"},
    {"StopsAtFailureKeepingEarlierOperations", R"({"volume":-30})",
     R"([{"op":"add","path":"/muted","value":true},{"op":"add","path":"/volume/x","value":1},)"
     R"({"op":"add","path":"/late","value":1}])",
     R"({"volume":-30,"muted":true})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, LenientChange, testing::ValuesIn(kChanges),
    [](const testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

// Runs remote codes through the built-in table and one configured entry. The order of the cases
// matters, because the mute key changes the document.
TEST_F(MsoServiceTest, RemoteCommandsBecomeConsoleCommands)
{
    start(R"({"document":{"volume":-30,"muted":false,"powerIsOn":true},"volumeStep":0.5,)"
          R"("remote":{"90":"vu"}})");
    struct Case {
        int code;
        std::vector<std::string> console;
    };
    // The step is 0.5, so code 6 gives -30 + 0.5 = -29.5. Code 7 then gives -30.5, not -30: an
    // "mv" leaves the document's volume alone until the controller reports a new one. Code 99 has
    // no entry and 111 is beyond the table's 110, so both send nothing. Code 5 toggles: the first
    // press stores true, the second finds it and unmutes.
    const Case cases[] = {
        {6, {"mv -29.5"}},
        {7, {"mv -30.5"}},
        {66, {"zaph"}},
        {48, {"h2"}},
        {90, {"vu"}},
        {2, {"power down"}},
        {99, {}},
        {111, {}},
        {5, {"smute on"}},
        {5, {"smute off"}},
    };
    for (const Case& c : cases) {
        out.console.clear();
        service->onQueueMessage("ircmd [{\"src\":\"ir\",\"code\":" + std::to_string(c.code) + "}]");
        EXPECT_EQ(out.console, c.console) << "code " << c.code;
    }
    // The mute key keeps the document's "/muted", which the controller does
    // not write back for these commands.
    EXPECT_EQ(out.sent.back(), R"(msoupdate [{"op":"add","path":"/muted","value":false}])");
}

TEST_F(MsoServiceTest, ClientWritesToControllerValuesBecomeConsoleCommands)
{
    start(R"({"document":{"volume":-30,"input":"h1"}})");
    const std::string before = document();
    // The two outcomes are independent: a write can be sent to the controller, stored and
    // published, both, or neither.
    struct Case {
        const char* path;
        const char* value;
        const char* console; // nullptr: refused
        bool stored;
    };
    // Volume and power are sent but not stored; the document waits for the controller to report
    // them. Mute, input and power action are sent and stored. A volume that is not a number and an
    // unknown input do neither, while "/eq/bass" is stored with no command to send.
    const Case cases[] = {
        {"/volume", "-30.500000", "mv -30.5", false},
        {"/powerIsOn", "true", "power on", false},
        {"/powerIsOn", "false", "power down", false},
        {"/volume", "\"loud\"", nullptr, false},
        {"/input", "\"h1; rm -rf /\"", nullptr, false},
        {"/muted", "true", "smute on", true},
        {"/input", "\"zaph\"", "zaph", true},
        {"/powerAction", "\"sleep\"", "power sleep", true},
        {"/eq/bass", "3", nullptr, true},
    };
    for (const Case& c : cases) {
        out.console.clear();
        // Cleared for each case, so the size below counts the updates of this write alone.
        out.sent.clear();
        const std::string reply
            = service->onClientMessage(std::string(R"(changemso [{"op":"replace","path":")") + c.path
                + R"(","value":)" + c.value + "}]");
        EXPECT_EQ(reply, "");
        if (c.console != nullptr) {
            EXPECT_EQ(out.console, std::vector<std::string> {c.console}) << c.path << " " << c.value;
        } else {
            EXPECT_TRUE(out.console.empty()) << c.path << " " << c.value;
        }
        EXPECT_EQ(out.sent.size(), c.stored ? 1u : 0u) << c.path << " " << c.value;
    }
    // The volume is still -30 although "mv -30.5" went out, and the refused input left no trace.
    EXPECT_EQ(document(),
        canonical(R"({"volume":-30,"input":"zaph","muted":true,"powerAction":"sleep","eq":{"bass":3}})"));
    EXPECT_NE(document(), before);
    EXPECT_EQ(service->onClientMessage("getmso"), "mso " + document());
}

// Each message goes in through both entrances, the queue and the client. The checks on output and
// document come after the loop and cover all the messages together.
TEST_F(MsoServiceTest, BadMessagesChangeNothing)
{
    start(R"({"document":{"volume":-30}})");
    const std::string before = document();
    for (const char* message : {"", "changemso", "changemso notjson", "changemso {\"op\":\"add\"}",
             "ircmd {}", "ircmd [{\"code\":\"6\"}]", "ircmd [{\"code\":6.5}]", "init", "init 5", "bogus",
             "changemso [1,2]", "changemso [] trailing"}) {
        service->onQueueMessage(message);
        EXPECT_EQ(service->onClientMessage(message), "") << message;
    }
    EXPECT_EQ(service->onClientMessage("getmso now"), "");
    EXPECT_TRUE(out.console.empty());
    EXPECT_TRUE(out.sent.empty());
    EXPECT_EQ(document(), before);
}

TEST(ServiceConfig, RefusesWhatItCannotUse)
{
    // Covers wrong types, a misspelt key, a zero step, an empty command, remote numbers that are
    // not numbers or lie just outside 0 to 110, and text after the closing brace.
    const char* const bad[] = {
        "",
        "[]",
        R"({"documnet":{}})",
        R"({"document":[]})",
        R"({"powerOnVolume":"-30"})",
        R"({"volumeStep":0})",
        R"({"replay":"h1"})",
        R"({"replay":[""]})",
        R"({"replay":[5]})",
        R"({"remote":{"abc":"h1"}})",
        R"({"remote":{"111":"h1"}})",
        R"({"remote":{"-1":"h1"}})",
        R"({"remote":{"6":true}})",
        R"({} trailing)",
    };
    for (const char* text : bad) {
        EXPECT_THROW(parseConfig(text), ConfigError) << text;
    }
    // The configured table is merged over the built-in one: 6 is replaced, 110, the highest number
    // allowed, is accepted, and 7 keeps its entry.
    const ServiceConfig config = parseConfig(R"({"replay":["h1"],"remote":{"6":"mv 0","110":"x"}})");
    EXPECT_EQ(config.replay, std::vector<std::string> {"h1"});
    EXPECT_EQ(config.remote.at(6), "mv 0");
    EXPECT_EQ(config.remote.at(110), "x");
    EXPECT_EQ(config.remote.at(7), "volume down"); // built-in entries stay
    EXPECT_THROW(loadConfig("/nonexistent/config.json"), ConfigError);
}

} // namespace
} // namespace msoservice
