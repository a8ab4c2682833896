/* What the four plugin bindings (tesk.output, tesk.volume,
 * tesk.source_selection, tesk.transport) share.
 *
 * Plugin callbacks come on any thread, also while the plugin holds its own
 * listener lock and also after the session has ended. They never call Lua:
 * they copy what they carry into a record and post it to the session's
 * thread through the session's link (TESK__session_link_post), which drops
 * the record once the session is gone. Even a callback that arrives on the
 * session's own thread is posted, so that no script runs inside a plugin's
 * lock (a handler calling back into the plugin would deadlock on it). */
#ifndef TESK_SCRIPT_PLUGIN_H
#define TESK_SCRIPT_PLUGIN_H

#include "tesk/tesk_plugin_source_selection.h"
#include "tesk/tesk_plugin_volume.h"
#include "tesk_session_internal.h"

#include <jansson.h>
#include <lua.h>
#include <uv.h>

/* Raises text as a plain Lua error (no position prefix). */
int TESK__plugin_raise(lua_State* L, const char* text);
/* Raises the status's name. */
int TESK__plugin_raise_status(lua_State* L, ZC__Status status);
/* Raises "invalid argument count" unless the call has exactly n arguments. */
void TESK__plugin_check_nargs(lua_State* L, int n);

/* JSON as the scripts see it: jansson's default text (any value, not only
 * objects and arrays), allocated with malloc; NULL for NULL or no memory. */
char* TESK__plugin_json_text(const json_t* value);
/* What a binding does with the value of a script's JSON text. */
typedef ZC__Status (*TESK__PluginJsonUse)(void* plugin, json_t* value);
/* Parses the script's JSON text (any value; a NULL text gives a NULL
 * value), calls use with it and drops it, every jansson allocation on the
 * way counted as the script's memory (tesk_script_json.h). Raises "not
 * enough memory" when that did not fit and invalid_json when the text does
 * not parse; otherwise returns use's status. */
ZC__Status TESK__plugin_use_json(lua_State* L, const char* text, size_t length, const char* invalid_json,
    TESK__PluginJsonUse use, void* plugin);

/* Sets field "info" of the table on top from a get_info result: its JSON
 * text, or nil and a WARNING naming the plugin kind when it failed. */
void TESK__plugin_set_info(lua_State* L, ZC__Status status, json_t* info, const char* kind);

/* Finishes a plugin table on top of the stack: gives it a metatable with
 * gc (hidden from scripts), anchors it in the registry so that only closing
 * the state collects it, and sets it as tesk[name]. Pops the table. */
void TESK__plugin_publish(lua_State* L, const char* name, lua_CFunction gc);
/* Pushes tesk[name], or nil. */
void TESK__plugin_push_table(lua_State* L, const char* name);

/* A plugin's listener registration of one session. The latest state (volume
 * or source selection) is written by the plugin's thread and read by the
 * session's under lock. */
typedef struct TESK__PluginListener {
    lua_State* L;
    TESK__SessionLink* link;
    uv_mutex_t lock;
    union {
        TESK__VolumeState volume;
        TESK__SourceSelectionState source_selection;
    } latest; /* guarded by lock */
} TESK__PluginListener;

/* Made on the building thread; NULL without memory. */
TESK__PluginListener* TESK__plugin_listener_new(lua_State* L);
void TESK__plugin_listener_delete(TESK__PluginListener* listener);
/* Any thread: copies value as JSON text and has the session call every
 * function of tesk[table][field] with it. */
void TESK__plugin_listener_post_text(
    TESK__PluginListener* listener, const char* table, const char* field, const json_t* value);

#endif
