/* The volume plugins that need no hardware:
 * - dummy: a number 0..100 and a mute flag kept in memory; nothing is heard;
 * - incremental: volume up/down and mute toggling, only logged;
 * - software: a dB volume that the output applies to its PCM samples
 *   through the software-volume stage this plugin hands it;
 * - null: declares that the unit has no volume control.
 *
 * Each constructor takes the configuration's "volume" object (kept
 * referenced in the info); a NULL allocator means the default one.
 * Listeners are called after the plugin's lock is released, on the thread
 * that made the change and only for a real change. The software plugin's
 * stage runs on the output's writer thread; a change takes effect from the
 * next buffer. The plugins are deleted after the output has let go of
 * their stage (after its teardown). */
#ifndef TESK_GENERIC_VOLUME_H
#define TESK_GENERIC_VOLUME_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_volume.h"

ZC__BEGIN_DECLS

/* ZC__STATUS_OUT_OF_MEMORY is the only failure. */
ZC__Status TESK__dummy_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
void TESK__dummy_volume_plugin_delete(TESK__VolumePlugin* volume);

ZC__Status TESK__incremental_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
void TESK__incremental_volume_plugin_delete(TESK__VolumePlugin* volume);

/* "max_attenuation" (dB, default -80) is the lowest volume reported.
 * TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_FOUND without an output on
 * the device, TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_SUPPORTED when
 * the output takes no software volume, or the output's refusal. */
ZC__Status TESK__software_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
void TESK__software_volume_plugin_delete(TESK__VolumePlugin* volume);

ZC__Status TESK__null_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
void TESK__null_volume_plugin_delete(TESK__VolumePlugin* volume);

ZC__END_DECLS

#endif
