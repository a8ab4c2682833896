// One SSDP session: the announcer and the search responder of one local
// IPv4 address, both running on the session's own I/O context.
//
// Everything the worker thread touches lives in a Responder held through a
// shared pointer, and every pending completion holds a share of it: when
// the session ends, the operations it abandons still find their object,
// whether they run once more (seeing the abort) or are discarded with the
// I/O context. The notifier's and the responder's state is touched on the
// worker thread only; the caller's thread composes a notification (the
// provider may be called from either thread) and posts the send.
#include "common/Log.h"
#include "net/ssdp/LogLimit.h"
#include "net/ssdp/Messages.h"
#include "net/ssdp/Ssdp.h"
#include "net/utility/IOContext.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <future>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace upnp {
namespace {

using udp = asio::ip::udp;

// A receive that failed for another reason than the end of the session
// is started again after this pause, so a lasting fault cannot spin.
constexpr std::chrono::milliseconds receive_retry_delay {100};

// Sends of 5 transmissions in all for one notification.
constexpr int max_retries = 4;

// Per-datagram lines, and faults, each at most this many in a window.
constexpr std::uint32_t log_burst = 10;
constexpr std::chrono::seconds log_window {10};

// The netmask of the interface that carries address. The subnet test
// of the responder uses it, so that only searchers that really share
// the session's network are answered.
asio::ip::address_v4 netmask_of(const asio::ip::address_v4& address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr
            || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (asio::ip::address_v4(ntohl(in->sin_addr.s_addr)) == address) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            return asio::ip::address_v4(ntohl(mask->sin_addr.s_addr));
        }
    }
    throw std::runtime_error("no interface has the address " + address.to_string());
}

// Sends notifications to the group and sends a failed one again. Used
// on the worker thread only.
class sender {
public:
    sender(asio::io_context& context, const asio::ip::address_v4& interface,
        std::chrono::milliseconds retry_delay)
        : endpoint_(asio::ip::make_address_v4(multicast_ip), message::port)
        , socket_(context, endpoint_.protocol())
        , timer_(context)
        , retry_delay_(retry_delay)
    {
        // Announcements leave through the session's own interface,
        // whatever the routing table prefers for the group.
        socket_.set_option(asio::ip::multicast::outbound_interface(interface));
    }

    // Starts sending message; an earlier notification still being
    // retried is given up.
    void send(std::string message, std::weak_ptr<void> owner)
    {
        timer_.cancel();
        message_ = std::make_shared<const std::string>(std::move(message));
        attempts_ = 0;
        owner_ = std::move(owner);
        start_send();
    }

    // Hands message to the socket before returning; for the last
    // notification of a session, which has no time for retries.
    std::error_code send_now(const std::string& message)
    {
        std::error_code error;
        socket_.send_to(asio::buffer(message), endpoint_, 0, error);
        return error;
    }

    void close()
    {
        timer_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
        message_.reset();
    }

private:
    void start_send()
    {
        socket_.async_send_to(asio::buffer(*message_), endpoint_,
            [this, owner = owner_.lock(), message = message_](
                const std::error_code& error, std::size_t) { handle_send_to(error, message); });
    }

    void handle_send_to(const std::error_code& error, const std::shared_ptr<const std::string>& message)
    {
        // A send of an earlier notification, or one the session's end
        // abandoned, has nothing left to retry.
        if (!error || message != message_ || error == asio::error::operation_aborted) {
            return;
        }
        if (++attempts_ > max_retries) {
            return;
        }
        timer_.expires_after(retry_delay_);
        timer_.async_wait(
            [this, owner = owner_.lock()](const std::error_code& wait_error) { handle_timeout(wait_error); });
    }

    void handle_timeout(const std::error_code& error)
    {
        if (error == asio::error::operation_aborted || !message_) {
            return;
        }
        start_send();
    }

    udp::endpoint endpoint_;
    udp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::milliseconds retry_delay_;
    int attempts_ = 0;
    std::shared_ptr<const std::string> message_;
    // The object whose member this sender is: every pending completion
    // keeps it alive.
    std::weak_ptr<void> owner_;
};

class Responder : public std::enable_shared_from_this<Responder> {
public:
    Responder(asio::io_context& context, const asio::ip::address_v4& local, service::Provider provider,
        const service::Timing& timing)
        : local_(local)
        , local_text_(local.to_string())
        , provider_(std::move(provider))
        , timing_(timing)
        , socket_(context)
        , notifier_(context, local, timing.retry_delay)
        , announce_timer_(context)
        , receive_retry_timer_(context)
    {
    }

    // Binds the shared SSDP port and joins the group on the local
    // interface. Runs before any operation is pending.
    void open()
    {
        socket_.open(udp::v4());
        socket_.set_option(udp::socket::reuse_address(true));
        socket_.bind(udp::endpoint(asio::ip::address_v4::any(), message::port));
        SOREL_LOG_DEBUG("upnp: Joining multicast group on %s", local_text_.c_str());
        socket_.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(multicast_ip), local_));
        netmask_ = netmask_of(local_);
    }

    std::string compose(NotificationType type)
    {
        if (type == NotificationType::update) {
            ++boot_id_;
        }
        return message::notification(type, provider_(), local_text_, boot_id_);
    }

    // On the worker: the first receive, the first alive and the timer
    // that repeats it.
    void start(std::string alive)
    {
        start_receive();
        notifier_.send(std::move(alive), weak_from_this());
        schedule_announcement();
    }

    // On the worker.
    void send(std::string message) { notifier_.send(std::move(message), weak_from_this()); }

    // On the worker: the byebye is handed to the socket before the
    // sockets close; every pending operation is aborted.
    void stop(const std::string& byebye)
    {
        std::error_code ignored;
        announce_timer_.cancel();
        receive_retry_timer_.cancel();
        if (!byebye.empty()) {
            if (const std::error_code error = notifier_.send_now(byebye)) {
                SOREL_LOG_WARNING("upnp: Sending 'ssdp:byebye' failed: %s", error.message().c_str());
            }
        }
        socket_.close(ignored);
        notifier_.close();
    }

private:
    void start_receive()
    {
        socket_.async_receive_from(asio::buffer(buffer_), remote_,
            [self = shared_from_this()](const std::error_code& error, std::size_t bytes) {
                self->handle_receive_from(error, bytes);
            });
    }

    void handle_receive_from(const std::error_code& error, std::size_t bytes)
    {
        if (error == asio::error::operation_aborted || !socket_.is_open()) {
            return;
        }
        if (error) {
            UPNP_LOG_LIMITED(faults_, sorel::log::LogLevel::WARNING, "upnp: Receive failed on %s: %s",
                local_text_.c_str(), error.message().c_str());
            receive_retry_timer_.expires_after(receive_retry_delay);
            receive_retry_timer_.async_wait([self = shared_from_this()](const std::error_code& wait_error) {
                if (wait_error != asio::error::operation_aborted) {
                    self->start_receive();
                }
            });
            return;
        }
        try {
            answer(std::string_view(buffer_.data(), bytes));
        } catch (const std::exception& e) {
            UPNP_LOG_LIMITED(faults_, sorel::log::LogLevel::ERROR, "upnp: Search from %s not answered: %s",
                remote_.address().to_string().c_str(), e.what());
        }
        start_receive();
    }

    void answer(std::string_view datagram)
    {
        const asio::ip::address_v4 searcher = remote_.address().to_v4();
        const std::string searcher_text = searcher.to_string();
        UPNP_LOG_LIMITED(
            chatter_, sorel::log::LogLevel::TRACE, "Receiving data from: %s", searcher_text.c_str());
        // Every session of the host sees every search; only the one
        // whose network holds the searcher answers it.
        if (((searcher.to_uint() ^ local_.to_uint()) & netmask_.to_uint()) != 0) {
            UPNP_LOG_LIMITED(chatter_, sorel::log::LogLevel::TRACE, "Sender not on same subnet");
            return;
        }
        const message::Datagram request = message::classify(datagram);
        if (request.kind == message::Datagram::Kind::malformed) {
            UPNP_LOG_LIMITED(chatter_, sorel::log::LogLevel::DEBUG,
                "upnp: Dropped a malformed datagram of %zu bytes from %s", datagram.size(),
                searcher_text.c_str());
            return;
        }
        if (request.kind != message::Datagram::Kind::search) {
            return;
        }
        const service::Service identity = provider_();
        if (request.search_target != identity.nt) {
            return;
        }
        const std::string reply = message::search_reply(identity, local_text_, boot_id_);
        std::error_code error;
        socket_.send_to(asio::buffer(reply), remote_, 0, error);
        if (error) {
            UPNP_LOG_LIMITED(faults_, sorel::log::LogLevel::WARNING, "upnp: Reply to %s failed: %s",
                searcher_text.c_str(), error.message().c_str());
            return;
        }
        UPNP_LOG_LIMITED(chatter_, sorel::log::LogLevel::TRACE, "Sent reply to: %s", searcher_text.c_str());
    }

    void schedule_announcement()
    {
        announce_timer_.expires_after(timing_.announce_interval);
        announce_timer_.async_wait(
            [self = shared_from_this()](const std::error_code& error) { self->handle_announcement(error); });
    }

    // Repeats the alive with the boot id unchanged, so a searcher that
    // found the device keeps it for as long as the session lives.
    void handle_announcement(const std::error_code& error)
    {
        if (error == asio::error::operation_aborted || !socket_.is_open()) {
            return;
        }
        try {
            send(compose(NotificationType::alive));
            SOREL_LOG_DEBUG("upnp: Sent 'ssdp:alive' notification to %s", multicast_ip);
        } catch (const std::exception& e) {
            UPNP_LOG_LIMITED(
                faults_, sorel::log::LogLevel::ERROR, "upnp: Announcement not sent: %s", e.what());
        }
        schedule_announcement();
    }

    const asio::ip::address_v4 local_;
    const std::string local_text_;
    const service::Provider provider_;
    const service::Timing timing_;
    udp::socket socket_;
    udp::endpoint remote_;
    sender notifier_;
    std::array<char, message::datagram_size> buffer_ {};
    asio::ip::address_v4 netmask_ = asio::ip::address_v4::broadcast();
    std::atomic<int> boot_id_ {1};
    asio::steady_timer announce_timer_;
    asio::steady_timer receive_retry_timer_;
    LogLimit chatter_ {log_burst, log_window};
    LogLimit faults_ {log_burst, log_window};
};

class ServiceHandler : public Session {
public:
    ServiceHandler(const std::string& address, service::Provider provider, const service::Timing& timing)
        : local_(asio::ip::make_address_v4(address))
        , io_(utility::IOContext::create())
        , responder_(std::make_shared<Responder>(io_->context(), local_, std::move(provider), timing))
    {
        responder_->open();
        // Composed before anything is pending, so an empty or failing
        // provider fails the creation with nothing to undo.
        std::string alive = responder_->compose(NotificationType::alive);
        on_worker([&] { responder_->start(std::move(alive)); });
        SOREL_LOG_DEBUG("upnp: Sent 'ssdp:alive' notification to %s", multicast_ip);
    }

    ~ServiceHandler() override
    {
        std::string byebye;
        try {
            byebye = responder_->compose(NotificationType::byebye);
        } catch (const std::exception& e) {
            SOREL_LOG_ERROR("upnp: No 'ssdp:byebye' for %s: %s", local_.to_string().c_str(), e.what());
        }
        try {
            on_worker([&] { responder_->stop(byebye); });
            if (!byebye.empty()) {
                SOREL_LOG_DEBUG("upnp: Sent 'ssdp:byebye' notification to %s", multicast_ip);
            }
        } catch (const std::exception& e) {
            SOREL_LOG_ERROR("upnp: Ending the session on %s: %s", local_.to_string().c_str(), e.what());
        }
        // The completions still pending hold the responder; they are
        // run or discarded when the I/O context goes, which is last.
        responder_.reset();
    }

    void send_notification(NotificationType type)
    {
        std::string text = responder_->compose(type);
        asio::post(io_->context(),
            [responder = responder_, text = std::move(text)]() mutable { responder->send(std::move(text)); });
        SOREL_LOG_DEBUG("upnp: Sent '%s' notification to %s", to_string(type).c_str(), multicast_ip);
    }

private:
    // Runs work on the worker thread and waits for it; its exception
    // is rethrown here.
    template<typename Work> void on_worker(Work work)
    {
        std::packaged_task<void()> task(std::move(work));
        std::future<void> done = task.get_future();
        // Wrapped: the networking library takes a bare packaged task
        // for a completion token and would claim its future.
        asio::post(io_->context(), [&task] { task(); });
        done.get();
    }

    const asio::ip::address_v4 local_;
    // Declared first among the I/O members, so it is released last:
    // its worker is joined before any socket or timer goes.
    std::shared_ptr<utility::IOContext> io_;
    std::shared_ptr<Responder> responder_;
};

} // namespace

namespace service {

std::unique_ptr<Session> create(const std::string& address, Provider provider)
{
    return create(address, std::move(provider), Timing {});
}

std::unique_ptr<Session> create(const std::string& address, Provider provider, const Timing& timing)
{
    return std::make_unique<ServiceHandler>(address, std::move(provider), timing);
}

void notify_updated(Session& session)
{
    dynamic_cast<ServiceHandler&>(session).send_notification(NotificationType::update);
}

} // namespace service
} // namespace upnp
