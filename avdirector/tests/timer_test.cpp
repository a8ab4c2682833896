// The millisecond clock and the one-shot timers, driven by the settable
// clock: the first-reading arithmetic, the 32-bit wrap, and time-outs that
// straddle it.
#include "CaseName.h"
#include "ManualClock.h"
#include "qelTimer.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kWrap = 1ull << 32;

TEST(SystemTime, CountsFromTheStartOfTheFirstReadingsSecond)
{
    ManualClock clock(700);
    EXPECT_EQ(TIMER_getSystemTime(), 700u);
    clock.advance(1500);
    EXPECT_EQ(TIMER_getSystemTime(), 2200u);
}

TEST(SystemTime, WrapsModulo32Bits)
{
    ManualClock clock;
    clock.set(kWrap - 1);
    EXPECT_EQ(TIMER_getSystemTime(), 0xFFFFFFFFu);
    clock.set(kWrap + 5);
    EXPECT_EQ(TIMER_getSystemTime(), 5u);
}

TEST(SystemTime, RealClockRuns)
{
    // Without a test clock the readings come from the monotonic clock and
    // start near zero.
    TIMER_setClockSource(nullptr);
    const UINT32 first = TIMER_getSystemTime();
    EXPECT_LT(first, 1000u);
    EXPECT_GE(TIMER_getSystemTime(), first);
}

TEST(TimeDiff, IsOrderedAcrossTheWrap)
{
    EXPECT_EQ(TIMER_TimeDiffMs(100, 400), 300u);
    EXPECT_EQ(TIMER_TimeDiffMs(0xFFFFFFF6u, 40), 50u);
    EXPECT_EQ(TIMER_TimeDiffMs(5, 5), 0u);
}

struct TimeoutCase {
    const char* name;
    friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
    std::uint64_t armedAt;
    UINT32 delay;
    std::uint64_t checkedAt;
    bool expired;
};

class TimeoutTimerTest : public testing::TestWithParam<TimeoutCase> { };

TEST_P(TimeoutTimerTest, ExpiresExactlyAtItsDelay)
{
    const TimeoutCase& c = GetParam();
    ManualClock clock;
    clock.set(c.armedAt);
    TimeoutTimer_s timer;
    TIMER_TimeOutTimerInit(&timer);
    TIMER_TimeOutTimerSet(&timer, c.delay);
    clock.set(c.checkedAt);
    EXPECT_EQ(TIMER_TimeOutTimerIsExpired(&timer), c.expired);
    // A one-shot timer disarms itself when found run out, and stays run out.
    EXPECT_EQ(TIMER_TimeOutTimerIsEnabled(&timer), !c.expired);
    if (c.expired) {
        EXPECT_TRUE(TIMER_TimeOutTimerIsExpired(&timer));
    }
}

INSTANTIATE_TEST_SUITE_P(Timers, TimeoutTimerTest,
    testing::Values(TimeoutCase {"JustBefore", 1000, 300, 1299, false},
        TimeoutCase {"AtDelay", 1000, 300, 1300, true}, TimeoutCase {"Later", 1000, 300, 9000, true},
        TimeoutCase {"ZeroDelay", 1000, 0, 1000, true},
        // Armed 10 ms before the wrap for 50 ms: due at 40 after it, not at once.
        TimeoutCase {"JustAfterWrap", kWrap - 10, 50, kWrap + 1, false},
        TimeoutCase {"BeforeDueAfterWrap", kWrap - 10, 50, kWrap + 39, false},
        TimeoutCase {"DueAfterWrap", kWrap - 10, 50, kWrap + 40, true}),
    CaseName {});

TEST(TimeoutTimer, NeverArmedOrCancelledReadsRunOut)
{
    ManualClock clock;
    TimeoutTimer_s timer;
    TIMER_TimeOutTimerInit(&timer);
    EXPECT_TRUE(TIMER_TimeOutTimerIsExpired(&timer));
    EXPECT_FALSE(TIMER_TimeOutTimerIsEnabled(&timer));

    TIMER_TimeOutTimerSet(&timer, 300);
    EXPECT_TRUE(TIMER_TimeOutTimerIsEnabled(&timer));
    EXPECT_FALSE(TIMER_TimeOutTimerIsExpired(&timer));
    TIMER_TimeOutTimerCancel(&timer);
    EXPECT_TRUE(TIMER_TimeOutTimerIsExpired(&timer));
    EXPECT_FALSE(TIMER_TimeOutTimerIsEnabled(&timer));
}

} // namespace
