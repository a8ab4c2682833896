/* tesk_session: the script side of one control connection.
 *
 * Each connection of the control server gets a session: a thread of its
 * own with a sandboxed Lua state and an event loop, which runs the scripts
 * the peer loads and hands them the peer's session messages. The server
 * talks to a session only through the calls below; the session answers on
 * its own thread through the message and failure callbacks.
 *
 * Session messages and scripts are the records of tesk_session_ops.h. */
#ifndef TESK_SESSION_H
#define TESK_SESSION_H

#include "tesk/tesk_session_ops.h"

ZC__BEGIN_DECLS

typedef void (*TESK__SessionCallback)(TESK__Session* session, void* userdata);

/* The table the device hands its control server. */
const TESK__SessionOps* TESK__session_ops(void);

/* --- Sessions ---------------------------------------------------------- */

/* Called on the server's thread. */
ZC__Status TESK__session_new(ZC__Allocator* allocator, TESK__Device* device, const struct sockaddr* addr,
    TESK__Session** out_session) ZC__MUST_CHECK;
/* TESK__SESSION_STATUS_ALREADY_RUNNING once started. */
ZC__Status TESK__session_set_failure_callback(
    TESK__Session* session, TESK__SessionFailureCallback callback, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__session_set_message_callback(
    TESK__Session* session, TESK__SessionMessageCallback callback, void* userdata) ZC__MUST_CHECK;
/* TESK__SESSION_STATUS_PRECONDITION_NOT_MET without a message callback,
 * TESK__SESSION_STATUS_ALREADY_RUNNING, ZC__STATUS_UNEXPECTED_ERROR when
 * the thread cannot be created. */
ZC__Status TESK__session_start(TESK__Session* session) ZC__MUST_CHECK;
/* Ends the session without waiting: after it returns no callback of the
 * session runs or is running; the session's own thread then runs the
 * shutdown handlers and releases everything, off the caller's thread.
 * NULL does nothing. */
void TESK__session_release(TESK__Session* session);
/* Waits until every session released for the device has ended. */
void TESK__session_join_released(TESK__Device* device);
/* TESK__session_release, then waits until it has ended (with every other
 * session released for its device). */
void TESK__session_delete(TESK__Session* session);

/* Any thread: queue work for the session's thread, in order. Work still
 * queued when the session is deleted is dropped unrun; its user data stays
 * the poster's. */
ZC__Status TESK__session_post(
    TESK__Session* session, TESK__SessionCallback callback, void* userdata) ZC__MUST_CHECK;
/* Takes the script; the callback gets 0 or TESK__SESSION_STATUS_INVALID_SCRIPT
 * with the error's text, on the session's thread. */
ZC__Status TESK__session_run_script(TESK__Session* session, TESK__Script* script,
    TESK__SessionRunScriptCallback callback, void* userdata) ZC__MUST_CHECK;
/* Takes the message and hands it to the scripts' message handlers. More
 * than TESK__SESSION_MAX_QUEUED_MESSAGES undelivered messages fail the
 * session, so that a peer cannot fill memory while a script never yields. */
ZC__Status TESK__session_process_message(
    TESK__Session* session, TESK__SessionMessage* message) ZC__MUST_CHECK;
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
