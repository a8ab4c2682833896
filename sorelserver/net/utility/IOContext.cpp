#include "net/utility/IOContext.h"

#include "common/Log.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace utility {

namespace {

class IOContextImpl final : public IOContext {
public:
    IOContextImpl() = default;
    ~IOContextImpl() override;

    asio::io_context& context() override { return context_; }

    void start();

private:
    void keep_alive(const asio::error_code& ec);

    asio::io_context context_;
    // Always leaves the context work to do, so a run ends only when the
    // context is stopped.
    asio::steady_timer keep_alive_ {context_};
    std::thread thread_;

    // A restart after a handler's exception must not undo a stop the
    // destructor has asked for.
    std::mutex stop_mutex_;
    bool stopping_ = false;
};

IOContextImpl::~IOContextImpl()
{
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
        context_.stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    keep_alive_.cancel();
}

void IOContextImpl::start()
{
    thread_ = std::thread([this] {
        for (;;) {
            keep_alive_.expires_after(std::chrono::seconds(1));
            keep_alive_.async_wait([this](const asio::error_code& ec) { keep_alive(ec); });
            try {
                context_.run();
                return;
            } catch (const std::exception& e) {
                // The handler that threw is gone; the operations still
                // pending carry on after the restart.
                SOREL_LOG_ERROR("IOContext exception: %s", e.what());
            }
            std::lock_guard lock(stop_mutex_);
            if (stopping_) {
                return;
            }
            context_.restart();
        }
    });
}

void IOContextImpl::keep_alive(const asio::error_code& ec)
{
    if (ec == asio::error::operation_aborted) {
        return;
    }
    keep_alive_.expires_after(std::chrono::seconds(1));
    keep_alive_.async_wait([this](const asio::error_code& next) { keep_alive(next); });
}

} // namespace

std::shared_ptr<IOContext> IOContext::create()
{
    auto context = std::make_shared<IOContextImpl>();
    context->start();
    return context;
}

} // namespace utility
