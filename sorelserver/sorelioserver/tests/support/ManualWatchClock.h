// A wall clock for the address watch that moves only when the test moves
// it, so a test steps through the watch's 5 s periods without waiting for
// them.
#pragma once

#include "sorelioserver/SorelIoServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace endpoint::testing {

class ManualWatchClock {
public:
    using clock = std::chrono::system_clock;

    static clock::time_point now()
    {
        const auto time = clock::time_point(clock::duration(ticks_.load()));
        ++reads_;
        return time;
    }

    // Moves the clock on and returns once the watch has read it, and so
    // finished the check that came due, if any. The task reads the clock
    // once per pass: the first read after the move may still belong to a
    // pass that began before it; the one after that starts the due check;
    // a third comes only when that check is done. False when the watch
    // did not read it within 5 s (no watch running, or one stuck).
    [[nodiscard]] static bool advance(clock::duration by)
    {
        const std::uint64_t seen = reads_.load();
        ticks_ += by.count();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (reads_.load() < seen + 3) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    // Any fixed point will do; the watch only compares times.
    static inline std::atomic<clock::rep> ticks_ {clock::duration(std::chrono::hours(24 * 365 * 50)).count()};
    static inline std::atomic<std::uint64_t> reads_ {0};
};

} // namespace endpoint::testing
