// Keeps what a peer can make the server write within bounds: wherever each
// datagram or request from the LAN may cause a line, those lines pass
// through a budget of so many per window, and the first line admitted
// after a refusal is preceded by one that says how many were held back.
// One limit serves one thread (or is guarded by its user).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace sorel::log {

class LogLimit {
public:
    using clock = std::chrono::steady_clock;
    // Where the limit reads the time; tests hand in a clock of their own
    // to cross a window without waiting for it.
    using ClockSource = std::function<clock::time_point()>;

    // At most burst records per window.
    LogLimit(std::uint32_t burst, clock::duration window, ClockSource now = clock::now);

    // True when one more record may be written now (at the given time). A
    // refused record is counted, and take_refused hands the count over
    // once.
    bool admit();
    bool admit(clock::time_point now);
    std::uint64_t take_refused();

private:
    std::uint32_t burst_;
    clock::duration window_;
    ClockSource now_;
    clock::time_point window_start_ {};
    std::uint32_t admitted_ = 0;
    std::uint64_t refused_ = 0;
};

} // namespace sorel::log
