/* What the modules of the script runtime share: the runtime record behind
 * every sandboxed state, and the allocation entry of the byte buffer. */
#ifndef TESK_SCRIPT_INTERNAL_H
#define TESK_SCRIPT_INTERNAL_H

#include "tesk/tesk_script_state.h"
#include "zcore/zc_memory_budget.h"

#include <stdatomic.h>

typedef enum TESK__ScriptStopPhase {
    TESK__SCRIPT_STOP_NONE,
    /* Requested; the session's stop callback has not begun. */
    TESK__SCRIPT_STOP_PENDING,
    /* The stop callback runs the shutdown handlers until the deadline. */
    TESK__SCRIPT_STOP_SHUTDOWN,
    /* The state is being closed. */
    TESK__SCRIPT_STOP_CLOSING,
} TESK__ScriptStopPhase;

typedef struct TESK__ScriptRuntime {
    ZC__Allocator* alloc;
    lua_State* main;

    /* Bytes the state holds, and the most it may hold inside guarded calls. */
    size_t mem_used;
    size_t mem_cap;
    /* What all the states of a device hold together (NULL: no such limit);
     * mem_used bytes of it are this state's. */
    ZC__MemoryBudget* budget;
    /* May scripts reach this address (NULL: TESK__script_peer_is_allowed)? */
    bool (*peer_check)(const char* address);
    /* Nesting of guarded calls on the state's thread. */
    int guard_depth;

    TESK__ScriptErrorCallback error_cb;
    void* error_userdata;

    /* Written by the requesting thread, read by the hook. */
    _Atomic int stop_phase;
    /* Raw monotonic nanoseconds after which the shutdown handlers are
     * interrupted too; 0 while no stop was requested. */
    _Atomic int64_t stop_deadline_ns;

    /* The receive block of the no-copy read whose callback runs now: the only
     * pointer a buffer accepts as a source, and the bytes it may copy. */
    const void* delivery;
    size_t delivery_len;
} TESK__ScriptRuntime;

/* Counts growth bytes more for the state, as its allocator does for a
 * block growing to new_size bytes: false (nothing counted) when they do not
 * fit its cap or its budget, which bind inside guarded calls only. On the
 * state's thread. */
bool TESK__script_runtime_take(TESK__ScriptRuntime* rt, size_t growth, size_t new_size);
/* Counts bytes less; they must have been taken. */
void TESK__script_runtime_give(TESK__ScriptRuntime* rt, size_t bytes);

/* Raises the stop error, as the stop hook does, when a stop is in force
 * inside a guarded call: for C code that runs long without reaching the
 * hook. Does nothing otherwise (and for states not made here). */
void TESK__script_check_stop(lua_State* L);

/* Replaces find, match, gmatch and gsub in the string library table at
 * index with the matcher that honours the stop request. */
void TESK__script_replace_pattern_functions(lua_State* L, int string_table);

/* The runtime of a state made by TESK__script_state_new, NULL for any other
 * state. */
TESK__ScriptRuntime* TESK__script_runtime(lua_State* L);

/* Calls the state's allocator: a new size of 0 frees and returns NULL;
 * otherwise the block is resized, or created from NULL (old size 0), and
 * the result is NULL on failure with the block left as it was. */
static inline void* lua_alloc(lua_State* L, void* block, size_t old_size, size_t new_size)
{
    void* ud = NULL;
    lua_Alloc alloc = lua_getallocf(L, &ud);
    return alloc(ud, block, old_size, new_size);
}

/* Hands the error value on top of the stack to the state's error callback,
 * unless it is the stop interruption or the state is closing. Leaves the
 * stack as it was. */
void TESK__script_report_error(lua_State* L);

/* The message handler of the binding's callbacks: the message (any value
 * that is not a string or number is named by its type) and a traceback. The
 * stop interruption passes through unchanged. */
int TESK__script_traceback(lua_State* L);

/* Replaces the message handler at index with a guard that calls it except
 * while a stop is in force (see handler_guard). */
void TESK__script_guard_handler(lua_State* L, int index);

/* True when name is one of the NULL-terminated names (NULL: none). */
bool TESK__script_listed(const char* const* names, const char* name);

/* Removes every field of the table at index whose key is not a string of
 * one of the count name lists. */
void TESK__script_keep_only(lua_State* L, int index, const char* const* const* lists, size_t count);

/* Pushes wrapper as a closure over the C function in field name of the
 * table at index; the wrapper calls it through TESK__script_call_wrapped.
 * The original is kept as a C pointer, never as a Lua value that a script
 * could reach (debug.getinfo names the functions on the stack). */
void TESK__script_push_wrapper(lua_State* L, int index, const char* name, lua_CFunction wrapper);
/* Calls, in the wrapper's own frame, the function it wraps. */
int TESK__script_call_wrapped(lua_State* L);

/* Runs the loop in the given libuv run mode outside any guard, so that each
 * callback gets a guard of its own; UV_EBUSY when it already runs. */
int TESK__script_run_loop_mode(lua_State* L, int mode);

/* luv's callback routine for the state (luv_set_callback). */
int TESK__script_luv_callback(lua_State* L, int nargs, int nresults, int flags);

/* Raises Lua's argument error unless the value at index is a function or a
 * table whose metatable's __call is one, as luv accepts for callbacks. */
void TESK__script_check_callable(lua_State* L, int index);

/* For the datagram handle at index, before it sends: gives it its local
 * port now if it has none (the wildcard address of its socket's family, or
 * else of family, at an ephemeral port: what the first send would bind),
 * and counts that port as a script socket's (tesk_ports.h) until the
 * handle closes or is freed. 0, or libuv's error when it cannot be bound.
 * Any other value at index is left to luv. */
int TESK__script_udp_claim_port(lua_State* L, int index, int family);
/* The datagram handle at index closes: its port is no script socket's. */
void TESK__script_udp_release_port(lua_State* L, int index);

/* Adds the extension to the binding's table at index and to the stream and
 * datagram handle methods. */
void TESK__script_luv_extend(lua_State* L, int index);

#endif
