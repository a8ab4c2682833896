/*
 * Generates the transport control listener functions, whose callbacks take a json_t pointer.
 */
#include "tesk/tesk_plugin_transport.h"

#include "tesk_listeners.h"

TESK__DEFINE_LISTENER_LIST(TESK__transport_control_listeners, TESK__TransportControlListeners,
    TESK__TransportControlCallback, json_t*)
