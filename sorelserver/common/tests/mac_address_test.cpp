// Hardware addresses of the sandbox's own interfaces: the unit's veth, a
// second veth made here with a known address, and loopback, which is never
// chosen.
#include "ChildProcess.h"
#include "common/MacAddress.h"
#include "common/ServerInfo.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

void run(const std::string& command)
{
    const ChildExit done = runShell(command);
    ASSERT_EQ(done.status, 0) << command << ": " << done.output;
}

class MacAddressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        run("ip link add UnitMacTest0 type veth peer name unitmacpeer0");
        run("ip link set UnitMacTest0 address 02:00:5e:10:20:30");
        run("ip addr add 192.0.2.7/24 dev UnitMacTest0");
        run("ip link set UnitMacTest0 up");
        // An interface without an IPv4 address is not listed at all.
        run("ip link add noaddr0 type veth peer name noaddrpeer0");
        run("ip link set noaddr0 address 02:00:5e:aa:bb:cc");
    }
};

std::string errorOf(const std::string& pattern)
{
    try {
        utility::get_mac_address(pattern);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(found)";
}

TEST_F(MacAddressTest, FindsTheInterfaceByAnUnanchoredCaseInsensitiveSearch)
{
    const utility::MacAddress expected {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    for (const char* pattern : {"UnitMacTest0", "mactest", "MACTEST", "^unit", "t0$", "c.*t"}) {
        EXPECT_EQ(utility::get_mac_address(pattern), expected) << pattern;
    }
}

TEST_F(MacAddressTest, LoopbackAndInterfacesWithoutAddressAreNeverChosen)
{
    EXPECT_EQ(errorOf("^lo$"), "Failed to get MAC address");
    EXPECT_EQ(errorOf("noaddr"), "Failed to get MAC address");
    EXPECT_EQ(errorOf("nothing-like-this"), "Failed to get MAC address");
    EXPECT_THROW(utility::get_mac_address("(["), std::regex_error);

    // An empty pattern takes the first listed interface that is no
    // loopback: the unit's own veth.
    EXPECT_NE(utility::get_mac_address(""), (utility::MacAddress {}));
}

TEST_F(MacAddressTest, TheDeviceUuidIsHashedFromTheAddress)
{
    auto store = properties::fromString(R"({"topology":{},"deviceInfo":{"manufacturer":"ab","model_name":"c",
        "uuid":{"network_interface":"mactest"}}})");
    ServerInfo info(store);
    // SHA-256 of "abc" followed by the six address bytes.
    EXPECT_EQ(info.getDeviceInfo().unique_device_identifier(), "63fb6a7d-110e-94dd-797e-a0ea3fef2a31");
}

} // namespace
