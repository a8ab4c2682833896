/* tesk_plugin_volume: the interface of a volume plugin (see
 * tesk_plugin_output.h for the conventions every plugin interface shares). */
#ifndef TESK_PLUGIN_VOLUME_H
#define TESK_PLUGIN_VOLUME_H

#include "tesk/tesk_status.h"
#include "zcore/zc_list.h"

#include <jansson.h>
#include <uv.h>

/* Defines the table of calls through which a volume plugin is driven, and a lock-protected
   listener list for reporting its state. State leaves a plugin by get_state or by the registered
   callbacks; changes enter through the four optional operations, so callers test each pointer
   first. A listener list goes from init through add, remove and invoke to destroy. */
ZC__BEGIN_DECLS

typedef enum TESK__VolumeType {
    TESK__VOLUME_TYPE_NONE = 0,
    TESK__VOLUME_TYPE_NUMBER = 1,
    TESK__VOLUME_TYPE_DB = 2,
    TESK__VOLUME_TYPE_INCREMENTAL = 3,
    TESK__VOLUME_TYPE_HIDDEN_NUMBER = 4,
} TESK__VolumeType;

typedef enum TESK__VolumeIncrement {
    /* Up is 0, so a direction must be compared with the constants, not tested as true or false. */
    TESK__VOLUME_INCREMENT_UP = 0,
    TESK__VOLUME_INCREMENT_DOWN = 1,
} TESK__VolumeIncrement;

/* Holds plain values and no pointers, so a callback can keep the state past its call by assigning
   the struct. */
typedef struct TESK__VolumeState {
    TESK__VolumeType volume_type;
    double min_volume;
    double max_volume;
    double volume_value;
    bool mute_value;
    double volume_step;
    double db_min_volume;
    double db_max_volume;
} TESK__VolumeState;

/* The state after a change, valid during the call only. */
typedef void (*TESK__VolumeStateCallback)(void* userdata, const TESK__VolumeState* state);

typedef struct TESK__VolumePlugin TESK__VolumePlugin;

struct TESK__VolumePlugin {
    ZC__Status (*get_info)(TESK__VolumePlugin* self, json_t** out_info) ZC__MUST_CHECK;
    ZC__Status (*add_state_listener)(TESK__VolumePlugin* self, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
    /* Adding returns no handle, so the pair of cb and userdata is what identifies a registration
       here. */
    ZC__Status (*remove_state_listener)(
        TESK__VolumePlugin* self, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*get_state)(TESK__VolumePlugin* self, TESK__VolumeState* out_state) ZC__MUST_CHECK;
    /* In the unit of the state's type. */
    ZC__Status (*set_volume)(TESK__VolumePlugin* self, double value) ZC__MUST_CHECK; /* optional */
    /* Passes a direction but no amount, so the caller cannot choose the step size. */
    ZC__Status (*increment_volume)(TESK__VolumePlugin* self, TESK__VolumeIncrement direction) ZC__MUST_CHECK; /* optional */
    ZC__Status (*set_mute)(TESK__VolumePlugin* self, bool mute) ZC__MUST_CHECK; /* optional */
    ZC__Status (*toggle_mute)(TESK__VolumePlugin* self) ZC__MUST_CHECK; /* optional */
};

/* Add takes no allocator, hence the one kept from init, which must outlive the list. */
typedef struct TESK__VolumeStateListeners {
    ZC__Allocator* alloc;
    uv_mutex_t lock;
    ZC__List listeners;
} TESK__VolumeStateListeners;

ZC__Status TESK__volume_state_listeners_init(
    TESK__VolumeStateListeners* list, ZC__Allocator* allocator) ZC__MUST_CHECK;
ZC__Status TESK__volume_state_listeners_add(
    TESK__VolumeStateListeners* list, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__volume_state_listeners_remove(
    TESK__VolumeStateListeners* list, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__volume_state_listeners_invoke(
    TESK__VolumeStateListeners* list, const TESK__VolumeState* state) ZC__MUST_CHECK;
/* No thread may still hold or wait for the lock, since destroying a mutex in use is undefined. */
void TESK__volume_state_listeners_destroy(TESK__VolumeStateListeners* list);

ZC__END_DECLS

#endif
