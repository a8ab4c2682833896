// Waiting in tests for something another thread or process does: the
// condition is checked at once and then every few milliseconds until it
// holds or the time runs out.
#pragma once

#include <chrono>
#include <functional>

namespace testkit {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
    std::chrono::milliseconds interval = std::chrono::milliseconds(2));

} // namespace testkit
