// One HTTP reply, its fixed status lines and stock bodies, and its
// serialisation into the buffers of one gathered write.
#pragma once

#include "net/http/header.h"

#include <asio/buffer.hpp>
#include <string>
#include <vector>

namespace http::server {

struct reply {
    enum status_type {
        ok = 200,
        created = 201,
        accepted = 202,
        no_content = 204,
        multiple_choices = 300,
        moved_permanently = 301,
        moved_temporarily = 302,
        not_modified = 304,
        bad_request = 400,
        unauthorized = 401,
        forbidden = 403,
        not_found = 404,
        internal_server_error = 500,
        not_implemented = 501,
        bad_gateway = 502,
        service_unavailable = 503,
    } status
        = ok;

    std::vector<header> headers; // written in this order
    std::string content;

    // The status line, the headers, an empty line and the content. Nothing
    // is copied: the buffers point into this reply and into static strings,
    // so the reply must stay alive and unchanged until the write completes.
    std::vector<asio::const_buffer> to_buffers() const;

    // The status with its stock body, "Content-Length" and "Content-Type"
    // "text/html".
    static reply stock_reply(status_type status);
};

namespace status_strings {
// The status line, CR LF included; the 500 line for a status outside the
// table.
asio::const_buffer to_buffer(reply::status_type status);
} // namespace status_strings

namespace stock_replies {
// The stock HTML body; empty for ok, the 500 body for a status outside the
// table.
std::string to_string(reply::status_type status);
} // namespace stock_replies

namespace misc_strings {
inline constexpr char name_value_separator[] = {':', ' '};
inline constexpr char crlf[] = {'\r', '\n'};
} // namespace misc_strings

} // namespace http::server
