#include "MenuWords.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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

bool decimal(const std::string& word, long long low, long long high, long long& value)
{
    const char* begin = word.c_str();
    const char* digits = begin + ((*begin == '-' || *begin == '+') ? 1 : 0);
    if (*digits < '0' || *digits > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool hex32(const std::string& word, UINT32& value)
{
    std::size_t at = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
    if (at == word.size() || word.size() - at > 8) {
        return false;
    }
    UINT32 parsed = 0;
    for (; at < word.size(); ++at) {
        const char c = word[at];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0) {
            return false;
        }
        parsed = parsed << 4 | static_cast<UINT32>(digit);
    }
    value = parsed;
    return true;
}

ErrorCode_t numberArg(const Words& w, std::size_t count, std::size_t at, long long low, long long high, long long& value)
{
    long long parsed = 0;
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
