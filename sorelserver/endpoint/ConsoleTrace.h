// Console lines of the controller link. They go to standard output beside
// the log, in the ANSI colours the unit's service console shows, so a
// person watching the server sees every command the moment it leaves.
#pragma once

enum class ConsoleColour : int {
    None = 0,
    Red = 31,
    Green = 32,
    Yellow = 33,
    Magenta = 35,
};

// Prints one line: the colour, the formatted text, the colour reset and a
// line feed (no colour codes for None). Each line is written by one call
// and flushed, so lines of several threads never mix.
void consolePrint(ConsoleColour colour, const char* format, ...) __attribute__((format(printf, 2, 3)));
