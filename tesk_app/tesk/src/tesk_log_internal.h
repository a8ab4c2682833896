/* The log record, for the tests that need to reach numbers no test could
 * write its way to. */
#ifndef TESK_LOG_INTERNAL_H
#define TESK_LOG_INTERNAL_H

#include "tesk/tesk_log.h"
#include "zcore/zc_list.h"

#include <uv.h>

ZC__BEGIN_DECLS

/* One stored line: this header, then datalen bytes of text with its NUL.
 * Every link starts at a multiple of 8 bytes in the ring. */
typedef struct LogLink {
    struct LogLink* next; /* the next newer line */
    TESK__LogLevel level;
    int seq;
    int datalen;
    int64_t time;
    /* the text follows */
} LogLink;

static inline char* TESK__log_link_text(LogLink* link)
{
    return (char*)(link + 1);
}

struct TESK__Log {
    ZC__Allocator* alloc;
    uv_mutex_t lock;
    size_t log_buffer_size;
    uint8_t* log_buffer;
    LogLink* oldest;
    LogLink* newest;
    int next_seq;
    int64_t start_time;
    ZC__List callbacks;
};

ZC__END_DECLS

#endif
