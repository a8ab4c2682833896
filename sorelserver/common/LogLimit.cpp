/*
 * Spends a budget of records per fixed window and counts refusals apart until they are collected.
 */
#include "common/LogLimit.h"

#include <utility>

namespace sorel::log {

LogLimit::LogLimit(std::uint32_t burst, clock::duration window, ClockSource now)
    : burst_(burst)
    , window_(window)
    , now_(std::move(now))
{
}

bool LogLimit::admit()
{
    return admit(now_());
}

bool LogLimit::admit(clock::time_point now)
{
    // With burst 2 and a 10 s window, records at 0, 1 and 2 s get true, true and false; one at 10
    // s opens a new window.
    if (admitted_ == 0 || now - window_start_ >= window_) {
        window_start_ = now;
        admitted_ = 0;
    }
    if (admitted_ < burst_) {
        ++admitted_;
        return true;
    }
    ++refused_;
    return false;
}

std::uint64_t LogLimit::take_refused()
{
    const std::uint64_t refused = refused_;
    refused_ = 0;
    return refused;
}

} // namespace sorel::log
