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
    int responses = 0;
    auto message = newQuery();
    ASSERT_EQ(TESK__discovery_query(
                  discovery, message.get(),
                  [](TESK__Discovery*, TESK__DiscoveryMessage*, void* count) { ++*static_cast<int*>(count); },
                  &responses),
        ZC__STATUS_SUCCESS);
    auto sent = Clock::now();
    finishBroadcasts();
    auto onLan = lan->udpRecv("lan", 1, 1.0);
    ASSERT_EQ(onLan.size(), 1u);
    auto respond = [&] {
        lan->udpSend("lan", kUnitAddr, onLan[0].srcPort, 'R', {{"_tid", tidText(message.get())}});
    };

    respond();
    ASSERT_TRUE(runUntil([&] { return responses == 1; }, 1s));
    runUntil(sent + 9s);
    respond();
    ASSERT_TRUE(runUntil([&] { return responses == 2; }, 1s));
    runUntil(sent + 10500ms);
    respond();
    runUntil(Clock::now() + 300ms);
    EXPECT_EQ(responses, 2);
}

} // namespace
