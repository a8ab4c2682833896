/* A session: one control connection's scripts, on a thread of their own.
 *
 * The thread runs the Lua state's event loop. Work reaches it through the
 * post queue (scripts, messages, anything a binding posts) and ends through
 * the stop wake-up, which the releasing thread fires after asking the
 * runtime to interrupt whatever Lua code runs. Releasing never waits for
 * the script: it cuts the session off from its callbacks and leaves the
 * rest (shutdown handlers, closing the Lua state) to the session's own
 * thread, which a later join collects. A script stuck where the stop
 * request cannot reach it therefore costs its own thread, never the
 * device's loop. Errors of message handlers,
 * shutdown handlers and loop callbacks, and a loop the script stopped
 * itself, are failures: the server closes the connection. A loaded
 * script's own errors are only its load's answer. */
#include "tesk_session_internal.h"

#include "tesk/tesk_device.h"
#include "tesk/tesk_script.h"
#include "tesk/tesk_script_buffer.h"
#include "tesk/tesk_script_luv.h"
#include "tesk/tesk_script_state.h"
#include "zcore/zc_list.h"
#include "zcore/zc_netutil.h"
#include "zcore/zc_post_queue.h"

#include <lauxlib.h>
#include <luv/luv.h>
#include <string.h>

/* A released session whose thread has not been joined yet. */
typedef struct Retired {
    struct Retired* next; /* guarded by the registry lock */
    TESK__Device* device;
    uv_thread_t tid;
    bool done; /* the thread has released the session; guarded by the registry lock */
} Retired;

struct TESK__Session {
    ZC__Allocator* alloc;
    TESK__Log* log;
    uv_loop_t* loop;
    uv_async_t async_stop;
    uv_mutex_t lock;
    uv_cond_t released_cond; /* with lock: the thread waits for its release */
    bool is_running;
    bool released; /* guarded by lock */
    Retired* retired; /* made with the thread, handed to the registry on release */
    uv_thread_t tid;
    /* Held while any callback below runs, so that once release has set
     * detached no callback runs or is running. */
    uv_mutex_t callback_lock;
    bool detached; /* guarded by callback_lock */
    TESK__SessionMessageCallback message_cb;
    void* message_userdata;
    TESK__SessionFailureCallback failure_cb;
    void* failure_userdata;
    lua_State* lua;
    struct sockaddr_storage addr;
    char displayaddr[ZC__MAX_ADDR_LEN];
    bool ran_shutdown_handlers;
    TESK__Device* device;
    char* client_type;
    /* Counts the undelivered messages against their bound; items of
     * outside posters carry no drop function (their data stays theirs). */
    ZC__PostQueue posts;
    bool stopping; /* set on the session thread by the stop callback */
    bool handles_closed;
    /* What plugin callbacks hold instead of the session (made with it). */
    TESK__SessionLink* link;
};

/* Plugin callbacks may come on any thread, also after the session ended:
 * they reach it only through this record, which the session marks dead
 * before its post queue goes, and which lives as long as anyone holds it. */
struct TESK__SessionLink {
    uv_mutex_t lock;
    size_t refs; /* guarded by lock */
    TESK__Session* session; /* NULL once the session has ended; guarded by lock */
};

typedef struct RunScriptState {
    TESK__SessionRunScriptCallback cb;
    void* userdata;
    TESK__Script* script;
} RunScriptState;

static const char* const ON_SCRIPT_ERROR = "function on_script_error(emsg)\n"
                                           "  tesk.log.error('script error: ' .. tostring(emsg))\n"
                                           "  tesk.log.error(debug.traceback())\n"
                                           "end\n";

/* --- Calls into the scripts -------------------------------------------- */

static void log_memory_error(TESK__Session* self)
{
    /* Lua calls no message handler for a memory error. */
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[lua@%p] [%s] script error: not enough memory",
        (void*)self->lua, self->displayaddr);
}

/* The protected call under on_script_error; returns lua_pcall's status and
 * leaves the results, or nothing on error. */
static int script_call(TESK__Session* self, int nargs, int nreturns)
{
    lua_State* L = self->lua;
    int base = lua_gettop(L) - nargs;
    lua_getglobal(L, "on_script_error");
    lua_insert(L, base);
    int status = TESK__script_pcall(L, nargs, nreturns, base);
    if (status == LUA_ERRMEM) {
        log_memory_error(self);
    }
    if (status != LUA_OK) {
        lua_pop(L, 1); /* the error value */
    }
    lua_remove(L, base);
    return status;
}

bool TESK__session_lua_pcall(TESK__Session* self, int nargs, int nreturns)
{
    if (script_call(self, nargs, nreturns) == LUA_OK) {
        return true;
    }
    /* An interruption by our own stop is no failure of the script's. */
    if (!self->stopping) {
        TESK__session_fail(self);
    }
    return false;
}

/* Errors of the loop's callbacks. */
static void on_callback_error(lua_State* L, const char* message, void* userdata)
{
    TESK__Session* self = userdata;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[lua@%p] [%s] script error: %s", (void*)L, self->displayaddr,
        message != NULL ? message : "(no message)");
    if (!self->stopping) {
        TESK__session_fail(self);
    }
}

void TESK__session_run_handlers(
    TESK__Session* self, const char* table, const char* field, TESK__SessionPushArgs push_args, void* arg)
{
    lua_State* L = self->lua;
    lua_getglobal(L, "tesk");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, table);
    } else {
        lua_pushnil(L);
    }
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, field);
    } else {
        lua_pushnil(L);
    }
    if (!lua_istable(L, -1)) {
        lua_pop(L, 3);
        return;
    }
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        /* key, value: call a copy of the value, keep the key for next. */
        lua_pushvalue(L, -1);
        lua_remove(L, -2);
        int nargs = push_args != NULL ? push_args(L, arg) : 0;
        (void)TESK__session_lua_pcall(self, nargs, 0);
    }
    lua_pop(L, 3);
}

static void run_shutdown_handlers(TESK__Session* self)
{
    if (self->ran_shutdown_handlers) {
        return;
    }
    self->ran_shutdown_handlers = true;
    TESK__session_run_handlers(self, "session", "shutdown_handlers", NULL, NULL);
}

/* --- The thread and its wake-ups --------------------------------------- */

static void close_handles(TESK__Session* self)
{
    if (!self->handles_closed) {
        self->handles_closed = true;
        uv_close((uv_handle_t*)&self->async_stop, NULL);
        ZC__post_queue_close(&self->posts);
    }
}

static void on_stop(uv_async_t* handle)
{
    TESK__Session* self = handle->data;
    self->stopping = true;
    TESK__script_begin_shutdown(self->lua);
    uv_stop(self->loop);
    run_shutdown_handlers(self);
    close_handles(self);
}

static void run_post(void* owner, const ZC__PostItem* item, bool is_drop)
{
    ((TESK__SessionCallback)(is_drop ? item->drop : item->fn))(owner, item->userdata);
}

/* --- Release and teardown ---------------------------------------------- */

static uv_once_t registry_once = UV_ONCE_INIT;
static uv_mutex_t registry_lock;
static Retired* registry; /* guarded by registry_lock */

static void registry_init(void)
{
    if (uv_mutex_init(&registry_lock) != 0) {
        abort(); /* only when the system is out of resources at start */
    }
}

/* Joins and forgets the retired threads that are done (all == false) or
 * every retired thread of the device (all == true). */
static void join_retired(TESK__Device* device, bool all)
{
    uv_once(&registry_once, registry_init);
    for (;;) {
        Retired* found = NULL;
        uv_mutex_lock(&registry_lock);
        for (Retired** link = &registry; *link != NULL; link = &(*link)->next) {
            if (all ? (*link)->device == device : (*link)->done) {
                found = *link;
                *link = found->next;
                break;
            }
        }
        uv_mutex_unlock(&registry_lock);
        if (found == NULL) {
            return;
        }
        (void)uv_thread_join(&found->tid); /* fails only for a thread not joinable, which ours are */
        ZC__free(ZC__allocator_default(NULL), found);
    }
}

/* Everything but the thread: on the session's own thread once released,
 * or on the releasing thread when the session never ran. */
static void teardown(TESK__Session* self)
{
    /* A loop that ended without the stop step (never started, or stopped
     * by the script) still has the wake-ups. */
    close_handles(self);
    if (self->loop != NULL) { /* NULL when the state could not be set up */
        uv_run(self->loop, UV_RUN_NOWAIT);
    }
    /* From here on plugin callbacks drop what they carry. */
    if (self->link != NULL) {
        uv_mutex_lock(&self->link->lock);
        self->link->session = NULL;
        uv_mutex_unlock(&self->link->lock);
    }
    /* Queued work that never ran: the records it carries are the
     * session's to release (messages and scripts). */
    ZC__post_queue_destroy(&self->posts);
    if (self->client_type != NULL) {
        TESK__device_notify_client_type(self->device, self->client_type, false);
        ZC__free(self->alloc, self->client_type);
    }
    /* Closing the state undoes the plugin bindings (their tables' __gc). */
    TESK__script_state_delete(self->lua);
    TESK__session_link_release(self->link);
    uv_cond_destroy(&self->released_cond);
    uv_mutex_destroy(&self->callback_lock);
    uv_mutex_destroy(&self->lock);
    ZC__free(self->alloc, self);
}

static void thread_body(void* arg)
{
    TESK__Session* self = arg;
    (void)TESK__script_run_loop(self->lua);
    if (!self->stopping) {
        /* The script stopped the loop itself: nothing would answer any
         * more, so the connection goes. */
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "[session] [%s] script stopped the session's loop", self->displayaddr);
        TESK__session_fail(self);
    }
    run_shutdown_handlers(self);
    uv_mutex_lock(&self->lock);
    while (!self->released) {
        uv_cond_wait(&self->released_cond, &self->lock);
    }
    uv_mutex_unlock(&self->lock);
    Retired* retired = self->retired;
    teardown(self);
    uv_mutex_lock(&registry_lock);
    retired->done = true;
    uv_mutex_unlock(&registry_lock);
}

/* --- Life cycle -------------------------------------------------------- */

/* Runs one of the session's own chunks while the state is built. Outside
 * the guard, so that the budget never refuses an allocation half-way
 * through opening the event-loop binding: the set-up is counted, and
 * judged as a whole afterwards (TESK__script_state_fits). */
static bool run_builtin(TESK__Session* self, const char* code)
{
    lua_State* L = self->lua;
    int status = luaL_loadbuffer(L, code, strlen(code), "line");
    if (status == LUA_OK) {
        status = lua_pcall(L, 0, 0, 0);
    }
    if (status != LUA_OK) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[session] [%s] cannot be set up: %s",
            self->displayaddr, lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(no message)");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

/* The state with the binding and the error reporter, ready for the
 * bindings' tables; false (logged) when it cannot be had. */
static bool set_up_state(TESK__Session* self)
{
    if (!run_builtin(self, "uv = require('luv')") || !run_builtin(self, ON_SCRIPT_ERROR)) {
        return false;
    }
    if (!TESK__script_state_fits(self->lua)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
            "[session] [%s] cannot be set up: the scripts' memory budget is used up", self->displayaddr);
        return false;
    }
    self->loop = luv_loop(self->lua);
    return self->loop != NULL;
}

ZC__Status TESK__session_new(
    ZC__Allocator* allocator, TESK__Device* device, const struct sockaddr* addr, TESK__Session** out_session)
{
    ZC__ASSERT(device != NULL && addr != NULL && out_session != NULL);
    allocator = ZC__allocator_default(allocator);
    TESK__Session* self = ZC__new0(allocator, TESK__Session, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = TESK__device_get_log(device);
    self->device = device;
    if (uv_mutex_init(&self->lock) != 0) {
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    if (uv_mutex_init(&self->callback_lock) != 0) {
        uv_mutex_destroy(&self->lock);
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    if (uv_cond_init(&self->released_cond) != 0) {
        uv_mutex_destroy(&self->callback_lock);
        uv_mutex_destroy(&self->lock);
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    memcpy(&self->addr, addr,
        addr->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in));
    ZC__sockaddr_to_string(addr, self->displayaddr);
    ZC__Status status
        = ZC__post_queue_init(&self->posts, allocator, self, run_post, TESK__SESSION_MAX_QUEUED_MESSAGES);
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__script_state_new_in_budget(
            allocator, TESK__device_get_script_memory_budget(device), &self->lua);
        if (status != ZC__STATUS_SUCCESS) {
            ZC__post_queue_destroy(&self->posts);
        }
    }
    if (status != ZC__STATUS_SUCCESS) {
        uv_cond_destroy(&self->released_cond);
        uv_mutex_destroy(&self->callback_lock);
        uv_mutex_destroy(&self->lock);
        ZC__free(allocator, self);
        return status;
    }
    lua_State* L = self->lua;
    TESK__script_set_error_callback(L, on_callback_error, self);
    TESK__script_set_registry(L, TESK__SCRIPT_REGISTRY_SESSION, self);
    TESK__script_set_registry(L, TESK__SCRIPT_REGISTRY_LOG, self->log);
    lua_newtable(L);
    lua_setglobal(L, "tesk");
    /* Fails when the sessions that run take the whole budget: this one
     * alone fails, and the server closes its connection. */
    status = set_up_state(self) ? ZC__post_queue_open(&self->posts, self->loop) : ZC__STATUS_OUT_OF_MEMORY;
    if (status == ZC__STATUS_SUCCESS && uv_async_init(self->loop, &self->async_stop, on_stop) != 0) {
        ZC__post_queue_close(&self->posts);
        status = ZC__STATUS_UNEXPECTED_ERROR;
    }
    if (status != ZC__STATUS_SUCCESS) {
        self->handles_closed = true; /* none open, or the queue's closed above */
        teardown(self);
        return status;
    }
    self->async_stop.data = self;
    self->link = ZC__new0(ZC__allocator_default(NULL), TESK__SessionLink, 1);
    if (self->link == NULL || uv_mutex_init(&self->link->lock) != 0) {
        ZC__free(ZC__allocator_default(NULL), self->link);
        self->link = NULL;
        close_handles(self);
        teardown(self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->link->refs = 1;
    self->link->session = self;

    TESK__script_init_misc(L);
    TESK__script_init_buffer(L);
    TESK__script_init_stream(L);
    TESK__script_init_log(L);
    TESK__script_init_session(L, self, addr);
    TESK__script_init_info(L, self);
    if (!TESK__script_init_plugin_output(L, device) || !TESK__script_init_plugin_volume(L, device)
        || !TESK__script_init_plugin_source_selection(L, device)
        || !TESK__script_init_plugin_transport(L, device)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
            "[session] [%s] cannot be set up: no memory for the plugins", self->displayaddr);
        close_handles(self);
        teardown(self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[session] [%s] created: %p (%p)", self->displayaddr,
        (void*)self, (void*)self->loop);
    *out_session = self;
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__session_set_failure_callback(
    TESK__Session* self, TESK__SessionFailureCallback callback, void* userdata)
{
    uv_mutex_lock(&self->lock);
    ZC__Status status = self->is_running ? TESK__SESSION_STATUS_ALREADY_RUNNING : ZC__STATUS_SUCCESS;
    uv_mutex_unlock(&self->lock);
    if (status == ZC__STATUS_SUCCESS) {
        uv_mutex_lock(&self->callback_lock);
        self->failure_cb = callback;
        self->failure_userdata = userdata;
        uv_mutex_unlock(&self->callback_lock);
    }
    return status;
}

ZC__Status TESK__session_set_message_callback(
    TESK__Session* self, TESK__SessionMessageCallback callback, void* userdata)
{
    uv_mutex_lock(&self->lock);
    ZC__Status status = self->is_running ? TESK__SESSION_STATUS_ALREADY_RUNNING : ZC__STATUS_SUCCESS;
    uv_mutex_unlock(&self->lock);
    if (status == ZC__STATUS_SUCCESS) {
        uv_mutex_lock(&self->callback_lock);
        self->message_cb = callback;
        self->message_userdata = userdata;
        uv_mutex_unlock(&self->callback_lock);
    }
    return status;
}

ZC__Status TESK__session_start(TESK__Session* self)
{
    uv_mutex_lock(&self->lock);
    ZC__Status status = ZC__STATUS_SUCCESS;
    uv_mutex_lock(&self->callback_lock);
    bool has_message_cb = self->message_cb != NULL;
    uv_mutex_unlock(&self->callback_lock);
    if (!has_message_cb) {
        status = TESK__SESSION_STATUS_PRECONDITION_NOT_MET;
    } else if (self->is_running) {
        status = TESK__SESSION_STATUS_ALREADY_RUNNING;
    } else {
        self->is_running = true;
    }
    uv_mutex_unlock(&self->lock);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    /* Made now, so that releasing never needs memory. */
    self->retired = ZC__new0(ZC__allocator_default(NULL), Retired, 1);
    int rc = self->retired == NULL ? UV_ENOMEM : uv_thread_create(&self->tid, thread_body, self);
    if (rc != 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[session] [%s] error creating thread: %s",
            self->displayaddr, uv_strerror(rc));
        ZC__free(ZC__allocator_default(NULL), self->retired);
        self->retired = NULL;
        uv_mutex_lock(&self->lock);
        self->is_running = false;
        uv_mutex_unlock(&self->lock);
        return rc == UV_ENOMEM ? ZC__STATUS_OUT_OF_MEMORY : ZC__STATUS_UNEXPECTED_ERROR;
    }
    self->retired->device = self->device;
    self->retired->tid = self->tid;
    return ZC__STATUS_SUCCESS;
}

static void release(TESK__Session* self)
{
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_TRACE, "[session] [%s] destroying session", self->displayaddr);
    uv_mutex_lock(&self->callback_lock);
    self->detached = true;
    uv_mutex_unlock(&self->callback_lock);
    uv_mutex_lock(&self->lock);
    bool was_running = self->is_running;
    self->is_running = false;
    uv_mutex_unlock(&self->lock);
    if (!was_running) {
        teardown(self);
        return;
    }
    Retired* retired = self->retired;
    uv_once(&registry_once, registry_init);
    uv_mutex_lock(&registry_lock);
    retired->next = registry;
    registry = retired;
    uv_mutex_unlock(&registry_lock);
    TESK__script_request_stop(self->lua);
    (void)uv_async_send(&self->async_stop); /* open until the thread has run on_stop */
    /* From here on the session is the thread's. */
    uv_mutex_lock(&self->lock);
    self->released = true;
    uv_cond_signal(&self->released_cond);
    uv_mutex_unlock(&self->lock);
}

void TESK__session_release(TESK__Session* self)
{
    if (self == NULL) {
        return;
    }
    TESK__Device* device = self->device;
    release(self);
    /* Collect the threads of earlier sessions that have ended meanwhile. */
    join_retired(device, false);
}

void TESK__session_join_released(TESK__Device* device)
{
    join_retired(device, true);
}

void TESK__session_delete(TESK__Session* self)
{
    if (self == NULL) {
        return;
    }
    TESK__Device* device = self->device;
    release(self);
    join_retired(device, true);
}

/* --- Posting work ------------------------------------------------------ */

static ZC__Status post(
    TESK__Session* self, TESK__SessionCallback cb, void* userdata, TESK__SessionCallback drop, bool is_message)
{
    switch (ZC__post_queue_push(&self->posts, (ZC__PostFn)cb, userdata, (ZC__PostFn)drop, is_message)) {
    case ZC__POST_QUEUED:
        return ZC__STATUS_SUCCESS;
    case ZC__POST_FULL:
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[session] [%s] too many undelivered messages",
            self->displayaddr);
        TESK__session_fail(self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    case ZC__POST_CLOSED:
        return ZC__STATUS_CANCELED;
    case ZC__POST_NO_MEMORY:
        break;
    }
    return ZC__STATUS_OUT_OF_MEMORY;
}

ZC__Status TESK__session_post(TESK__Session* self, TESK__SessionCallback cb, void* userdata)
{
    return post(self, cb, userdata, NULL, false);
}

ZC__Status TESK__session_post_owned(
    TESK__Session* self, TESK__SessionCallback callback, void* userdata, TESK__SessionCallback drop)
{
    return post(self, callback, userdata, drop, false);
}

/* --- Plugin callbacks -------------------------------------------------- */

TESK__SessionLink* TESK__session_get_link(TESK__Session* self)
{
    TESK__SessionLink* link = self->link;
    uv_mutex_lock(&link->lock);
    ++link->refs;
    uv_mutex_unlock(&link->lock);
    return link;
}

void TESK__session_link_release(TESK__SessionLink* link)
{
    if (link == NULL) {
        return;
    }
    uv_mutex_lock(&link->lock);
    bool last = --link->refs == 0;
    uv_mutex_unlock(&link->lock);
    if (last) {
        uv_mutex_destroy(&link->lock);
        ZC__free(ZC__allocator_default(NULL), link);
    }
}

void TESK__session_link_post(
    TESK__SessionLink* link, TESK__SessionCallback callback, void* userdata, TESK__SessionCallback drop)
{
    /* Held across the push, so that the session cannot end (and destroy
     * its queue) between the check and the push. */
    uv_mutex_lock(&link->lock);
    ZC__Status status = link->session != NULL
        ? TESK__session_post_owned(link->session, callback, userdata, drop)
        : ZC__STATUS_CANCELED;
    uv_mutex_unlock(&link->lock);
    if (status != ZC__STATUS_SUCCESS) {
        drop(NULL, userdata);
    }
}

static void ev_run_script(TESK__Session* self, void* userdata)
{
    RunScriptState* state = userdata;
    TESK__Script* script = state->script;
    lua_State* L = self->lua;
    const char* name = script->name != NULL ? script->name : "<unknown>";
    ZC__Status status = ZC__STATUS_SUCCESS;
    char* error_text = NULL;
    if (script->module != NULL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[session] [%s] pre-loading lua module %s", self->displayaddr,
            script->module);
    } else {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[session] [%s] executing lua script", self->displayaddr);
    }
    if (luaL_loadbuffer(L, script->data, script->length, name) != LUA_OK) {
        status = TESK__SESSION_STATUS_INVALID_SCRIPT;
        error_text = ZC__allocator_strdup(self->alloc, lua_tostring(L, -1));
        lua_pop(L, 1);
    } else if (script->module != NULL) {
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "preload");
        lua_pushvalue(L, -3);
        lua_setfield(L, -2, script->module);
        lua_pop(L, 3);
    } else if (script_call(self, 0, 0) != LUA_OK) {
        status = TESK__SESSION_STATUS_INVALID_SCRIPT;
    }
    TESK__script_delete(script);
    uv_mutex_lock(&self->callback_lock);
    if (!self->detached) {
        state->cb(self, status, error_text, state->userdata);
    }
    uv_mutex_unlock(&self->callback_lock);
    ZC__free(self->alloc, error_text);
    ZC__free(self->alloc, state);
}

static void drop_run_script(TESK__Session* self, void* userdata)
{
    RunScriptState* state = userdata;
    TESK__script_delete(state->script);
    ZC__free(self->alloc, state);
}

ZC__Status TESK__session_run_script(
    TESK__Session* self, TESK__Script* script, TESK__SessionRunScriptCallback cb, void* userdata)
{
    RunScriptState* state = ZC__new(self->alloc, RunScriptState, 1);
    if (state == NULL) {
        TESK__script_delete(script);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    *state = (RunScriptState){cb, userdata, script};
    ZC__Status status = post(self, ev_run_script, state, drop_run_script, false);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__script_delete(script);
        ZC__free(self->alloc, state);
    }
    return status;
}

static int push_message(lua_State* L, void* arg)
{
    TESK__SessionMessage* message = arg;
    lua_pushinteger(L, (lua_Integer)message->message_type);
    lua_pushlstring(L, message->data != NULL ? (const char*)message->data : "", message->length);
    return 2;
}

static void ev_deliver(TESK__Session* self, void* userdata)
{
    TESK__SessionMessage* message = userdata;
    TESK__session_run_handlers(self, "session", "message_handlers", push_message, message);
    TESK__session_message_delete(message);
}

static void drop_message(TESK__Session* self, void* userdata)
{
    (void)self;
    TESK__session_message_delete(userdata);
}

ZC__Status TESK__session_process_message(TESK__Session* self, TESK__SessionMessage* message)
{
    ZC__Status status = post(self, ev_deliver, message, drop_message, true);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__session_message_delete(message);
    }
    return status;
}

/* --- What the bindings call -------------------------------------------- */

void TESK__session_send_message(TESK__Session* self, TESK__SessionMessage* message)
{
    uv_mutex_lock(&self->callback_lock);
    if (self->message_cb != NULL && !self->detached) {
        self->message_cb(self, message, self->message_userdata);
        message = NULL;
    }
    uv_mutex_unlock(&self->callback_lock);
    TESK__session_message_delete(message);
}

void TESK__session_fail(TESK__Session* self)
{
    uv_mutex_lock(&self->callback_lock);
    if (self->failure_cb != NULL && !self->detached) {
        self->failure_cb(self, self->failure_userdata);
    }
    uv_mutex_unlock(&self->callback_lock);
}

void TESK__session_set_client_type(TESK__Session* self, const char* name)
{
    if (self->client_type != NULL) {
        TESK__device_notify_client_type(self->device, self->client_type, false);
        ZC__free(self->alloc, self->client_type);
        self->client_type = NULL;
    }
    if (name != NULL) {
        self->client_type = ZC__allocator_strdup(self->alloc, name);
        if (self->client_type != NULL) {
            TESK__device_notify_client_type(self->device, self->client_type, true);
        }
    }
}

const char* TESK__session_get_display_addr(TESK__Session* self)
{
    return self->displayaddr;
}

TESK__Device* TESK__session_get_device(TESK__Session* self)
{
    return self->device;
}

const TESK__SessionOps* TESK__session_ops(void)
{
    static const TESK__SessionOps ops = {
        .create = TESK__session_new,
        .set_failure_callback = TESK__session_set_failure_callback,
        .set_message_callback = TESK__session_set_message_callback,
        .start = TESK__session_start,
        .release = TESK__session_release,
        .run_script = TESK__session_run_script,
        .process_message = TESK__session_process_message,
        .join_released = TESK__session_join_released,
    };
    return &ops;
}
