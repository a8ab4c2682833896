// The ports scripts may not bind, and the registry of the ports their
// datagram sockets use.
#include "tesk/tesk_ports.h"

#include <gtest/gtest.h>

namespace {

// Ports no other test of this program holds or counts.
const uint16_t kHeld = 47311;
const uint16_t kScript = 47312;

TEST(Ports, TheSystemsAndTheUnitsPortsAreReserved)
{
    struct Case {
        uint16_t port;
        bool reserved;
    };
    const Case cases[] = {
        {0, false}, // ephemeral
        {1, true},
        {80, true}, // the controller-state service
        {443, true},
        {1023, true},
        {1024, false},
        {1900, true}, // SSDP
        {8080, true}, // the device description
        {8081, false},
        {9003, true}, // discovery
        {9004, false},
        {40000, false},
        {65535, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TESK__port_is_reserved(c.port), c.reserved) << c.port;
    }
}

TEST(Ports, AHeldPortIsReservedUntilReleasedAsOftenAsHeld)
{
    ASSERT_FALSE(TESK__port_is_reserved(kHeld));
    TESK__port_hold(kHeld);
    TESK__port_hold(kHeld);
    EXPECT_TRUE(TESK__port_is_reserved(kHeld));
    TESK__port_release(kHeld);
    EXPECT_TRUE(TESK__port_is_reserved(kHeld)) << "one holder is left";
    TESK__port_release(kHeld);
    EXPECT_FALSE(TESK__port_is_reserved(kHeld));
    // A release without its hold changes nothing, nor does it go below zero.
    TESK__port_release(kHeld);
    TESK__port_hold(kHeld);
    EXPECT_TRUE(TESK__port_is_reserved(kHeld));
    TESK__port_release(kHeld);
    EXPECT_FALSE(TESK__port_is_reserved(kHeld));
}

TEST(Ports, AScriptPortIsInUseWhileAnySocketHasIt)
{
    ASSERT_FALSE(TESK__script_port_in_use(kScript));
    TESK__script_port_add(kScript);
    TESK__script_port_add(kScript); // a second socket, with address reuse
    TESK__script_port_remove(kScript);
    EXPECT_TRUE(TESK__script_port_in_use(kScript));
    EXPECT_FALSE(TESK__script_port_in_use(kScript + 1));
    TESK__script_port_remove(kScript);
    EXPECT_FALSE(TESK__script_port_in_use(kScript));
    TESK__script_port_remove(kScript);
    TESK__script_port_add(kScript);
    EXPECT_TRUE(TESK__script_port_in_use(kScript));
    TESK__script_port_remove(kScript);
    // The two sets are apart.
    EXPECT_FALSE(TESK__port_is_reserved(kScript));
}

} // namespace
