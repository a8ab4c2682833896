/* The control connection's framing and its JSON requests. */
#include "tesk_control.h"

#include "zcore/zc_status.h"

#include <string.h>

/* Reads a big-endian number: 00 00 01 02 gives 258. The casts come before the shifts because a
   byte of 0x80 or more, promoted to int and shifted by 24, would overflow a signed value. */
uint32_t TESK__control_read_u32(const uint8_t bytes[4])
{
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

void TESK__control_write_u32(uint8_t bytes[4], uint32_t value)
{
    bytes[0] = (uint8_t)(value >> 24);
    bytes[1] = (uint8_t)(value >> 16);
    bytes[2] = (uint8_t)(value >> 8);
    bytes[3] = (uint8_t)value;
}

void TESK__control_write_header(uint8_t header[TESK__LL_HEADER_LEN], uint32_t type, size_t body_len)
{
    ZC__ASSERT(body_len <= TESK__LL_MAX_MESSAGE_LEN);
    /* The length on the wire includes the header, so a body of 8 bytes is announced as 16 and an
       empty one as 8. */
    TESK__control_write_u32(header, (uint32_t)body_len + TESK__LL_HEADER_LEN);
    TESK__control_write_u32(header + 4, type);
}

/* --- Frame reader ------------------------------------------------------ */

static void reader_expect_header(TESK__ControlReader* reader)
{
    reader->readstate = TESK__CONTROL_READ_HEADER;
    reader->off = 0;
    reader->left = TESK__LL_HEADER_LEN;
}

void TESK__control_reader_init(TESK__ControlReader* reader, ZC__Allocator* allocator)
{
    memset(reader, 0, sizeof *reader);
    reader->alloc = ZC__allocator_default(allocator);
    reader_expect_header(reader);
}

/* Needed when a connection ends in the middle of a body. Clearing the pointer makes a second call
   harmless to the body already released. */
void TESK__control_reader_destroy(TESK__ControlReader* reader)
{
    ZC__free(reader->alloc, reader->body);
    reader->body = NULL;
}

/* Copies input into the header or the body, whichever is being filled, and acts when that part is
   complete. off + left is the size of the part, and left is above 0 whenever a pass begins. For a
   frame with a 4-byte body arriving as 10 and then 2 bytes, the first call takes 8 header bytes
   and 2 body bytes, and the second completes the body and calls back. */
TESK__ControlFeedResult TESK__control_reader_feed(TESK__ControlReader* reader, const uint8_t* data, size_t len,
    TESK__ControlFrameCallback callback, void* userdata, uint32_t* out_bodylen)
{
    while (len > 0) {
        /* Limiting the copy to left keeps it inside the buffer and leaves the bytes of a following
           frame for the next pass. */
        uint32_t take = len < reader->left ? (uint32_t)len : reader->left;
        if (reader->readstate == TESK__CONTROL_READ_HEADER) {
            memcpy(reader->header + reader->off, data, take);
        } else {
            memcpy(reader->body + reader->off, data, take);
        }
        reader->off += take;
        reader->left -= take;
        data += take;
        len -= take;
        if (reader->left > 0) {
            break;
        }

        if (reader->readstate == TESK__CONTROL_READ_HEADER) {
            /* A total below 8 wraps round to a huge body length and is
             * refused with the oversized ones. */
            reader->bodylen = TESK__control_read_u32(reader->header) - TESK__LL_HEADER_LEN;
            reader->msgtype = TESK__control_read_u32(reader->header + 4);
            /* A total of 7 gives 7 - 8 = 4294967295 and is refused. A total of 4194312 gives
               exactly the limit of 4194304 and is accepted. The test stands before the allocation,
               so a peer cannot ask for more than that. */
            if (reader->bodylen > TESK__LL_MAX_MESSAGE_LEN) {
                if (out_bodylen != NULL) {
                    *out_bodylen = reader->bodylen;
                }
                return TESK__CONTROL_FEED_TOO_LONG;
            }
            /* An empty frame is delivered at once. Left to the body branch, it would wait until
               further bytes arrived, since the loop ends when the input is used up. */
            if (reader->bodylen == 0) {
                reader_expect_header(reader);
                if (!callback(userdata, reader->msgtype, NULL, 0)) {
                    return TESK__CONTROL_FEED_CLOSED;
                }
                continue;
            }
            reader->body = ZC__alloc(reader->alloc, reader->bodylen);
            if (reader->body == NULL) {
                return TESK__CONTROL_FEED_NO_MEMORY;
            }
            reader->readstate = TESK__CONTROL_READ_BODY;
            reader->off = 0;
            reader->left = reader->bodylen;
        } else {
            /* The body is detached and the reader reset before the callback, so the reader holds
               no pointer to memory that is about to be freed and is ready for the next header. */
            uint8_t* body = reader->body;
            reader->body = NULL;
            reader_expect_header(reader);
            bool alive = callback(userdata, reader->msgtype, body, reader->bodylen);
            ZC__free(reader->alloc, body);
            if (!alive) {
                return TESK__CONTROL_FEED_CLOSED;
            }
        }
    }
    return TESK__CONTROL_FEED_OK;
}

/* --- Requests ---------------------------------------------------------- */

/* json_object_set_new leaves a NULL value out, which is how a text that is
 * not valid UTF-8 drops out of the answer. */
static void set_status(json_t* answer, const char* status)
{
    json_object_set_new(answer, "status", json_string(status));
}

static void add_log_entry(const TESK__LogEntry* entry, void* userdata)
{
    json_t* entries = userdata;
    json_t* item = json_object();
    if (item == NULL) {
        return;
    }
    json_object_set_new(item, "seq", json_integer(entry->seq));
    json_object_set_new(item, "level", json_string(TESK__LogLevelString[entry->level]));
    json_object_set_new(item, "time", json_integer(entry->time));
    json_object_set_new(item, "text", json_string(entry->message));
    /* Hands the reference to the array, as json_object_set_new does for its value, so item needs
       no release here. */
    json_array_append_new(entries, item);
}

static void add_info_value(const char* key, const char* value, void* userdata)
{
    json_object_set_new(userdata, key, json_string(value));
}

/* Adds the log entries and the status to the answer. Without "min_seq" the iteration starts from
   -1; 2.9 becomes 2, the string "5" becomes 0 and 3000000000 becomes 2147483647. */
static void answer_get_log(const TESK__ControlContext* context, json_t* request, json_t* answer)
{
    int min_seq = -1;
    json_t* member = json_object_get(request, "min_seq");
    if (member != NULL) {
        /* A number is truncated towards zero, anything else counts as 0;
         * values past the int range are clamped rather than overflowed. */
        double value = json_is_number(member) ? json_number_value(member) : 0.0;
        /* Only NaN differs from itself. It would pass both range tests below, and converting it to
           int is undefined. */
        if (value != value) {
            value = 0.0;
        }
        min_seq = value >= 2147483647.0 ? 2147483647 : value <= -2147483648.0 ? -2147483647 - 1 : (int)value;
    }
    json_t* entries = json_array();
    if (entries != NULL) {
        TESK__log_iterate(context->log, min_seq, add_log_entry, entries);
    }
    json_object_set_new(answer, "entries", entries);
    set_status(answer, "Success");
}

/* Parses the text, picks the action by its "request" field and builds the answer. Malformed JSON,
   a missing name and an unknown name each get an answer with their own status, so NULL is left for
   the two cases told apart by out_script->root. */
json_t* TESK__control_handle_request(const TESK__ControlContext* context, uint32_t rid, const char* text,
    size_t len, bool* out_quiet, TESK__ControlScriptRequest* out_script)
{
    memset(out_script, 0, sizeof *out_script);
    *out_quiet = false;
    json_t* answer = json_object();
    if (answer == NULL) {
        return NULL;
    }

    json_error_t error;
    json_t* request = json_loadb(text, len, 0, &error);
    if (request == NULL) {
        set_status(answer, "InvalidJson");
        json_object_set_new(answer, "text", json_string(error.text));
        json_object_set_new(answer, "line", json_integer(error.line));
        json_object_set_new(answer, "column", json_integer(error.column));
        json_object_set_new(answer, "position", json_integer(error.position));
        return answer;
    }

    const char* name = json_string_value(json_object_get(request, "request"));
    /* get_log reads the same log this line writes to, so tracing it would add an entry with each
       poll. load_script is left out too, and its text can be as long as a whole frame. */
    if (name != NULL && strcmp(name, "get_log") != 0 && strcmp(name, "load_script") != 0) {
        /* The request text's length is bounded by the frame limit, far
         * below INT_MAX. */
        TESK__log_writef(context->log, TESK__LOG_LEVEL_TRACE, "[server] [%s] GOT[LL] [%d] %.*s",
            context->displayaddr, (int)rid, (int)len, text);
    }

    if (name == NULL) {
        set_status(answer, "InvalidRequest");
        json_object_set_new(answer, "text", json_string("string field 'request' is missing"));
    } else if (strcmp(name, "get_log") == 0) {
        answer_get_log(context, request, answer);
        *out_quiet = true;
    } else if (strcmp(name, "clear_log") == 0) {
        TESK__log_clear(context->log);
        set_status(answer, "Success");
    } else if (strcmp(name, "get_info") == 0) {
        json_t* info = json_object();
        if (info != NULL) {
            TESK__info_foreach(context->info, add_info_value, info);
        }
        json_object_set_new(answer, "info", info);
        set_status(answer, "Success");
    } else if (strcmp(name, "load_script") == 0) {
        json_t* script = json_object_get(request, "script");
        if (!json_is_string(script)) {
            set_status(answer, "NotFound");
        } else {
            const char* script_name = json_string_value(json_object_get(request, "name"));
            /* These pointers borrow from the parsed request, whose reference moves to
               out_script->root. That is why this branch returns before the json_decref at the end. */
            out_script->script = json_string_value(script);
            out_script->script_len = json_string_length(script);
            out_script->name = script_name != NULL ? script_name : "<unknown>";
            out_script->module = json_string_value(json_object_get(request, "module"));
            out_script->root = request;
            json_decref(answer);
            return NULL;
        }
    } else {
        set_status(answer, "NotImplemented");
    }
    json_decref(request);
    return answer;
}

json_t* TESK__control_script_answer(ZC__Status status, const char* error_message)
{
    json_t* answer = json_object();
    if (answer == NULL) {
        return NULL;
    }
    if (status == ZC__STATUS_SUCCESS) {
        set_status(answer, "Success");
        return answer;
    }
    set_status(answer, status == TESK__SESSION_STATUS_INVALID_SCRIPT ? "ScriptError" : "UnexpectedError");
    if (error_message != NULL) {
        json_object_set_new(answer, "message", json_string(error_message));
    }
    /* A script error is explained by its message alone; other failures also carry the status's
       name, or "UNKNOWN" if it has none. */
    if (status != TESK__SESSION_STATUS_INVALID_SCRIPT) {
        const char* code = ZC__status_to_string(status);
        json_object_set_new(answer, "code", json_string(code != NULL ? code : "UNKNOWN"));
    }
    return answer;
}

uint8_t* TESK__control_response_body(
    ZC__Allocator* allocator, uint32_t rid, bool final, const json_t* answer, size_t* out_len)
{
    char* text = json_dumps(answer, 0);
    if (text == NULL) {
        return NULL;
    }
    size_t text_len = strlen(text);
    uint8_t* body = NULL;
    /* The 5 bytes of id and flags count towards the frame limit, which leaves 4194299 bytes for
       the text. A longer answer gives NULL, like a failed allocation, and *out_len is then not
       written. */
    if (text_len <= TESK__LL_MAX_MESSAGE_LEN - 5) {
        body = ZC__alloc(allocator, text_len + 5);
    }
    if (body != NULL) {
        /* The answer {"status": "Success"} is 21 bytes long, so the body has 26. The 8-byte frame
           header is not part of it. */
        TESK__control_write_u32(body, rid);
        body[4] = final ? TESK__FINAL_RESPONSE : 0;
        memcpy(body + 5, text, text_len);
        *out_len = text_len + 5;
    }
    free(text);
    return body;
}
