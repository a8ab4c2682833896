#include "identity.h"

#include <stdio.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Identity lines are a UUID, a serial number or a version line; anything
 * longer is cut rather than read without bound. */
#define IDENTITY_LINE_MAX 1024

char* readFile(const char* path)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        return NULL;
    }
    char line[IDENTITY_LINE_MAX];
    if (!fgets(line, sizeof line, file)) {
        line[0] = '\0';
    }
    fclose(file);
    /* A file without a final line break keeps its whole line. */
    line[strcspn(line, "\n")] = '\0';
    return strdup(line);
}

void readUnitName(const char* path, char name[TESK_APP_UNIT_NAME_SIZE])
{
    memset(name, 0, TESK_APP_UNIT_NAME_SIZE);
    FILE* file = fopen(path, "rb");
    if (!file) {
        memcpy(name, TESK_APP_DEFAULT_UNIT_NAME, sizeof TESK_APP_DEFAULT_UNIT_NAME);
        return;
    }
    size_t got = fread(name, 1, TESK_APP_UNIT_NAME_SIZE - 1, file);
    (void)got;
    fclose(file);
}

/* The length of the well-formed UTF-8 sequence at text (1-4), or 0 with
 * *ill the length of its maximal ill-formed prefix (at least 1). */
static size_t utf8_sequence(const unsigned char* text, size_t* ill, uint32_t* code)
{
    unsigned char lead = text[0];
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        *code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        *code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80; /* no overlong forms */
        high = lead == 0xED ? 0x9F : 0xBF; /* no surrogates */
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        *code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; /* nothing past U+10FFFF */
    } else {
        *ill = 1;
        return 0;
    }
    for (size_t n = 1; n < length; n++) {
        unsigned char next = text[n];
        if (next < low || next > high) {
            *ill = n;
            return 0;
        }
        *code = *code << 6 | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

/* The Char production of XML 1.0. */
static bool xml_char(uint32_t code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

char* identityText(const char* raw)
{
    const unsigned char* in = (const unsigned char*)raw;
    size_t length = strlen(raw);
    /* Each ill-formed byte grows to at most three (U+FFFD). */
    char* out = malloc(3 * length + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t at = 0;
    for (size_t pos = 0; pos < length;) {
        size_t ill = 0;
        uint32_t code = 0;
        size_t taken = utf8_sequence(in + pos, &ill, &code);
        if (taken == 0) {
            memcpy(out + at, "\xEF\xBF\xBD", 3);
            at += 3;
            pos += ill;
            continue;
        }
        if (xml_char(code)) {
            memcpy(out + at, in + pos, taken);
            at += taken;
        }
        pos += taken;
    }
    out[at] = '\0';
    return out;
}
