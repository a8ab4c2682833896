/* tesk_server: the endpoint's side of the control connection.
 *
 * The server listens on an ephemeral TCP port on every IPv4 interface and
 * gives each accepted connection a session. It reassembles the frames of
 * each connection, answers the link-level JSON requests ("get_info",
 * "get_log", "clear_log", "load_script"), runs the keep-alive the peer
 * asks for, hands session messages to the session and writes the
 * session's messages back. Any fault of one connection closes that
 * connection alone.
 *
 * Everything runs on the device's loop, except TESK__server_post. */
#ifndef TESK_SERVER_H
#define TESK_SERVER_H

#include "tesk/tesk_session_ops.h"
#include "tesk/tesk_status.h"
#include "zcore/zc_allocator.h"

#include <uv.h>

ZC__BEGIN_DECLS

typedef struct TESK__Device TESK__Device;
typedef struct TESK__Server TESK__Server;

typedef void (*TESK__ServerCallback)(TESK__Server* server, void* userdata);

/* Connections open at once; a further one is accepted and closed at once
 * (each costs a session thread, and any LAN peer may connect). */
#define TESK__SERVER_MAX_CONNECTIONS 32
/* At most one WARNING about refused connections per this many ms. */
#define TESK__SERVER_REFUSAL_LOG_INTERVAL_MS 10000

/* A stopped server for the device, on the device's loop. */
ZC__Status TESK__server_new(ZC__Allocator* allocator, TESK__Device* device, uv_loop_t* loop,
    TESK__Server** out_server) ZC__MUST_CHECK;
/* While stopped: the sessions connections get (NULL: none); not owned. */
void TESK__server_set_session_ops(TESK__Server* server, const TESK__SessionOps* ops);
/* 0; TESK__SERVER_START_STATUS_ALREADY_RUNNING; TESK__SERVER_STATUS_NETWORK_ERROR
 * when the socket cannot be bound, listened on or asked for its port;
 * ZC__STATUS_UNEXPECTED_ERROR when the handles cannot be set up. A failed
 * start leaves the server stopped. */
ZC__Status TESK__server_start(TESK__Server* server) ZC__MUST_CHECK;
/* TESK__SERVER_GET_BOUND_PORT_STATUS_NOT_STARTED while not listening. */
ZC__Status TESK__server_get_bound_port(TESK__Server* server, int* out_port) ZC__MUST_CHECK;
/* Listens on a new ephemeral port; accepted connections stay.
 * TESK__SERVER_REBIND_STATUS_NOT_RUNNING, or as start. After a failed
 * rebind the server listens nowhere and reports no port, but still counts
 * as running until it is stopped. */
ZC__Status TESK__server_rebind(TESK__Server* server) ZC__MUST_CHECK;
/* Closes every connection and the listener, then waits for the sessions
 * released meanwhile to end (each within the stop bound of its script).
 * TESK__SERVER_STOP_STATUS_NOT_RUNNING. */
ZC__Status TESK__server_stop(TESK__Server* server) ZC__MUST_CHECK;
/* Releases a stopped server; the loop must run once more afterwards to
 * finish closing its handles. NULL does nothing. */
void TESK__server_delete(TESK__Server* server);
/* Any thread: runs the callback on the loop, in the order posted. While
 * the server is stopped nothing is queued and the status is
 * TESK__SERVER_STOP_STATUS_NOT_RUNNING. */
ZC__Status TESK__server_post(
    TESK__Server* server, TESK__ServerCallback callback, void* userdata) ZC__MUST_CHECK;

ZC__END_DECLS

#endif
