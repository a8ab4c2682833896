/*
 * Passes work from other threads to a libuv loop's thread. A push appends an entry under the lock
 * and signals the wake-up handle; the loop then drains the list, handing each item to the owner's
 * run function. The order of calls is init, open, close, destroy, and a non-null wakeup is what
 * marks the queue as open. Items left at close stay in the list until a later open, a drain or the
 * destroy.
 */
#include "zcore/zc_post_queue.h"

typedef struct Entry {
    ZC__PostItem item;
} Entry;

static void on_wakeup(uv_async_t* handle)
{
    ZC__post_queue_drain(handle->data);
}

static void free_wakeup(uv_handle_t* handle)
{
    ZC__Allocator* alloc = handle->data;
    ZC__free(alloc, handle);
}

ZC__Status ZC__post_queue_init(
    ZC__PostQueue* self, ZC__Allocator* allocator, void* owner, ZC__PostRunFn run, size_t max_counted)
{
    ZC__ASSERT(self != NULL && run != NULL);
    *self = (ZC__PostQueue){0};
    if (uv_mutex_init(&self->lock) != 0) {
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    self->alloc = ZC__allocator_default(allocator);
    self->owner = owner;
    self->run = run;
    self->max_counted = max_counted;
    ZC__list_init(&self->items, self->alloc);
    return ZC__STATUS_SUCCESS;
}

ZC__Status ZC__post_queue_open(ZC__PostQueue* self, uv_loop_t* loop)
{
    ZC__ASSERT(self->wakeup == NULL);
    uv_async_t* wakeup = ZC__new0(self->alloc, uv_async_t, 1);
    if (wakeup == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    if (uv_async_init(loop, wakeup, on_wakeup) != 0) {
        ZC__free(self->alloc, wakeup);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    wakeup->data = self;
    /* Published only now, so that no push sees a handle half set up. */
    uv_mutex_lock(&self->lock);
    self->wakeup = wakeup;
    /* Pushes are refused while there is no handle, so items found here were left from an earlier
       open; they need a signal of their own. */
    bool pending = self->items.length > 0;
    uv_mutex_unlock(&self->lock);
    if (pending) {
        (void)uv_async_send(wakeup); /* fails only on a closing handle */
    }
    return ZC__STATUS_SUCCESS;
}

ZC__PostResult ZC__post_queue_push(ZC__PostQueue* self, ZC__PostFn fn, void* userdata, ZC__PostFn drop, bool counted)
{
    ZC__ASSERT(fn != NULL);
    Entry* entry = ZC__new(self->alloc, Entry, 1);
    if (entry == NULL) {
        return ZC__POST_NO_MEMORY;
    }
    entry->item = (ZC__PostItem){fn, userdata, drop, counted};
    /* Signalled under the lock, which close takes to retire the handle: a
     * push either reaches a live handle or finds the queue closed. */
    ZC__PostResult result = ZC__POST_QUEUED;
    uv_mutex_lock(&self->lock);
    if (self->wakeup == NULL) {
        result = ZC__POST_CLOSED;
    } else if (counted && self->max_counted > 0 && self->counted >= self->max_counted) {
        result = ZC__POST_FULL;
    } else if (!ZC__list_push(&self->items, entry)) {
        result = ZC__POST_NO_MEMORY;
    } else {
        self->counted += counted ? 1 : 0;
        (void)uv_async_send(self->wakeup); /* fails only on a closing handle */
    }
    uv_mutex_unlock(&self->lock);
    /* On a refusal neither fn nor drop is called, so the userdata stays with the caller. */
    if (result != ZC__POST_QUEUED) {
        ZC__free(self->alloc, entry);
    }
    return result;
}

/* Removes the oldest item and copies it out, so that run is called with neither the lock held nor
   an entry to free. */
static bool shift(ZC__PostQueue* self, ZC__PostItem* out_item)
{
    void* data = NULL;
    uv_mutex_lock(&self->lock);
    bool got = ZC__list_shift_full(&self->items, &data);
    if (got && ((Entry*)data)->item.counted) {
        self->counted--;
    }
    uv_mutex_unlock(&self->lock);
    if (got) {
        *out_item = ((Entry*)data)->item;
        ZC__free(self->alloc, data);
    }
    return got;
}

void ZC__post_queue_drain(ZC__PostQueue* self)
{
    ZC__PostItem item;
    /* The lock is free while an item runs, so an item may push more; those are run in this same
       drain. */
    while (shift(self, &item)) {
        self->run(self->owner, &item, false);
    }
}

void ZC__post_queue_close(ZC__PostQueue* self)
{
    uv_mutex_lock(&self->lock);
    uv_async_t* wakeup = self->wakeup;
    self->wakeup = NULL;
    uv_mutex_unlock(&self->lock);
    if (wakeup != NULL) {
        /* From here on the handle needs only the allocator to free itself, so the queue may be
           destroyed before the loop gets to the close callback. */
        wakeup->data = self->alloc;
        uv_close((uv_handle_t*)wakeup, free_wakeup);
    }
}

void ZC__post_queue_destroy(ZC__PostQueue* self)
{
    ZC__ASSERT(self->wakeup == NULL);
    ZC__PostItem item;
    while (shift(self, &item)) {
        /* The final argument tells run to drop the item instead of executing it; an item without a
           drop function is simply discarded. */
        if (item.drop != NULL) {
            self->run(self->owner, &item, true);
        }
    }
    ZC__list_destroy(&self->items);
    uv_mutex_destroy(&self->lock);
}
