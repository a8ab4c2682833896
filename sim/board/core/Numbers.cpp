/*
 * Turns typed words into numbers within a caller's limits, reporting failure through a flag and an
 * error text, not an exception. parseNumber strips the sign, then the prefix, gathers the digits
 * and holds the signed value against min and max; parseBytes runs it on each word and stops at the
 * first failure.
 */
#include "Numbers.h"

namespace boardsim {

ParsedNumber parseNumber(std::string_view word, std::int64_t min, std::int64_t max, std::string_view what)
{
    ParsedNumber p;
    // Built from the whole word, so errors still show the sign and prefix removed below.
    const std::string shown = std::string(what) + " '" + std::string(word) + "'";
    std::string_view s = word;
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    int base = 10;
    // A bare 0x stays decimal and fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) {
        p.error = shown + " is not a number";
        return p;
    }
    std::uint64_t value = 0;
    for (const char c : s) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            p.error = shown + " is not a number";
            return p;
        }
        // For 0x1F this gives 1, then 1 * 16 + 15 = 31.
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > (1ULL << 62)) {
            p.error = shown + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
            return p;
        }
    }
    const std::int64_t v = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (v < min || v > max) {
        p.error = shown + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
        return p;
    }
    p.ok = true;
    p.value = v;
    return p;
}

bool parseBytes(std::span<const std::string> words, std::vector<std::uint8_t>& out, std::string& error)
{
    out.clear();
    for (const std::string& w : words) {
        // These limits let the cast below keep the value; 256 and -1 fail here.
        const ParsedNumber n = parseNumber(w, 0, 0xFF, "byte");
        if (!n.ok) {
            // Bytes parsed before the bad word stay in out.
            error = n.error;
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(n.value));
    }
    return true;
}

} // namespace boardsim
