#include "zcore/zc_guid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void ZC__guid_init(ZC__Guid* self, uint32_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e, uint8_t f,
    uint8_t g, uint8_t h, uint8_t i, uint8_t j, uint8_t k)
{
    ZC__ASSERT(self != NULL);
    *self = (ZC__Guid) {a, b, c, d, e, f, g, h, i, j, k};
}

void ZC__guid_init_random(ZC__Guid* self)
{
    ZC__ASSERT(self != NULL);
    srand((unsigned)(ZC__now_us() & 0xFFFFFFFF));
    // NOLINTBEGIN(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe): an identifier, not a secret.
    uint32_t low = (uint32_t)rand() & 0xFFFF;
    uint32_t high = (uint32_t)rand();
    self->a = low | (high << 16);
    self->b = (uint16_t)rand();
    self->c = (uint16_t)rand();
    uint8_t* tail[8] = {&self->d, &self->e, &self->f, &self->g, &self->h, &self->i, &self->j, &self->k};
    for (int n = 0; n < 8; n++) {
        *tail[n] = (uint8_t)rand();
    }
    // NOLINTEND(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
}

/* Reads the hex field text[start, start + len) on its own, as strtoul does. */
static unsigned long hex_field(const char* text, size_t start, size_t len)
{
    char field[9];
    ZC__ASSERT(len < sizeof field);
    memcpy(field, text + start, len);
    field[len] = '\0';
    return strtoul(field, NULL, 16);
}

int ZC__guid_init_string(ZC__Guid* self, const char* text)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(text != NULL);
    size_t length = strlen(text);
    /* Where b, c, d, e and f to k begin in each form. */
    size_t b, c, d, e, f;
    if (length == ZC__GUID_COMPACT_STRLEN) {
        b = 8, c = 12, d = 16, e = 18, f = 20;
    } else if (length == ZC__GUID_STRLEN) {
        b = 9, c = 14, d = 19, e = 21, f = 24;
    } else {
        return -1;
    }
    self->a = (uint32_t)hex_field(text, 0, 8);
    self->b = (uint16_t)hex_field(text, b, 4);
    self->c = (uint16_t)hex_field(text, c, 4);
    self->d = (uint8_t)hex_field(text, d, 2);
    self->e = (uint8_t)hex_field(text, e, 2);
    uint8_t* tail[6] = {&self->f, &self->g, &self->h, &self->i, &self->j, &self->k};
    for (size_t n = 0; n < 6; n++) {
        *tail[n] = (uint8_t)hex_field(text, f + 2 * n, 2);
    }
    return 0;
}

static uint8_t hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return (uint8_t)(ch - '0');
    }
    if (ch >= 'A' && ch <= 'F') {
        return (uint8_t)(ch - 'A' + 10);
    }
    if (ch >= 'a' && ch <= 'f') {
        return (uint8_t)(ch - 'a' + 10);
    }
    return 0;
}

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

void ZC__guid_tobytes(const ZC__Guid* self, uint8_t bytes[16])
{
    ZC__ASSERT(self != NULL);
    const uint8_t out[16] = {(uint8_t)self->a, (uint8_t)(self->a >> 8), (uint8_t)(self->a >> 16),
        (uint8_t)(self->a >> 24), (uint8_t)self->b, (uint8_t)(self->b >> 8), (uint8_t)self->c,
        (uint8_t)(self->c >> 8), self->d, self->e, self->f, self->g, self->h, self->i, self->j, self->k};
    memcpy(bytes, out, sizeof out);
}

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

void ZC__guid_serial_tostring(const ZC__Guid* self, char* buffer)
{
    ZC__ASSERT(self != NULL);
    uint8_t bytes[16];
    ZC__guid_tobytes(self, bytes);
    bool tail_zero = true;
    for (size_t n = 6; n < 16; n++) {
        tail_zero = tail_zero && bytes[n] == 0;
    }
    if (tail_zero) {
        (void)snprintf(buffer, 13, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3],
            bytes[4], bytes[5]);
        return;
    }
    size_t n = 0;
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
