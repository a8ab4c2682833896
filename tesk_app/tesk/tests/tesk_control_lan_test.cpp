// The control connection from the LAN peer to a running device: requests
// with their rids, frames split and joined across writes, the body limit,
// many connections, closing mid-request. The keep-alive with the core's
// default timings has a program of its own (tesk_keepalive_lan_test) so
// that its 10 s run beside these.
#include "device_fixture.h"
#include "tesk_control.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using namespace tesktest;

// Starts a real device without discovery and talks to its control port from the LAN peer.
// Connections are known by name, and the local port of each is kept so that a test can predict the
// address the device logs.
class ControlLanTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        TESK__device_disable_discovery(device);
        run();
    }

    void connect(const std::string& name) { lanPorts[name] = lan->tcpConnect(name, kUnitAddr, port); }
    int lanPort(const std::string& name) { return lanPorts[name]; }

    std::map<std::string, int> lanPorts;

    // Sends one request and waits up to 5 s for one frame. It suits connections with no other
    // answer outstanding, as it takes whichever frame comes next. With no frame it records a
    // failure and returns an empty one, so callers may read the result regardless.
    teskpeer::ControlFrame answer(const std::string& name, uint32_t rid, const std::string& json)
    {
        lan->tcpSend(name, {controlRequest(rid, json)});
        auto got = lan->tcpRecv(name, 1, 5);
        EXPECT_EQ(got.frames.size(), 1u) << json;
        return got.frames.empty() ? teskpeer::ControlFrame{} : got.frames[0];
    }
};

TEST_F(ControlLanTest, AnswersEachRequestWithItsRid)
{
    connect("c");
    auto info = answer("c", 9, R"({"request":"get_info"})");
    EXPECT_EQ(info.type, TESK__LL_RESPONSE);
    EXPECT_EQ(info.rid, 9u);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.json["status"], "Success");
    EXPECT_EQ(info.json["info"]["tesk_version"], "1.1.37");
    EXPECT_EQ(info.json["info"]["protocol_version"], "3");
    struct Case {
        const char* json;
        const char* status;
    };
    // The cases share one connection, which shows that a refused request does not close it.
    for (const Case& c : {Case{"[1]", "InvalidRequest"}, Case{R"("x")", "InvalidJson"},
             Case{R"({"request":"nope"})", "NotImplemented"}}) {
        auto got = answer("c", 10, c.json);
        EXPECT_EQ(got.rid, 10u);
        EXPECT_EQ(got.json["status"], c.status) << c.json;
    }
    TESK__log_writef(capture.log(), TESK__LOG_LEVEL_INFO, "to be cleared");
    // This id asks for no answer. If one were sent, it would be the next frame and the check for
    // rid 11 would fail.
    lan->tcpSend("c", {controlRequest(0xFFFFFFFFu, R"({"request":"clear_log"})")});
    auto log = answer("c", 11, R"({"request":"get_log"})");
    EXPECT_EQ(log.rid, 11u);
    EXPECT_TRUE(log.json["entries"].empty());
}

TEST_F(ControlLanTest, ReassemblesSplitAndJoinedFrames)
{
    connect("c");
    std::string request = controlRequest(1, R"({"request":"get_info"})");
    // The cuts fall inside the total length field, at the end of the 8-byte header, and nowhere in
    // the body, so the reader has to resume both within the header and between header and body.
    lan->tcpSend("c", {request.substr(0, 3), request.substr(3, 5), request.substr(8)});
    lan->tcpSend("c", {controlRequest(2, R"({"request":"a"})") + controlRequest(3, R"({"request":"b"})")});
    auto got = lan->tcpRecv("c", 3, 5);
    ASSERT_EQ(got.frames.size(), 3u);
    EXPECT_EQ(got.frames[0].rid, 1u);
    EXPECT_EQ(got.frames[1].rid, 2u);
    EXPECT_EQ(got.frames[2].rid, 3u);
}

TEST_F(ControlLanTest, AcceptsTheLargestBodyAndClosesOnAnyLonger)
{
    connect("c");
    lan->tcpSend("c", {controlFrame(7, std::string(TESK__LL_MAX_MESSAGE_LEN, 'x'))});
    auto echo = lan->tcpRecv("c", 1, 10);
    ASSERT_EQ(echo.frames.size(), 1u);
    EXPECT_EQ(echo.frames[0].body.size(), static_cast<size_t>(TESK__LL_MAX_MESSAGE_LEN));
    // The total includes the 8-byte header, so 4194304 + 9 announces a body of 4194305 bytes, one
    // too many. Only 64 of them are sent: the device must refuse on the header alone.
    lan->tcpSend("c", {controlHeader(TESK__LL_MAX_MESSAGE_LEN + 9, 7) + std::string(64, 'x')});
    EXPECT_TRUE(lan->tcpRecv("c", 1, 5).closed);
    auto errors = capture.messages(TESK__LOG_LEVEL_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(),
        "[server] message length (4194305) exceeds max length (4194304). killing client " + std::string(kLanAddr)
            + ":" + std::to_string(lanPort("c")));
}

TEST_F(ControlLanTest, ClosesOnTotalsShorterThanTheHeader)
{
    // Each refused total closes its connection, so every one gets a new connection.
    for (uint32_t total = 0; total < 8; ++total) {
        std::string name = "c" + std::to_string(total);
        connect(name);
        lan->tcpSend(name, {controlHeader(total, 7)});
        EXPECT_TRUE(lan->tcpRecv(name, 1, 5).closed) << total;
    }
}

TEST_F(ControlLanTest, ServesManyConnectionsAndSurvivesOnesClosedMidFrame)
{
    constexpr int count = 24;
    for (int i = 0; i < count; ++i) {
        connect("c" + std::to_string(i));
    }
    // Every other one leaves half a request behind and goes.
    std::string request = controlRequest(5, R"({"request":"get_info"})");
    for (int i = 0; i < count; i += 2) {
        // Eleven bytes are the 8-byte header and three of the four rid bytes, so the device is
        // left holding an incomplete frame when the connection goes.
        lan->tcpSend("c" + std::to_string(i), {request.substr(0, 11)});
        lan->tcpClose("c" + std::to_string(i));
    }
    // The odd connections stayed open throughout; each must still get its own rid back.
    for (int i = 1; i < count; i += 2) {
        EXPECT_EQ(answer("c" + std::to_string(i), static_cast<uint32_t>(i), R"({"request":"get_info"})").rid,
            static_cast<uint32_t>(i));
    }
}

} // namespace
