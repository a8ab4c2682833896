// A TESK__Log whose lines a test can read back.
#pragma once

#include "tesk/tesk_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace tesktest {

struct LogLine {
    int seq;
    TESK__LogLevel level;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    TESK__Log* log() const { return log_; }
    std::vector<LogLine> lines() const;
    // The messages of the given level, in order.
    std::vector<std::string> messages(TESK__LogLevel level) const;
    // How many messages of the level contain the text.
    size_t count(TESK__LogLevel level, const std::string& text) const;
    void clear();

private:
    static void onEntry(const TESK__LogEntry* entry, void* self);

    TESK__Log* log_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

} // namespace tesktest
