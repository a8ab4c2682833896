// The simulator's clock: real time since start, plus whatever the control
// socket has advanced it by, so that tests need not wait out long periods.
#pragma once

#include <chrono>
#include <cstdint>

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
        const auto real = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::microseconds>(real).count() + offset_;
    }

    // Moves simulated time forward; it never goes back.
    void advance(Micros by)
    {
        if (by > 0) {
            offset_ += by;
        }
    }

private:
    std::chrono::steady_clock::time_point start_;
    Micros offset_ = 0;
};

} // namespace boardsim
