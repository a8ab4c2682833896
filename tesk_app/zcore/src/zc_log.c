/*
 * Delivers formatted log entries to registered callbacks. A write formats its line on the caller's
 * stack, then takes the one lock that covers the sequence number and the callback list, so
 * callbacks see entries one at a time and in sequence order. Each public entry point that touches
 * this state goes through uv_once first, so no explicit setup call is needed and the start time is
 * that of the first use.
 */
#include "zcore/zc_log.h"

#include "zcore/zc_callback_list.h"

#include <stdio.h>
#include <stdlib.h>
#include <uv.h>

const char* const ZC__LogLevelString[6] = {"CRITICAL", "ERROR", "WARNING", "INFO", "TRACE", "DEBUG"};

static struct {
    ZC__List callbacks;
    uv_mutex_t lock;
    int next_seq;
    int64_t start_time;
} core_log;
static uv_once_t core_log_once = UV_ONCE_INIT;

static void core_log_init(void)
{
    ZC__list_init(&core_log.callbacks, NULL);
    if (uv_mutex_init(&core_log.lock) != 0) {
        abort();
    }
    core_log.next_seq = 1;
    core_log.start_time = ZC__now_us();
}

ZC__Status ZC__log_add_callback(ZC__LogEntryCallback callback, void* userdata)
{
    uv_once(&core_log_once, core_log_init);
    uv_mutex_lock(&core_log.lock);
    ZC__Status status = ZC__callback_list_add(&core_log.callbacks, (ZC__GenericCallback)callback, userdata);
    uv_mutex_unlock(&core_log.lock);
    return status;
}

ZC__Status ZC__log_remove_callback(ZC__LogEntryCallback callback, void* userdata)
{
    uv_once(&core_log_once, core_log_init);
    uv_mutex_lock(&core_log.lock);
    ZC__callback_list_remove(&core_log.callbacks, (ZC__GenericCallback)callback, userdata);
    uv_mutex_unlock(&core_log.lock);
    return ZC__STATUS_SUCCESS;
}

void ZC__log_writev(ZC__LogLevel level, const char* fmt, va_list args)
{
    uv_once(&core_log_once, core_log_init);
    int64_t time = ZC__now_us() - core_log.start_time;
    char text[ZC__LOG_MAX_LINE];
    /* vsnprintf cuts a longer line; a failed format leaves an empty one. */
    if (vsnprintf(text, sizeof text, fmt, args) < 0) {
        text[0] = '\0';
    }
    /* Callbacks run with this lock held, so a callback must not log, add or remove callbacks
       itself: the mutex is not recursive. */
    uv_mutex_lock(&core_log.lock);
    /* The entry and its text live in this stack frame, so a callback that keeps either must copy
       it. */
    ZC__LogEntry entry = {core_log.next_seq, level, time, text};
    /* Entry 2147483647 is followed by 0 rather than by an int overflow; the first entry of a
       process is 1. */
    core_log.next_seq = core_log.next_seq == 2147483647 ? 0 : core_log.next_seq + 1;
    for (ZC__ListIter it = ZC__list_begin(&core_log.callbacks); it != ZC__list_end(&core_log.callbacks);
         it = ZC__listiter_next(it)) {
        const ZC__CallbackRecord* record = ZC__listiter_data(it);
        ((ZC__LogEntryCallback)record->cb)(&entry, record->userdata);
    }
    uv_mutex_unlock(&core_log.lock);
}

void ZC__log_writef(ZC__LogLevel level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ZC__log_writev(level, fmt, args);
    va_end(args);
}
