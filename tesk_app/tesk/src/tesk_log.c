/*
 * Keeps the most recent log lines in one fixed ring of bytes and hands each new line to the
 * registered callbacks. A write formats its text on the stack, then under the lock takes a
 * sequence number, drops the oldest entries in its way, copies itself in and calls the callbacks.
 * The entries form a chain from oldest to newest, which iterate follows. One mutex guards the
 * chain, the counter and the callback list, and it is held while callbacks run, so they must not
 * use the same log.
 */
#include "tesk/tesk_log.h"

#include "tesk/tesk_base.h"
#include "tesk_log_internal.h"
#include "zcore/zc_callback_list.h"
#include "zcore/zc_log.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

const char* const TESK__LogLevelString[6] = {"CRITICAL", "ERROR", "WARNING", "INFO", "TRACE", "DEBUG"};

ZC__Status TESK__log_new(ZC__Allocator* allocator, size_t ring_size, TESK__Log** out_log)
{
    ZC__ASSERT(out_log != NULL);
    ZC__ASSERT(ring_size >= TESK__LOG_MINIMUM_SIZE);
    TESK__static_init();
    *out_log = NULL;
    allocator = ZC__allocator_default(allocator);
    /* Every entry must fit the ring many times over, also in a build
     * without assertions. */
    ring_size = ZC__max(ring_size, (size_t)TESK__LOG_MINIMUM_SIZE);
    TESK__Log* self = ZC__new0(allocator, TESK__Log, 1);
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->log_buffer = ZC__alloc(allocator, ring_size);
    /* A mutex that cannot be set up is reported as out of memory too, and *out_log stays NULL. */
    if (!self->log_buffer || uv_mutex_init(&self->lock) != 0) {
        ZC__free(allocator, self->log_buffer);
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log_buffer_size = ring_size;
    self->start_time = ZC__now_us();
    ZC__list_init(&self->callbacks, allocator);
    *out_log = self;
    return ZC__STATUS_SUCCESS;
}

void TESK__log_delete(TESK__Log* self)
{
    if (!self) {
        return;
    }
    ZC__callback_list_clear(&self->callbacks);
    uv_mutex_destroy(&self->lock);
    ZC__free(self->alloc, self->log_buffer);
    ZC__free(self->alloc, self);
}

static size_t offset_of(const TESK__Log* self, const LogLink* link)
{
    return (size_t)((const uint8_t*)link - self->log_buffer);
}

static size_t end_of(const TESK__Log* self, const LogLink* link)
{
    return offset_of(self, link) + sizeof(LogLink) + (size_t)link->datalen;
}

/* Drops the oldest entry; the log may become empty. */
static void drop_oldest(TESK__Log* self)
{
    /* With one entry left both ends must go, or append would link the next line to a dropped one. */
    if (self->oldest == self->newest) {
        self->oldest = NULL;
        self->newest = NULL;
    } else {
        self->oldest = self->oldest->next;
    }
}

/* Finds the place of an entry of `size` bytes and drops whatever it would
 * overwrite. */
static size_t make_room(TESK__Log* self, size_t size)
{
    if (!self->newest) {
        return 0;
    }
    /* Entries start at multiples of 8 so that a LogLink can be read in place: an entry ending at
       byte 38 puts the next at (38 + 7) & ~7 = 40. */
    size_t place = (end_of(self, self->newest) + 7) & ~(size_t)7;
    if (place + size > self->log_buffer_size) {
        place = 0;
        /* Entries that lie after the newest are left from the previous lap
         * and older than any entry before it. The new entry starts the next
         * lap, so they go first; otherwise they would survive while newer
         * entries at the start of the ring are overwritten, and the chain
         * would skip lines. */
        while (self->oldest && offset_of(self, self->oldest) > offset_of(self, self->newest)) {
            drop_oldest(self);
        }
    }
    /* Half-open ranges: an entry that ends where the new one begins, or
     * begins where it ends, is untouched. */
    while (
        self->oldest && offset_of(self, self->oldest) < place + size && end_of(self, self->oldest) > place) {
        drop_oldest(self);
    }
    return place;
}

static LogLink* append(
    TESK__Log* self, TESK__LogLevel level, int seq, int64_t time, const char* text, size_t length)
{
    size_t size = sizeof(LogLink) + length + 1;
    size_t place = make_room(self, size);
    LogLink* link = (LogLink*)(self->log_buffer + place);
    link->next = NULL;
    link->level = level;
    link->seq = seq;
    link->datalen = (int)(length + 1);
    link->time = time;
    memcpy(TESK__log_link_text(link), text, length + 1);
    /* make_room may have emptied the log, so newest is tested only now; in an empty log this entry
       becomes both ends. */
    if (self->newest) {
        self->newest->next = link;
    } else {
        self->oldest = link;
    }
    self->newest = link;
    return link;
}

void TESK__log_writef(TESK__Log* self, TESK__LogLevel level, const char* fmt, ...)
{
    va_list args;
    if (!self) {
        /* Without a log the line goes to the general logger and is not stored. */
        va_start(args, fmt);
        ZC__log_writev((ZC__LogLevel)level, fmt, args);
        va_end(args);
        return;
    }
    int64_t time = ZC__now_us() - self->start_time;
    char text[TESK__LOG_MAX_LINE_LENGTH + 1];
    va_start(args, fmt);
    int formatted = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    /* vsnprintf returns the length the full text would have had, or a negative number on error. A
       longer line is therefore cut to the buffer, and an error stores an empty one. */
    size_t length = formatted < 0 ? 0 : ZC__min((size_t)formatted, (size_t)TESK__LOG_MAX_LINE_LENGTH);
    text[length] = '\0';

    uv_mutex_lock(&self->lock);
    /* Taken under the lock, so the chain runs in sequence order; after INT_MAX the numbers go on
       at 0. */
    int seq = self->next_seq;
    self->next_seq = seq == INT_MAX ? 0 : seq + 1;
    LogLink* link = append(self, level, seq, time, text, length);
    /* The text points into the ring, where a later write may overwrite it, so a callback has to
       copy what it keeps. */
    TESK__LogEntry entry = {seq, level, time, TESK__log_link_text(link)};
    for (ZC__ListIter it = ZC__list_begin(&self->callbacks); it != ZC__list_end(&self->callbacks);
         it = ZC__listiter_next(it)) {
        const ZC__CallbackRecord* record = ZC__listiter_data(it);
        ((TESK__LogEntryCallback)record->cb)(&entry, record->userdata);
    }
    uv_mutex_unlock(&self->lock);
}

/* Tells whether a line is at or after min_seq, also once the numbers have wrapped: with min_seq
   2000000000, seq 5 counts as written after the wrap and passes, while 1500000000 counts as older
   and fails. A negative min_seq selects every line. */
static bool selected(int seq, int min_seq)
{
    return min_seq < 0 || seq >= min_seq || (min_seq > 1073741823 && seq <= 1073741822);
}

void TESK__log_iterate(TESK__Log* self, int min_seq, TESK__LogEntryCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    for (LogLink* link = self->oldest; link; link = link->next) {
        if (selected(link->seq, min_seq)) {
            TESK__LogEntry entry = {link->seq, link->level, link->time, TESK__log_link_text(link)};
            callback(&entry, userdata);
        }
    }
    uv_mutex_unlock(&self->lock);
}

/* Only unlinks the entries. next_seq runs on, so a reader that remembers the last number it saw
   can go on from there. */
void TESK__log_clear(TESK__Log* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    self->oldest = NULL;
    self->newest = NULL;
    uv_mutex_unlock(&self->lock);
}

ZC__Status TESK__log_add_callback(TESK__Log* self, TESK__LogEntryCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    ZC__Status status = ZC__callback_list_add(&self->callbacks, (ZC__GenericCallback)callback, userdata);
    uv_mutex_unlock(&self->lock);
    return status;
}

ZC__Status TESK__log_remove_callback(TESK__Log* self, TESK__LogEntryCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    ZC__callback_list_remove(&self->callbacks, (ZC__GenericCallback)callback, userdata);
    uv_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}
