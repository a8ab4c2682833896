/*
 * Generates the listener list functions whose callbacks take a json_t pointer.
 */
#include "tesk/tesk_plugin_output.h"

#include "tesk_listeners.h"

TESK__DEFINE_LISTENER_LIST(
    TESK__output_message_listeners, TESK__OutputMessageListeners, TESK__OutputMessageCallback, json_t*)
