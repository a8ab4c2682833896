// The network-change watcher against real routing notifications: these
// tests change addresses and routes, so they run only inside the sandbox's
// network namespace.
#include "zcore/zc_netutil.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class NetworkStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("VERDANE_SANDBOX_INSIDE") || !std::getenv("VERDANE_LAN_EXEC")) {
            FAIL() << "not inside the sandbox's namespaces (run it through scripts/sandbox): these tests "
                      "change addresses and routes";
        }
        ASSERT_EQ(uv_loop_init(&loop_), 0);
        // Wakes the loop now and then so that waits can check their deadline.
        uv_timer_init(&loop_, &tick_);
        uv_timer_start(
            &tick_, [](uv_timer_t*) {}, 5, 5);
        loopReady_ = true;
    }

    void TearDown() override
    {
        if (!loopReady_) {
            return;
        }
        if (watcher_) {
            ZC__networkstatus_end_watch(watcher_);
        }
        uv_close(reinterpret_cast<uv_handle_t*>(&tick_), nullptr);
        // Runs what the watch left (its wake-up handle, pending timers) to
        // the end.
        uv_run(&loop_, UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(&loop_), 0);
    }

    void beginWatch()
    {
        watcher_ = ZC__networkstatus_begin_watch(nullptr, &loop_, onChange, this);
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

    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            uv_run(&loop_, UV_RUN_ONCE);
        }
        return true;
    }

    void runUntil(Clock::time_point deadline)
    {
        runUntil([] { return false; }, deadline);
    }

    // Timers other than the tick: the watch's pending notifications.
    int pendingNotifications()
    {
        std::pair<uv_handle_t*, int> walk {reinterpret_cast<uv_handle_t*>(&tick_), 0};
        uv_walk(
            &loop_,
            [](uv_handle_t* handle, void* arg) {
                auto* w = static_cast<std::pair<uv_handle_t*, int>*>(arg);
                if (handle->type == UV_TIMER && handle != w->first && uv_is_active(handle)) {
                    w->second++;
                }
            },
            &walk);
        return walk.second;
    }

    static void ip(const std::string& args)
    {
        std::string command = "ip " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    uv_loop_t loop_ {};
    uv_timer_t tick_ {};
    bool loopReady_ = false;
    ZC__NetworkStatus* watcher_ = nullptr;
    std::vector<Clock::time_point> calls_;
    std::vector<std::thread::id> callbackThreads_;
};

TEST_F(NetworkStatusTest, RouteChangeAloneIsNoChangeButAnAddressIsOneAboutTwoSecondsLater)
{
    beginWatch();
    ip("route add 203.0.113.0/24 via 198.51.100.1 dev veth-unit");
    runUntil(Clock::now() + 3s);
    EXPECT_EQ(calls_.size(), 0u) << "a route change called back";

    ip("addr add 198.51.100.77/24 dev veth-unit");
    auto added = Clock::now();
    ASSERT_TRUE(runUntil([&] { return !calls_.empty(); }, added + 5s)) << "no callback for a new address";
    auto delay = calls_[0] - added;
    EXPECT_GE(delay, 1900ms);
    EXPECT_LE(delay, 3000ms);
    EXPECT_EQ(callbackThreads_[0], std::this_thread::get_id()) << "the callback ran off the loop's thread";
    // One datagram, one callback.
    runUntil(added + 3500ms);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NetworkStatusTest, EndingReturnsPromptlyAndKeepsChangesAlreadyDetected)
{
    beginWatch();
    ip("addr add 198.51.100.78/24 dev veth-unit");
    ASSERT_TRUE(runUntil([&] { return pendingNotifications() == 1; }, Clock::now() + 1s))
        << "the new address was not detected";

    auto before = Clock::now();
    endWatch();
    EXPECT_LT(Clock::now() - before, 100ms);

    ASSERT_TRUE(runUntil([&] { return !calls_.empty(); }, Clock::now() + 3s))
        << "a change detected before the end was lost";
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(NetworkStatusTest, EndingAnIdleWatchFromAnotherThreadReturnsPromptly)
{
    beginWatch();
    runUntil(Clock::now() + 50ms);
    std::chrono::nanoseconds took {};
    std::thread other([&] {
        auto before = Clock::now();
        ZC__networkstatus_end_watch(watcher_);
        took = Clock::now() - before;
    });
    other.join();
    watcher_ = nullptr;
    EXPECT_LT(took, 100ms);
    EXPECT_TRUE(calls_.empty());
}

} // namespace
