/* The device: the endpoint's loop and what runs on it. */
#include "tesk/tesk_device.h"

#include "tesk/tesk_base.h"
#include "zcore/zc_guid.h"
#include "zcore/zc_list.h"
#include "zcore/zc_netutil.h"
#include "zcore/zc_status.h"

#include <stdio.h>
#include <string.h>

// Runs one endpoint: a control server and network discovery share a single libuv loop, which the
// device owns and a caller's thread drives. Starting goes through phase 0, which opens the sockets
// and announces the endpoint, then phase 1, which blocks in the loop. Discovery queries that name
// the same service are answered with the server's bound port and the info keys. A stop may come
// from another thread: it clears the running flag under the lock and wakes the loop, which does
// the closing itself. Connected client types are counted under the same lock, and a callback is
// told when the set of names changes.
typedef struct ClientType {
    // The entry's own copy, freed together with the entry.
    char* name;
    // Connections now open for this name. It is at least 1 while the entry is in the list, because
    // the notice that brings it to 0 also removes the entry.
    int count;
} ClientType;

struct TESK__Device {
    ZC__Allocator* alloc;
    // Guards is_running, async_stop, networkstatus, the plugin pointers, and the client types with
    // their callback.
    uv_mutex_t lock;
    TESK__Log* log;
    TESK__Discovery* discovery;
    TESK__Server* server;
    TESK__Info* info;
    ZC__NetworkStatus* networkstatus;
    bool is_running;
    // Held by value, and discovery and the server keep its address, so the device must stay where
    // it was allocated.
    uv_loop_t loop;
    bool disable_discovery;
    // The four plugins are borrowed: the device hands the pointers out under the lock but does not
    // delete them.
    TESK__OutputPlugin* output;
    TESK__VolumePlugin* volume;
    TESK__TransportPlugin* transport;
    TESK__SourceSelectionPlugin* source_selection;
    ZC__List client_types;
    TESK__ClientTypesCallback client_types_cb;
    void* client_types_userdata;
    /* Carries a stop from any thread to the loop. It is created by run
     * phase 0 on the loop's own thread, since creating a handle while the
     * loop runs elsewhere is not safe, and closed by the stop step. */
    uv_async_t* async_stop;
    // Created before everything else in TESK__device_new and deleted just before the device's own
    // memory.
    ZC__MemoryBudget* script_memory;
};

/* --- Describing the endpoint ------------------------------------------- */

typedef struct InfoCopy {
    TESK__DiscoveryMessage* message;
    // The first failure. Once it is set, later keys are skipped, so it is not overwritten by a
    // success.
    ZC__Status status;
} InfoCopy;

// The info walk offers no way to stop early from here, so after a failure the remaining keys pass
// through without effect.
static void copy_info_value(const char* key, const char* value, void* userdata)
{
    InfoCopy* copy = userdata;
    if (copy->status == ZC__STATUS_SUCCESS) {
        copy->status = TESK__discovery_message_set(copy->message, key, value);
    }
}

/* "service_id", "tcp_port" and every info key. */
static ZC__Status describe(TESK__Device* self, TESK__DiscoveryMessage* message, int port)
{
    // An int needs at most 11 characters and the terminator, so 20 bytes cannot truncate it.
    char port_text[20];
    snprintf(port_text, sizeof port_text, "%d", port);
    InfoCopy copy = {message, TESK__discovery_message_set(message, "service_id", TESK__SERVICE_GUID_STRING)};
    if (copy.status == ZC__STATUS_SUCCESS) {
        copy.status = TESK__discovery_message_set(message, "tcp_port", port_text);
    }
    TESK__info_foreach(self->info, copy_info_value, &copy);
    return copy.status;
}

// Builds the message from the server's real port and broadcasts it. Each step runs only if the one
// before succeeded, and the message is deleted on both outcomes, since the broadcast works on its
// own serialized copy.
static ZC__Status announce(TESK__Device* self)
{
    TESK__DiscoveryMessage* message = NULL;
    int port = 0;
    ZC__Status status = TESK__discovery_message_new(self->alloc, &message);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    status = TESK__server_get_bound_port(self->server, &port);
    if (status == ZC__STATUS_SUCCESS) {
        status = describe(self, message, port);
    }
    if (status == ZC__STATUS_SUCCESS) {
        ZC__String text;
        ZC__string_init(&text, self->alloc);
        TESK__discovery_message_append_to_string(message, &text);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[device] announcing %s", text.str);
        ZC__string_destroy(&text);
        status = TESK__discovery_broadcast(self->discovery, message);
    }
    TESK__discovery_message_delete(message);
    return status;
}

// A failed announcement is not fatal: the endpoint can still be found by answering queries in
// on_query.
static void announce_or_warn(TESK__Device* self)
{
    ZC__Status status = announce(self);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_WARNING, "[device] announce failed: %s", ZC__status_to_string(status));
    }
}

// Called by discovery for each query it dispatches. Queries for other services are dropped
// silently, as they are normal traffic on a shared port.
static void on_query(TESK__Discovery* discovery, TESK__DiscoveryMessage* query, void* userdata)
{
    (void)discovery;
    TESK__Device* self = userdata;
    ZC__Guid mine;
    ZC__Guid asked;
    if (ZC__guid_init_string(&mine, TESK__SERVICE_GUID_STRING) != 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_CRITICAL, "[device] I can't parse my own service guid");
        return;
    }
    const char* service_id = TESK__discovery_message_get(query, "service_id");
    // The ids are compared as parsed values, not as text. A query with no "service_id", or with
    // one that does not parse, gets no answer.
    if (service_id == NULL || ZC__guid_init_string(&asked, service_id) != 0 || !ZC__guid_equals(&mine, &asked)) {
        return;
    }
    TESK__DiscoveryMessage* response = NULL;
    // The response is made from the query, and TESK__discovery_respond later takes both the
    // destination and the transaction id from it.
    ZC__Status status = TESK__discovery_message_new_response(self->alloc, query, &response);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[device] failed to create discovery response: %s",
            ZC__status_to_string(status));
        return;
    }
    int port = 0;
    status = TESK__server_get_bound_port(self->server, &port);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[device] failed to get bound port: %s",
            ZC__status_to_string(status));
    } else if (describe(self, response, port) == ZC__STATUS_SUCCESS) {
        /* A lost answer is logged by discovery; the core asks again. */
        ZC__status_ignore(TESK__discovery_respond(self->discovery, response));
    }
    TESK__discovery_message_delete(response);
}

static void on_network_change(void* userdata)
{
    TESK__Device* self = userdata;
    uv_mutex_lock(&self->lock);
    // TESK__device_stop can clear the flag from another thread, so it is copied under the lock. A
    // notice that finds the device stopped must not open discovery's sockets again.
    bool running = self->is_running;
    uv_mutex_unlock(&self->lock);
    if (!running) {
        return;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "Network Status Changed. Refreshing Discovery");
    /* Only "not running", and starting it again is what follows. */
    ZC__status_ignore(TESK__discovery_stop(self->discovery));
    // Starting again reads the interfaces afresh, so sockets open on the addresses the host has
    // now. The announcement follows only on success, because broadcasting requires a running
    // discovery.
    if (TESK__discovery_start(self->discovery) == ZC__STATUS_SUCCESS) {
        announce_or_warn(self);
    }
}

/* --- Life cycle -------------------------------------------------------- */

ZC__Status TESK__device_new(ZC__Allocator* allocator, TESK__Log* log, TESK__Device** out_device)
{
    ZC__ASSERT(out_device != NULL);
    TESK__static_init();
    allocator = ZC__allocator_default(allocator);
    TESK__Device* self = ZC__new0(allocator, TESK__Device, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = log;
    self->script_memory = ZC__memory_budget_new(allocator, TESK__DEVICE_SCRIPT_MEMORY_BUDGET);
    if (self->script_memory == NULL) {
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    // Until the loop exists there is nothing to drain, so the two failures up to here just free
    // memory. Later ones go through the longer clean-up below.
    if (uv_loop_init(&self->loop) != 0) {
        ZC__memory_budget_delete(self->script_memory);
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    ZC__Status status = TESK__info_new(allocator, log, &self->info);
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__discovery_new(allocator, log, &self->loop, &self->discovery);
    }
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__server_new(allocator, self, &self->loop, &self->server);
    }
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__discovery_add_message_callback(self->discovery, on_query, self);
    }
    // Created last, so that the failure path below has no mutex to destroy.
    if (status == ZC__STATUS_SUCCESS && uv_mutex_init(&self->lock) != 0) {
        status = ZC__STATUS_UNEXPECTED_ERROR;
    }
    if (status != ZC__STATUS_SUCCESS) {
        TESK__server_delete(self->server);
        TESK__discovery_delete(self->discovery);
        TESK__info_delete(self->info);
        // Deleting only requests that handles close. This turn of the loop runs their close
        // callbacks, without which uv_loop_close would report UV_EBUSY and the memory they hold
        // would stay allocated.
        uv_run(&self->loop, UV_RUN_DEFAULT);
        uv_loop_close(&self->loop);
        ZC__memory_budget_delete(self->script_memory);
        ZC__free(allocator, self);
        return status;
    }
    ZC__list_init(&self->client_types, allocator);
    *out_device = self;
    return ZC__STATUS_SUCCESS;
}

/* The caller holds the device lock. */
static void close_async_stop(TESK__Device* self)
{
    // libuv still uses the handle until the close callback, so the memory is released there and
    // not here. The release function takes the handle's address, which is also the start of the
    // allocation.
    uv_close((uv_handle_t*)self->async_stop, (uv_close_cb)ZC__allocator_free_impl);
    self->async_stop = NULL;
}

// Runs on the loop's thread after TESK__device_stop wakes it. It closes discovery, the server and
// finally its own handle. With no active handles left, uv_run returns and phase 1 ends.
static void on_stop(uv_async_t* handle)
{
    TESK__Device* self = handle->data;
    if (!self->disable_discovery) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[device] stopping discovery");
        /* Only "not running": a network change that failed to restart it. */
        ZC__status_ignore(TESK__discovery_stop(self->discovery));
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[device] stopping server");
    /* Runs only while the device runs, and so does the server. */
    ZC__status_ignore(TESK__server_stop(self->server));
    /* TESK__device_stop reads the handle under the lock on its own thread. */
    uv_mutex_lock(&self->lock);
    close_async_stop(self);
    uv_mutex_unlock(&self->lock);
}

ZC__Status TESK__device_run_phase0(TESK__Device* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    ZC__Status status = ZC__STATUS_SUCCESS;
    int port = 0;
    // Checked under the lock, so of two threads starting the same device only one goes on.
    if (self->is_running) {
        status = TESK__DEVICE_RUN_STATUS_ALREADY_RUNNING;
        goto out;
    }
    /* The handle is released with free(), whatever the device's allocator. */
    self->async_stop = ZC__allocator_malloc_impl(sizeof *self->async_stop);
    if (self->async_stop == NULL) {
        status = ZC__STATUS_OUT_OF_MEMORY;
        goto out;
    }
    // An active async handle also keeps the loop alive, so phase 1 does not return merely because
    // nothing else is pending.
    if (uv_async_init(&self->loop, self->async_stop, on_stop) != 0) {
        ZC__allocator_free_impl(self->async_stop);
        self->async_stop = NULL;
        status = ZC__STATUS_UNEXPECTED_ERROR;
        goto out;
    }
    self->async_stop->data = self;
    // The server starts before discovery because the announcement and the answers carry its bound
    // port.
    status = TESK__server_start(self->server);
    if (status != ZC__STATUS_SUCCESS) {
        close_async_stop(self);
        goto out;
    }
    // The number is not used here. The call makes sure the server can report a port before
    // discovery begins to advertise it.
    status = TESK__server_get_bound_port(self->server, &port);
    if (status == ZC__STATUS_SUCCESS && !self->disable_discovery) {
        status = TESK__discovery_start(self->discovery);
    }
    // A discovery that failed to start has closed its own sockets, so only the server and the stop
    // handle need undoing.
    if (status != ZC__STATUS_SUCCESS) {
        /* Started just above: stopping it cannot fail. */
        ZC__status_ignore(TESK__server_stop(self->server));
        close_async_stop(self);
        goto out;
    }
    if (!self->disable_discovery) {
        announce_or_warn(self);
        // Watching begins once per run, since TESK__device_stop ends the watch and clears the
        // pointer. With discovery disabled there is no watch.
        if (self->networkstatus == NULL) {
            self->networkstatus = ZC__networkstatus_begin_watch(self->alloc, &self->loop, on_network_change, self);
        }
    }
    // Set last, so a failed start leaves the device stopped and TESK__device_stop does not touch a
    // handle that is already closing.
    self->is_running = true;
out:
    uv_mutex_unlock(&self->lock);
    return status;
}

// Blocks the calling thread for the whole run. It needs a successful phase 0 first: without active
// handles uv_run would return at once and this would report success.
ZC__Status TESK__device_run_phase1(TESK__Device* self)
{
    ZC__ASSERT(self != NULL);
    // In this mode the result is 0 once no handle or request is active, and nonzero if uv_stop
    // ended the loop while some still were.
    int rc = uv_run(&self->loop, UV_RUN_DEFAULT);
    if (rc != 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[device] failed to start main uv loop: %d", rc);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[device] run exited successfully");
    return ZC__STATUS_SUCCESS;
}

// For callers that need no word between a successful start and the blocking part. Those that do
// call the two phases themselves.
ZC__Status TESK__device_run(TESK__Device* self)
{
    ZC__Status status = TESK__device_run_phase0(self);
    return status != ZC__STATUS_SUCCESS ? status : TESK__device_run_phase1(self);
}

// Only requests the stop: it returns before on_stop has run, and the end of phase 1 is what shows
// that the loop is finished. A second call gets the "not running" status.
ZC__Status TESK__device_stop(TESK__Device* self)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    if (!self->is_running) {
        uv_mutex_unlock(&self->lock);
        return TESK__DEVICE_STOP_STATUS_NOT_RUNNING;
    }
    self->is_running = false;
    if (self->networkstatus != NULL) {
        ZC__networkstatus_end_watch(self->networkstatus);
        self->networkstatus = NULL;
    }
    // uv_async_send is the libuv call that other threads may make on a loop. The lock is held
    // across it so that on_stop cannot close the handle in the meantime.
    uv_async_send(self->async_stop);
    uv_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}

static void on_rebind(TESK__Server* server, void* userdata)
{
    TESK__Device* self = userdata;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "self %p server %p", (void*)self, (void*)server);
    ZC__Status status = TESK__server_rebind(server);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[device] rebinding the control server failed: %s",
            ZC__status_to_string(status));
    }
}

// Leaves the work to the server's post queue instead of rebinding on the caller's thread. The
// caller gets no result: a failed post is logged here, a failed rebind in on_rebind.
void TESK__device_rebind(TESK__Device* self)
{
    ZC__ASSERT(self != NULL);
    if (self->server != NULL) {
        ZC__Status status = TESK__server_post(self->server, on_rebind, self);
        if (status != ZC__STATUS_SUCCESS) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
                "[device] cannot rebind the control server: %s", ZC__status_to_string(status));
        }
    }
}

// Call it before phase 0. The flag is read both when starting and in on_stop, so setting it during
// a run would leave a started discovery unstopped. Nothing turns it off again.
void TESK__device_disable_discovery(TESK__Device* self)
{
    ZC__ASSERT(self != NULL);
    self->disable_discovery = true;
}

static void log_live_handle(uv_handle_t* handle, void* userdata)
{
    TESK__Device* self = userdata;
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_DEBUG, "[device]    live handle %p type=%d", (void*)handle, (int)handle->type);
}

// The loop is closed first and the objects that used it are deleted afterwards. A closed loop has
// no handles left, so discovery's hold count is zero by then and it is freed at once.
void TESK__device_delete(TESK__Device* self)
{
    if (self == NULL) {
        return;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "deleting device");
    for (;;) {
        int rc = uv_loop_close(&self->loop);
        if (rc == 0) {
            break;
        }
        if (rc != UV_EBUSY) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[device] failed to close uv loop: %s", uv_strerror(rc));
            break;
        }
        // Waits 100 ms between attempts, and the lines logged below show which handles keep the
        // loop busy.
        ZC__usleep(100 * 1000);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[device] retrying uv_loop_close because of UV_EBUSY");
        uv_walk(&self->loop, log_live_handle, self);
        /* Handles that are only closing need a turn of the loop to finish. */
        uv_run(&self->loop, UV_RUN_NOWAIT);
    }
    TESK__info_delete(self->info);
    TESK__discovery_delete(self->discovery);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "deleting server");
    TESK__server_delete(self->server);
    void* data = NULL;
    // Entries remain here when disconnect notices never came for them. The name is freed before
    // the entry that points to it.
    while (ZC__list_shift_full(&self->client_types, &data)) {
        ClientType* type = data;
        ZC__free(self->alloc, type->name);
        ZC__free(self->alloc, type);
    }
    uv_mutex_destroy(&self->lock);
    ZC__memory_budget_delete(self->script_memory);
    ZC__free(self->alloc, self);
}

// The operations can be replaced only while the device is stopped, so they belong before phase 0.
void TESK__device_set_session_ops(TESK__Device* self, const TESK__SessionOps* ops)
{
    ZC__ASSERT(self != NULL && !self->is_running);
    TESK__server_set_session_ops(self->server, ops);
}

/* --- Fields ------------------------------------------------------------ */

TESK__Log* TESK__device_get_log(TESK__Device* self)
{
    return self->log;
}

// The device keeps ownership of what these getters return, so the pointers are good only until
// TESK__device_delete. The log is the exception: it belongs to whoever passed it in.
TESK__Info* TESK__device_get_info(TESK__Device* self)
{
    return self->info;
}

ZC__MemoryBudget* TESK__device_get_script_memory_budget(TESK__Device* self)
{
    return self->script_memory;
}

TESK__Server* TESK__device_get_server(TESK__Device* self)
{
    return self->server;
}

TESK__Discovery* TESK__device_get_discovery(TESK__Device* self)
{
    return self->discovery;
}

// The arguments are a name part, a type and a member: parentheses would break them.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PLUGIN_ACCESSORS(kind, type, field)                                                                  \
    void TESK__device_set_##kind##_plugin(TESK__Device* self, type* plugin)                                \
    {                                                                                                        \
        uv_mutex_lock(&self->lock);                                                                          \
        self->field = plugin;                                                                                \
        uv_mutex_unlock(&self->lock);                                                                        \
    }                                                                                                        \
    type* TESK__device_get_##kind##_plugin(TESK__Device* self)                                             \
    {                                                                                                        \
        uv_mutex_lock(&self->lock);                                                                          \
        type* plugin = self->field;                                                                          \
        uv_mutex_unlock(&self->lock);                                                                        \
        return plugin;                                                                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)

PLUGIN_ACCESSORS(output, TESK__OutputPlugin, output)
PLUGIN_ACCESSORS(volume, TESK__VolumePlugin, volume)
PLUGIN_ACCESSORS(transport, TESK__TransportPlugin, transport)
PLUGIN_ACCESSORS(source_selection, TESK__SourceSelectionPlugin, source_selection)

/* --- Client types ------------------------------------------------------ */

static ClientType* find_client_type(TESK__Device* self, const char* name)
{
    // Walks the list, comparing names exactly, case included. The caller holds the lock, as the
    // entry returned could otherwise be removed by another thread.
    for (ZC__ListIter it = ZC__list_begin(&self->client_types); it != ZC__list_end(&self->client_types);
         it = ZC__listiter_next(it)) {
        ClientType* type = ZC__listiter_data(it);
        if (strcmp(type->name, name) == 0) {
            return type;
        }
    }
    return NULL;
}

/* Returns whether the set of names changed. */
static bool count_client_type(TESK__Device* self, const char* name, bool connected)
{
    ClientType* type = find_client_type(self, name);
    if (type != NULL) {
        if (connected) {
            type->count++;
            return false;
        }
        // With two connections of one name, the count goes 1, 2, 1, 0. Only the first connect and
        // the last disconnect change the set and return true.
        if (--type->count > 0) {
            return false;
        }
        ZC__list_remove_by_data(&self->client_types, type);
        ZC__free(self->alloc, type->name);
        ZC__free(self->alloc, type);
        return true;
    }
    if (!connected) {
        return false; /* sessions always pair their notices */
    }
    type = ZC__new0(self->alloc, ClientType, 1);
    if (type != NULL) {
        type->name = ZC__allocator_strdup(self->alloc, name);
        type->count = 1;
    }
    // Covers three failures at once: no entry, no name, or no room in the list. The connection
    // then goes uncounted, and its later disconnect finds no entry and is ignored.
    if (type == NULL || type->name == NULL || !ZC__list_push(&self->client_types, type)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[device] cannot record client type %s", name);
        if (type != NULL) {
            ZC__free(self->alloc, type->name);
            ZC__free(self->alloc, type);
        }
        return false;
    }
    return true;
}

// Updates the count and copies the names under the lock, then calls the callback without it. The
// callback may therefore call back into the device, and it sees a list that other threads cannot
// change.
void TESK__device_notify_client_type(TESK__Device* self, const char* client_type, bool connected)
{
    ZC__ASSERT(self != NULL && client_type != NULL);
    uv_mutex_lock(&self->lock);
    bool changed = count_client_type(self, client_type, connected);
    bool wanted = changed && self->client_types_cb != NULL;
    TESK__ClientTypesCallback callback = wanted ? self->client_types_cb : NULL;
    void* userdata = self->client_types_userdata;
    int count = 0;
    char** names = NULL;
    if (callback != NULL) {
        size_t total = self->client_types.length;
        // When the last name has gone there is nothing to allocate, and the callback is told of 0
        // names with a NULL array.
        names = total > 0 ? ZC__allocator_alloc_array(self->alloc, total, sizeof *names, true) : NULL;
        if (total > 0 && names == NULL) {
            callback = NULL;
        }
        for (ZC__ListIter it = ZC__list_begin(&self->client_types); names != NULL && it != ZC__list_end(&self->client_types);
             it = ZC__listiter_next(it)) {
            names[count] = ZC__allocator_strdup(self->alloc, ((ClientType*)ZC__listiter_data(it))->name);
            // A partial list is not reported. count still covers just the copies that were made,
            // so the loop at the end frees exactly those.
            if (names[count] == NULL) {
                callback = NULL;
                break;
            }
            count++;
        }
    }
    uv_mutex_unlock(&self->lock);
    if (callback != NULL) {
        callback(userdata, count, (const char* const*)names);
    } else if (wanted) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[device] cannot report client types: out of memory");
    }
    // The names are lent for the duration of the call, so a callback that wants to keep them must
    // copy them.
    for (int i = 0; i < count; ++i) {
        ZC__free(self->alloc, names[i]);
    }
    ZC__free(self->alloc, names);
}

// Takes effect from the next change: the names already present are not reported at registration. A
// NULL callback turns reporting off.
ZC__Status TESK__device_set_client_types_callback(
    TESK__Device* self, TESK__ClientTypesCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    uv_mutex_lock(&self->lock);
    self->client_types_cb = callback;
    self->client_types_userdata = userdata;
    uv_mutex_unlock(&self->lock);
    return ZC__STATUS_SUCCESS;
}
