#include "net/client/HttpClient.h"

#include <asio/buffers_iterator.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/system_timer.hpp>
#include <asio/write.hpp>
#include <istream>
#include <ostream>
#include <system_error>

namespace utility {

namespace {

class http_client_impl final : public http_request {
public:
    http_client_impl(asio::io_context& context, http_callback callback, int timeout_ms)
        : context_(context)
        , socket_(context)
        , deadline_(context)
        , callback_(std::move(callback))
        , timeout_ms_(timeout_ms)
    {
    }

    void compose_request(const URLDetails& url, const std::string& accept)
    {
        std::ostream out(&request_);
        out << "GET " << url.path << " HTTP/1.0\r\n";
        out << "Host: " << url.host << "\r\n";
        out << "Accept: " << accept << "\r\n";
        out << "Connection: close\r\n\r\n";
    }

    // Runs on the context's thread, so that the deadline can never close
    // the socket while the connect is still being started elsewhere.
    void start(asio::ip::tcp::resolver::results_type endpoints)
    {
        asio::post(context_, [self = self(), endpoints = std::move(endpoints)] {
            self->arm_deadline();
            asio::async_connect(
                self->socket_, endpoints, [self](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                    self->handle_connect(ec);
                });
        });
    }

private:
    std::shared_ptr<http_client_impl> self()
    {
        return std::static_pointer_cast<http_client_impl>(shared_from_this());
    }

    // Every stage restarts the deadline, so it bounds each wait, not the
    // whole transfer.
    void arm_deadline()
    {
        deadline_.expires_after(std::chrono::milliseconds(timeout_ms_));
        deadline_.async_wait([self = self()](const asio::error_code& ec) {
            if (ec == asio::error::operation_aborted || self->reported_) {
                return;
            }
            self->report(-1, "timeout");
        });
    }

    // Reports once and ends the request: the deadline is cancelled and the
    // socket closed, so nothing reports a second time and the pending
    // operation, if any, completes with an error and does nothing.
    void report(int code, std::string text)
    {
        reported_ = true;
        asio::error_code ignored;
        deadline_.cancel();
        socket_.close(ignored);
        asio::post(context_, [callback = callback_, code, text = std::move(text)]() mutable {
            callback(code, std::move(text));
        });
    }

    void handle_connect(const asio::error_code& ec)
    {
        if (ec || reported_) {
            return;
        }
        arm_deadline();
        asio::async_write(socket_, request_, [self = self()](const asio::error_code& write_ec, std::size_t) {
            self->handle_write_request(write_ec);
        });
    }

    void handle_write_request(const asio::error_code& ec)
    {
        if (ec || reported_) {
            return;
        }
        arm_deadline();
        asio::async_read_until(
            socket_, response_, "\r\n", [self = self()](const asio::error_code& read_ec, std::size_t) {
                self->handle_read_status_line(read_ec);
            });
    }

    void handle_read_status_line(const asio::error_code& ec)
    {
        if (ec || reported_) {
            return;
        }
        std::istream in(&response_);
        std::string version;
        unsigned int status = 0;
        in >> version >> status;
        std::string rest;
        std::getline(in, rest);
        if (!in || version.compare(0, 5, "HTTP/") != 0) {
            report(-1, "invalid response");
            return;
        }
        if (status != 200) {
            report(static_cast<int>(status), "response code: " + std::to_string(status));
            return;
        }
        arm_deadline();
        asio::async_read_until(
            socket_, response_, "\r\n\r\n", [self = self()](const asio::error_code& read_ec, std::size_t) {
                self->handle_read_headers(read_ec);
            });
    }

    void handle_read_headers(const asio::error_code& ec)
    {
        if (ec || reported_) {
            return;
        }
        std::istream in(&response_);
        std::string line;
        int announced = 0;
        while (std::getline(in, line) && line != "\r") {
            const std::size_t colon = line.find(':');
            if (line.find("Content-Length") != std::string::npos && colon != std::string::npos) {
                // std::stoi throws for a value without digits or beyond an
                // int; the exception leaves this handler for whoever runs
                // the context, and the request then ends at its deadline.
                announced = std::stoi(line.substr(colon + 1));
            }
        }
        take_response();
        read_content(announced);
    }

    // Moves what has arrived of the body out of the receive buffer.
    void take_response()
    {
        content_.append(asio::buffers_begin(response_.data()), asio::buffers_end(response_.data()));
        response_.consume(response_.size());
    }

    void read_content(int announced)
    {
        arm_deadline();
        asio::async_read(socket_, response_, asio::transfer_at_least(1),
            [self = self(), announced](
                const asio::error_code& ec, std::size_t) { self->handle_read_content(ec, announced); });
    }

    void handle_read_content(const asio::error_code& ec, int announced)
    {
        if (reported_) {
            return;
        }
        if (ec == asio::error::eof) {
            take_response();
            report(200, std::move(content_));
            return;
        }
        if (ec) {
            return;
        }
        take_response();
        // Compared as unsigned numbers, so a negative length is never
        // reached and the body is read to the end of the stream.
        if (announced != 0 && content_.size() >= static_cast<unsigned int>(announced)) {
            report(200, std::move(content_));
            return;
        }
        read_content(announced);
    }

    asio::io_context& context_;
    asio::ip::tcp::socket socket_;
    asio::streambuf request_;
    asio::streambuf response_;
    std::string content_;
    asio::system_timer deadline_;
    http_callback callback_;
    int timeout_ms_;
    bool reported_ = false;
};

} // namespace

std::shared_ptr<http_request> http_get(asio::io_context& context, const URLDetails& url,
    http_callback callback, std::string accept, int timeout_ms)
{
    auto client = std::make_shared<http_client_impl>(context, std::move(callback), timeout_ms);
    const std::string service = url.port != 0 ? std::to_string(url.port) : url.scheme;
    asio::ip::tcp::resolver resolver(context);
    asio::error_code ec;
    auto endpoints = resolver.resolve(url.host, service, asio::ip::resolver_base::address_configured, ec);
    if (ec) {
        throw std::system_error(ec, "resolve");
    }
    client->compose_request(url, accept);
    client->start(std::move(endpoints));
    return client;
}

} // namespace utility
