/*
 * Turns the tokens of a typed line into numbers and gives a result only when the whole token
 * converts and lies in range. The functions that take a position cut out their token first and
 * hand it to the readers of a single token, which rely on std::from_chars. An output is written
 * only on success, so a default that the caller set beforehand survives a failed read. Nothing is
 * kept between calls, and a token is a view into the caller's text, valid only as long as that
 * text.
 */
#include "ConsoleNumbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace consolenumbers {

namespace {

// What sscanf's "%d" skipped before a number; they also end a token.
constexpr char kBlanks[] = " \t\r\n\v\f";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The whole token converted: nothing left over, nothing out of range.
template<typename T> bool convertedWhole(std::string_view digits, T& value, int base)
{
    // Both tests are needed: "12ab" converts without an error but stops at the 'a', while a number
    // too large for T is consumed to its end and reported only through the error.
    const char* end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), end, value, base);
    return error == std::errc() && at == end;
}

// A token without a leading '+' (from_chars takes '-' only); "+-1" stays
// no number.
std::string_view withoutPlus(std::string_view token)
{
    // A lone "+" is kept and fails in the conversion later. Only one sign is removed, so "++1"
    // becomes "+1", which is refused as well.
    if (token.size() > 1 && token[0] == '+' && token[1] != '-') {
        token.remove_prefix(1);
    }
    return token;
}

// Digits, one optional point and an optional exponent: the decimal form of
// a fraction, which leaves out "nan", "inf" and the hexadecimal forms that
// the library would read too.
bool decimalFraction(std::string_view text)
{
    std::size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && isDigit(text[at]); ++at) {
            ++digits;
        }
    }
    // Digits on both sides of the point were counted together, so "5." and ".5" pass, while "-",
    // "." and "e3" end here.
    if (digits == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            ++at;
        }
        if (at == text.size() || !isDigit(text[at])) {
            return false;
        }
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
    }
    // Text left over makes it no fraction: "1.2.3" stops at the second point.
    return at == text.size();
}

} // namespace

bool decimal(std::string_view token, long long low, long long high, long long& value)
{
    const std::string_view digits = withoutPlus(token);
    const std::size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
    long long read = 0;
    // A sign needs a digit behind it.
    if (digits.size() <= first || !isDigit(digits[first]) || !convertedWhole(digits, read, 10) || read < low
        || read > high) {
        return false;
    }
    value = read;
    return true;
}

bool hexadecimal(std::string_view token, unsigned long long high, unsigned long long& value)
{
    // from_chars does not know the prefix in base 16. A bare "0x" keeps it, so the conversion
    // stops at the 'x' and the token is refused.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token.remove_prefix(2);
    }
    unsigned long long read = 0;
    // from_chars reads no sign for an unsigned type: "-1" is no number.
    if (token.empty() || !convertedWhole(token, read, 16) || read > high) {
        return false;
    }
    value = read;
    return true;
}

bool hex32(std::string_view token, std::uint32_t& value)
{
    unsigned long long read = 0;
    // The limit makes the narrowing cast below lossless.
    if (!hexadecimal(token, std::numeric_limits<std::uint32_t>::max(), read)) {
        return false;
    }
    value = static_cast<std::uint32_t>(read);
    return true;
}

bool finite(std::string_view token, float& value)
{
    const std::string_view text = withoutPlus(token);
    if (!decimalFraction(text)) {
        return false;
    }
    float read = 0.0F;
    const char* end = text.data() + text.size();
    // The form was checked above, so what can still fail here is the range: "1e39" is well formed
    // but too large for a float.
    const auto [at, error] = std::from_chars(text.data(), end, read);
    if (error != std::errc() || at != end || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

std::string_view tokenAt(const char* line, std::size_t position)
{
    // A position equal to the length is allowed: it is the terminator and gives an empty token.
    if (std::strlen(line) < position) {
        return {};
    }
    const char* cursor = line + position;
    return nextToken(cursor);
}

std::string_view nextToken(const char*& cursor)
{
    // Both scans stop at the terminator, so at the end of the line the token is empty, the cursor
    // stays there and a further call is harmless.
    const char* start = cursor + std::strspn(cursor, kBlanks);
    const std::size_t length = std::strcspn(start, kBlanks);
    cursor = start + length;
    return {start, length};
}

bool hexadecimalAt(const char* line, std::size_t position, unsigned* value)
{
    std::uint32_t read = 0;
    if (!hex32(tokenAt(line, position), read)) {
        return false;
    }
    *value = read;
    return true;
}

int hexadecimalPairAt(const char* line, std::size_t position, unsigned* first, unsigned* second)
{
    if (std::strlen(line) < position) {
        return 0;
    }
    const char* cursor = line + position;
    const std::string_view firstToken = nextToken(cursor);
    const std::string_view secondToken = nextToken(cursor);
    std::uint32_t readFirst = 0;
    std::uint32_t readSecond = 0;
    if (!hex32(firstToken, readFirst)) {
        return 0;
    }
    if (secondToken.empty()) {
        *first = readFirst;
        return 1;
    }
    // Neither output has been written yet, so a bad second token leaves both as the caller set
    // them.
    if (!hex32(secondToken, readSecond)) {
        return 0;
    }
    *first = readFirst;
    *second = readSecond;
    return 2;
}

bool finiteAt(const char* line, std::size_t position, float* value)
{
    return finite(tokenAt(line, position), *value);
}

} // namespace consolenumbers
