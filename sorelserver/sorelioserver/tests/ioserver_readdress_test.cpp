// A second address on the unit: the next check starts every service again,
// with an SSDP session for each address.
#include "support/AssemblyFixture.h"

namespace {

using namespace std::chrono_literals;
using endpoint::testing::AddressWatch;
using lan::sandbox;

TEST_F(AddressWatch, ASecondAddressRestartsEverything)
{
    start();
    // Takes the first start's announcement off the listener, so the list compared below holds only
    // what the restart sends.
    ASSERT_EQ(announcements(300ms).size(), 1u);

    const std::string added = "198.51.100.3";
    ASSERT_EQ(lan::run("ip addr add " + added + "/24 dev veth-unit label veth-unit:1").status, 0);
    advance(5s);
    const auto secondPort = endpoint::testing::wait_for_start(log, {sandbox().unit_address, added}, 1s);
    ASSERT_TRUE(secondPort.has_value()) << "no restart for both addresses at the next check";
    // The order matters: the old session says goodbye before the new ones announce themselves, so
    // a listener does not take the late byebye as the end of the new session.
    EXPECT_EQ(announcements(300ms),
        (std::vector<std::string> {sandbox().unit_address + " ssdp:byebye",
            sandbox().unit_address + " ssdp:alive", added + " ssdp:alive"}));

    for (const std::string& address : {sandbox().unit_address, added}) {
        const auto description = lan::http_get(address, 8080, "/Device.xml");
        ASSERT_TRUE(description.has_value()) << address;
        EXPECT_EQ(endpoint::testing::described_port(description->body), std::to_string(*secondPort));
    }
    // The gRPC status 12 is UNIMPLEMENTED: the call reached the restarted service through the
    // added address.
    const lan::Output call
        = lan::run_on_peer(std::string(SOREL_GRPC_PROBE) + " " + added + ":" + std::to_string(*secondPort));
    EXPECT_EQ(call.text, "12\n");
}

} // namespace
