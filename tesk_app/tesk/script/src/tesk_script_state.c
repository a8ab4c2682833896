#include "tesk/tesk_script_state.h"

#include "tesk/tesk_script_luv.h"
#include "tesk_script_internal.h"

#include <lauxlib.h>
#include <lualib.h>
#include <stdio.h>
#include <stdlib.h>
#include <uv.h>

/* Instructions between two looks of the hook at the stop request: often
 * enough to stop within microseconds, rare enough to cost nothing. */
#define TESK_SCRIPT_HOOK_COUNT 1000

/* Registry key of the interned stop message, so that raising it never
 * allocates. */
static const char stop_message_key = 0;

static void* runtime_alloc(void* ud, void* block, size_t old_size, size_t new_size);

TESK__ScriptRuntime* TESK__script_runtime(lua_State* L)
{
    void* ud = NULL;
    return lua_getallocf(L, &ud) == runtime_alloc ? ud : NULL;
}

static bool may_grow(const TESK__ScriptRuntime* rt, size_t growth, size_t new_size)
{
    /* No single block may be larger than the cap, outside guarded calls
     * either: what C code pushes there is bounded far below it, and an
     * absurd request never reaches the system allocator. */
    if (new_size > rt->mem_cap) {
        return false;
    }
    if (rt->guard_depth == 0) {
        return true;
    }
    return rt->mem_used <= rt->mem_cap && growth <= rt->mem_cap - rt->mem_used;
}

bool TESK__script_runtime_take(TESK__ScriptRuntime* rt, size_t growth, size_t new_size)
{
    if (!may_grow(rt, growth, new_size)) {
        return false;
    }
    /* The device's budget binds where the state's own cap does. */
    if (rt->budget != NULL && !ZC__memory_budget_take(rt->budget, growth, rt->guard_depth > 0)) {
        return false;
    }
    rt->mem_used += growth;
    return true;
}

void TESK__script_runtime_give(TESK__ScriptRuntime* rt, size_t bytes)
{
    rt->mem_used -= bytes;
    if (rt->budget != NULL) {
        ZC__memory_budget_give(rt->budget, bytes);
    }
}

static void* runtime_alloc(void* ud, void* block, size_t old_size, size_t new_size)
{
    TESK__ScriptRuntime* rt = ud;
    if (block == NULL) {
        /* Lua passes the type of the new object here. */
        old_size = 0;
    }
    if (new_size == 0) {
        free(block);
        TESK__script_runtime_give(rt, old_size);
        return NULL;
    }
    if (new_size > old_size) {
        size_t growth = new_size - old_size;
        if (!TESK__script_runtime_take(rt, growth, new_size)) {
            return NULL;
        }
        void* grown = realloc(block, new_size);
        if (!grown) {
            TESK__script_runtime_give(rt, growth);
            return NULL;
        }
        return grown;
    }
    /* Lua relies on shrinking never failing; the old block is large
     * enough when realloc cannot move it. */
    void* shrunk = realloc(block, new_size);
    TESK__script_runtime_give(rt, old_size - new_size);
    return shrunk != NULL ? shrunk : block;
}

bool TESK__script_state_fits(lua_State* L)
{
    const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (rt == NULL) {
        return true;
    }
    return rt->mem_used <= rt->mem_cap && (rt->budget == NULL || !ZC__memory_budget_is_exceeded(rt->budget));
}

int TESK__script_raise_memory_error(lua_State* L)
{
    const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (rt != NULL) {
        /* Lua has no call that raises its memory error: a block larger than
         * the cap is never granted, so Lua collects once and raises it. */
        (void)lua_newuserdata(L, rt->mem_cap + 1);
    }
    return luaL_error(L, "not enough memory");
}

static void push_stop_message(lua_State* L)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &stop_message_key) != LUA_TSTRING) {
        lua_pop(L, 1);
        lua_pushliteral(L, TESK__SCRIPT_STOP_MESSAGE);
    }
}

static bool is_stop_message(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    push_stop_message(L);
    bool equal = lua_rawequal(L, index, -1);
    lua_pop(L, 1);
    return equal;
}

/* True while script code is to be interrupted: a stop is pending, the state
 * closes, or the shutdown handlers ran past the deadline. */
static bool stop_in_force(TESK__ScriptRuntime* rt)
{
    switch (atomic_load_explicit(&rt->stop_phase, memory_order_acquire)) {
    case TESK__SCRIPT_STOP_PENDING:
    case TESK__SCRIPT_STOP_CLOSING:
        return true;
    case TESK__SCRIPT_STOP_SHUTDOWN: {
        int64_t deadline = atomic_load_explicit(&rt->stop_deadline_ns, memory_order_acquire);
        return deadline != 0 && ZC__now_ns() >= deadline;
    }
    default:
        return false;
    }
}

/* Only guarded calls are interrupted: anywhere else the error would have no
 * protected call to end in. */
static bool stop_due(TESK__ScriptRuntime* rt)
{
    return rt->guard_depth > 0 && stop_in_force(rt);
}

static void stop_hook(lua_State* L, lua_Debug* ar)
{
    (void)ar;
    TESK__script_check_stop(L);
}

void TESK__script_check_stop(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (rt == NULL || !stop_due(rt)) {
        return;
    }
    /* From now on every instruction raises again, so a pcall, an xpcall
     * handler or a coroutine's resumer that catches this error gets no
     * further than its next instruction. Coroutines inherit the hook, and
     * the main thread is lowered too for the moment a coroutine dies. */
    lua_sethook(L, stop_hook, LUA_MASKCOUNT, 1);
    if (L != rt->main) {
        lua_sethook(rt->main, stop_hook, LUA_MASKCOUNT, 1);
    }
    push_stop_message(L);
    lua_error(L);
}

static int panic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    (void)fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "?");
    return 0;
}

static int setup_state(lua_State* L)
{
    lua_pushliteral(L, TESK__SCRIPT_STOP_MESSAGE);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &stop_message_key);
    TESK__script_openlibs(L);
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, TESK__script_open_luv);
    lua_setfield(L, -2, "luv");
    lua_pop(L, 2);
    return 0;
}

ZC__Status TESK__script_state_new(ZC__Allocator* allocator, lua_State** out_L)
{
    return TESK__script_state_new_in_budget(allocator, NULL, out_L);
}

ZC__Status TESK__script_state_new_in_budget(ZC__Allocator* allocator, ZC__MemoryBudget* budget, lua_State** out_L)
{
    ZC__ASSERT(out_L != NULL);
    *out_L = NULL;
    allocator = ZC__allocator_default(allocator);
    TESK__ScriptRuntime* rt = ZC__new0(allocator, TESK__ScriptRuntime, 1);
    if (!rt) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    rt->alloc = allocator;
    rt->mem_cap = TESK__SCRIPT_MEMORY_CAP;
    rt->budget = budget;
    atomic_init(&rt->stop_phase, TESK__SCRIPT_STOP_NONE);
    atomic_init(&rt->stop_deadline_ns, 0);

    lua_State* L = lua_newstate(runtime_alloc, rt);
    if (!L) {
        ZC__free(allocator, rt);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    rt->main = L;
    lua_atpanic(L, panic);
    lua_pushcfunction(L, setup_state);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        /* Only an allocation can fail while the libraries open. */
        lua_close(L);
        ZC__free(allocator, rt);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* Set before any script runs, so that every coroutine inherits it. */
    lua_sethook(L, stop_hook, LUA_MASKCOUNT, TESK_SCRIPT_HOOK_COUNT);
    *out_L = L;
    return ZC__STATUS_SUCCESS;
}

void TESK__script_state_delete(lua_State* L)
{
    if (!L) {
        return;
    }
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL && rt->main == L);
    /* Closing the loop runs the close callbacks of open handles; whatever
     * script code they reach ends at its first instruction. */
    atomic_store_explicit(&rt->stop_phase, TESK__SCRIPT_STOP_CLOSING, memory_order_release);
    lua_sethook(L, stop_hook, LUA_MASKCOUNT, 1);
    /* luv (as packaged) frees a handle that is still closing when the state
     * closes, and calls its close callback afterwards: let pending closes
     * finish in one turn of the loop first. */
    if (lua_getfield(L, LUA_REGISTRYINDEX, "uv_loop") != LUA_TNIL) {
        (void)TESK__script_run_loop_mode(L, UV_RUN_NOWAIT);
    }
    lua_pop(L, 1);
    lua_close(L);
    ZC__free(rt->alloc, rt);
}

void TESK__script_set_error_callback(lua_State* L, TESK__ScriptErrorCallback callback, void* userdata)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    rt->error_cb = callback;
    rt->error_userdata = userdata;
}

/* The message handler in front of a script's handler (upvalue 1). Lua calls
 * a message handler from where the error was raised, and when the stop hook
 * raised it, that is inside the hook, with hooks off: a script handler that
 * then looped could never be stopped. So while a stop is in force the error
 * passes through untouched and the script's handler is not called. */
static int handler_guard(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (rt && stop_in_force(rt)) {
        lua_settop(L, 1);
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

void TESK__script_guard_handler(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    lua_pushvalue(L, index);
    lua_pushcclosure(L, handler_guard, 1);
    lua_replace(L, index);
}

int TESK__script_pcall(lua_State* L, int nargs, int nresults, int msgh)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    /* Our own handlers are C functions that run no script code. */
    bool script_handler = msgh != 0 && !lua_iscfunction(L, msgh);
    if (script_handler) {
        msgh = lua_absindex(L, msgh);
        TESK__script_guard_handler(L, msgh);
    }
    if (rt->guard_depth++ == 0 && stop_due(rt)) {
        lua_sethook(L, stop_hook, LUA_MASKCOUNT, 1);
    }
    int status = lua_pcall(L, nargs, nresults, msgh);
    rt->guard_depth--;
    if (script_handler) {
        /* Put the caller's handler back in its slot. */
        lua_getupvalue(L, msgh, 1);
        lua_replace(L, msgh);
    }
    return status;
}

void TESK__script_request_stop(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    int64_t none = 0;
    int64_t deadline = ZC__now_ns() + (int64_t)TESK__SCRIPT_SHUTDOWN_DEADLINE_MS * 1000000;
    atomic_compare_exchange_strong_explicit(
        &rt->stop_deadline_ns, &none, deadline, memory_order_acq_rel, memory_order_acquire);
    int phase = TESK__SCRIPT_STOP_NONE;
    atomic_compare_exchange_strong_explicit(
        &rt->stop_phase, &phase, TESK__SCRIPT_STOP_PENDING, memory_order_acq_rel, memory_order_acquire);
}

void TESK__script_begin_shutdown(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    if (atomic_load_explicit(&rt->stop_phase, memory_order_acquire) == TESK__SCRIPT_STOP_CLOSING) {
        return;
    }
    atomic_store_explicit(&rt->stop_phase, TESK__SCRIPT_STOP_SHUTDOWN, memory_order_release);
    lua_sethook(rt->main, stop_hook, LUA_MASKCOUNT, TESK_SCRIPT_HOOK_COUNT);
}

bool TESK__script_is_stopping(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    return atomic_load_explicit(&rt->stop_phase, memory_order_acquire) != TESK__SCRIPT_STOP_NONE;
}

int TESK__script_traceback(lua_State* L)
{
    if (is_stop_message(L, 1)) {
        return 1;
    }
    const char* message;
    int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        message = lua_tostring(L, 1);
    } else {
        /* Calling a script's __tostring here would run script code while
         * the error is being handled. */
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

void TESK__script_report_error(lua_State* L)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    /* An interrupted script is no script error; nor is anything that goes
     * wrong while the state stops or closes (an interruption that passed
     * through coroutine.wrap, for one, has gained a position prefix). */
    if (is_stop_message(L, -1) || (rt && stop_in_force(rt))) {
        return;
    }
    const char* text
        = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
    if (rt && rt->error_cb) {
        rt->error_cb(L, text, rt->error_userdata);
    } else {
        (void)fprintf(stderr, "script error: %s\n", text);
    }
}
