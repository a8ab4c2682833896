// What the debug words' handlers share (DebugCommands.cpp, DebugStatusWords.cpp,
// DebugAudioWords.cpp): their return values and the reading of a number at
// a fixed place after the word.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace debugwords {

// A handler returns kConsumed when it took the line, whatever came of it,
// and kForward to let the dispatcher try its next handler.
constexpr int kConsumed = 0;
constexpr int kForward = 1;

// A word's argument stands at a fixed place after the word. A line shorter
// than that place has no argument: reading there would run past the line.
inline bool decimalAt(const char* line, std::size_t position, int* value)
{
    return std::strlen(line) >= position && std::sscanf(line + position, "%d", value) == 1;
}

inline bool hexadecimalAt(const char* line, std::size_t position, unsigned* value)
{
    return std::strlen(line) >= position && std::sscanf(line + position, "%x", value) == 1;
}

// Creates an empty flag file (only its presence counts) or reports why it
// cannot, as touch would; no shell is involved.
void touchFlagFile(const char* path);

} // namespace debugwords
