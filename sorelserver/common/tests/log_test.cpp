// Logging: the level names, the console lines as an operator reads them,
// filtering at the log site, over-long messages and delivery to sinks.
#include "RecordingSink.h"
#include "StdoutCapture.h"
#include "common/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sorel::log::LogEvent;
using sorel::log::LogLevel;
using sorel::log::testing::RecordingSink;

// Captures standard output and standard error while it lives, so the
// console sink's lines can be read back.
class CapturedConsole {
public:
    // Ends the capture and returns (stdout, stderr).
    std::pair<std::string, std::string> finish()
    {
        std::string out = out_.finish();
        return {std::move(out), err_.finish()};
    }

private:
    OutputCapture out_ {STDOUT_FILENO};
    OutputCapture err_ {STDERR_FILENO};
};

// Splits at line feeds. Text ending in one gives no extra empty entry, and empty text gives none
// at all.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The log level is shared by the whole process, so each test hands it back at INFO, on which the
// tests that set no level rely.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override { sorel::log::setLogLevel(LogLevel::INFO); }
};

TEST_F(LogTest, LevelNamesAreMatchedWholeAndWithoutRegardToCase)
{
    struct Case {
        const char* name;
        LogLevel level;
    };
    const Case accepted[] = {
        {"warning", LogLevel::WARNING},
        {"WaRnInG", LogLevel::WARNING},
        {"verbose", LogLevel::TRACE},
        {"TRACE", LogLevel::TRACE},
        {"debug", LogLevel::DEBUG},
        {"Info", LogLevel::INFO},
        {"error", LogLevel::ERROR},
        {"FATAL", LogLevel::FATAL},
    };
    for (const Case& c : accepted) {
        // Set to a level that no row but the last expects, so a name that was ignored cannot pass
        // on the level left by the row before.
        sorel::log::setLogLevel(LogLevel::FATAL);
        sorel::log::setLogLevelFromString(c.name);
        EXPECT_EQ(sorel::log::currentLogLevel(), c.level) << c.name;
    }

    // WARN and INF are mere prefixes, and "info " has a trailing space. OFF is what other values
    // print as, but it cannot be set by name.
    for (const char* name : {"WARN", "info ", "", "OFF", "INF"}) {
        sorel::log::setLogLevel(LogLevel::DEBUG);
        try {
            sorel::log::setLogLevelFromString(name);
            // Reached only when nothing was thrown; unlike FAIL it lets the loop go on with the
            // next name.
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("no such log level : ") + name);
        }
        EXPECT_EQ(sorel::log::currentLogLevel(), LogLevel::DEBUG) << "level kept after '" << name << "'";
    }
}

TEST_F(LogTest, LevelsHaveTheirNamesAndEveryOtherValueIsOff)
{
    const std::pair<int, const char*> table[] = {{0, "TRACE"}, {1, "DEBUG"}, {2, "INFO"}, {3, "WARNING"},
        {4, "ERROR"}, {5, "FATAL"}, {6, "OFF"}, {-1, "OFF"}, {1000, "OFF"}};
    for (const auto& [value, name] : table) {
        EXPECT_EQ(sorel::log::getErrorLevelAsString(static_cast<LogLevel>(value)), name) << value;
    }
    sorel::log::setLogLevel(LogLevel::ERROR);
    EXPECT_EQ(sorel::log::currentLogLevelAsString(), "ERROR");

    // VERBOSE is listed although it is only a second name for TRACE; OFF is not listed.
    EXPECT_EQ(sorel::log::logLevelNames(),
        (std::set<std::string> {"DEBUG", "ERROR", "FATAL", "INFO", "TRACE", "VERBOSE", "WARNING"}));
}

const std::regex kInfoLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO \[f\] hello$)");

// The function's name is part of the line kInfoLine expects, so the two must change together.
void f()
{
    SOREL_LOG_INFO("hello");
}

// Calls logMessage itself and so passes by the level check of the macros: TRACE is printed
// although the level is INFO.
void g(LogLevel level)
{
    sorel::log::logMessage(level, __FILE__, __LINE__, __func__, "%s %d", "record", 7);
}

TEST_F(LogTest, ConsoleWritesOneLinePerRecordOnTheStreamOfItsLevel)
{
    CapturedConsole console;
    f();
    auto [out, err] = console.finish();
    const auto outLines = lines(out);
    ASSERT_EQ(outLines.size(), 1u) << out;
    EXPECT_TRUE(std::regex_match(outLines[0], kInfoLine)) << outLines[0];
    EXPECT_EQ(err, "");

    // Stream and level name share one string: six characters, a space, then the name. The values
    // from ERROR up go to standard error, also 6, which prints as OFF.
    const std::pair<int, const char*> table[] = {{0, "stdout TRACE"}, {3, "stdout WARNING"},
        {4, "stderr ERROR"}, {5, "stderr FATAL"}, {6, "stderr OFF"}};
    for (const auto& [value, expected] : table) {
        CapturedConsole each;
        g(static_cast<LogLevel>(value));
        auto [o, e] = each.finish();
        const std::string stream = std::string(expected).substr(0, 6);
        const std::string name = std::string(expected).substr(7);
        const std::string& written = stream == "stdout" ? o : e;
        const std::string& silent = stream == "stdout" ? e : o;
        EXPECT_EQ(silent, "") << expected;
        const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + name + R"( \[g\] record 7$)");
        const auto writtenLines = lines(written);
        ASSERT_EQ(writtenLines.size(), 1u) << expected;
        EXPECT_TRUE(std::regex_match(writtenLines[0], line)) << writtenLines[0];
    }
}

TEST_F(LogTest, ConcurrentRecordsStayWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kRecords = 10000;
    CapturedConsole console;
    {
        // Leaving this block joins the jthreads, so all 8 * 10000 = 80000 lines are written before
        // the capture ends.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < kRecords; ++i) {
                    f();
                }
            });
        }
    }
    auto [out, err] = console.finish();
    const auto outLines = lines(out);
    ASSERT_EQ(outLines.size(), static_cast<size_t>(kThreads * kRecords));
    size_t whole = 0;
    for (const std::string& line : outLines) {
        // Counted instead of asserted line by line. A torn or mixed line fails the match, a lost
        // or split one the total above.
        whole += std::regex_match(line, kInfoLine) ? 1 : 0;
    }
    EXPECT_EQ(whole, outLines.size());
    EXPECT_EQ(err, "");
}

TEST_F(LogTest, LogSitesBelowTheLevelEvaluateNothing)
{
    RecordingSink sink;
    int evaluated = 0;
    // Counts its own calls and returns the count, so the messages "1" and "2" below show that the
    // two skipped sites never called it.
    const auto argument = [&evaluated] { return ++evaluated; };

    CapturedConsole console;
    SOREL_LOG_DEBUG("%d", argument());
    SOREL_LOG_TRACE("%d", argument());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(sink.events.empty());

    SOREL_LOG_INFO("%d", argument());
    SOREL_LOG_ERROR("%d", argument());
    EXPECT_EQ(evaluated, 2);

    // Handed to logMessage directly, a record is delivered whatever the
    // level.
    sorel::log::setLogLevel(LogLevel::FATAL);
    // Without a position the file and function are empty and the line is 0.
    sorel::log::logMessage(LogLevel::TRACE, "direct");
    console.finish();

    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].message, "1");
    EXPECT_EQ(sink.events[1].message, "2");
    EXPECT_EQ(sink.events[2].message, "direct");
    EXPECT_EQ(sink.events[2].level, LogLevel::TRACE);
    EXPECT_EQ(sink.events[2].file, "");
    EXPECT_EQ(sink.events[2].line, 0);
    EXPECT_EQ(sink.events[2].function, "");
}

TEST_F(LogTest, OverlongMessagesAreCutAfterAWarning)
{
    RecordingSink sink;
    sorel::log::setLogLevel(LogLevel::FATAL);
    // 4094 characters are the most a message can hold; one more gets it cut.
    const std::string fits(4094, 'x');
    const std::string tooLong(4095, 'y');

    CapturedConsole console;
    sorel::log::logMessage(LogLevel::INFO, "file.cpp", 12, "fn", "%s", fits.c_str());
    sorel::log::logMessage(LogLevel::INFO, "file.cpp", 13, "fn", "%s", tooLong.c_str());
    console.finish();

    // Two calls give three records: the fitting message, then for the long one a warning ahead of
    // the text cut to 4094 characters. The warning is delivered although the level is FATAL, and
    // it has the position of the call it is about.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].message, fits);

    const LogEvent& warning = sink.events[1];
    EXPECT_EQ(warning.message, "Failed to construct log message [phase 1])!");
    EXPECT_EQ(warning.level, LogLevel::WARNING);
    EXPECT_EQ(warning.file, "file.cpp");
    EXPECT_EQ(warning.line, 13);
    EXPECT_EQ(warning.function, "fn");

    EXPECT_EQ(sink.events[2].message, tooLong.substr(0, 4094));
    EXPECT_EQ(sink.events[2].level, LogLevel::INFO);
}

TEST_F(LogTest, NullPositionIsRefusedBeforeAnyRecord)
{
    RecordingSink sink;
    EXPECT_THROW(sorel::log::logMessage(LogLevel::INFO, nullptr, 1, "fn", "x"), std::logic_error);
    EXPECT_THROW(sorel::log::logMessage(LogLevel::INFO, "file", 1, nullptr, "x"), std::logic_error);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(LogTest, SinksReceiveRecordsInRegistrationOrderAndAThrowReachesTheLogSite)
{
    struct Throwing : sorel::log::Logger {
        void log(const LogEvent&) override { throw std::runtime_error("sink failed"); }
    };
    RecordingSink first;
    CapturedConsole console;
    {
        // A sink is registered by its construction, so the order of these declarations is the
        // order of delivery: first, throwing, after. The exception ends the round, so the last one
        // gets nothing.
        Throwing throwing;
        RecordingSink after;
        EXPECT_THROW(sorel::log::logMessage(LogLevel::INFO, "f", 1, "fn", "one"), std::runtime_error);
        EXPECT_EQ(first.events.size(), 1u);
        EXPECT_TRUE(after.events.empty());
    }
    // The throwing sink is gone, and the registry lock was released.
    sorel::log::logMessage(LogLevel::INFO, "f", 2, "fn", "two");
    console.finish();
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events[1].message, "two");
}

// The constructor takes the clock, so the timestamp is overwritten afterwards. It counts
// nanoseconds since the epoch.
LogEvent eventAt(int64_t timestamp, const std::string& message = "msg", int line = 0)
{
    LogEvent event(message, LogLevel::DEBUG, "src/file.cpp", line, "func");
    event.timestamp = timestamp;
    return event;
}

TEST_F(LogTest, PatternsReplaceEachTokenOnceThenFormatTheTime)
{
    // 2021-03-04 05:06:07 UTC, plus 5 ms.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; without it the hours could come out in the old zone.
    tzset();
    // 5000000 ns are 5 ms, which %Q prints with three digits as 005.
    const int64_t when = 1614834367LL * 1000000000 + 5000000;

    struct Case {
        const char* pattern;
        int line;
        const char* message;
        const char* expected;
    };
    // The tokens are replaced first and strftime gets the result: the pattern "%s" with the
    // message "year %Y" becomes "year %Y" and then "year 2021". A line of 0 is left out of %l.
    const Case table[] = {
        {"", 0, "msg", ""},
        {"%Q", 0, "msg", "005"},
        {"%l", 0, "msg", "src/file.cpp"},
        {"%l", 57, "msg", "src/file.cpp:57"},
        {"%L %f", 0, "msg", "DEBUG func"},
        {"%F %T.%Q %L [%f] %s", 0, "hello", "2021-03-04 05:06:07.005 DEBUG [func] hello"},
        // Only the first %s is the message; the second is left to strftime
        // (seconds since the epoch).
        {"%s %s", 0, "m", "m 1614834367"},
        // Conversions that come in with the message are expanded too.
        {"%s", 0, "year %Y", "year 2021"},
        {"%s", 0, "100%", "100"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(eventAt(when, c.message, c.line).toString(c.pattern), c.expected) << c.pattern;
    }

    std::ostringstream id;
    id << std::this_thread::get_id();
    EXPECT_EQ(eventAt(when).toString("%i"), id.str());
    unsetenv("TZ");
    tzset();
}

TEST_F(LogTest, RecordTakesTheWallClockAndTheThread)
{
    const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const LogEvent event("m", LogLevel::INFO, "f", 1, "fn");
    const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Clock readings before and after enclose the record's own; equal values are allowed, as the
    // clock may not have moved between them.
    EXPECT_GE(event.timestamp, before);
    EXPECT_LE(event.timestamp, after);
    EXPECT_EQ(event.threadId, std::this_thread::get_id());
}

TEST_F(LogTest, MessageConversionsShowOnTheConsole)
{
    CapturedConsole console;
    // The message is passed through %s and keeps its %Y, which is expanded only when the console
    // formats the line, as in the patterns above.
    SOREL_LOG_WARNING("%s", "built in %Y");
    auto [out, err] = console.finish();
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900. Only this part is searched for, because the line starts with a
    // time that varies.
    EXPECT_NE(out.find("built in " + std::to_string(1900 + local.tm_year)), std::string::npos) << out;
}

} // namespace
