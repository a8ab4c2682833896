/* The control client (tesk_client.h). Each connection attempt has a record
 * of its own holding the socket, the keep-alive timer and the frame
 * reader, so that the client may connect again while the loop still
 * closes the handles of the previous one, and may be deleted while they
 * close: the record outlives the client until both handles have closed. */
#include "tesk/tesk_client.h"

#include "tesk_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One request that still waits for its answer. The node belongs to the client's list until it is
   unlinked, and whoever unlinks it frees it: dispatch_response on a final answer, close_connection
   on cancelling, or TESK__client_request when serialising fails. */
typedef struct PendingRequest {
    struct PendingRequest* next;
    uint32_t rid;
    TESK__ClientResponseCallback cb;
    void* userdata;
} PendingRequest;

typedef struct Connection {
    TESK__Client* client; /* NULL once the client let go of it */
    ZC__Allocator* alloc;
    uv_tcp_t sock;
    uv_timer_t keepalive_timer;
    /* Embedded here because libuv uses the request until on_connect has run, which may be after
       the client itself was freed. */
    uv_connect_t connect;
    TESK__ControlReader reader;
    TESK__ClientConnectCallback connect_cb;
    void* connect_userdata;
    /* Set once keepalive_timer has been initialised. close_connection must not pass the timer to
       uv_close before that, as happens when an attempt ends while still connecting. */
    bool timer_open;
    bool outcome_known; /* the loop reported the attempt's outcome */
    /* Handles whose close callback has still to run: 1 for the socket, 2 once on_connect has added
       the timer. Every uv_close on this record must be matched by one count, or the record is
       freed too early or not at all. */
    int open_handles;
} Connection;

struct TESK__Client {
    ZC__Allocator* alloc;
    TESK__Log* log;
    uv_loop_t* loop;
    TESK__ClientState state;
    Connection* conn; /* the current connection, NULL while disconnected */
    char displayaddr[128];
    PendingRequest* pending; /* oldest first */
    /* Last node of the list, NULL exactly when pending is NULL. It lets a new request be appended
       without walking the list. */
    PendingRequest* pending_tail;
    /* Time of the last bytes received, on the now_ms clock. Writes do not move it, so sending
       keep-alives cannot hide a silent peer. */
    int64_t last_active_ms;
    uint32_t rid; /* the last id handed out */
    int64_t keepalive_timeout_ms;
    TESK__ClientDisconnectedCallback disconnected_cb;
    void* disconnected_userdata;
    TESK__ClientMessageCallback message_cb;
    void* message_userdata;
};

/* One outgoing frame, allocated as a single block with its bytes at the end. libuv needs both the
   request and the bytes until on_write is called, so the block is freed there and not by the
   function that queued it. */
typedef struct WriteState {
    Connection* conn;
    uv_buf_t buf;
    uv_write_t req;
    uint8_t bytes[]; /* header, then body */
} WriteState;

/* Milliseconds from libuv's monotonic nanosecond clock. The values only serve for differences and
   do not jump when the wall clock is set. */
static int64_t now_ms(void)
{
    return (int64_t)(uv_hrtime() / 1000000);
}

/* --- Closing ----------------------------------------------------------- */

static void on_handle_closed(uv_handle_t* handle)
{
    /* With both handles open, the first callback takes the count from 2 to 1 and leaves the record
       alone; the second reaches 0 and frees it. Only conn is used, as the client may already be
       deleted. */
    Connection* conn = handle->data;
    if (--conn->open_handles == 0) {
        TESK__control_reader_destroy(&conn->reader);
        ZC__free(conn->alloc, conn);
    }
}

/* The single way a current connection ends, whether by request, error, timeout or deletion. It
   detaches the record first, then runs the callbacks synchronously: pending requests from oldest
   to newest, the connect callback if the attempt was still open, and last the disconnected
   callback. That last one also fires for an attempt that never got connected. Without a current
   connection it does nothing. */
static void close_connection(TESK__Client* self)
{
    Connection* conn = self->conn;
    if (self->state == TESK__CLIENT_DISCONNECTED || conn == NULL) {
        return;
    }
    self->conn = NULL;
    uv_close((uv_handle_t*)&conn->sock, on_handle_closed);
    if (conn->timer_open) {
        uv_close((uv_handle_t*)&conn->keepalive_timer, on_handle_closed);
    }
    /* An attempt under way is reported cancelled here rather than when the
     * loop gets to it, by which time the client may be gone. */
    conn->client = NULL;
    TESK__ClientConnectCallback connect_cb = conn->connect_cb;
    void* connect_userdata = conn->connect_userdata;
    conn->connect_cb = NULL;
    /* Both conditions are needed: on_connect sets outcome_known before it closes a failed attempt
       while the state is still connecting, and it reports that failure itself. */
    if (self->state == TESK__CLIENT_CONNECTING && !conn->outcome_known) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[client] connection canceled");
    } else {
        connect_cb = NULL;
    }
    /* Set before the callbacks run, so that a request made from inside one is refused with
       TESK__CLIENT_STATUS_INVALID_STATE and cannot extend the list being emptied. */
    self->state = TESK__CLIENT_DISCONNECTED;
    while (self->pending != NULL) {
        /* Each node is unlinked before its callback is called, so the list is consistent whenever
           outside code runs. */
        PendingRequest* request = self->pending;
        self->pending = request->next;
        if (self->pending == NULL) {
            self->pending_tail = NULL;
        }
        request->cb(self, TESK__CANCELED, NULL, request->userdata);
        ZC__free(self->alloc, request);
    }
    if (connect_cb != NULL) {
        connect_cb(self, TESK__CLIENT_STATUS_CANCELED, UV_ECANCELED, connect_userdata);
    }
    if (self->disconnected_cb != NULL) {
        self->disconnected_cb(self, self->disconnected_userdata);
    }
}

/* --- Writing ----------------------------------------------------------- */

static void on_write(uv_write_t* req, int status)
{
    WriteState* state = req->data;
    Connection* conn = state->conn;
    /* libuv also completes writes that were cut off by uv_close, and does so before the close
       callback. The record is therefore still valid here, while the client may be NULL. */
    TESK__Client* self = conn->client;
    if (status < 0 && self != NULL && self->conn == conn) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[client] failed to write to %s: %s. Closing connection.",
            self->displayaddr, uv_strerror(status));
        close_connection(self);
    }
    /* Released through conn->alloc, which is the client's allocator copied at connect time,
       because self may be gone. */
    ZC__free(conn->alloc, state);
}

/* The frame of head (4 bytes or none) and body; false when the connection
 * was closed. */
static bool write_message(TESK__Client* self, uint32_t type, const uint8_t* head, size_t head_len, const void* body,
    size_t body_len)
{
    /* The limit covers head and body together. A request carries a 4-byte id as head, so its JSON
       text may be at most 4194304 - 4 = 4194300 bytes. A longer message takes the same path as a
       failed allocation and closes the connection. */
    size_t len = head_len + body_len;
    WriteState* state = len <= TESK__LL_MAX_MESSAGE_LEN
        ? ZC__alloc(self->alloc, sizeof(WriteState) + TESK__LL_HEADER_LEN + len)
        : NULL;
    if (state == NULL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "[client] failed to write to %s: allocation failed. Closing connection.", self->displayaddr);
        close_connection(self);
        return false;
    }
    state->conn = self->conn;
    TESK__control_write_header(state->bytes, type, len);
    /* The lengths are tested because a keep-alive passes NULL pointers with length 0, and memcpy
       does not allow NULL even for zero bytes. */
    if (head_len > 0) {
        memcpy(state->bytes + TESK__LL_HEADER_LEN, head, head_len);
    }
    if (body_len > 0) {
        memcpy(state->bytes + TESK__LL_HEADER_LEN + head_len, body, body_len);
    }
    state->buf = uv_buf_init((char*)state->bytes, (unsigned)(TESK__LL_HEADER_LEN + len));
    state->req.data = state;
    int rc = uv_write(&state->req, (uv_stream_t*)&self->conn->sock, &state->buf, 1, on_write);
    if (rc < 0) {
        ZC__free(self->alloc, state);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "error writing message: %s", uv_strerror(rc));
        return false;
    }
    return true;
}

/* --- Reading ----------------------------------------------------------- */

static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf)
{
    /* When the allocation fails, the buffer gets length 0. libuv then calls on_read with
       UV_ENOBUFS, which closes the connection like any other read error. */
    Connection* conn = handle->data;
    char* base = ZC__alloc(conn->alloc, suggested);
    *buf = uv_buf_init(base, base != NULL ? (unsigned)suggested : 0);
}

/* Finds the request with this id by walking from the oldest. With remove set, the node is unlinked
   and passes to the caller, who frees it; otherwise it stays in the list and must not be freed.
   Returns NULL for an unknown id. */
static PendingRequest* take_pending(TESK__Client* self, uint32_t rid, bool remove)
{
    PendingRequest* previous = NULL;
    for (PendingRequest* request = self->pending; request != NULL; previous = request, request = request->next) {
        if (request->rid != rid) {
            continue;
        }
        if (remove) {
            if (previous != NULL) {
                previous->next = request->next;
            } else {
                self->pending = request->next;
            }
            /* When the newest node goes, the tail falls back to its predecessor, or to NULL if it
               was the only one. */
            if (self->pending_tail == request) {
                self->pending_tail = previous;
            }
            request->next = NULL;
        }
        return request;
    }
    return NULL;
}

/* Takes a response body apart: 4 bytes of id, 1 byte of flags, then JSON text without a
   terminator. For the bytes 00 00 00 07 01 followed by {"a":1}, len is 12, the id is 7, the answer
   is final and text_len is 7. The caller must have checked that len is at least 5, or text_len
   would go negative. */
static void dispatch_response(TESK__Client* self, const uint8_t* body, uint32_t len)
{
    uint32_t rid = TESK__control_read_u32(body);
    uint8_t flags = body[4];
    const char* text = (const char*)body + 5;
    int text_len = (int)(len - 5);
    bool final = (flags & TESK__FINAL_RESPONSE) != 0;
    /* A request is only unlinked by its final response. Until then it stays in the list, so
       several partial answers can reach the same callback. */
    PendingRequest* request = take_pending(self, rid, final);
    if (request == NULL) {
        return;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[client] GOT [%d] %.*s", (int)rid, text_len, text);
    json_error_t error;
    json_t* json = json_loadb(text, (size_t)text_len, 0, &error);
    /* Copied first: a final request is already out of the list, and the
     * callback may end the connection. */
    TESK__ClientResponseCallback cb = request->cb;
    void* userdata = request->userdata;
    if (final) {
        ZC__free(self->alloc, request);
    }
    if (json != NULL) {
        cb(self, flags, json, userdata);
    } else {
        cb(self, (uint8_t)(flags | TESK__INVALID_JSON), NULL, userdata);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[client] JSON Parse Error: %s at %d:%d", error.text,
            error.line, error.column);
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[client] In %.*s", (int)len, (const char*)body);
    }
}

/* Returns false when the connection is gone. */
static bool on_frame(void* userdata, uint32_t type, const uint8_t* body, uint32_t len)
{
    Connection* conn = userdata;
    TESK__Client* self = conn->client;
    /* Types below 0x80000000 are session messages and are handed on unread. The body is only valid
       during the callback, because the reader frees it afterwards. */
    if (type < TESK__LL_FIRST_TYPE) {
        if (self->message_cb != NULL) {
            self->message_cb(self, type, body, len, self->message_userdata);
        }
    } else if (type == TESK__LL_RESPONSE) {
        if (len < 5) {
            /* No id and flags to go by: the connection cannot be trusted,
             * as the server treats a short request. */
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[client] response of %u bytes is too short. killing connection %s", (unsigned)len, self->displayaddr);
            close_connection(self);
        } else {
            dispatch_response(self, body, len);
        }
    } else if (type != TESK__LL_KEEPALIVE) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[client] got unknown ll message type %x", (unsigned)type);
    }
    /* The callbacks above may have disconnected or deleted the client, so the test starts from
       conn, which survives until the loop has closed its handles. False makes the reader drop the
       rest of its input. */
    return conn->client != NULL && conn->client->conn == conn;
}

static void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    Connection* conn = stream->data;
    TESK__Client* self = conn->client;
    /* The buffer came from on_alloc and is owned here, so it is freed on this early exit as well
       as at the end. */
    if (self == NULL || self->conn != conn) {
        ZC__free(conn->alloc, buf->base);
        return;
    }
    if (nread == UV_EOF) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[client] read: eof");
        close_connection(self);
    } else if (nread < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[client] read error: %s", uv_strerror((int)nread));
        close_connection(self);
    } else if (nread > 0) {
        /* Done before the frames are dispatched, because a callback may delete the client. Any
           bytes count as activity, even part of a frame. */
        self->last_active_ms = now_ms();
        uint32_t bodylen = 0;
        switch (TESK__control_reader_feed(&conn->reader, (const uint8_t*)buf->base, (size_t)nread, on_frame, conn, &bodylen)) {
        case TESK__CONTROL_FEED_OK:
        /* After this result self may no longer exist, so nothing of it is touched. The other two
           results come from the reader itself, with the client still attached, and can use it for
           logging and closing. */
        case TESK__CONTROL_FEED_CLOSED:
            break;
        case TESK__CONTROL_FEED_TOO_LONG:
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR,
                "[client] message length (%d) exceeds max length (%d). killing client %s", (int)bodylen,
                TESK__LL_MAX_MESSAGE_LEN, self->displayaddr);
            close_connection(self);
            break;
        case TESK__CONTROL_FEED_NO_MEMORY:
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[client] allocation failed. killing self %s",
                self->displayaddr);
            close_connection(self);
            break;
        }
    }
    /* conn is still valid even if the connection was closed above, because its close callbacks
       only run later from the loop. */
    ZC__free(conn->alloc, buf->base);
}

/* --- Connecting and keep-alive ----------------------------------------- */

static void on_keepalive_tick(uv_timer_t* timer)
{
    Connection* conn = timer->data;
    TESK__Client* self = conn->client;
    if (self == NULL || self->conn != conn) {
        return;
    }
    int64_t idle = now_ms() - self->last_active_ms;
    /* The comparison is strict: at 10000 ms idle a keep-alive is still sent, at 10001 ms the
       connection is closed. As this is only tested on a tick, the close can come about 2000 ms
       after the limit was passed. */
    if (idle > self->keepalive_timeout_ms) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[client] client timed out after %dms (timeout=%d)",
            (int)idle, (int)self->keepalive_timeout_ms);
        close_connection(self);
        return;
    }
    (void)write_message(self, TESK__LL_KEEPALIVE, NULL, 0, NULL, 0); /* a failure closes and is logged */
}

static void on_connect(uv_connect_t* req, int status)
{
    Connection* conn = req->data;
    TESK__Client* self = conn->client;
    TESK__ClientConnectCallback cb = conn->connect_cb;
    void* userdata = conn->connect_userdata;
    /* Taken out of the record before anything else happens, so that the callback cannot be called
       a second time by close_connection. */
    conn->connect_cb = NULL;
    conn->connect_userdata = NULL;
    conn->outcome_known = true;
    if (self == NULL) {
        return; /* cancelled, and reported then */
    }
    ZC__Status result = ZC__STATUS_SUCCESS;
    if (status < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[client] connection failed: %s", uv_strerror(status));
        close_connection(self);
        result = TESK__CLIENT_STATUS_NETWORK_ERROR;
    } else {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[client] connected to %s", self->displayaddr);
        TESK__control_reader_init(&conn->reader, conn->alloc);
        int rc = uv_read_start((uv_stream_t*)&conn->sock, on_alloc, on_read);
        if (rc < 0) {
            TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[server] client failed: %s", uv_strerror(rc));
            close_connection(self);
            result = TESK__CLIENT_STATUS_NETWORK_ERROR;
        } else {
            self->state = TESK__CLIENT_CONNECTED;
            self->keepalive_timeout_ms = TESK__LL_DEFAULT_KEEPALIVE_TIMEOUT;
            self->last_active_ms = now_ms();
            /* The timer is initialised, marked open and counted together, before the first write.
               If that write closes the connection, close_connection then closes both handles and
               the count comes out right. */
            uv_timer_init(self->loop, &conn->keepalive_timer);
            conn->keepalive_timer.data = conn;
            conn->timer_open = true;
            conn->open_handles++;
            uv_timer_start(
                &conn->keepalive_timer, on_keepalive_tick, TESK__LL_DEFAULT_KEEPALIVE, TESK__LL_DEFAULT_KEEPALIVE);
            /* Tells the peer the interval and the timeout as two big-endian numbers: 2000 is sent
               as 00 00 07 D0 and 10000 as 00 00 27 10. */
            uint8_t body[8];
            TESK__control_write_u32(body, TESK__LL_DEFAULT_KEEPALIVE);
            TESK__control_write_u32(body + 4, TESK__LL_DEFAULT_KEEPALIVE_TIMEOUT);
            (void)write_message(self, TESK__LL_BEGIN_KEEPALIVE, NULL, 0, body, sizeof body); /* a failure closes */
        }
    }
    if (cb != NULL) {
        cb(self, result, status, userdata);
    }
}

/* Writes "host:port" for the log lines. An IPv6 host gets no brackets, so ::1 with port 5000 reads
   "::1:5000". Any other address family gives "?:0". */
static void format_address(const struct sockaddr* addr, char out[128])
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
        (void)uv_ip6_name(in6, host, sizeof host); /* "?" stays on failure */
        port = ntohs(in6->sin6_port);
    } else if (addr->sa_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
        (void)uv_ip4_name(in, host, sizeof host); /* "?" stays on failure */
        port = ntohs(in->sin_port);
    }
    (void)snprintf(out, 128, "%s:%d", host, port);
}

/* Starts an attempt and returns at once; the outcome comes through cb. When the return value is
   not success, cb is not called. It is allowed only while disconnected, but the handles of an
   earlier connection may still be closing, as they belong to their own record. */
ZC__Status TESK__client_connect(
    TESK__Client* self, const struct sockaddr* addr, TESK__ClientConnectCallback cb, void* userdata)
{
    if (self->state != TESK__CLIENT_DISCONNECTED) {
        return TESK__CLIENT_STATUS_INVALID_STATE;
    }
    /* Zeroed memory matters: close_connection and on_handle_closed may see the record before
       on_connect has set up the timer or the reader. */
    Connection* conn = ZC__new0(self->alloc, Connection, 1);
    if (conn == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    conn->alloc = self->alloc;
    conn->client = self;
    int rc = uv_tcp_init(self->loop, &conn->sock);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[client] uv_tcp_init failed: %s", uv_strerror(rc));
        /* The socket was not initialised, so the record can be freed directly. From here on it has
           to go through uv_close and on_handle_closed. */
        ZC__free(self->alloc, conn);
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    conn->sock.data = conn;
    conn->open_handles = 1;
    format_address(addr, self->displayaddr);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_INFO, "[client] Connecting to %s", self->displayaddr);
    conn->connect.data = conn;
    rc = uv_tcp_connect(&conn->connect, &conn->sock, addr, on_connect);
    if (rc < 0) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[client] uv_tcp_connect failed: %s", uv_strerror(rc));
        /* Nothing started: the client stays disconnected and reusable. */
        conn->client = NULL;
        uv_close((uv_handle_t*)&conn->sock, on_handle_closed);
        return TESK__CLIENT_STATUS_NETWORK_ERROR;
    }
    /* Storing these after uv_tcp_connect is early enough, because on_connect is only called from
       the loop and not from inside that call. */
    conn->connect_cb = cb;
    conn->connect_userdata = userdata;
    self->conn = conn;
    self->state = TESK__CLIENT_CONNECTING;
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__client_disconnect(TESK__Client* self)
{
    if (self->state == TESK__CLIENT_DISCONNECTED) {
        return TESK__CLIENT_STATUS_INVALID_STATE;
    }
    close_connection(self);
    return ZC__STATUS_SUCCESS;
}

/* --- Requests ---------------------------------------------------------- */

static ZC__Status send_request(TESK__Client* self, json_t* request, uint32_t rid)
{
    char* text = json_dumps(request, JSON_ENCODE_ANY);
    if (text == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    size_t len = strlen(text);
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[client] SENT [%d] %.*s", (int)rid, (int)len, text);
    uint8_t head[4];
    TESK__control_write_u32(head, rid);
    (void)write_message(self, TESK__LL_REQUEST, head, sizeof head, text, len); /* a failure closes and is logged */
    free(text);
    return ZC__STATUS_SUCCESS;
}

/* Success does not promise that the request was sent. If it is too large or its frame cannot be
   allocated, the connection closes and cb receives TESK__CANCELED before this function returns.
   The request object is only read, so the caller keeps its reference. */
ZC__Status TESK__client_request(TESK__Client* self, json_t* request, TESK__ClientResponseCallback cb, void* userdata)
{
    if (self->state != TESK__CLIENT_CONNECTED) {
        return TESK__CLIENT_STATUS_INVALID_STATE;
    }
    if (cb == NULL) {
        return send_request(self, request, TESK__LL_NO_ANSWER);
    }
    PendingRequest* pending = ZC__new0(self->alloc, PendingRequest, 1);
    if (pending == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    uint32_t rid = self->rid + 1;
    /* Id 0 and the no-answer id are skipped. After 0xFFFFFFFE the sum is 0xFFFFFFFF, the no-answer
       id, and after 0xFFFFFFFF it wraps to 0; both continue with 1. */
    if (rid == 0 || rid == TESK__LL_NO_ANSWER) {
        rid = 1;
    }
    *pending = (PendingRequest){NULL, rid, cb, userdata};
    /* Remembered before sending: a failed write closes the connection,
     * which cancels it like every other pending request. */
    if (self->pending_tail != NULL) {
        self->pending_tail->next = pending;
    } else {
        self->pending = pending;
    }
    self->pending_tail = pending;
    ZC__Status status = send_request(self, request, rid);
    if (status != ZC__STATUS_SUCCESS) {
        (void)take_pending(self, rid, true); /* it is the newest; nothing was sent */
        ZC__free(self->alloc, pending);
        return status;
    }
    self->rid = rid;
    return ZC__STATUS_SUCCESS;
}

/* Without a callback the request goes out under the no-answer id, and neither the pending list nor
   the id counter changes. */
ZC__Status TESK__client_request_forget(TESK__Client* self, json_t* request)
{
    return TESK__client_request(self, request, NULL, NULL);
}

/* --- The rest ---------------------------------------------------------- */

ZC__Status TESK__client_new(ZC__Allocator* allocator, TESK__Log* log, uv_loop_t* loop, TESK__Client** out_client)
{
    ZC__ASSERT(log != NULL && loop != NULL);
    allocator = ZC__allocator_default(allocator);
    TESK__Client* self = ZC__new0(allocator, TESK__Client, 1);
    if (self == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = log;
    self->loop = loop;
    self->state = TESK__CLIENT_DISCONNECTED;
    *out_client = self;
    return ZC__STATUS_SUCCESS;
}

void TESK__client_set_message_callback(TESK__Client* self, TESK__ClientMessageCallback cb, void* userdata)
{
    self->message_cb = cb;
    self->message_userdata = userdata;
}

void TESK__client_set_disconnected_callback(TESK__Client* self, TESK__ClientDisconnectedCallback cb, void* userdata)
{
    self->disconnected_cb = cb;
    self->disconnected_userdata = userdata;
}

TESK__ClientState TESK__client_get_state(TESK__Client* self)
{
    return self->state;
}

/* The next request with a callback gets the id after this one: setting 41 makes it 42. */
void TESK__client_set_last_request_id(TESK__Client* self, uint32_t rid)
{
    self->rid = rid;
}

void TESK__client_delete(TESK__Client* self)
{
    if (self == NULL) {
        return;
    }
    /* Closing comes first because the cancel and disconnected callbacks are handed self and need
       it intact. The connection record is freed later by the loop, which must therefore keep
       running for a while after the deletion. */
    close_connection(self);
    ZC__free(self->alloc, self);
}
