// An asynchronous I/O context that runs itself on a worker thread of its
// own. Sockets and timers made on context() may start operations from any
// thread; their completions all run on the worker, one at a time.
#pragma once

#include <asio/io_context.hpp>
#include <memory>

namespace utility {

class IOContext {
public:
    // Starts the worker and returns the running context.
    static std::shared_ptr<IOContext> create();

    // Stops the context and joins the worker: pending operations are
    // dropped and their completions never run. Must not run on the worker.
    virtual ~IOContext() = default;

    virtual asio::io_context& context() = 0;
};

} // namespace utility
