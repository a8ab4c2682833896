// An asynchronous HTTP/1.0 client that fetches one resource with one GET.
//
//     auto request = utility::http_get(io.context(), utility::getURLDetails(url),
//         [](int code, std::string text) { ... }, "text/xml", 2000);
//
// The result is reported exactly once, on the thread that runs the context:
//   200 and the body;
//   the status code and "response code: <code>" for any other status;
//   -1 and "invalid response" for a status line that is not HTTP;
//   -1 and "timeout" when no progress was made for timeout_ms (a refused
//   or broken connection also ends this way).
#pragma once

#include "net/url/URLParser.h"

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

namespace utility {

// The handle of one request. Holding it only keeps the request alive; the
// request also keeps itself alive until it has reported.
class http_request : public std::enable_shared_from_this<http_request> {
public:
    virtual ~http_request() = default;
};

using http_callback = std::function<void(int code, std::string text)>;

// Resolves the host (blocking; failure throws std::system_error "resolve:
// ..." and nothing is reported), then runs the request on context, which
// one thread must run. A port of 0 resolves the scheme as a service name.
std::shared_ptr<http_request> http_get(asio::io_context& context, const URLDetails& url,
    http_callback callback, std::string accept, int timeout_ms);

} // namespace utility
