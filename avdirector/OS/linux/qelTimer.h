// The controller's millisecond clock, sleeps and one-shot timeout timers.
#pragma once

#include "qelTypes.h"

#include <ctime>

// A one-shot timer that components embed. Fields in this order.
struct TimeoutTimer_s {
    bool enabled;
    bool oneShot;
    UINT32 msDelay; // ms
    UINT32 msStart; // TIMER_getSystemTime() when armed
};

// Milliseconds since the start of the second in which the clock was first
// read. The count is unsigned 32-bit and wraps after about 49.7 days; users
// compare readings only through TIMER_TimeDiffMs, which survives the wrap.
UINT32 TIMER_getSystemTime();

// Sleeps for the given time. A signal cuts the sleep short, except SIGTRAP and
// SIGPROF, which a debugger or profiler sends while the program runs on.
void TIMER_Wait_ms(UINT32 MilliSeconds);
// Sleeps whole milliseconds from 1000 µs on (the rest below a millisecond is
// dropped), and the exact time below that.
void TIMER_usleep(UINT32 MicroSeconds);
// Waits `msec` ms, then sets *pflag to 1.
void TIMER_TimeoutNoSuspend_ms(UINT32 msec, UINT8* pflag);
// Milliseconds from reading t1 to the later reading t2, modulo 2^32, so a
// pair of readings that straddles the clock's wrap still gives the time
// that passed between them.
UINT32 TIMER_TimeDiffMs(UINT32 t1, UINT32 t2);

void TIMER_TimeOutTimerInit(TimeoutTimer_s* timer); // disabled
void TIMER_TimeOutTimerSet(TimeoutTimer_s* timer, UINT32 delay); // armed, one-shot
// True when the timer is not armed or its time has run out; a one-shot timer
// disarms itself when it is first found run out. Callers that must tell a
// timer that ran out from one never armed ask TIMER_TimeOutTimerIsEnabled.
bool TIMER_TimeOutTimerIsExpired(TimeoutTimer_s* timer);
void TIMER_TimeOutTimerCancel(TimeoutTimer_s* timer);
bool TIMER_TimeOutTimerIsEnabled(TimeoutTimer_s* timer);

// Where TIMER_getSystemTime takes its readings from: CLOCK_MONOTONIC, so
// setting the time of day never moves the controller's clock. Tests put a
// clock of their own here to reach any reading, the 32-bit wrap included,
// without waiting; the program itself never calls this. A null source
// restores CLOCK_MONOTONIC. Either way the clock starts again: the next
// reading is the first.
using TIMER_ClockSource_t = void (*)(timespec* now);
void TIMER_setClockSource(TIMER_ClockSource_t source);
