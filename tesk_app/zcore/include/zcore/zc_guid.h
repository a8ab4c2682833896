/* zc_guid: 16-byte identifiers, their byte form and their text forms.
 *
 * Byte form: a, b and c little-endian, then d to k. Text: upper-case hex,
 * "8-4-4-4-12" (36 characters) or compact (32 characters). */
#ifndef ZC_GUID_H
#define ZC_GUID_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

#define ZC__GUID_STRLEN 36
#define ZC__GUID_COMPACT_STRLEN 32
/* Text made by ZC__guid_serial_tostring: at most 16 characters. */
#define ZC__GUID_SERIAL_STRLEN 16

typedef struct ZC__Guid {
    uint32_t a;
    uint16_t b;
    uint16_t c;
    uint8_t d, e, f, g, h, i, j, k;
} ZC__Guid;

void ZC__guid_init(ZC__Guid* self, uint32_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e, uint8_t f,
    uint8_t g, uint8_t h, uint8_t i, uint8_t j, uint8_t k);
/* From the process's pseudo-random generator, which it reseeds from the
 * clock. No version or variant bits are set. */
void ZC__guid_init_random(ZC__Guid* self);
/* 0, or -1 when the text has neither 32 nor 36 characters. The digits are
 * read as strtoul reads them and are not validated. */
int ZC__guid_init_string(ZC__Guid* self, const char* text);
/* From a device serial: 12 characters are read as 6 hex bytes, anything
 * else is taken as up to 16 bytes of text padded with 0xFF. */
void ZC__guid_init_serial_string(ZC__Guid* self, const char* serial);
void ZC__guid_init_bytes(ZC__Guid* self, const uint8_t bytes[16]);
void ZC__guid_tobytes(const ZC__Guid* self, uint8_t bytes[16]);

/* buffer: at least ZC__GUID_STRLEN + 1 bytes. */
void ZC__guid_tostring(const ZC__Guid* self, char* buffer);
/* buffer: at least ZC__GUID_COMPACT_STRLEN + 1 bytes. */
void ZC__guid_tostring_compact(const ZC__Guid* self, char* buffer);
/* The inverse of ZC__guid_init_serial_string; buffer: at least
 * ZC__GUID_SERIAL_STRLEN + 1 bytes. */
void ZC__guid_serial_tostring(const ZC__Guid* self, char* buffer);

bool ZC__guid_equals(const ZC__Guid* self, const ZC__Guid* other);

ZC__END_DECLS

#endif
