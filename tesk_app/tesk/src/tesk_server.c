/* The control server: one listener, and per connection a frame reader, a
 * keep-alive timer and a session.
 *
 * Connections are only ever touched on the device loop. Session threads
 * reach a connection through the post queue, naming it by its serial
 * number rather than by pointer: by the time a posted message, failure or
 * script completion runs, its connection may be gone, and the number then
 * finds nothing, where a pointer would find freed (or reused) memory. */
#include "tesk/tesk_server.h"

#include "tesk/tesk_device.h"
#include "tesk/tesk_session_ops.h"
#include "tesk_control.h"
#include "zcore/zc_list.h"
#include "zcore/zc_netutil.h"
#include "zcore/zc_post_queue.h"
#include "zcore/zc_status.h"

#include <string.h>

#define LISTEN_BACKLOG 10

/* One connection, from accept until the last of its handles has closed. The session's callbacks
   get a plain pointer to it, so the session has to be released before the handles are closed. */
typedef struct Client {
    TESK__Server* server; /* first: a client pointer is the session callbacks' user data */
    /* The server may be released before the handles finish closing. */
    ZC__Allocator* alloc;
    /* Taken from next_client_id, which only counts up, so an event left over from one connection
       does not match a later one. */
    uint64_t id;
    uv_tcp_t sock;
    char displayaddr[ZC__MAX_ADDR_LEN];
    struct sockaddr_storage sockaddr;
    /* Set on accept and whenever bytes arrive; on_keepalive_tick measures the idle time from it.
       Sending does not move it. */
    int64_t last_active_ms;
    TESK__ControlReader reader;
    TESK__Session* session;
    bool is_destroying;
    bool keepalive;
    uv_timer_t keepalive_timer;
    int64_t keepalive_timeout_ms;
    /* The load_script requests the session has not answered yet, guarded
     * by the server's lock: added here, removed by the session thread. */
    ZC__List pending_scripts;
    /* Handles still to be closed before the client can be released. */
    int open_handles;
} Client;

/* The device, log, info and loop are borrowed: TESK__server_delete leaves them alone. bound_port
   is 0 whenever listener is NULL, also after a rebind that failed while the server runs. */
struct TESK__Server {
    ZC__Allocator* alloc;
    TESK__Device* device;
    TESK__Log* log;
    TESK__Info* info;
    uv_loop_t* loop;
    int bound_port;
    bool is_running;
    uv_tcp_t* listener;
    /* Holds only connections that are fully set up and not being destroyed, so its length is what
       the connection limit is checked against. */
    ZC__List clients;
    uint64_t next_client_id;
    const TESK__SessionOps* sessions; /* NULL: connections get no session */
    int64_t refusal_logged_ms; /* when refusals were last logged; 0: never */
    unsigned refused_unlogged; /* refusals since */
    uv_mutex_t lock; /* guards the clients' pending_scripts */
    ZC__PostQueue posts;
};

/* One write under way. libuv does not copy the bytes it is given, so the request, the buffer and
   the data share one block that lives until on_write frees it. */
typedef struct WriteState {
    Client* client;
    uv_buf_t buf;
    uv_write_t req;
    uint8_t bytes[]; /* header, then body */
} WriteState;

/* What a session thread hands to the loop about one connection. */
typedef struct SessionEvent {
    TESK__Server* server;
    uint64_t client_id;
    TESK__SessionMessage* message; /* an outgoing message, or NULL */
    uint32_t rid; /* a script completion: the request to answer */
    ZC__Status status;
    char* error_message;
} SessionEvent;

static int64_t now_ms(void)
{
    return ZC__now_ns() / 1000000;
}

static void destroy_client(Client* client);

static void free_handle(uv_handle_t* handle)
{
    ZC__free(handle->data, handle);
}

/* The server may be released before the close completes: the handle keeps
 * only the allocator that frees it. */
static void close_and_free(TESK__Server* self, uv_handle_t* handle)
{
    handle->data = self->alloc;
    uv_close(handle, free_handle);
}

/* --- Connections ------------------------------------------------------- */

static Client* find_client(TESK__Server* self, uint64_t id)
{
    for (ZC__ListIter it = ZC__list_begin(&self->clients); it != ZC__list_end(&self->clients);
         it = ZC__listiter_next(it)) {
        Client* client = ZC__listiter_data(it);
        if (client->id == id) {
            return client->is_destroying ? NULL : client;
        }
    }
    return NULL;
}

/* Runs once for each closed handle and releases the client on the last: open_handles goes 2, 1, 0
   for a full connection. When the socket could not be initialised, only the timer is closed and
   the count starts at 1. */
static void on_client_handle_closed(uv_handle_t* handle)
{
    Client* client = handle->data;
    if (--client->open_handles > 0) {
        return;
    }
    TESK__control_reader_destroy(&client->reader);
    ZC__list_destroy(&client->pending_scripts);
    ZC__free(client->alloc, client);
}

/* Closing the handles cancels the writes under way; their callbacks, and
 * every other callback of the handles, run before the close callbacks,
 * which release the client. */
static void close_client_handles(Client* client)
{
    uv_close((uv_handle_t*)&client->keepalive_timer, on_client_handle_closed);
    uv_close((uv_handle_t*)&client->sock, on_client_handle_closed);
}

/* Clearing the pointer makes a second call do nothing, as it does for a connection that has no
   session. */
static void release_session(Client* client)
{
    if (client->session != NULL) {
        client->server->sessions->release(client->session);
        client->session = NULL;
    }
}

/* Takes a connection out of service at once but leaves its memory: the client stays readable until
   the loop runs the close callbacks, so callers may still finish their current function. They pass
   the news up as false so that no further frame is handled. */
static void destroy_client(Client* client)
{
    if (client->is_destroying) {
        return;
    }
    /* Set before anything else, so that a later call returns early and on_write and on_read leave
       the client alone. */
    client->is_destroying = true;
    TESK__Server* self = client->server;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] destroying client", client->displayaddr);
    uv_read_stop((uv_stream_t*)&client->sock);
    /* Does not wait for the session's thread, but nothing of it is posted
     * afterwards. */
    release_session(client);
    /* Script runs the session dropped unrun will never complete. */
    void* pending = NULL;
    while (ZC__list_shift_full(&client->pending_scripts, &pending)) {
        ZC__free(self->alloc, pending);
    }
    /* From here the connection no longer counts towards the limit, and find_client gives NULL for
       the events it left in the queue. */
    ZC__list_remove_by_data(&self->clients, client);
    client->keepalive = false;
    close_client_handles(client);
}

static void on_write(uv_write_t* req, int status)
{
    WriteState* state = req->data;
    Client* client = state->client;
    /* Closing the socket ends unfinished writes with UV_ECANCELED. Those arrive with is_destroying
       set and only have their state freed. */
    if (status < 0 && !client->is_destroying) {
        TESK__log_writef(client->server->log, TESK__LOG_LEVEL_WARNING,
            "[server] failed to write to %s: %s. Closing connection.", client->displayaddr, uv_strerror(status));
        destroy_client(client);
    }
    ZC__free(client->server->alloc, state);
}

/* Returns false when the connection was destroyed. */
static bool write_message(Client* client, uint32_t type, const void* body, size_t len)
{
    TESK__Server* self = client->server;
    if (len > TESK__LL_MAX_MESSAGE_LEN) {
        /* No frame can carry it, and the peer would close on its header. */
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "[server] failed to write to %s: message of %zu bytes is too long. Closing connection.",
            client->displayaddr, len);
        destroy_client(client);
        return false;
    }
    /* Header and body are copied into one block, so the caller may free the body as soon as this
       returns; respond and ev_session_message both do. */
    WriteState* state = ZC__alloc(self->alloc, sizeof(WriteState) + TESK__LL_HEADER_LEN + len);
    if (state == NULL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "[server] failed to write to %s: allocation failed. Closing connection.", client->displayaddr);
        destroy_client(client);
        return false;
    }
    state->client = client;
    TESK__control_write_header(state->bytes, type, len);
    if (len > 0) {
        memcpy(state->bytes + TESK__LL_HEADER_LEN, body, len);
    }
    state->buf = uv_buf_init((char*)state->bytes, (unsigned)(TESK__LL_HEADER_LEN + len));
    state->req.data = state;
    int rc = uv_write(&state->req, (uv_stream_t*)&client->sock, &state->buf, 1, on_write);
    /* When uv_write fails at once its callback does not run, so the state has to be freed here. */
    if (rc < 0) {
        ZC__free(self->alloc, state);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[server] failed to write to %s: %s. Closing connection.",
            client->displayaddr, uv_strerror(rc));
        destroy_client(client);
        return false;
    }
    return true;
}

/* Takes the answer. Returns false when the connection was destroyed. */
static bool respond(Client* client, uint32_t rid, bool final, bool quiet, json_t* answer)
{
    /* The peer expects no answer under this id. The answer's reference was handed over all the
       same and must be dropped. */
    if (rid == TESK__LL_NO_ANSWER) {
        json_decref(answer);
        return true;
    }
    TESK__Server* self = client->server;
    size_t len = 0;
    /* A NULL answer is taken for a failed allocation and ends the connection just as a NULL body
       does; json_decref accepts NULL. */
    uint8_t* body = answer != NULL ? TESK__control_response_body(self->alloc, rid, final, answer, &len) : NULL;
    json_decref(answer);
    if (body == NULL) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "[server] allocation failed. killing client %s", client->displayaddr);
        destroy_client(client);
        return false;
    }
    if (!quiet) {
        /* Logs the body without its first five bytes. The precision bounds the print, as no NUL is
           counted on: a body of 40 bytes shows at most 35. */
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] SENT[LL] [%d]%s %.*s", client->displayaddr,
            (int)rid, final ? "" : " [nonfinal]", (int)(len - 5), (const char*)body + 5);
    }
    bool alive = write_message(client, TESK__LL_RESPONSE, body, len);
    ZC__free(self->alloc, body);
    return alive;
}

/* --- What the sessions post -------------------------------------------- */

static void free_session_event(SessionEvent* event)
{
    TESK__Server* self = event->server;
    TESK__session_message_delete(event->message);
    ZC__free(self->alloc, event->error_message);
    ZC__free(self->alloc, event);
}

static void ev_session_message(TESK__Server* self, void* userdata)
{
    SessionEvent* event = userdata;
    Client* client = find_client(self, event->client_id);
    if (client != NULL) {
        /* The result can be ignored: the client is not used again, and the event is freed
           separately even if the write destroyed the connection. */
        write_message(client, event->message->message_type, event->message->data, event->message->length);
    }
    free_session_event(event);
}

static void ev_session_failure(TESK__Server* self, void* userdata)
{
    SessionEvent* event = userdata;
    Client* client = find_client(self, event->client_id);
    if (client != NULL) {
        destroy_client(client);
    }
    free_session_event(event);
}

/* Sends the answer that ev_load_script left open when the session took the script. If the
   connection has gone in the meantime, the outcome is dropped. */
static void ev_script_finished(TESK__Server* self, void* userdata)
{
    SessionEvent* event = userdata;
    Client* client = find_client(self, event->client_id);
    if (client != NULL) {
        respond(client, event->rid, true, false, TESK__control_script_answer(event->status, event->error_message));
    }
    free_session_event(event);
}

/* A session's event that cannot be posted is lost with its connection's
 * answer; only a stopped server refuses, and that has no connections. */
static void post_event(Client* client, TESK__ServerCallback callback, SessionEvent* event)
{
    /* Once queued, the event belongs to the loop, which may already have run and freed it when
       this returns. Only a refused event may be touched again. */
    ZC__Status status = TESK__server_post(client->server, callback, event);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(client->server->log, TESK__LOG_LEVEL_ERROR,
            "[server] dropping a session event for %s: %s", client->displayaddr,
            ZC__status_to_string(status));
        free_session_event(event);
    }
}

/* Carries the client's id instead of its pointer, for find_client to look up on the loop. Gives
   NULL when memory runs out, which each caller has to handle. */
static SessionEvent* new_session_event(Client* client)
{
    SessionEvent* event = ZC__new0(client->server->alloc, SessionEvent, 1);
    if (event != NULL) {
        event->server = client->server;
        event->client_id = client->id;
    }
    return event;
}

/* The session threads' side. A client outlives its session, so reading
 * its fixed fields here is safe. */
static void on_session_message(TESK__Session* session, TESK__SessionMessage* message, void* userdata)
{
    (void)session;
    /* The message belongs to this callback: it passes to the event, or is deleted here when no
       event can be made. */
    Client* client = userdata;
    SessionEvent* event = new_session_event(client);
    if (event == NULL) {
        TESK__log_writef(client->server->log, TESK__LOG_LEVEL_ERROR,
            "[server] allocation failed. dropping message for %s", client->displayaddr);
        TESK__session_message_delete(message);
        return;
    }
    event->message = message;
    post_event(client, ev_session_message, event);
}

/* Only asks for the close. destroy_client works on handles and on the client list, which belong to
   the loop, so it is left to ev_session_failure there. */
static void on_session_failure(TESK__Session* session, void* userdata)
{
    (void)session;
    Client* client = userdata;
    SessionEvent* event = new_session_event(client);
    if (event != NULL) {
        post_event(client, ev_session_failure, event);
    }
}

/* Ties a script in the session to the request that loaded it. on_script_finished frees it after
   the run, destroy_client when the session dropped the script unrun, and ev_load_script when the
   script was not taken. */
typedef struct ScriptRequest {
    Client* client;
    uint32_t rid;
} ScriptRequest;

static void on_script_finished(TESK__Session* session, ZC__Status status, const char* error_message, void* userdata)
{
    (void)session;
    ScriptRequest* request = userdata;
    Client* client = request->client;
    TESK__Server* self = client->server;
    SessionEvent* event = new_session_event(client);
    if (event != NULL) {
        event->rid = request->rid;
        event->status = status;
        /* The text is copied because the event is read later, on the loop, after this callback has
           returned. */
        if (error_message != NULL) {
            /* Without its text the answer still names the outcome. */
            event->error_message = ZC__allocator_strdup(self->alloc, error_message);
        }
        post_event(client, ev_script_finished, event);
    }
    /* The request comes off the list before it is freed; otherwise destroy_client would find it
       there and free it again. */
    uv_mutex_lock(&self->lock);
    ZC__list_remove_by_data(&client->pending_scripts, request);
    uv_mutex_unlock(&self->lock);
    ZC__free(self->alloc, request);
}

/* --- Requests and frames ----------------------------------------------- */

static bool ev_load_script(Client* client, uint32_t rid, const TESK__ControlScriptRequest* request)
{
    TESK__Server* self = client->server;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] new script with name=%s module=%s", request->name,
        request->module != NULL ? request->module : "(null)");
    TESK__Script* script = NULL;
    ScriptRequest* state = ZC__new0(self->alloc, ScriptRequest, 1);
    /* The checks run in order, so a connection without a session is told that scripts are not
       supported before any script object is made. */
    ZC__Status status = state == NULL ? ZC__STATUS_OUT_OF_MEMORY
        : client->session == NULL     ? ZC__STATUS_NOT_SUPPORTED
                                      : TESK__script_new(self->alloc, request->name, request->module,
                                          (char*)request->script, request->script_len, false, &script);
    if (status == ZC__STATUS_SUCCESS) {
        state->client = client;
        state->rid = rid;
        uv_mutex_lock(&self->lock);
        /* Listed before run_script, because the session's thread may finish the script and look
           for the request before that call returns. */
        bool listed = ZC__list_push(&client->pending_scripts, state);
        uv_mutex_unlock(&self->lock);
        status = listed ? self->sessions->run_script(client->session, script, on_script_finished, state)
                        : ZC__STATUS_OUT_OF_MEMORY;
        /* After success neither the state nor the script may be touched: the completion may
           already have freed the state. */
        if (status == ZC__STATUS_SUCCESS) {
            return true;
        }
        /* If run_script failed, only the request is taken back. The script is deleted here only
           when it was never handed over. */
        if (listed) {
            uv_mutex_lock(&self->lock);
            ZC__list_remove_by_data(&client->pending_scripts, state);
            uv_mutex_unlock(&self->lock);
        } else {
            TESK__script_delete(script);
        }
    }
    ZC__free(self->alloc, state);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] [%s] loading the script failed: %s",
        client->displayaddr, ZC__status_to_string(status));
    json_t* answer = TESK__control_script_answer(status, NULL);
    return respond(client, rid, true, false, answer);
}

static bool ev_request(Client* client, const uint8_t* body, uint32_t len)
{
    TESK__Server* self = client->server;
    if (len < 4) {
        /* Too short for its request id: as malformed as a bad keep-alive. */
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "got invalid LL_REQUEST (bodylen = %d)", (int)len);
        destroy_client(client);
        return false;
    }
    /* The body is a request id of four bytes followed by the request text. A body of exactly four
       bytes passes the check above and gives a text of length 0. */
    uint32_t rid = TESK__control_read_u32(body);
    TESK__ControlContext context = {self->log, self->info, client->displayaddr};
    TESK__ControlScriptRequest script;
    bool quiet = false;
    json_t* answer
        = TESK__control_handle_request(&context, rid, (const char*)body + 4, len - 4, &quiet, &script);
    /* A set root marks a request to load a script, which ev_load_script answers instead. The root
       is released only afterwards, since the request's fields are read until then. */
    if (script.root != NULL) {
        bool alive = ev_load_script(client, rid, &script);
        json_decref(script.root);
        return alive;
    }
    return respond(client, rid, true, quiet, answer);
}

/* Closes the connection when nothing has arrived for longer than the timeout, and otherwise sends
   a keep-alive. With an interval of 1000 ms, a timeout of 3000 ms and a silent peer, the ticks at
   1000, 2000 and 3000 ms send one, as 3000 is not above the limit, and the tick at 4000 ms closes. */
static void on_keepalive_tick(uv_timer_t* timer)
{
    Client* client = timer->data;
    TESK__Server* self = client->server;
    int64_t idle = now_ms() - client->last_active_ms;
    if (idle > client->keepalive_timeout_ms) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[server] client timed out after %dms (timeout=%d)",
            (int)idle, (int)client->keepalive_timeout_ms);
        destroy_client(client);
        return;
    }
    write_message(client, TESK__LL_KEEPALIVE, NULL, 0);
}

/* Handles one frame from the reader. Types below TESK__LL_FIRST_TYPE go to the session, the others
   are dealt with here. False means that the connection was destroyed, so the remaining bytes of
   the read are of no use; a message the session refuses still gives true. */
static bool ev_ll_message(void* userdata, uint32_t type, const uint8_t* body, uint32_t len)
{
    Client* client = userdata;
    TESK__Server* self = client->server;
    if (type < TESK__LL_FIRST_TYPE) {
        if (client->session == NULL) {
            return true; /* nothing runs scripts here */
        }
        TESK__SessionMessage* message = NULL;
        ZC__Status status = TESK__session_message_new(self->alloc, type, (void*)body, len, false, &message);
        if (status != ZC__STATUS_SUCCESS) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] [%s] TESK__session_message_new failed: %s",
                client->displayaddr, ZC__status_to_string(status));
            destroy_client(client);
            return false;
        }
        status = self->sessions->process_message(client->session, message);
        if (status != ZC__STATUS_SUCCESS) {
            /* The session failed itself when its queue was full. */
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[server] [%s] could not hand the session a message: %s", client->displayaddr,
                ZC__status_to_string(status));
        }
        return true;
    }
    switch (type) {
    case TESK__LL_REQUEST:
        return ev_request(client, body, len);
    case TESK__LL_KEEPALIVE:
        return true;
    case TESK__LL_BEGIN_KEEPALIVE: {
        /* The body is two numbers of four bytes each, both in milliseconds: first the interval
           between ticks, then the timeout. */
        if (len != 8) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "got invalid LL_BEGIN_KEEPALIVE (bodylen = %d)", (int)len);
            destroy_client(client);
            return false;
        }
        uint64_t interval = TESK__control_read_u32(body);
        client->keepalive_timeout_ms = (int64_t)TESK__control_read_u32(body + 4);
        /* A repeated request replaces the running timer and its interval. The first tick comes one
           interval from now; with an interval of 0 the timer fires once and does not repeat. */
        uv_timer_stop(&client->keepalive_timer);
        client->keepalive = true;
        uv_timer_start(&client->keepalive_timer, on_keepalive_tick, interval, interval);
        return true;
    }
    case TESK__LL_END_KEEPALIVE:
        client->keepalive = false;
        uv_timer_stop(&client->keepalive_timer);
        return true;
    default:
        /* Unknown types are skipped, not treated as an error, so the connection stays open. */
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] got unknown ll message type %x", type);
        return true;
    }
}

/* When the allocation fails, the empty buffer makes libuv call on_read with UV_ENOBUFS, which
   closes the connection there. The memory is released at the end of on_read. */
static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf)
{
    Client* client = handle->data;
    char* base = ZC__alloc(client->server->alloc, suggested);
    *buf = uv_buf_init(base, base != NULL ? (unsigned)suggested : 0);
}

static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    Client* client = stream->data;
    TESK__Server* self = client->server;
    if (nread == UV_EOF) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] read: eof", client->displayaddr);
        destroy_client(client);
    } else if (nread < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] read error: %s", client->displayaddr,
            uv_strerror((int)nread));
        destroy_client(client);
    } else if (nread > 0 && !client->is_destroying) {
        client->last_active_ms = now_ms();
        uint32_t bodylen = 0;
        switch (TESK__control_reader_feed(
            &client->reader, (const uint8_t*)buf->base, (size_t)nread, ev_ll_message, client, &bodylen)) {
        case TESK__CONTROL_FEED_OK:
        /* Here the handler has already destroyed the client, so nothing is left to do. */
        case TESK__CONTROL_FEED_CLOSED:
            break;
        case TESK__CONTROL_FEED_TOO_LONG:
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[server] message length (%d) exceeds max length (%d). killing client %s", (int)bodylen,
                TESK__LL_MAX_MESSAGE_LEN, client->displayaddr);
            destroy_client(client);
            break;
        case TESK__CONTROL_FEED_NO_MEMORY:
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] allocation failed. killing client %s",
                client->displayaddr);
            destroy_client(client);
            break;
        }
    }
    /* Reached on every path, since libuv may hand back a buffer with an error or an empty read
       too. self was read at the top, so this does not depend on the client. */
    ZC__free(self->alloc, buf->base);
}

/* --- Accepting --------------------------------------------------------- */

/* Sets up the session; false (logged, session deleted) on failure. */
static bool start_session(Client* client)
{
    TESK__Server* self = client->server;
    const TESK__SessionOps* ops = self->sessions;
    if (ops == NULL) {
        return true;
    }
    const char* step = "TESK__session_new";
    ZC__Status status
        = ops->create(self->alloc, self->device, (const struct sockaddr*)&client->sockaddr, &client->session);
    if (status == ZC__STATUS_SUCCESS) {
        /* Both callbacks are in place before the start, because the session's thread may report a
           message or a failure as soon as it runs. */
        step = "ZC__session_set_failure_callback";
        status = ops->set_failure_callback(client->session, on_session_failure, client);
    }
    if (status == ZC__STATUS_SUCCESS) {
        step = "ZC__session_set_message_callback";
        status = ops->set_message_callback(client->session, on_session_message, client);
    }
    if (status == ZC__STATUS_SUCCESS) {
        step = "ZC__session_start";
        status = ops->start(client->session);
    }
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "[server] %s failed: %s", step, ZC__status_to_string(status));
        /* If create failed there may be no session to release, in which case this does nothing.
           The caller closes the handles. */
        release_session(client);
        return false;
    }
    return true;
}

/* Takes a connection off the backlog and closes it at once, so that the
 * listener does not keep reporting it. */
static void accept_and_close(TESK__Server* self, uv_stream_t* listener)
{
    uv_tcp_t* sink = ZC__new0(self->alloc, uv_tcp_t, 1);
    if (sink != NULL && uv_tcp_init(self->loop, sink) == 0) {
        (void)uv_accept(listener, (uv_stream_t*)sink); /* closed either way */
        close_and_free(self, (uv_handle_t*)sink);
    } else {
        /* A handle that was never initialised is unknown to the loop and can be freed directly;
           after uv_tcp_init it has to go through uv_close. */
        ZC__free(self->alloc, sink);
    }
}

/* Logs the first refusal at once and later ones in groups, so that a flood of connections does not
   fill the log. If five more follow within the interval they are only counted, and the next one
   after it logs 6. */
static void refuse_connection(TESK__Server* self, uv_stream_t* listener)
{
    accept_and_close(self, listener);
    self->refused_unlogged++;
    int64_t now = now_ms();
    if (self->refusal_logged_ms != 0 && now - self->refusal_logged_ms < TESK__SERVER_REFUSAL_LOG_INTERVAL_MS) {
        return;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
        "[server] %d connections are open: closed %u new connection(s) at once", TESK__SERVER_MAX_CONNECTIONS,
        self->refused_unlogged);
    self->refusal_logged_ms = now;
    self->refused_unlogged = 0;
}

/* Brings one new connection through socket, peer address, session and reading, and puts it on the
   client list last. A failure on the way undoes just the steps taken so far; destroy_client is for
   listed connections. */
static void on_connection(uv_stream_t* listener, int status)
{
    TESK__Server* self = listener->data;
    if (status < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_accept failed: %s", uv_strerror(status));
        return;
    }
    /* Connections being destroyed have already left the list, so a closing one does not keep a new
       one out. */
    if (self->clients.length >= TESK__SERVER_MAX_CONNECTIONS) {
        refuse_connection(self, listener);
        return;
    }
    Client* client = ZC__new0(self->alloc, Client, 1);
    if (client == NULL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] allocation failed accepting a connection");
        accept_and_close(self, listener);
        return;
    }
    client->server = self;
    client->alloc = self->alloc;
    client->id = ++self->next_client_id;
    client->last_active_ms = now_ms();
    TESK__control_reader_init(&client->reader, self->alloc);
    ZC__list_init(&client->pending_scripts, self->alloc);
    /* From here the loop knows a handle inside the client, so the client may no longer be freed
       directly: each later failure closes the handles and leaves the release to
       on_client_handle_closed. */
    uv_timer_init(self->loop, &client->keepalive_timer);
    client->keepalive_timer.data = client;
    client->open_handles = 1;
    int rc = uv_tcp_init(self->loop, &client->sock);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_tcp_init failed: %s", uv_strerror(rc));
        uv_close((uv_handle_t*)&client->keepalive_timer, on_client_handle_closed);
        return;
    }
    client->sock.data = client;
    client->open_handles = 2;
    rc = uv_accept(listener, (uv_stream_t*)&client->sock);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_accept failed: %s", uv_strerror(rc));
        close_client_handles(client);
        return;
    }
    /* Passing 0 leaves Nagle's algorithm on, so small writes may be joined. A failure is only
       logged and the connection goes on. */
    rc = uv_tcp_nodelay(&client->sock, 0);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[server] uv_tcp_nodelay failed: %s", uv_strerror(rc));
    }
    int namelen = (int)sizeof client->sockaddr;
    rc = uv_tcp_getpeername(&client->sock, (struct sockaddr*)&client->sockaddr, &namelen);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_tcp_getpeername failed: %s", uv_strerror(rc));
        close_client_handles(client);
        return;
    }
    ZC__sockaddr_to_string((const struct sockaddr*)&client->sockaddr, client->displayaddr);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] accepted connection", client->displayaddr);
    if (!start_session(client)) {
        close_client_handles(client);
        return;
    }
    rc = uv_read_start((uv_stream_t*)&client->sock, on_alloc, on_read);
    /* The session may have posted events already, but they run on the loop, which gets to them
       only after this function returns and the client is listed. If reading started and only the
       push failed, rc is 0 and the log shows UV_ENOMEM. */
    if (rc < 0 || !ZC__list_push(&self->clients, client)) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_read_start failed: %s",
            uv_strerror(rc < 0 ? rc : UV_ENOMEM));
        release_session(client);
        close_client_handles(client);
    }
}

/* --- Listener and post queue ------------------------------------------- */

static void close_listener(TESK__Server* self)
{
    /* Only stops new connections. Accepted ones have sockets of their own and go on, which
       TESK__server_rebind counts on. */
    if (self->listener != NULL) {
        close_and_free(self, (uv_handle_t*)self->listener);
        self->listener = NULL;
    }
}

/* Opens a listener on an ephemeral port and stores it and the port. */
static ZC__Status open_listener(TESK__Server* self)
{
    uv_tcp_t* listener = ZC__new0(self->alloc, uv_tcp_t, 1);
    if (listener == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    int rc = uv_tcp_init(self->loop, listener);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] uv_tcp_init failed: %s", uv_strerror(rc));
        ZC__free(self->alloc, listener);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    /* on_connection finds the server through this, so it is set before listening starts.
       close_and_free later puts the allocator in its place. */
    listener->data = self;
    struct sockaddr_in addr;
    /* Port 0 lets the system choose a free port on every IPv4 interface, so the number has to be
       read back with uv_tcp_getsockname. */
    uv_ip4_addr("0.0.0.0", 0, &addr);
    struct sockaddr_storage bound;
    int namelen = (int)sizeof bound;
    const char* step = "uv_tcp_bind";
    rc = uv_tcp_bind(listener, (const struct sockaddr*)&addr, 0);
    if (rc == 0) {
        step = "uv_listen";
        rc = uv_listen((uv_stream_t*)listener, LISTEN_BACKLOG, on_connection);
    }
    if (rc == 0) {
        step = "uv_tcp_getsockname";
        rc = uv_tcp_getsockname(listener, (struct sockaddr*)&bound, &namelen);
    }
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] %s failed: %s", step, uv_strerror(rc));
        close_and_free(self, (uv_handle_t*)listener);
        return TESK__SERVER_STATUS_NETWORK_ERROR;
    }
    /* Stored only when all steps have succeeded, so a failed attempt leaves listener NULL and
       bound_port 0. The port is in network byte order until ntohs turns it round. */
    self->listener = listener;
    self->bound_port = ntohs(((struct sockaddr_in*)&bound)->sin_port);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[server] listening on port %d", self->bound_port);
    return ZC__STATUS_SUCCESS;
}

/* Casts the function back to the type it had in TESK__server_post, since C allows a call only
   through a compatible type. The owner is the server given to ZC__post_queue_init. */
static void run_post(void* owner, const ZC__PostItem* item, bool is_drop)
{
    (void)is_drop; /* the server's posts carry no drop function */
    ((TESK__ServerCallback)item->fn)(owner, item->userdata);
}

/* Makes a stopped server: no socket is opened and nothing can be posted until TESK__server_start.
   On failure the parts made so far are undone and *out_server is left as it was. */
ZC__Status TESK__server_new(
    ZC__Allocator* allocator, TESK__Device* device, uv_loop_t* loop, TESK__Server** out_server)
{
    ZC__ASSERT(device != NULL && loop != NULL && out_server != NULL);
    allocator = ZC__allocator_default(allocator);
    TESK__Server* self = ZC__new0(allocator, TESK__Server, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    if (uv_mutex_init(&self->lock) != 0) {
        ZC__free(allocator, self);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    ZC__Status status = ZC__post_queue_init(&self->posts, allocator, self, run_post, 0);
    if (status != ZC__STATUS_SUCCESS) {
        uv_mutex_destroy(&self->lock);
        ZC__free(allocator, self);
        return status;
    }
    self->alloc = allocator;
    self->device = device;
    self->log = TESK__device_get_log(device);
    self->info = TESK__device_get_info(device);
    self->loop = loop;
    ZC__list_init(&self->clients, allocator);
    *out_server = self;
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__server_start(TESK__Server* self)
{
    ZC__ASSERT(self != NULL);
    if (self->is_running) {
        return TESK__SERVER_START_STATUS_ALREADY_RUNNING;
    }
    ZC__Status status = open_listener(self);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    /* If the queue cannot be opened, the listener is taken down again, so a failed start leaves
       the server stopped and it can be tried again. */
    status = ZC__post_queue_open(&self->posts, self->loop);
    if (status != ZC__STATUS_SUCCESS) {
        close_listener(self);
        self->bound_port = 0;
        return status;
    }
    self->is_running = true;
    return ZC__STATUS_SUCCESS;
}

/* Gives the port only while there is a listener. The number changes with every start and rebind,
   so callers should ask again after either. */
ZC__Status TESK__server_get_bound_port(TESK__Server* self, int* out_port)
{
    ZC__ASSERT(self != NULL && out_port != NULL);
    if (self->bound_port == 0) {
        return TESK__SERVER_GET_BOUND_PORT_STATUS_NOT_STARTED;
    }
    *out_port = self->bound_port;
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__server_rebind(TESK__Server* self)
{
    ZC__ASSERT(self != NULL);
    if (!self->is_running) {
        return TESK__SERVER_REBIND_STATUS_NOT_RUNNING;
    }
    /* The old listener goes first, and the new one gets whatever port the system picks. If opening
       fails, the server still counts as running, with its connections but no listener, and rebind
       may be called again. */
    close_listener(self);
    self->bound_port = 0;
    return open_listener(self);
}

ZC__Status TESK__server_stop(TESK__Server* self)
{
    ZC__ASSERT(self != NULL);
    if (!self->is_running) {
        return TESK__SERVER_STOP_STATUS_NOT_RUNNING;
    }
    /* destroy_client removes the client from the list, so each turn finds another one in front and
       the loop ends. The memory of the clients is freed later, when the loop runs their close
       callbacks. */
    while (self->clients.length > 0) {
        destroy_client(ZC__listiter_data(ZC__list_begin(&self->clients)));
    }
    /* Every session is released, so nothing is posted any more: what is
     * still queued finds no connection and only releases its state. */
    ZC__post_queue_drain(&self->posts);
    ZC__post_queue_close(&self->posts);
    close_listener(self);
    /* Releasing a session does not wait for its thread, so the wait is made here, once for all of
       them and before the server counts as stopped. */
    if (self->sessions != NULL) {
        self->sessions->join_released(self->device);
    }
    self->bound_port = 0;
    self->is_running = false;
    return ZC__STATUS_SUCCESS;
}

/* The server must be stopped first, as that is what closes the clients and joins the session
   threads. Handles that are still closing do not need the server: they keep the allocator that
   frees them. */
void TESK__server_delete(TESK__Server* self)
{
    if (self == NULL) {
        return;
    }
    ZC__ASSERT(!self->is_running);
    ZC__list_destroy(&self->clients);
    ZC__post_queue_destroy(&self->posts);
    uv_mutex_destroy(&self->lock);
    ZC__free(self->alloc, self);
}

/* Queues a callback to run on the loop, and may be called from a session's thread. On any status
   but success the callback will not run and the caller still owns userdata, since no drop function
   is given. */
ZC__Status TESK__server_post(TESK__Server* self, TESK__ServerCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL && callback != NULL);
    switch (ZC__post_queue_push(&self->posts, (ZC__PostFn)callback, userdata, NULL, false)) {
    case ZC__POST_QUEUED:
        return ZC__STATUS_SUCCESS;
    /* The queue is open only between start and stop, so a post outside that time is refused as not
       running. */
    case ZC__POST_CLOSED:
        return TESK__SERVER_STOP_STATUS_NOT_RUNNING;
    case ZC__POST_NO_MEMORY:
    case ZC__POST_FULL: /* the server's queue has no bound */
        break;
    }
    return ZC__STATUS_OUT_OF_MEMORY;
}

/* Only the pointer is kept, so the table must outlive its use by the server. It may change only
   while the server is stopped, because a session has to be released through the same table that
   created it. */
void TESK__server_set_session_ops(TESK__Server* self, const TESK__SessionOps* ops)
{
    ZC__ASSERT(self != NULL && !self->is_running);
    self->sessions = ops;
}
