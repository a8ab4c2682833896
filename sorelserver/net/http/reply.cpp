/*
 * Builds the bytes of a reply. One static table pairs each status with its status line and stock
 * HTML body, and both the line written for a reply and the body of a stock reply are found there
 * through the same lookup. A stock reply copies its body into its own content and derives its
 * headers from it, while serialisation only gathers pointers to the status line, the headers and
 * the content for a single write.
 */
#include "net/http/reply.h"

#include <string_view>

namespace http::server {

namespace {

struct status_text {
    reply::status_type status;
    // Carries its own CR LF, so to_buffers goes straight on to the first header.
    std::string_view line;
    std::string_view body;
};

// The 204 body reads "204 Content"; clients may compare these bytes, so
// they stay as they always were.
constexpr status_text status_table[] = {
    {reply::ok, "HTTP/1.0 200 OK\r\n", ""},
    {reply::created, "HTTP/1.0 201 Created\r\n",
        "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>"},
    {reply::accepted, "HTTP/1.0 202 Accepted\r\n",
        "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>"},
    {reply::no_content, "HTTP/1.0 204 No Content\r\n",
        "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>"},
    {reply::multiple_choices, "HTTP/1.0 300 Multiple Choices\r\n",
        "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple "
        "Choices</h1></body></html>"},
    {reply::moved_permanently, "HTTP/1.0 301 Moved Permanently\r\n",
        "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved "
        "Permanently</h1></body></html>"},
    {reply::moved_temporarily, "HTTP/1.0 302 Moved Temporarily\r\n",
        "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved "
        "Temporarily</h1></body></html>"},
    {reply::not_modified, "HTTP/1.0 304 Not Modified\r\n",
        "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>"},
    {reply::bad_request, "HTTP/1.0 400 Bad Request\r\n",
        "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>"},
    {reply::unauthorized, "HTTP/1.0 401 Unauthorized\r\n",
        "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>"},
    {reply::forbidden, "HTTP/1.0 403 Forbidden\r\n",
        "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"},
    {reply::not_found, "HTTP/1.0 404 Not Found\r\n",
        "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>"},
    {reply::internal_server_error, "HTTP/1.0 500 Internal Server Error\r\n",
        "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server "
        "Error</h1></body>"
        "</html>"},
    {reply::not_implemented, "HTTP/1.0 501 Not Implemented\r\n",
        "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1></body></html>"},
    {reply::bad_gateway, "HTTP/1.0 502 Bad Gateway\r\n",
        "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>"},
    {reply::service_unavailable, "HTTP/1.0 503 Service Unavailable\r\n",
        "<html><head><title>Service Unavailable</title></head><body><h1>503 Service Unavailable</h1></body>"
        "</html>"},
};

// A linear search that falls back to the 500 entry by calling itself. That entry must stay in the
// table, because without it the recursion would never end.
const status_text& lookup(reply::status_type status)
{
    for (const status_text& entry : status_table) {
        if (entry.status == status) {
            return entry;
        }
    }
    return lookup(reply::internal_server_error);
}

} // namespace

asio::const_buffer status_strings::to_buffer(reply::status_type status)
{
    // The view refers to a string literal, so this buffer stays valid for the life of the program,
    // unlike those that point into a reply.
    return asio::buffer(lookup(status).line);
}

std::string stock_replies::to_string(reply::status_type status)
{
    return std::string(lookup(status).body);
}

std::vector<asio::const_buffer> reply::to_buffers() const
{
    std::vector<asio::const_buffer> buffers;
    // One buffer for the status line, four for each header, one for the empty line and one for the
    // content: two headers give 2 + 8 + 1 = 11.
    buffers.reserve(2 + headers.size() * 4 + 1);
    buffers.push_back(status_strings::to_buffer(status));
    for (const header& h : headers) {
        buffers.push_back(asio::buffer(h.name));
        // The separator and crlf are arrays without a terminating zero, so the buffer is exactly
        // two bytes long; a string literal here would send its zero byte too.
        buffers.push_back(asio::buffer(misc_strings::name_value_separator));
        buffers.push_back(asio::buffer(h.value));
        buffers.push_back(asio::buffer(misc_strings::crlf));
    }
    buffers.push_back(asio::buffer(misc_strings::crlf));
    buffers.push_back(asio::buffer(content));
    return buffers;
}

reply reply::stock_reply(status_type status)
{
    reply rep;
    rep.status = status;
    rep.content = stock_replies::to_string(status);
    // The content must be set first, since its size is read here: the 404 body gives "85", and the
    // empty body of ok gives "0".
    rep.headers = {{"Content-Length", std::to_string(rep.content.size())}, {"Content-Type", "text/html"}};
    return rep;
}

} // namespace http::server
