/*
 * Turns a parsed request into a complete reply. The target is decoded and checked, the first
 * content provider whose pattern matches the path supplies the content, the first matching
 * transformer edits it, and the headers are set last. A rejected target becomes the stock 400
 * reply, and a provider that throws or is not found becomes the stock 404. Both lists are replaced
 * whole under a mutex, so a request walks its own snapshot and callbacks run without the lock.
 */
#include "net/http/request_handler.h"

#include "net/http/mime_types.h"

#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace http::server {

request_handler::request_handler(const server_limits& limits)
    : content_providers_(std::make_shared<entry_list<content_provider>>())
    , transformers_(std::make_shared<entry_list<transformer>>())
    , exception_lines_(limits.exception_lines, limits.exception_window, limits.clock)
{
}

template<typename Function>
void request_handler::append(
    std::shared_ptr<const entry_list<Function>>& list, const std::string& pattern, Function function)
{
    // Compiled before the list is touched, so an invalid pattern throws std::regex_error and
    // leaves the registrations as they were.
    std::regex compiled(pattern, std::regex::ECMAScript);
    std::lock_guard guard(lists_mutex_);
    // Copied under the lock, so two concurrent registrations cannot start from the same list and
    // lose an entry. Snapshots already taken keep the old list.
    auto grown = std::make_shared<entry_list<Function>>(*list);
    grown->emplace_back(std::move(compiled), std::move(function));
    list = std::move(grown);
}

template<typename Function>
std::shared_ptr<const request_handler::entry_list<Function>> request_handler::snapshot(
    const std::shared_ptr<const entry_list<Function>>& list)
{
    // The list arrives by reference so that the shared pointer itself is copied under the lock,
    // not while append replaces it.
    std::lock_guard guard(lists_mutex_);
    return list;
}

void request_handler::add_content_provider(const std::string& pattern, content_provider provider)
{
    append(content_providers_, pattern, std::move(provider));
}

void request_handler::add_transformer(const std::string& pattern, transformer edit)
{
    append(transformers_, pattern, std::move(edit));
}

bool request_handler::url_decode(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == '%') {
            // An escape needs three characters: for the input "%4", 0 + 3 > 2 and decoding fails.
            if (i + 3 > in.size()) {
                return false;
            }
            // Read as formatted stream input reads a hexadecimal int, so
            // leading white space and a sign are taken, and a second
            // character that is no digit ends the number but is still
            // consumed with the escape.
            std::istringstream digits(in.substr(i + 1, 2));
            int value = 0;
            if (!(digits >> std::hex >> value)) {
                return false;
            }
            out.push_back(static_cast<char>(value & 0xff));
            i += 3;
        } else if (in[i] == '+') {
            out.push_back(' ');
            ++i;
        } else {
            out.push_back(in[i]);
            ++i;
        }
    }
    return true;
}

std::string request_handler::provide(const std::string& path)
{
    // The snapshot keeps the provider alive even if a registration made
    // while it runs replaces the list.
    const auto providers = snapshot(content_providers_);
    for (const auto& [pattern, provider] : *providers) {
        // The pattern must cover the whole path, so "/a" does not match "/a/b".
        if (std::regex_match(path, pattern)) {
            return provider(path);
        }
    }
    throw std::runtime_error("no content match");
}

void request_handler::report(const std::string& what)
{
    if (!exception_lines_.admit()) {
        return;
    }
    std::string text;
    if (const std::uint64_t held = exception_lines_.take_refused(); held != 0) {
        text = "Exception: " + std::to_string(held) + " similar lines were not written\n";
    }
    text += "Exception: " + what + "\n";
    std::cerr << text << std::flush;
}

void request_handler::handle_request(const request& req, reply& rep)
{
    std::string path;
    // The checks see the decoded path, so "%2e%2e" is refused just as ".." is.
    if (!url_decode(req.uri, path) || path.empty() || path[0] != '/'
        || path.find("..") != std::string::npos) {
        rep = reply::stock_reply(reply::bad_request);
        return;
    }
    if (path.back() == '/') {
        path += "index.html";
    }

    const std::size_t last_slash = path.find_last_of('/');
    const std::size_t last_dot = path.find_last_of('.');
    std::string extension;
    // A dot in a directory name does not count: "/a.b/c" has its dot at 2 and last slash at 4, so
    // no extension.
    if (last_dot != std::string::npos && last_dot > last_slash) {
        extension = path.substr(last_dot + 1);
    }

    rep.status = reply::ok;
    // Whatever a provider throws, standard or not, ends in the 404 reply:
    // one bad provider must not stop the server.
    try {
        rep.content = provide(path);
    } catch (const std::exception& e) {
        report(e.what());
        rep = reply::stock_reply(reply::not_found);
        return;
    } catch (...) {
        report("unknown exception type");
        rep = reply::stock_reply(reply::not_found);
        return;
    }

    const auto transformers = snapshot(transformers_);
    for (const auto& [pattern, edit] : *transformers) {
        if (std::regex_match(path, pattern)) {
            edit(rep.content);
            break;
        }
    }

    // Set after the transformer, which may change the content's length.
    rep.headers = {{"Content-Length", std::to_string(rep.content.size())},
        {"Content-Type", mime_types::extension_to_type(extension)}};
}

} // namespace http::server
