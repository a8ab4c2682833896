// One header line of an HTTP request or reply.
#pragma once

#include <string>

namespace http::server {

struct header {
    std::string name; // as received, no case folding
    std::string value; // as received, continuation text included
};

} // namespace http::server
