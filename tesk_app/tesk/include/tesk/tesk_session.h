/* tesk_session: the script side of one control connection.
 *
 * Each connection of the control server gets a session: a thread of its
 * own with a sandboxed Lua state and an event loop, which runs the scripts
 * the peer loads and hands them the peer's session messages. The server
 * talks to a session only through the calls below; the session answers on
 * its own thread through the message and failure callbacks.
 *
 * Session messages and scripts are plain records that move between the
 * threads by pointer. */
#ifndef TESK_SESSION_H
#define TESK_SESSION_H

#include "tesk/tesk_status.h"
#include "zcore/zc_allocator.h"

#include <stdint.h>
#include <sys/socket.h>

ZC__BEGIN_DECLS

typedef struct TESK__Device TESK__Device;
typedef struct TESK__Session TESK__Session;

/* A session message: a type below 0x80000000 and an opaque body, which
 * the record owns. */
typedef struct TESK__SessionMessage {
    ZC__Allocator* alloc;
    uint32_t message_type;
    uint32_t length;
    uint8_t* data; /* NULL when length is 0 */
} TESK__SessionMessage;

/* A script the peer loaded: its name, the module it is loaded as (NULL to
 * run it at once) and its text, all owned by the record. */
typedef struct TESK__Script {
    ZC__Allocator* alloc;
    char* name;
    char* module;
    char* data;
    size_t length;
} TESK__Script;

typedef void (*TESK__SessionMessageCallback)(TESK__Session* session, TESK__SessionMessage* message, void* userdata);
typedef void (*TESK__SessionFailureCallback)(TESK__Session* session, void* userdata);
typedef void (*TESK__SessionCallback)(TESK__Session* session, void* userdata);
typedef void (*TESK__SessionRunScriptCallback)(
    TESK__Session* session, ZC__Status status, const char* error_message, void* userdata);

/* --- Records (any thread) ---------------------------------------------- */

/* With take_ownership the record adopts data (allocated with the same
 * allocator), else it copies length bytes. ZC__STATUS_OUT_OF_MEMORY with
 * nothing left allocated. */
ZC__Status TESK__session_message_new(ZC__Allocator* allocator, uint32_t message_type, void* data, uint32_t length,
    bool take_ownership_of_data, TESK__SessionMessage** out_message);
void TESK__session_message_delete(TESK__SessionMessage* message);

/* name and module are copied when given; the text likewise unless
 * ownership is taken. */
ZC__Status TESK__script_new(ZC__Allocator* allocator, const char* name, const char* module, char* data,
    size_t length, bool take_ownership_of_data, TESK__Script** out_script);
void TESK__script_delete(TESK__Script* script);

/* --- Sessions ---------------------------------------------------------- */

/* Called on the server's thread. */
ZC__Status TESK__session_new(
    ZC__Allocator* allocator, TESK__Device* device, const struct sockaddr* addr, TESK__Session** out_session);
/* TESK__SESSION_STATUS_ALREADY_RUNNING once started. */
ZC__Status TESK__session_set_failure_callback(
    TESK__Session* session, TESK__SessionFailureCallback callback, void* userdata);
ZC__Status TESK__session_set_message_callback(
    TESK__Session* session, TESK__SessionMessageCallback callback, void* userdata);
/* TESK__SESSION_STATUS_PRECONDITION_NOT_MET without a message callback,
 * TESK__SESSION_STATUS_ALREADY_RUNNING, ZC__STATUS_UNEXPECTED_ERROR when
 * the thread cannot be created. */
ZC__Status TESK__session_start(TESK__Session* session);
/* Stops and joins the session's thread and releases everything; after it
 * returns no callback of the session runs any more. NULL does nothing. */
void TESK__session_delete(TESK__Session* session);

/* Any thread: queue work for the session's thread, in order. Work still
 * queued when the session is deleted is dropped unrun; its user data stays
 * the poster's. */
ZC__Status TESK__session_post(TESK__Session* session, TESK__SessionCallback callback, void* userdata);
/* Takes the script; the callback gets 0 or TESK__SESSION_STATUS_INVALID_SCRIPT
 * with the error's text, on the session's thread. */
ZC__Status TESK__session_run_script(
    TESK__Session* session, TESK__Script* script, TESK__SessionRunScriptCallback callback, void* userdata);
/* Takes the message and hands it to the scripts' message handlers. More
 * than TESK__SESSION_MAX_QUEUED_MESSAGES undelivered messages fail the
 * session, so that a peer cannot fill memory while a script never yields. */
ZC__Status TESK__session_process_message(TESK__Session* session, TESK__SessionMessage* message);
#define TESK__SESSION_MAX_QUEUED_MESSAGES 4096

/* On the session thread: calls the message callback at once; the callback
 * takes the message. */
void TESK__session_send_message(TESK__Session* session, TESK__SessionMessage* message);
/* Calls the failure callback. */
void TESK__session_fail(TESK__Session* session);
/* Reports the old type (if any) to the device as gone and the new one
 * (NULL: none) as connected. */
void TESK__session_set_client_type(TESK__Session* session, const char* name);
const char* TESK__session_get_display_addr(TESK__Session* session);
TESK__Device* TESK__session_get_device(TESK__Session* session);

ZC__END_DECLS

#endif
