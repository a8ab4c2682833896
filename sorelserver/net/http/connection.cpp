#include "net/http/connection.h"

#include "net/http/connection_manager.h"
#include "net/http/request_handler.h"

#include <asio/write.hpp>
#include <system_error>

namespace http::server {

connection::connection(asio::ip::tcp::socket socket, connection_manager& manager, request_handler& handler)
    : socket_(std::move(socket))
    , manager_(manager)
    , handler_(handler)
    , timer_(socket_.get_executor())
{
}

void connection::start()
{
    phase_ = phase::reading;
    arm_timer(manager_.limits().head_timeout);
    do_read();
}

void connection::stop()
{
    phase_ = phase::closed;
    // A waiting timer would keep the connection alive until it lapsed.
    timer_.cancel();
    if (!socket_.is_open()) {
        return;
    }
    asio::error_code ec;
    socket_.close(ec);
    if (ec) {
        throw std::system_error(ec, "close");
    }
}

void connection::arm_timer(std::chrono::steady_clock::duration after)
{
    timer_.expires_after(after);
    // A lapse that was already queued when the phase changed must not
    // close the connection, so the handler checks the phase it was armed
    // for.
    timer_.async_wait([this, self = shared_from_this(), armed_for = phase_](const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted || phase_ != armed_for) {
            return;
        }
        manager_.stop(self);
    });
}

void connection::do_read()
{
    socket_.async_read_some(asio::buffer(buffer_),
        [this, self = shared_from_this()](const asio::error_code& ec, std::size_t bytes) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                manager_.stop(self);
                return;
            }
            // Bytes after the end of the head (a body, a pipelined request)
            // are never looked at.
            const auto [result, end] = parser_.parse(request_, buffer_.data(), buffer_.data() + bytes);
            (void)end;
            if (result == request_parser::indeterminate) {
                do_read();
                return;
            }
            timer_.cancel();
            if (result == request_parser::good) {
                handler_.handle_request(request_, reply_);
            } else {
                reply_ = reply::stock_reply(reply::bad_request);
            }
            do_write();
        });
}

void connection::do_write()
{
    phase_ = phase::writing;
    asio::async_write(socket_, reply_.to_buffers(),
        [this, self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                manager_.stop(self);
                return;
            }
            // End our side, then drain what the client still sends until it
            // closes, so that our close sends no reset that could destroy
            // the reply before the client has read it.
            asio::error_code ignored;
            socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            phase_ = phase::lingering;
            arm_timer(manager_.limits().linger_time);
            do_discard();
        });
}

void connection::do_discard()
{
    socket_.async_read_some(
        asio::buffer(buffer_), [this, self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                manager_.stop(self);
                return;
            }
            do_discard();
        });
}

} // namespace http::server
