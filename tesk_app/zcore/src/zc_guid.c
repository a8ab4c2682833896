/*
 * Creates, parses, prints and compares 128-bit ids held as eleven fields, a to k. Random ids and
 * serials are first laid out as 16 bytes and go through ZC__guid_init_bytes, whereas parsed text
 * fills the fields directly. Bytes store a, b and c with the low byte first, but text prints them
 * as numbers, so the two orders differ. The serial functions pack a device serial into the same 16
 * bytes and recover it.
 */
#include "zcore/zc_guid.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>
#include <uv.h>

void ZC__guid_init(ZC__Guid* self, uint32_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e, uint8_t f,
    uint8_t g, uint8_t h, uint8_t i, uint8_t j, uint8_t k)
{
    ZC__ASSERT(self != NULL);
    *self = (ZC__Guid) {a, b, c, d, e, f, g, h, i, j, k};
}

/* SplitMix64 over one shared counter: the output step is a bijection, so
 * distinct counter values give distinct ids, and the counter starts at a
 * value from the system's random source, so other processes (and this one
 * after a restart) do not repeat the sequence. */
static uv_once_t seed_once = UV_ONCE_INIT;
/* Shared by all threads: seed sets it once, and after that it is only advanced atomically. */
static _Atomic uint64_t counter;

static void seed(void)
{
    uint64_t start = 0;
    ssize_t got = getrandom(&start, sizeof start, 0);
    if (got != (ssize_t)sizeof start) {
        /* No random source (a kernel before 3.17): the clock is the best left. */
        start = (uint64_t)ZC__now_ns() ^ ((uint64_t)getpid() << 32);
    }
    atomic_store(&counter, start);
}

/* Each xor-shift and each multiplication by an odd constant can be reversed modulo 2^64, so no two
   inputs share an output. Changing a constant to an even number would break that. */
static uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

void ZC__guid_init_random(ZC__Guid* self)
{
    ZC__ASSERT(self != NULL);
    uv_once(&seed_once, seed);
    const uint64_t golden = 0x9E3779B97F4A7C15u;
    /* One atomic step reserves two counter values, n + golden and n + 2 * golden. The next caller
       starts at n + 2 * golden and uses the two after it, so threads never share a value. */
    uint64_t n = atomic_fetch_add(&counter, 2 * golden);
    uint64_t first = mix(n + golden);
    uint64_t second = mix(n + 2 * golden);
    uint8_t bytes[16];
    for (size_t i = 0; i < 8; i++) {
        bytes[i] = (uint8_t)(first >> (8 * i));
        bytes[8 + i] = (uint8_t)(second >> (8 * i));
    }
    ZC__guid_init_bytes(self, bytes);
}

/* The value of a hex digit, or -1. */
static int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

/* Accepts the dashed and the compact form, in either letter case. self is written only once the
   whole text has passed, so a failure leaves it as it was. */
ZC__Status ZC__guid_init_string(ZC__Guid* self, const char* text)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(text != NULL);
    size_t length = strlen(text);
    bool dashed = length == ZC__GUID_STRLEN;
    if (!dashed && length != ZC__GUID_COMPACT_STRLEN) {
        return ZC__STATUS_INVALID_ARGUMENT;
    }
    /* The 32 digits in text order, a to k. */
    uint8_t digits[32];
    size_t count = 0;
    for (size_t pos = 0; pos < length; pos++) {
        /* The dashes of the 8-4-4-4-12 grouping are required at exactly these positions. */
        if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
            if (text[pos] != '-') {
                return ZC__STATUS_INVALID_ARGUMENT;
            }
            continue;
        }
        int value = hex_value(text[pos]);
        if (value < 0) {
            return ZC__STATUS_INVALID_ARGUMENT;
        }
        digits[count++] = (uint8_t)value;
    }
    ZC__ASSERT(count == sizeof digits);
    uint32_t fields[11];
    /* Hex digits per field, 32 in all: eight for a, four each for b and c, two each for d to k. */
    static const uint8_t widths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    size_t at = 0;
    for (size_t n = 0; n < 11; n++) {
        fields[n] = 0;
        for (size_t w = 0; w < widths[n]; w++) {
            /* Each digit shifts the earlier ones up, so "1A2B" becomes 0x1A2B. */
            fields[n] = fields[n] << 4 | digits[at++];
        }
    }
    ZC__guid_init(self, fields[0], (uint16_t)fields[1], (uint16_t)fields[2], (uint8_t)fields[3], (uint8_t)fields[4],
        (uint8_t)fields[5], (uint8_t)fields[6], (uint8_t)fields[7], (uint8_t)fields[8], (uint8_t)fields[9],
        (uint8_t)fields[10]);
    return ZC__STATUS_SUCCESS;
}

/* A serial's digit: a character that is none counts as 0. */
static uint8_t hex_digit(char ch)
{
    int value = hex_value(ch);
    return value < 0 ? 0 : (uint8_t)value;
}

/* Twelve characters are read as six hex bytes, followed by ten zero bytes. Other lengths are
   stored as raw characters, cut at 16 and padded with 0xFF: "ABC" becomes 41 42 43 and thirteen
   bytes of FF. The padding is what lets ZC__guid_serial_tostring tell the two forms apart and find
   the end. */
void ZC__guid_init_serial_string(ZC__Guid* self, const char* serial)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(serial != NULL);
    uint8_t bytes[16] = {0};
    size_t length = strlen(serial);
    if (length == 12) {
        for (size_t n = 0; n < 6; n++) {
            bytes[n] = (uint8_t)(hex_digit(serial[2 * n]) << 4 | hex_digit(serial[2 * n + 1]));
        }
    } else {
        size_t copied = ZC__min(length, sizeof bytes);
        memcpy(bytes, serial, copied);
        memset(bytes + copied, 0xFF, sizeof bytes - copied);
    }
    ZC__guid_init_bytes(self, bytes);
}

/* Composed by shifts, so the result is the same on any host: the bytes 44 33 22 11 give a =
   0x11223344. */
void ZC__guid_init_bytes(ZC__Guid* self, const uint8_t bytes[16])
{
    ZC__ASSERT(self != NULL);
    self->a
        = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
    self->b = (uint16_t)(bytes[4] | bytes[5] << 8);
    self->c = (uint16_t)(bytes[6] | bytes[7] << 8);
    self->d = bytes[8];
    self->e = bytes[9];
    self->f = bytes[10];
    self->g = bytes[11];
    self->h = bytes[12];
    self->i = bytes[13];
    self->j = bytes[14];
    self->k = bytes[15];
}

/* The exact inverse of ZC__guid_init_bytes. */
void ZC__guid_tobytes(const ZC__Guid* self, uint8_t bytes[16])
{
    ZC__ASSERT(self != NULL);
    const uint8_t out[16] = {(uint8_t)self->a, (uint8_t)(self->a >> 8), (uint8_t)(self->a >> 16),
        (uint8_t)(self->a >> 24), (uint8_t)self->b, (uint8_t)(self->b >> 8), (uint8_t)self->c,
        (uint8_t)(self->c >> 8), self->d, self->e, self->f, self->g, self->h, self->i, self->j, self->k};
    memcpy(bytes, out, sizeof out);
}

/* The buffer needs ZC__GUID_STRLEN + 1 bytes. The leading bytes 78 56 34 12 print as 12345678. */
void ZC__guid_tostring(const ZC__Guid* self, char* buffer)
{
    ZC__ASSERT(self != NULL);
    (void)snprintf(buffer, ZC__GUID_STRLEN + 1, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
        (unsigned)self->a, (unsigned)self->b, (unsigned)self->c, self->d, self->e, self->f, self->g, self->h,
        self->i, self->j, self->k);
}

void ZC__guid_tostring_compact(const ZC__Guid* self, char* buffer)
{
    ZC__ASSERT(self != NULL);
    (void)snprintf(buffer, ZC__GUID_COMPACT_STRLEN + 1, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
        (unsigned)self->a, (unsigned)self->b, (unsigned)self->c, self->d, self->e, self->f, self->g, self->h,
        self->i, self->j, self->k);
}

/* The buffer needs 17 bytes, for sixteen raw characters and the terminator. */
void ZC__guid_serial_tostring(const ZC__Guid* self, char* buffer)
{
    ZC__ASSERT(self != NULL);
    uint8_t bytes[16];
    ZC__guid_tobytes(self, bytes);
    bool tail_zero = true;
    /* Ten zero bytes at the end mark the six-byte hex form. */
    for (size_t n = 6; n < 16; n++) {
        tail_zero = tail_zero && bytes[n] == 0;
    }
    if (tail_zero) {
        (void)snprintf(buffer, 13, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3],
            bytes[4], bytes[5]);
        return;
    }
    size_t n = 0;
    /* Stops at the padding, or after 16 bytes when the serial filled them all. */
    while (n < sizeof bytes && bytes[n] != 0xFF) {
        buffer[n] = (char)bytes[n];
        n++;
    }
    buffer[n] = '\0';
}

bool ZC__guid_equals(const ZC__Guid* self, const ZC__Guid* other)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(other != NULL);
    return self->a == other->a && self->b == other->b && self->c == other->c && self->d == other->d
        && self->e == other->e && self->f == other->f && self->g == other->g && self->h == other->h
        && self->i == other->i && self->j == other->j && self->k == other->k;
}
