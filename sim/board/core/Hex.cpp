/*
 * Turns bytes and numbers into text for display, each function building a fresh string.
 */
#include "Hex.h"

#include <cstdio>

namespace boardsim {

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Room for two digits and a space per byte, one more than used: two bytes reserve 6 and fill
    // 5.
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string hexByte(unsigned value)
{
    char buf[16];
    // The width is a minimum: 5 gives 0x05, while 0x123 keeps its three digits.
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

std::string hexWord(unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", value);
    return buf;
}

std::string quoted(std::span<const std::uint8_t> bytes)
{
    std::string out = "\"";
    for (const std::uint8_t b : bytes) {
        switch (b) {
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(b);
            break;
        default:
            // Printable ASCII passes as it is; 0x7F is a control code and takes the escape below.
            if (b >= 0x20 && b < 0x7F) {
                out += static_cast<char>(b);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", b);
                out += buf;
            }
        }
    }
    return out + "\"";
}

} // namespace boardsim
