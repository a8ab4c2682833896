/*
 * Runs an HTTP server on one I/O context driven by one background thread. The constructor binds
 * and queues the first accept on the caller's thread, then starts the service thread. From there
 * do_accept() renews itself, and each accepted socket moves into a connection that is given the
 * shared manager and handler. The free functions cast the abstract server back to the
 * implementation; registrations go to the handler on the calling thread. Destruction posts the
 * close to the service thread and waits for it before any member goes.
 */
#include "net/http/server.h"

#include "net/http/connection.h"
#include "net/http/connection_manager.h"
#include "net/http/request_handler.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <system_error>

namespace http::server {

namespace {

class ServerImpl final : public server {
public:
    ServerImpl(const std::string& address, const std::string& port, const server_limits& limits);
    ~ServerImpl() override;

    request_handler& handler() { return handler_; }
    int bound_port() const { return bound_port_; }

private:
    asio::ip::tcp::endpoint resolve(const std::string& address, const std::string& port);
    void listen(const asio::ip::tcp::endpoint& endpoint);
    void do_accept();
    void close_acceptor();

    // Members are destroyed in reverse order: the service thread ends
    // first, and the I/O context goes last, taking the pending reads and
    // writes, and with them the connections still open, along.
    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    connection_manager connections_;
    // Receives the peer of the accept in progress. One is enough, since the next accept starts
    // only after this socket has been moved out, which leaves it ready for reuse.
    asio::ip::tcp::socket next_socket_;
    asio::steady_timer accept_retry_;
    request_handler handler_;
    std::future<void> service_thread_;
    // Written before the service thread starts and not changed afterwards, so port() reads it
    // without a lock.
    int bound_port_ = 0;
};

ServerImpl::ServerImpl(const std::string& address, const std::string& port, const server_limits& limits)
    : acceptor_(io_context_)
    , connections_(limits)
    , next_socket_(io_context_)
    , accept_retry_(io_context_)
    , handler_(limits)
{
    // A failure throws here, while no thread exists yet, so the members unwind on the caller's
    // thread alone.
    listen(resolve(address, port));
    // Has to come before run(), which returns at once when the context has no pending work.
    do_accept();
    service_thread_ = std::async(std::launch::async, [this] { io_context_.run(); });
}

ServerImpl::~ServerImpl()
{
    // The acceptor is closed on the service thread, which may be using it
    // at this moment; once the thread has ended (also if it ended early),
    // closing it here again is safe.
    asio::post(io_context_, [this] {
        close_acceptor();
        io_context_.stop();
    });
    if (service_thread_.valid()) {
        // wait() and not get(): an exception that left run() stays in the future instead of
        // escaping from the destructor.
        service_thread_.wait();
    }
    close_acceptor();
}

asio::ip::tcp::endpoint ServerImpl::resolve(const std::string& address, const std::string& port)
{
    asio::ip::tcp::resolver resolver(io_context_);
    asio::error_code ec;
    // The port goes in as a decimal service name, which is why create() turns it into text.
    const auto results = resolver.resolve(address, port, asio::ip::resolver_base::address_configured, ec);
    if (ec) {
        throw std::system_error(ec, "resolve");
    }
    for (const auto& entry : results) {
        asio::ip::tcp::endpoint endpoint = entry.endpoint();
        if (endpoint.address().is_v4() || endpoint.address().is_v6()) {
            // The first match in the resolver's order is final: if binding to it fails, the later
            // results are not tried.
            return endpoint;
        }
    }
    throw std::system_error(asio::error::host_not_found, "resolve");
}

void ServerImpl::listen(const asio::ip::tcp::endpoint& endpoint)
{
    asio::error_code ec;
    if (acceptor_.open(endpoint.protocol(), ec); ec) {
        throw std::system_error(ec, "open");
    }
    // Takes effect only when set before bind(); it lets a restarted server bind while old
    // connections of the port are still in TIME_WAIT.
    if (acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec); ec) {
        throw std::system_error(ec, "set_option");
    }
    if (acceptor_.bind(endpoint, ec); ec) {
        throw std::system_error(ec, "bind");
    }
    if (acceptor_.listen(128, ec); ec) {
        throw std::system_error(ec, "listen");
    }
    // Read back from the socket because a requested port 0 is replaced by the system's choice
    // during bind().
    const asio::ip::tcp::endpoint local = acceptor_.local_endpoint(ec);
    if (ec) {
        throw std::system_error(ec, "local_endpoint");
    }
    bound_port_ = local.port();
}

void ServerImpl::do_accept()
{
    acceptor_.async_accept(next_socket_, [this](const asio::error_code& ec) {
        // Closing the acceptor completes the pending accept with an error; without this check that
        // error would start the retry timer during shutdown.
        if (!acceptor_.is_open()) {
            return;
        }
        if (!ec) {
            connections_.start(std::make_shared<connection>(std::move(next_socket_), connections_, handler_));
            do_accept();
            return;
        }
        accept_retry_.expires_after(connections_.limits().accept_retry_delay);
        accept_retry_.async_wait([this](const asio::error_code& wait_ec) {
            // Both tests are needed: a timer that expired just before cancel() still delivers
            // success, and then only the closed acceptor tells that the server is stopping.
            if (wait_ec == asio::error::operation_aborted || !acceptor_.is_open()) {
                return;
            }
            do_accept();
        });
    });
}

// Runs twice in a normal shutdown, on the service thread and again after it has ended; the second
// close finds nothing open.
void ServerImpl::close_acceptor()
{
    asio::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
}

ServerImpl& impl(server& s)
{
    return dynamic_cast<ServerImpl&>(s);
}

} // namespace

std::unique_ptr<server> create(const std::string& address, unsigned short port)
{
    return create(address, port, server_limits {});
}

std::unique_ptr<server> create(const std::string& address, unsigned short port, const server_limits& limits)
{
    return std::make_unique<ServerImpl>(address, std::to_string(port), limits);
}

void add_content_provider(
    server& s, const std::string& pattern, std::function<std::string(const std::string& path)> provider)
{
    impl(s).handler().add_content_provider(pattern, std::move(provider));
}

void add_transformer(
    server& s, const std::string& pattern, std::function<void(std::string& content)> transformer)
{
    impl(s).handler().add_transformer(pattern, std::move(transformer));
}

int port(server& s)
{
    return impl(s).bound_port();
}

} // namespace http::server
