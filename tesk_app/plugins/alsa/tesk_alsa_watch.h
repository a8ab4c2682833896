/* The ALSA device watch: every 2 s checks that the sound card the endpoint
 * plays on still exists (its control device opens) and, with
 * "lost_action" "exit", ends the program with exit code 0 once it is gone,
 * so that the service manager starts a fresh endpoint when the card comes
 * back. Not an SDK plugin: the device does not hold it. One thread of its
 * own, which touches nothing but the log. */
#ifndef TESK_ALSA_WATCH_H
#define TESK_ALSA_WATCH_H

#include "tesk/tesk_device.h"

ZC__BEGIN_DECLS

/* The handle main receives; it carries nothing. */
typedef struct TESK__WatchPlugin {
    int dummy;
} TESK__WatchPlugin;

/* "device" (the ALSA device name; its text before the first comma names
 * the card's control device) is required and shorter than 1024 bytes:
 * ZC__STATUS_INVALID_ARGUMENT otherwise; ZC__STATUS_OUT_OF_MEMORY. */
ZC__Status TESK__alsa_watch_plugin_new(
    ZC__Allocator* allocator, TESK__Device* device, json_t* config, TESK__WatchPlugin** out_watch) ZC__MUST_CHECK;
/* Stops the thread (waits up to one period) and frees the watch. */
void TESK__alsa_watch_plugin_delete(TESK__WatchPlugin* watch);

ZC__END_DECLS

#endif
