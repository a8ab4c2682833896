// Numbers typed on the control socket, parsed strictly: decimal, or
// hexadecimal after "0x", a leading "-" where negatives make sense, and
// nothing else in the word. Each kind of failure says what went wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

struct ParsedNumber {
    bool ok = false;
    std::int64_t value = 0;
    std::string error;
};

// `what` names the number in the error ("bus", "address", ...).
ParsedNumber parseNumber(std::string_view word, std::int64_t min, std::int64_t max, std::string_view what);

// A list of byte values ("0xC9 0x36" or "201 54").
bool parseBytes(std::span<const std::string> words, std::vector<std::uint8_t>& out, std::string& error);

} // namespace boardsim
