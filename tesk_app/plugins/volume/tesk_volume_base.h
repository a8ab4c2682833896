/* What the volume plugins' records begin with: the interface, the
 * device's log, the state listeners, the plugin's lock and its info
 * ({"config": the configuration}), with the slots that need nothing more
 * (get_info and the listener slots). */
#ifndef TESK_VOLUME_BASE_H
#define TESK_VOLUME_BASE_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_volume.h"

#include <pthread.h>

ZC__BEGIN_DECLS

typedef struct TESK__VolumeBase {
    TESK__VolumePlugin plugin; /* first: the record pointer is the interface pointer */
    ZC__Allocator* alloc;
    TESK__Log* log; /* the device's */
    TESK__VolumeStateListeners state_listeners;
    pthread_mutex_t lock; /* guards the fields of the record that embeds this */
    json_t* info; /* read-only after the constructor */
} TESK__VolumeBase;

/* A zeroed record of size bytes (a record that begins with the base) with
 * the base filled, the given slots and get_info set, the configuration
 * referenced by the info; NULL when out of memory. */
TESK__VolumeBase* TESK__volume_base_new(size_t size, ZC__Allocator* allocator, TESK__Device* device,
    json_t* config, const TESK__VolumePlugin* slots);
/* Frees what the base holds and the record. NULL does nothing. */
void TESK__volume_base_delete(TESK__VolumePlugin* plugin);

ZC__Status TESK__volume_base_add_listener(
    TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__volume_base_remove_listener(
    TESK__VolumePlugin* plugin, TESK__VolumeStateCallback cb, void* userdata) ZC__MUST_CHECK;
/* Calls every state listener. */
void TESK__volume_base_notify(TESK__VolumeBase* base, const TESK__VolumeState* state);

/* A volume as a whole number toward zero, beyond the int range its nearest
 * end: scripts may ask for any double. Not for NaN, which no plugin takes. */
int TESK__volume_base_whole(double value);

ZC__END_DECLS

#endif
