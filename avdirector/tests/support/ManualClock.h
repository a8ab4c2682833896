// A clock that tests set by hand, put under the controller's millisecond
// clock (TIMER_getSystemTime) for as long as the object lives.
//
//   ManualClock clock;            // TIMER_getSystemTime() reads 0
//   clock.set(65432);             // ... reads 65432
//   clock.set((1ull << 32) + 40); // ... has wrapped and reads 40
//
// Readings go through the controller's own arithmetic; only the source of
// the time is replaced. One ManualClock at a time.
#pragma once

#include <cstdint>

class ManualClock {
public:
    // The clock's first reading happens here, `firstReadingMs` into a whole
    // second, so TIMER_getSystemTime() starts at that value.
    explicit ManualClock(std::uint64_t firstReadingMs = 0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves the clock to `ms` milliseconds after the start of the first
    // reading's second; TIMER_getSystemTime() then reads `ms` modulo 2^32.
    void set(std::uint64_t ms);
    void advance(std::uint64_t ms);
    std::uint64_t now() const;
};
