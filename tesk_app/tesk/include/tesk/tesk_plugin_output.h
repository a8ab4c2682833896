/* tesk_plugin_output: the interface of an output plugin, which plays
 * streams.
 *
 * A plugin object embeds this record of operations as its first member, so
 * a pointer to the interface is also a pointer to the plugin; every
 * operation gets it as self. Operations marked optional may be NULL ("not
 * implemented"); callers test before calling. JSON passed in stays the
 * caller's; JSON handed out is a new reference for the caller.
 *
 * A setup goes: setup -> setup callback with a token -> start -> stop ->
 * teardown (or force_teardown, a later setup, or the lost callback).
 * Callbacks may come on any thread, also before the operation returns. */
#ifndef TESK_PLUGIN_OUTPUT_H
#define TESK_PLUGIN_OUTPUT_H

#include "tesk/tesk_stream.h"
#include "zcore/zc_list.h"

#include <jansson.h>
#include <uv.h>

ZC__BEGIN_DECLS

/* Never a valid token; tokens are positive. */
#define TESK__OUTPUT_TOKEN_INVALID (-1)

typedef struct TESK__OutputPlugin TESK__OutputPlugin;

/* Exactly once per setup: status 0 and a new token, or a failure status and
 * TESK__OUTPUT_TOKEN_INVALID. */
typedef void (*TESK__OutputSetupCallback)(void* userdata, ZC__Status status, int token);
/* The output was lost after a successful setup; reason may be NULL. */
typedef void (*TESK__OutputLostCallback)(void* userdata, json_t* reason);
typedef void (*TESK__OutputMessageCallback)(void* userdata, json_t* message);

/* A software volume stage that the output calls on every buffer. */
typedef struct TESK__OutputSoftwareVolume {
    void* userdata;
    /* 0 when the format can be processed. */
    ZC__Status (*supports_format)(void* userdata, const TESK__StreamFormat* format) ZC__MUST_CHECK;
    ZC__Status (*setup)(void* userdata, const TESK__StreamFormat* format, int* out_delay) ZC__MUST_CHECK;
    /* Changes nsamples samples per channel in place. */
    ZC__Status (*process)(void* userdata, double extra_attenuation_db, uint8_t* data, int nsamples) ZC__MUST_CHECK;
    ZC__Status (*teardown)(void* userdata) ZC__MUST_CHECK;
} TESK__OutputSoftwareVolume;

struct TESK__OutputPlugin {
    ZC__Status (*get_info)(TESK__OutputPlugin* self, json_t** out_info) ZC__MUST_CHECK;
    /* The array is allocated with allocator; the caller frees it with it. */
    ZC__Status (*get_supported_formats)(TESK__OutputPlugin* self, ZC__Allocator* allocator, size_t* out_count,
        TESK__StreamFormat** out_formats) ZC__MUST_CHECK;
    void (*setup)(TESK__OutputPlugin* self, const TESK__StreamFormat* format,
        TESK__OutputSetupCallback setup_cb, void* setup_userdata, TESK__OutputLostCallback lost_cb,
        void* lost_userdata);
    ZC__Status (*teardown)(TESK__OutputPlugin* self, int token) ZC__MUST_CHECK;
    /* Plays the stream from sample stream_time so that it is heard at
     * wall_time (local clock, ns); holds a stream reference until stop,
     * teardown or force_teardown. */
    ZC__Status (*start)(
        TESK__OutputPlugin* self, int token, int64_t wall_time, int64_t stream_time, TESK__Stream* stream) ZC__MUST_CHECK;
    ZC__Status (*get_local_time)(TESK__OutputPlugin* self, int token, int64_t* out_time) ZC__MUST_CHECK;
    /* The peer's clock is the local clock plus offset (ns). */
    ZC__Status (*set_remote_time)(TESK__OutputPlugin* self, int token, int64_t offset, bool new_source) ZC__MUST_CHECK;
    ZC__Status (*stop)(TESK__OutputPlugin* self, int token) ZC__MUST_CHECK;
    ZC__Status (*force_teardown)(TESK__OutputPlugin* self, json_t* reason) ZC__MUST_CHECK;
    ZC__Status (*set_software_volume)(
        TESK__OutputPlugin* self, TESK__OutputSoftwareVolume* volume) ZC__MUST_CHECK; /* optional */
    ZC__Status (*set_software_volume_signal_path)(
        TESK__OutputPlugin* self, json_t* signal_path) ZC__MUST_CHECK; /* optional */
    ZC__Status (*send_message)(TESK__OutputPlugin* self, json_t* message) ZC__MUST_CHECK; /* optional */
    /* Optional, both or neither. */
    ZC__Status (*add_message_listener)(
        TESK__OutputPlugin* self, TESK__OutputMessageCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*remove_message_listener)(
        TESK__OutputPlugin* self, TESK__OutputMessageCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*get_output_delay)(TESK__OutputPlugin* self, int token, int64_t* out_delay) ZC__MUST_CHECK; /* optional */
};

/* Listeners are called in the order added, with the list's mutex held: a
 * callback must not use the same list and must return quickly. */
typedef struct TESK__OutputMessageListeners {
    ZC__Allocator* alloc;
    uv_mutex_t lock;
    ZC__List listeners;
} TESK__OutputMessageListeners;

ZC__Status TESK__output_message_listeners_init(
    TESK__OutputMessageListeners* list, ZC__Allocator* allocator) ZC__MUST_CHECK;
ZC__Status TESK__output_message_listeners_add(
    TESK__OutputMessageListeners* list, TESK__OutputMessageCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__output_message_listeners_remove(
    TESK__OutputMessageListeners* list, TESK__OutputMessageCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__output_message_listeners_invoke(
    TESK__OutputMessageListeners* list, json_t* message) ZC__MUST_CHECK;
void TESK__output_message_listeners_destroy(TESK__OutputMessageListeners* list);

ZC__END_DECLS

#endif
