// The unit loses every address: the fault is logged at every check, 5 s
// apart, while the listeners of the last start keep serving; an address
// back starts everything again.
#include "support/AssemblyFixture.h"

namespace {

using namespace std::chrono_literals;
using endpoint::testing::AddressWatch;
using lan::sandbox;

TEST_F(AddressWatch, NoAddressIsLoggedEveryFiveSecondsWhileTheListenersServe)
{
    start();
    ASSERT_EQ(lan::run("ip addr flush dev veth-unit").status, 0);

    const std::string error = "ERROR [runChangedIpJob] Error: no interface address found";
    // Checks run 5 s apart from the start, never earlier.
    for (std::size_t count = 1; count <= 3; ++count) {
        advance(4999ms);
        EXPECT_EQ(log.matching(error).size(), count - 1) << "a check before its period was over";
        advance(1ms);
        EXPECT_EQ(log.matching(error).size(), count);
    }
    const auto description = lan::http_get_on_unit("127.0.0.1", 8080, "/Device.xml");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->status, 200);
    EXPECT_EQ(endpoint::testing::described_port(description->body), std::to_string(*firstPort));

    ASSERT_EQ(lan::run("ip addr add " + sandbox().unit_address + "/24 dev veth-unit").status, 0);
    lan::run("ip route replace 224.0.0.0/4 dev veth-unit");
    advance(5s);
    EXPECT_TRUE(endpoint::testing::wait_for_start(log, {sandbox().unit_address}, 1s, 2).has_value());
}

} // namespace
