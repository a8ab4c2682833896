#include "common/text/Utf8Text.h"

#include <cstdint>

namespace sorel::text {

namespace {

constexpr char32_t replacement = 0xFFFD;

struct LeadByte {
    std::uint8_t first; // lead bytes first ... last
    std::uint8_t last;
    std::uint8_t continuations;
    // The range of the second byte; the later ones are always 80..BF.
    // The narrower ranges exclude overlong forms, surrogates and code
    // points above U+10FFFF.
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

// Well-formed UTF-8 byte sequences, the Unicode Standard's table 3-7.
constexpr LeadByte leadBytes[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF},
    {0xE0, 0xE0, 2, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF},
    {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF},
    {0xF4, 0xF4, 3, 0x80, 0x8F},
};

const LeadByte* leadOf(std::uint8_t byte)
{
    for (const LeadByte& lead : leadBytes) {
        if (byte >= lead.first && byte <= lead.last) {
            return &lead;
        }
    }
    return nullptr;
}

// The next character of bytes from position, and where the one after it
// starts; U+FFFD for a maximal ill-formed subpart.
char32_t decode(std::string_view bytes, std::size_t& position)
{
    const auto first = static_cast<std::uint8_t>(bytes[position++]);
    if (first < 0x80) {
        return first;
    }
    const LeadByte* lead = leadOf(first);
    if (lead == nullptr) {
        return replacement;
    }
    const int payloadBits = 6 - lead->continuations; // of the lead byte
    char32_t code = first & ((1u << payloadBits) - 1u);
    for (int i = 0; i < lead->continuations; ++i) {
        if (position >= bytes.size()) {
            return replacement;
        }
        const auto byte = static_cast<std::uint8_t>(bytes[position]);
        const std::uint8_t low = i == 0 ? lead->secondLow : 0x80;
        const std::uint8_t high = i == 0 ? lead->secondHigh : 0xBF;
        if (byte < low || byte > high) {
            // The byte that does not fit starts the next character.
            return replacement;
        }
        code = (code << 6) | (byte & 0x3Fu);
        ++position;
    }
    return code;
}

bool isContinuation(std::uint8_t byte)
{
    return (byte & 0xC0u) == 0x80u;
}

void append(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// XML 1.0's Char production; surrogates never come out of decode.
bool xmlCarries(char32_t code)
{
    if (code < 0x20) {
        return code == 0x09 || code == 0x0A || code == 0x0D;
    }
    return code != 0xFFFE && code != 0xFFFF;
}

template<typename Keep> std::string recode(std::string_view bytes, Keep keep)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const char32_t code = decode(bytes, position);
        if (keep(code)) {
            append(out, code);
        }
    }
    return out;
}

} // namespace

std::string validUtf8(std::string_view bytes)
{
    return recode(bytes, [](char32_t) { return true; });
}

std::string xmlText(std::string_view bytes)
{
    return recode(bytes, xmlCarries);
}

std::string_view utf8Prefix(std::string_view bytes, std::size_t maxBytes)
{
    if (bytes.size() <= maxBytes) {
        return bytes;
    }
    constexpr int maxContinuations = 3;
    std::size_t cut = maxBytes;
    // The first byte left out continues a character: that character goes.
    for (int i = 0; i < maxContinuations && cut > 0 && isContinuation(static_cast<std::uint8_t>(bytes[cut]));
         ++i) {
        --cut;
    }
    return bytes.substr(0, cut);
}

} // namespace sorel::text
