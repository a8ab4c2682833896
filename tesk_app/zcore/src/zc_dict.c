/*
 * A dictionary built on cuckoo hashing: one array holds two halves, and a key has exactly one
 * possible slot in each, so a lookup examines at most two entries. A NULL key marks an empty slot.
 * Inserting first looks for an equal key and replaces it in place; otherwise the pair is placed by
 * evicting others, and when that fails the entries move to an array twice as large. The key
 * functions of the configuration must agree with each other: equal keys need equal hashes under
 * both algorithms.
 */
#include "zcore/zc_dict.h"

#include "zcore/zc_guid.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

/* One half-table pair being built or searched: the live table of a
 * dictionary, or a larger one under construction while it grows. */
typedef struct Table {
    /* Holds 2 * tablesize entries, the first half indexed by slot1 and the second by slot2. */
    ZC__DictEntry* entries;
    /* Slots in one half. It must be a power of two, because the slot functions mask with tablesize
       - 1; doubling keeps it one. */
    size_t tablesize;
} Table;

/* Used when no configuration is given: keys are compared as pointers, and neither keys nor values
   are destroyed. */
static const ZC__DictConfig direct_config = {ZC__dict_direct_hash, ZC__dict_direct_equal, NULL, NULL};

/* The two algorithms supply a key's two slots, so keys that collide in one half will usually part
   in the other. The arithmetic wraps at 32 bits. For the text "a", algorithm 1 gives 5381 * 33 +
   97 = 177670 and algorithm 2 gives 97. */
static uint32_t hash_step(uint32_t h, unsigned char byte, int algorithm)
{
    switch (algorithm) {
    case 1:
        return h * 33u + byte;
    case 2:
        return h * 65599u + byte;
    default:
        ZC__ASSERT(0);
        return 0;
    }
}

static uint32_t hash_start(int algorithm)
{
    return algorithm == 1 ? 5381u : 0u;
}

uint32_t ZC__dict_mem_hash(const void* bytes, size_t length, int algorithm)
{
    const unsigned char* p = bytes;
    uint32_t h = hash_start(algorithm);
    for (size_t i = 0; i < length; i++) {
        h = hash_step(h, p[i], algorithm);
    }
    return h;
}

uint32_t ZC__dict_direct_hash(const void* key, int algorithm)
{
    /* Hashes the bytes of the pointer itself, not what it points to. */
    return ZC__dict_mem_hash(&key, sizeof key, algorithm);
}

bool ZC__dict_direct_equal(const void* a, const void* b)
{
    return a && b && a == b;
}

uint32_t ZC__dict_str_hash(const void* key, int algorithm)
{
    const unsigned char* p = key;
    uint32_t h = hash_start(algorithm);
    for (; *p; p++) {
        h = hash_step(h, *p, algorithm);
    }
    return h;
}

bool ZC__dict_str_equal(const void* a, const void* b)
{
    return a && b && strcmp(a, b) == 0;
}

uint32_t ZC__dict_strcase_hash(const void* key, int algorithm)
{
    const unsigned char* p = key;
    uint32_t h = hash_start(algorithm);
    for (; *p; p++) {
        /* Folding case here keeps the hash in step with strcasecmp, which treats "Ab" and "aB" as
           equal. */
        h = hash_step(h, (unsigned char)tolower(*p), algorithm);
    }
    return h;
}

bool ZC__dict_strcase_equal(const void* a, const void* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

uint32_t ZC__dict_guid_hash(const void* key, int algorithm)
{
    uint8_t bytes[16];
    /* The serialised bytes carry the same fields that ZC__guid_equals compares, so equal ids hash
       alike wherever they are stored. */
    ZC__guid_tobytes(key, bytes);
    return ZC__dict_mem_hash(bytes, sizeof bytes, algorithm);
}

bool ZC__dict_guid_equal(const void* a, const void* b)
{
    return a && b && ZC__guid_equals(a, b);
}

void ZC__dict_str_destroy(ZC__Allocator* allocator, void* str)
{
    ZC__allocator_free(allocator, str);
}

void ZC__dict_init(ZC__Dict* self, ZC__Allocator* allocator, const ZC__DictConfig* config)
{
    ZC__ASSERT(self != NULL);
    self->allocator = ZC__allocator_default(allocator);
    self->config = config ? config : &direct_config;
    self->table = NULL;
    self->tablesize = 0;
    self->count = 0;
}

static size_t slot1(const ZC__Dict* self, size_t tablesize, const void* key)
{
    return self->config->keyhash(key, 1) & (tablesize - 1);
}

/* The offset of tablesize moves the result into the second half. With a tablesize of 16, the text
   "a" has slot 1 at 177670 & 15 = 6 and slot 2 at 16 + (97 & 15) = 17. */
static size_t slot2(const ZC__Dict* self, size_t tablesize, const void* key)
{
    return tablesize + (self->config->keyhash(key, 2) & (tablesize - 1));
}

static bool keys_equal(const ZC__Dict* self, const void* a, const void* b)
{
    return self->config->keyequal(a, b);
}

/* A NULL key or value is skipped, which lets ZC__dict_insert pass NULL for a pointer that must
   survive. */
static void destroy_pair(ZC__Dict* self, void* key, void* value)
{
    if (self->config->keydestroy && key) {
        self->config->keydestroy(self->allocator, key);
    }
    if (self->config->valuedestroy && value) {
        self->config->valuedestroy(self->allocator, value);
    }
}

static void swap_entry(ZC__DictEntry* a, ZC__DictEntry* b)
{
    ZC__DictEntry tmp = *a;
    *a = *b;
    *b = tmp;
}

/* Places the pair by cuckoo eviction. When the steps run out, every eviction
 * is undone, so that a failed placement leaves the table as it was. Undoing
 * needs no record of the path: an entry in the first half always sits in its
 * slot 1 and one in the second half in its slot 2, so the slot a pending
 * pair was taken from follows from the pair itself. */
static bool cuckoo_place(ZC__Dict* self, Table* t, ZC__DictEntry pending)
{
    ZC__DictEntry* e = t->entries;
    size_t swaps = 0;
    /* The bound is what ends an eviction cycle, in which the same pairs would push each other out
       forever. */
    for (size_t step = 0; step < 2 * t->tablesize; step++) {
        size_t s1 = slot1(self, t->tablesize, pending.key);
        if (!e[s1].key) {
            e[s1] = pending;
            return true;
        }
        /* The pending pair takes the slot, and the evicted one becomes pending and tries its place
           in the second half. */
        swap_entry(&pending, &e[s1]);
        swaps++;
        size_t s2 = slot2(self, t->tablesize, pending.key);
        if (!e[s2].key) {
            e[s2] = pending;
            return true;
        }
        if (keys_equal(self, e[s2].key, pending.key)) {
            destroy_pair(self, e[s2].key, e[s2].value);
            e[s2] = pending;
            return true;
        }
        swap_entry(&pending, &e[s2]);
        swaps++;
    }
    /* Swaps alternate between the halves, starting with the first, so an even count means that the
       last one was in the second half. With a tablesize of 8, the 16 steps make 32 swaps, undone
       from 32 down to 1; the caller's pair is then in hand again. */
    for (; swaps > 0; swaps--) {
        size_t from = swaps % 2 == 0 ? slot2(self, t->tablesize, pending.key)
                                     : slot1(self, t->tablesize, pending.key);
        swap_entry(&pending, &e[from]);
    }
    return false;
}

/* Declared ahead because rebuild and place_growing call each other. The recursion ends because
   each level doubles the tablesize and rebuild refuses to pass limit. */
static ZC__Status place_growing(ZC__Dict* self, Table* t, ZC__DictEntry pair, size_t limit);

/* Builds a table of twice the size holding old's entries (in index order)
 * and the pending pair; old itself is not changed. */
static ZC__Status rebuild(ZC__Dict* self, const Table* old, ZC__DictEntry pending, size_t limit, Table* out)
{
    size_t tablesize = old->tablesize * 2;
    /* Keys whose hashes collide in both halves may fit at no size, so growth has to stop
       somewhere. */
    if (tablesize > limit) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    Table t = {ZC__new0(self->allocator, ZC__DictEntry, 2 * tablesize), tablesize};
    if (!t.entries) {
        return ZC__STATUS_OUT_OF_MEMORY;
    }
    ZC__Status status = ZC__STATUS_SUCCESS;
    for (size_t i = 0; i < 2 * old->tablesize && status == ZC__STATUS_SUCCESS; i++) {
        if (old->entries[i].key) {
            /* This may replace t by a still larger table, which is why it gets the address. */
            status = place_growing(self, &t, old->entries[i], limit);
        }
    }
    if (status == ZC__STATUS_SUCCESS) {
        status = place_growing(self, &t, pending, limit);
    }
    if (status != ZC__STATUS_SUCCESS) {
        /* Only the array is freed: its entries are copies, and the keys and values still belong to
           old and to the caller. */
        ZC__free(self->allocator, t.entries);
        return status;
    }
    *out = t;
    return ZC__STATUS_SUCCESS;
}

/* Places the pair in t, replacing t by a larger table when it does not fit. */
static ZC__Status place_growing(ZC__Dict* self, Table* t, ZC__DictEntry pair, size_t limit)
{
    if (cuckoo_place(self, t, pair)) {
        return ZC__STATUS_SUCCESS;
    }
    Table bigger;
    /* The failed placement left t unchanged, so its entries can be read as the complete source. */
    ZC__Status status = rebuild(self, t, pair, limit, &bigger);
    if (status == ZC__STATUS_SUCCESS) {
        ZC__free(self->allocator, t->entries);
        *t = bigger;
    }
    return status;
}

/* The entry holding an equal key, or NULL. */
static ZC__DictEntry* find_entry(const ZC__Dict* self, const void* key)
{
    if (!self->table || !key) {
        return NULL;
    }
    /* Placement puts a key nowhere but in these two slots, so a miss in both proves that it is
       absent. */
    ZC__DictEntry* e = &self->table[slot1(self, self->tablesize, key)];
    if (e->key && keys_equal(self, e->key, key)) {
        return e;
    }
    e = &self->table[slot2(self, self->tablesize, key)];
    if (e->key && keys_equal(self, e->key, key)) {
        return e;
    }
    return NULL;
}

/* On success the dictionary holds the key and value pointers themselves, and the configured
   destroy functions later receive them. On failure the stored entries are unchanged and the new
   pair stays with the caller. The array is allocated by the first insertion. */
ZC__Status ZC__dict_insert(ZC__Dict* self, void* key, void* value)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(key != NULL);
    if (!self->table) {
        self->table = ZC__new0(self->allocator, ZC__DictEntry, 2 * ZC__DICT_DEFAULT_TABLESIZE);
        if (!self->table) {
            return ZC__STATUS_OUT_OF_MEMORY;
        }
        self->tablesize = ZC__DICT_DEFAULT_TABLESIZE;
    }
    ZC__DictEntry* existing = find_entry(self, key);
    if (existing) {
        /* A caller that hands in the stored pointers again keeps them. */
        destroy_pair(self, existing->key == key ? NULL : existing->key,
            existing->value == value ? NULL : existing->value);
        /* The key is replaced along with the value, because the old key may just have been
           destroyed. */
        existing->key = key;
        existing->value = value;
        return ZC__STATUS_SUCCESS;
    }
    /* The permitted size grows with the number of entries, so a few badly colliding keys cannot
       claim an ever larger array. */
    size_t limit
        = ZC__max((size_t)ZC__DICT_DEFAULT_TABLESIZE, ZC__DICT_MAX_TABLESIZE_PER_ENTRY * (self->count + 1));
    Table t = {self->table, self->tablesize};
    ZC__Status status = place_growing(self, &t, (ZC__DictEntry) {key, value}, limit);
    if (status == ZC__STATUS_SUCCESS) {
        /* Growing has freed the old array by now, so both fields must be taken over from t. After
           a failure t still equals them. */
        self->table = t.entries;
        self->tablesize = t.tablesize;
        self->count++;
    }
    return status;
}

/* The result tells a stored NULL value from a missing key; out_value receives NULL for both. */
bool ZC__dict_lookup_full(const ZC__Dict* self, const void* key, void** out_value)
{
    ZC__ASSERT(self != NULL);
    ZC__DictEntry* e = find_entry(self, key);
    if (out_value) {
        *out_value = e ? e->value : NULL;
    }
    return e != NULL;
}

void* ZC__dict_lookup(const ZC__Dict* self, const void* key)
{
    void* value;
    ZC__dict_lookup_full(self, key, &value);
    return value;
}

bool ZC__dict_remove(ZC__Dict* self, const void* key)
{
    ZC__ASSERT(self != NULL);
    ZC__DictEntry* e = find_entry(self, key);
    if (!e) {
        return false;
    }
    /* The key argument may be the stored pointer itself, so with a keydestroy set the caller must
       not use it after this. */
    destroy_pair(self, e->key, e->value);
    e->key = NULL;
    e->value = NULL;
    self->count--;
    return true;
}

size_t ZC__dict_count(const ZC__Dict* self)
{
    ZC__ASSERT(self != NULL);
    return self->count;
}

/* Start with a NULL iter and pass back each result until NULL comes. An entry at index 0 returns
   1, so a position is never mistaken for the end. Removing the entry just returned does not
   disturb the walk, but inserting can move entries. */
void* ZC__dict_iterate(const ZC__Dict* self, void* iter, void** out_key, void** out_value)
{
    ZC__ASSERT(self != NULL);
    /* The position is the index after the entry returned last. */
    for (size_t i = (uintptr_t)iter; self->table && i < 2 * self->tablesize; i++) {
        if (self->table[i].key) {
            if (out_key) {
                *out_key = self->table[i].key;
            }
            if (out_value) {
                *out_value = self->table[i].value;
            }
            return (void*)(uintptr_t)(i + 1);
        }
    }
    return NULL;
}

/* A callback that returns true ends the walk early. */
void ZC__dict_foreach(const ZC__Dict* self, ZC__DictForeachCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    for (size_t i = 0; self->table && i < 2 * self->tablesize; i++) {
        if (self->table[i].key && callback(self->table[i].key, self->table[i].value, userdata)) {
            return;
        }
    }
}

/* Keeps the array, so refilling the dictionary needs no new allocation until it outgrows it. */
void ZC__dict_clear(ZC__Dict* self)
{
    ZC__ASSERT(self != NULL);
    for (size_t i = 0; self->table && i < 2 * self->tablesize; i++) {
        if (self->table[i].key) {
            destroy_pair(self, self->table[i].key, self->table[i].value);
        }
        self->table[i].key = NULL;
        self->table[i].value = NULL;
    }
    self->count = 0;
}

/* The allocator and configuration stay set, so a later insertion starts again with a new array. */
void ZC__dict_destroy(ZC__Dict* self)
{
    ZC__dict_clear(self);
    ZC__free(self->allocator, self->table);
    self->table = NULL;
    self->tablesize = 0;
}
