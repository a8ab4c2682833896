/* Discovery's sockets: opening them per interface, sending a packet to
 * every destination, answering, re-sending heard queries on the loopback
 * group, and matching responses to the queries that asked for them.
 *
 * Every handle and request outlives the call that made it, so each holds
 * the discovery (outstanding); a deleted discovery is freed by whichever
 * close or completion lets the count reach zero. */
#include "tesk/tesk_base.h"
#include "tesk/tesk_ports.h"
#include "tesk_discovery_internal.h"
#include "zcore/zc_callback_list.h"
#include "zcore/zc_netutil.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

/* A packet sent once: a response, or a query re-sent on loopback. */
typedef struct SingleSend {
    /* The completion receives only the request, and reaches the allocator, the log and the hold
       count through this. */
    TESK__Discovery* discovery;
    /* libuv reads the packet from here until the completion runs, so the bytes live in the record
       and not on the caller's stack. */
    uint8_t buf[TESK__DISCOVERY_PACKET_MAX_SIZE];
    size_t len;
    uv_buf_t uvbuf;
    uv_udp_send_t req;
    TESK__LogLevel failure_level;
    const char* what; /* "response" or "rebroadcast", for the failure line */
} SingleSend;

/* --- Lifetime ------------------------------------------------------------ */

static void hold(TESK__Discovery* self)
{
    /* Taken once for each open handle and each single send in flight, and given back by exactly
       one release(). No lock protects the count, so all of this belongs on the loop's thread. */
    self->outstanding++;
}

/* Reached only with no holds left, so no callback can still arrive that would use these lists. */
static void discovery_free(TESK__Discovery* self)
{
    ZC__callback_list_clear(&self->message_cbs);
    ZC__list_destroy(&self->message_cbs);
    ZC__list_destroy(&self->broadcast_ops);
    ZC__list_destroy(&self->pending_transactions);
    ZC__list_destroy(&self->multicast_recv_interfaces);
    ZC__list_destroy(&self->multicast_send_interfaces);
    ZC__free(self->alloc, self->local_addrs);
    ZC__free(self->alloc, self);
}

static void release(TESK__Discovery* self)
{
    ZC__ASSERT(self->outstanding > 0);
    self->outstanding--;
    /* Both conditions are needed: the count also reaches zero in a live discovery, for instance
       after a stop, and that one may be started again. */
    if (self->deleted && self->outstanding == 0) {
        discovery_free(self);
    }
}

/* Frees a record whose handle or request has finished with it. */
static void free_held(TESK__Discovery* self, void* record)
{
    /* The record goes first, because release() may free the discovery and with it the allocator
       pointer used here. */
    ZC__free(self->alloc, record);
    release(self);
}

/* Prepares the lists but opens no socket, so a discovery that is never started holds nothing on
   the loop. The loop is borrowed and has to outlive it. */
ZC__Status TESK__discovery_new(
    ZC__Allocator* allocator, TESK__Log* log, uv_loop_t* loop, TESK__Discovery** out_discovery)
{
    ZC__ASSERT(loop != NULL);
    ZC__ASSERT(out_discovery != NULL);
    TESK__static_init();
    allocator = ZC__allocator_default(allocator);
    /* Stored in the output before the check, so the caller finds NULL there when memory runs out. */
    TESK__Discovery* self = ZC__new0(allocator, TESK__Discovery, 1);
    *out_discovery = self;
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = log;
    self->loop = loop;
    ZC__list_init(&self->broadcast_ops, allocator);
    ZC__list_init(&self->message_cbs, allocator);
    ZC__list_init(&self->pending_transactions, allocator);
    ZC__list_init(&self->multicast_recv_interfaces, allocator);
    ZC__list_init(&self->multicast_send_interfaces, allocator);
    self->transaction_lifetime_ms = TESK__DISCOVERY_TRANSACTION_LIFETIME_MS;
    return ZC__STATUS_SUCCESS;
}

/* Read when a query begins, so it affects later queries and leaves the timers of pending ones as
   they are. */
void TESK__discovery_set_transaction_lifetime(TESK__Discovery* self, uint64_t milliseconds)
{
    ZC__ASSERT(self != NULL);
    self->transaction_lifetime_ms = milliseconds;
}

/* --- Receiving ----------------------------------------------------------- */

static bool sender_is_local(const TESK__Discovery* self, const struct sockaddr_in* sender)
{
    uint32_t addr = sender->sin_addr.s_addr;
    /* Converted to host order, the first octet is the top byte, so the whole 127 block counts as
       local and not just one address. */
    if ((ntohl(addr) >> 24) == 127) {
        return true;
    }
    for (size_t i = 0; i < self->local_addr_count; i++) {
        /* Both sides are in network order, so they compare without conversion. */
        if (self->local_addrs[i] == addr) {
            return true;
        }
    }
    return false;
}

/* Runs once per accepted send, whether it succeeded, failed or was canceled by the socket closing,
   so the record and its hold are released in every case. */
static void single_send_done(uv_udp_send_t* req, int status)
{
    SingleSend* state = req->data;
    TESK__Discovery* self = state->discovery;
    if (status < 0) {
        TESK__log_writef(self->log, state->failure_level, "[discovery] error sending %s: %s", state->what,
            uv_strerror(status));
    }
    free_held(self, state);
}

/* Sends the state's packet and hands the state to the send's completion. */
static void single_send(
    TESK__Discovery* self, SingleSend* state, DiscoverySocket* sock, const struct sockaddr* to)
{
    /* Takes over state on every path: the completion frees it after an accepted send, and the
       error branch frees it otherwise. Callers must not touch it after this call. */
    state->discovery = self;
    state->uvbuf = uv_buf_init((char*)state->buf, (unsigned)state->len);
    state->req.data = state;
    /* A missing socket is treated as a failed send, so callers can pass a socket pointer that may
       be NULL. */
    int err
        = sock ? uv_udp_send(&state->req, &sock->handle, &state->uvbuf, 1, to, single_send_done) : UV_EBADF;
    if (err != 0) {
        TESK__log_writef(self->log, state->failure_level, "[discovery] error sending %s: %s", state->what,
            uv_strerror(err));
        ZC__free(self->alloc, state);
        return;
    }
    /* Taking the hold after the send is in order, since libuv does not run the completion inside
       uv_udp_send. */
    hold(self);
}

/* The query again, for endpoints on this host that could not bind 9003:
 * every key with a value, no transaction id, and where its answers go. */
static void resend_on_loopback(TESK__Discovery* self, const TESK__DiscoveryMessage* query)
{
    TESK__DiscoveryMessage* copy;
    ZC__Status status = TESK__discovery_message_new(self->alloc, &copy);
    void* key;
    void* value;
    for (void* it = ZC__dict_iterate(&query->values, NULL, &key, &value); it && status == ZC__STATUS_SUCCESS;
         it = ZC__dict_iterate(&query->values, it, &key, &value)) {
        if (value) {
            status = TESK__discovery_message_set(copy, key, value);
        }
    }
    const struct sockaddr_in* source = (const struct sockaddr_in*)&query->source_addr;
    char addr[INET_ADDRSTRLEN];
    /* A port has at most five digits, so "65535" and its terminator take 6 of the 8 bytes. */
    char port[8];
    (void)inet_ntop(AF_INET, &source->sin_addr, addr, sizeof addr);
    (void)snprintf(port, sizeof port, "%u", (unsigned)ntohs(source->sin_port));
    /* Set after the copied keys. The copy leaves from our own socket, so the receiver can no
       longer learn the asker's address from the datagram and has to find it in these two keys. */
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__discovery_message_set(copy, TESK__DISCOVERY_KEY_REPLYADDR, addr);
    }
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__discovery_message_set(copy, TESK__DISCOVERY_KEY_REPLYPORT, port);
    }
    SingleSend* state = status == ZC__STATUS_SUCCESS ? ZC__new0(self->alloc, SingleSend, 1) : NULL;
    if (!state) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[discovery] error sending rebroadcast: %s",
            ZC__status_to_string(ZC__STATUS_OUT_OF_MEMORY));
    } else if (TESK__discovery_serialize_packet(copy, state->buf, &state->len) != ZC__STATUS_SUCCESS) {
        /* Too large with the reply keys: it is not re-sent. */
        ZC__free(self->alloc, state);
    } else {
        state->failure_level = TESK__LOG_LEVEL_ERROR;
        state->what = "rebroadcast";
        struct sockaddr_in group;
        uv_ip4_addr(TESK__MULTICAST_ADDR, TESK__DISCOVERY_PORT, &group);
        /* Sent from the loopback interface's socket, whose port is_own_resend recognizes when the
           copy comes back. */
        single_send(self, state, self->localhost_send_sock, (const struct sockaddr*)&group);
    }
    /* The packet has been serialized into the state's own buffer, so the message is not needed for
       the send. */
    TESK__discovery_message_delete(copy);
}

static void dispatch(TESK__Discovery* self, TESK__DiscoveryMessage* message)
{
    /* The next node is taken before each call, so that a callback may
     * remove its own registration. */
    if (message->type == QUERY_MESSAGE) {
        for (ZC__ListIter it = ZC__list_begin(&self->message_cbs), next; it; it = next) {
            next = ZC__listiter_next(it);
            const ZC__CallbackRecord* thunk = ZC__listiter_data(it);
            ((TESK__DiscoveryMessageCallback)thunk->cb)(self, message, thunk->userdata);
        }
        return;
    }
    /* A matching transaction stays in the list after its callback, so one query can collect
       answers from several endpoints until its timer ends it. */
    for (ZC__ListIter it = ZC__list_begin(&self->pending_transactions), next; it; it = next) {
        next = ZC__listiter_next(it);
        PendingTransaction* transaction = ZC__listiter_data(it);
        if (ZC__guid_equals(&transaction->transactionid, &message->transactionid)) {
            transaction->cb(self, message, transaction->userdata);
        }
    }
}

/* A copy of a query that we re-sent ourselves: it arrives once per socket
 * bound to 9003, and answering it would send the sender of the original a
 * second answer (without its "_tid") per socket. Copies another endpoint
 * on this host re-sends come from its own port and are answered. */
static bool is_own_resend(const TESK__Discovery* self, const struct sockaddr_in* sender)
{
    /* Both ports are in network order. Zero means the port is unknown, and then no datagram is
       taken for our own. The address check is needed as well, because another host may use the
       same port number. */
    return self->localhost_send_port != 0 && sender->sin_port == self->localhost_send_port
        && sender_is_local(self, sender);
}

/* A datagram of one of this process's scripts, looped back by the host (a
 * broadcast, or a multicast with loop on). It is no local sender's query:
 * its reply keys would aim our answers at loopback or at any host, so
 * nothing of it is answered or re-sent. */
static bool is_from_script(const TESK__Discovery* self, const struct sockaddr_in* sender)
{
    return TESK__script_port_in_use(ntohs(sender->sin_port)) && sender_is_local(self, sender);
}

/* Filters out our own traffic, parses what is left, re-sends it on loopback if asked to, and then
   delivers it to the callbacks. */
static void handle_datagram(
    TESK__Discovery* self, const uint8_t* data, size_t length, const struct sockaddr_in* sender)
{
    /* Checked before parsing, so a copy that returns on several sockets costs little and cannot be
       re-sent again in a loop. */
    if (is_own_resend(self, sender)) {
        return;
    }
    if (is_from_script(self, sender)) {
        char from[ZC__MAX_ADDR_LEN];
        ZC__sockaddr_to_string((const struct sockaddr*)sender, from);
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_DEBUG, "[discovery] ignoring a script's datagram from %s", from);
        return;
    }
    TESK__DiscoveryMessage* message;
    bool resend;
    DiscoveryPacketVerdict verdict = TESK__discovery_read_packet(
        self->alloc, self->log, data, length, sender, sender_is_local(self, sender), &message, &resend);
    /* A dropped packet leaves no message to delete. The other verdicts do, and they go on to the
       delete at the end. */
    if (verdict == DISCOVERY_PACKET_DROPPED) {
        return;
    }
    /* Decided by the resend flag alone, before the verdict is looked at, so a packet this endpoint
       calls bad can still be passed on to others on the host. */
    if (resend && self->localhost_send_sock) {
        resend_on_loopback(self, message);
    }
    if (verdict == DISCOVERY_PACKET_BAD) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[discovery] ignoring bad packet");
    } else {
        dispatch(self, message);
    }
    /* The message lives only for the dispatch, so callbacks must copy whatever they want to keep. */
    TESK__discovery_message_delete(message);
}

/* Gives each read its own buffer of the largest packet size, which on_recv frees. Without memory
   the length is 0, which libuv reports to on_recv as an error instead of reading. */
static void on_alloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf)
{
    (void)suggested_size;
    const DiscoverySocket* sock = handle->data;
    char* memory = ZC__alloc(sock->discovery->alloc, TESK__DISCOVERY_PACKET_MAX_SIZE);
    *buf = uv_buf_init(memory, memory ? TESK__DISCOVERY_PACKET_MAX_SIZE : 0);
}

static void on_recv(
    uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned flags)
{
    const DiscoverySocket* sock = handle->data;
    TESK__Discovery* self = sock->discovery;
    /* libuv sets this flag when the datagram was larger than the buffer. The rest is lost, so the
       part that arrived is not parsed. */
    if (flags & UV_UDP_PARTIAL) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING, "[discovery] discarding partial packet");
    } else if (nread >= 0 && addr && addr->sa_family == AF_INET && !uv_is_closing((uv_handle_t*)handle)) {
        handle_datagram(self, (const uint8_t*)buf->base, (size_t)nread, (const struct sockaddr_in*)addr);
    }
    /* The discovery is still there even if a callback just deleted it: this socket's hold lasts
       until socket_closed runs. */
    ZC__free(self->alloc, buf->base);
}

/* --- Sockets ------------------------------------------------------------- */

static void socket_closed(uv_handle_t* handle)
{
    /* libuv has finished with the handle by now, so the socket that contains it can be freed and
       its hold given back. */
    DiscoverySocket* sock = handle->data;
    free_held(sock->discovery, sock);
}

/* The socket's memory remains until a later turn of the loop. The caller has to drop its own
   pointer or list entry, as nothing is unlinked here. */
static void socket_close(DiscoverySocket* sock)
{
    uv_udp_recv_stop(&sock->handle);
    uv_close((uv_handle_t*)&sock->handle, socket_closed);
}

/* A new handle, or NULL with the error. */
static DiscoverySocket* socket_new(TESK__Discovery* self, const char* iface, int* out_err)
{
    DiscoverySocket* sock = ZC__new0(self->alloc, DiscoverySocket, 1);
    if (!sock) {
        *out_err = UV_ENOMEM;
        return NULL;
    }
    /* If this fails, the memory is freed directly. Once it succeeds, the handle is known to the
       loop and must go through socket_close. */
    int err = uv_udp_init(self->loop, &sock->handle);
    if (err != 0) {
        ZC__free(self->alloc, sock);
        *out_err = err;
        return NULL;
    }
    sock->handle.data = sock;
    sock->discovery = self;
    (void)snprintf(sock->iface, sizeof sock->iface, "%s", iface);
    /* Given back in socket_closed, so from here on every path has to end in socket_close. */
    hold(self);
    return sock;
}

/* The step of a socket's set-up that failed. */
typedef struct SetupError {
    /* Points at a string literal naming the failed call, so it needs no freeing and stays good for
       the log line. */
    const char* step;
    int err;
} SetupError;

/* Returning false lets a step be written as "err == 0 || setup_failed(...)", which records the
   details only on failure. */
static bool setup_failed(SetupError* out, const char* step, int err)
{
    out->step = step;
    out->err = err;
    return false;
}

/* Binds to all addresses. Port 0 lets the system choose a free port, which can be read back with
   uv_udp_getsockname. */
static bool bind_any(DiscoverySocket* sock, int port, unsigned flags, SetupError* out)
{
    struct sockaddr_in any;
    uv_ip4_addr("0.0.0.0", port, &any);
    int err = uv_udp_bind(&sock->handle, (const struct sockaddr*)&any, flags);
    return err == 0 || setup_failed(out, "uv_udp_bind", err);
}

static bool bound_name(DiscoverySocket* sock, const char* step, char text[ZC__MAX_ADDR_LEN], SetupError* out)
{
    struct sockaddr_storage bound;
    /* Passed in as the room available and overwritten with the size of the address. */
    int length = sizeof bound;
    int err = uv_udp_getsockname(&sock->handle, (struct sockaddr*)&bound, &length);
    if (err != 0) {
        return setup_failed(out, step, err);
    }
    ZC__sockaddr_to_string((const struct sockaddr*)&bound, text);
    return true;
}

/* The system refuses sends to a broadcast address until this option is on, and the subnet
   addresses from fill_fast_ips need it. */
static bool set_broadcast_and_ttl(DiscoverySocket* sock, SetupError* out)
{
    int err = uv_udp_set_broadcast(&sock->handle, 1);
    if (err != 0) {
        return setup_failed(out, "uv_udp_set_broadcast", err);
    }
    err = uv_udp_set_multicast_ttl(&sock->handle, TESK__DISCOVERY_MULTICAST_TTL);
    return err == 0 || setup_failed(out, "uv_udp_set_multicast_ttl", err);
}

/* The last step of each set-up, so no datagram is delivered from a socket that is only half
   configured. */
static bool start_receiving(DiscoverySocket* sock, SetupError* out)
{
    int err = uv_udp_recv_start(&sock->handle, on_alloc, on_recv);
    return err == 0 || setup_failed(out, "uv_udp_recv_start", err);
}

/* The receive socket (port 9003, in the group) or the send socket
 * (ephemeral port) of one interface address. */
static bool setup_multicast(DiscoverySocket* sock, bool receive, SetupError* out)
{
    TESK__Discovery* self = sock->discovery;
    const char* iface = sock->iface;
    /* Each interface has its own socket on the same receiving port, and the reuse flag is what
       lets those binds coexist. */
    if (!bind_any(sock, receive ? TESK__DISCOVERY_PORT : 0, UV_UDP_REUSEADDR, out)) {
        return false;
    }
    int err;
    if (receive
        && (err = uv_udp_set_membership(&sock->handle, TESK__MULTICAST_ADDR, iface, UV_JOIN_GROUP)) != 0) {
        return setup_failed(out, "uv_udp_set_membership", err);
    }
    /* Chooses the interface that multicasts leave by. Without it the system's default route would
       decide, and the per-interface sockets would all send the same way. */
    if ((err = uv_udp_set_multicast_interface(&sock->handle, iface)) != 0) {
        return setup_failed(out, "uv_udp_set_multicast_interface", err);
    }
    if ((err = uv_udp_set_multicast_ttl(&sock->handle, TESK__DISCOVERY_MULTICAST_TTL)) != 0) {
        return setup_failed(out, "uv_udp_set_multicast_ttl", err);
    }
    if ((err = uv_udp_set_broadcast(&sock->handle, 1)) != 0) {
        return setup_failed(out, "uv_udp_set_broadcast", err);
    }
    /* With loop on, other endpoints on this host hear our multicasts too. The price is hearing our
       own, which handle_datagram has to sort out. */
    if ((err = uv_udp_set_multicast_loop(&sock->handle, 1)) != 0) {
        return setup_failed(out, "uv_udp_set_multicast_loop", err);
    }
    char bound[ZC__MAX_ADDR_LEN];
    if (!bound_name(sock, "uv_udp_getsockname", bound, out)) {
        return false;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE,
        "[discovery] [iface:%s] multicast %s socket is bound to %s", iface, receive ? "recv" : "send", bound);
    return start_receiving(sock, out);
}

static void log_iface_failure(TESK__Discovery* self, const char* iface, const char* step, int err)
{
    TESK__log_writef(self->log, TESK__LOG_LEVEL_ERROR, "[discovery] [iface:%s] %s failed: %s", iface, step,
        uv_strerror(err));
}

/* Creates, configures and lists one socket. On success the list owns it; on failure the cause is
   logged, the socket is closed and the list is unchanged. */
static DiscoverySocket* open_multicast(TESK__Discovery* self, const char* iface, bool receive, ZC__List* list)
{
    int err;
    DiscoverySocket* sock = socket_new(self, iface, &err);
    if (!sock) {
        log_iface_failure(self, iface, "uv_udp_init", err);
        return NULL;
    }
    SetupError failure;
    if (!setup_multicast(sock, receive, &failure)) {
        log_iface_failure(self, iface, failure.step, failure.err);
        /* The handle is already on the loop, so it must be closed and cannot simply be freed. */
        socket_close(sock);
        return NULL;
    }
    if (!ZC__list_push(list, sock)) {
        log_iface_failure(self, iface, "ZC__list_push", UV_ENOMEM);
        socket_close(sock);
        return NULL;
    }
    return sock;
}

/* The receive and send sockets of one interface address. A failure loses
 * this interface only (its receive socket stays when the send socket
 * fails). */
static void open_interface(TESK__Discovery* self, const uv_interface_address_t* iface)
{
    char text[INET_ADDRSTRLEN];
    int err = uv_ip4_name(&iface->address.address4, text, sizeof text);
    if (err != 0) {
        log_iface_failure(self, iface->name, "uv_ip4_name", err);
        return;
    }
    /* Without a receive socket the interface gets no send socket either. */
    if (!open_multicast(self, text, true, &self->multicast_recv_interfaces)) {
        return;
    }
    DiscoverySocket* send = open_multicast(self, text, false, &self->multicast_send_interfaces);
    /* The first internal interface provides the socket for loopback re-sends; later ones keep
       their sockets but do not replace it. */
    if (send && iface->is_internal && !self->localhost_send_sock) {
        self->localhost_send_sock = send;
        struct sockaddr_storage bound;
        int namelen = (int)sizeof bound;
        /* If the port cannot be read it stays 0, and is_own_resend then matches nothing. */
        if (uv_udp_getsockname(&send->handle, (struct sockaddr*)&bound, &namelen) == 0 && bound.ss_family == AF_INET) {
            self->localhost_send_port = ((const struct sockaddr_in*)&bound)->sin_port;
        }
    }
}

static void log_unicast_failure(TESK__Discovery* self, const SetupError* failure)
{
    TESK__log_writef(
        self->log, TESK__LOG_LEVEL_ERROR, "%s failed: %s", failure->step, uv_strerror(failure->err));
}

/* The shared tail of both unicast sockets' set-up. */
static bool finish_unicast(DiscoverySocket* sock, char bound[ZC__MAX_ADDR_LEN], SetupError* out)
{
    /* The steps stop at the first failure, which is the one left in out. Receiving starts last. */
    return bound_name(sock, "[server] uv_udp_getsockname", bound, out) && set_broadcast_and_ttl(sock, out)
        && start_receiving(sock, out);
}

/* Responses to our queries come back to this one. */
static DiscoverySocket* open_unicast_send(TESK__Discovery* self)
{
    /* Names the step that comes first. socket_new fills in its error code, and later steps
       overwrite both fields if they fail. */
    SetupError failure = {"uv_udp_init", 0};
    DiscoverySocket* sock = socket_new(self, "", &failure.err);
    char bound[ZC__MAX_ADDR_LEN];
    /* Bound to a port of its own without the reuse flag, so answers sent to that port are not
       divided among other sockets. */
    if (sock && bind_any(sock, 0, 0, &failure) && finish_unicast(sock, bound, &failure)) {
        return sock;
    }
    log_unicast_failure(self, &failure);
    if (sock) {
        socket_close(sock);
    }
    return NULL;
}

/* Prefers the discovery port and falls back to a port chosen by the system. A busy port is
   therefore only a warning, and start fails only if the fallback or the later set-up fails too. */
static DiscoverySocket* open_unicast_recv(TESK__Discovery* self)
{
    SetupError failure = {"uv_udp_init", 0};
    DiscoverySocket* sock = socket_new(self, "", &failure.err);
    if (!sock) {
        log_unicast_failure(self, &failure);
        return NULL;
    }
    /* The reuse flag is needed because the multicast receive sockets opened earlier in the same
       start already hold this port. */
    bool bound_9003 = bind_any(sock, TESK__DISCOVERY_PORT, UV_UDP_REUSEADDR, &failure);
    if (!bound_9003) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_WARNING,
            "couldn't bind to 9003. someone else has it. Counting on localhost rebroadcasts.");
    }
    char bound[ZC__MAX_ADDR_LEN];
    /* The second bind is tried only when the first failed, and on the same handle. */
    if ((bound_9003 || bind_any(sock, 0, 0, &failure)) && finish_unicast(sock, bound, &failure)) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_TRACE, "[discovery] unicast socket is bound to %s", bound);
        return sock;
    }
    log_unicast_failure(self, &failure);
    socket_close(sock);
    return NULL;
}

/* Each socket leaves the list before it is closed, so no list points at memory that its close
   callback will free. */
static void close_socket_list(ZC__List* list)
{
    for (DiscoverySocket* sock = ZC__list_shift(list); sock; sock = ZC__list_shift(list)) {
        socket_close(sock);
    }
}

/* Also serves a start that failed halfway, which is why the unicast sockets are tested first. The
   closes complete later on the loop. */
static void close_sockets(TESK__Discovery* self)
{
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] closing multicast");
    close_socket_list(&self->multicast_recv_interfaces);
    close_socket_list(&self->multicast_send_interfaces);
    /* Borrowed from the send list, whose sockets were just closed, so the pointer is cleared
       together with the list. */
    self->localhost_send_sock = NULL;
    self->localhost_send_port = 0;
    if (self->unicast_send) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] closing unicast send socket");
        socket_close(self->unicast_send);
        self->unicast_send = NULL;
    }
    if (self->unicast_recv) {
        TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] closing unicast recv socket");
        socket_close(self->unicast_recv);
        self->unicast_recv = NULL;
    }
    ZC__free(self->alloc, self->local_addrs);
    self->local_addrs = NULL;
    self->local_addr_count = 0;
}

/* This host's interface addresses; the caller frees them. */
static bool read_interfaces(TESK__Discovery* self, uv_interface_address_t** out_ifaces, int* out_count)
{
    int err = uv_interface_addresses(out_ifaces, out_count);
    if (err != 0) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_ERROR, "uv_interface_addresses failed: %s", uv_strerror(err));
        return false;
    }
    return true;
}

/* Keeps this host's IPv4 addresses for telling local senders apart; without
 * memory only loopback counts as local. */
static void remember_local_addrs(TESK__Discovery* self, const uv_interface_address_t* ifaces, int count)
{
    /* Room for every interface entry, although the non-IPv4 ones are skipped, so the array cannot
       overflow. Addresses stay in network order, as in a received datagram. */
    self->local_addrs = ZC__new(self->alloc, uint32_t, (size_t)count);
    self->local_addr_count = 0;
    for (int i = 0; self->local_addrs && i < count; i++) {
        if (ifaces[i].address.address4.sin_family == AF_INET) {
            self->local_addrs[self->local_addr_count++] = ifaces[i].address.address4.sin_addr.s_addr;
        }
    }
}

/* Opens the sockets of each IPv4 interface and then the two unicast ones. Losing an interface is
   tolerated, while losing a unicast socket fails the start and closes whatever was opened. */
ZC__Status TESK__discovery_start(TESK__Discovery* self)
{
    ZC__ASSERT(self != NULL);
    if (self->is_running) {
        return TESK__DISCOVERY_START_STATUS_ALREADY_RUNNING;
    }
    self->is_running = true;
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] starting");
    /* Marks broadcasts begun under an earlier start as out of date; op_step compares this number
       with the one they saved. */
    self->start_seq++;

    uv_interface_address_t* ifaces;
    int count;
    if (!read_interfaces(self, &ifaces, &count)) {
        goto failed;
    }
    remember_local_addrs(self, ifaces, count);
    for (int i = 0; i < count; i++) {
        if (ifaces[i].address.address4.sin_family == AF_INET) {
            open_interface(self, &ifaces[i]);
        }
    }
    uv_free_interface_addresses(ifaces, count);

    self->unicast_send = open_unicast_send(self);
    if (!self->unicast_send) {
        goto failed;
    }
    self->unicast_recv = open_unicast_recv(self);
    if (!self->unicast_recv) {
        goto failed;
    }
    return ZC__STATUS_SUCCESS;

/* Leaves the discovery as it was before the call except for start_seq, so starting it again later
   is allowed. */
failed:
    close_sockets(self);
    self->is_running = false;
    return TESK__DISCOVERY_STATUS_NETWORK_ERROR;
}

/* --- Broadcasts ---------------------------------------------------------- */

static void op_step(BroadcastOp* op);

/* The timer is part of the op, so the op can be freed only once libuv has closed the timer. */
static void op_closed(uv_handle_t* handle)
{
    BroadcastOp* op = handle->data;
    ZC__list_destroy(&op->fast_ips);
    ZC__list_destroy(&op->slow_ips);
    free_held(op->discovery, op);
}

/* Call it only with no sends in flight: their completions still read the op and its packet. */
static void op_dispose(BroadcastOp* op)
{
    (void)ZC__list_remove_by_data(&op->discovery->broadcast_ops, op);
    uv_close((uv_handle_t*)&op->timer, op_closed);
}

/* Discovery stopped or restarted since the op began: nothing more of it
 * goes out, and it is freed once its sends and its timer are done. */
static void op_cancel(BroadcastOp* op)
{
    TESK__Log* log = op->discovery->log;
    /* Nothing needs to retry from here: the last completion or the timer calls op_step, which
       comes back to this function. The flag only keeps the debug line from being repeated. */
    if (op->sends_active > 0 || op->timer_active) {
        if (!op->dispose_deferred) {
            TESK__log_writef(log, TESK__LOG_LEVEL_DEBUG,
                "[discovery] broadcast op canceled, deferring dispose until sends/timers are done");
            op->dispose_deferred = true;
        }
        return;
    }
    TESK__log_writef(log, TESK__LOG_LEVEL_DEBUG, "[discovery] broadcast op canceled, deleting it");
    op_dispose(op);
}

static void op_send_done(uv_udp_send_t* req, int status)
{
    BroadcastSend* send = req->data;
    BroadcastOp* op = send->op;
    TESK__Discovery* self = op->discovery;
    /* Freed before the count is changed, because op_step below may dispose of the op. */
    ZC__free(self->alloc, send);
    /* Canceled sends are expected when sockets close, and unreachable hosts are expected when
       sending to a list of neighbours, so neither is logged. */
    if (status < 0 && status != UV_ECANCELED && status != UV_EHOSTUNREACH && status != UV_EHOSTDOWN) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_WARNING, "[discovery] got send failure: %s", uv_strerror(status));
    }
    op->sends_active--;
    /* The op moves on only when the whole batch is finished, so packets to one address are done
       before those to the next begin. */
    if (op->sends_active == 0) {
        op_step(op);
    }
}

static void op_send(BroadcastOp* op, DiscoverySocket* sock, uint32_t ip)
{
    TESK__Discovery* self = op->discovery;
    BroadcastSend* send = ZC__new0(self->alloc, BroadcastSend, 1);
    /* A send that cannot be made is skipped and not counted. The broadcast goes on to its other
       sockets and addresses. */
    if (!send) {
        TESK__log_writef(
            self->log, TESK__LOG_LEVEL_WARNING, "[discovery] got send failure: %s", uv_strerror(UV_ENOMEM));
        return;
    }
    send->op = op;
    send->req.data = send;
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(TESK__DISCOVERY_PORT)};
    to.sin_addr.s_addr = ip;
    /* libuv copies this small descriptor but not the bytes it points to, which is why the packet
       is kept in the op. */
    uv_buf_t buf = uv_buf_init((char*)op->buf, (unsigned)op->len);
    int err = uv_udp_send(&send->req, &sock->handle, &buf, 1, (const struct sockaddr*)&to, op_send_done);
    if (err != 0) {
        ZC__free(self->alloc, send);
        if (err != UV_EHOSTUNREACH && err != UV_EHOSTDOWN) {
            TESK__log_writef(
                self->log, TESK__LOG_LEVEL_WARNING, "[discovery] got send failure: %s", uv_strerror(err));
        }
        return;
    }
    /* Counted only once accepted, since a refused send gets no completion to take the count down
       again. */
    op->sends_active++;
}

static uint32_t shift_ip(ZC__List* ips)
{
    /* Undoes the cast made in push_ip. An empty list would look like address 0, so callers check
       the length first. */
    return (uint32_t)(uintptr_t)ZC__list_shift(ips);
}

static void op_timer_fired(uv_timer_t* timer)
{
    BroadcastOp* op = timer->data;
    /* Cleared before stepping, or op_cancel would go on waiting for a timer that has already
       fired. */
    op->timer_active = false;
    op_step(op);
}

/* Takes the op's next steps until it has to wait for sends or its timer. */
static void op_step(BroadcastOp* op)
{
    TESK__Discovery* self = op->discovery;
    /* An op begun at number 1 finds 2 after a stop and 3 after a restart, and is canceled in both
       cases. This comes first because its sockets may be gone. */
    if (op->start_seq != self->start_seq) {
        op_cancel(op);
        return;
    }
    for (;;) {
        switch (op->state) {
        case STATE_FAST_SEND: {
            if (op->fast_ips.length == 0) {
                op->state = STATE_SLOW_SEND_TIMER_WAIT;
                break;
            }
            uint32_t ip = shift_ip(&op->fast_ips);
            /* One address goes out through every interface's send socket and the unicast one, so
               with three interfaces that makes up to four packets. */
            for (ZC__ListIter it = ZC__list_begin(&self->multicast_send_interfaces); it;
                 it = ZC__listiter_next(it)) {
                op_send(op, ZC__listiter_data(it), ip);
            }
            if (self->unicast_send) {
                op_send(op, self->unicast_send, ip);
            }
            /* With sends in flight, op_send_done brings the op back here. If none was accepted no
               completion will come, so the loop itself goes on to the next address. */
            if (op->sends_active > 0) {
                return;
            }
            break;
        }
        case STATE_SLOW_SEND_TIMER_WAIT:
            /* The next state is set before waiting, so the timer's step resumes at the slow send. */
            op->state = STATE_SLOW_SEND;
            op->timer_active = true;
            uv_timer_start(&op->timer, op_timer_fired, TESK__DISCOVERY_SLOW_SEND_INTERVAL_MS, 0);
            return;
        case STATE_SLOW_SEND:
            if (op->slow_ips.length == 0) {
                TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] broadcast op is complete");
                /* The op may not be touched after this, hence the immediate return. */
                op_dispose(op);
                return;
            }
            /* Set before sending, so that whichever way the op resumes it waits one interval
               before the next address. */
            op->state = STATE_SLOW_SEND_TIMER_WAIT;
            if (self->unicast_send) {
                op_send(op, self->unicast_send, shift_ip(&op->slow_ips));
            }
            if (op->sends_active > 0) {
                return;
            }
            break;
        }
    }
}

static void cancel_broadcasts(TESK__Discovery* self)
{
    for (ZC__ListIter it = ZC__list_begin(&self->broadcast_ops), next; it; it = next) {
        /* Taken first, because op_step may remove the op from this list. */
        next = ZC__listiter_next(it);
        BroadcastOp* op = ZC__listiter_data(it);
        if (op->timer_active) {
            /* A stopped timer never fires, so the flag is cleared with it. Otherwise op_cancel
               would put off the disposal for an event that cannot come. */
            uv_timer_stop(&op->timer);
            op->timer_active = false;
        }
        /* start_seq has already changed, so this step always ends in op_cancel: idle ops are
           disposed of now, the others after their last send. */
        op_step(op);
    }
}

static bool push_ip(ZC__List* ips, uint32_t ip)
{
    /* An IPv4 address fits in a pointer, so the list stores it directly and its elements need no
       freeing. */
    return ZC__list_push(ips, (void*)(uintptr_t)ip);
}

/* The group, the host itself, the ARP neighbours and every directly
 * attached subnet's broadcast address. */
static ZC__Status fill_fast_ips(TESK__Discovery* self, ZC__List* ips)
{
    struct in_addr group;
    struct in_addr localhost;
    (void)inet_pton(AF_INET, TESK__MULTICAST_ADDR, &group);
    (void)inet_pton(AF_INET, "127.0.0.1", &localhost);
    if (!push_ip(ips, group.s_addr) || !push_ip(ips, localhost.s_addr)) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    uint32_t* arp_ips;
    size_t arp_count;
    ZC__Status status = ZC__get_arp_ips(self->alloc, &arp_ips, &arp_count);
    for (size_t i = 0; status == ZC__STATUS_SUCCESS && i < arp_count; i++) {
        status = push_ip(ips, arp_ips[i]) ? ZC__STATUS_SUCCESS : ZC__STATUS_OUT_OF_MEMORY;
    }
    ZC__free(self->alloc, arp_ips);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }

    uv_interface_address_t* ifaces;
    int count;
    if (!read_interfaces(self, &ifaces, &count)) {
        return ZC__STATUS_UNEXPECTED_ERROR;
    }
    for (int i = 0; status == ZC__STATUS_SUCCESS && i < count; i++) {
        const uv_interface_address_t* iface = &ifaces[i];
        if (iface->address.address4.sin_family == AF_INET && !iface->is_internal) {
            /* Sets every host bit. A mask byte of 255 keeps its address byte, while a mask byte of
               0 turns a 20 into 20 | 255 = 255. The operation works on each byte alone, so network
               order does not matter. */
            uint32_t subnet_broadcast
                = iface->address.address4.sin_addr.s_addr | ~iface->netmask.netmask4.sin_addr.s_addr;
            status = push_ip(ips, subnet_broadcast) ? ZC__STATUS_SUCCESS : ZC__STATUS_OUT_OF_MEMORY;
        }
    }
    uv_free_interface_addresses(ifaces, count);
    return status;
}

/* Copies the packet and starts sending it, so the caller's buffer is free again on return. Success
   means the broadcast has begun, not that anything was delivered. */
static ZC__Status broadcast_message(TESK__Discovery* self, const uint8_t* packet, size_t len)
{
    ZC__ASSERT(len < TESK__DISCOVERY_PACKET_MAX_SIZE);
    BroadcastOp* op = ZC__new0(self->alloc, BroadcastOp, 1);
    if (!op) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    op->discovery = self;
    op->state = STATE_FAST_SEND;
    memcpy(op->buf, packet, len);
    op->len = len;
    /* Ties the op to the present set of sockets; any later start or stop makes the two numbers
       differ. */
    op->start_seq = self->start_seq;
    ZC__list_init(&op->fast_ips, self->alloc);
    ZC__list_init(&op->slow_ips, self->alloc);
    ZC__Status status = fill_fast_ips(self, &op->fast_ips);
    /* Everything that can fail comes before the timer is set up, so the failure path can free the
       op directly without closing a handle. */
    if (status == ZC__STATUS_SUCCESS && !ZC__list_push(&self->broadcast_ops, op)) {
        status = ZC__STATUS_OUT_OF_MEMORY;
    }
    if (status != ZC__STATUS_SUCCESS) {
        ZC__list_destroy(&op->fast_ips);
        ZC__free(self->alloc, op);
        return status;
    }
    uv_timer_init(self->loop, &op->timer);
    op->timer.data = op;
    /* Covers the timer and, with it, the op's sends, as the timer is closed only after they are
       done. It precedes the first step, which could already dispose of the op. */
    hold(self);
    op_step(op);
    return ZC__STATUS_SUCCESS;
}

/* --- Transactions -------------------------------------------------------- */

static void transaction_closed(uv_handle_t* handle)
{
    /* As with sockets, the record contains the handle and can be freed only after its close. */
    PendingTransaction* transaction = handle->data;
    free_held(transaction->discovery, transaction);
}

/* Taken out of the list at once, so dispatch cannot call it again, while the memory stays until
   the timer has closed. */
static void transaction_end(PendingTransaction* transaction)
{
    (void)ZC__list_remove_by_data(&transaction->discovery->pending_transactions, transaction);
    uv_timer_stop(&transaction->timer);
    uv_close((uv_handle_t*)&transaction->timer, transaction_closed);
}

/* Expiry is silent: the asker's callback is not called, so a query without answers needs a timeout
   of its own if that matters. */
static void transaction_expired(uv_timer_t* timer)
{
    transaction_end(timer->data);
}

static ZC__Status transaction_begin(TESK__Discovery* self, const ZC__Guid* transactionid,
    TESK__DiscoveryMessageCallback callback, void* userdata, PendingTransaction** out_transaction)
{
    PendingTransaction* transaction = ZC__new0(self->alloc, PendingTransaction, 1);
    /* Listed before the timer exists, so a failure can still free the record directly. */
    if (!transaction || !ZC__list_push(&self->pending_transactions, transaction)) {
        ZC__free(self->alloc, transaction);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    transaction->discovery = self;
    transaction->cb = callback;
    transaction->userdata = userdata;
    transaction->transactionid = *transactionid;
    uv_timer_init(self->loop, &transaction->timer);
    transaction->timer.data = transaction;
    /* Fires once, and the lifetime runs from the query itself, not from the latest answer. */
    uv_timer_start(&transaction->timer, transaction_expired, self->transaction_lifetime_ms, 0);
    hold(self);
    *out_transaction = transaction;
    return ZC__STATUS_SUCCESS;
}

/* --- Queries and responses ----------------------------------------------- */

static ZC__Status put_transaction_id(TESK__DiscoveryMessage* message)
{
    /* Room for the text form and its terminator. */
    char tid[ZC__GUID_STRLEN + 1];
    ZC__guid_tostring(&message->transactionid, tid);
    return TESK__discovery_message_set(message, TESK__DISCOVERY_KEY_TID, tid);
}

/* Broadcasts the message and, when there is a callback, calls it for each response carrying the
   same transaction id until the lifetime ends. The caller keeps the message, which gains a
   transaction key, and the userdata has to stay good for that whole lifetime. */
ZC__Status TESK__discovery_query(TESK__Discovery* self, TESK__DiscoveryMessage* message,
    TESK__DiscoveryMessageCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(message != NULL);
    ZC__ASSERT(self->is_running);
    uint8_t packet[TESK__DISCOVERY_PACKET_MAX_SIZE];
    size_t len;
    /* The id must be in the message before it is serialized. A packet that does not fit then fails
       here, before any transaction or op exists. */
    ZC__Status status = put_transaction_id(message);
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__discovery_serialize_packet(message, packet, &len);
    }
    PendingTransaction* transaction = NULL;
    if (status == ZC__STATUS_SUCCESS && callback) {
        status = transaction_begin(self, &message->transactionid, callback, userdata, &transaction);
    }
    if (status == ZC__STATUS_SUCCESS) {
        status = broadcast_message(self, packet, len);
        /* Without a broadcast no answer can come, so the transaction is ended now instead of
           waiting for its timer. */
        if (status != ZC__STATUS_SUCCESS && transaction) {
            transaction_end(transaction);
        }
    }
    return status;
}

ZC__Status TESK__discovery_broadcast(TESK__Discovery* self, TESK__DiscoveryMessage* message)
{
    /* Without a callback no transaction is kept, so any answers are parsed but match nothing. */
    return TESK__discovery_query(self, message, NULL, NULL);
}

/* Sends one packet to the address stored in the response. An error result means it could not be
   built; trouble with the send itself is only logged and still returns success. */
ZC__Status TESK__discovery_respond(TESK__Discovery* self, TESK__DiscoveryMessage* response)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(response != NULL);
    ZC__ASSERT(self->is_running);
    ZC__Status status = put_transaction_id(response);
    if (status != ZC__STATUS_SUCCESS) {
        return status;
    }
    SingleSend* state = ZC__new0(self->alloc, SingleSend, 1);
    if (!state) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    status = TESK__discovery_serialize_packet(response, state->buf, &state->len);
    if (status != ZC__STATUS_SUCCESS) {
        ZC__free(self->alloc, state);
        return status;
    }
    /* Losing an answer is minor, so it is logged at a low level. */
    state->failure_level = TESK__LOG_LEVEL_TRACE;
    state->what = "response";
    /* Sent from the unicast socket, whose own port becomes the source that the asker sees. */
    single_send(self, state, self->unicast_send, (const struct sockaddr*)&response->dest_addr);
    return ZC__STATUS_SUCCESS;
}

/* Registers for queries only; responses go to the callback given to TESK__discovery_query.
   Registrations survive a stop and a restart. */
ZC__Status TESK__discovery_add_message_callback(
    TESK__Discovery* self, TESK__DiscoveryMessageCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(callback != NULL);
    return ZC__callback_list_add(&self->message_cbs, (ZC__GenericCallback)callback, userdata);
}

/* A registration is identified by callback and userdata together, so both must be the values given
   when adding it. */
bool TESK__discovery_remove_message_callback(
    TESK__Discovery* self, TESK__DiscoveryMessageCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    return ZC__callback_list_remove(&self->message_cbs, (ZC__GenericCallback)callback, userdata);
}

/* --- Stopping ------------------------------------------------------------ */

ZC__Status TESK__discovery_stop(TESK__Discovery* self)
{
    ZC__ASSERT(self != NULL);
    if (!self->is_running) {
        return TESK__DISCOVERY_STOP_STATUS_NOT_RUNNING;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[discovery] stopping");
    /* Closing the sockets makes libuv complete their unfinished sends as canceled, and those
       completions let waiting broadcasts finish their clean-up. */
    close_sockets(self);
    self->is_running = false;
    /* Must come before cancel_broadcasts, whose steps would otherwise take the ops for current
       ones and go on sending. */
    self->start_seq++;
    cancel_broadcasts(self);
    /* Pending transactions are left alone: their timers do not depend on the sockets and still end
       them. */
    return ZC__STATUS_SUCCESS;
}

/* The memory may outlive this call, so the loop has to keep running until the close callbacks are
   done. The caller must not use the pointer again. */
void TESK__discovery_delete(TESK__Discovery* self)
{
    if (!self) {
        return;
    }
    /* Only "not running", which is what delete wants. */
    ZC__status_ignore(TESK__discovery_stop(self));
    while (self->pending_transactions.length > 0) {
        /* Each call removes the entry it is given, so taking the first one repeatedly empties the
           list. */
        transaction_end(ZC__list_get_nth_data(&self->pending_transactions, 0));
    }
    /* Set after everything has been told to close. From here the last release() frees the
       discovery, or the check below does if nothing is outstanding. */
    self->deleted = true;
    if (self->outstanding == 0) {
        discovery_free(self);
    }
}
