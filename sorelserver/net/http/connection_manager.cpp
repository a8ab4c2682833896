/*
 * Holds the live connections, numbering each one it admits and, at the limit, stopping the idle
 * one with the lowest number.
 */
#include "net/http/connection_manager.h"

#include "net/http/connection.h"

namespace http::server {

connection_manager::connection_manager(const server_limits& limits)
    : limits_(limits)
{
}

void connection_manager::start(connection_ptr c)
{
    if (!connections_.contains(c)) {
        if (connections_.size() >= limits_.max_connections && !evict_oldest_idle()) {
            c->stop();
            return;
        }
        c->sequence_ = next_sequence_++;
        connections_.insert(c);
    }
    c->start();
}

void connection_manager::stop(connection_ptr c)
{
    // The by-value pointer keeps the connection alive after it leaves the set.
    connections_.erase(c);
    c->stop();
}

void connection_manager::stop_all()
{
    for (const connection_ptr& c : connections_) {
        c->stop();
    }
    connections_.clear();
}

bool connection_manager::evict_oldest_idle()
{
    // The set is ordered by pointer, not age, so all are compared: with 3 writing, 5 and 9 idle, 5
    // goes.
    connection_ptr oldest;
    for (const connection_ptr& c : connections_) {
        if (c->idle() && (!oldest || c->sequence_ < oldest->sequence_)) {
            oldest = c;
        }
    }
    if (!oldest) {
        return false;
    }
    stop(oldest);
    return true;
}

} // namespace http::server
