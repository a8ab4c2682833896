/*
 * Turns status codes into names. Modules register a code range together with a naming function; a
 * lookup starts from the built-in table, lets the first matching range replace that name, and
 * describes the code by number if no name results. The registry is created on first use and
 * guarded by one lock.
 */
#include "zcore/zc_status.h"

#include "zc_status_internal.h"
#include "zcore/zc_list.h"

#include <stdio.h>
#include <stdlib.h>
#include <uv.h>

typedef struct StatusRange {
    int min;
    int max;
    ZC__StatusToString fn;
} StatusRange;

static ZC__List registry;
static uv_mutex_t registry_lock;
static uv_once_t registry_once = UV_ONCE_INIT;

static void registry_create(void)
{
    ZC__list_init(&registry, NULL);
    if (uv_mutex_init(&registry_lock) != 0) {
        abort();
    }
}

/* The status value is the index, so 2 gives "ZC__STATUS_OUT_OF_MEMORY"; the order here must follow
   the values. */
static const char* const generic_names[] = {
    "ZC__STATUS_SUCCESS",
    "ZC__STATUS_UNEXPECTED_ERROR",
    "ZC__STATUS_OUT_OF_MEMORY",
    "ZC__STATUS_NOT_IMPLEMENTED",
    "ZC__STATUS_NOT_SUPPORTED",
    "ZC__STATUS_INVALID_ARGUMENT",
    "ZC__STATUS_CANCELED",
    "ZC__STATUS_NOT_FOUND",
};

static bool same_fn(void* data, void* userdata)
{
    /* userdata points to the function pointer, since C does not guarantee that a function pointer
       fits in a void pointer. */
    return ((StatusRange*)data)->fn == *(ZC__StatusToString*)userdata;
}

void ZC__status_register(ZC__Status min, ZC__Status max, ZC__StatusToString fn)
{
    uv_once(&registry_once, registry_create);
    uv_mutex_lock(&registry_lock);
    /* The function identifies a registration: repeating it adds nothing, even with a different
       range. */
    if (!ZC__list_contains(&registry, same_fn, &fn)) {
        StatusRange* range = ZC__new0(NULL, StatusRange, 1);
        if (range) {
            range->min = min;
            range->max = max;
            range->fn = fn;
            if (!ZC__list_push(&registry, range)) {
                ZC__free(NULL, range);
            }
        }
    }
    uv_mutex_unlock(&registry_lock);
}

const char* ZC__status_to_string(ZC__Status status)
{
    uv_once(&registry_once, registry_create);
    const char* name = NULL;
    if (status >= 0 && status < (int)(sizeof generic_names / sizeof generic_names[0])) {
        name = generic_names[status];
    }
    uv_mutex_lock(&registry_lock);
    for (ZC__ListIter it = ZC__list_begin(&registry); it != ZC__list_end(&registry);
         it = ZC__listiter_next(it)) {
        const StatusRange* range = ZC__listiter_data(it);
        /* Both ends are inclusive. The naming function runs under the lock, so it must not call
           back into this registry. */
        if (range->min <= status && status <= range->max) {
            name = range->fn(status);
            break;
        }
    }
    uv_mutex_unlock(&registry_lock);
    /* Also reached when a range's function returns NULL. The text is kept per thread and lasts
       until that thread looks up another unnamed code. */
    if (!name) {
        /* Codes reach log lines from many places; an unnamed one must not
         * take the process down, so it is described instead. */
        static _Thread_local char unknown[48];
        (void)snprintf(unknown, sizeof unknown, "unknown status %d", status);
        name = unknown;
    }
    return name;
}

size_t ZC__status_registered_range_count(void)
{
    uv_once(&registry_once, registry_create);
    uv_mutex_lock(&registry_lock);
    size_t count = registry.length;
    uv_mutex_unlock(&registry_lock);
    return count;
}
