/* zc_dict: a two-table cuckoo hash of void* keys and values.
 *
 * The table holds 2 * tablesize entries: the first half is addressed by hash
 * algorithm 1 (djb2), the second half by algorithm 2 (sdbm), so a lookup
 * looks at two entries at most. NULL is the mark of a free entry and so is
 * not a usable key.
 *
 * Keys can come from the network (discovery datagrams), and a few keys that
 * collide in both hashes would make an unbounded cuckoo table double without
 * end. Growth is therefore bounded by a multiple of the entry count: past
 * it, the insert fails and the dictionary keeps what it had. */
#ifndef ZC_DICT_H
#define ZC_DICT_H

#include "zcore/zc_allocator.h"
#include "zcore/zc_status.h"

ZC__BEGIN_DECLS

#define ZC__DICT_DEFAULT_TABLESIZE 8
/* The table may grow while tablesize stays within this many times the
 * number of entries (the default size is always allowed). */
#define ZC__DICT_MAX_TABLESIZE_PER_ENTRY 16

/* algorithm is 1 or 2. */
typedef uint32_t (*ZC__KeyHashCallback)(const void* key, int algorithm);
typedef bool (*ZC__KeyEqualsCallback)(const void* a, const void* b);
typedef void (*ZC__KeyValueDestroyCallback)(ZC__Allocator* allocator, void* key_or_value);

/* Must outlive every dictionary that uses it. */
typedef struct ZC__DictConfig {
    ZC__KeyHashCallback keyhash;
    ZC__KeyEqualsCallback keyequal;
    ZC__KeyValueDestroyCallback keydestroy; /* may be NULL */
    ZC__KeyValueDestroyCallback valuedestroy; /* may be NULL */
} ZC__DictConfig;

typedef struct ZC__DictEntry {
    void* key;
    void* value;
} ZC__DictEntry;

typedef struct ZC__Dict {
    ZC__Allocator* allocator;
    const ZC__DictConfig* config;
    ZC__DictEntry* table; /* 2 * tablesize entries, or NULL before the first insert */
    size_t tablesize;
    size_t count;
} ZC__Dict;

typedef bool (*ZC__DictForeachCallback)(void* key, void* value, void* userdata); /* true stops */

/* djb2 (algorithm 1) or sdbm (algorithm 2) over the bytes. */
uint32_t ZC__dict_mem_hash(const void* bytes, size_t length, int algorithm);

/* The key is the pointer itself. */
uint32_t ZC__dict_direct_hash(const void* key, int algorithm);
bool ZC__dict_direct_equal(const void* a, const void* b);
/* NUL-terminated strings, byte-exact. */
uint32_t ZC__dict_str_hash(const void* key, int algorithm);
bool ZC__dict_str_equal(const void* a, const void* b);
/* NUL-terminated strings, ASCII case ignored. */
uint32_t ZC__dict_strcase_hash(const void* key, int algorithm);
bool ZC__dict_strcase_equal(const void* a, const void* b);
/* ZC__Guid keys. */
uint32_t ZC__dict_guid_hash(const void* key, int algorithm);
bool ZC__dict_guid_equal(const void* a, const void* b);
/* Frees a string key or value through the dictionary's allocator. */
void ZC__dict_str_destroy(ZC__Allocator* allocator, void* str);

/* NULL allocator: the default one; NULL config: direct keys, nothing destroyed. */
void ZC__dict_init(ZC__Dict* self, ZC__Allocator* allocator, const ZC__DictConfig* config);

/* Inserts, or replaces the entry of an equal key (destroying its old key and
 * value). ZC__STATUS_OUT_OF_MEMORY when a table cannot be allocated and
 * ZC__STATUS_INVALID_ARGUMENT when the key cannot be placed within the growth
 * bound; on either failure the dictionary is as it was and the caller still
 * owns key and value. */
ZC__Status ZC__dict_insert(ZC__Dict* self, void* key, void* value) ZC__MUST_CHECK;

bool ZC__dict_lookup_full(const ZC__Dict* self, const void* key, void** out_value);
void* ZC__dict_lookup(const ZC__Dict* self, const void* key);
bool ZC__dict_remove(ZC__Dict* self, const void* key);
size_t ZC__dict_count(const ZC__Dict* self);

/* Start with NULL; returns the next position, or NULL after the last entry. */
void* ZC__dict_iterate(const ZC__Dict* self, void* iter, void** out_key, void** out_value);
void ZC__dict_foreach(const ZC__Dict* self, ZC__DictForeachCallback callback, void* userdata);

/* Destroys every entry and keeps the table's size. */
void ZC__dict_clear(ZC__Dict* self);
/* Destroys every entry and frees the table. */
void ZC__dict_destroy(ZC__Dict* self);

ZC__END_DECLS

#endif
