// The one set of number readers for everything typed at the controller: the
// console words (from /mq__console, which any local process may write, and
// the keyboard), the VRX service menus and the hardware test shell.
//
// A number is a whole token, the characters up to the next blank, written
// in the reader's base, and within the range of what it is read into.
// Anything else is no number: "99999999999" is never taken as 1215752191,
// "-1" never as an unsigned 4294967295, "12ab" never as 12. A word then
// answers as it does without a number, or with its usage, and changes
// nothing; only where the word itself masks or clamps a value that was read
// ("pdelay 70" writes 6) does a number outside the device's range still act.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace consolenumbers {

// ------------------------------------------------------------ one token

// A decimal token, an optional sign and digits only, within [low, high].
bool decimal(std::string_view token, long long low, long long high, long long& value);
// A hexadecimal token, with or without "0x", no sign, at most `high`.
bool hexadecimal(std::string_view token, unsigned long long high, unsigned long long& value);
// A hexadecimal token of at most 32 bits.
bool hex32(std::string_view token, std::uint32_t& value);
// A decimal fraction ("-30", "2.5", ".5", "1e-3") that a float holds as a
// finite value: no "nan", "inf" or hexadecimal forms, nothing that
// overflows.
bool finite(std::string_view token, float& value);

// ------------------------------------------------------- tokens of a line

// The token at `position` of `line` (counted from 0; blanks before it are
// skipped); empty when only blanks follow, or the line is shorter.
std::string_view tokenAt(const char* line, std::size_t position);
// The next token from `cursor` (blanks skipped); the cursor moves behind it.
std::string_view nextToken(const char*& cursor);

// Nothing but blanks from `position` on: the word was given no number, and
// a word with a default takes its default.
inline bool absentAt(const char* line, std::size_t position)
{
    return tokenAt(line, position).empty();
}

template<typename Int> bool decimalToken(std::string_view token, Int* value)
{
    static_assert(std::numeric_limits<Int>::is_integer && sizeof(Int) < sizeof(long long),
        "read into a type whose whole range a long long holds");
    long long read = 0;
    if (!decimal(token, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), read)) {
        return false;
    }
    *value = static_cast<Int>(read);
    return true;
}

// A decimal at `position` that the type of `value` can hold.
template<typename Int> bool decimalAt(const char* line, std::size_t position, Int* value)
{
    return decimalToken(tokenAt(line, position), value);
}

// The next token from `cursor` as a decimal of the type of `value`.
template<typename Int> bool nextDecimal(const char*& cursor, Int* value)
{
    return decimalToken(nextToken(cursor), value);
}

// A hexadecimal number of at most 32 bits at `position`.
bool hexadecimalAt(const char* line, std::size_t position, unsigned* value);

// Register and value of the words that address a chip: how many of the two
// hexadecimal numbers at `position` were read (0, 1 or 2). A token that is
// no number makes the pair unread (0), so that "vc 12 zz" cannot read
// register 0x12; a third token is not looked at.
int hexadecimalPairAt(const char* line, std::size_t position, unsigned* first, unsigned* second);

// A finite decimal fraction at `position`.
bool finiteAt(const char* line, std::size_t position, float* value);

} // namespace consolenumbers
