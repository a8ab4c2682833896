/* tesk_plugin_transport: the interface of a transport plugin, which shows
 * playback status and sends transport requests to the session scripts (see
 * tesk_plugin_output.h for the conventions every plugin interface shares). */
#ifndef TESK_PLUGIN_TRANSPORT_H
#define TESK_PLUGIN_TRANSPORT_H

#include "tesk/tesk_status.h"
#include "zcore/zc_list.h"

#include <jansson.h>
#include <uv.h>

ZC__BEGIN_DECLS

/* A transport request from the plugin to the session scripts. */
typedef void (*TESK__TransportControlCallback)(void* userdata, json_t* control);

typedef struct TESK__TransportPlugin TESK__TransportPlugin;

struct TESK__TransportPlugin {
    ZC__Status (*get_info)(TESK__TransportPlugin* self, json_t** out_info) ZC__MUST_CHECK;
    ZC__Status (*add_control_listener)(
        TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*remove_control_listener)(
        TESK__TransportPlugin* self, TESK__TransportControlCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*update_status)(TESK__TransportPlugin* self, json_t* status) ZC__MUST_CHECK; /* optional */
    /* No image: mime_type and data NULL, length 0. Optional. */
    ZC__Status (*update_artwork)(
        TESK__TransportPlugin* self, const char* mime_type, const uint8_t* data, size_t length) ZC__MUST_CHECK;
};

typedef struct TESK__TransportControlListeners {
    ZC__Allocator* alloc;
    uv_mutex_t lock;
    ZC__List listeners;
} TESK__TransportControlListeners;

ZC__Status TESK__transport_control_listeners_init(
    TESK__TransportControlListeners* list, ZC__Allocator* allocator) ZC__MUST_CHECK;
ZC__Status TESK__transport_control_listeners_add(
    TESK__TransportControlListeners* list, TESK__TransportControlCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__transport_control_listeners_remove(
    TESK__TransportControlListeners* list, TESK__TransportControlCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__transport_control_listeners_invoke(
    TESK__TransportControlListeners* list, json_t* control) ZC__MUST_CHECK;
void TESK__transport_control_listeners_destroy(TESK__TransportControlListeners* list);

ZC__END_DECLS

#endif
