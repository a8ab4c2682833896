/* zc_string: a growable, always NUL-terminated byte string. */
#ifndef ZC_STRING_H
#define ZC_STRING_H

#include "zcore/zc_allocator.h"

#include <stdarg.h>

ZC__BEGIN_DECLS

#define ZC__STRING_DEFAULT_SIZE 64

typedef struct ZC__String {
    ZC__Allocator* alloc;
    char* str; /* always NUL-terminated */
    size_t capacity; /* bytes allocated */
    size_t length; /* characters, without the terminator */
} ZC__String;

/* Running out of memory is fatal here (asserted): strings are small. */
void ZC__string_init(ZC__String* self, ZC__Allocator* allocator);
void ZC__string_destroy(ZC__String* self);

void ZC__string_append(ZC__String* self, const char* text); /* NULL is ignored */
void ZC__string_append_len(ZC__String* self, const char* bytes, size_t length);
void ZC__string_append_c(ZC__String* self, char c);
void ZC__string_append_printf(ZC__String* self, const char* fmt, ...) ZC__PRINTF_FORMAT(2, 3);
void ZC__string_append_vprintf(ZC__String* self, const char* fmt, va_list args) ZC__PRINTF_FORMAT(2, 0);

ZC__END_DECLS

#endif
