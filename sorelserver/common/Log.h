// The server's logging: one process-wide level, a printf-style entry that
// turns a call into one record, and sinks that receive every record.
//
// Levels are filtered at the log site, never inside the library: write
//
//     SOREL_LOG_INFO("Started on port %d", port);
//
// which compares the level first and neither evaluates nor formats the
// arguments when the level is off. A text built at run time goes in as the
// argument of a "%s", never as the format.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <thread>

namespace sorel::log {

// Any int is a valid level; values outside 0..5 are named "OFF".
enum class LogLevel : int { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4, FATAL = 5 };

LogLevel currentLogLevel();
void setLogLevel(LogLevel level);

// Matches the whole name without regard to case (VERBOSE is TRACE); throws
// std::runtime_error "no such log level : <name>" and keeps the level
// otherwise.
void setLogLevelFromString(const std::string& name);

std::string getErrorLevelAsString(LogLevel level);
std::string currentLogLevelAsString();

// The seven names accepted by setLogLevelFromString, sorted.
std::set<std::string> logLevelNames();

// The entry every log site uses. The message is cut to 4094 characters; a
// message that does not fit, or cannot be formatted, is preceded by a
// WARNING record saying so. Null file or function: std::logic_error.
void logMessage(LogLevel level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The same without a position (empty file and function, line 0).
void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One log record. It is made on the logging thread and lives only while it
// is delivered.
class LogEvent {
public:
    LogEvent(std::string message, LogLevel level, std::string file, int line, std::string function);

    // Renders the record through a pattern: "%Q" (milliseconds, three
    // digits), "%L" (level name), "%l" (file, and ":line" when the line is
    // positive), "%f" (function), "%i" (thread id) and "%s" (message) are
    // each replaced at their first occurrence, in that order; the result is
    // then a strftime format for the record's local time, so "%F", "%T" and
    // any other conversion left in it, even one that came in with the
    // message, are expanded by the platform.
    std::string toString(const std::string& pattern) const;

    LogLevel level;
    std::string file;
    int32_t line;
    std::string function;
    std::string message;
    int64_t timestamp; // wall clock, nanoseconds since the Unix epoch
    std::thread::id threadId;
};

// A sink. Constructing one registers it, destroying it unregisters it.
// Records reach the sinks one at a time, under one lock; a sink's log must
// therefore neither log nor register or unregister sinks.
class Logger {
public:
    Logger();
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    virtual void log(const LogEvent& event) = 0;

    // Delivers one record to every registered sink in registration order.
    static void logToAll(const LogEvent& event);
};

} // namespace sorel::log

#define SOREL_LOG(level, format, ...)                                                                        \
    do {                                                                                                     \
        if (::sorel::log::currentLogLevel() <= (level)) {                                                    \
            ::sorel::log::logMessage(                                                                        \
                (level), __FILE__, __LINE__, __func__, format __VA_OPT__(, ) __VA_ARGS__);                   \
        }                                                                                                    \
    } while (0)

#define SOREL_LOG_TRACE(format, ...)                                                                         \
    SOREL_LOG(::sorel::log::LogLevel::TRACE, format __VA_OPT__(, ) __VA_ARGS__)
#define SOREL_LOG_DEBUG(format, ...)                                                                         \
    SOREL_LOG(::sorel::log::LogLevel::DEBUG, format __VA_OPT__(, ) __VA_ARGS__)
#define SOREL_LOG_INFO(format, ...) SOREL_LOG(::sorel::log::LogLevel::INFO, format __VA_OPT__(, ) __VA_ARGS__)
#define SOREL_LOG_WARNING(format, ...)                                                                       \
    SOREL_LOG(::sorel::log::LogLevel::WARNING, format __VA_OPT__(, ) __VA_ARGS__)
#define SOREL_LOG_ERROR(format, ...)                                                                         \
    SOREL_LOG(::sorel::log::LogLevel::ERROR, format __VA_OPT__(, ) __VA_ARGS__)
#define SOREL_LOG_FATAL(format, ...)                                                                         \
    SOREL_LOG(::sorel::log::LogLevel::FATAL, format __VA_OPT__(, ) __VA_ARGS__)
