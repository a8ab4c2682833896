#include "zcore/zc_netutil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/un.h>

namespace {

std::string text(const sockaddr* addr)
{
    char buffer[ZC__MAX_ADDR_LEN];
    ZC__sockaddr_to_string(addr, buffer);
    return buffer;
}

TEST(SockaddrToString, EachFamily)
{
    sockaddr_in in4 {};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(9003);
    inet_pton(AF_INET, "198.51.100.2", &in4.sin_addr);
    EXPECT_EQ(text(reinterpret_cast<sockaddr*>(&in4)), "198.51.100.2:9003");

    sockaddr_in6 in6 {};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(65535);
    inet_pton(AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", &in6.sin6_addr);
    EXPECT_EQ(text(reinterpret_cast<sockaddr*>(&in6)), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff:65535");

    sockaddr_un un {};
    un.sun_family = AF_UNIX;
    EXPECT_EQ(text(reinterpret_cast<sockaddr*>(&un)), "unknown");
}

} // namespace
