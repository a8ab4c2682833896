/*
 * Owns a TESK__Log and registers itself as that log's callback, copying each entry into a vector.
 * A mutex guards the vector, so a test may read while other threads log. The readers build on one
 * another: count() filters messages(), which filters the snapshot taken by lines(). Only lines(),
 * clear() and onEntry() lock, as the mutex is not recursive.
 */
#include "log_capture.h"

#include <stdexcept>

namespace tesktest {

LogCapture::LogCapture()
{
    if (TESK__log_new(nullptr, TESK__LOG_DEFAULT_SIZE, &log_) != ZC__STATUS_SUCCESS
        || TESK__log_add_callback(log_, onEntry, this) != ZC__STATUS_SUCCESS) {
        throw std::runtime_error("cannot create the log");
    }
}

LogCapture::~LogCapture()
{
    TESK__log_delete(log_);
}

void LogCapture::onEntry(const TESK__LogEntry* entry, void* self)
{
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->mutex_);
    capture->lines_.push_back({entry->seq, entry->level, entry->message});
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages(TESK__LogLevel level) const
{
    std::vector<std::string> out;
    // Iterates over a copy, so the lock is not held during the filtering.
    for (const auto& line : lines()) {
        if (line.level == level) {
            out.push_back(line.message);
        }
    }
    return out;
}

size_t LogCapture::count(TESK__LogLevel level, const std::string& text) const
{
    size_t found = 0;
    for (const auto& message : messages(level)) {
        found += message.find(text) != std::string::npos;
    }
    return found;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace tesktest
