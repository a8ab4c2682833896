// The simulator's clock: real time since start (unless held), plus whatever
// the control socket has advanced it by, so that tests need not wait out
// long periods.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace boardsim {

// Microseconds of simulated time.
using Micros = std::int64_t;

inline constexpr Micros kMillisecond = 1000;
inline constexpr Micros kSecond = 1000 * kMillisecond;

class Clock {
public:
    Clock()
        : start_(std::chrono::steady_clock::now())
    {
    }

    Micros now() const
    {
        return (held_ ? *held_ : realSinceStart()) + offset_;
    }

    // Stops real time from counting, for in-process tests that compare
    // deadlines to the microsecond: from then on only advance() moves the
    // clock, however slowly the test runs.
    void hold()
    {
        if (!held_) {
            held_ = realSinceStart();
        }
    }

    // Moves simulated time forward; it never goes back.
    void advance(Micros by)
    {
        if (by > 0) {
            offset_ += by;
        }
    }

private:
    Micros realSinceStart() const
    {
        const auto real = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::microseconds>(real).count();
    }

    std::chrono::steady_clock::time_point start_;
    std::optional<Micros> held_;
    Micros offset_ = 0;
};

} // namespace boardsim
