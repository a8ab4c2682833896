/*
 * Looks up the Content-Type text for a file extension given without its dot.
 */
#include "net/http/mime_types.h"

namespace http::server::mime_types {

const std::map<std::string, std::string> mappings = {
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"xml", "text/xml"},
};

std::string extension_to_type(const std::string& extension)
{
    const auto it = mappings.find(extension);
    // An empty extension, from a path without one, also ends here.
    return it != mappings.end() ? it->second : "text/plain";
}

} // namespace http::server::mime_types
