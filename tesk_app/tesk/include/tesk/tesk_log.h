/* tesk_log: the endpoint's in-memory log.
 *
 * One fixed byte ring keeps the newest lines of the whole endpoint,
 * numbered from 0 and time-stamped relative to the log's creation; each new
 * line is also handed to the registered callbacks. Writing allocates
 * nothing. Any thread may write. */
#ifndef TESK_LOG_H
#define TESK_LOG_H

#include "tesk/tesk_status.h"
#include "zcore/zc_allocator.h"

ZC__BEGIN_DECLS

typedef enum TESK__LogLevel {
    TESK__LOG_LEVEL_CRITICAL = 0,
    TESK__LOG_LEVEL_ERROR = 1,
    TESK__LOG_LEVEL_WARNING = 2,
    TESK__LOG_LEVEL_INFO = 3,
    TESK__LOG_LEVEL_TRACE = 4,
    TESK__LOG_LEVEL_DEBUG = 5,
} TESK__LogLevel;

extern const char* const TESK__LogLevelString[6];

#define TESK__LOG_MINIMUM_SIZE (256 * 1024)
#define TESK__LOG_DEFAULT_SIZE TESK__LOG_MINIMUM_SIZE
/* A line is stored with at most this many bytes of text. */
#define TESK__LOG_MAX_LINE_LENGTH 2047

typedef struct TESK__Log TESK__Log;

typedef struct TESK__LogEntry {
    int seq;
    TESK__LogLevel level;
    int64_t time; /* microseconds since the log's creation */
    const char* message; /* valid during the call only */
} TESK__LogEntry;

/* Runs with the log's lock held: it must not write to the same log. */
typedef void (*TESK__LogEntryCallback)(const TESK__LogEntry* entry, void* userdata);

/* ring_size: at least TESK__LOG_MINIMUM_SIZE. */
ZC__Status TESK__log_new(ZC__Allocator* allocator, size_t ring_size, TESK__Log** out_log) ZC__MUST_CHECK;
void TESK__log_delete(TESK__Log* log);

/* With a NULL log the line goes to the core log (ZC__log_writev). */
void TESK__log_writef(TESK__Log* log, TESK__LogLevel level, const char* fmt, ...) ZC__PRINTF_FORMAT(3, 4);

/* Calls back for the stored entries, oldest first, whose sequence number is
 * at least min_seq; a negative min_seq selects all, and a min_seq in the
 * upper half of the range also selects the low numbers after a wrap. */
void TESK__log_iterate(TESK__Log* log, int min_seq, TESK__LogEntryCallback callback, void* userdata);
/* Forgets every stored line; the callbacks stay and numbering continues. */
void TESK__log_clear(TESK__Log* log);

ZC__Status TESK__log_add_callback(
    TESK__Log* log, TESK__LogEntryCallback callback, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__log_remove_callback(
    TESK__Log* log, TESK__LogEntryCallback callback, void* userdata) ZC__MUST_CHECK;

ZC__END_DECLS

#endif
