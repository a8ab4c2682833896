/* zc_guid: 16-byte identifiers, their byte form and their text forms.
 *
 * Byte form: a, b and c little-endian, then d to k. Text: upper-case hex,
 * "8-4-4-4-12" (36 characters) or compact (32 characters). */
#ifndef ZC_GUID_H
#define ZC_GUID_H

#include "zcore/zc_base.h"
#include "zcore/zc_status.h"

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
/* Any thread. From a generator of the process seeded once from the
 * system's random source, so ids made in the same microsecond differ too
 * (every call gives a new one). No version or variant bits are set. */
void ZC__guid_init_random(ZC__Guid* self);
/* 32 hex digits, or 36 characters with dashes at 8, 13, 18 and 23.
 * ZC__STATUS_INVALID_ARGUMENT for anything else; self is then unchanged. */
ZC__Status ZC__guid_init_string(ZC__Guid* self, const char* text) ZC__MUST_CHECK;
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
