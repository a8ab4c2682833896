/* The volume plugins' common head (tesk_volume_base.h). */
#include "tesk_volume_base.h"

static ZC__Status base_get_info(TESK__VolumePlugin* plugin, json_t** out_info)
{
    *out_info = json_incref(((TESK__VolumeBase*)plugin)->info);
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__volume_base_add_listener(
    TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata)
{
    return TESK__volume_state_listeners_add(&((TESK__VolumeBase*)plugin)->state_listeners, cb, userdata);
}

ZC__Status TESK__volume_base_remove_listener(
    TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata)
{
    return TESK__volume_state_listeners_remove(&((TESK__VolumeBase*)plugin)->state_listeners, cb, userdata);
}

void TESK__volume_base_notify(TESK__VolumeBase* base, const TESK__VolumeState* state)
{
    ZC__status_ignore(TESK__volume_state_listeners_invoke(&base->state_listeners, state)); /* always 0 */
}

static void base_free(TESK__VolumeBase* base)
{
    /* Runs for a finished record and for one whose constructor failed half-way, when info may be
       NULL and the listeners still zeroed memory. It leaves the mutex alone, because on that
       failure path there is none yet. */
    TESK__volume_state_listeners_destroy(&base->state_listeners);
    json_decref(base->info);
    ZC__free(base->alloc, base);
}

TESK__VolumeBase* TESK__volume_base_new(size_t size, ZC__Allocator* allocator, TESK__Device* device,
    json_t* config, const TESK__VolumePlugin* slots)
{
    allocator = ZC__allocator_default(allocator);
    TESK__VolumeBase* base = ZC__alloc0(allocator, size);
    if (base == NULL) {
        return NULL;
    }
    base->alloc = allocator;
    base->log = TESK__device_get_log(device);
    base->plugin = *slots;
    /* Set after the slots are copied, so a get_info in the caller's table is overwritten. */
    base->plugin.get_info = base_get_info;
    base->info = json_pack("{s:O}", "config", config);
    if (base->info == NULL || TESK__volume_state_listeners_init(&base->state_listeners, allocator) != 0) {
        base_free(base);
        return NULL;
    }
    /* Comes last, so the failure path above has no mutex to destroy; TESK__volume_base_delete
       destroys it before base_free. */
    pthread_mutex_init(&base->lock, NULL);
    return base;
}

void TESK__volume_base_delete(TESK__VolumePlugin* plugin)
{
    if (plugin == NULL) {
        return;
    }
    TESK__VolumeBase* base = (TESK__VolumeBase*)plugin;
    pthread_mutex_destroy(&base->lock);
    base_free(base);
}

int TESK__volume_base_whole(double value)
{
    /* Both ends are tested before the cast, since converting an out-of-range double to int is
       undefined. -10.9 gives -10 and 1e308 gives 2147483647. */
    return value >= INT32_MAX ? INT32_MAX : value <= INT32_MIN ? INT32_MIN : (int)value;
}
