// The trace recorder: marks with a clock the test sets, the .tdi file they
// become (named values, events, descriptions, the final entry), texts that
// would break the buffer's fields, and marks from several threads.
#include "StdoutCapture.h"
#include "qelTrace.h"
#include "tditrace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A start in microseconds. The file's times count from the recorder's start, so a mark made after
// at(1000) appears there as 1000.
constexpr long long kStart = 1'700'000'000'000'000LL;
// Atomic because the threaded test advances it from several threads while the recorder reads it.
std::atomic<long long> sNow {kStart};

long long testClock()
{
    return sNow.load();
}

class TraceRecorder : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool traceToStdout = qelTrace_init("stdout") == 0;
        (void)traceToStdout;
        sNow = kStart;
        tditrace_setClockSource(testClock);
        // The process id keeps test programs that run at the same time from sharing a file.
        path_ = testing::TempDir() + "tditrace_test_" + std::to_string(getpid()) + ".tdi";
    }
    void TearDown() override
    {
        tditrace_setClockSource(nullptr);
        (void)std::remove(path_.c_str());
    }
    // Call this before at(), while the clock still reads kStart, or the expected times shift. A
    // failed ASSERT_EQ here leaves only this helper, not the calling test.
    void init()
    {
        StdoutCapture quiet;
        ASSERT_EQ(tditrace_init(), 0);
        EXPECT_EQ(quiet.finish(), "TimeDoctor Operating.\n\r");
    }
    void at(long long micros) { sNow = kStart + micros; }
    // Ends the recording, which writes the file and gives up the buffer, and returns the file's
    // lines. A test that wants more marks afterwards has to call init() again.
    Strings exitAndRead()
    {
        StdoutCapture quiet;
        tditrace_exit(path_.c_str());
        const std::string out = quiet.finish();
        EXPECT_NE(out.find("adding the final entry"), std::string::npos) << out;
        EXPECT_NE(out.find("Done"), std::string::npos) << out;
        std::ifstream file(path_);
        Strings lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The recorder puts this in front of each mark's name, but not in front of TDITRACE_EXIT.
    const std::string pid_ = "[" + std::to_string(getpid()) + "]";
    std::string path_;
};

long long count(const Strings& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

TEST_F(TraceRecorder, NamedValuesAndEvents)
{
    init();
    const std::pair<long long, const char*> marks[]
        = {{1000, "fan=3"}, {2500, "fan=7"}, {4000, "fan=7"}, {5000, "fan=1"}};
    for (const auto& [time, text] : marks) {
        at(time);
        tditrace("%s", text);
    }
    const Strings lines = exitAndRead();
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "TIME 1000000");
    EXPECT_EQ(lines[1], "SPEED 100000000");
    EXPECT_EQ(lines.back(), "END");
    const std::string fan = pid_ + "fan";
    EXPECT_EQ(count(lines, "NAM 3 2000 " + fan), 1);
    EXPECT_EQ(count(lines, "NAM 7 1000 " + fan), 1);
    // A value is stored as its change from the one before, starting at 0: 3, 7, 7, 1 become STA 3,
    // STA 4, STA 0 and STO 6, the fall written as a positive number. Each mark also leaves an OCC
    // event at its time. The final entry stands 100000 microseconds after the clock's last
    // reading, here 5000 + 100000 = 105000.
    for (const char* line : {"STA 3 2000 1000 3", "STA 3 2000 2500 4", "STA 3 2000 4000 0",
             "STO 3 2000 5000 6", "OCC 7 1000 1000", "OCC 7 1000 2500", "OCC 7 1000 4000", "OCC 7 1000 5000",
             "NAM 7 1001 TDITRACE_EXIT", "OCC 7 1001 105000", "DSC 0 0 TDITRACE_EXIT"}) {
        EXPECT_EQ(count(lines, line), 1) << line;
    }
    // Twice, because fan was set to 7 by two marks.
    EXPECT_EQ(count(lines, "DSC 0 0 " + fan + "_7"), 2);
    // The value's record comes before the event's.
    const auto sta = std::find(lines.begin(), lines.end(), "STA 3 2000 1000 3");
    const auto occ = std::find(lines.begin(), lines.end(), "OCC 7 1000 1000");
    EXPECT_LT(sta, occ);
}

TEST_F(TraceRecorder, TextsThatWouldBreakTheFields)
{
    init();
    at(10);
    tditrace("p\tq");
    at(20);
    tditrace("x\ny");
    at(30);
    tditrace("level=%d", 5);
    const Strings lines = exitAndRead();
    // A tab or line feed inside a text becomes an underscore, so it cannot split a record. Event
    // numbers run from 1000 in order of first use: p_q, x_y, level and then the final entry with
    // 1003. Values have their own numbering from 2000, which is why level appears under both.
    for (const std::string& line : Strings {"DSC 0 0 " + pid_ + "p_q", "DSC 0 0 " + pid_ + "x_y",
             "OCC 7 1000 10", "OCC 7 1001 20", "STA 3 2000 30 5", "OCC 7 1002 30", "OCC 7 1003 100030"}) {
        EXPECT_EQ(count(lines, line), 1) << line;
    }
}

TEST_F(TraceRecorder, WithoutMarksOnlyTheFinalEntry)
{
    init();
    const Strings lines = exitAndRead();
    // Compares the whole file, so any extra or reordered line fails. With the clock still at its
    // start, the final entry falls at 100000.
    EXPECT_EQ(lines,
        (Strings {"TIME 1000000", "SPEED 100000000", "NAM 7 1000 TDITRACE_EXIT", "OCC 7 1000 100000",
            "DSC 0 0 TDITRACE_EXIT", "END"}));

    // The buffer is gone: marks are dropped and a second exit says so.
    tditrace("late");
    StdoutCapture capture;
    tditrace_exit(path_.c_str());
    EXPECT_EQ(capture.finish(), "No trace buffer to exit from.\n\r");
}

TEST_F(TraceRecorder, FullNameTablesSkipEntries)
{
    init();
    // One name more than the table holds: e0 to e199 take the numbers 1000 to 1199, and e200 finds
    // no room.
    for (int i = 0; i < 201; ++i) {
        at(i);
        tditrace("e%d", i);
    }
    const Strings lines = exitAndRead();
    EXPECT_EQ(count(lines, "NAM 7 1199 " + pid_ + "e199"), 1);
    EXPECT_EQ(count(lines, "OCC 7 1199 199"), 1);
    // Neither the 201st name nor the final entry's has room.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OCC", 0) == 0; }),
        200);
}

TEST_F(TraceRecorder, MarksFromSeveralThreadsAreAllKept)
{
    init();
    constexpr int kThreads = 4;
    constexpr int kMarks = 2000;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            // All threads use the same text, so their events share number 1000 and can be counted
            // together.
            for (int i = 0; i < kMarks; ++i) {
                sNow.fetch_add(1);
                tditrace("tick");
            }
        });
    }
    // All threads must be done before the exit, since marks made after it are dropped and the
    // count would fall short.
    for (std::thread& t : threads) {
        t.join();
    }
    const Strings lines = exitAndRead();
    // The final entry has a number of its own, so exactly 4 * 2000 = 8000 lines match. The space
    // after 1000 makes the comparison cover the whole number.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.rfind("OCC 7 1000 ", 0) == 0; }),
        kThreads * kMarks);
}

} // namespace
