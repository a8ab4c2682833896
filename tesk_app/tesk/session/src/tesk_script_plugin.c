/* The parts the plugin bindings share: errors, JSON texts, publishing a
 * table, and the listener records whose callbacks post to the session. */
#include "tesk_script_plugin.h"

#include "tesk/tesk_log.h"
#include "tesk/tesk_script.h"
#include "tesk/tesk_script_json.h"
#include "tesk/tesk_script_state.h"
#include "zcore/zc_allocator.h"

#include <lauxlib.h>
#include <stdlib.h>
#include <string.h>

/* Carries values between session scripts and plugins. Inward, a script's JSON text is parsed,
   handed to a plugin function and released before any error is raised, because lua_error does not
   return. Outward, a plugin event becomes a malloc'd record posted through the listener's session
   link, and either ev_text or drop_text frees it. Publishing takes a finished table from the top
   of the stack and makes it reachable as a field of the global tesk. */
int TESK__plugin_raise(lua_State* L, const char* text)
{
    lua_pushstring(L, text);
    return lua_error(L);
}

int TESK__plugin_raise_status(lua_State* L, ZC__Status status)
{
    return TESK__plugin_raise(L, ZC__status_to_string(status));
}

/* Call it before pushing anything: lua_gettop equals the argument count only at function entry. */
void TESK__plugin_check_nargs(lua_State* L, int n)
{
    if (lua_gettop(L) != n) {
        TESK__plugin_raise(L, "invalid argument count");
    }
}

char* TESK__plugin_json_text(const json_t* value)
{
    return value != NULL ? json_dumps(value, JSON_ENCODE_ANY) : NULL;
}

ZC__Status TESK__plugin_use_json(lua_State* L, const char* text, size_t length, const char* invalid_json,
    TESK__PluginJsonUse use, void* plugin)
{
    TESK__ScriptJsonCharge charge;
    TESK__script_json_charge_begin(&charge, L);
    json_t* value = text != NULL ? json_loadb(text, length, JSON_DECODE_ANY, NULL) : NULL;
    /* A NULL text counts as parsed, so use still runs, with a NULL value. */
    bool parsed = text == NULL || value != NULL;
    ZC__Status status = parsed ? use(plugin, value) : ZC__STATUS_SUCCESS;
    /* Dropped before the raises below, which would jump past it. A use function that keeps the
       value needs its own reference. */
    json_decref(value);
    /* Checked before parsed, since running out of memory also makes a valid text fail to parse. */
    if (!TESK__script_json_charge_end(&charge)) {
        return TESK__script_raise_memory_error(L);
    }
    if (!parsed) {
        return TESK__plugin_raise(L, invalid_json);
    }
    return status;
}

/* Takes over the caller's reference to info, whatever the status. Success without a text gives nil
   but no warning. */
void TESK__plugin_set_info(lua_State* L, ZC__Status status, json_t* info, const char* kind)
{
    char* text = status == ZC__STATUS_SUCCESS ? TESK__plugin_json_text(info) : NULL;
    json_decref(info);
    if (text != NULL) {
        lua_pushstring(L, text);
        free(text);
    } else {
        if (status != ZC__STATUS_SUCCESS) {
            TESK__log_writef(TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_LOG), TESK__LOG_LEVEL_WARNING,
                "[session] %s plugin: get_info failed: %s", kind, ZC__status_to_string(status));
        }
        lua_pushnil(L);
    }
    lua_setfield(L, -2, "info");
}

void TESK__plugin_publish(lua_State* L, const char* name, lua_CFunction gc)
{
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    /* A script could otherwise call __gc itself, or take it off. */
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    /* Must come after __gc is set: Lua marks a table for finalization only if the field is present
       when the metatable is attached. */
    lua_setmetatable(L, -2);
    /* Anchored, so that a script dropping tesk[name] cannot undo the
     * binding while the session still runs. */
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
    lua_getglobal(L, "tesk");
    /* Turns the stack from table, tesk into tesk, table, so that lua_setfield consumes the table
       and the pop removes tesk. */
    lua_insert(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

void TESK__plugin_push_table(lua_State* L, const char* name)
{
    if (lua_getglobal(L, "tesk") == LUA_TTABLE) {
        lua_getfield(L, -1, name);
    } else {
        lua_pushnil(L);
    }
    /* Removes whatever lua_getglobal pushed, table or not, leaving exactly one value. */
    lua_remove(L, -2);
}

TESK__PluginListener* TESK__plugin_listener_new(lua_State* L)
{
    TESK__PluginListener* listener = ZC__new0(ZC__allocator_default(NULL), TESK__PluginListener, 1);
    if (listener == NULL) {
        return NULL;
    }
    /* Freed by hand on failure, as the delete function would destroy a mutex that was never
       initialised. */
    if (uv_mutex_init(&listener->lock) != 0) {
        ZC__free(ZC__allocator_default(NULL), listener);
        return NULL;
    }
    listener->L = L;
    listener->link = TESK__session_get_link(TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_SESSION));
    return listener;
}

/* The plugin must have stopped using the listener by now. Records already posted are unaffected:
   they hold no pointer to it. */
void TESK__plugin_listener_delete(TESK__PluginListener* listener)
{
    if (listener != NULL) {
        TESK__session_link_release(listener->link);
        uv_mutex_destroy(&listener->lock);
        ZC__free(ZC__allocator_default(NULL), listener);
    }
}

/* One message or control: where its handlers are and the text. */
typedef struct TextRecord {
    /* table and field are borrowed, so callers pass strings that outlive the post, such as
       literals. */
    const char* table;
    const char* field;
    char text[];
} TextRecord;

static int push_text(lua_State* L, void* arg)
{
    lua_pushstring(L, ((TextRecord*)arg)->text);
    return 1;
}

static void ev_text(TESK__Session* session, void* userdata)
{
    TextRecord* record = userdata;
    TESK__session_run_handlers(session, record->table, record->field, push_text, record);
    /* Only after the handlers ran, because push_text reads the text from the record. */
    free(record);
}

static void drop_text(TESK__Session* session, void* userdata)
{
    (void)session;
    free(userdata);
}

void TESK__plugin_listener_post_text(
    TESK__PluginListener* listener, const char* table, const char* field, const json_t* value)
{
    char* text = TESK__plugin_json_text(value);
    if (text == NULL) {
        return; /* no memory: the event is lost, nothing else is */
    }
    size_t length = strlen(text);
    /* One block for header and text, so a single free releases both; the text true takes 4 bytes
       plus the terminator. */
    TextRecord* record = malloc(sizeof *record + length + 1);
    if (record != NULL) {
        record->table = table;
        record->field = field;
        memcpy(record->text, text, length + 1);
        /* The record now belongs to the link and may already be freed on the session's thread, so
           it is not touched again. */
        TESK__session_link_post(listener->link, ev_text, record, drop_text);
    }
    free(text);
}
