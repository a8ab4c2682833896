/*
 * Allocation through a pair of callbacks, with malloc and free as the pair used when a caller
 * passes NULL. ZC__allocator_alloc and ZC__allocator_free resolve that NULL, and the zeroing,
 * array, resizing, duplicating and formatting functions are all built on them. A block has to be
 * released through the allocator it came from.
 */
#include "zcore/zc_allocator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Text of up to this many bytes (terminator included) is formatted on the
 * stack first, so short texts cost one allocation. */
#define SPRINTF_STACK_LIMIT 1023

void* ZC__allocator_malloc_impl(size_t bytes)
{
    return malloc(bytes);
}

void ZC__allocator_free_impl(void* ptr)
{
    free(ptr);
}

static ZC__Allocator default_allocator = {ZC__allocator_malloc_impl, ZC__allocator_free_impl};

ZC__Allocator* ZC__allocator_malloc(void)
{
    return &default_allocator;
}

ZC__Allocator* ZC__allocator_default(ZC__Allocator* allocator)
{
    return allocator ? allocator : &default_allocator;
}

/* Leaves both callbacks NULL, so ZC__allocator_set_alloc and ZC__allocator_set_free must run
   before the allocator is used: the calls go through the pointers unchecked. */
void ZC__allocator_init(ZC__Allocator* allocator)
{
    ZC__ASSERT(allocator != NULL);
    allocator->alloc = NULL;
    allocator->free = NULL;
}

void ZC__allocator_set_alloc(ZC__Allocator* allocator, ZC__AllocCallback alloc)
{
    ZC__ASSERT(allocator != NULL);
    allocator->alloc = alloc;
}

void ZC__allocator_set_free(ZC__Allocator* allocator, ZC__FreeCallback free_cb)
{
    ZC__ASSERT(allocator != NULL);
    allocator->free = free_cb;
}

void ZC__allocator_destroy(ZC__Allocator* allocator)
{
    (void)allocator;
}

void* ZC__allocator_alloc(ZC__Allocator* allocator, size_t bytes)
{
    return ZC__allocator_default(allocator)->alloc(bytes);
}

void* ZC__allocator_alloc0(ZC__Allocator* allocator, size_t bytes)
{
    void* ptr = ZC__allocator_alloc(allocator, bytes);
    if (ptr) {
        memset(ptr, 0, bytes);
    }
    return ptr;
}

void* ZC__allocator_alloc_array(ZC__Allocator* allocator, size_t count, size_t size, bool zero)
{
    size_t bytes;
    /* A product that does not fit size_t gives NULL; a wrapped one would yield a block far smaller
       than the caller indexes. */
    if (__builtin_mul_overflow(count, size, &bytes)) {
        return NULL;
    }
    return zero ? ZC__allocator_alloc0(allocator, bytes) : ZC__allocator_alloc(allocator, bytes);
}

void ZC__allocator_free(ZC__Allocator* allocator, void* ptr)
{
    ZC__allocator_default(allocator)->free(ptr);
}

/* The callback pair has no realloc, so a resize is a new block, a copy and a free. The old block
   is freed even when the new allocation fails, so ptr is dead after the call. A new size of 0 just
   frees and returns NULL. With zero set, growing 8 bytes to 12 leaves bytes 8 to 11 zero. */
static void* resize(ZC__Allocator* allocator, void* ptr, size_t old_bytes, size_t new_bytes, bool zero)
{
    void* block = NULL;
    if (new_bytes > 0) {
        block = zero ? ZC__allocator_alloc0(allocator, new_bytes) : ZC__allocator_alloc(allocator, new_bytes);
        if (block && ptr) {
            memcpy(block, ptr, ZC__min(old_bytes, new_bytes));
        }
    }
    if (ptr) {
        ZC__allocator_free(allocator, ptr);
    }
    return block;
}

void* ZC__allocator_resize(ZC__Allocator* allocator, void* ptr, size_t old_bytes, size_t new_bytes)
{
    return resize(allocator, ptr, old_bytes, new_bytes, false);
}

void* ZC__allocator_resize0(ZC__Allocator* allocator, void* ptr, size_t old_bytes, size_t new_bytes)
{
    return resize(allocator, ptr, old_bytes, new_bytes, true);
}

void* ZC__allocator_memdup(ZC__Allocator* allocator, const void* ptr, size_t bytes)
{
    if (!ptr) {
        return NULL;
    }
    /* An empty source still gets a block of one byte, so NULL means a NULL source or a failed
       allocation. */
    void* copy = ZC__allocator_alloc(allocator, bytes ? bytes : 1);
    if (copy) {
        memcpy(copy, ptr, bytes);
    }
    return copy;
}

char* ZC__allocator_strdup(ZC__Allocator* allocator, const char* str)
{
    if (!str) {
        return NULL;
    }
    return ZC__allocator_memdup(allocator, str, strlen(str) + 1);
}

char* ZC__allocator_pathdup(ZC__Allocator* allocator, const char* path)
{
    ZC__ASSERT(path != NULL);
    return ZC__allocator_strdup(allocator, path);
}

char* ZC__allocator_vsprintf(ZC__Allocator* allocator, const char* fmt, va_list args)
{
    ZC__ASSERT(fmt != NULL);
    char stack[SPRINTF_STACK_LIMIT + 1];
    va_list again;
    /* The first vsnprintf uses args up, so a second pass needs its own copy. */
    va_copy(again, args);
    int length = vsnprintf(stack, SPRINTF_STACK_LIMIT, fmt, args);
    char* text = NULL;
    /* 1022 characters still fit and are copied as 1023 bytes. At 1023 the stack text is cut, and
       the next branch formats again into a block of 1024. */
    if (length >= 0 && length < SPRINTF_STACK_LIMIT) {
        text = ZC__allocator_memdup(allocator, stack, (size_t)length + 1);
    } else if (length >= 0) {
        text = ZC__allocator_alloc(allocator, (size_t)length + 1);
        if (text) {
            (void)vsnprintf(text, (size_t)length + 1, fmt, again);
        }
    }
    va_end(again);
    return text;
}

char* ZC__allocator_sprintf(ZC__Allocator* allocator, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char* text = ZC__allocator_vsprintf(allocator, fmt, args);
    va_end(args);
    return text;
}
