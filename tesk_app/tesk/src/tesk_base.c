/*
 * Hooks the module's status codes into the shared status registry. A private function registers
 * one numeric range after another, each with its lowest code, its highest code and the function
 * that turns a code of that range into text. The public entry point runs it through a libuv
 * once-guard, so it can be called repeatedly and from several threads.
 */
#include "tesk/tesk_base.h"

#include "tesk/tesk_status.h"

#include <uv.h>

static void register_ranges(void)
{
    ZC__status_register(TESK__LOG_STATUS_BASE, TESK__LOG_STATUS_MAX, TESK__log_status_to_string);
    ZC__status_register(
        TESK__DISCOVERY_STATUS_BASE, TESK__DISCOVERY_STATUS_MAX, TESK__discovery_status_to_string);
    ZC__status_register(TESK__INFO_STATUS_BASE, TESK__INFO_STATUS_MAX, TESK__info_status_to_string);
    ZC__status_register(TESK__CLIENT_STATUS_BASE, TESK__CLIENT_STATUS_MAX, TESK__client_status_to_string);
    ZC__status_register(TESK__SESSION_STATUS_BASE, TESK__SESSION_STATUS_MAX, TESK__session_status_to_string);
    ZC__status_register(TESK__DEVICE_STATUS_BASE, TESK__DEVICE_STATUS_MAX, TESK__device_status_to_string);
    ZC__status_register(TESK__SERVER_STATUS_BASE, TESK__SERVER_STATUS_MAX, TESK__server_status_to_string);
    ZC__status_register(TESK__OUTPUT_PLUGIN_STATUS_BASE, TESK__OUTPUT_PLUGIN_STATUS_MAX,
        TESK__output_plugin_status_to_string);
    ZC__status_register(TESK__VOLUME_PLUGIN_STATUS_BASE, TESK__VOLUME_PLUGIN_STATUS_MAX,
        TESK__volume_plugin_status_to_string);
    ZC__status_register(TESK__SOURCE_SELECTION_PLUGIN_STATUS_BASE, TESK__SOURCE_SELECTION_PLUGIN_STATUS_MAX,
        TESK__source_selection_plugin_status_to_string);
    ZC__status_register(TESK__TRANSPORT_PLUGIN_STATUS_BASE, TESK__TRANSPORT_PLUGIN_STATUS_MAX,
        TESK__transport_plugin_status_to_string);
}

/* Must keep static storage and its initialiser, since uv_once reads it to decide whether
   register_ranges has already run. */
static uv_once_t static_init_once = UV_ONCE_INIT;

void TESK__static_init(void)
{
    uv_once(&static_init_once, register_ranges);
}
