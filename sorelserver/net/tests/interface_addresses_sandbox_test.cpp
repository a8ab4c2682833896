// In the sandbox the unit has exactly its loopback and its LAN address.
#include "net/utility/InterfaceAddresses.h"

#include <gtest/gtest.h>

TEST(InterfaceAddressesInSandbox, LoopbackAndTheLanAddress)
{
    EXPECT_EQ(utility::get_interface_addresses(),
        (std::vector<asio::ip::address> {
            asio::ip::make_address("127.0.0.1"), asio::ip::make_address("198.51.100.2")}));
}
