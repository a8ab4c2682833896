/*
 * Cuts a typed line into words and checks its number words, keeping a badly formed command apart
 * from a value out of range.
 */
#include "MenuWords.h"

#include <climits>
#include <cstring>

namespace vazmenu {

Words split(const char* line)
{
    static const char* const kBlanks = " \t\r\n";
    Words words;
    for (const char* p = line + std::strspn(line, kBlanks); *p != '\0'; p += std::strspn(p, kBlanks)) {
        const std::size_t length = std::strcspn(p, kBlanks);
        words.emplace_back(p, length);
        p += length;
    }
    return words;
}

ErrorCode_t numberArg(const Words& w, std::size_t count, std::size_t at, long long low, long long high, long long& value)
{
    long long parsed = 0;
    // The count is tested first, so w[at] exists when read; `value` is written only on success.
    if (w.size() != count || !decimal(w[at], LLONG_MIN, LLONG_MAX, parsed)) {
        return ErrorCode_INVALID_NUM_PARAMETERS;
    }
    if (parsed < low || parsed > high) {
        return ErrorCode_INVALID_PARAMETER;
    }
    value = parsed;
    return ErrorCode_NO_ERROR;
}

} // namespace vazmenu
