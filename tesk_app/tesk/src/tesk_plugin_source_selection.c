/*
 * Generates the listener list functions whose callbacks take a pointer to a constant
 * TESK__SourceSelectionState.
 */
#include "tesk/tesk_plugin_source_selection.h"

#include "tesk_listeners.h"

TESK__DEFINE_LISTENER_LIST(TESK__source_selection_state_listeners, TESK__SourceSelectionStateListeners,
    TESK__SourceSelectionStateCallback, const TESK__SourceSelectionState*)
