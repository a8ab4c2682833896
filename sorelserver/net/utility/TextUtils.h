// Text routines for header blocks shaped like HTTP's and for templates with
// placeholders written between "{{" and "}}". White space is what isspace
// gives in the "C" locale; bytes of 0x80 and above are never white space.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace utility {

// Each consumes its argument and returns it trimmed.
std::string ltrim(std::string&& text);
std::string rtrim(std::string&& text);
std::string trim(std::string&& text);

// Only the ASCII letters change.
std::string to_upper(std::string text);

// At the first separator: the part before it trimmed and upper-cased, the
// part after it trimmed ("  st  :  upnp:rootdevice " gives "ST" and
// "upnp:rootdevice"). Without a separator: the text unchanged and "".
std::pair<std::string, std::string> split(std::string text, char separator);

// The trimmed, non-empty pieces that end in the separator; text after the
// last separator is not returned.
std::vector<std::string> split_lines(std::string text, char separator);

// Splits each line with split at ":"; the first occurrence of a name wins,
// and a pair with an empty name is dropped.
std::map<std::string, std::string> extract_headers(std::vector<std::string> lines);

// Replaces every "{{key}}" by the key's value, or by nothing for a key not
// in values; an unmatched "{{" ends the replacing.
std::string replace_in_string(std::string text, std::map<std::string, std::string> values);

} // namespace utility
