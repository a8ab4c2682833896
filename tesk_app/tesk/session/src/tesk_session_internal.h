/* What the session and its script bindings share. */
#ifndef TESK_SESSION_INTERNAL_H
#define TESK_SESSION_INTERNAL_H

#include "tesk/tesk_session.h"
#include "tesk/tesk_stream.h"

#include <lua.h>

/* Calls the function below its nargs arguments guarded, with
 * on_script_error as message handler; on an error the failure callback
 * runs and false is returned (the stack then holds nothing of the call). */
bool TESK__session_lua_pcall(TESK__Session* session, int nargs, int nreturns);

/* Pushes a handler's arguments, returns their count. */
typedef int (*TESK__SessionPushArgs)(lua_State* L, void* arg);
/* Calls every function of tesk[table][field] (when both are tables) in
 * traversal order, each under TESK__session_lua_pcall: one that fails is
 * reported and the others still run. */
void TESK__session_run_handlers(
    TESK__Session* session, const char* table, const char* field, TESK__SessionPushArgs push_args, void* arg);

/* What plugin callbacks hold of a session: they may come on any thread and
 * after the session has ended. */
typedef struct TESK__SessionLink TESK__SessionLink;
/* A new reference to the session's link. */
TESK__SessionLink* TESK__session_get_link(TESK__Session* session);
/* NULL is accepted. */
void TESK__session_link_release(TESK__SessionLink* link);
/* Any thread: posts callback with userdata to the session's thread; when
 * the session has ended or the post fails, drop(NULL, userdata) runs at
 * once instead. Either way userdata is taken. */
void TESK__session_link_post(
    TESK__SessionLink* link, TESK__SessionCallback callback, void* userdata, TESK__SessionCallback drop);

/* The plugin tables tesk.output, tesk.volume, tesk.source_selection and
 * tesk.transport, each from the device's plugin ({is_supported = false}
 * without one). Built after tesk.session; undone when the state closes.
 * False, with nothing built, when the listener record cannot be had. */
bool TESK__script_init_plugin_output(lua_State* L, TESK__Device* device);
bool TESK__script_init_plugin_volume(lua_State* L, TESK__Device* device);
bool TESK__script_init_plugin_source_selection(lua_State* L, TESK__Device* device);
bool TESK__script_init_plugin_transport(lua_State* L, TESK__Device* device);

/* Builds tesk.log, tesk.info and tesk.session into the global tesk. */
void TESK__script_init_log(lua_State* L);
void TESK__script_init_info(lua_State* L, TESK__Session* session);
void TESK__script_init_session(lua_State* L, TESK__Session* session, const struct sockaddr* addr);
/* Creates the global stream (also package.loaded.stream). */
void TESK__script_init_stream(lua_State* L);
/* The stream of the handle at index; raises Lua's argument error otherwise. */
TESK__Stream* TESK__script_check_stream(lua_State* L, int index);

#endif
