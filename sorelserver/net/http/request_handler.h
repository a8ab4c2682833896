// Turns a parsed request into a reply. The handler serves no files: every
// answer comes from a content provider registered under a regular
// expression over the decoded request path, optionally edited by a
// transformer registered the same way.
#pragma once

#include "common/LogLimit.h"
#include "net/http/reply.h"
#include "net/http/request.h"
#include "net/http/server_limits.h"

#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace http::server {

class request_handler {
public:
    using content_provider = std::function<std::string(const std::string& path)>;
    using transformer = std::function<void(std::string& content)>;

    // The limits give the budget of "Exception: ..." lines.
    explicit request_handler(const server_limits& limits = server_limits {});
    request_handler(const request_handler&) = delete;
    request_handler& operator=(const request_handler&) = delete;

    // Appends an entry; registration order is search order. The pattern is
    // an ECMAScript regular expression that must match the whole path; an
    // invalid one throws std::regex_error and appends nothing.
    //
    // Safe from any thread while requests are served, and from inside a
    // running provider: a request walks the lists as they were when it
    // started, and a registration publishes a new copy of the list.
    void add_content_provider(const std::string& pattern, content_provider provider);
    void add_transformer(const std::string& pattern, transformer edit);

    // Fills the reply for a complete request: 400 for a target that does not
    // decode or leave the root, 404 (and a line "Exception: ..." on standard
    // error, within the limits' budget) when no provider matches or the
    // provider throws, otherwise 200 with the provider's content and
    // "Content-Length" and "Content-Type". One thread at a time.
    void handle_request(const request& req, reply& rep);

    // Decodes percent escapes and "+"; false when an escape is malformed.
    static bool url_decode(const std::string& in, std::string& out);

private:
    template<typename Function> using entry_list = std::vector<std::pair<std::regex, Function>>;

    template<typename Function>
    void append(
        std::shared_ptr<const entry_list<Function>>& list, const std::string& pattern, Function function);

    template<typename Function>
    std::shared_ptr<const entry_list<Function>> snapshot(
        const std::shared_ptr<const entry_list<Function>>& list);

    std::string provide(const std::string& path);
    void report(const std::string& what);

    // Guards only the two list pointers, never a call of a provider or a
    // transformer.
    std::mutex lists_mutex_;
    std::shared_ptr<const entry_list<content_provider>> content_providers_;
    std::shared_ptr<const entry_list<transformer>> transformers_;
    sorel::log::LogLimit exception_lines_;
};

} // namespace http::server
