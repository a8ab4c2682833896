/* The session library set, and what of it a downloaded script may use. */
#include "tesk/tesk_script_state.h"
#include "tesk_script_internal.h"

#include <lauxlib.h>
#include <lualib.h>

static const luaL_Reg session_libs[] = {
    {"_G", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
    {NULL, NULL},
};

/* No process control, no files, no locale: what remains reads clocks and
 * dates. getenv stays a name but answers nil (scripts that ask still run;
 * the process environment is not the peer's to read). */
static const char* const os_kept[] = {"clock", "date", "difftime", "getenv", "time", NULL};
static const char* const debug_kept[] = {"traceback", "getinfo", NULL};

/* The chunk reader of load with a function source: each call of the
 * function gives the next piece; nil or an empty string ends the chunk. The
 * piece is kept in slot 5 until the next call, so the text stays alive. */
#define LOAD_PIECE_SLOT 5

static const char* load_reader(lua_State* L, void* ud, size_t* size)
{
    (void)ud;
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return NULL;
    }
    if (lua_type(L, -1) != LUA_TSTRING) {
        luaL_error(L, "reader function must return a string");
    }
    lua_replace(L, LOAD_PIECE_SLOT);
    return lua_tolstring(L, LOAD_PIECE_SLOT, size);
}

/* load(chunk [, chunkname [, mode [, env]]]) for text chunks only: Lua does
 * not verify binary chunks, and a forged one corrupts memory. The mode
 * argument is checked but every load is made with mode "t". */
static int script_load(lua_State* L)
{
    size_t length = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : NULL;
    (void)luaL_optstring(L, 3, "bt");
    int env = lua_isnone(L, 4) ? 0 : 4;
    int status;
    if (text) {
        const char* chunkname = luaL_optstring(L, 2, text);
        status = luaL_loadbufferx(L, text, length, chunkname, "t");
    } else {
        const char* chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, LOAD_PIECE_SLOT);
        status = lua_load(L, load_reader, NULL, chunkname, "t");
    }
    if (status != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env != 0) {
        lua_pushvalue(L, env);
        if (!lua_setupvalue(L, -2, 1)) {
            lua_pop(L, 1);
        }
    }
    return 1;
}

/* setmetatable(table, metatable) as Lua's own, except that a __gc field of
 * the metatable registers no finalizer: Lua runs finalizers with debug hooks
 * off, so one that loops could not be stopped, and one that raises during a
 * collection outside a protected call would end the process. The field
 * stays in the metatable. */
static int script_setmetatable(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int type = lua_type(L, 2);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
        return luaL_error(L, "cannot change a protected metatable");
    }
    lua_settop(L, 2);
    /* Raw access, as Lua's own look-up of __gc: no script code runs. */
    if (type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
    } else {
        lua_pushnil(L);
    }
    if (lua_isnil(L, 3)) {
        lua_pop(L, 1);
        lua_setmetatable(L, 1);
        return 1;
    }
    lua_pushliteral(L, "__gc");
    lua_pushnil(L);
    lua_rawset(L, 2);
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 1);
    lua_pushliteral(L, "__gc");
    lua_insert(L, 3);
    lua_rawset(L, 2);
    lua_settop(L, 1);
    return 1;
}

/* xpcall(f, msgh, ...) as Lua's own, with the message handler behind the
 * sandbox's guard: while a stop is in force it is not called, since Lua
 * would run it inside the stop hook, where no hook can stop it. */
static int script_xpcall(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TFUNCTION);
    TESK__script_guard_handler(L, 2);
    return TESK__script_call_wrapped(L);
}

static void restrict_base(lua_State* L)
{
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, script_load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, script_setmetatable);
    lua_setglobal(L, "setmetatable");
    lua_pushglobaltable(L);
    TESK__script_push_wrapper(L, -1, "xpcall", script_xpcall);
    lua_setfield(L, -2, "xpcall");
    lua_pop(L, 1);
}

/* require finds modules in package.preload only: no Lua files, no native
 * libraries, no probing of the file system. */
static void restrict_package(lua_State* L)
{
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
    lua_getfield(L, -1, "searchers");
    lua_createtable(L, 1, 0);
    lua_rawgeti(L, -2, 1); /* the preload searcher comes first */
    lua_rawseti(L, -2, 1);
    lua_setfield(L, -3, "searchers");
    lua_pop(L, 2);
}

/* os.getenv(name): checks its argument as the stock one does. */
static int script_getenv(lua_State* L)
{
    (void)luaL_checkstring(L, 1);
    lua_pushnil(L);
    return 1;
}

static void restrict_library(lua_State* L, const char* name, const char* const* kept)
{
    lua_getglobal(L, name);
    TESK__script_keep_only(L, -1, &kept, 1);
    lua_pop(L, 1);
}

void TESK__script_openlibs(lua_State* L)
{
    for (const luaL_Reg* lib = session_libs; lib->func; lib++) {
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }
    /* The globals and package.loaded share each library table, so the
     * restrictions reach require("os") as well. */
    restrict_base(L);
    restrict_package(L);
    restrict_library(L, LUA_OSLIBNAME, os_kept);
    restrict_library(L, LUA_DBLIBNAME, debug_kept);
    lua_getglobal(L, LUA_STRLIBNAME);
    TESK__script_replace_pattern_functions(L, -1);
    lua_pop(L, 1);
    lua_getglobal(L, LUA_OSLIBNAME);
    lua_pushcfunction(L, script_getenv);
    lua_setfield(L, -2, "getenv");
    lua_pop(L, 1);
}
