/* The records that travel between the server and a session. */
#include "tesk/tesk_session_ops.h"

#include <string.h>

/* On success the message owns its payload, either by adopting data or by duplicating length bytes
   of it. On out of memory, out_message is not written and data offered for adoption is left
   untouched, so it is still the caller's to free. */
ZC__Status TESK__session_message_new(ZC__Allocator* allocator, uint32_t message_type, void* data, uint32_t length,
    bool take_ownership_of_data, TESK__SessionMessage** out_message)
{
    ZC__ASSERT(out_message != NULL);
    ZC__ASSERT(length == 0 || data != NULL);
    allocator = ZC__allocator_default(allocator);
    TESK__SessionMessage* message = ZC__new0(allocator, TESK__SessionMessage, 1);
    if (message == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    message->alloc = allocator;
    message->message_type = message_type;
    message->length = length;
    /* An adopted block is later freed through message->alloc, so it must come from that same
       allocator. When length is 0 and nothing is adopted, data stays NULL from the zeroed record. */
    if (take_ownership_of_data) {
        message->data = data;
    } else if (length > 0) {
        message->data = ZC__allocator_memdup(allocator, data, length);
        if (message->data == NULL) {
            ZC__free(allocator, message);
            return ZC__STATUS_OUT_OF_MEMORY;
        }
    }
    *out_message = message;
    return ZC__STATUS_SUCCESS;
}

void TESK__session_message_delete(TESK__SessionMessage* message)
{
    if (message == NULL) {
        return;
    }
    /* The record holds the allocator pointer, so it goes last. */
    ZC__free(message->alloc, message->data);
    ZC__free(message->alloc, message);
}

/* name and module are copied whatever the ownership flag says; either may be NULL and then stays
   NULL. */
ZC__Status TESK__script_new(ZC__Allocator* allocator, const char* name, const char* module, char* data,
    size_t length, bool take_ownership_of_data, TESK__Script** out_script)
{
    ZC__ASSERT(out_script != NULL);
    ZC__ASSERT(data != NULL || length == 0);
    allocator = ZC__allocator_default(allocator);
    TESK__Script* script = ZC__new0(allocator, TESK__Script, 1);
    if (script == NULL) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    script->alloc = allocator;
    script->length = length;
    /* Failures are collected instead of returned at once, so that a single path below cleans up a
       half-filled script. */
    bool failed = false;
    if (name != NULL) {
        script->name = ZC__allocator_strdup(allocator, name);
        failed |= script->name == NULL;
    }
    if (module != NULL) {
        script->module = ZC__allocator_strdup(allocator, module);
        failed |= script->module == NULL;
    }
    if (take_ownership_of_data) {
        script->data = data;
    } else {
        /* One byte more, so that the text is also a C string. */
        script->data = ZC__alloc(allocator, length + 1);
        if (script->data == NULL) {
            failed = true;
        } else {
            if (length > 0) {
                memcpy(script->data, data, length);
            }
            /* With length 5 the block has 6 bytes and the terminator lands in data[5]. Adopted
               data gets no terminator here. */
            script->data[length] = '\0';
        }
    }
    if (failed) {
        if (take_ownership_of_data) {
            script->data = NULL; /* the caller keeps what it could not hand over */
        }
        TESK__script_delete(script);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    *out_script = script;
    return ZC__STATUS_SUCCESS;
}

/* Also serves the failure path of TESK__script_new, where name, module and data may each still be
   NULL. */
void TESK__script_delete(TESK__Script* script)
{
    if (script == NULL) {
        return;
    }
    ZC__free(script->alloc, script->name);
    ZC__free(script->alloc, script->module);
    ZC__free(script->alloc, script->data);
    ZC__free(script->alloc, script);
}
