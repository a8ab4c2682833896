/* tesk_plugin_source_selection: the interface of a source-selection plugin,
 * which switches the unit's input to network audio or puts it to standby
 * (see tesk_plugin_output.h for the conventions every plugin interface
 * shares). */
#ifndef TESK_PLUGIN_SOURCE_SELECTION_H
#define TESK_PLUGIN_SOURCE_SELECTION_H

#include "tesk/tesk_status.h"
#include "zcore/zc_list.h"

#include <jansson.h>
#include <uv.h>

ZC__BEGIN_DECLS

typedef enum TESK__SourceSelectionStatus {
    TESK__SOURCE_SELECTION_STATUS_SELECTED = 0, /* the unit's input is the network audio */
    TESK__SOURCE_SELECTION_STATUS_DESELECTED = 1,
    TESK__SOURCE_SELECTION_STATUS_INDETERMINATE = 2,
    TESK__SOURCE_SELECTION_STATUS_STANDBY = 3,
} TESK__SourceSelectionStatus;

typedef struct TESK__SourceSelectionState {
    TESK__SourceSelectionStatus status;
} TESK__SourceSelectionState;

/* The state after a change, valid during the call only. */
typedef void (*TESK__SourceSelectionStateCallback)(void* userdata, const TESK__SourceSelectionState* state);
/* Exactly once per request: 0 when done, else a failure status; info may be NULL. */
typedef void (*TESK__SourceSelectionRequestSourceCallback)(void* userdata, ZC__Status status, json_t* info);
typedef void (*TESK__SourceSelectionRequestStandbyCallback)(void* userdata, ZC__Status status, json_t* info);

typedef struct TESK__SourceSelectionPlugin TESK__SourceSelectionPlugin;

struct TESK__SourceSelectionPlugin {
    ZC__Status (*get_info)(TESK__SourceSelectionPlugin* self, json_t** out_info) ZC__MUST_CHECK;
    ZC__Status (*add_state_listener)(
        TESK__SourceSelectionPlugin* self, TESK__SourceSelectionStateCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*remove_state_listener)(
        TESK__SourceSelectionPlugin* self, TESK__SourceSelectionStateCallback cb, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*get_state)(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionState* out_state) ZC__MUST_CHECK;
    void (*request_source)(
        TESK__SourceSelectionPlugin* self, TESK__SourceSelectionRequestSourceCallback cb, void* userdata);
    void (*request_standby)(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionRequestStandbyCallback cb,
        void* userdata); /* optional */
};

typedef struct TESK__SourceSelectionStateListeners {
    ZC__Allocator* alloc;
    uv_mutex_t lock;
    ZC__List listeners;
} TESK__SourceSelectionStateListeners;

ZC__Status TESK__source_selection_state_listeners_init(
    TESK__SourceSelectionStateListeners* list, ZC__Allocator* allocator) ZC__MUST_CHECK;
ZC__Status TESK__source_selection_state_listeners_add(TESK__SourceSelectionStateListeners* list,
    TESK__SourceSelectionStateCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__source_selection_state_listeners_remove(TESK__SourceSelectionStateListeners* list,
    TESK__SourceSelectionStateCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__source_selection_state_listeners_invoke(
    TESK__SourceSelectionStateListeners* list, const TESK__SourceSelectionState* state) ZC__MUST_CHECK;
void TESK__source_selection_state_listeners_destroy(TESK__SourceSelectionStateListeners* list);

ZC__END_DECLS

#endif
