// File extensions to MIME types, for the Content-Type of replies.
#pragma once

#include <map>
#include <string>

namespace http::server::mime_types {

extern const std::map<std::string, std::string> mappings;

// Exact, case-sensitive lookup; "text/plain" for any other extension.
std::string extension_to_type(const std::string& extension);

} // namespace http::server::mime_types
