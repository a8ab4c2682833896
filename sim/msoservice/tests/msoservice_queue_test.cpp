// The stand-in program as the controller meets it: messages on /mq__mso,
// answers on /mq__console, and the document as a client sees it afterwards.
// Runs inside the sandbox, where the unit's queues and port 80 are private.
#include "mso_client.h"
#include "msoservice_harness.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace msoservice::harness;

std::string clientValue(const char* path)
{
    char* text = mso_get(path);
    std::string value = text != nullptr ? text : "<none>";
    std::free(text);
    return value;
}

class MsoServiceQueues : public testing::Test {
protected:
    void start(const std::string& config)
    {
        queues.drainConsole();
        StandIn::Options options;
        options.config = config;
        standIn = std::make_unique<StandIn>(options);
    }

    // Waits until the client is connected to this stand-in and holds its
    // document.
    void waitForClient()
    {
        std::free(mso_get("")); // the first call starts the client
        // The space in "mso " matters: it keeps an "msoupdate" message from matching.
        const auto sent = standIn->waitFor(
            [](const LogEvent& e) { return e.event == "ws-tx" && e.text.rfind("mso ", 0) == 0; }, 5s);
        ASSERT_TRUE(sent.has_value());
        cJSON* expected = cJSON_Parse(sent->text.c_str() + 4);
        EXPECT_TRUE(eventually(
            [&] {
                // While the client has no document yet, the text does not parse, the comparison
                // with null is false, and the wait goes on.
                cJSON* held = cJSON_Parse(clientValue("").c_str());
                const bool same = cJSON_Compare(held, expected, true);
                cJSON_Delete(held);
                return same;
            },
            3s));
        cJSON_Delete(expected);
    }

    // Expects the commands in this order, with up to two seconds for each. A failed ASSERT leaves
    // this helper, not the calling test.
    void expectConsole(const std::vector<std::string>& commands)
    {
        for (const std::string& command : commands) {
            const auto message = queues.receiveConsole(2s);
            ASSERT_TRUE(message.has_value()) << "waiting for " << command;
            EXPECT_EQ(message->text, command);
            EXPECT_EQ(message->length, command.size()); // no terminating NUL
            EXPECT_EQ(message->priority, 1u);
            EXPECT_LE(message->length, 1024u);
        }
    }

    // Shows silence for 200 ms, which each call costs in full when it passes.
    void expectConsoleQuiet() { EXPECT_FALSE(queues.receiveConsole(200ms).has_value()); }

    ControllerQueues queues;
    std::unique_ptr<StandIn> standIn;
};

TEST_F(MsoServiceQueues, AnswersTheStartupHandshake)
{
    start(R"({"document":{"volume":-35,"muted":false},"replay":["h1"]})");
    queues.sendToService("init null");
    queues.sendToService("init { \"subcmd\" : \"powerOnVolReq\" }");
    expectConsoleQuiet();
    queues.sendToService(R"(changemso [{"op":"add","path":"/powerIsOn","value":true}])");
    expectConsole({"mv -35", "h1", "smute off", "init complete"});
    expectConsoleQuiet();

    const auto received = standIn->events(eventIs("mq"));
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].text, "init null");
}

TEST_F(MsoServiceQueues, DeepAddCreatesThePath)
{
    start(R"({"document":{}})");
    // With the empty document already held, the new value can reach the client only through a
    // later update.
    waitForClient();
    queues.sendToService(R"(changemso [{"op":"add","path":"/cal/slots/2/channels/lf/caldelay","value":5}])");
    EXPECT_TRUE(eventually([] { return clientValue("/cal/slots/2/channels/lf/caldelay") == "5"; }, 3s))
        << clientValue("");
}

TEST_F(MsoServiceQueues, RemoteVolumeKeyStepsFromTheDocument)
{
    start(R"({"document":{"volume":-30}})");
    queues.sendToService(R"(ircmd [{"src":"ir","code":6}])");
    expectConsole({"mv -29"});
    // The answer is -31, not -30: no volume report came back after the first key, so the step
    // again starts from the document's -30.
    queues.sendToService(R"(ircmd [{"src":"ir","code":7}])");
    expectConsole({"mv -31"});
}

TEST_F(MsoServiceQueues, ClientWritesReachTheController)
{
    start(R"({"document":{"volume":-30}})");
    waitForClient();
    mso_set_number("/volume", -30.5, true);
    expectConsole({"mv -30.5"});
    mso_set("/input", "\"zaph\"", true);
    expectConsole({"zaph"});
    // The input is the service's own to keep; the client sees it come back.
    EXPECT_TRUE(eventually([] { return clientValue("/input") == "\"zaph\""; }, 3s));
}

// Exit status 0 is a requested stop, 2 an unusable argument or configuration, and 1 a log file
// that cannot be opened.
TEST_F(MsoServiceQueues, EndsOnRequestAndRefusesBadStarts)
{
    start("{}");
    EXPECT_EQ(standIn->stop(), 0);
    EXPECT_EQ(runStandInToEnd({"--port", "0"}), 2);
    EXPECT_EQ(runStandInToEnd({"--queue", "no-slash"}), 2);
    EXPECT_EQ(runStandInToEnd({"--config", "/nonexistent.json"}), 2);
    EXPECT_EQ(runStandInToEnd({"--bogus"}), 2);
    EXPECT_EQ(runStandInToEnd({"--log", "/nonexistent/dir/log"}), 1);
}

} // namespace
