/*
 * Reads a monotonic clock and sleeps through signals; _GNU_SOURCE precedes the includes because
 * the system headers read it.
 */
#define _GNU_SOURCE
#include "zcore/zc_base.h"

#include <errno.h>
#include <time.h>

int64_t ZC__now_ns(void)
{
    struct timespec ts;
    /* This clock has no relation to the time of day, so only differences between readings mean
       anything. */
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t ZC__now_us(void)
{
    return ZC__now_ns() / 1000;
}

void ZC__usleep(int64_t microseconds)
{
    if (microseconds <= 0) {
        return;
    }
    struct timespec left
        = {.tv_sec = (time_t)(microseconds / 1000000), .tv_nsec = (long)(microseconds % 1000000) * 1000};
    /* A signal must not cut the sleep short. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

void ZC__suppress_crash_dialogs(void) { }
