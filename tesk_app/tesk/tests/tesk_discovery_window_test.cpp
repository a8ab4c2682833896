// The product's 10 s transaction window, on its own so that it runs beside
// the other tests instead of after them.
#include "discovery_net.h"

namespace {

using namespace tesktest;

TEST_F(DiscoveryNetTest, ResponsesReachTheQueryForTenSeconds)
{
    ASSERT_EQ(discovery->transaction_lifetime_ms, 10000u);
    listenOnLan("lan");
    start();
    auto message = newQuery();
    ASSERT_EQ(queryRecordingResponses(message.get()), ZC__STATUS_SUCCESS);
    auto sent = Clock::now();
    finishBroadcasts();
    auto onLan = lan->udpRecv("lan", 1, 1.0);
    ASSERT_EQ(onLan.size(), 1u);
    auto respond = [&] {
        lan->udpSend("lan", kUnitAddr, onLan[0].srcPort, 'R', {{"_tid", tidText(message.get())}});
    };

    respond();
    ASSERT_TRUE(runUntil([&] { return responses.size() == 1; }, 1s));
    runUntil(sent + 9s);
    respond();
    ASSERT_TRUE(runUntil([&] { return responses.size() == 2; }, 1s));
    runUntil(sent + 10500ms);
    respond();
    runUntil(Clock::now() + 300ms);
    EXPECT_EQ(responses.size(), 2u);
}

} // namespace
