// What the embedded HTTP server grants one client. The server listens on
// the LAN, so none of this may depend on clients behaving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace http::server {

struct server_limits {
    // A connection that has not delivered its whole request head this long
    // after its accept is closed, so idle clients cannot hold the server.
    std::chrono::steady_clock::duration head_timeout = std::chrono::seconds(10);

    // Connections open at once. A new one past this closes the oldest
    // connection that is still reading its head (or lingering after its
    // reply), so idle clients cannot lock out a real one.
    std::size_t max_connections = 64;

    // Pause after a failed accept (out of descriptors, for instance): the
    // failed connection stays queued, and retrying at once would spin.
    std::chrono::steady_clock::duration accept_retry_delay = std::chrono::milliseconds(100);

    // After its reply the server shuts its sending side and reads and
    // discards what the client still sends, at most this long, before it
    // closes. Closing with unread input would send a reset, which can make
    // the client lose the reply.
    std::chrono::steady_clock::duration linger_time = std::chrono::seconds(2);

    // Any client can ask for a path nobody serves, and each such request
    // writes an "Exception: ..." line: at most this many per window, then
    // one line with the count of those held back.
    std::uint32_t exception_lines = 10;
    std::chrono::steady_clock::duration exception_window = std::chrono::seconds(10);
    // Where that budget reads the time; tests give a clock of their own.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

} // namespace http::server
