// The sandbox must look like the unit from the inside: both queues the
// controller needs fit, the unit's paths are private and writable, the
// sysfs stand-ins exist, and the LAN namespace answers over the veth pair.
#include "ChildProcess.h"
#include "Sandbox.h"
#include "unit_queues.h"

#include <arpa/inet.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Both queues are created before either is removed, so the test passes only if the system's queue
// limits leave room for the two together. The depths and message sizes come from the shared
// header.
TEST(Sandbox, BothUnitQueuesFitAtOnce)
{
    struct UnitQueue {
        const char* name;
        long depth;
        long size;
    };
    const UnitQueue queues[] = {{UNIT_QUEUE_CONSOLE_NAME, UNIT_QUEUE_CONSOLE_DEPTH, UNIT_QUEUE_CONSOLE_MSGSIZE},
        {UNIT_QUEUE_MSO_NAME, UNIT_QUEUE_MSO_DEPTH, UNIT_QUEUE_MSO_MSGSIZE}};
    for (const auto& queue : queues) {
        mq_attr attr {};
        attr.mq_maxmsg = queue.depth;
        attr.mq_msgsize = queue.size;
        // O_EXCL makes a leftover queue of the same name fail with EEXIST. Without it the old
        // queue would be opened with its own depth and size, and the wanted ones would go
        // untested.
        const mqd_t q = mq_open(queue.name, O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << queue.name << ": " << std::strerror(errno);
        // Closing only drops the descriptor. The queue itself lives on until mq_unlink, so the
        // first one still takes up its share while the second is created.
        mq_close(q);
    }
    for (const auto& queue : queues) {
        EXPECT_EQ(mq_unlink(queue.name), 0) << queue.name;
    }
}

TEST(Sandbox, UnitPathsAreWritable)
{
    for (const char* dir : {"/var/lib/verdane", "/opt/verdane", "/dev/shm", "/home"}) {
        const std::string path = std::string(dir) + "/probe.txt";
        {
            std::ofstream out(path);
            out << "probe\n";
            ASSERT_TRUE(out.good()) << path;
        }
        EXPECT_EQ(::unlink(path.c_str()), 0) << path;
    }
}

TEST(Sandbox, RateAttributeStandsIn)
{
    std::ifstream in("/sys/devices/platform/qdm100/rate");
    // A file that is missing or holds no number leaves 0 here, which can't pass for the expected
    // rate.
    int rate = 0;
    in >> rate;
    EXPECT_EQ(rate, 48000);
}

// The display and temperature files the controller uses stand in
// writable; the network class is still there.
TEST(Sandbox, SysClassStandsInWithTheNetworkBoundBack)
{
    for (const char* file : {"/sys/class/backlight/backlight/bl_power", "/sys/class/backlight/backlight/brightness",
             "/sys/class/thermal/thermal_zone0/temp"}) {
        {
            // The inner block closes the stream, which flushes the text to the file before it is
            // read back below.
            std::ofstream out(file);
            out << "7\n";
            ASSERT_TRUE(out.good()) << file;
        }
        std::ifstream in(file);
        int value = 0;
        in >> value;
        EXPECT_EQ(value, 7) << file;
    }
    EXPECT_TRUE(std::filesystem::exists("/sys/class/net/lo"));
}

TEST(Sandbox, LanPeerAnswersOverVeth)
{
    ASSERT_TRUE(testkit::insideSandbox()) << testkit::sandboxProblem();

    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into addr,
    // from where it goes into the peer's script.
    addr.sin_port = 0;
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    // The peer in the LAN namespace sends one datagram to the unit's address.
    const std::string send = "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                             "s.sendto(b'hello', ('198.51.100.2', "
        + std::to_string(ntohs(addr.sin_port)) + "))";
    // The socket is already bound, so the datagram waits in its receive buffer until recvfrom
    // runs.
    const ChildExit sent = ChildProcess(testkit::onLanPeer({"/usr/bin/python3", "-c", send})).finish();
    ASSERT_EQ(sent.status, 0) << sent.output;

    // After five seconds without data recvfrom returns -1, so a lost datagram fails the length
    // check instead of hanging the test.
    timeval tv {5, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[16] = {};
    sockaddr_in from {};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    ::close(sock);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    char peer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    // The source address shows that the datagram came from the peer's end of the link.
    EXPECT_STREQ(peer, "198.51.100.1");
}

} // namespace
