/*
 * Holds the untyped work behind the typed listener lists, on a mutex and a list that the caller
 * passes in. Init must come first and destroy last; in between, add, remove and invoke take the
 * same mutex, so another thread cannot change the list while invoke walks it.
 */
#include "tesk_listeners.h"

ZC__Status TESK__listeners_init(
    ZC__Allocator** alloc, uv_mutex_t* lock, ZC__List* listeners, ZC__Allocator* allocator)
{
    *alloc = ZC__allocator_default(allocator);
    ZC__list_init(listeners, *alloc);
    if (uv_mutex_init(lock) != 0) {
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__listeners_add(uv_mutex_t* lock, ZC__List* listeners, ZC__GenericCallback cb, void* userdata)
{
    uv_mutex_lock(lock);
    ZC__Status status = ZC__callback_list_add(listeners, cb, userdata);
    uv_mutex_unlock(lock);
    return status;
}

ZC__Status TESK__listeners_remove(
    uv_mutex_t* lock, ZC__List* listeners, ZC__GenericCallback cb, void* userdata)
{
    uv_mutex_lock(lock);
    ZC__callback_list_remove(listeners, cb, userdata);
    uv_mutex_unlock(lock);
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__listeners_invoke(
    uv_mutex_t* lock, ZC__List* listeners, TESK__ListenerCall call, void* argument)
{
    uv_mutex_lock(lock);
    /* Callbacks run with the lock held: one that adds or removes on this same list would wait for
       its own thread. */
    for (ZC__ListIter it = ZC__list_begin(listeners); it != ZC__list_end(listeners);
         it = ZC__listiter_next(it)) {
        const ZC__CallbackRecord* record = ZC__listiter_data(it);
        call(record->cb, record->userdata, argument);
    }
    uv_mutex_unlock(lock);
    return ZC__STATUS_SUCCESS;
}

void TESK__listeners_destroy(uv_mutex_t* lock, ZC__List* listeners)
{
    ZC__callback_list_clear(listeners);
    uv_mutex_destroy(lock);
}
