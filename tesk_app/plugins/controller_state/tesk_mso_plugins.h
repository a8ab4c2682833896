/* The volume and source-selection plugins of this unit, whose controller
 * owns both: they read and write the controller-state document through the
 * controller-state client (mso_client.h).
 *
 * Volume: the unit's volume in dB over the calibrated range ("/volume",
 * "/muted", "/cal/vpl", "/cal/vph"). Volume requests go to one sender
 * thread per process, which writes the latest one at most every 300 ms;
 * mute requests are written at once. Listeners hear every change the
 * controller pushes, on the client's service thread.
 *
 * Source selection: whether the unit plays the network-audio input
 * ("/input" "zaph") and is on ("/powerIsOn"). A source request switches the
 * unit on and to that input and blocks its caller while the audio pipeline
 * comes up (up to about 60 s); a standby request asks for sleep. When the
 * unit goes to standby the device's output is torn down with the reason
 * "standby"; listeners hear every change on the service thread.
 *
 * Delete a plugin only while nothing else calls it; deleting waits for a
 * running change callback (mso_unset_cb). */
#ifndef TESK_MSO_PLUGINS_H
#define TESK_MSO_PLUGINS_H

#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_source_selection.h"
#include "tesk/tesk_plugin_volume.h"

ZC__BEGIN_DECLS

/* ZC__STATUS_OUT_OF_MEMORY is the only failure. */
ZC__Status TESK__mso_volume_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__VolumePlugin** out_volume) ZC__MUST_CHECK;
void TESK__mso_volume_plugin_delete(TESK__VolumePlugin* volume);

/* Takes the device's output as it is now: install the output first.
 * ZC__STATUS_OUT_OF_MEMORY is the only failure. */
ZC__Status TESK__mso_source_selection_plugin_new(ZC__Allocator* allocator, TESK__Device* device, json_t* config,
    TESK__SourceSelectionPlugin** out_plugin) ZC__MUST_CHECK;
void TESK__mso_source_selection_plugin_delete(TESK__SourceSelectionPlugin* plugin);

ZC__END_DECLS

#endif
