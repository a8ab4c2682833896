/*
 * Generates the listener list functions whose callbacks take a constant TESK__VolumeState pointer.
 */
#include "tesk/tesk_plugin_volume.h"

#include "tesk_listeners.h"

TESK__DEFINE_LISTENER_LIST(TESK__volume_state_listeners, TESK__VolumeStateListeners,
    TESK__VolumeStateCallback, const TESK__VolumeState*)
