// A log sink for tests whose records come from threads of the code under
// test: it keeps every record and lets the test wait for one.
#pragma once

#include "common/Log.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace sorel::log::testing {

class LogWatch : public Logger {
public:
    struct Line {
        std::string text; // "<LEVEL> [<function>] <message>"
        std::chrono::steady_clock::time_point when;
    };

    void log(const LogEvent& event) override
    {
        {
            const std::lock_guard lock(mutex_);
            lines_.push_back(
                {getErrorLevelAsString(event.level) + " [" + event.function + "] " + event.message,
                    std::chrono::steady_clock::now()});
        }
        changed_.notify_all();
    }

    std::vector<Line> lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    // The texts of the lines that contain part, in order.
    std::vector<std::string> matching(const std::string& part) const
    {
        std::vector<std::string> result;
        for (const Line& line : lines()) {
            if (line.text.find(part) != std::string::npos) {
                result.push_back(line.text);
            }
        }
        return result;
    }

    // Waits until count lines containing part have been logged.
    bool wait_for(const std::string& part, std::chrono::milliseconds timeout, std::size_t count = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const Line& line : lines_) {
                found += line.text.find(part) != std::string::npos ? 1 : 0;
            }
            return found >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
};

} // namespace sorel::log::testing
