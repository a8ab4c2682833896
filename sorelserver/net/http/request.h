// One parsed HTTP request, filled by request_parser. The server speaks
// HTTP/1.0 only: the method, the version and the headers are parsed but
// never consulted when the request is answered.
#pragma once

#include "net/http/header.h"

#include <string>
#include <vector>

namespace http::server {

struct request {
    std::string method;
    std::string uri; // the target exactly as received: not decoded, query kept
    int version_major = 0;
    int version_minor = 0;
    std::vector<header> headers; // in order of arrival
};

} // namespace http::server
