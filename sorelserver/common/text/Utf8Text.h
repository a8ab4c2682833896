// Texts that come from files the unit does not control (the unit name,
// for one) made safe for the places they go: the property store and the
// protobuf messages need valid UTF-8, the device description needs
// characters that XML 1.0 can carry.
//
// The rule, shared with tesk_app's identity texts so that both programs
// show a name alike:
// - Bytes are decoded as UTF-8 (RFC 3629). Each maximal subpart of an
//   ill-formed sequence becomes one U+FFFD (the Unicode Standard's
//   recommended practice, chapter 3, "U+FFFD Substitution of Maximal
//   Subparts"): "K\xfc" + "che" gives "K\u{FFFD}che", an overlong or
//   surrogate form gives one U+FFFD per byte, a sequence cut short gives
//   one U+FFFD for what it had.
// - For XML, characters outside XML 1.0's Char production are then left
//   out: U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE and U+FFFF.
//   Tab, line feed and carriage return stay; nothing is escaped here (the
//   XML printer escapes markup characters).
#pragma once

#include <string>
#include <string_view>

namespace sorel::text {

std::string validUtf8(std::string_view bytes);

std::string xmlText(std::string_view bytes);

// The longest prefix of bytes that has at most maxBytes bytes and does not
// end inside a UTF-8 character: a cut for a fixed-size field that leaves
// no half character behind. A character is at most four bytes, so at most
// three continuation bytes are given up.
std::string_view utf8Prefix(std::string_view bytes, std::size_t maxBytes);

} // namespace sorel::text
