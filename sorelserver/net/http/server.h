// The embedded HTTP/1.0 server: listens on one address and port and serves
// every request from content providers registered under path patterns, all
// on one service thread of its own. One request per connection; every
// reply begins "HTTP/1.0 ".
//
//     auto s = http::server::create("0.0.0.0", 8080);
//     http::server::add_content_provider(*s, "^/Device\\.xml", [](const std::string&) { return xml; });
//
// Destroying the server stops it; connections still open end without a
// reply.
#pragma once

#include "net/http/server_limits.h"

#include <functional>
#include <memory>
#include <string>

namespace http::server {

class server {
public:
    virtual ~server() = default;

protected:
    server() = default;
};

// Resolves the address (an empty one means loopback), binds with
// SO_REUSEADDR, listens and starts serving. Failures throw std::system_error
// whose text begins with the failing step: "resolve", "open", "set_option",
// "bind", "listen" or "local_endpoint", then ": "; no thread is left then.
std::unique_ptr<server> create(const std::string& address, unsigned short port);

// The same with other limits than the product's, for tests.
std::unique_ptr<server> create(const std::string& address, unsigned short port, const server_limits& limits);

// Registrations may be made at any time, from any thread, also from inside
// a running provider. The first registered pattern that matches the whole
// decoded path wins. Objects not made by create: std::bad_cast.
void add_content_provider(
    server& s, const std::string& pattern, std::function<std::string(const std::string& path)> provider);
void add_transformer(
    server& s, const std::string& pattern, std::function<void(std::string& content)> transformer);

// The port actually bound (the system's choice when 0 was asked for).
int port(server& s);

} // namespace http::server
