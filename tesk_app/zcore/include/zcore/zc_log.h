/* zc_log: the process-wide core log.
 *
 * SDK lines written without a log object come here; every line is numbered
 * (from 1), time-stamped relative to the first line and handed to the
 * registered callbacks. Nothing is stored. */
#ifndef ZC_LOG_H
#define ZC_LOG_H

#include "zcore/zc_status.h"

#include <stdarg.h>

ZC__BEGIN_DECLS

typedef enum ZC__LogLevel {
    ZC__LOG_LEVEL_CRITICAL = 0,
    ZC__LOG_LEVEL_ERROR = 1,
    ZC__LOG_LEVEL_WARNING = 2,
    ZC__LOG_LEVEL_INFO = 3,
    ZC__LOG_LEVEL_TRACE = 4,
    ZC__LOG_LEVEL_DEBUG = 5,
} ZC__LogLevel;

extern const char* const ZC__LogLevelString[6];

/* Lines are formatted into this many bytes, terminator included. */
#define ZC__LOG_MAX_LINE 4096

typedef struct ZC__LogEntry {
    int seq;
    ZC__LogLevel level;
    int64_t time; /* microseconds since the core log began */
    const char* message; /* valid during the callback only */
} ZC__LogEntry;

/* Called with the log's lock held: it must not write to the core log or
 * change its callbacks. */
typedef void (*ZC__LogEntryCallback)(const ZC__LogEntry* entry, void* userdata);

ZC__Status ZC__log_add_callback(ZC__LogEntryCallback callback, void* userdata) ZC__MUST_CHECK;
/* Removes the first registration of the pair; 0 whether or not there was one. */
ZC__Status ZC__log_remove_callback(ZC__LogEntryCallback callback, void* userdata) ZC__MUST_CHECK;

void ZC__log_writef(ZC__LogLevel level, const char* fmt, ...) ZC__PRINTF_FORMAT(2, 3);
void ZC__log_writev(ZC__LogLevel level, const char* fmt, va_list args) ZC__PRINTF_FORMAT(2, 0);

#define ZC__CRITICAL(...) ZC__log_writef(ZC__LOG_LEVEL_CRITICAL, __VA_ARGS__)
#define ZC__ERROR(...) ZC__log_writef(ZC__LOG_LEVEL_ERROR, __VA_ARGS__)
#define ZC__WARNING(...) ZC__log_writef(ZC__LOG_LEVEL_WARNING, __VA_ARGS__)
#define ZC__INFO(...) ZC__log_writef(ZC__LOG_LEVEL_INFO, __VA_ARGS__)
#define ZC__TRACE(...) ZC__log_writef(ZC__LOG_LEVEL_TRACE, __VA_ARGS__)
#define ZC__DEBUG(...) ZC__log_writef(ZC__LOG_LEVEL_DEBUG, __VA_ARGS__)

ZC__END_DECLS

#endif
