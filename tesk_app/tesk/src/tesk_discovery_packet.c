/* Discovery messages and the "SOOD" packet format:
 *
 *   "SOOD" | version 2 | 'Q' or 'R' | records...
 *   record: key length (1 byte) | key | value length (2 bytes, big-endian;
 *           65535 for a key without value, which has no value bytes) | value
 *
 * Everything the reader takes from a datagram is checked against the
 * datagram's length first. */
#include "tesk/tesk_base.h"
#include "tesk_discovery_internal.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

/* Keys are hashed and compared as text, and both keys and values are given a destroy function.
   Whatever goes in must therefore be a separately allocated copy that the message may own. */
static const ZC__DictConfig values_config
    = {ZC__dict_str_hash, ZC__dict_str_equal, ZC__dict_str_destroy, ZC__dict_str_destroy};

/* Exactly four bytes with no terminating NUL, so sizeof magic can serve as the length in both
   memcpy and memcmp. */
static const uint8_t magic[4] = {'S', 'O', 'O', 'D'};

/* --- Messages ------------------------------------------------------------ */

ZC__Status TESK__discovery_message_new(ZC__Allocator* allocator, TESK__DiscoveryMessage** out_message)
{
    ZC__ASSERT(out_message != NULL);
    TESK__static_init();
    allocator = ZC__allocator_default(allocator);
    /* Zeroed memory leaves both addresses blank until a response or the packet reader fills them
       in. */
    TESK__DiscoveryMessage* self = ZC__new0(allocator, TESK__DiscoveryMessage, 1);
    *out_message = self;
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->type = QUERY_MESSAGE;
    /* Every message starts with a fresh id. A response replaces it with the query's, and the
       reader replaces it when the packet carries a valid "_tid". */
    ZC__guid_init_random(&self->transactionid);
    ZC__dict_init(&self->values, allocator, &values_config);
    return ZC__STATUS_SUCCESS;
}

ZC__Status TESK__discovery_message_new_response(
    ZC__Allocator* allocator, const TESK__DiscoveryMessage* query, TESK__DiscoveryMessage** out_message)
{
    ZC__ASSERT(query != NULL);
    ZC__Status status = TESK__discovery_message_new(allocator, out_message);
    if (status == ZC__STATUS_SUCCESS) {
        TESK__DiscoveryMessage* self = *out_message;
        self->type = RESPONSE_MESSAGE;
        self->transactionid = query->transactionid;
        /* For a received query, source_addr may already have been changed by apply_reply_keys, so
           the response follows the reply address or port without looking at those keys again. */
        self->dest_addr = query->source_addr;
    }
    return status;
}

void TESK__discovery_message_delete(TESK__DiscoveryMessage* self)
{
    if (!self) {
        return;
    }
    ZC__dict_destroy(&self->values);
    ZC__free(self->alloc, self);
}

/* Takes key and value (either may be NULL after a failed copy, value also
 * for a null) and frees them when they cannot be stored. */
static ZC__Status store_owned(TESK__DiscoveryMessage* self, char* key, char* value, bool value_wanted)
{
    ZC__Status status = ZC__STATUS_OUT_OF_MEMORY;
    /* A NULL value is ambiguous: value_wanted true means the copy failed, so nothing is stored,
       while false means a null was received and is stored as such. */
    if (key && (value || !value_wanted)) {
        status = ZC__dict_insert(&self->values, key, value);
    }
    if (status != ZC__STATUS_SUCCESS) {
        ZC__free(self->alloc, key);
        ZC__free(self->alloc, value);
    }
    return status;
}

ZC__Status TESK__discovery_message_set(TESK__DiscoveryMessage* self, const char* key, const char* value)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(key != NULL);
    /* A NULL value removes the key, and succeeds whether or not the key was present. Null entries
       thus enter the dictionary only through the packet reader. */
    if (!value) {
        (void)ZC__dict_remove(&self->values, key);
        return ZC__STATUS_SUCCESS;
    }
    /* Both copies are made before the call, so if just one of them fails, store_owned releases the
       other. */
    return store_owned(
        self, ZC__allocator_strdup(self->alloc, key), ZC__allocator_strdup(self->alloc, value), true);
}

const char* TESK__discovery_message_get(const TESK__DiscoveryMessage* self, const char* key)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(key != NULL);
    /* The text still belongs to the message. NULL comes back for an absent key and for one stored
       with a null value; telling these apart takes ZC__dict_lookup_full, as the packet reader
       does. */
    return ZC__dict_lookup(&self->values, key);
}

const struct sockaddr_storage* TESK__discovery_message_get_source_addr(const TESK__DiscoveryMessage* self)
{
    ZC__ASSERT(self != NULL);
    return &self->source_addr;
}

const struct sockaddr_storage* TESK__discovery_message_get_dest_addr(const TESK__DiscoveryMessage* self)
{
    ZC__ASSERT(self != NULL);
    return &self->dest_addr;
}

static const char* type_name(DiscoveryMessageType type)
{
    switch (type) {
    case QUERY_MESSAGE:
        return "QUERY";
    case RESPONSE_MESSAGE:
        return "RESPONSE";
    }
    return "INVALID";
}

static bool append_pair(void* key, void* value, void* userdata)
{
    ZC__String* out = userdata;
    if (value) {
        ZC__string_append_printf(out, "\"%s\": \"%s\", ", (const char*)key, (const char*)value);
    } else {
        ZC__string_append_printf(out, "\"%s\": null, ", (const char*)key);
    }
    /* False keeps the walk going to the next pair; write_record returns true to stop it. */
    return false;
}

void TESK__discovery_message_append_to_string(const TESK__DiscoveryMessage* self, ZC__String* out)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out != NULL);
    char tid[ZC__GUID_STRLEN + 1];
    ZC__guid_tostring(&self->transactionid, tid);
    ZC__string_append_printf(
        out, "DiscoveryMessage[type=%s, transactionid=%s, Data={ ", type_name(self->type), tid);
    /* The cast only drops const for the walk; append_pair changes neither keys nor values. Each
       pair brings its own trailing comma, so one pair a, b ends up as: Data={ "a": "b",  } ]. */
    ZC__dict_foreach((ZC__Dict*)&self->values, append_pair, out);
    ZC__string_append(out, " } ]");
}

/* --- Writing ------------------------------------------------------------- */

typedef struct SerializeState {
    /* len counts the bytes already in buf, header included, and status stays at success until
       write_record refuses a record. */
    uint8_t* buf;
    size_t len;
    ZC__Status status;
} SerializeState;

static bool write_record(void* key, void* value, void* userdata)
{
    SerializeState* state = userdata;
    size_t k = strlen(key);
    size_t v = value ? strlen(value) : 0;
    /* The key length has to fit one byte, and 65535 is reserved as the null marker, so the longest
       value is one less. Checking this first also keeps the sum below small enough not to
       overflow. */
    if (k > TESK__DISCOVERY_MAX_KEY_LEN || v > TESK__DISCOVERY_MAX_VALUE_LEN) {
        state->status = TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE;
        return true;
    }
    /* The 3 covers one key length byte and two value length bytes. A 4-byte key with a 36-byte
       value takes 43 bytes, moving len from 6 to 49. A record that fills the packet exactly is
       accepted. */
    if (state->len + k + v + 3 > TESK__DISCOVERY_PACKET_MAX_SIZE) {
        state->status = TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE;
        return true;
    }
    /* The value length is written high byte first: 300 goes out as 1, then 44. */
    uint8_t* out = state->buf + state->len;
    *out++ = (uint8_t)k;
    memcpy(out, key, k);
    out += k;
    *out++ = (uint8_t)(v >> 8);
    *out++ = (uint8_t)v;
    /* v is 0 for a NULL value, so memcpy is never handed a null pointer. */
    if (v > 0) {
        memcpy(out, value, v);
    }
    state->len += k + v + 3;
    return false;
}

ZC__Status TESK__discovery_serialize_packet(
    const TESK__DiscoveryMessage* message, uint8_t buf[TESK__DISCOVERY_PACKET_MAX_SIZE], size_t* out_len)
{
    ZC__ASSERT(message != NULL);
    ZC__ASSERT(buf != NULL);
    ZC__ASSERT(out_len != NULL);
    memcpy(buf, magic, sizeof magic);
    buf[4] = TESK__DISCOVERY_VERSION;
    buf[5] = message->type == QUERY_MESSAGE ? 'Q' : 'R';
    /* Only the dictionary's entries become records. The transactionid field is not written, so the
       id travels only if the caller has put it among the values under "_tid". Without any values
       the packet is the 6-byte header alone. */
    SerializeState state = {buf, TESK__DISCOVERY_HEADER_SIZE, ZC__STATUS_SUCCESS};
    ZC__dict_foreach((ZC__Dict*)&message->values, write_record, &state);
    *out_len = state.status == ZC__STATUS_SUCCESS ? state.len : 0;
    return state.status;
}

/* --- Reading ------------------------------------------------------------- */

typedef struct PacketReader {
    /* data is borrowed from the caller. take_text does no bounds check, so read_record must prove
       that the bytes are there before calling it. */
    const uint8_t* data;
    size_t length;
    size_t pos;
} PacketReader;

/* A copy of n bytes at the reading position as text (an embedded NUL ends
 * it early), or NULL without memory. */
static char* take_text(ZC__Allocator* allocator, PacketReader* reader, size_t n)
{
    char* text = ZC__alloc(allocator, n + 1);
    if (text) {
        memcpy(text, reader->data + reader->pos, n);
        text[n] = '\0';
    }
    /* The position moves on even when the allocation failed, so the fields that follow are still
       found at the right offset. */
    reader->pos += n;
    return text;
}

typedef enum RecordResult {
    /* RECORD_PAST_END and RECORD_NOT_STORED make the caller discard the whole packet, whereas
       after RECORD_BAD_TID it goes on with the next record. */
    RECORD_STORED,
    RECORD_BAD_TID,
    RECORD_PAST_END,
    RECORD_NOT_STORED,
} RecordResult;

static RecordResult read_record(TESK__Log* log, PacketReader* reader, TESK__DiscoveryMessage* message)
{
    ZC__Allocator* allocator = message->alloc;
    /* The caller guarantees pos is below length, so at least the key length byte can be read. */
    size_t left = reader->length - reader->pos;
    size_t k = reader->data[reader->pos];
    /* Key length byte, key and two value length bytes must be present before the value length is
       read. For the record 3 "abc" 0 2 "hi", k is 3 and 6 bytes are needed here; then v is 2 and
       the second check needs 8. */
    if (left < 1 + k + 2) {
        return RECORD_PAST_END;
    }
    reader->pos++;
    const size_t key_pos = reader->pos;
    size_t v = (size_t)reader->data[key_pos + k] << 8 | reader->data[key_pos + k + 1];
    bool is_null = v == TESK__DISCOVERY_NULL_VALUE;
    if (!is_null && left < 1 + k + 2 + v) {
        return RECORD_PAST_END;
    }
    char* key = take_text(allocator, reader, k);
    reader->pos += 2;
    char* value = is_null ? NULL : take_text(allocator, reader, v);

    /* The transaction id goes into its own field and not into the values, so looking up "_tid" in
       a received message finds nothing. A null value, a failed copy and unparsable text all count
       as a bad id. */
    if (key && strcmp(key, TESK__DISCOVERY_KEY_TID) == 0) {
        bool parsed = value && ZC__guid_init_string(&message->transactionid, value) == 0;
        if (!parsed) {
            TESK__log_writef(log, TESK__LOG_LEVEL_WARNING,
                "[discovery] packet has invalid transaction id: '%s'", value ? value : "");
        }
        /* These copies never reach the dictionary, so they are released here. */
        ZC__free(allocator, key);
        ZC__free(allocator, value);
        return parsed ? RECORD_STORED : RECORD_BAD_TID;
    }
    return store_owned(message, key, value, !is_null) == ZC__STATUS_SUCCESS ? RECORD_STORED
                                                                            : RECORD_NOT_STORED;
}

/* A port given as decimal text, 1 to 65535 and nothing else. */
static bool parse_port(const char* text, uint16_t* out_port)
{
    size_t n = strlen(text);
    /* The digit check rejects the signs and leading spaces that strtoul would accept, and five
       digits cap the number at 99999, so the conversion cannot overflow. "00080" passes as 80,
       while "0" and "70000" fail the range check below. */
    if (n == 0 || n > 5 || strspn(text, "0123456789") != n) {
        return false;
    }
    unsigned long port = strtoul(text, NULL, 10);
    if (port < 1 || port > 65535) {
        return false;
    }
    *out_port = (uint16_t)port;
    return true;
}

/* Where the answers to the message go. A reply address moves them only
 * when it came from this host (the loopback re-send, or another endpoint
 * here): from anyone else it would let a query aim responses at a third
 * host. A reply port only picks the port at the sender's own address. */
static void apply_reply_keys(TESK__DiscoveryMessage* message, bool sender_is_local)
{
    struct sockaddr_in* source = (struct sockaddr_in*)&message->source_addr;
    const char* addr = TESK__discovery_message_get(message, TESK__DISCOVERY_KEY_REPLYADDR);
    struct in_addr parsed;
    /* The address is parsed into a local first, so malformed text leaves the sender's own address
       in place. */
    if (addr && sender_is_local && inet_pton(AF_INET, addr, &parsed) == 1) {
        source->sin_addr = parsed;
    }
    const char* port_text = TESK__discovery_message_get(message, TESK__DISCOVERY_KEY_REPLYPORT);
    uint16_t port;
    if (port_text && parse_port(port_text, &port)) {
        source->sin_port = htons(port);
    }
}

static bool header_ok(TESK__Log* log, const uint8_t* data, size_t length)
{
    /* The length test must come first: data may be NULL when length is 0, and the checks below
       read up to data[5]. */
    if (length < TESK__DISCOVERY_HEADER_SIZE || memcmp(data, magic, sizeof magic) != 0) {
        TESK__log_writef(log, TESK__LOG_LEVEL_TRACE, "missing sood header");
        return false;
    }
    if (data[4] != TESK__DISCOVERY_VERSION) {
        TESK__log_writef(log, TESK__LOG_LEVEL_TRACE, "bad version");
        return false;
    }
    if (data[5] != 'Q' && data[5] != 'R') {
        TESK__log_writef(log, TESK__LOG_LEVEL_TRACE, "bad type");
        return false;
    }
    return true;
}

DiscoveryPacketVerdict TESK__discovery_read_packet(ZC__Allocator* allocator, TESK__Log* log,
    const uint8_t* data, size_t length, const struct sockaddr_in* sender, bool sender_is_local,
    TESK__DiscoveryMessage** out_message, bool* out_resend)
{
    ZC__ASSERT(data != NULL || length == 0);
    ZC__ASSERT(sender != NULL && sender->sin_family == AF_INET);
    ZC__ASSERT(out_message != NULL);
    ZC__ASSERT(out_resend != NULL);
    *out_message = NULL;
    *out_resend = false;
    if (!header_ok(log, data, length)) {
        return DISCOVERY_PACKET_DROPPED;
    }
    TESK__DiscoveryMessage* message;
    ZC__Status status = TESK__discovery_message_new(allocator, &message);
    if (status != ZC__STATUS_SUCCESS) {
        TESK__log_writef(log, TESK__LOG_LEVEL_ERROR, "[discovery] failed to create message: %s",
            ZC__status_to_string(status));
        return DISCOVERY_PACKET_DROPPED;
    }
    message->type = data[5] == 'Q' ? QUERY_MESSAGE : RESPONSE_MESSAGE;
    /* This must precede apply_reply_keys, which overwrites only the address or port and otherwise
       keeps the sender's. */
    memcpy(&message->source_addr, sender, sizeof *sender);

    PacketReader reader = {data, length, TESK__DISCOVERY_HEADER_SIZE};
    bool bad_tid = false;
    /* Each record that is read advances pos by at least 3 bytes, so the loop ends. A packet with
       only a header skips it and yields a good message without values. */
    while (reader.pos < reader.length) {
        RecordResult result = read_record(log, &reader, message);
        if (result == RECORD_PAST_END || result == RECORD_NOT_STORED) {
            /* Nothing of a packet that cannot be read whole is used, and it
             * is not re-sent either. */
            TESK__log_writef(log, TESK__LOG_LEVEL_WARNING, "[discovery] ignoring bad packet");
            TESK__discovery_message_delete(message);
            return DISCOVERY_PACKET_DROPPED;
        }
        /* One bad id marks the whole packet, even if another "_tid" record in it parses. */
        bad_tid = bad_tid || result == RECORD_BAD_TID;
    }
    /* Records may arrive in any order, so the reply keys are applied only once all of them are
       stored. */
    apply_reply_keys(message, sender_is_local);
    /* A reply address, honoured or not, says the query was re-sent once
     * already. */
    *out_resend = message->type == QUERY_MESSAGE
        && !ZC__dict_lookup_full(&message->values, TESK__DISCOVERY_KEY_REPLYADDR, NULL);
    *out_message = message;
    /* Both verdicts hand the message over, so the caller has to delete it for a bad packet too. */
    return bad_tid ? DISCOVERY_PACKET_BAD : DISCOVERY_PACKET_GOOD;
}
