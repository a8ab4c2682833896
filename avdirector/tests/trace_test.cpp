// The trace is the controller's only way to the console: these tests pin its
// bytes (colours, line ends, the cut to one line buffer, the time stamp) and
// the result-code texts that messages carry.
#include "CaseName.h"
#include "ManualClock.h"
#include "StdoutCapture.h"
#include "qelAppEvents.h"
#include "qelErrors.h"
#include "qelTrace.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// The colour start takes five bytes and the reset four, so a red line spends nine bytes of the
// line buffer on colour. The long-line lengths further down count on that.
const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

class TraceTest : public testing::Test {
protected:
    // Opens the trace afresh for each test, since one of them closes the stream and several change
    // the mask. The flush sends out bytes still held by stdio, so they cannot turn up in a test's
    // capture. Under mask 0 console and error lines show, while a plain system line stays hidden.
    void SetUp() override
    {
        qelTrace_init("stdout");
        std::fflush(stdout);
        qelTrace_setModuleMask(0);
    }
};

// Prints one text through qelTrace and returns the bytes that came out and
// the count qelTrace reported.
std::pair<std::string, int> traceLine(int level, const std::string& text)
{
    StdoutCapture capture;
    // The text goes in as an argument of %s, so a percent sign in it would print as itself and not
    // start a conversion.
    const int count = qelTrace(level, "%s", text.c_str());
    return {capture.finish(), count};
}

// One trace call: the mask in force, the level and text passed in, and the exact bytes expected
// back. PrintTo makes GoogleTest show the case name in place of raw escape bytes.
struct LineCase {
    const char* name;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    int mask;
    int level;
    const char* text;
    std::string expected;
};

// TraceTest already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class TraceLineTest : public TraceTest, public testing::WithParamInterface<LineCase> { };

TEST_P(TraceLineTest, PrintsExactBytes)
{
    const LineCase& c = GetParam();
    qelTrace_setModuleMask(c.mask);
    const auto [out, count] = traceLine(c.level, c.text);
    EXPECT_EQ(out, c.expected);
    // The reported count includes what the trace adds: "abc\n" gives 5, its four characters and
    // the CR. A hidden line gives 0.
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
}

// One bit shared between level and mask is enough to show a line: SYSTEM | QUEUES passes a mask of
// QUEUES alone. In an error the colour reset goes before a final LF that still needs its CR, but
// after a line end that is already LF CR.
INSTANTIATE_TEST_SUITE_P(Lines, TraceLineTest,
    testing::Values(
        // A final LF becomes LF CR: the console keyboard keeps the terminal raw.
        LineCase {"ConsoleLf", 0, qelTrace_CONSOLE, "abc\n", "abc\n\r"},
        LineCase {"ConsoleCrLf", 0, qelTrace_CONSOLE, "abc\r\n", "abc\r\n"},
        LineCase {"ConsoleLfCr", 0, qelTrace_CONSOLE, "abc\n\r", "abc\n\r"},
        LineCase {"ConsoleNoLineEnd", 0, qelTrace_CONSOLE, "abc", "abc"},
        LineCase {"ConsoleTwoLf", 0, qelTrace_CONSOLE, "abc\n\n", "abc\n\n\r"},
        // Text after an inner line feed is kept whole, never overwritten by
        // a carriage return.
        LineCase {"InnerLfKeepsLastChar", 0, qelTrace_CONSOLE, "abc\nd", "abc\nd"},
        LineCase {"ErrorLf", 0, qelTrace_ERROR, "failed\n", kRed + "failed" + kReset + "\n\r"},
        LineCase {"ErrorNoLineEnd", 0, qelTrace_ERROR, "failed", kRed + "failed" + kReset},
        LineCase {"ErrorLfCr", 0, qelTrace_ERROR, "Error: x\n\r", kRed + "Error: x\n\r" + kReset},
        LineCase {"Mask0HidesSystem", 0, qelTrace_SYSTEM, "abc\n", ""},
        LineCase {"EntryMaskShowsHost", 0xC40, qelTrace_HOST, "abc\n", "abc\n\r"},
        LineCase {"EntryMaskHidesI2c", 0xC40, qelTrace_LEVEL_I2C, "abc\n", ""},
        LineCase {"StartupMaskHidesHost", 0x2000, qelTrace_HOST, "abc\n", ""},
        LineCase {"AnyLevelBitShows", qelTrace_QUEUES, qelTrace_SYSTEM | qelTrace_QUEUES, "abc\n", "abc\n\r"},
        LineCase {"ErrorAlwaysShown", 0x10, qelTrace_ERROR, "e\n", kRed + "e" + kReset + "\n\r"}),
    CaseName {});

TEST_F(TraceTest, ErrorFailedIsExactBytes)
{
    const auto [out, count] = traceLine(qelTrace_ERROR, "failed\n");
    // Spelled in hex so that a wrong kRed or kReset cannot hide on both sides of the comparison.
    // The literal has to be split around "failed": a hex escape takes every hex digit that
    // follows, so \x6D would swallow the f and the a.
    const std::string expected = "\x1B\x5B\x33\x31\x6D"
                                 "failed"
                                 "\x1B\x5B\x30\x6D\x0A\x0D";
    EXPECT_EQ(out, expected);
}

// The reset follows the line end here, the same layout as the ErrorLfCr case, where the text ends
// in LF CR.
TEST_F(TraceTest, ConErrorIsRedWithLfCrInsideTheColour)
{
    StdoutCapture capture;
    ConError(ErrorCode_TIMEOUT);
    EXPECT_EQ(capture.finish(), kRed + "Error: TIMEOUT\n\r" + kReset);
}

TEST_F(TraceTest, TimeStampLeadsTheLineInsideTheColour)
{
    ManualClock clock;
    clock.set(65432);
    // The TIME bit only adds the stamp; the console and error lines would print without it.
    qelTrace_setModuleMask(qelTrace_TIME);
    EXPECT_EQ(traceLine(qelTrace_CONSOLE, "hello\n").first, "65.432: hello\n\r");
    EXPECT_EQ(traceLine(qelTrace_ERROR, "failed\n").first, kRed + "65.432: failed" + kReset + "\n\r");
    // Below one second the stamp still has a leading 0, and the milliseconds are padded to three
    // digits: 7 becomes 0.007.
    clock.set(7);
    EXPECT_EQ(traceLine(qelTrace_CONSOLE, "x").first, "0.007: x");
}

// The stamp prints under mask 0, so it does not depend on the TIME bit, and with no line end it
// gets no CR.
TEST_F(TraceTest, ConTimeStampSplitsSecondsAndMilliseconds)
{
    ManualClock clock;
    clock.set(7005);
    StdoutCapture capture;
    ConTimeStamp();
    EXPECT_EQ(capture.finish(), "@ 7.005: ");
}

TEST_F(TraceTest, FlushPrintsAHiddenLevel)
{
    // Mask 0 alone would hide the system level; the FLUSH bit forces the line out and puts the
    // word "flushing" straight in front of it, with no separator.
    const auto [out, count] = traceLine(qelTrace_FLUSH | qelTrace_SYSTEM, "abc\n");
    EXPECT_EQ(out, "flushingabc\n\r");
}

TEST_F(TraceTest, FirstLineWithoutAStreamDefaultsToStdout)
{
    const std::string file = testing::TempDir() + "trace_test_file.txt";
    ASSERT_EQ(qelTrace_init(file.c_str()), 0);
    qelTrace(qelTrace_CONSOLE, "to the file\n");
    // Closing comes before the read, so the text has left the stdio buffer. It also leaves the
    // trace without a stream, which the last check needs.
    qelTrace_term();
    std::FILE* in = std::fopen(file.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, in);
    std::fclose(in);
    std::remove(file.c_str());
    EXPECT_EQ(std::string(buf, n), "to the file\n\r");

    // The notice and the caller's text come out as one run of bytes, because the notice has no
    // line end of its own. The next test's SetUp opens the trace again.
    EXPECT_EQ(traceLine(qelTrace_CONSOLE, "x").first,
        "qelTrace() found qelTrace_fp NULL!!  Defaulting to stdout.x");
}

// Whatever the text, the finished line (colour, stamp, added CR) fits the
// 1024-byte line buffer with its terminator.
struct LongCase {
    const char* name;
    friend void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }
    int level;
    bool timeStamp;
    // The length counts the final LF: finalLf replaces the last x and does not lengthen the text.
    std::size_t textLength;
    bool finalLf;
};

class TraceLongTest : public TraceTest, public testing::WithParamInterface<LongCase> { };

TEST_P(TraceLongTest, LineFitsTheBuffer)
{
    const LongCase& c = GetParam();
    ManualClock clock(123);
    // This reading gives the stamp "4000000.123: ", 13 characters. Seven digits of seconds is the
    // widest a 32-bit millisecond count can reach, so the stamped rows test the tightest fit.
    clock.set(4'000'000'123ull);
    qelTrace_setModuleMask(c.timeStamp ? qelTrace_TIME : 0);
    std::string text(c.textLength, 'x');
    if (c.finalLf) {
        text.back() = '\n';
    }
    const auto [out, count] = traceLine(c.level, text);
    EXPECT_LE(out.size(), QEL_TRACE_LINE_SIZE - 1);
    EXPECT_EQ(count, static_cast<int>(out.size()));
    // The cut takes only what does not fit.
    EXPECT_GE(out.size(), std::min<std::size_t>(c.textLength, QEL_TRACE_LINE_SIZE - 20));
    if (c.level == qelTrace_ERROR) {
        // A search from the end limited to position 0 is a starts-with test. The reset must
        // survive the cut as well, or the terminal would stay red after a long error.
        EXPECT_EQ(out.rfind(kRed, 0), 0u);
        EXPECT_NE(out.find(kReset), std::string::npos);
    }
}

// The limits follow from 1023 usable bytes. A console text of 1022 is 1021 characters, LF and the
// added CR, which makes 1023. An error of 1013 is 1012 characters, LF, CR and nine colour bytes,
// again 1023; at 1014 one character has to go.
INSTANTIATE_TEST_SUITE_P(Lengths, TraceLongTest,
    testing::Values(LongCase {"Console2000", qelTrace_CONSOLE, false, 2000, false},
        LongCase {"Console2000Lf", qelTrace_CONSOLE, false, 2000, true},
        LongCase {"Console2000Stamped", qelTrace_CONSOLE, true, 2000, true},
        LongCase {"Error2000", qelTrace_ERROR, false, 2000, false},
        LongCase {"Error2000Lf", qelTrace_ERROR, false, 2000, true},
        LongCase {"Error2000Stamped", qelTrace_ERROR, true, 2000, true},
        LongCase {"ConsoleJustFitsWithLf", qelTrace_CONSOLE, false, 1022, true},
        LongCase {"ErrorJustFitsWithLf", qelTrace_ERROR, false, 1013, true},
        LongCase {"ErrorOneOverWithLf", qelTrace_ERROR, false, 1014, true}),
    CaseName {});

// Takes the two longest texts that fit and compares their whole content, where the length cases
// above would accept a line that lost its CR.
TEST_F(TraceTest, LongestLinesKeepTheirLineEnd)
{
    std::string text(1021, 'x');
    text += '\n';
    EXPECT_EQ(traceLine(qelTrace_CONSOLE, text).first, std::string(1021, 'x') + "\n\r");
    std::string error(1012, 'e');
    error += '\n';
    const std::string out = traceLine(qelTrace_ERROR, error).first;
    EXPECT_EQ(out, kRed + std::string(1012, 'e') + kReset + "\n\r");
    EXPECT_EQ(out.size(), QEL_TRACE_LINE_SIZE - 1);
}

// The rows sample both ends of the gaps in the numbering, such as 18 and 22 or 46 and 82. Some
// codes that have an enumerator, 1 and 3 among them, still read NOT DEFINED here.
TEST(ErrorCodeText, ShortTextsAreTheConsoleTable)
{
    const std::pair<int, const char*> table[] = {{0, "NO_ERROR"}, {1, "NOT DEFINED"}, {2, "TRUE"},
        {3, "NOT DEFINED"}, {4, "NOT_SUPPORTED"}, {5, "NOT_IMPLEMENTED"}, {6, "INVALID_PARAMETER"},
        {7, "INCONSISTENT_PARAMETERS"}, {8, "INVALID NUMBER OF PARAMETERS"}, {9, "INVALID_SELECTION"},
        {10, "INVALID_CHECKSUM"}, {11, "INVALID_RESULT"}, {12, "OPERATION_NOT_PERMITTED"}, {13, "TIMEOUT"},
        {14, "BUSY"}, {15, "OPERATION_ERROR"}, {16, "INITIALIZATION_FAILED"},
        {17, "HMRDY indicates not ready"}, {18, "NOT DEFINED"}, {22, "NOT DEFINED"}, {23, "I2C_READ_ERROR"},
        {24, "I2C_WRITE_ERROR"}, {25, "NOT DEFINED"}, {26, "I2C_WR_ADDR_NOT_ACK"},
        {27, "I2C_WR_DATA_NOT_ACK"}, {28, "I2C_ARBITRATION_LOST"}, {29, "I2C_RD_ADDR_NOT_ACK"},
        {30, "I2C_MSTR_START_FAILED"}, {31, "NOT DEFINED"}, {35, "I2C_UNKNOWN"}, {44, "NOT DEFINED"},
        {45, "INFO_NOT_AVAILABLE"}, {46, "NOT DEFINED"}, {82, "NOT DEFINED"}, {83, "NOT DEFINED"},
        {65534, "NOT DEFINED"}, {65535, "UNKNOWN_ERROR"}};
    for (const auto& [code, text] : table) {
        // A fresh buffer of the declared size for each code, as the caller has to supply the room
        // for the text.
        char buf[QEL_ERROR_TEXT_SIZE];
        EXPECT_STREQ(toStr(static_cast<ErrorCode_t>(code), buf), text) << code;
    }
}

// Unlike the short texts, this table names codes such as 1, 3 and 18. Past 82 only 65535 has a
// name, and -1 is not taken for it.
TEST(ErrorCodeText, EnumeratorNamesFollowTheNumbering)
{
    const std::pair<int, const char*> table[]
        = {{0, "ErrorCode_NO_ERROR"}, {1, "ErrorCode_ERROR"}, {2, "ErrorCode_TRUE"}, {3, "ErrorCode_FALSE"},
            {18, "ErrorCode_A_and_B_NOT_RESPONDING"}, {23, "ErrorCode_I2C_READ_ERROR"},
            {44, "ErrorCode_GPIO_ERROR_FAILED"}, {73, "ErrorCode_INVALID_CONFIGURATON"},
            {82, "ErrorCode_BAD_PACKET"}, {65535, "ErrorCode_UNKNOWN_ERROR"}, {83, "Unenumerated error"},
            {-1, "Unenumerated error"}, {65534, "Unenumerated error"}};
    for (const auto& [code, text] : table) {
        EXPECT_STREQ(qelTrace_errorToString(code), text) << code;
    }
}

// Events 43 and 54 are real enumerators, yet they read NOT DEFINED like the unused number 58.
TEST(AppEventText, OnlyThreeEventsHaveText)
{
    const std::pair<int, const char*> table[] = {{0, "NONE"}, {1, "CHECK_ACTIVITY"}, {2, "NOT DEFINED"},
        {43, "NOT DEFINED"}, {54, "NOT DEFINED"}, {57, "UNKNOWN"}, {58, "NOT DEFINED"}};
    for (const auto& [event, text] : table) {
        char buf[QEL_APP_EVENT_TEXT_SIZE];
        EXPECT_STREQ(toStr(static_cast<AppEvent_t>(event), buf), text) << event;
    }
}

// Event numbers travel in queues and logs; they must keep their places.
static_assert(AppEvent_AVXIO_INPUT_AUDIO_MUTE_CHG == 4 && AppEvent_AVXIO_ALERT_SAFE_MODE_ACTIVE == 20);
static_assert(AppEvent_HPD_HI == 43 && AppEvent_ALSA_NEW_RATE == 54 && AppEvent_UNKNOWN == 57);
// The tables above use bare numbers, so these checks tie them to the enumerators: one inserted in
// the middle would shift the later ones and stop the build.
static_assert(
    ErrorCode_INFO_NOT_AVAILABLE == 45 && ErrorCode_BAD_PACKET == 82 && ErrorCode_UNKNOWN_ERROR == 65535);

} // namespace
