// endpoint::createServer in the sandbox: what the LAN peer finds of the
// unit once the server runs, and what it hears when the server ends.
#include "sorelioserver/SorelIoServer.h"
#include "support/Assembly.h"
#include "support/Endpoint.h"
#include "support/Lan.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using endpoint::testing::wait_for_start;
using lan::sandbox;

class ServerAssembly : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan::inside_sandbox());
        sorel::log::setLogLevel(sorel::log::LogLevel::INFO);
        listener = lan::ssdp_listener();
    }

    sorel::log::testing::LogWatch log;
    endpoint::testing::TestDevice device;
    std::unique_ptr<lan::PeerUdp> listener;
};

TEST_F(ServerAssembly, WithoutTheStartFlagNothingRuns)
{
    auto server
        = endpoint::createServer(device.provider(), endpoint::testing::bare_service(), false, 0, 8080);
    EXPECT_EQ(server->port(), 0);
    EXPECT_TRUE(lan::datagrams_from(*listener, sandbox().unit_address, 300ms).empty());
    EXPECT_FALSE(lan::listening_on_unit("127.0.0.1", 8080));

    // Nothing to stop: far below the five seconds a task would wait for
    // its next check, however slow the run.
    const auto before = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(device.calls(), 0);
}

TEST_F(ServerAssembly, ThePeerFindsTheUnitAndReachesItsService)
{
    auto server = endpoint::createServer(device.provider(), endpoint::testing::bare_service(), true, 0, 8080);
    const auto grpcPort = wait_for_start(log, {sandbox().unit_address}, 60s);
    ASSERT_TRUE(grpcPort.has_value()) << "no start in the order gRPC, HTTP, SSDP";
    EXPECT_EQ(server->port(), 0);

    const auto alive = lan::await_datagrams(*listener, sandbox().unit_address, 1);
    ASSERT_EQ(alive.size(), 1u);
    const auto headers = lan::headers_of(alive[0].text);
    EXPECT_EQ(headers.at("NTS"), "ssdp:alive");
    EXPECT_EQ(headers.at("USN"), "uuid:" + device.get().unique_device_identifier);
    const std::string location = "http://" + sandbox().unit_address + ":8080/Device.xml";
    EXPECT_EQ(headers.at("LOCATION"), location);

    // The calibration application's road: the location, the description,
    // then the gRPC port it names. The description is fetched while the
    // task could be calling the provider too.
    const auto description = lan::http_get(sandbox().unit_address, 8080, "/Device.xml");
    ASSERT_TRUE(description.has_value());
    ASSERT_EQ(description->status, 200);
    const std::string described = endpoint::testing::described_port(description->body);
    EXPECT_EQ(described, std::to_string(*grpcPort));
    const lan::Output call
        = lan::run_on_peer(std::string(SOREL_GRPC_PROBE) + " " + sandbox().unit_address + ":" + described);
    EXPECT_EQ(call.text, "12\n") << "a call from the peer answers UNIMPLEMENTED";

    // A stop that waited out the description server's ten-second head
    // deadline, or the task's next check, would take longer than this; a
    // prompt one takes a fraction of a second even on a slow run.
    const auto before = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    const auto byebye = lan::await_datagrams(*listener, sandbox().unit_address, 1);
    ASSERT_EQ(byebye.size(), 1u);
    EXPECT_EQ(lan::headers_of(byebye[0].text).at("NTS"), "ssdp:byebye");
    EXPECT_FALSE(lan::listening_on_unit("127.0.0.1", 8080));
}

TEST_F(ServerAssembly, EveryAddressIsAnnouncedAndSaysGoodbye)
{
    ASSERT_EQ(lan::run("ip addr add 198.51.100.3/24 dev veth-unit label veth-unit:1").status, 0);
    auto server = endpoint::createServer(device.provider(), endpoint::testing::bare_service(), true, 0, 8080);
    ASSERT_TRUE(wait_for_start(log, {sandbox().unit_address, "198.51.100.3"}, 60s).has_value());
    std::vector<std::string> announced;
    for (const auto& datagram : lan::await_datagrams(*listener, "", 2)) {
        announced.push_back(datagram.from + " " + lan::headers_of(datagram.text).at("NTS"));
    }
    EXPECT_EQ(announced,
        (std::vector<std::string> {sandbox().unit_address + " ssdp:alive", "198.51.100.3 ssdp:alive"}));

    server.reset();
    announced.clear();
    for (const auto& datagram : lan::await_datagrams(*listener, "", 2)) {
        announced.push_back(datagram.from + " " + lan::headers_of(datagram.text).at("NTS"));
    }
    EXPECT_EQ(announced,
        (std::vector<std::string> {sandbox().unit_address + " ssdp:byebye", "198.51.100.3 ssdp:byebye"}));
    lan::run("ip addr del 198.51.100.3/24 dev veth-unit");
}

TEST_F(ServerAssembly, AnEmptyProviderIsAFailedCheck)
{
    auto server = endpoint::createServer({}, endpoint::testing::bare_service(), true, 0, 8080);
    ASSERT_TRUE(log.wait_for("ERROR [runChangedIpJob] Error: bad_function_call", 60s));
    EXPECT_TRUE(lan::datagrams_from(*listener, sandbox().unit_address, 200ms).empty());
    // The listeners of the failed start stay up, as a later check will
    // stop them before it starts again.
    const auto description = lan::http_get_on_unit("127.0.0.1", 8080, "/Device.xml");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->status, 404);
}

} // namespace
