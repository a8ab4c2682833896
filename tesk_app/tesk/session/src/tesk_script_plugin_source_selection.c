/* tesk.source_selection: the device's source-selection plugin for session
 * scripts. */
#include "tesk/tesk_device.h"
#include "tesk/tesk_script.h"
#include "tesk_script_plugin.h"

#include <lauxlib.h>
#include <stdlib.h>
#include <string.h>

/* Builds the script table source_selection on top of the device's plugin and carries the plugin's
   results back to script callbacks. A script call becomes a heap-allocated request whose
   completion is posted through the session link, so the script's callback runs from the posted
   event and not inside the plugin's own callback. State reports take a similar path but share one
   slot in the listener, guarded by its lock. Init puts plugin and listener in the Lua registry,
   and the gc function detaches the listener before deleting it. */
#define REGISTRY_PLUGIN "tesk_source_selection_plugin"
#define REGISTRY_LISTENER "tesk_source_selection_plugin_callback_state"

/* Indexed by the numeric value of the status, so the order here must follow the enum's. */
static const char* const STATUS_NAMES[] = {"selected", "not_selected", "indeterminate", "standby"};

/* One request_source or request_standby in flight. The script's callback
 * is kept in the registry under the record's address. */
typedef struct Request {
    lua_State* L;
    /* Taken in make_request and released in request_delete, so a completion can still be posted
       after the script call has returned. */
    TESK__SessionLink* link;
    ZC__Status status;
    char* info; /* JSON text or NULL */
} Request;

static TESK__SourceSelectionPlugin* plugin_of(lua_State* L)
{
    return TESK__script_get_registry(L, REGISTRY_PLUGIN);
}

static void push_state(lua_State* L, const TESK__SourceSelectionState* state)
{
    lua_createtable(L, 0, 1);
    unsigned status = (unsigned)state->status;
    /* The unsigned cast turns a negative status into a huge number, so one comparison covers both
       ends: with four names, 4 and -1 both give "indeterminate". */
    lua_pushstring(L, status < sizeof STATUS_NAMES / sizeof STATUS_NAMES[0] ? STATUS_NAMES[status] : "indeterminate");
    lua_setfield(L, -2, "status");
}

static int push_state_arg(lua_State* L, void* arg)
{
    push_state(L, arg);
    return 1;
}

/* Frees the link, the text and the record. The text goes back through free and the record through
   the ZC allocator it came from, so the two calls must not be swapped. */
static void request_delete(Request* request)
{
    TESK__session_link_release(request->link);
    free(request->info);
    ZC__free(ZC__allocator_default(NULL), request);
}

static void ev_request(TESK__Session* session, void* userdata)
{
    Request* request = userdata;
    lua_State* L = request->L;
    /* Fetches the callback as the function for the later pcall, then empties its slot. The slot's
       key is the request's address, which a later allocation may reuse, so this has to happen
       before the request is freed. */
    lua_rawgetp(L, LUA_REGISTRYINDEX, request);
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, request);
    /* The callback gets three arguments: a success flag, a status name or nil, and the info text
       or nil. A success without info arrives as true, nil, nil. */
    lua_pushboolean(L, request->status == ZC__STATUS_SUCCESS);
    if (request->status == ZC__STATUS_SUCCESS) {
        lua_pushnil(L);
    } else {
        lua_pushstring(L, ZC__status_to_string(request->status));
    }
    if (request->info != NULL) {
        lua_pushstring(L, request->info);
    } else {
        lua_pushnil(L);
    }
    /* Lua has copied both strings by now, so the request can go before the call, and an error in
       the callback cannot leak it. */
    request_delete(request);
    (void)TESK__session_lua_pcall(session, 3, 0); /* a failure is reported there */
}

static void drop_request(TESK__Session* session, void* userdata)
{
    (void)session;
    request_delete(userdata);
}

/* Touches no Lua state: it fills in the record and posts it. After the post the request belongs to
   the event and must not be read here again. */
static void on_request_done(void* userdata, ZC__Status status, json_t* info)
{
    Request* request = userdata;
    request->status = status;
    request->info = TESK__plugin_json_text(info);
    TESK__session_link_post(request->link, ev_request, request, drop_request);
}

typedef void (*RequestFn)(TESK__SourceSelectionPlugin* self, TESK__SourceSelectionRequestSourceCallback cb,
    void* userdata);

static int make_request(lua_State* L, TESK__SourceSelectionPlugin* plugin, RequestFn fn)
{
    Request* request = ZC__new0(ZC__allocator_default(NULL), Request, 1);
    if (request == NULL) {
        return TESK__plugin_raise(L, "not enough memory");
    }
    request->L = L;
    request->link = TESK__session_get_link(TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_SESSION));
    /* Cuts the stack to the callback, or pads it with nil when the script passed nothing. The
       callback is stored before fn runs because the completion may come at any moment from then
       on. */
    lua_settop(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, request);
    fn(plugin, on_request_done, request);
    return 0;
}

static int ss_request_source(lua_State* L)
{
    TESK__SourceSelectionPlugin* plugin = plugin_of(L);
    return make_request(L, plugin, plugin->request_source);
}

static int ss_request_standby(lua_State* L)
{
    TESK__SourceSelectionPlugin* plugin = plugin_of(L);
    /* This method is optional for a plugin, while request_source is called without such a test and
       has to be present. */
    if (plugin->request_standby == NULL) {
        return TESK__plugin_raise(L, "request_standby is not implemented");
    }
    return make_request(L, plugin, plugin->request_standby);
}

static void ev_state(TESK__Session* session, void* userdata)
{
    TESK__PluginListener* listener = userdata;
    lua_State* L = listener->L;
    /* Works from a copy so that the handlers run without the lock that on_state needs. If two
       reports arrive before the first event runs, both events read the second. */
    uv_mutex_lock(&listener->lock);
    TESK__SourceSelectionState state = listener->latest.source_selection;
    uv_mutex_unlock(&listener->lock);
    TESK__plugin_push_table(L, "source_selection");
    if (lua_istable(L, -1)) {
        push_state(L, &state);
        lua_setfield(L, -2, "state");
    }
    lua_pop(L, 1);
    TESK__session_run_handlers(session, "source_selection", "state_change_handlers", push_state_arg, &state);
}

static void drop_state(TESK__Session* session, void* userdata)
{
    /* The listener is the binding's, freed when the state closes. */
    (void)session;
    (void)userdata;
}

static void on_state(void* userdata, const TESK__SourceSelectionState* state)
{
    TESK__PluginListener* listener = userdata;
    uv_mutex_lock(&listener->lock);
    listener->latest.source_selection = *state;
    uv_mutex_unlock(&listener->lock);
    TESK__session_link_post(listener->link, ev_state, listener, drop_state);
}

static int ss_gc(lua_State* L)
{
    TESK__PluginListener* listener = TESK__script_get_registry(L, REGISTRY_LISTENER);
    TESK__script_set_registry(L, REGISTRY_LISTENER, NULL);
    if (listener != NULL) {
        TESK__SourceSelectionPlugin* plugin = plugin_of(L);
        ZC__status_ignore(plugin->remove_state_listener(plugin, on_state, listener)); /* nothing left to do */
        TESK__plugin_listener_delete(listener);
    }
    return 0;
}

bool TESK__script_init_plugin_source_selection(lua_State* L, TESK__Device* device)
{
    static const luaL_Reg functions[] = {
        {"request_source", ss_request_source},
        {"request_standby", ss_request_standby},
        {NULL, NULL},
    };
    TESK__SourceSelectionPlugin* plugin = TESK__device_get_source_selection_plugin(device);
    if (plugin == NULL) {
        TESK__script_init_unsupported_plugin(L, "source_selection");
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
    lua_pushboolean(L, plugin->request_standby != NULL);
    lua_setfield(L, -2, "is_standby_supported");
    lua_newtable(L);
    lua_setfield(L, -2, "state_change_handlers");
    json_t* info = NULL;
    ZC__Status status = plugin->get_info(plugin, &info);
    TESK__plugin_set_info(L, status, info, "source selection");
    luaL_setfuncs(L, functions, 0);
    TESK__script_set_registry(L, REGISTRY_LISTENER, listener);
    /* Attached before get_state is asked, so a change between the two calls is still reported
       through on_state. */
    ZC__status_ignore(plugin->add_state_listener(plugin, on_state, listener)); /* fails only without memory */
    TESK__SourceSelectionState state = {.status = TESK__SOURCE_SELECTION_STATUS_SELECTED};
    ZC__status_ignore(plugin->get_state(plugin, &state)); /* the zero state stands for one it cannot tell */
    push_state(L, &state);
    lua_setfield(L, -2, "state");
    TESK__plugin_publish(L, "source_selection", ss_gc);
    return true;
}
