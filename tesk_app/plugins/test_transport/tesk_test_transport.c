/*
 * Implements a transport plugin as a set of function pointers over a private record, where an
 * update is answered with one trace line and success. The constructor fills the slots, then sets
 * up the mutex, the listener list and the info object in that order, and hands out the interface
 * embedded in the record. The callbacks find their way back to the record through from_plugin. The
 * record keeps the device's log pointer for its trace lines, so the device has to outlive the
 * plugin.
 */
#include "tesk_test_transport.h"

#include <stddef.h>
#include <uv.h>

typedef struct TestTransportPlugin {
    TESK__TransportPlugin plugin; /* first, so the interface pointer is the record's */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    TESK__TransportControlListeners control_listeners;
    uv_mutex_t lock;
    /* Built once in the constructor; the record holds one counted reference until it is deleted. */
    json_t* info;
} TestTransportPlugin;

static TestTransportPlugin* from_plugin(TESK__TransportPlugin* plugin)
{
    return (TestTransportPlugin*)((char*)plugin - offsetof(TestTransportPlugin, plugin));
}

/* Hands out a new reference to the plugin's own object, not a copy: the caller must json_decref
   it, and a change made through it would show in later calls. */
static ZC__Status get_info(TESK__TransportPlugin* self, json_t** out_info)
{
    *out_info = json_incref(from_plugin(self)->info);
    return ZC__STATUS_SUCCESS;
}

static ZC__Status add_control_listener(
    TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* userdata)
{
    return TESK__transport_control_listeners_add(&from_plugin(self)->control_listeners, cb, userdata);
}

static ZC__Status remove_control_listener(
    TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* userdata)
{
    return TESK__transport_control_listeners_remove(&from_plugin(self)->control_listeners, cb, userdata);
}

/* The metadata is neither kept nor printed: it may be long and personal. */
static ZC__Status update_status(TESK__TransportPlugin* self, json_t* status)
{
    (void)status;
    TESK__log_writef(from_plugin(self)->log, TESK__LOG_LEVEL_TRACE, "[transport/test] got update status");
    return ZC__STATUS_SUCCESS;
}

static ZC__Status update_artwork(
    TESK__TransportPlugin* self, const char* mime_type, const uint8_t* data, size_t length)
{
    (void)mime_type;
    (void)data;
    (void)length;
    TESK__log_writef(from_plugin(self)->log, TESK__LOG_LEVEL_TRACE, "[transport/test] got update artwork");
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__test_transport_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__TransportPlugin** out_transport)
{
    ZC__Allocator* alloc = ZC__allocator_default(allocator);
    TestTransportPlugin* self = ZC__new0(alloc, TestTransportPlugin, 1);
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = alloc;
    self->log = TESK__device_get_log(device);
    self->plugin.get_info = get_info;
    self->plugin.add_control_listener = add_control_listener;
    self->plugin.remove_control_listener = remove_control_listener;
    self->plugin.update_status = update_status;
    self->plugin.update_artwork = update_artwork;
    if (uv_mutex_init(&self->lock) != 0) {
        ZC__free(alloc, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    ZC__Status status = TESK__transport_control_listeners_init(&self->control_listeners, alloc);
    if (status != ZC__STATUS_SUCCESS) {
        uv_mutex_destroy(&self->lock);
        ZC__free(alloc, self);
        return status;
    }
    /* The O format takes a reference of its own, so the caller still owns, and must release, the
       config it passed in. */
    self->info = json_pack("{sO}", "config", config);
    if (!self->info) {
        /* Each failure undoes just the steps already done, latest first; *out_transport is written
           only once nothing can fail. */
        TESK__transport_control_listeners_destroy(&self->control_listeners);
        uv_mutex_destroy(&self->lock);
        ZC__free(alloc, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[transport/test] initialized");
    *out_transport = &self->plugin;
    return ZC__STATUS_SUCCESS;
}

void TESK__test_transport_plugin_delete(TESK__TransportPlugin* transport)
{
    if (!transport) {
        return;
    }
    TestTransportPlugin* self = from_plugin(transport);
    uv_mutex_destroy(&self->lock);
    json_decref(self->info);
    TESK__transport_control_listeners_destroy(&self->control_listeners);
    /* Last, because the allocator is read from the record being released. */
    ZC__free(self->alloc, self);
}
