/*
 * Keeps callbacks in a list as heap records that pair a function with its userdata. Records and
 * nodes both come from the list's allocator.
 */
#include "zcore/zc_callback_list.h"

ZC__Status ZC__callback_list_add(ZC__List* list, ZC__GenericCallback cb, void* userdata)
{
    ZC__ASSERT(list != NULL);
    ZC__CallbackRecord* record = ZC__new(list->allocator, ZC__CallbackRecord, 1);
    if (!record) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    record->cb = cb;
    record->userdata = userdata;
    /* The list took nothing when the push fails, so the record is still ours to free. */
    if (!ZC__list_push(list, record)) {
        ZC__free(list->allocator, record);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    return ZC__STATUS_SUCCESS;
}

/* Removes the first match only: a pair added twice needs two removals. */
bool ZC__callback_list_remove(ZC__List* list, ZC__GenericCallback cb, void* userdata)
{
    ZC__ASSERT(list != NULL);
    for (ZC__ListIter it = ZC__list_begin(list); it != ZC__list_end(list); it = ZC__listiter_next(it)) {
        ZC__CallbackRecord* record = ZC__listiter_data(it);
        if (record->cb == cb && record->userdata == userdata) {
            /* This frees the node but not the record it carried, which goes next. */
            ZC__list_remove(list, it);
            ZC__free(list->allocator, record);
            return true;
        }
    }
    return false;
}

static void free_record(void* record, void* allocator)
{
    ZC__free(allocator, record);
}

void ZC__callback_list_clear(ZC__List* list)
{
    ZC__ASSERT(list != NULL);
    ZC__list_foreach_remove(list, free_record, list->allocator);
}
