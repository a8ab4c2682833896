/* tesk_control: the control connection's wire format, shared by the server
 * and the client side.
 *
 * A frame is an 8-byte big-endian header (total length including the
 * header, message type) and a body of at most TESK__LL_MAX_MESSAGE_LEN
 * bytes. Types below 0x80000000 are session messages, opaque here; the
 * link-level types carry JSON requests and answers and the keep-alive.
 *
 * Nothing here touches a socket or a loop: the reader reassembles frames
 * from whatever pieces the stream delivers, and the request handler turns
 * one request's JSON text into its answer. */
#ifndef TESK_CONTROL_H
#define TESK_CONTROL_H

#include "tesk/tesk_info.h"
#include "tesk/tesk_log.h"

#include <jansson.h>
#include <stdint.h>

ZC__BEGIN_DECLS

#define TESK__LL_HEADER_LEN 8
#define TESK__LL_MAX_MESSAGE_LEN (4096 * 1024)

#define TESK__LL_REQUEST 0x80000001u
#define TESK__LL_RESPONSE 0x80000002u
#define TESK__LL_KEEPALIVE 0x80000003u
#define TESK__LL_BEGIN_KEEPALIVE 0x80000004u
#define TESK__LL_END_KEEPALIVE 0x80000005u
#define TESK__LL_FIRST_TYPE 0x80000000u

#define TESK__LL_DEFAULT_KEEPALIVE 2000
#define TESK__LL_DEFAULT_KEEPALIVE_TIMEOUT 10000

/* The request id of a requester that wants no answer. */
#define TESK__LL_NO_ANSWER 0xFFFFFFFFu

#define TESK__FINAL_RESPONSE 1
#define TESK__CANCELED 2
#define TESK__INVALID_JSON 4

uint32_t TESK__control_read_u32(const uint8_t bytes[4]);
void TESK__control_write_u32(uint8_t bytes[4], uint32_t value);
/* total = body_len + 8; body_len is at most TESK__LL_MAX_MESSAGE_LEN. */
void TESK__control_write_header(uint8_t header[TESK__LL_HEADER_LEN], uint32_t type, size_t body_len);

/* --- Frame reader ------------------------------------------------------ */

typedef enum TESK__ControlReadState {
    TESK__CONTROL_READ_HEADER = 0,
    TESK__CONTROL_READ_BODY = 1,
} TESK__ControlReadState;

typedef struct TESK__ControlReader {
    ZC__Allocator* alloc;
    TESK__ControlReadState readstate;
    uint32_t off;
    uint32_t left;
    uint8_t header[TESK__LL_HEADER_LEN];
    uint32_t msgtype;
    uint32_t bodylen;
    uint8_t* body;
} TESK__ControlReader;

/* Called once per complete frame, in stream order. An empty body comes as
 * NULL and 0. The body is the reader's and is released after the call.
 * Returns false when the connection is gone, which ends the feed. */
typedef bool (*TESK__ControlFrameCallback)(void* userdata, uint32_t type, const uint8_t* body, uint32_t len);

typedef enum TESK__ControlFeedResult {
    TESK__CONTROL_FEED_OK = 0,
    /* The dispatch reported the connection gone; the rest was discarded. */
    TESK__CONTROL_FEED_CLOSED,
    /* A header announced a body above the limit (a total below 8 too). */
    TESK__CONTROL_FEED_TOO_LONG,
    /* The body could not be allocated. */
    TESK__CONTROL_FEED_NO_MEMORY,
} TESK__ControlFeedResult;

void TESK__control_reader_init(TESK__ControlReader* reader, ZC__Allocator* allocator);
/* Releases a body being assembled. */
void TESK__control_reader_destroy(TESK__ControlReader* reader);
/* Takes every byte in order; after a result other than OK the reader must
 * not be fed again. With TOO_LONG, *out_bodylen holds the announced body
 * length. */
TESK__ControlFeedResult TESK__control_reader_feed(TESK__ControlReader* reader, const uint8_t* data, size_t len,
    TESK__ControlFrameCallback callback, void* userdata, uint32_t* out_bodylen);

/* --- Requests ---------------------------------------------------------- */

typedef struct TESK__ControlContext {
    TESK__Log* log;
    TESK__Info* info;
    const char* displayaddr; /* the peer, for the log lines */
} TESK__ControlContext;

/* A "load_script" request: the texts point into root, which the caller
 * releases with json_decref once the script has been created. */
typedef struct TESK__ControlScriptRequest {
    json_t* root;
    const char* script;
    size_t script_len;
    const char* name;
    const char* module; /* NULL when none was given */
} TESK__ControlScriptRequest;

/* Handles one request's JSON text (exactly len bytes). Returns the answer
 * to send, with *out_quiet telling whether sending it is to be left out of
 * the log. Returns NULL either for a "load_script", with out_script->root
 * set (the answer comes once the session has run the script), or when the
 * answer could not be allocated (out_script->root NULL). */
json_t* TESK__control_handle_request(const TESK__ControlContext* context, uint32_t rid, const char* text,
    size_t len, bool* out_quiet, TESK__ControlScriptRequest* out_script);

/* The answer to a script the session has run: "Success", "ScriptError"
 * with the message, or "UnexpectedError" with message and the status's
 * name. NULL when it cannot be allocated. */
json_t* TESK__control_script_answer(ZC__Status status, const char* error_message);

/* The body of an LL_RESPONSE: rid, flags byte, the answer's JSON text
 * (default form, no terminator). Allocated with the allocator; NULL when
 * it cannot be. The JSON text starts at body + 5. */
uint8_t* TESK__control_response_body(
    ZC__Allocator* allocator, uint32_t rid, bool final, const json_t* answer, size_t* out_len);

ZC__END_DECLS

#endif
