/*
 * Moves pointers, format fields and function tables between C and a Lua state, entirely through
 * the Lua value stack. Nothing is kept in C statics, so what persists lives in the registry, the
 * global tesk table or a closure's upvalue. Apart from the wrapper pair at the end, a call that
 * returns normally leaves the stack as deep as it found it. The wrapper pair works in two steps:
 * one call boxes a C function into a new closure, the other runs the boxed function from inside
 * that closure.
 */
#include "tesk/tesk_script.h"

#include "tesk_script_internal.h"

#include <lauxlib.h>
#include <limits.h>
#include <string.h>
#include <sys/utsname.h>

void TESK__script_set_registry(lua_State* L, const char* key, void* pointer)
{
    if (pointer) {
        lua_pushlightuserdata(L, pointer);
    } else {
        lua_pushnil(L);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

void* TESK__script_get_registry(lua_State* L, const char* key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    /* Nil and other non-userdata values give NULL here, so a missing key needs no separate test. */
    void* pointer = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return pointer;
}

/* Raises message as a plain string, without Lua's position prefix. */
static int raise_plain(lua_State* L, const char* message)
{
    lua_pushstring(L, message);
    return lua_error(L);
}

/* Integral floats and numeric strings convert too: 44100.0 and "44100" give 44100, while 44100.5
   or 2147483648 gives 0 instead of a truncated value. */
static int field_int(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    int isnum = 0;
    lua_Integer value = lua_tointegerx(L, -1, &isnum);
    lua_pop(L, 1);
    return isnum && value >= INT_MIN && value <= INT_MAX ? (int)value : 0;
}

/* True when the value on top is the string word (embedded zeros count). */
static bool top_is(lua_State* L, const char* word)
{
    /* Checked first because lua_tolstring would accept a number and turn it into a string in
       place. */
    if (lua_type(L, -1) != LUA_TSTRING) {
        return false;
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return length == strlen(word) && memcmp(text, word, length) == 0;
}

void TESK__unpack_stream_format(lua_State* L, int index, TESK__StreamFormat* out_format)
{
    ZC__ASSERT(out_format != NULL);
    index = lua_absindex(L, index);
    luaL_checktype(L, index, LUA_TTABLE);
    /* The numbers are filled in before the type is checked, so after a raised error out_format is
       only partly set. */
    memset(out_format, 0, sizeof *out_format);
    out_format->sample_rate = field_int(L, index, "sample_rate");
    out_format->bits_per_sample = field_int(L, index, "bits_per_sample");
    out_format->channels = field_int(L, index, "channels");

    lua_getfield(L, index, "sample_type");
    if (top_is(L, "pcm")) {
        out_format->sample_type = TESK__SAMPLE_TYPE_PCM;
    } else if (top_is(L, "dsd")) {
        out_format->sample_type = TESK__SAMPLE_TYPE_DSD;
    } else {
        /* Does not return; the value still on the stack is discarded as the error unwinds. */
        raise_plain(L, "Invalid sample type");
    }
    lua_pop(L, 1);

    lua_getfield(L, index, "sample_subtype");
    if (lua_isnil(L, -1) || top_is(L, "none")) {
        out_format->sample_subtype = TESK__SAMPLE_SUBTYPE_NONE;
    } else if (top_is(L, "mqa")) {
        out_format->sample_subtype = TESK__SAMPLE_SUBTYPE_MQA;
    } else if (top_is(L, "mqa_core")) {
        out_format->sample_subtype = TESK__SAMPLE_SUBTYPE_MQA_CORE;
    } else {
        raise_plain(L, "Invalid sample subtype");
    }
    lua_pop(L, 1);

    out_format->mqa_original_sample_rate = field_int(L, index, "mqa_original_sample_rate");
}

static void set_if_not_empty(lua_State* L, const char* name, const char* value, size_t size)
{
    /* The search stops at the field's size, and the push takes a length, so no terminator is
       relied on. */
    size_t length = strnlen(value, size);
    if (length > 0) {
        lua_pushlstring(L, value, length);
        lua_setfield(L, -2, name);
    }
}

void TESK__script_init_misc(lua_State* L)
{
    int type = lua_getglobal(L, "tesk");
    ZC__ASSERT(type == LUA_TTABLE);
    (void)type;
    lua_createtable(L, 0, 2);
    lua_pushliteral(L, "linux");
    lua_setfield(L, -2, "os");

    lua_createtable(L, 0, 5);
    struct utsname name;
    /* If the call fails, platform.uname is still set, as an empty table. */
    if (uname(&name) == 0) {
        set_if_not_empty(L, "sysname", name.sysname, sizeof name.sysname);
        set_if_not_empty(L, "nodename", name.nodename, sizeof name.nodename);
        set_if_not_empty(L, "release", name.release, sizeof name.release);
        set_if_not_empty(L, "version", name.version, sizeof name.version);
        set_if_not_empty(L, "machine", name.machine, sizeof name.machine);
    }
    lua_setfield(L, -2, "uname");
    lua_setfield(L, -2, "platform");
    lua_pop(L, 1);
}

void TESK__script_init_unsupported_plugin(lua_State* L, const char* name)
{
    int type = lua_getglobal(L, "tesk");
    ZC__ASSERT(type == LUA_TTABLE);
    (void)type;
    lua_createtable(L, 0, 1);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "is_supported");
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

bool TESK__script_listed(const char* const* names, const char* name)
{
    for (; names && *names; names++) {
        if (strcmp(*names, name) == 0) {
            return true;
        }
    }
    return false;
}

/* The outer array is sized by count, while each inner list ends with NULL; a NULL inner list
   counts as empty. */
static bool in_lists(const char* const* const* lists, size_t count, const char* name)
{
    for (size_t i = 0; i < count; i++) {
        if (TESK__script_listed(lists[i], name)) {
            return true;
        }
    }
    return false;
}

void TESK__script_keep_only(lua_State* L, int index, const char* const* const* lists, size_t count)
{
    /* A relative index would point elsewhere once the traversal key is pushed. */
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        lua_pop(L, 1);
        /* The type test must precede lua_tostring, which would convert a numeric key in place and
           confuse lua_next. */
        if (lua_type(L, -1) != LUA_TSTRING || !in_lists(lists, count, lua_tostring(L, -1))) {
            /* Clearing a field that exists is allowed during traversal. */
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            /* Pops the copied key and the nil, leaving the original key for lua_next, and bypasses
               any __newindex. */
            lua_rawset(L, index);
        }
    }
}

void TESK__script_push_wrapper(lua_State* L, int index, const char* name, lua_CFunction wrapper)
{
    lua_getfield(L, index, name);
    /* Only the bare function pointer is taken, so a function that relies on its own upvalues
       cannot be wrapped this way. */
    lua_CFunction original = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    ZC__ASSERT(original != NULL);
    /* The userdata block is owned by the collector and lives as long as the closure holding it. */
    lua_CFunction* slot = lua_newuserdata(L, sizeof *slot);
    *slot = original;
    lua_pushcclosure(L, wrapper, 1);
}

int TESK__script_call_wrapped(lua_State* L)
{
    const lua_CFunction* original = lua_touserdata(L, lua_upvalueindex(1));
    /* A direct C call shares the wrapper's stack frame, so the original sees the same arguments
       and its result count passes straight back to Lua. */
    return (*original)(L);
}
