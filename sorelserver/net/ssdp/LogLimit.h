// Keeps what a peer can make a session log within bounds: every datagram a
// peer sends may cause a line, so those lines pass through a budget.
#pragma once

#include <chrono>
#include <cstdint>

namespace upnp {

class LogLimit {
public:
    using clock = std::chrono::steady_clock;

    // At most burst records per window.
    LogLimit(std::uint32_t burst, clock::duration window);

    // True when one more record may be written at now. A refused record is
    // counted, and take_refused hands the count over once.
    bool admit(clock::time_point now = clock::now());
    std::uint64_t take_refused();

private:
    std::uint32_t burst_;
    clock::duration window_;
    clock::time_point window_start_ {};
    std::uint32_t admitted_ = 0;
    std::uint64_t refused_ = 0;
};

} // namespace upnp

// Logs like SOREL_LOG when the level admits it and limit has room; before
// the first line that passes after a refusal it says how many were held
// back.
#define UPNP_LOG_LIMITED(limit, level, format, ...)                                                          \
    do {                                                                                                     \
        if (::sorel::log::currentLogLevel() <= (level) && (limit).admit()) {                                 \
            if (const auto refused_ = (limit).take_refused(); refused_ != 0) {                               \
                ::sorel::log::logMessage((level), __FILE__, __LINE__, __func__,                              \
                    "upnp: %llu similar messages were not logged",                                           \
                    static_cast<unsigned long long>(refused_));                                              \
            }                                                                                                \
            ::sorel::log::logMessage(                                                                        \
                (level), __FILE__, __LINE__, __func__, format __VA_OPT__(, ) __VA_ARGS__);                   \
        }                                                                                                    \
    } while (0)
