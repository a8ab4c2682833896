// A log sink for tests: keeps every record it receives while it lives.
#pragma once

#include "common/Log.h"

#include <string>
#include <vector>

namespace sorel::log::testing {

class RecordingSink : public Logger {
public:
    void log(const LogEvent& event) override { events.push_back(event); }

    // Each record as "<LEVEL> [<function>] <message>".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const LogEvent& event : events) {
            result.push_back(
                getErrorLevelAsString(event.level) + " [" + event.function + "] " + event.message);
        }
        return result;
    }

    std::vector<LogEvent> events;
};

} // namespace sorel::log::testing
