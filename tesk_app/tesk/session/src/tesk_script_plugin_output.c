/* tesk.output: the device's output plugin for session scripts.
 *
 * Each tesk.output.setup makes a setup record, which the plugin's setup
 * and lost callbacks carry; those may come on any thread and after the
 * session has ended, so the record counts who still holds it:
 * - the script side, until the setup is over for the script (teardown,
 *   failure, loss, or the state closing);
 * - the plugin, until it has called the setup callback (exactly once);
 * - the plugin again from a successful setup until the lost callback came
 *   or a teardown of its token succeeded (after which none comes);
 * - every callback posted to the session, until it ran or was dropped.
 * The script's callbacks table lives in the registry under the record's
 * address while the script side holds the record. */
#include "tesk/tesk_device.h"
#include "tesk/tesk_log.h"
#include "tesk/tesk_plugin_output.h"
#include "tesk/tesk_script.h"
#include "tesk_script_plugin.h"

#include <lauxlib.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#define REGISTRY_PLUGIN "tesk_output_plugin"
#define REGISTRY_SETUP "tesk_output_plugin_setup_token"
#define REGISTRY_LISTENER "tesk_output_plugin_message_listener_state"

static const char* const SAMPLE_TYPES[] = {"pcm", "dsd"};
static const char* const SAMPLE_SUBTYPES[] = {"none", "mqa", "mqa_core"};

typedef struct CallbackState {
    lua_State* L;
    TESK__SessionLink* link;
    uv_mutex_t lock; /* guards everything below */
    int token;
    ZC__Status last_setup_status;
    char* lost_reason; /* JSON text or NULL */
    size_t refs;
    bool is_dead; /* the script side's reference is dropped */
    bool lost_armed; /* the plugin holds a reference for a lost callback */
} CallbackState;

static TESK__OutputPlugin* plugin_of(lua_State* L)
{
    return TESK__script_get_registry(L, REGISTRY_PLUGIN);
}

static TESK__Log* log_of(lua_State* L)
{
    return TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_LOG);
}

/* --- Setup records ----------------------------------------------------- */

/* NULL without memory. */
static CallbackState* state_new(lua_State* L)
{
    CallbackState* state = ZC__new0(ZC__allocator_default(NULL), CallbackState, 1);
    if (state == NULL || uv_mutex_init(&state->lock) != 0) {
        ZC__free(ZC__allocator_default(NULL), state);
        return NULL;
    }
    state->L = L;
    state->link = TESK__session_get_link(TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_SESSION));
    state->token = TESK__OUTPUT_TOKEN_INVALID;
    state->refs = 2; /* the script side and the pending setup callback */
    return state;
}

static void state_free(CallbackState* state)
{
    TESK__session_link_release(state->link);
    free(state->lost_reason);
    uv_mutex_destroy(&state->lock);
    ZC__free(ZC__allocator_default(NULL), state);
}

static void state_unref(CallbackState* state)
{
    uv_mutex_lock(&state->lock);
    bool last = --state->refs == 0;
    uv_mutex_unlock(&state->lock);
    if (last) {
        state_free(state);
    }
}

/* A teardown of the record's token succeeded: no lost callback follows. */
static void state_disarm(CallbackState* state)
{
    uv_mutex_lock(&state->lock);
    bool last = false;
    if (state->lost_armed) {
        state->lost_armed = false;
        last = --state->refs == 0;
    }
    uv_mutex_unlock(&state->lock);
    if (last) {
        state_free(state);
    }
}

/* Session thread: the setup is over for the script. Forgets its callbacks
 * table and drops the script side's reference, once. */
static void state_end(CallbackState* state)
{
    uv_mutex_lock(&state->lock);
    bool drop = !state->is_dead;
    state->is_dead = true;
    uv_mutex_unlock(&state->lock);
    if (drop) {
        lua_pushnil(state->L);
        lua_rawsetp(state->L, LUA_REGISTRYINDEX, state);
        state_unref(state);
    }
}

static bool is_current(lua_State* L, const CallbackState* state)
{
    return TESK__script_get_registry(L, REGISTRY_SETUP) == state;
}

static int state_token(CallbackState* state)
{
    uv_mutex_lock(&state->lock);
    int token = state->token;
    uv_mutex_unlock(&state->lock);
    return token;
}

/* Pushes the callbacks table's function name, or returns false with
 * nothing pushed once the table is gone. */
static bool push_callback(CallbackState* state, const char* name)
{
    lua_State* L = state->L;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, state) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    return true;
}

static void drop_posted(TESK__Session* session, void* userdata)
{
    (void)session;
    state_unref(userdata);
}

static void ev_setup(TESK__Session* session, void* userdata)
{
    CallbackState* state = userdata;
    lua_State* L = state->L;
    uv_mutex_lock(&state->lock);
    ZC__Status status = state->last_setup_status;
    int token = state->token;
    uv_mutex_unlock(&state->lock);
    if (push_callback(state, "on_setup")) {
        if (status == ZC__STATUS_SUCCESS) {
            lua_pushboolean(L, 1);
            lua_pushinteger(L, token);
        } else {
            lua_pushboolean(L, 0);
            lua_pushstring(L, ZC__status_to_string(status));
        }
        (void)TESK__session_lua_pcall(session, 2, 0); /* a failure is reported there */
    }
    if (status != ZC__STATUS_SUCCESS) {
        /* Only this setup's own record: a newer setup stays current. */
        if (is_current(L, state)) {
            TESK__script_set_registry(L, REGISTRY_SETUP, NULL);
        }
        state_end(state);
    }
    state_unref(state);
}

static void on_setup_done(void* userdata, ZC__Status status, int token)
{
    CallbackState* state = userdata;
    uv_mutex_lock(&state->lock);
    /* The plugin's setup reference passes to the post. */
    state->last_setup_status = status;
    state->token = status == ZC__STATUS_SUCCESS ? token : TESK__OUTPUT_TOKEN_INVALID;
    if (status == ZC__STATUS_SUCCESS) {
        ++state->refs;
        state->lost_armed = true;
    }
    uv_mutex_unlock(&state->lock);
    TESK__session_link_post(state->link, ev_setup, state, drop_posted);
}

static void ev_lost(TESK__Session* session, void* userdata)
{
    CallbackState* state = userdata;
    lua_State* L = state->L;
    uv_mutex_lock(&state->lock);
    char* reason = state->lost_reason;
    state->lost_reason = NULL;
    uv_mutex_unlock(&state->lock);
    if (push_callback(state, "on_output_lost")) {
        if (reason != NULL) {
            lua_pushstring(L, reason);
        } else {
            lua_pushnil(L);
        }
        (void)TESK__session_lua_pcall(session, 1, 0); /* a failure is reported there */
    }
    free(reason);
    if (is_current(L, state)) {
        TESK__OutputPlugin* plugin = plugin_of(L);
        ZC__status_ignore(plugin->teardown(plugin, state_token(state))); /* the output is gone already */
        TESK__script_set_registry(L, REGISTRY_SETUP, NULL);
    }
    state_end(state);
    state_unref(state);
}

static void on_output_lost(void* userdata, json_t* reason)
{
    CallbackState* state = userdata;
    char* text = TESK__plugin_json_text(reason);
    uv_mutex_lock(&state->lock);
    /* The plugin's lost reference passes to the post. */
    if (state->lost_armed) {
        state->lost_armed = false;
    } else {
        ++state->refs;
    }
    free(state->lost_reason);
    state->lost_reason = text;
    uv_mutex_unlock(&state->lock);
    TESK__session_link_post(state->link, ev_lost, state, drop_posted);
}

/* --- Formats ----------------------------------------------------------- */

static const char* name_of(const char* const* names, size_t count, unsigned value)
{
    return value < count ? names[value] : names[0];
}

static void push_format(lua_State* L, const TESK__StreamFormat* format)
{
    lua_createtable(L, 0, 6);
    lua_pushstring(
        L, name_of(SAMPLE_TYPES, sizeof SAMPLE_TYPES / sizeof SAMPLE_TYPES[0], (unsigned)format->sample_type));
    lua_setfield(L, -2, "sample_type");
    lua_pushinteger(L, format->sample_rate);
    lua_setfield(L, -2, "sample_rate");
    lua_pushinteger(L, format->bits_per_sample);
    lua_setfield(L, -2, "bits_per_sample");
    lua_pushinteger(L, format->channels);
    lua_setfield(L, -2, "channels");
    lua_pushstring(L, name_of(SAMPLE_SUBTYPES, sizeof SAMPLE_SUBTYPES / sizeof SAMPLE_SUBTYPES[0],
                          (unsigned)format->sample_subtype));
    lua_setfield(L, -2, "sample_subtype");
    if (format->mqa_original_sample_rate != 0) {
        lua_pushinteger(L, format->mqa_original_sample_rate);
        lua_setfield(L, -2, "mqa_original_sample_rate");
    }
}

/* Pushes the plugin's formats as an array; an empty one and a WARNING when
 * the plugin cannot tell them. */
static void push_supported_formats(lua_State* L, TESK__OutputPlugin* plugin)
{
    ZC__Allocator* alloc = ZC__allocator_default(NULL);
    size_t count = 0;
    TESK__StreamFormat* formats = NULL;
    ZC__Status status = plugin->get_supported_formats(plugin, alloc, &count, &formats);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(log_of(L), TESK__LOG_LEVEL_WARNING, "[session] output plugin: get_supported_formats failed: %s",
            ZC__status_to_string(status));
        count = 0;
    }
    lua_createtable(L, count < INT32_MAX ? (int)count : 0, 0);
    for (size_t i = 0; i < count; ++i) {
        push_format(L, &formats[i]);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    if (status == ZC__STATUS_SUCCESS) {
        ZC__free(alloc, formats);
    }
}

/* --- The script's functions -------------------------------------------- */

static int check_token(lua_State* L, int index)
{
    lua_Integer token = luaL_checkinteger(L, index);
    /* Tokens are ints; anything else is none the plugin ever gave. */
    return token >= INT32_MIN && token <= INT32_MAX ? (int)token : TESK__OUTPUT_TOKEN_INVALID;
}

static void raise_if_failed(lua_State* L, ZC__Status status)
{
    if (status != ZC__STATUS_SUCCESS) {
        TESK__plugin_raise_status(L, status);
    }
}

static int output_setup(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    TESK__StreamFormat format;
    luaL_checktype(L, 1, LUA_TTABLE);
    TESK__unpack_stream_format(L, 1, &format);
    luaL_checktype(L, 2, LUA_TTABLE);
    CallbackState* state = state_new(L);
    if (state == NULL) {
        return TESK__plugin_raise(L, "not enough memory");
    }
    lua_pushvalue(L, 2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, state);
    TESK__script_set_registry(L, REGISTRY_SETUP, state);
    plugin->setup(plugin, &format, on_setup_done, state, on_output_lost, state);
    return 0;
}

static int output_teardown(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    int token = check_token(L, 1);
    raise_if_failed(L, plugin->teardown(plugin, token));
    CallbackState* current = TESK__script_get_registry(L, REGISTRY_SETUP);
    if (current != NULL && state_token(current) == token) {
        state_disarm(current);
        TESK__script_set_registry(L, REGISTRY_SETUP, NULL);
        state_end(current);
    }
    return 0;
}

static ZC__Status use_teardown_reason(void* plugin, json_t* reason)
{
    return ((TESK__OutputPlugin*)plugin)->force_teardown(plugin, reason);
}

static int output_force_teardown(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    size_t length = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : NULL;
    raise_if_failed(L, TESK__plugin_use_json(L, text, length, "Invalid JSON", use_teardown_reason, plugin));
    return 0;
}

static int output_start(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    int token = check_token(L, 1);
    int64_t wall_time = luaL_checkinteger(L, 2);
    int64_t stream_sample = luaL_checkinteger(L, 3);
    TESK__Stream* stream = TESK__script_check_stream(L, 4);
    raise_if_failed(L, plugin->start(plugin, token, wall_time, stream_sample, stream));
    return 0;
}

static int output_stop(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    raise_if_failed(L, plugin->stop(plugin, check_token(L, 1)));
    return 0;
}

static int output_get_local_time(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    int64_t time = 0;
    raise_if_failed(L, plugin->get_local_time(plugin, check_token(L, 1), &time));
    lua_pushinteger(L, time);
    return 1;
}

static int output_get_output_delay(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    int token = check_token(L, 1);
    if (plugin->get_output_delay == NULL) {
        lua_pushnil(L);
        return 1;
    }
    int64_t delay = 0;
    raise_if_failed(L, plugin->get_output_delay(plugin, token, &delay));
    lua_pushinteger(L, delay);
    return 1;
}

/* A number truncated toward zero into int64, saturating (NaN: 0), so that
 * no script value makes the conversion undefined. */
static int64_t number_to_int64(lua_Number value)
{
    if (isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (value <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return (int64_t)value;
}

static int output_set_remote_time(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    int token = check_token(L, 1);
    int64_t offset = number_to_int64(luaL_checknumber(L, 2));
    raise_if_failed(L, plugin->set_remote_time(plugin, token, offset, lua_toboolean(L, 3)));
    return 0;
}

static ZC__Status use_message(void* plugin, json_t* message)
{
    return ((TESK__OutputPlugin*)plugin)->send_message(plugin, message);
}

static int output_send_message(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    TESK__plugin_check_nargs(L, 1);
    if (!lua_isstring(L, 1)) {
        return TESK__plugin_raise(L, "String argument expected");
    }
    if (plugin->send_message == NULL) {
        return 0;
    }
    size_t length;
    const char* text = lua_tolstring(L, 1, &length);
    /* The plugin's own status is not reported to scripts. */
    ZC__status_ignore(TESK__plugin_use_json(L, text, length, "Invalid JSON", use_message, plugin));
    return 0;
}

static int output_refresh_supported_formats(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    TESK__plugin_push_table(L, "output");
    if (!lua_istable(L, -1)) {
        return 0;
    }
    push_supported_formats(L, plugin);
    lua_setfield(L, -2, "supported_formats");
    return 0;
}

/* --- Messages and the table's end -------------------------------------- */

static void on_message(void* userdata, json_t* message)
{
    TESK__plugin_listener_post_text(userdata, "output", "message_handlers", message);
}

static int output_gc(lua_State* L)
{
    TESK__OutputPlugin* plugin = plugin_of(L);
    TESK__PluginListener* listener = TESK__script_get_registry(L, REGISTRY_LISTENER);
    TESK__script_set_registry(L, REGISTRY_LISTENER, NULL);
    if (listener != NULL) {
        ZC__status_ignore(plugin->remove_message_listener(plugin, on_message, listener)); /* nothing left to do */
        TESK__plugin_listener_delete(listener);
    }
    CallbackState* current = TESK__script_get_registry(L, REGISTRY_SETUP);
    if (current != NULL) {
        /* The output plays for nobody once the session is gone. */
        if (plugin->teardown(plugin, state_token(current)) == ZC__STATUS_SUCCESS) {
            state_disarm(current);
        }
        TESK__script_set_registry(L, REGISTRY_SETUP, NULL);
        state_end(current);
    }
    return 0;
}

bool TESK__script_init_plugin_output(lua_State* L, TESK__Device* device)
{
    static const luaL_Reg functions[] = {
        {"setup", output_setup},
        {"teardown", output_teardown},
        {"force_teardown", output_force_teardown},
        {"start", output_start},
        {"stop", output_stop},
        {"send_message", output_send_message},
        {"get_local_time", output_get_local_time},
        {"get_output_delay", output_get_output_delay},
        {"set_remote_time", output_set_remote_time},
        {"refresh_supported_formats", output_refresh_supported_formats},
        {NULL, NULL},
    };
    TESK__OutputPlugin* plugin = TESK__device_get_output_plugin(device);
    if (plugin == NULL) {
        TESK__script_init_unsupported_plugin(L, "output");
        return true;
    }
    TESK__PluginListener* listener = NULL;
    if (plugin->add_message_listener != NULL) {
        listener = TESK__plugin_listener_new(L);
        if (listener == NULL) {
            return false;
        }
    }
    TESK__script_set_registry(L, REGISTRY_PLUGIN, plugin);
    lua_newtable(L);
    static const char* const flags[]
        = {"is_supported", "is_refresh_supported_formats_supported", "is_get_output_delay_supported"};
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, flags[i]);
    }
    lua_newtable(L);
    lua_setfield(L, -2, "message_handlers");
    push_supported_formats(L, plugin);
    lua_setfield(L, -2, "supported_formats");
    if (listener != NULL) {
        TESK__script_set_registry(L, REGISTRY_LISTENER, listener);
        ZC__status_ignore(plugin->add_message_listener(plugin, on_message, listener)); /* fails only without memory */
    }
    json_t* info = NULL;
    ZC__Status status = plugin->get_info(plugin, &info);
    TESK__plugin_set_info(L, status, info, "output");
    luaL_setfuncs(L, functions, 0);
    TESK__plugin_publish(L, "output", output_gc);
    return true;
}
