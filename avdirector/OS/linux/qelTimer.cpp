/*
 * Derives a wrapping 32-bit millisecond clock from a replaceable time source, and builds sleeps
 * and polled timeouts on it. A timer stores its start reading and delay, and runs out only when
 * someone asks, as nothing fires by itself.
 */
#include "qelTimer.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

void monotonicClock(timespec* now)
{
    clock_gettime(CLOCK_MONOTONIC, now);
}

TIMER_ClockSource_t sClockSource = monotonicClock;
bool TIMER_firstTime = true;
time_t TIMER_firstSecond = 0;

} // namespace

UINT32 TIMER_getSystemTime()
{
    timespec now {};
    sClockSource(&now);
    // Only whole seconds are subtracted: a first reading at 100.250 s gives 250, and one at
    // 102.100 s gives 2100.
    if (TIMER_firstTime) {
        TIMER_firstSecond = now.tv_sec;
        TIMER_firstTime = false;
    }
    // Computed wide and cut to 32 bits: the reading wraps modulo 2^32 ms.
    const auto seconds = static_cast<std::uint64_t>(now.tv_sec - TIMER_firstSecond);
    const auto ms = seconds * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<UINT32>(ms);
}

void TIMER_setClockSource(TIMER_ClockSource_t source)
{
    sClockSource = source != nullptr ? source : monotonicClock;
    // Timers armed before this call hold start readings from the old count, so they must be set
    // again.
    TIMER_firstTime = true;
}

void TIMER_Wait_ms(UINT32 MilliSeconds)
{
    timespec request {
        static_cast<time_t>(MilliSeconds / 1000), static_cast<long>(MilliSeconds % 1000) * 1000000L};
    timespec remaining {};
    while (nanosleep(&request, &remaining) != 0) {
        if (errno != EINTR) {
            return;
        }
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGTRAP) != 1 && sigismember(&pending, SIGPROF) != 1) {
            return;
        }
        // Sleeps only what was left, so an interruption does not restart the full wait.
        request = remaining;
    }
}

void TIMER_usleep(UINT32 MicroSeconds)
{
    if (MicroSeconds >= 1000) {
        TIMER_Wait_ms(MicroSeconds / 1000);
    } else {
        usleep(MicroSeconds);
    }
}

void TIMER_TimeoutNoSuspend_ms(UINT32 msec, UINT8* pflag)
{
    TIMER_Wait_ms(msec);
    *pflag = 1;
}

UINT32 TIMER_TimeDiffMs(UINT32 t1, UINT32 t2)
{
    // Unsigned subtraction handles the wrap: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
    return t2 - t1;
}

void TIMER_TimeOutTimerInit(TimeoutTimer_s* timer)
{
    *timer = TimeoutTimer_s {};
}

void TIMER_TimeOutTimerSet(TimeoutTimer_s* timer, UINT32 delay)
{
    timer->msDelay = delay;
    timer->msStart = TIMER_getSystemTime();
    timer->enabled = true;
    timer->oneShot = true;
}

bool TIMER_TimeOutTimerIsExpired(TimeoutTimer_s* timer)
{
    if (!timer->enabled) {
        return true;
    }
    // Compares elapsed time rather than a computed deadline, which could itself wrap. A delay of 0
    // expires at once.
    if (TIMER_TimeDiffMs(timer->msStart, TIMER_getSystemTime()) < timer->msDelay) {
        return false;
    }
    if (timer->oneShot) {
        // Keeps later calls returning true; otherwise the elapsed time would wrap and the timer
        // would seem to be running again.
        timer->enabled = false;
    }
    return true;
}

void TIMER_TimeOutTimerCancel(TimeoutTimer_s* timer)
{
    timer->enabled = false;
}

bool TIMER_TimeOutTimerIsEnabled(TimeoutTimer_s* timer)
{
    return timer->enabled;
}
