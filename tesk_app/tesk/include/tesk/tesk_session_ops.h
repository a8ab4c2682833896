/* tesk_session_ops: what the control server needs of a session.
 *
 * The server gives each connection a session but sits below the session
 * library (which brings the Lua runtime): the device hands it a table of
 * the session calls instead, and the server calls through that. The real
 * table is TESK__session_ops() of tesk_session; a program that runs no
 * scripts, or a test, hands another (or none: then connections answer the
 * link-level requests only, and load_script is answered
 * ZC__STATUS_NOT_SUPPORTED).
 *
 * Session messages and scripts are plain records that move between the
 * server and a session by pointer; they live here, with the table. */
#ifndef TESK_SESSION_OPS_H
#define TESK_SESSION_OPS_H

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
typedef void (*TESK__SessionRunScriptCallback)(
    TESK__Session* session, ZC__Status status, const char* error_message, void* userdata);

/* With take_ownership the record adopts data (allocated with the same
 * allocator), else it copies length bytes. ZC__STATUS_OUT_OF_MEMORY with
 * nothing left allocated. Any thread. */
ZC__Status TESK__session_message_new(ZC__Allocator* allocator, uint32_t message_type, void* data, uint32_t length,
    bool take_ownership_of_data, TESK__SessionMessage** out_message) ZC__MUST_CHECK;
void TESK__session_message_delete(TESK__SessionMessage* message);

/* name and module are copied when given; the text likewise unless
 * ownership is taken. */
ZC__Status TESK__script_new(ZC__Allocator* allocator, const char* name, const char* module, char* data,
    size_t length, bool take_ownership_of_data, TESK__Script** out_script) ZC__MUST_CHECK;
void TESK__script_delete(TESK__Script* script);

/* The session calls the server makes, all on the device's loop. The
 * callbacks a session is given run on its own thread. */
typedef struct TESK__SessionOps {
    ZC__Status (*create)(
        ZC__Allocator* allocator, TESK__Device* device, const struct sockaddr* addr, TESK__Session** out_session) ZC__MUST_CHECK;
    ZC__Status (*set_failure_callback)(TESK__Session* session, TESK__SessionFailureCallback callback, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*set_message_callback)(TESK__Session* session, TESK__SessionMessageCallback callback, void* userdata) ZC__MUST_CHECK;
    ZC__Status (*start)(TESK__Session* session) ZC__MUST_CHECK;
    /* Ends the session without waiting for it: once it returns no
     * callback of the session runs or is running, and what is left of it
     * is torn down off the loop. NULL does nothing. */
    void (*release)(TESK__Session* session);
    /* Takes the script (also on failure). */
    ZC__Status (*run_script)(
        TESK__Session* session, TESK__Script* script, TESK__SessionRunScriptCallback callback, void* userdata) ZC__MUST_CHECK;
    /* Takes the message (also on failure). */
    ZC__Status (*process_message)(TESK__Session* session, TESK__SessionMessage* message) ZC__MUST_CHECK;
    /* Waits until every session released for the device is torn down;
     * the device calls it before it goes. */
    void (*join_released)(TESK__Device* device);
} TESK__SessionOps;

ZC__END_DECLS

#endif
