/* tesk_client: the platform's side of the control connection. Connects to
 * a control server, asks for keep-alives (every 2000 ms, closed after
 * 10000 ms of silence), sends JSON requests and matches the answers to
 * them, and hands session messages to its user.
 *
 * Threads: everything runs on the loop given at creation; the client takes
 * no lock and must not be used from other threads. Callbacks run on the
 * loop, never from inside the call that caused them unless said so. */
#ifndef TESK_CLIENT_H
#define TESK_CLIENT_H

#include "tesk/tesk_log.h"

#include <jansson.h>
#include <uv.h>

ZC__BEGIN_DECLS

typedef struct TESK__Client TESK__Client;

typedef enum TESK__ClientState {
    TESK__CLIENT_DISCONNECTED = 0,
    TESK__CLIENT_CONNECTING = 1,
    TESK__CLIENT_CONNECTED = 2,
} TESK__ClientState;

/* status 0, TESK__CLIENT_STATUS_NETWORK_ERROR or TESK__CLIENT_STATUS_CANCELED,
 * with the loop's result code of the attempt. */
typedef void (*TESK__ClientConnectCallback)(TESK__Client* client, ZC__Status status, int uv_status, void* userdata);
/* One answer: flags TESK__FINAL_RESPONSE, TESK__CANCELED, TESK__INVALID_JSON
 * as in tesk_control.h; the callback owns json (NULL when there is none). */
typedef void (*TESK__ClientResponseCallback)(TESK__Client* client, uint8_t flags, json_t* json, void* userdata);
typedef void (*TESK__ClientDisconnectedCallback)(TESK__Client* client, void* userdata);
/* A session message; the body is valid during the call. */
typedef void (*TESK__ClientMessageCallback)(
    TESK__Client* client, uint32_t type, const uint8_t* body, uint32_t len, void* userdata);

/* ZC__STATUS_OUT_OF_MEMORY, else a disconnected client. */
ZC__Status TESK__client_new(
    ZC__Allocator* allocator, TESK__Log* log, uv_loop_t* loop, TESK__Client** out_client) ZC__MUST_CHECK;
/* Only while disconnected (else TESK__CLIENT_STATUS_INVALID_STATE). 0 when
 * the attempt runs (its outcome goes to cb); TESK__CLIENT_STATUS_NETWORK_ERROR
 * or ZC__STATUS_UNEXPECTED_ERROR when it cannot start, and then no callback
 * comes and the client stays disconnected and may connect again. */
ZC__Status TESK__client_connect(TESK__Client* client, const struct sockaddr* addr, TESK__ClientConnectCallback cb,
    void* userdata) ZC__MUST_CHECK;
/* Cancels an attempt (its connect callback gets
 * TESK__CLIENT_STATUS_CANCELED) or closes the connection; pending requests
 * get TESK__CANCELED, then the disconnected callback runs, all within this
 * call.
 * TESK__CLIENT_STATUS_INVALID_STATE while disconnected. */
ZC__Status TESK__client_disconnect(TESK__Client* client) ZC__MUST_CHECK;
/* Only while connected (else TESK__CLIENT_STATUS_INVALID_STATE). cb may be
 * NULL: the server is then told not to answer. ZC__STATUS_OUT_OF_MEMORY
 * when nothing could be sent. */
ZC__Status TESK__client_request(
    TESK__Client* client, json_t* request, TESK__ClientResponseCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__client_request_forget(TESK__Client* client, json_t* request) ZC__MUST_CHECK;
void TESK__client_set_message_callback(TESK__Client* client, TESK__ClientMessageCallback cb, void* userdata);
void TESK__client_set_disconnected_callback(TESK__Client* client, TESK__ClientDisconnectedCallback cb, void* userdata);
TESK__ClientState TESK__client_get_state(TESK__Client* client);
/* Closes as disconnect does; the memory goes once the loop has closed the
 * handles. NULL does nothing. */
void TESK__client_delete(TESK__Client* client);

/* Tests only: the id the next answered request follows. */
void TESK__client_set_last_request_id(TESK__Client* client, uint32_t rid);

ZC__END_DECLS

#endif
