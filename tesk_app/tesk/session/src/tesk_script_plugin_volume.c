/* tesk.volume: the device's volume plugin for session scripts. */
#include "tesk/tesk_device.h"
#include "tesk/tesk_script.h"
#include "tesk_script_plugin.h"

#include <lauxlib.h>
#include <math.h>
#include <string.h>

/* Gives session scripts volume and mute control over the device's plugin and keeps the state they
   see up to date. Setters run directly in the script's call: misuse and missing methods raise Lua
   errors, while the plugin's own status is dropped. Reports from the plugin are copied into the
   listener under its lock and posted to the session, where the event refreshes the table and runs
   the handlers. The listener has to be detached from the plugin before it is deleted, which the gc
   function takes care of. */
#define REGISTRY_PLUGIN "tesk_volume_plugin"
#define REGISTRY_LISTENER "tesk_volume_plugin_callback_state"

/* Indexed by the numeric volume type, so the order here must follow the enum's. */
static const char* const TYPE_NAMES[] = {"none", "number", "db", "incremental", "hidden_number"};

static TESK__VolumePlugin* plugin_of(lua_State* L)
{
    return TESK__script_get_registry(L, REGISTRY_PLUGIN);
}

static void push_state(lua_State* L, const TESK__VolumeState* state)
{
    /* Sized for the eight fields set below: the type, six numbers and the mute flag. */
    lua_createtable(L, 0, 8);
    unsigned type = (unsigned)state->volume_type;
    /* A negative type becomes huge once unsigned, so this one test catches it too: with five
       names, 5 and -1 both read "none". */
    lua_pushstring(L, type < sizeof TYPE_NAMES / sizeof TYPE_NAMES[0] ? TYPE_NAMES[type] : "none");
    lua_setfield(L, -2, "type");
    const struct {
        const char* name;
        double value;
    } numbers[] = {
        {"min", state->min_volume},
        {"max", state->max_volume},
        {"value", state->volume_value},
        {"db_min", state->db_min_volume},
        {"db_max", state->db_max_volume},
        {"step", state->volume_step},
    };
    for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
        lua_pushnumber(L, numbers[i].value);
        lua_setfield(L, -2, numbers[i].name);
    }
    lua_pushboolean(L, state->mute_value);
    lua_setfield(L, -2, "mute");
}

/* Adapter for TESK__session_run_handlers: builds a new table and returns 1, the number of values
   it pushed. */
static int push_state_arg(lua_State* L, void* arg)
{
    push_state(L, arg);
    return 1;
}

static int volume_set_volume(lua_State* L)
{
    TESK__plugin_check_nargs(L, 1);
    /* Also accepts a string that Lua can convert, such as "0.5", and raises an error for anything
       else. */
    double value = luaL_checknumber(L, 1);
    TESK__VolumePlugin* plugin = plugin_of(L);
    if (plugin->set_volume == NULL) {
        return TESK__plugin_raise(L, "set_volume is not implemented");
    }
    /* Only NaN is stopped here; infinities and numbers outside the reported range go on to the
       plugin. */
    if (isnan(value)) {
        /* No volume on any scale: the script's own fault, so it hears of it. */
        return TESK__plugin_raise_status(L, ZC__STATUS_INVALID_ARGUMENT);
    }
    /* Not reported to scripts: each plugin applies what its range holds. */
    ZC__status_ignore(plugin->set_volume(plugin, value));
    return 0;
}

static int volume_set_mute(lua_State* L)
{
    TESK__plugin_check_nargs(L, 1);
    TESK__VolumePlugin* plugin = plugin_of(L);
    if (plugin->set_mute == NULL) {
        return TESK__plugin_raise(L, "set_mute is not implemented");
    }
    /* Lua truth applies: only false and nil unmute, so passing 0 mutes. */
    ZC__status_ignore(plugin->set_mute(plugin, lua_toboolean(L, 1))); /* not reported to scripts */
    return 0;
}

static int volume_increment_volume(lua_State* L)
{
    static const struct {
        const char* word;
        TESK__VolumeIncrement direction;
    } hows[] = {{"up", TESK__VOLUME_INCREMENT_UP}, {"down", TESK__VOLUME_INCREMENT_DOWN}};
    TESK__plugin_check_nargs(L, 1);
    TESK__VolumePlugin* plugin = plugin_of(L);
    if (plugin->increment_volume == NULL) {
        return TESK__plugin_raise(L, "increment_volume is not implemented");
    }
    /* Anything but a string becomes "", which matches neither word and so ends in the error after
       the loop. */
    const char* how = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    for (size_t i = 0; i < sizeof hows / sizeof hows[0]; ++i) {
        if (strcmp(how, hows[i].word) == 0) {
            ZC__status_ignore(plugin->increment_volume(plugin, hows[i].direction)); /* not reported */
            return 0;
        }
    }
    return TESK__plugin_raise(L, "invalid value for 'how'");
}

static int volume_toggle_mute(lua_State* L)
{
    TESK__plugin_check_nargs(L, 0);
    TESK__VolumePlugin* plugin = plugin_of(L);
    if (plugin->toggle_mute == NULL) {
        return TESK__plugin_raise(L, "toggle_mute is not implemented");
    }
    ZC__status_ignore(plugin->toggle_mute(plugin)); /* not reported to scripts */
    return 0;
}

/* Session thread: the latest state becomes tesk.volume.state and goes to
 * every handler. A later report may have replaced it meanwhile, so
 * handlers see the latest state, possibly more than once. */
static void ev_state(TESK__Session* session, void* userdata)
{
    TESK__PluginListener* listener = userdata;
    lua_State* L = listener->L;
    uv_mutex_lock(&listener->lock);
    TESK__VolumeState state = listener->latest.volume;
    uv_mutex_unlock(&listener->lock);
    TESK__plugin_push_table(L, "volume");
    /* Setting a field on a value such as nil would raise an error here, so the update is skipped
       when the table is not there. The handlers still run. */
    if (lua_istable(L, -1)) {
        push_state(L, &state);
        lua_setfield(L, -2, "state");
    }
    lua_pop(L, 1);
    TESK__session_run_handlers(session, "volume", "state_change_handlers", push_state_arg, &state);
}

static void drop_state(TESK__Session* session, void* userdata)
{
    /* The listener is the binding's, freed when the state closes. */
    (void)session;
    (void)userdata;
}

/* The event carries only the listener, not the state, so the new value has to be stored before the
   post. The lock is released first, since it guards nothing but the copy. */
static void on_state(void* userdata, const TESK__VolumeState* state)
{
    TESK__PluginListener* listener = userdata;
    uv_mutex_lock(&listener->lock);
    listener->latest.volume = *state;
    uv_mutex_unlock(&listener->lock);
    TESK__session_link_post(listener->link, ev_state, listener, drop_state);
}

static int volume_gc(lua_State* L)
{
    TESK__PluginListener* listener = TESK__script_get_registry(L, REGISTRY_LISTENER);
    TESK__script_set_registry(L, REGISTRY_LISTENER, NULL);
    if (listener != NULL) {
        TESK__VolumePlugin* plugin = plugin_of(L);
        /* Must name the same function and listener as the add call in init, and must come before
           the delete, or the plugin would keep a pointer to freed memory. */
        ZC__status_ignore(plugin->remove_state_listener(plugin, on_state, listener)); /* nothing left to do */
        TESK__plugin_listener_delete(listener);
    }
    return 0;
}

/* Returns false only when the listener cannot be allocated. A device without a volume plugin still
   counts as success and gets the unsupported table. */
bool TESK__script_init_plugin_volume(lua_State* L, TESK__Device* device)
{
    static const luaL_Reg functions[] = {
        {"set_volume", volume_set_volume},
        {"set_mute", volume_set_mute},
        {"increment_volume", volume_increment_volume},
        {"toggle_mute", volume_toggle_mute},
        {NULL, NULL},
    };
    TESK__VolumePlugin* plugin = TESK__device_get_volume_plugin(device);
    if (plugin == NULL) {
        TESK__script_init_unsupported_plugin(L, "volume");
        return true;
    }
    TESK__PluginListener* listener = TESK__plugin_listener_new(L);
    if (listener == NULL) {
        return false;
    }
    TESK__script_set_registry(L, REGISTRY_PLUGIN, plugin);
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "is_supported");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "is_double_volume_supported");
    lua_newtable(L);
    lua_setfield(L, -2, "state_change_handlers");
    json_t* info = NULL;
    ZC__Status status = plugin->get_info(plugin, &info);
    TESK__plugin_set_info(L, status, info, "volume");
    luaL_setfuncs(L, functions, 0);
    /* Stored before the plugin learns of the listener, so that volume_gc can find it and detach
       it. */
    TESK__script_set_registry(L, REGISTRY_LISTENER, listener);
    ZC__status_ignore(plugin->add_state_listener(plugin, on_state, listener)); /* fails only without memory */
    TESK__VolumeState state;
    /* If get_state fails without writing, scripts see type "none", zeros for all numbers and mute
       false. */
    memset(&state, 0, sizeof state);
    ZC__status_ignore(plugin->get_state(plugin, &state)); /* a zero state stands for one it cannot tell */
    push_state(L, &state);
    lua_setfield(L, -2, "state");
    TESK__plugin_publish(L, "volume", volume_gc);
    return true;
}
