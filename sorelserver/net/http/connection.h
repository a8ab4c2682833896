// One accepted TCP connection: reads one request head, lets the request
// handler answer it, writes the reply in one gathered write and closes.
// There is no keep-alive. A connection is only ever owned through shared
// pointers: by the manager's set while it is live, and by each pending
// completion handler.
#pragma once

#include "net/http/reply.h"
#include "net/http/request.h"
#include "net/http/request_parser.h"

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>

namespace http::server {

class connection_manager;
class request_handler;

class connection : public std::enable_shared_from_this<connection> {
public:
    connection(asio::ip::tcp::socket socket, connection_manager& manager, request_handler& handler);
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Begins reading; only connection_manager::start calls it.
    void start();

    // Closes the socket; a pending read or write then completes with the
    // operation-aborted error. Does nothing when already closed; a failing
    // close throws std::system_error "close".
    void stop();

private:
    friend class connection_manager;

    enum class phase { constructed, reading, writing, lingering, closed };

    void do_read();
    void do_write();
    void do_discard();
    void arm_timer(std::chrono::steady_clock::duration after);

    // Reading its head, or lingering after its reply: nothing is lost by
    // closing it to make room for a new connection.
    bool idle() const { return phase_ == phase::reading || phase_ == phase::lingering; }

    asio::ip::tcp::socket socket_;
    connection_manager& manager_;
    request_handler& handler_;
    std::array<char, 8192> buffer_;
    request request_;
    request_parser parser_;
    reply reply_;

    // Bounds the time to deliver the head, and then the lingering close.
    asio::steady_timer timer_;
    phase phase_ = phase::constructed;
    std::uint64_t sequence_ = 0; // accept order, set by the manager
};

} // namespace http::server
