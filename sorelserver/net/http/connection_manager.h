// The set of live connections of one server. It starts a connection handed
// over by the listener, and stops one when the connection's own completion
// handlers ask for it. Everything runs on the server's one I/O thread, so
// nothing here is locked.
#pragma once

#include "net/http/server_limits.h"

#include <cstdint>
#include <memory>
#include <set>

namespace http::server {

class connection;
using connection_ptr = std::shared_ptr<connection>;

class connection_manager {
public:
    explicit connection_manager(const server_limits& limits = server_limits {});
    connection_manager(const connection_manager&) = delete;
    connection_manager& operator=(const connection_manager&) = delete;

    // Records the connection (once) and starts it. At the connection limit
    // the oldest connection still reading its head, or lingering after its
    // reply, is stopped to make room; when every connection is busy writing
    // a reply the new one is closed instead.
    void start(connection_ptr c);

    // Removes the connection (if it is recorded) and closes it.
    void stop(connection_ptr c);

    // Closes every connection and empties the set.
    void stop_all();

    const server_limits& limits() const { return limits_; }
    std::size_t size() const { return connections_.size(); }

private:
    bool evict_oldest_idle();

    std::set<connection_ptr> connections_;
    server_limits limits_;
    std::uint64_t next_sequence_ = 0;
};

} // namespace http::server
