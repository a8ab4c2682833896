/*
 * Finds the table row that owns a console text: the first matching row wins, and its sub-words are
 * then searched in the same way.
 */
#include "ConsoleWords.h"

#include <cstring>

bool consoleWordMatches(const ConsoleWord& row, const char* text)
{
    if (row.compared == CONSOLE_WHOLE) {
        return std::strcmp(text, row.word) == 0;
    }
    if (row.compared == CONSOLE_ALONE) {
        const std::size_t length = std::strlen(row.word);
        if (std::strncmp(text, row.word, length) != 0) {
            return false;
        }
        // The prefix matched, so the text has at least `length` characters and this reads its
        // terminator at the furthest.
        const char after = text[length];
        return after == '\0' || after == '\n' || after == ' ';
    }
    return std::strncmp(text, row.word, row.compared) == 0;
}

const ConsoleWord* consoleWordFor(ConsoleWords words, const char* text)
{
    for (const ConsoleWord& row : words) {
        if (!consoleWordMatches(row, text)) {
            continue;
        }
        // An empty sub-table returns null, which ends the recursion.
        const ConsoleWord* sub = consoleWordFor(row.subWords, text);
        return sub != nullptr ? sub : &row;
    }
    return nullptr;
}
