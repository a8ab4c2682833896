// The product's 10 s transaction window, on its own so that it runs beside
// the other tests instead of after them.
#include "discovery_net.h"

namespace {

using namespace tesktest;

TEST_F(DiscoveryNetTest, ResponsesReachTheQueryForTenSeconds)
{
    ASSERT_EQ(discovery->transaction_lifetime_ms, 10000u);
    auto message = newQuery();
    auto [sent, replyTo] = queryHeardOnLan(message.get());
    ASSERT_NE(replyTo, 0);
    auto respond = [&, port = replyTo] {
        lan->udpSend("lan", kUnitAddr, port, 'R', {{"_tid", tidText(message.get())}});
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
