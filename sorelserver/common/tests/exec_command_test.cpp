// Running the configuration's shell commands: output, wait status and the
// log lines an operator sees.
#include "RecordingSink.h"
#include "common/Log.h"
#include "common/utils/ExecCommand.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs small shell commands through execCommand and checks the returned status, the text added to
// the output string and the records logged. The status is the raw wait status: an exit code sits
// in the second byte, so exit 3 gives 3 * 256 = 768, while death by signal 9 gives 9.
TEST(ExecCommand, CollectsStandardOutputAndReturnsTheWaitStatus)
{
    struct Case {
        const char* command;
        int status;
        const char* output;
    };
    const Case table[] = {
        {"printf 'one\\ntwo\\n'", 0, "one\ntwo\n"},
        {"printf 'no line end'", 0, "no line end"},
        {"true", 0, ""},
        {"echo out; echo err >&2; exit 1", 256, "out\n"},
        {"exit 3", 768, ""},
        {"kill -9 $$", 9, ""},
    };
    for (const Case& c : table) {
        // The prefix shows that output is appended and the old content stays.
        std::string output = "kept:";
        EXPECT_EQ(utility::execCommand(c.command, &output), c.status) << c.command;
        EXPECT_EQ(output, std::string("kept:") + c.output) << c.command;
    }
}

TEST(ExecCommand, ReadsLongOutputWhole)
{
    std::string output;
    // 100000 bytes exceed the 64 KiB a Linux pipe holds by default, so one read cannot return them
    // all.
    ASSERT_EQ(utility::execCommand("head -c 100000 /dev/zero | tr '\\0' x; printf 'end'", &output), 0);
    EXPECT_EQ(output, std::string(100000, 'x') + "end");
}

TEST(ExecCommand, UncollectedOutputIsDrainedSoTheCommandEndsOnItsOwn)
{
    // Closing the pipe early would kill a chatty command with SIGPIPE and
    // report it as failed.
    EXPECT_EQ(utility::execCommand("head -c 200000 /dev/zero"), 0);
    EXPECT_EQ(utility::execCommand("echo ignored; exit 2"), 512);
}

TEST(ExecCommand, LogsCommandsOutputAndFailures)
{
    sorel::log::testing::RecordingSink sink;
    sorel::log::setLogLevel(sorel::log::LogLevel::TRACE);
    EXPECT_EQ(utility::execCommand("exit 2"), 512);
    std::string output;
    EXPECT_EQ(utility::execCommand("echo hi", &output), 0);
    // Restored before the comparison, as the level is shared by the whole process.
    sorel::log::setLogLevel(sorel::log::LogLevel::INFO);
    EXPECT_EQ(sink.lines(),
        (std::vector<std::string> {"TRACE [execCommand] > exit 2",
            "ERROR [execCommand] Error running cmd: exit 2", "TRACE [execCommand] > echo hi",
            "TRACE [execCommand] < hi\n"}));
}

} // namespace
