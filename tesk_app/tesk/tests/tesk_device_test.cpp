// The device end to end inside the sandbox: it answers discovery queries
// for its service from the LAN peer, announces itself, serves the control
// connection, stops with connections open and runs again, follows network
// changes, and counts client types. Sessions are the stand-ins of
// support/fake_session.cpp.
#include "device_fixture.h"
#include "tesk_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace tesktest;

// Three spellings of one GUID go in: lower case, upper case and without hyphens. Each has to draw
// an answer that names the service in the lower-case, hyphenated form.
TEST_F(DeviceTest, AnswersQueriesForItsServiceInAnySpelling)
{
    // Set before the device runs, and expected below as an extra "_model" record in the answers.
    ASSERT_EQ(TESK__info_set(TESK__device_get_info(device), "_model", "unit"), ZC__STATUS_SUCCESS);
    run();
    openOnLan("q", false);
    // Written in upper case with hyphens, the form in which the packet code prints ids, so the
    // echoed id can be compared as plain text.
    const char* const tid = "0B5C1D2E-3F40-4152-8364-758697A8B9CA";
    for (const char* guid : {"5e2042ad-9bc5-4508-be92-ff68f19bdc93", "5E2042AD-9BC5-4508-BE92-FF68F19BDC93",
             "5e2042ad9bc54508be92ff68f19bdc93"}) {
        lan->udpSend("q", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', Records{{"service_id", guid}, {"_tid", tid}});
        // Exactly one answer, with the query's id: the loopback copies of
        // the query are the unit's own and once drew three more.
        auto answers = lan->udpRecv("q", 4, 1.0);
        ASSERT_EQ(answers.size(), 1u) << guid;
        const auto& answer = answers[0];
        EXPECT_EQ(answer.type, 'R');
        EXPECT_EQ(answer.value("_tid"), tid);
        EXPECT_EQ(answer.value("service_id"), "5e2042ad-9bc5-4508-be92-ff68f19bdc93");
        EXPECT_EQ(answer.value("tcp_port"), std::to_string(port));
        EXPECT_EQ(answer.value("tesk_version"), "1.1.37");
        EXPECT_EQ(answer.value("protocol_version"), "3");
        EXPECT_EQ(answer.value("_model"), "unit");
    }
    // Queries that must stay unanswered: another service (the last digit is 4, not 3), no service
    // at all, a service that is no GUID, and the right service with a transaction id that is no
    // GUID.
    for (const Records& query : {Records{{"service_id", "5e2042ad-9bc5-4508-be92-ff68f19bdc94"}, {"_tid", tid}},
             Records{{"_tid", tid}}, Records{{"service_id", "not a guid"}, {"_tid", tid}},
             Records{{"service_id", "5e2042ad-9bc5-4508-be92-ff68f19bdc93"}, {"_tid", "t1"}}}) {
        lan->udpSend("q", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', query);
    }
    // A single wait after the whole batch: one answer to any of the four queries fails the test.
    EXPECT_TRUE(lan->udpRecv("q", 1, 2).empty());
}

TEST_F(DeviceTest, AnnouncesItselfWhenItStarts)
{
    // The listener opens before the device runs, or the announcement could go out with nobody
    // listening.
    openOnLan("group", true);
    run();
    bool heard = false;
    for (const auto& datagram : lan->udpRecv("group", 8, 3)) {
        // An announcement is itself a query ('Q') that carries the control port. Matching on the
        // port skips other datagrams on the group, and heard keeps the loop from passing when
        // nothing matched.
        if (datagram.type == 'Q' && datagram.value("tcp_port") == std::to_string(port)) {
            heard = true;
            EXPECT_EQ(datagram.value("service_id"), "5e2042ad-9bc5-4508-be92-ff68f19bdc93");
            EXPECT_EQ(datagram.value("tesk_version"), "1.1.37");
        }
    }
    EXPECT_TRUE(heard);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[device] announcing ", 1s));
}

TEST_F(DeviceTest, ServesTheControlConnectionAndStopsWithConnectionsOpen)
{
    run();
    EXPECT_EQ(TESK__device_run_phase0(device), TESK__DEVICE_RUN_STATUS_ALREADY_RUNNING);
    // Held here so that the three clients stay connected when the device stops; a connection local
    // to the loop would be gone after its own round.
    std::vector<std::unique_ptr<tesktest::ControlConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<tesktest::ControlConnection>(kUnitAddr, port));
        connections.back()->send(tesktest::controlRequest(9, R"({"request":"get_info"})"));
        auto frame = connections.back()->read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->type, TESK__LL_RESPONSE);
        // The JSON text begins after the first five bytes of the body.
        EXPECT_EQ(nlohmann::json::parse(frame->body.substr(5))["info"]["tesk_version"], "1.1.37");
    }
    stop();
    EXPECT_EQ(TESK__device_stop(device), TESK__DEVICE_STOP_STATUS_NOT_RUNNING);
    // The clients do not hang up themselves, so the close they wait for has to come from the
    // device.
    for (auto& connection : connections) {
        EXPECT_TRUE(connection->waitClosed());
    }
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[device] stopping server", 0ms));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[device] run exited successfully", 0ms));

    // The same device object runs a second time and must serve a new client, so a stop may not
    // leave it unusable.
    run();
    tesktest::ControlConnection again(kUnitAddr, port);
    again.send(tesktest::controlRequest(1, R"({"request":"get_info"})"));
    EXPECT_TRUE(again.read().has_value());
}

TEST_F(DeviceTest, WithoutDiscoveryItOnlyServesTcp)
{
    TESK__device_disable_discovery(device);
    openOnLan("group", true);
    run();
    tesktest::ControlConnection connection(kUnitAddr, port);
    connection.send(tesktest::controlRequest(1, R"({"request":"get_info"})"));
    EXPECT_TRUE(connection.read().has_value());
    // The reply over TCP has already shown that the device is up, so silence here means that
    // nothing was announced.
    EXPECT_TRUE(lan->udpRecv("group", 1, 0.5).empty());
    stop();
    EXPECT_FALSE(logged(TESK__LOG_LEVEL_TRACE, "[device] stopping discovery", 0ms));
}

TEST_F(DeviceTest, FollowsANetworkChange)
{
    run();
    openOnLan("group", true);
    // Cleared so that the log line awaited below can only come from the address added next.
    capture.clear();
    ASSERT_EQ(std::system("ip addr add 198.51.100.77/24 dev veth-unit"), 0);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "Network Status Changed. Refreshing Discovery", 6s));
    bool announced = false;
    for (const auto& datagram : lan->udpRecv("group", 16, 3)) {
        announced |= datagram.type == 'Q' && datagram.value("tcp_port") == std::to_string(port);
    }
    // EXPECT and not ASSERT, here and for the log line above: a failure must still reach the
    // command that takes the extra address off the interface.
    EXPECT_TRUE(announced);
    (void)std::system("ip addr del 198.51.100.77/24 dev veth-unit");
}

TEST_F(DeviceTest, RebindMovesTheControlPort)
{
    run();
    // Copied before the rebind, to be compared with the port in the last info message.
    int oldPort = port;
    TESK__device_rebind(device);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "self 0x", 2s));
    stop();
    // Stopped, the port is gone; the log names the new one.
    auto infos = capture.messages(TESK__LOG_LEVEL_INFO);
    // Guards back() on the next line, which needs a list that is not empty.
    ASSERT_GE(infos.size(), 2u);
    EXPECT_NE(infos.back(), "[server] listening on port " + std::to_string(oldPort));
}

struct ClientTypesSeen {
    std::vector<std::vector<std::string>> calls;
    static void record(void* self, int count, const char* const* names)
    {
        // Copies the names into strings, so the record does not depend on the caller's array after
        // the call. A count of 0 adds an empty list, which the last step expects.
        static_cast<ClientTypesSeen*>(self)->calls.emplace_back(names, names + count);
    }
};

TEST(DeviceClientTypes, ReportsEveryChangeOfTheSet)
{
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
    ClientTypesSeen seen;
    ASSERT_EQ(TESK__device_set_client_types_callback(device, ClientTypesSeen::record, &seen), ZC__STATUS_SUCCESS);
    using Names = std::vector<std::string>;
    struct Step {
        const char* type;
        bool connected;
        // The whole history of calls and not just the latest, so a callback without a change of
        // the set fails the step too.
        std::vector<Names> expectedSoFar;
    };
    // Sessions are counted per type. "remote" goes to 1, then 2; the first disconnect leaves 1 and
    // reports nothing, the second reaches 0 and reports {"panel"}. Names stay in the order in
    // which they were added.
    const Step steps[] = {
        {"remote", true, {{"remote"}}},
        {"remote", true, {{"remote"}}}, // a second session of the same type
        {"panel", true, {{"remote"}, {"remote", "panel"}}},
        {"remote", false, {{"remote"}, {"remote", "panel"}}},
        {"Remote", false, {{"remote"}, {"remote", "panel"}}}, // case matters: not listed
        {"remote", false, {{"remote"}, {"remote", "panel"}, {"panel"}}},
        {"panel", false, {{"remote"}, {"remote", "panel"}, {"panel"}, {}}},
    };
    for (const auto& step : steps) {
        TESK__device_notify_client_type(device, step.type, step.connected);
        EXPECT_EQ(seen.calls, step.expectedSoFar) << step.type << " " << step.connected;
    }
    // Leaves one type connected, so the device is deleted while its set is not empty.
    TESK__device_notify_client_type(device, "left over", true);
    TESK__device_delete(device);
}

} // namespace
