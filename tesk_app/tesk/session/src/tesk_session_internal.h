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

/* Builds tesk.log, tesk.info and tesk.session into the global tesk. */
void TESK__script_init_log(lua_State* L);
void TESK__script_init_info(lua_State* L, TESK__Session* session);
void TESK__script_init_session(lua_State* L, TESK__Session* session, const struct sockaddr* addr);
/* Creates the global stream (also package.loaded.stream). */
void TESK__script_init_stream(lua_State* L);
/* The stream of the handle at index; raises Lua's argument error otherwise. */
TESK__Stream* TESK__script_check_stream(lua_State* L, int index);

#endif
