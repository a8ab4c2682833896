// The keep-alive with the platform core's default timings (2 s interval,
// 10 s timeout) from the LAN peer: a silent peer gets its keep-alives and
// is closed at the first tick past the timeout.
#include "device_fixture.h"
#include "tesk_control.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using namespace tesktest;

TEST_F(DeviceTest, ASilentPeerGetsKeepAlivesAndIsClosedAfterTheTimeout)
{
    TESK__device_disable_discovery(device);
    run();
    lan->tcpConnect("silent", kUnitAddr, port);
    lan->tcpSend("silent", {controlFrame(TESK__LL_BEGIN_KEEPALIVE, beU32(2000) + beU32(10000))});
    auto got = lan->tcpRecv("silent", 10, 16);
    EXPECT_TRUE(got.closed);
    ASSERT_GE(got.frames.size(), 4u);
    EXPECT_LE(got.frames.size(), 5u);
    double previous = got.frames[0].at;
    for (size_t i = 0; i < got.frames.size(); ++i) {
        EXPECT_EQ(got.frames[i].type, TESK__LL_KEEPALIVE);
        EXPECT_TRUE(got.frames[i].body.empty());
        if (i > 0) {
            EXPECT_NEAR(got.frames[i].at - previous, 2.0, 0.3);
            previous = got.frames[i].at;
        }
    }
    bool warned = false;
    for (const auto& line : capture.messages(TESK__LOG_LEVEL_WARNING)) {
        int idle = 0;
        int timeout = 0;
        if (std::sscanf(line.c_str(), "[server] client timed out after %dms (timeout=%d)", &idle, &timeout) == 2) {
            warned = true;
            EXPECT_EQ(timeout, 10000);
            EXPECT_GT(idle, 10000);
            EXPECT_LT(idle, 12100);
        }
    }
    EXPECT_TRUE(warned);
}

} // namespace
