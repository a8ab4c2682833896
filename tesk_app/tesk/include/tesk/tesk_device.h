/* tesk_device: the network-audio endpoint as one object.
 *
 * The device owns an event loop and, on it, the info dictionary, the
 * discovery service, the control server and a watch on the network
 * configuration. It answers discovery queries for the endpoint service,
 * announces itself when it starts and whenever the network changes, holds
 * the plugin interfaces the sessions use, and counts the client types the
 * sessions declare.
 *
 * The program creates it, fills the info and plugins, and calls
 * TESK__device_run on the thread that is to run the loop. */
#ifndef TESK_DEVICE_H
#define TESK_DEVICE_H

#include "tesk/tesk_discovery.h"
#include "tesk/tesk_info.h"
#include "tesk/tesk_log.h"
#include "tesk/tesk_plugin_output.h"
#include "tesk/tesk_plugin_source_selection.h"
#include "tesk/tesk_plugin_transport.h"
#include "tesk/tesk_plugin_volume.h"
#include "tesk/tesk_server.h"
#include "tesk/tesk_session_ops.h"
#include "zcore/zc_memory_budget.h"

ZC__BEGIN_DECLS

/* The service the platform's core queries for. */
#define TESK__SERVICE_GUID_STRING "5e2042ad-9bc5-4508-be92-ff68f19bdc93"

typedef struct TESK__Device TESK__Device;

/* The distinct client types of the live sessions, first declared first;
 * the names are valid during the call only. */
typedef void (*TESK__ClientTypesCallback)(void* userdata, int count, const char* const* names);

/* The log is the caller's and must outlive the device. 1 when the loop
 * cannot be set up, ZC__STATUS_OUT_OF_MEMORY, or the failing part's
 * status. */
ZC__Status TESK__device_new(
    ZC__Allocator* allocator, TESK__Log* log, TESK__Device** out_device) ZC__MUST_CHECK;
/* Both phases; returns once the loop has ended (after a stop). */
ZC__Status TESK__device_run(TESK__Device* device) ZC__MUST_CHECK;
/* Starts the server, discovery, the announcement and the network watch.
 * TESK__DEVICE_RUN_STATUS_ALREADY_RUNNING, or the server's or discovery's
 * status (then nothing is left started). */
ZC__Status TESK__device_run_phase0(TESK__Device* device) ZC__MUST_CHECK;
/* Runs the loop until no handle is active. */
ZC__Status TESK__device_run_phase1(TESK__Device* device) ZC__MUST_CHECK;
/* Any thread. TESK__DEVICE_STOP_STATUS_NOT_RUNNING. */
ZC__Status TESK__device_stop(TESK__Device* device) ZC__MUST_CHECK;
/* Any thread, while running: moves the control server to a new port. */
void TESK__device_rebind(TESK__Device* device);
/* Before run: the sessions the control server gives its connections
 * (TESK__session_ops() of tesk_session; NULL, the default: none). The
 * table is not owned and must outlive the device. */
void TESK__device_set_session_ops(TESK__Device* device, const TESK__SessionOps* ops);
/* What the scripts of all sessions may hold together, besides each
 * session's own cap: peers cannot open many sessions that each stay just
 * under it. Any thread; the sessions count their Lua states against the
 * budget, which lives as long as the device. */
#define TESK__DEVICE_SCRIPT_MEMORY_BUDGET ((size_t)256 * 1024 * 1024)
ZC__MemoryBudget* TESK__device_get_script_memory_budget(TESK__Device* device);
/* Before run: no discovery, no announcements, no network watch. */
void TESK__device_disable_discovery(TESK__Device* device);
/* After run has returned. NULL does nothing. */
void TESK__device_delete(TESK__Device* device);

/* The fields never change after creation; any thread. */
TESK__Log* TESK__device_get_log(TESK__Device* device);
TESK__Info* TESK__device_get_info(TESK__Device* device);
TESK__Server* TESK__device_get_server(TESK__Device* device);
TESK__Discovery* TESK__device_get_discovery(TESK__Device* device);

/* Any thread; the interfaces are not owned. */
void TESK__device_set_output_plugin(TESK__Device* device, TESK__OutputPlugin* plugin);
void TESK__device_set_volume_plugin(TESK__Device* device, TESK__VolumePlugin* plugin);
void TESK__device_set_transport_plugin(TESK__Device* device, TESK__TransportPlugin* plugin);
void TESK__device_set_source_selection_plugin(TESK__Device* device, TESK__SourceSelectionPlugin* plugin);
TESK__OutputPlugin* TESK__device_get_output_plugin(TESK__Device* device);
TESK__VolumePlugin* TESK__device_get_volume_plugin(TESK__Device* device);
TESK__TransportPlugin* TESK__device_get_transport_plugin(TESK__Device* device);
TESK__SourceSelectionPlugin* TESK__device_get_source_selection_plugin(TESK__Device* device);

/* Sessions report each client type they declare (connected) and drop
 * (not connected); the callback hears of every change of the set. */
void TESK__device_notify_client_type(TESK__Device* device, const char* client_type, bool connected);
ZC__Status TESK__device_set_client_types_callback(
    TESK__Device* device, TESK__ClientTypesCallback callback, void* userdata) ZC__MUST_CHECK;

ZC__END_DECLS

#endif
