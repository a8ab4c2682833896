/* The ALSA mixer volume: a volume plugin that drives a sound card's
 * hardware volume control through ALSA's simple mixer. It reports the
 * volume in dB ("mode" "db") or as a number 0..100 on a perceptual scale
 * (the default), writes volume and mute to the card's playback-volume and
 * playback-switch elements, and follows changes that anything else makes
 * on the mixer through a thread of its own that waits for mixer events.
 *
 * Configuration (the "volume" object): "device" (required, the ALSA device
 * name; its text before the first comma names the card, shorter than 1024
 * bytes), "index" and "name" (the element to use), "mode", "db_min",
 * "db_max", "db_step" (dB).
 *
 * Threads: the SDK's threads call the slots; the events thread follows
 * the mixer. One lock guards the record and every use of the mixer, event
 * handling included (a mixer handle is not thread-safe); only the wait
 * for the next event runs without it. Listeners are called after the lock
 * is released, except during (re-)initialisation, which calls them while
 * holding it: a listener must not call back into the plugin. */
#ifndef TESK_ALSA_VOLUME_H
#define TESK_ALSA_VOLUME_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_volume.h"

#include <alsa/asoundlib.h>

ZC__BEGIN_DECLS

/* ZC__STATUS_OUT_OF_MEMORY, or ZC__STATUS_UNEXPECTED_ERROR when the
 * configuration is invalid or the card's mixer cannot be used (the log
 * tells why); the plugin is then not made. A NULL allocator means the
 * default one. */
ZC__Status TESK__alsa_volume_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
/* Stops the events thread (within one 500 ms wait) and frees the plugin. */
void TESK__alsa_volume_plugin_delete(TESK__VolumePlugin* volume);

/* How the model probe walks a card's PCM devices. On the unit these are
 * ALSA's control calls; a test whose card is a control plugin (which has
 * no PCM devices to walk) puts its own walk here before creating the
 * plugin.
 * - next_device: as snd_ctl_pcm_next_device (-1 starts, a negative device
 *   ends the walk);
 * - playback_id: the id of the device's playback PCM, subdevice 0, into a
 *   buffer of size bytes; a negative ALSA error when it cannot be read. */
typedef struct TESK__AlsaPcmWalk {
    int (*next_device)(snd_ctl_t* ctl, int* device);
    int (*playback_id)(snd_ctl_t* ctl, int device, char* id, size_t size);
} TESK__AlsaPcmWalk;

/* NULL restores ALSA's own walk. Not thread-safe: set it while no plugin
 * is being created. */
void TESK__alsa_volume_set_pcm_walk(const TESK__AlsaPcmWalk* walk);

ZC__END_DECLS

#endif
