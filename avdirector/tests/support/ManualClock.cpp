#include "ManualClock.h"

#include "qelTimer.h"

#include <ctime>

namespace {

// Any whole second serves as the start; a large one shows that nothing
// depends on the clock starting near zero.
constexpr std::uint64_t kBaseSecond = 1'000'000;

std::uint64_t sNowMs = 0;

void manualSource(timespec* now)
{
    now->tv_sec = static_cast<time_t>(kBaseSecond + sNowMs / 1000);
    now->tv_nsec = static_cast<long>(sNowMs % 1000) * 1'000'000L;
}

} // namespace

ManualClock::ManualClock(std::uint64_t firstReadingMs)
{
    sNowMs = firstReadingMs;
    TIMER_setClockSource(manualSource);
    TIMER_getSystemTime();
}

ManualClock::~ManualClock()
{
    TIMER_setClockSource(nullptr);
}

void ManualClock::set(std::uint64_t ms)
{
    sNowMs = ms;
}

void ManualClock::advance(std::uint64_t ms)
{
    sNowMs += ms;
}

std::uint64_t ManualClock::now() const
{
    return sNowMs;
}
