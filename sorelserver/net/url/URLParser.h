// Splits a URL into the parts the HTTP GET client needs. The whole text is
// parsed, user information, query and fragment included; the parts not
// returned are checked and dropped.
#pragma once

#include <string>

namespace utility {

struct URLDetails {
    std::string scheme; // as written, case kept, without the ":"
    std::string host; // as written; a bracketed host keeps its brackets
    int port = 0; // 0 when the URL gives none
    std::string path; // "/" and the parsed path; never empty
};

// Throws std::invalid_argument for a malformed URL, most messages quoting
// the input ("... Supplied URI was: \"<url>\"."), and the exceptions of
// std::stoul ("stoul") for a port without digits or beyond 32 bits.
URLDetails getURLDetails(const std::string& url);

} // namespace utility
