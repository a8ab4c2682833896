#include "identity.h"

#include <stdio.h>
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
