#include "common/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace sorel::log {

namespace {

// Written once by main before any other thread runs, read by every log
// site; relaxed atomic access costs the same as a plain load.
std::atomic<LogLevel> s_logLevel {LogLevel::INFO};

struct LevelName {
    std::string_view name;
    LogLevel level;
};

// Name to level. Constant tables need no static initialisation, so logging
// works from any other static constructor.
constexpr std::array<LevelName, 7> s_logLevels {{
    {"DEBUG", LogLevel::DEBUG},
    {"ERROR", LogLevel::ERROR},
    {"FATAL", LogLevel::FATAL},
    {"INFO", LogLevel::INFO},
    {"TRACE", LogLevel::TRACE},
    {"VERBOSE", LogLevel::TRACE},
    {"WARNING", LogLevel::WARNING},
}};

// Level to name, indexed by the level's value.
constexpr std::array<std::string_view, 6> s_logLevels2string {
    "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

constexpr size_t kMessageBufferSize = 4096;

// The sink registry. It is never destroyed: records made while the process
// exits, after the sinks are gone, then find an empty list instead of a
// destroyed one.
class LogList {
public:
    void add(Logger* sink)
    {
        std::lock_guard lock(mutex_);
        sinks_.push_back(sink);
    }

    void remove(Logger* sink)
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(sinks_.begin(), sinks_.end(), sink);
        if (it != sinks_.end()) {
            sinks_.erase(it);
        }
    }

    // The lock is held for the whole delivery, so the lines of two records
    // never interleave; an exception from a sink releases it on the way out.
    void deliver(const LogEvent& event)
    {
        std::lock_guard lock(mutex_);
        for (Logger* sink : sinks_) {
            sink->log(event);
        }
    }

private:
    std::mutex mutex_;
    std::list<Logger*> sinks_;
};

LogList& instance()
{
    static LogList* const list = new LogList;
    return *list;
}

// Formats into buffer with room for size - 2 characters; 0 when the whole
// text fitted, -1 when it was cut or could not be formatted. The buffer
// always holds a terminated text.
__attribute__((format(printf, 3, 0))) int render_log(
    size_t size, char* buffer, const char* format, va_list args)
{
    const int n = std::vsnprintf(buffer, size - 1, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(n) <= size - 2 ? 0 : -1;
}

__attribute__((format(printf, 5, 0))) void logMessageV(
    LogLevel level, const char* file, int line, const char* function, const char* format, va_list args)
{
    if (file == nullptr || function == nullptr) {
        throw std::logic_error("logMessage needs a file and a function name");
    }
    // The record takes its time stamp before the text is formatted.
    LogEvent event("", level, file, line, function);

    char buffer[kMessageBufferSize];
    if (render_log(sizeof buffer, buffer, format, args) != 0) {
        Logger::logToAll(
            LogEvent("Failed to construct log message [phase 1])!", LogLevel::WARNING, file, line, function));
    }
    event.message = buffer;
    Logger::logToAll(event);
}

void replaceFirst(std::string& text, std::string_view token, const std::string& replacement)
{
    const auto pos = text.find(token);
    if (pos != std::string::npos) {
        text.replace(pos, token.size(), replacement);
    }
}

} // namespace

LogLevel currentLogLevel()
{
    return s_logLevel.load(std::memory_order_relaxed);
}

void setLogLevel(LogLevel level)
{
    s_logLevel.store(level, std::memory_order_relaxed);
}

void setLogLevelFromString(const std::string& name)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const LevelName& entry : s_logLevels) {
        if (entry.name == upper) {
            setLogLevel(entry.level);
            return;
        }
    }
    throw std::runtime_error("no such log level : " + name);
}

std::string getErrorLevelAsString(LogLevel level)
{
    const int value = static_cast<int>(level);
    if (value < 0 || value >= static_cast<int>(s_logLevels2string.size())) {
        return "OFF";
    }
    return std::string(s_logLevels2string[static_cast<size_t>(value)]);
}

std::string currentLogLevelAsString()
{
    return getErrorLevelAsString(currentLogLevel());
}

std::set<std::string> logLevelNames()
{
    std::set<std::string> names;
    for (const LevelName& entry : s_logLevels) {
        names.emplace(entry.name);
    }
    return names;
}

void logMessage(LogLevel level, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        logMessageV(level, file, line, function, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void logMessage(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        logMessageV(level, "", 0, "", format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

LogEvent::LogEvent(std::string message_, LogLevel level_, std::string file_, int line_, std::string function_)
    : level(level_)
    , file(std::move(file_))
    , line(line_)
    , function(std::move(function_))
    , message(std::move(message_))
    , timestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
                    .count())
    , threadId(std::this_thread::get_id())
{
}

std::string LogEvent::toString(const std::string& pattern) const
{
    if (pattern.empty()) {
        return {};
    }
    std::string work = pattern;

    char millis[16];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>((timestamp % 1000000000) / 1000000));
    replaceFirst(work, "%Q", millis);
    replaceFirst(work, "%L", getErrorLevelAsString(level));
    replaceFirst(work, "%l", line > 0 ? file + ":" + std::to_string(line) : file);
    replaceFirst(work, "%f", function);
    std::ostringstream thread;
    thread << threadId;
    replaceFirst(work, "%i", thread.str());
    replaceFirst(work, "%s", message);

    const std::time_t seconds = static_cast<std::time_t>(timestamp / 1000000000);
    std::tm local {};
    localtime_r(&seconds, &local);
    std::ostringstream out;
    out << std::put_time(&local, work.c_str());
    return out.str();
}

Logger::Logger()
{
    instance().add(this);
}

Logger::~Logger()
{
    instance().remove(this);
}

void Logger::logToAll(const LogEvent& event)
{
    instance().deliver(event);
}

} // namespace sorel::log
