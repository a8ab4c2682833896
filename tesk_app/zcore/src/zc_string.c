/*
 * Implements a growable byte string that stays null-terminated. The append functions all end in
 * one routine that reserves room, copies the bytes and rewrites the terminator. Its length is
 * stored, so embedded zero bytes are kept. Running out of memory is treated as an assertion
 * failure and not reported to the caller.
 */
#define _GNU_SOURCE
#include "zcore/zc_string.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void ZC__string_init(ZC__String* self, ZC__Allocator* allocator)
{
    ZC__ASSERT(self != NULL);
    self->alloc = ZC__allocator_default(allocator);
    self->str = ZC__allocator_alloc(self->alloc, ZC__STRING_DEFAULT_SIZE);
    ZC__ASSERT(self->str != NULL);
    self->str[0] = '\0';
    self->capacity = ZC__STRING_DEFAULT_SIZE;
    self->length = 0;
}

void ZC__string_destroy(ZC__String* self)
{
    if (!self) {
        return;
    }
    ZC__allocator_free(self->alloc, self->str);
    self->str = NULL;
    self->capacity = 0;
    self->length = 0;
}

/* Makes room for n more bytes and the terminator. */
static void reserve(ZC__String* self, size_t n)
{
    /* The extra byte is for the terminator. With capacity 16, length 10 and n 30, needed is 41 and
       the capacity doubles to 32 and then 64. A destroyed string has capacity 0, which doubling
       cannot raise, so it must be initialised again before use. */
    size_t needed = self->length + n + 1;
    ZC__ASSERT(needed > self->length);
    size_t capacity = self->capacity;
    while (capacity < needed) {
        ZC__ASSERT(capacity * 2 > capacity);
        capacity *= 2;
    }
    if (capacity == self->capacity) {
        return;
    }
    char* str = ZC__allocator_alloc(self->alloc, capacity);
    ZC__ASSERT(str != NULL);
    memcpy(str, self->str, self->length + 1);
    ZC__allocator_free(self->alloc, self->str);
    self->str = str;
    self->capacity = capacity;
}

void ZC__string_append_len(ZC__String* self, const char* bytes, size_t length)
{
    ZC__ASSERT(self != NULL);
    /* Growing frees the old buffer, so bytes must not point into this string, and pointers to its
       text do not survive an append. */
    reserve(self, length);
    memcpy(self->str + self->length, bytes, length);
    self->length += length;
    self->str[self->length] = '\0';
}

void ZC__string_append(ZC__String* self, const char* text)
{
    ZC__ASSERT(self != NULL);
    if (text) {
        ZC__string_append_len(self, text, strlen(text));
    }
}

void ZC__string_append_c(ZC__String* self, char c)
{
    ZC__string_append_len(self, &c, 1);
}

void ZC__string_append_vprintf(ZC__String* self, const char* fmt, va_list args)
{
    ZC__ASSERT(self != NULL);
    char* text = NULL;
    int length = vasprintf(&text, fmt, args);
    ZC__ASSERT(length >= 0);
    if (length >= 0) {
        ZC__string_append_len(self, text, (size_t)length);
        /* vasprintf allocates with malloc, so this goes to free and not to the string's allocator. */
        free(text);
    }
}

void ZC__string_append_printf(ZC__String* self, const char* fmt, ...)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(fmt != NULL);
    va_list args;
    va_start(args, fmt);
    ZC__string_append_vprintf(self, fmt, args);
    va_end(args);
}
