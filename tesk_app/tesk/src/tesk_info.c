/*
 * Keeps a set of short text properties as string pairs in a dictionary guarded by a mutex.
 * Creation stores two version entries through the same setter callers use, so the dictionary and
 * lock must be ready before that first set. The setter checks lengths and key names, then hands
 * private copies to the dictionary; lookups copy values back out under the lock, so callers never
 * hold a pointer into it. Validation tells whether the entries needed for a complete description
 * are present.
 */
#include "tesk/tesk_info.h"

#include "tesk/tesk_base.h"
#include "zcore/zc_dict.h"

#include <stdio.h>
#include <string.h>
#include <uv.h>

struct TESK__Info {
    ZC__Allocator* alloc;
    TESK__Log* log;
    uv_mutex_t lock;
    ZC__Dict dict;
};

/* The last two entries make the dictionary the owner of keys and values, so only heap copies may
   be inserted, never literals or caller strings. */
static const ZC__DictConfig info_dict_config
    = {ZC__dict_str_hash, ZC__dict_str_equal, ZC__dict_str_destroy, ZC__dict_str_destroy};

static const char* const known_keys[] = {
    TESK__INFO_KEY_VENDOR,
    TESK__INFO_KEY_VENDOR_MODEL,
    TESK__INFO_KEY_MODEL,
    TESK__INFO_KEY_SERIAL,
    TESK__INFO_KEY_UNIQUE_ID,
    TESK__INFO_KEY_CONFIG_URL,
    TESK__INFO_KEY_OUTPUT_NAME,
    TESK__INFO_KEY_AUTO_NAME,
    TESK__INFO_KEY_VERSION,
    TESK__INFO_KEY_TESK_VERSION,
    TESK__INFO_KEY_PROTOCOL_VERSION,
};

ZC__Status TESK__info_new(ZC__Allocator* allocator, TESK__Log* log, TESK__Info** out_info)
{
    ZC__ASSERT(out_info != NULL);
    TESK__static_init();
    *out_info = NULL;
    allocator = ZC__allocator_default(allocator);
    TESK__Info* self = ZC__new0(allocator, TESK__Info, 1);
    if (!self) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    /* Until the lock and dictionary exist, a failure can only free the struct; later failures go
       through TESK__info_delete, which tears down both. */
    if (uv_mutex_init(&self->lock) != 0) {
        ZC__free(allocator, self);
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    self->alloc = allocator;
    self->log = log;
    ZC__dict_init(&self->dict, allocator, &info_dict_config);
    TESK__log_writef(log, TESK__LOG_LEVEL_TRACE, "[info] initializing info dictionary");

    /* Room for any 32-bit int: at most 11 characters with the sign, plus the terminator. */
    char protocol[16];
    (void)snprintf(protocol, sizeof protocol, "%d", TESK__PROTOCOL_VERSION);
    ZC__Status status = TESK__info_set(self, TESK__INFO_KEY_TESK_VERSION, TESK__VERSION);
    if (status == ZC__STATUS_SUCCESS) {
        status = TESK__info_set(self, TESK__INFO_KEY_PROTOCOL_VERSION, protocol);
    }
    if (status != ZC__STATUS_SUCCESS) {
        TESK__info_delete(self);
        return status;
    }
    *out_info = self;
    return ZC__STATUS_SUCCESS;
}

/* Accepts NULL. It takes no lock, so no other thread may still be using the object. */
void TESK__info_delete(TESK__Info* self)
{
    if (!self) {
        return;
    }
    ZC__dict_destroy(&self->dict);
    uv_mutex_destroy(&self->lock);
    ZC__free(self->alloc, self);
}

static bool key_allowed(const char* key)
{
    for (size_t i = 0; i < sizeof known_keys / sizeof known_keys[0]; i++) {
        if (strcmp(key, known_keys[i]) == 0) {
            return true;
        }
    }
    /* Besides the listed keys, an underscore prefix admits free names: "_x" passes, "_" alone does
       not. */
    return key[0] == '_' && key[1] != '\0';
}

ZC__Status TESK__info_set(TESK__Info* self, const char* key, const char* value)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(key != NULL);
    ZC__ASSERT(value != NULL);
    /* Both limits count the terminating NUL, so a string of exactly the maximum length is refused. */
    if (strlen(key) + 1 > TESK__INFO_MAX_KEY_LEN) {
        return TESK__INFO_SET_STATUS_INVALID_KEY;
    }
    if (strlen(value) + 1 > TESK__INFO_MAX_VALUE_LEN) {
        return TESK__INFO_SET_STATUS_INVALID_VALUE;
    }
    if (!key_allowed(key)) {
        return TESK__INFO_SET_STATUS_INVALID_KEY;
    }
    char* key_copy = ZC__allocator_strdup(self->alloc, key);
    char* value_copy = ZC__allocator_strdup(self->alloc, value);
    /* Starting from out of memory lets a failed copy skip the insert and reach the shared cleanup.
       After a successful insert the copies must not be freed here. */
    ZC__Status status = ZC__STATUS_OUT_OF_MEMORY;
    if (key_copy && value_copy) {
        uv_mutex_lock(&self->lock);
        status = ZC__dict_insert(&self->dict, key_copy, value_copy);
        uv_mutex_unlock(&self->lock);
    }
    if (status != ZC__STATUS_SUCCESS) {
        ZC__free(self->alloc, key_copy);
        ZC__free(self->alloc, value_copy);
        return status;
    }
    TESK__log_writef(self->log, TESK__LOG_LEVEL_TRACE, "[info] inserting %s -> %s", key, value);
    return ZC__STATUS_SUCCESS;
}

/* Returns false for a missing key and then leaves out_value untouched. */
bool TESK__info_try_get_value(TESK__Info* self, const char* key, char out_value[TESK__INFO_MAX_VALUE_LEN])
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out_value != NULL);
    uv_mutex_lock(&self->lock);
    const char* value = ZC__dict_lookup(&self->dict, key);
    if (value) {
        /* Values are shorter than the buffer; strncpy fills the rest with NULs. */
        strncpy(out_value, value, TESK__INFO_MAX_VALUE_LEN - 1);
        out_value[TESK__INFO_MAX_VALUE_LEN - 1] = '\0';
    }
    uv_mutex_unlock(&self->lock);
    return value != NULL;
}

bool TESK__info_validate(TESK__Info* self)
{
    ZC__ASSERT(self != NULL);
    static const char* const required[] = {TESK__INFO_KEY_VERSION, TESK__INFO_KEY_MODEL,
        TESK__INFO_KEY_VENDOR, TESK__INFO_KEY_PROTOCOL_VERSION, TESK__INFO_KEY_TESK_VERSION};
    /* One lock spans all the lookups, so the answer describes a single state of the dictionary. */
    uv_mutex_lock(&self->lock);
    bool valid = true;
    for (size_t i = 0; i < sizeof required / sizeof required[0]; i++) {
        valid = valid && ZC__dict_lookup_full(&self->dict, required[i], NULL);
    }
    /* The other keys need only be present, even with an empty value; this one must also have text. */
    const char* unique_id = ZC__dict_lookup(&self->dict, TESK__INFO_KEY_UNIQUE_ID);
    valid = valid && unique_id && unique_id[0] != '\0';
    uv_mutex_unlock(&self->lock);
    return valid;
}

typedef struct ForeachContext {
    TESK__InfoForeachCallback callback;
    void* userdata;
} ForeachContext;

static bool visit(void* key, void* value, void* userdata)
{
    const ForeachContext* context = userdata;
    context->callback(key, value, context->userdata);
    return false;
}

void TESK__info_foreach(TESK__Info* self, TESK__InfoForeachCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ForeachContext context = {callback, userdata};
    ZC__dict_foreach(&self->dict, visit, &context);
}
