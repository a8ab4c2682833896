/* What the card's plugins share: a count of coming failures kept in a file
 * a test writes, so that it holds across the processes that open the
 * card. */
#ifndef SIMCARD_COUNT_H
#define SIMCARD_COUNT_H

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Takes one from the count in the file (rewritten with N - 1); true when
 * the count was above 0, so that this operation is to fail. No path or no
 * file: false. */
static inline bool simcard_take_one(const char* path)
{
    if (path == NULL) {
        return false;
    }
    FILE* file = fopen(path, "r+");
    if (file == NULL) {
        return false;
    }
    char text[32] = "";
    long count = fgets(text, sizeof text, file) != NULL ? strtol(text, NULL, 10) : 0;
    bool take = count > 0;
    if (take) {
        rewind(file);
        take = ftruncate(fileno(file), 0) == 0 && fprintf(file, "%ld\n", count - 1) > 0;
    }
    return fclose(file) == 0 && take;
}

#endif
