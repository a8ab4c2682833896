// One-shot timers on the simulated clock, run by the server's loop (and at
// once when the clock is advanced).
#pragma once

#include "Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace boardsim {

class Timers {
public:
    using Id = std::uint64_t;

    Id schedule(Micros at, std::function<void()> action);
    void cancel(Id id);
    // The earliest deadline, if any timer is armed.
    std::optional<Micros> next() const;
    // Runs, in deadline order, every timer due at `now`. A timer may
    // schedule or cancel others while it runs.
    void runDue(Micros now);

private:
    // Ordered by deadline, then by the order of scheduling.
    std::map<std::pair<Micros, Id>, std::function<void()>> timers_;
    std::map<Id, Micros> deadlines_;
    Id nextId_ = 1;
};

} // namespace boardsim
