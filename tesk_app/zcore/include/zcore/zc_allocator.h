/* zc_allocator: the allocator handle that every SDK constructor takes.
 *
 * Every allocation of the SDK goes through one of these records, so that an
 * embedding program can count or place the SDK's memory. A NULL allocator
 * anywhere means the process-wide default (the system's malloc and free). */
#ifndef ZC_ALLOCATOR_H
#define ZC_ALLOCATOR_H

#include "zcore/zc_base.h"

#include <stdarg.h>

ZC__BEGIN_DECLS

typedef void* (*ZC__AllocCallback)(size_t bytes);
typedef void (*ZC__FreeCallback)(void* ptr);

typedef struct ZC__allocator {
    ZC__AllocCallback alloc;
    ZC__FreeCallback free;
} ZC__allocator;
typedef ZC__allocator ZC__Allocator;

void* ZC__allocator_malloc_impl(size_t bytes);
void ZC__allocator_free_impl(void* ptr);

/* The process-wide default allocator. */
ZC__Allocator* ZC__allocator_malloc(void);
/* The given allocator, or the default one for NULL. */
ZC__Allocator* ZC__allocator_default(ZC__Allocator* allocator);
#define ZC__ALLOCATOR_DEFAULT (ZC__allocator_malloc())

void ZC__allocator_init(ZC__Allocator* allocator);
void ZC__allocator_set_alloc(ZC__Allocator* allocator, ZC__AllocCallback alloc);
void ZC__allocator_set_free(ZC__Allocator* allocator, ZC__FreeCallback free_cb);
void ZC__allocator_destroy(ZC__Allocator* allocator);

/* The block is not zeroed; NULL when the allocation fails. */
void* ZC__allocator_alloc(ZC__Allocator* allocator, size_t bytes);
void* ZC__allocator_alloc0(ZC__Allocator* allocator, size_t bytes);
/* count * size bytes, NULL when the product overflows or the allocation fails. */
void* ZC__allocator_alloc_array(ZC__Allocator* allocator, size_t count, size_t size, bool zero);
void ZC__allocator_free(ZC__Allocator* allocator, void* ptr);
/* Moves the block to a new one of new_bytes. The old block is freed in every
 * case, also when the new one cannot be had (NULL is then returned); a new
 * size of 0 only frees. */
void* ZC__allocator_resize(ZC__Allocator* allocator, void* ptr, size_t old_bytes, size_t new_bytes);
/* The same, and bytes beyond the old size read as zero. */
void* ZC__allocator_resize0(ZC__Allocator* allocator, void* ptr, size_t old_bytes, size_t new_bytes);

char* ZC__allocator_strdup(ZC__Allocator* allocator, const char* str);
char* ZC__allocator_pathdup(ZC__Allocator* allocator, const char* path);
void* ZC__allocator_memdup(ZC__Allocator* allocator, const void* ptr, size_t bytes);
/* Newly allocated formatted text of any length, NULL on failure. */
char* ZC__allocator_sprintf(ZC__Allocator* allocator, const char* fmt, ...) ZC__PRINTF_FORMAT(2, 3);
char* ZC__allocator_vsprintf(ZC__Allocator* allocator, const char* fmt, va_list args) ZC__PRINTF_FORMAT(2, 0);

#define ZC__new(allocator, type, count)                                                                      \
    ((type*)ZC__allocator_alloc_array((allocator), (size_t)(count), sizeof(type), false))
#define ZC__new0(allocator, type, count)                                                                     \
    ((type*)ZC__allocator_alloc_array((allocator), (size_t)(count), sizeof(type), true))
#define ZC__alloc(allocator, bytes) ZC__allocator_alloc((allocator), (bytes))
#define ZC__alloc0(allocator, bytes) ZC__allocator_alloc0((allocator), (bytes))
#define ZC__resize(allocator, ptr, old_bytes, new_bytes)                                                     \
    ZC__allocator_resize((allocator), (ptr), (old_bytes), (new_bytes))
#define ZC__resize0(allocator, ptr, old_bytes, new_bytes)                                                    \
    ZC__allocator_resize0((allocator), (ptr), (old_bytes), (new_bytes))
#define ZC__free(allocator, ptr) ZC__allocator_free((allocator), (ptr))

ZC__END_DECLS

#endif
