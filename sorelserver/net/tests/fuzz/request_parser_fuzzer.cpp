// Fuzzes the HTTP request parser with what a LAN client may send, and
// answers each complete request through the handler as the server would.
// Parsing in pieces must give what parsing in one go gives, and nothing may
// grow past the head limit.
#include "net/http/reply.h"
#include "net/http/request_handler.h"
#include "net/http/request_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <tuple>

using namespace http::server;

namespace {

bool same(const request& a, const request& b)
{
    if (a.method != b.method || a.uri != b.uri || a.version_major != b.version_major
        || a.version_minor != b.version_minor || a.headers.size() != b.headers.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) {
            return false;
        }
    }
    return true;
}

request_handler& handler()
{
    static request_handler* instance = [] {
        // Unmatched paths are reported on standard error; keep the run quiet.
        std::cerr.rdbuf(nullptr);
        auto* h = new request_handler;
        h->add_content_provider("^/Device\\.xml", [](const std::string&) { return std::string("<root/>"); });
        h->add_content_provider("/fail", [](const std::string&) -> std::string { throw 1; });
        return h;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* first = reinterpret_cast<const char*>(data);
    const char* last = first + size;

    request whole;
    request_parser one_go;
    const auto [result, end] = one_go.parse(whole, first, last);

    request pieces;
    request_parser piecewise;
    request_parser::result_type piece_result = request_parser::indeterminate;
    const char* at = first;
    for (std::size_t step = 1; at != last && piece_result == request_parser::indeterminate;
         step = step % 7 + 1) {
        const char* piece_end = at + std::min<std::size_t>(step, static_cast<std::size_t>(last - at));
        std::tie(piece_result, at) = piecewise.parse(pieces, at, piece_end);
    }
    if (piece_result != result || at != end || !same(whole, pieces)) {
        std::abort();
    }

    if (result == request_parser::indeterminate && size > request_parser::max_head_size) {
        std::abort();
    }
    std::size_t held = whole.method.size() + whole.uri.size();
    for (const header& h : whole.headers) {
        held += h.name.size() + h.value.size();
    }
    if (held > request_parser::max_head_size) {
        std::abort();
    }

    if (result == request_parser::good) {
        reply rep;
        handler().handle_request(whole, rep);
        std::size_t bytes = 0;
        for (const auto& buffer : rep.to_buffers()) {
            bytes += buffer.size();
        }
        if (bytes == 0) {
            std::abort();
        }
    }
    return 0;
}
