/* tesk.transport: the device's transport plugin for session scripts. */
#include "tesk/tesk_device.h"
#include "tesk/tesk_plugin_transport.h"
#include "tesk/tesk_script.h"
#include "tesk_script_plugin.h"

#include <lauxlib.h>

/* Lets session scripts push status and artwork to the device's transport plugin, and passes the
   plugin's control messages to script handlers. Script calls check their arguments and then call
   the plugin directly, raising a failing status as a Lua error. In the other direction on_control
   gives the message to the shared listener helper. Init puts plugin and listener in the registry;
   the script functions read the plugin there, and the gc function takes the listener out again. */
#define REGISTRY_PLUGIN "tesk_transport_plugin"
#define REGISTRY_LISTENER "tesk_transport_plugin_callback_state"

static TESK__TransportPlugin* plugin_of(lua_State* L)
{
    return TESK__script_get_registry(L, REGISTRY_PLUGIN);
}

static ZC__Status use_status(void* plugin, json_t* status)
{
    return ((TESK__TransportPlugin*)plugin)->update_status(plugin, status);
}

static int transport_update_status(lua_State* L)
{
    TESK__TransportPlugin* plugin = plugin_of(L);
    /* Without the method the call does nothing and its arguments are not even checked, so scripts
       may call it without testing the support flag first. */
    if (plugin->update_status == NULL) {
        return 0;
    }
    TESK__plugin_check_nargs(L, 1);
    /* Tests the real type because lua_tolstring would also accept a number and convert it. */
    if (lua_type(L, 1) != LUA_TSTRING) {
        return TESK__plugin_raise(L, "invalid argument to update_status");
    }
    size_t length;
    const char* text = lua_tolstring(L, 1, &length);
    ZC__Status status = TESK__plugin_use_json(L, text, length, "invalid JSON", use_status, plugin);
    if (status != ZC__STATUS_SUCCESS) {
        return TESK__plugin_raise_status(L, status);
    }
    return 0;
}

static int transport_update_artwork(lua_State* L)
{
    TESK__TransportPlugin* plugin = plugin_of(L);
    if (plugin->update_artwork == NULL) {
        return 0;
    }
    ZC__Status status;
    /* An explicit nil passes no type, no data and length 0. A call without arguments is not nil to
       lua_isnil, so it ends up in the count check below. */
    if (lua_isnil(L, 1)) {
        status = plugin->update_artwork(plugin, NULL, NULL, 0);
    } else {
        TESK__plugin_check_nargs(L, 2);
        if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) {
            return TESK__plugin_raise(L, "invalid argument to update_artwork");
        }
        size_t length;
        /* The length travels with the pointer, so zero bytes inside the image survive. Both
           pointers belong to Lua strings that are held only by this call's stack. */
        const char* data = lua_tolstring(L, 2, &length);
        status = plugin->update_artwork(plugin, lua_tostring(L, 1), (const uint8_t*)data, length);
    }
    if (status != ZC__STATUS_SUCCESS) {
        return TESK__plugin_raise_status(L, status);
    }
    return 0;
}

static void on_control(void* userdata, json_t* control)
{
    TESK__plugin_listener_post_text(userdata, "transport", "control_handlers", control);
}

static int transport_gc(lua_State* L)
{
    TESK__PluginListener* listener = TESK__script_get_registry(L, REGISTRY_LISTENER);
    /* Emptying the slot first lets a second run find no listener and do nothing. */
    TESK__script_set_registry(L, REGISTRY_LISTENER, NULL);
    if (listener != NULL) {
        TESK__TransportPlugin* plugin = plugin_of(L);
        ZC__status_ignore(plugin->remove_control_listener(plugin, on_control, listener)); /* nothing left to do */
        TESK__plugin_listener_delete(listener);
    }
    return 0;
}

bool TESK__script_init_plugin_transport(lua_State* L, TESK__Device* device)
{
    static const luaL_Reg functions[] = {
        {"update_status", transport_update_status},
        {"update_artwork", transport_update_artwork},
        {NULL, NULL},
    };
    TESK__TransportPlugin* plugin = TESK__device_get_transport_plugin(device);
    if (plugin == NULL) {
        TESK__script_init_unsupported_plugin(L, "transport");
        return true;
    }
    /* Allocated before the registry or the stack is touched, so the false return leaves nothing to
       undo. */
    TESK__PluginListener* listener = TESK__plugin_listener_new(L);
    if (listener == NULL) {
        return false;
    }
    TESK__script_set_registry(L, REGISTRY_PLUGIN, plugin);
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "is_supported");
    lua_pushboolean(L, plugin->update_status != NULL);
    lua_setfield(L, -2, "is_update_status_supported");
    lua_pushboolean(L, plugin->update_artwork != NULL);
    lua_setfield(L, -2, "is_update_artwork_supported");
    lua_newtable(L);
    lua_setfield(L, -2, "control_handlers");
    json_t* info = NULL;
    ZC__Status status = plugin->get_info(plugin, &info);
    TESK__plugin_set_info(L, status, info, "transport");
    luaL_setfuncs(L, functions, 0);
    TESK__script_set_registry(L, REGISTRY_LISTENER, listener);
    ZC__status_ignore(plugin->add_control_listener(plugin, on_control, listener)); /* fails only without memory */
    TESK__plugin_publish(L, "transport", transport_gc);
    return true;
}
