// Reading the number of a console word: it stands at a fixed place after the
// word (the place counted from 0). A text shorter than that place has no
// number: reading there would run past its end.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace consolenumbers {

inline bool decimalAt(const char* line, std::size_t position, int* value)
{
    return std::strlen(line) >= position && std::sscanf(line + position, "%d", value) == 1;
}

inline bool hexadecimalAt(const char* line, std::size_t position, unsigned* value)
{
    return std::strlen(line) >= position && std::sscanf(line + position, "%x", value) == 1;
}

// Register and value of the words that address a chip: how many of the two
// hexadecimal numbers were read (0, 1 or 2).
inline int hexadecimalPairAt(const char* line, std::size_t position, unsigned* first, unsigned* second)
{
    if (std::strlen(line) < position) {
        return 0;
    }
    const int read = std::sscanf(line + position, "%x %x", first, second);
    return read < 0 ? 0 : read;
}

// Only a finite number counts: "nan" or "inf" is no number.
inline bool finiteAt(const char* line, std::size_t position, float* value)
{
    float read = 0.0F;
    if (std::strlen(line) < position || std::sscanf(line + position, "%f", &read) != 1
        || !std::isfinite(read)) {
        return false;
    }
    *value = read;
    return true;
}

} // namespace consolenumbers
