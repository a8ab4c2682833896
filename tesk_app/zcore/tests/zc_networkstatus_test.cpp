// The network-change watcher against real routing notifications: these
// tests change addresses and routes, so they run only inside the sandbox's
// network namespace.
#include "ChildProcess.h"
#include "Sandbox.h"
#include "test_loop.h"
#include "zcore/zc_netutil.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = zctest::TestLoop::Clock;
using namespace std::chrono_literals;

class NetworkStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests change addresses and routes.
        ASSERT_TRUE(testkit::insideSandbox()) << testkit::sandboxProblem();
        ASSERT_TRUE(loop_.ready());
    }

    void TearDown() override
    {
        if (watcher_) {
            ZC__networkstatus_end_watch(watcher_);
        }
        // Runs what the watch left (its wake-up handle, pending timers) to
        // the end.
        EXPECT_EQ(loop_.close(), 0);
    }

    void beginWatch()
    {
        watcher_ = ZC__networkstatus_begin_watch(nullptr, loop_.get(), onChange, this);
        ASSERT_NE(watcher_, nullptr);
    }

    void endWatch()
    {
        ZC__networkstatus_end_watch(watcher_);
        watcher_ = nullptr;
    }

    static void onChange(void* userdata)
    {
        auto* self = static_cast<NetworkStatusTest*>(userdata);
        self->calls_.push_back(Clock::now());
        self->callbackThreads_.push_back(std::this_thread::get_id());
    }

    static void ip(const std::string& args)
    {
        const ChildExit done = runShell("ip " + args);
        ASSERT_EQ(done.status, 0) << "ip " << args << ": " << done.output;
    }

    zctest::TestLoop loop_;
    ZC__NetworkStatus* watcher_ = nullptr;
    std::vector<Clock::time_point> calls_;
    std::vector<std::thread::id> callbackThreads_;
};

TEST_F(NetworkStatusTest, RouteChangeAloneIsNoChangeButAnAddressIsOneAboutTwoSecondsLater)
{
    beginWatch();
    ip("route add 203.0.113.0/24 via 198.51.100.1 dev veth-unit");
    loop_.runUntil(Clock::now() + 3s);
    EXPECT_EQ(calls_.size(), 0u) << "a route change called back";

    ip("addr add 198.51.100.77/24 dev veth-unit");
    auto added = Clock::now();
    ASSERT_TRUE(loop_.runUntil([&] { return !calls_.empty(); }, 60s)) << "no callback for a new address";
    // Not before the two seconds (a slow run cannot make it early); after
    // them as soon as the loop gets round to it, which on a loaded machine
    // may take a while, so the upper bound only rules out a wait of another
    // kind altogether.
    auto delay = calls_[0] - added;
    EXPECT_GE(delay, 1900ms);
    EXPECT_LE(delay, 6000ms);
    EXPECT_EQ(callbackThreads_[0], std::this_thread::get_id()) << "the callback ran off the loop's thread";
    // One datagram, one callback.
    loop_.runUntil(added + 3500ms);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NetworkStatusTest, EndingReturnsPromptlyAndKeepsChangesAlreadyDetected)
{
    beginWatch();
    ip("addr add 198.51.100.78/24 dev veth-unit");
    ASSERT_TRUE(loop_.runUntil([&] { return loop_.activeTimers() == 1; }, 60s))
        << "the new address was not detected";

    // A watch thread that noticed the end only at the network's next change
    // would not return at all; one woken at once returns in milliseconds,
    // and a slow run stays far below this.
    auto before = Clock::now();
    endWatch();
    EXPECT_LT(Clock::now() - before, 5s);

    ASSERT_TRUE(loop_.runUntil([&] { return !calls_.empty(); }, 60s))
        << "a change detected before the end was lost";
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NetworkStatusTest, EndingAnIdleWatchFromAnotherThreadReturnsPromptly)
{
    beginWatch();
    loop_.runUntil(Clock::now() + 50ms);
    std::chrono::nanoseconds took {};
    std::thread other([&] {
        auto before = Clock::now();
        ZC__networkstatus_end_watch(watcher_);
        took = Clock::now() - before;
    });
    other.join();
    watcher_ = nullptr;
    // As above: far below this, where a thread left waiting for the network
    // would never return.
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(calls_.empty());
}

} // namespace
