// The unit loses every address: the fault is logged every 5 s while the
// listeners of the last start keep serving; an address back starts
// everything again.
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
    // Checks run 5 s apart from the start: the first to fail is at most
    // 5 s away, the third 10 s later.
    ASSERT_TRUE(log.wait_for(error, 16s, 3));
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& line : log.lines()) {
        if (line.text == error) {
            times.push_back(line.when);
        }
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        EXPECT_GT(gap, 4500ms);
        EXPECT_LT(gap, 5500ms);
    }
    const auto description = lan::http_get_on_unit("127.0.0.1", 8080, "/Device.xml");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->status, 200);
    EXPECT_EQ(endpoint::testing::described_port(description->body), std::to_string(*firstPort));

    ASSERT_EQ(lan::run("ip addr add " + sandbox().unit_address + "/24 dev veth-unit").status, 0);
    lan::run("ip route replace 224.0.0.0/4 dev veth-unit");
    EXPECT_TRUE(endpoint::testing::wait_for_start(log, {sandbox().unit_address}, 6s, 2).has_value());
}

} // namespace
