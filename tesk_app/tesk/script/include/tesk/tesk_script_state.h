/* tesk_script_state: the Lua state a session runs its scripts in.
 *
 * The scripts arrive over the LAN from the platform's core and are run
 * unchecked, so the state is a sandbox built for downloaded code:
 *
 * - Libraries: _G, package, coroutine, table, os, string, math, utf8 and
 *   debug; no io. load takes text chunks only, loadfile and dofile are gone,
 *   require searches package.preload only, os keeps clock, date, difftime,
 *   getenv and time, and debug keeps traceback and getinfo.
 * - setmetatable registers no __gc finalizer: Lua runs finalizers with
 *   debug hooks off, so a finalizer could neither be stopped nor be kept
 *   from raising outside a protected call. The metatable itself is kept.
 * - The event-loop binding (package.preload.luv) offers an allowed set of
 *   luv only, see tesk_script_luv.h.
 * - Memory: inside guarded calls (TESK__script_pcall, and through it every
 *   callback the binding runs) the state may hold at most
 *   TESK__SCRIPT_MEMORY_CAP bytes; past that the script gets Lua's memory
 *   error. Values that C code pushes between libuv and a guarded call are
 *   not held to the cap, so a memory error never unwinds through libuv.
 * - Stopping: once a stop is requested, Lua code inside a guarded call is
 *   interrupted by an error that no pcall, xpcall or coroutine can keep from
 *   propagating. When the stop callback begins (TESK__script_begin_shutdown)
 *   the shutdown handlers may run until TESK__SCRIPT_SHUTDOWN_DEADLINE_MS
 *   after the request, then they are interrupted too, so a script that never
 *   yields holds up its session's end for at most TESK__SCRIPT_STOP_BOUND_MS.
 *   The bound covers Lua code; blocking C calls are not offered, and a
 *   pathological pattern match inside one string function is not bounded.
 * - Errors raised in callbacks the binding runs go to the error callback. */
#ifndef TESK_SCRIPT_STATE_H
#define TESK_SCRIPT_STATE_H

#include "zcore/zc_allocator.h"
#include "zcore/zc_memory_budget.h"
#include "zcore/zc_status.h"

ZC__BEGIN_DECLS

/* Inside the C block: lua.h declares no linkage of its own. */
#include <lua.h>

#define TESK__SCRIPT_MEMORY_CAP ((size_t)64 * 1024 * 1024)
#define TESK__SCRIPT_STOP_BOUND_MS 500
#define TESK__SCRIPT_SHUTDOWN_DEADLINE_MS 400
/* The error value of an interrupted script. */
#define TESK__SCRIPT_STOP_MESSAGE "session is stopping"

/* Receives the text (message and traceback) of an error raised in a
 * callback of the event-loop binding, on the thread that runs the state. */
typedef void (*TESK__ScriptErrorCallback)(lua_State* L, const char* message, void* userdata);

/* A new sandboxed state with the session library set and
 * package.preload.luv; the allocator (NULL: the default) holds the
 * runtime's own records and the receive blocks of the binding. */
ZC__Status TESK__script_state_new(ZC__Allocator* allocator, lua_State** out_L) ZC__MUST_CHECK;
/* The same, and every byte the state holds also counts against the budget
 * (which must outlive the state): where the state's own cap applies, an
 * allocation that would take the budget past its limit fails as a memory
 * error of this state. */
ZC__Status TESK__script_state_new_in_budget(
    ZC__Allocator* allocator, ZC__MemoryBudget* budget, lua_State** out_L) ZC__MUST_CHECK;
/* False when the state holds more than its cap or its budget is past its
 * limit. What C code does outside guarded calls is counted but never
 * refused, so that building a state never fails half-way for want of
 * budget: whoever builds one asks this before any script runs in it. */
bool TESK__script_state_fits(lua_State* L);
/* Raises Lua's own memory error, as when the state's allocator refuses a
 * block: for C code whose memory counts as the scripts' (a plain error with
 * the same text for states not made here). Does not return. */
int TESK__script_raise_memory_error(lua_State* L);
/* Closes the state (its loop and handles with it); Lua code that runs while
 * it closes is interrupted at once. NULL is accepted. The state's loop must
 * not be running. */
void TESK__script_state_delete(lua_State* L);

/* Opens the session library set into L, each library as a global and in
 * package.loaded, restricted as described above. */
void TESK__script_openlibs(lua_State* L);

/* NULL writes such errors to standard error. */
void TESK__script_set_error_callback(lua_State* L, TESK__ScriptErrorCallback callback, void* userdata);

/* lua_pcall inside the sandbox's guard: the memory cap applies and a stop
 * interrupts the call. Every call of script code from C goes through it. */
int TESK__script_pcall(lua_State* L, int nargs, int nresults, int msgh);

/* From any thread: starts the stop. Repeated requests keep the first
 * deadline. */
void TESK__script_request_stop(lua_State* L);
/* On the state's thread, as the session's stop callback begins: the
 * shutdown handlers may run until the deadline of the request (or without
 * one when no stop was requested). */
void TESK__script_begin_shutdown(lua_State* L);
/* True once a stop was requested or the shutdown began. */
bool TESK__script_is_stopping(lua_State* L);

ZC__END_DECLS

#endif
