/* zc_post_queue: "run this on the loop thread".
 *
 * Any thread pushes work; the loop thread runs it, in the order pushed,
 * when the queue's wake-up fires. The owner (a server, a session) opens
 * the queue on its loop, closes it when it stops, and destroys it after
 * the loop no longer runs its callbacks.
 *
 * Thread rules: push from any thread; open, drain and close on the loop
 * thread; init and destroy when no other thread can reach the queue.
 * The wake-up handle lives in memory of its own, so that the owner may be
 * released before the loop has finished closing it.
 *
 * Work items carry a callback of the owner's type, stored as a generic
 * function pointer: the owner's run function casts it back. Each item may
 * also carry a drop function that releases its user data when the item is
 * never run (the queue destroyed first). */
#ifndef ZC_POST_QUEUE_H
#define ZC_POST_QUEUE_H

#include "zcore/zc_allocator.h"
#include "zcore/zc_list.h"
#include "zcore/zc_status.h"

#include <uv.h>

ZC__BEGIN_DECLS

typedef void (*ZC__PostFn)(void);

typedef struct ZC__PostItem {
    ZC__PostFn fn;
    void* userdata;
    ZC__PostFn drop; /* NULL: the user data stays the poster's */
    bool counted;
} ZC__PostItem;

/* Runs (or, with is_drop, releases) one item for the owner. */
typedef void (*ZC__PostRunFn)(void* owner, const ZC__PostItem* item, bool is_drop);

typedef struct ZC__PostQueue {
    ZC__Allocator* alloc;
    void* owner;
    ZC__PostRunFn run;
    uv_mutex_t lock; /* guards everything below */
    uv_async_t* wakeup; /* NULL while closed */
    ZC__List items;
    size_t counted; /* counted items queued */
    size_t max_counted; /* 0: no bound */
} ZC__PostQueue;

typedef enum ZC__PostResult {
    ZC__POST_QUEUED = 0,
    ZC__POST_NO_MEMORY,
    ZC__POST_CLOSED, /* not opened yet, or closed */
    ZC__POST_FULL, /* max_counted counted items already wait */
} ZC__PostResult;

/* A closed queue. ZC__STATUS_UNEXPECTED_ERROR when its lock cannot be set
 * up (nothing to destroy then). */
ZC__Status ZC__post_queue_init(ZC__PostQueue* self, ZC__Allocator* allocator, void* owner, ZC__PostRunFn run,
    size_t max_counted) ZC__MUST_CHECK;
/* Loop thread: creates the wake-up. ZC__STATUS_OUT_OF_MEMORY, or
 * ZC__STATUS_UNEXPECTED_ERROR when libuv refuses the handle. */
ZC__Status ZC__post_queue_open(ZC__PostQueue* self, uv_loop_t* loop) ZC__MUST_CHECK;
/* Any thread. Only ZC__POST_QUEUED takes the item. */
ZC__PostResult ZC__post_queue_push(ZC__PostQueue* self, ZC__PostFn fn, void* userdata, ZC__PostFn drop,
    bool counted) ZC__MUST_CHECK;
/* Loop thread: runs every queued item, including those pushed meanwhile. */
void ZC__post_queue_drain(ZC__PostQueue* self);
/* Loop thread: retires the wake-up; later pushes get ZC__POST_CLOSED.
 * Queued items stay (drain or destroy them). */
void ZC__post_queue_close(ZC__PostQueue* self);
/* Drops what is still queued (their drop functions run) and releases the
 * lock. The queue must be closed. */
void ZC__post_queue_destroy(ZC__PostQueue* self);

ZC__END_DECLS

#endif
