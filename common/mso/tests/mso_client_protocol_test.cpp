// The client against the real stand-in over loopback: reading the document,
// writing changes, callbacks, and what a service may send that must change
// nothing. The stand-in listens on a port other than 80 here, so the client's
// port setting is in use.
#include "client_test_support.h"
#include "msoservice_harness.h"

#include <cjson/cJSON.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace msoservice::harness;
using mso::testing::clientValue;
using mso::testing::Recorder;

constexpr int kPort = 8088;

bool sameJson(const std::string& a, const std::string& b)
{
    cJSON* left = cJSON_Parse(a.c_str());
    cJSON* right = cJSON_Parse(b.c_str());
    const bool same = left != nullptr && cJSON_Compare(left, right, true);
    cJSON_Delete(left);
    cJSON_Delete(right);
    return same;
}

class Protocol : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("VERDANE_MSO_PORT", std::to_string(kPort).c_str(), 1);
        StandIn::Options options;
        options.port = kPort;
        standIn = new StandIn(options);
        queues = new ControllerQueues;
    }

    static void TearDownTestSuite()
    {
        delete queues;
        delete standIn;
    }

    void TearDown() override
    {
        for (size_t i = 0; i < recorders_.size(); ++i) {
            mso_unset_cb(Recorder::callback);
        }
    }

    Recorder& watch(const char* path)
    {
        recorders_.push_back(std::make_unique<Recorder>());
        mso_set_cb(path, Recorder::callback, recorders_.back().get());
        return *recorders_.back();
    }

    // Makes document the stand-in's document, the way the controller would,
    // and waits until the client holds it too.
    static void setDocument(const std::string& document)
    {
        queues->sendToService(R"(changemso [{"op":"replace","path":"","value":)" + document + "}]");
        ASSERT_TRUE(eventually([&] { return sameJson(clientValue(""), document); }, 5s)) << clientValue("");
    }

    // Has the stand-in close the connection and waits until the client has
    // connected again and holds the document that came with it.
    static void reconnect()
    {
        const auto opened = standIn->events(eventIs("ws-open"));
        const int previous = opened.empty() ? 0 : opened.back().client;
        standIn->control("close");
        const auto sent = standIn->waitFor(
            [&](const LogEvent& e) {
                return e.event == "ws-tx" && e.client > previous && e.text.rfind("mso ", 0) == 0;
            },
            5s);
        ASSERT_TRUE(sent.has_value());
        ASSERT_TRUE(eventually([&] { return sameJson(clientValue(""), sent->text.substr(4)); }, 5s));
    }

    // Sends text to the client and waits until the client has handled it
    // and everything sent before it: the update must change "/marker".
    static void sendAndWait(const std::string& update, const std::string& marker)
    {
        standIn->control("send " + update);
        ASSERT_TRUE(eventually([&] { return clientValue("/marker") == marker; }, 5s)) << update;
    }

    static StandIn* standIn;
    static ControllerQueues* queues;

private:
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

StandIn* Protocol::standIn = nullptr;
ControllerQueues* Protocol::queues = nullptr;

TEST_F(Protocol, ReadsValuesByPointerWhateverTheCase)
{
    setDocument(R"({"volume":-30,"input":"zaph","cal":{"vpl":-80},"rate":48000})");
    EXPECT_EQ(clientValue("/volume"), "-30");
    EXPECT_EQ(clientValue("/input"), "\"zaph\"");
    EXPECT_EQ(clientValue("/VOLUME"), "-30");
    EXPECT_EQ(clientValue("/nope"), "<none>");
    EXPECT_EQ(clientValue("/cal"), "{\n\t\"vpl\":\t-80\n}");
    EXPECT_EQ(clientValue("/rate"), "48000");
}

TEST_F(Protocol, WritesGoOutExactlyAndComeBackOnlyAsUpdates)
{
    setDocument(R"({"volume":-30,"input":"h1"})");
    mso_set_number("/volume", -30.5, true);
    ASSERT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/volume","value":-30.500000}])")));
    // The stand-in hands the volume to the controller and keeps its own
    // until the controller writes it back: the local copy stays as it was.
    EXPECT_EQ(clientValue("/volume"), "-30");

    mso_set_bool("/powerIsOn", true, true);
    EXPECT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/powerIsOn","value":true}])")));
    mso_set_bool("/muted", false, false);
    EXPECT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/muted","value":false}])")));
    mso_set("/input", "\"zaph\"", true);
    EXPECT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/input","value":"zaph"}])")));
    EXPECT_TRUE(eventually([] { return clientValue("/input") == "\"zaph\""; }, 3s));

    // The controller's write-back reaches the client as an update.
    queues->sendToService(R"(changemso [{"op":"replace","path":"/volume","value":-30.5}])");
    EXPECT_TRUE(eventually([] { return clientValue("/volume") == "-30.5"; }, 3s));

    // Not a number JSON can carry: nothing is sent.
    mso_set_number("/volume", std::strtod("nan", nullptr), true);
    mso_set_number("/marker", 1, true);
    ASSERT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/marker","value":1.000000}])")));
    for (const LogEvent& e : standIn->events(eventIs("ws-rx"))) {
        EXPECT_EQ(e.text.find("nan"), std::string::npos) << e.text;
    }
}

TEST_F(Protocol, CallbacksRunForTheirPathsOnly)
{
    setDocument(R"({"volume":-30,"cal":{"vpl":-80}})");
    Recorder& volume = watch("/volume");
    Recorder& vpl = watch("/cal/vpl");
    Recorder& cal = watch("/cal");
    Recorder& absent = watch("/absent");
    reconnect();
    // The first document of a connection reports every path once.
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-30"});
    EXPECT_EQ(vpl.calls(), std::vector<std::string> {"-80"});
    EXPECT_EQ(cal.calls(), std::vector<std::string> {"{\n\t\"vpl\":\t-80\n}"});
    EXPECT_EQ(absent.calls(), std::vector<std::string> {"<none>"});

    standIn->control(R"(send msoupdate [{"op":"replace","path":"/cal/vpl","value":-70}])");
    ASSERT_TRUE(eventually([&] { return vpl.count() == 2; }, 3s));
    EXPECT_EQ(vpl.calls().back(), "-70");
    EXPECT_EQ(cal.calls(), (std::vector<std::string> {"{\n\t\"vpl\":\t-80\n}", "{\n\t\"vpl\":\t-70\n}"}));
    EXPECT_EQ(volume.count(), 1u);
    EXPECT_EQ(absent.calls(), (std::vector<std::string> {"<none>", "<none>"}));
}

TEST_F(Protocol, BadInputChangesNothing)
{
    setDocument(R"({"volume":-30,"marker":0})");
    Recorder& volume = watch("/volume");
    for (const char* command : {
             "send mso",
             "send msoupdate notjson",
             "send hello world",
             R"(binary mso {"volume":1,"marker":0})",
             R"(binary msoupdate [{"op":"replace","path":"/volume","value":2}])",
             R"(send msoupdate {"op":"replace","path":"/volume","value":3})",
             R"(send  mso {"volume":4})",
             R"(send mso {"volume":5} trailing)",
             R"(send msoupdatex [{"op":"replace","path":"/volume","value":6}])",
         }) {
        standIn->control(command);
    }
    sendAndWait(R"(msoupdate [{"op":"replace","path":"/marker","value":1}])", "1");
    EXPECT_EQ(clientValue("/volume"), "-30");
    EXPECT_EQ(volume.count(), 0u);
    EXPECT_TRUE(sameJson(clientValue(""), R"({"volume":-30,"marker":1})")) << clientValue("");
}

TEST_F(Protocol, FragmentedMessageIsHandledOnceWhole)
{
    setDocument(R"({"volume":-30,"marker":0})");
    Recorder& volume = watch("/volume");
    standIn->control(R"(fragments 3 msoupdate [{"op":"replace","path":"/volume","value":-33}])");
    sendAndWait(R"(msoupdate [{"op":"replace","path":"/marker","value":1}])", "1");
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-33"});

    // A whole document in many pieces.
    standIn->control(R"(fragments 7 mso {"volume":-34,"marker":2,"cal":{"vpl":-80}})");
    ASSERT_TRUE(eventually([] { return clientValue("/marker") == "2"; }, 5s));
    EXPECT_EQ(clientValue("/cal/vpl"), "-80");
    EXPECT_EQ(volume.calls(), (std::vector<std::string> {"-33", "-34"}));
}

TEST_F(Protocol, UpdatesApplyInOrderUpToTheFirstFailure)
{
    setDocument(R"({"volume":-30,"marker":0})");
    sendAndWait(
        R"(msoupdate [{"op":"add","path":"/rate","value":48000},{"op":"replace","path":"/marker","value":1}])",
        "1");
    EXPECT_EQ(clientValue("/rate"), "48000");
    sendAndWait(
        R"(msoupdate [{"op":"replace","path":"/Volume","value":-12},{"op":"replace","path":"/marker","value":2},)"
        R"({"op":"replace","path":"/nope","value":1},{"op":"add","path":"/after","value":1}])",
        "2");
    EXPECT_EQ(clientValue("/volume"), "-12");
    EXPECT_EQ(clientValue("/after"), "<none>");
    EXPECT_EQ(clientValue("").find("\"Volume\""), std::string::npos) << "the member keeps its name";
}

} // namespace
