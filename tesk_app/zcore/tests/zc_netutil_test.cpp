/*
 * Checks address formatting, the scan of routing datagrams for network changes, and the ARP
 * lookup, without touching the real network setup. Datagrams are built in memory by datagram() and
 * shortened by cut(), so the scan can be given broken lengths as well as proper messages.
 */
#include "zc_netutil_internal.h"
#include "zcore/zc_netutil.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <string>
#include <sys/un.h>
#include <vector>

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
    // The longest IPv6 result: 39 characters of address, a colon and a five-digit port make 45,
    // which must fit the buffer in text() with its terminator. The address gets no brackets.
    inet_pton(AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", &in6.sin6_addr);
    EXPECT_EQ(text(reinterpret_cast<sockaddr*>(&in6)), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff:65535");

    sockaddr_un un {};
    un.sun_family = AF_UNIX;
    EXPECT_EQ(text(reinterpret_cast<sockaddr*>(&un)), "unknown");
}

} // namespace

namespace {

// A routing datagram made of messages of the given types and lengths.
struct Message {
    uint16_t type;
    // The default describes a message that is a bare header with no payload.
    uint32_t length = sizeof(nlmsghdr);
};

std::vector<uint8_t> datagram(std::initializer_list<Message> messages)
{
    std::vector<uint8_t> out;
    for (const auto& m : messages) {
        nlmsghdr header {};
        header.nlmsg_len = m.length;
        header.nlmsg_type = m.type;
        size_t at = out.size();
        // Each message starts on a 4-byte boundary, so a length of 21 takes 24 bytes. A stated
        // length below the header size still gets room for a full header, so the copy below stays
        // inside the buffer.
        out.resize(at + NLMSG_ALIGN(std::max<size_t>(m.length, sizeof header)));
        std::memcpy(out.data() + at, &header, sizeof header);
    }
    return out;
}

std::vector<uint8_t> cut(std::vector<uint8_t> data, size_t length)
{
    data.resize(length);
    return data;
}

TEST(NetlinkDatagram, ChangeTypesAndWhereTheWalkStops)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool change;
    };
    // The scan stops at NLMSG_DONE and at a length it cannot accept. A stated length of 8 is less
    // than the 16-byte header, so the address message behind it is not reached; one of 40 in a
    // 30-byte datagram is not counted, though its type matches.
    const Case cases[] = {
        {"new address", datagram({{RTM_NEWADDR, 40}}), true},
        {"deleted address", datagram({{RTM_DELADDR}}), true},
        {"new link", datagram({{RTM_NEWLINK, 1000}}), true},
        {"deleted link", datagram({{RTM_DELLINK}}), true},
        {"routes only", datagram({{RTM_NEWROUTE, 60}, {RTM_DELROUTE}}), false},
        {"a change after a padded route", datagram({{RTM_NEWROUTE, 21}, {RTM_NEWADDR}}), true},
        {"a change after NLMSG_DONE", datagram({{NLMSG_DONE}, {RTM_NEWADDR}}), false},
        {"a change after a message shorter than its header", datagram({{RTM_NEWROUTE, 8}, {RTM_NEWADDR}}),
            false},
        {"a message longer than the datagram", cut(datagram({{RTM_NEWADDR, 40}}), 30), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZC__netlink_datagram_reports_change(c.data.data(), c.data.size()), c.change) << c.what;
    }
    // A header cut short is not read at all.
    auto shortHeader = cut(datagram({{RTM_NEWADDR}}), sizeof(nlmsghdr) - 1);
    EXPECT_FALSE(ZC__netlink_datagram_reports_change(shortHeader.data(), shortHeader.size()));
}

TEST(ArpTable, YieldsNoAddress)
{
    // Points ips at itself to get a non-null value, so the null expected below must have been
    // written by the call. The 99 in count serves the same purpose.
    uint32_t* ips = reinterpret_cast<uint32_t*>(&ips);
    size_t count = 99;
    EXPECT_EQ(ZC__get_arp_ips(ZC__allocator_malloc(), &ips, &count), ZC__STATUS_SUCCESS);
    EXPECT_EQ(ips, nullptr);
    EXPECT_EQ(count, 0u);
}

} // namespace
