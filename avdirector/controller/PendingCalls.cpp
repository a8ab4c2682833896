#include "PendingCalls.h"

#include <cstdarg>
#include <cstdio>
#include <deque>

namespace {

// The program calls some of these on every QDM command; nothing takes the
// notes outside the tests, so only the newest are kept.
constexpr std::size_t kKept = 1024;

std::deque<std::string>& noted()
{
    static std::deque<std::string> calls;
    return calls;
}

} // namespace

void pendingCalls_note(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::deque<std::string>& calls = noted();
    calls.emplace_back(text);
    if (calls.size() > kKept) {
        calls.pop_front();
    }
}

std::vector<std::string> pendingCalls_take()
{
    std::deque<std::string>& calls = noted();
    std::vector<std::string> taken(calls.begin(), calls.end());
    calls.clear();
    return taken;
}
