/*
 * Holds each pending timer in two maps that change together: one finds the earliest, the other
 * gives the deadline that cancel needs to build the key.
 */
#include "Timers.h"

namespace boardsim {

Timers::Id Timers::schedule(Micros at, std::function<void()> action)
{
    const Id id = nextId_++;
    timers_.emplace(std::make_pair(at, id), std::move(action));
    deadlines_.emplace(id, at);
    return id;
}

void Timers::cancel(Id id)
{
    const auto it = deadlines_.find(id);
    if (it == deadlines_.end()) {
        return;
    }
    timers_.erase({it->second, id});
    deadlines_.erase(it);
}

std::optional<Micros> Timers::next() const
{
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.first;
}

void Timers::runDue(Micros now)
{
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        // Taken out before it runs, so an action cancelling its own id finds nothing; a timer it
        // schedules for now or earlier runs in this same loop.
        auto node = timers_.extract(timers_.begin());
        deadlines_.erase(node.key().second);
        node.mapped()();
    }
}

} // namespace boardsim
