// What the VRX service menus share to read a typed line: its words, the
// tables that give a value word its code, and strict number parsing (a
// number word is all digits, in range, or the command's form is not found).
//
// A menu's commands live in a table of {word, handler}; a handler takes
// the line's words and returns the error that the menu then reports with
// ConError, ErrorCode_NO_ERROR when it printed what it had to itself.
#pragma once

#include "ConsoleNumbers.h"
#include "qelErrors.h"
#include "qelTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vazmenu {

using Words = std::vector<std::string>;

// The blank-separated words of a line; none for an empty or blank line.
Words split(const char* line);

struct NamedValue {
    const char* word;
    UINT32 value;
};

// The row naming `word`, or null; words are compared exactly.
template<std::size_t N> const NamedValue* find(const NamedValue (&table)[N], const std::string& word)
{
    for (const NamedValue& row : table) {
        if (word == row.word) {
            return &row;
        }
    }
    return nullptr;
}

// A decimal word (optional sign) within [low, high], and a hexadecimal
// word, with or without "0x", of at most 32 bits: the console's readers.
using consolenumbers::decimal;
using consolenumbers::hex32;

// The words' shape checks every command begins with: `count` words, the
// value at `at` a decimal within [low, high]. A missing or non-numeric word
// is the wrong form, an out-of-range number a bad value.
ErrorCode_t numberArg(const Words& w, std::size_t count, std::size_t at, long long low, long long high, long long& value);
// `count` words, the one at `at` found in `table`.
template<std::size_t N>
ErrorCode_t wordArg(const Words& w, std::size_t count, std::size_t at, const NamedValue (&table)[N], UINT32& value)
{
    if (w.size() != count) {
        return ErrorCode_INVALID_NUM_PARAMETERS;
    }
    const NamedValue* row = find(table, w[at]);
    if (row == nullptr) {
        return ErrorCode_INVALID_PARAMETER;
    }
    value = row->value;
    return ErrorCode_NO_ERROR;
}

// A row of a menu's command table.
template<typename App> struct MenuCommand {
    const char* word;
    ErrorCode_t (*run)(App& app, const Words& w);
};

// The module's codes of inputs and output ports.
inline constexpr UINT8 kInputCodeNone = 254;
inline constexpr UINT8 kHdmiInputOffset = 8;
inline constexpr UINT8 kOutputPort1 = 16;
inline constexpr UINT8 kOutputPort2 = 18;
// The printers' number of the main input path.
inline constexpr UINT8 kMainInputPort = 255;

// HDMI input `n` (1-based), 0 for none.
inline constexpr UINT8 inputCode(long long n)
{
    return n == 0 ? kInputCodeNone : static_cast<UINT8>(n + kHdmiInputOffset);
}
// Output `n` (1-based).
inline constexpr UINT8 outputPortCode(long long n)
{
    return static_cast<UINT8>(2 * (n + 7));
}

inline constexpr NamedValue kOnOff[] = {{"on", 1}, {"off", 0}};
inline constexpr NamedValue kYesNo[] = {{"yes", 1}, {"no", 0}};

// Runs the command of `table` that the first word names (rows {word, run});
// an unknown word is an invalid selection.
template<typename App, typename Command, std::size_t N>
ErrorCode_t dispatch(const Command (&table)[N], App& app, const Words& w)
{
    for (const Command& row : table) {
        if (w[0] == row.word) {
            return row.run(app, w);
        }
    }
    return ErrorCode_INVALID_SELECTION;
}

// Sets or clears `bits` in `field` as `on` says.
template<typename T> void setBits(T& field, UINT32 bits, bool on)
{
    field = static_cast<T>(on ? (field | bits) : (field & ~bits));
}

} // namespace vazmenu
