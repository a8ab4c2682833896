// The avDirector program from outside, inside the sandbox: the relay puts
// standard input on /mq__console byte for byte, a missing queue ends the
// program with status 255, the options take effect in order, and SIGINT
// ends it with status 101.
#include "BoardSimProcess.h"
#include "CaseName.h"
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The name is shared between processes, which is how the tests and the program meet on one queue.
// Two runs at the same time would take each other's messages.
constexpr char kQueue[] = "/mq__console";
const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

// The bytes include the NUL that the relay sends along, which std::string can hold. The default
// comparison covers priority as well as bytes.
struct Message {
    std::string bytes;
    unsigned priority;
    bool operator==(const Message&) const = default;
};

// Lets a failed comparison print messages in readable form. Hex makes the line feed and the NUL
// visible: "a\n" with its NUL at priority 1 prints as "prio 1 [61 0A 00 ]".
std::ostream& operator<<(std::ostream& os, const Message& m)
{
    os << "prio " << m.priority << " [";
    // Taking the characters as unsigned keeps bytes from 0x80 up at two digits, which is all that
    // hex has room for besides the blank and the terminator.
    for (unsigned char c : m.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", c);
        os << hex;
    }
    return os << "]";
}

class EntryTest : public testing::Test {
protected:
    // A queue outlives the processes that use it, so one left by an interrupted run is removed
    // first. The result is ignored because usually there is none to remove.
    void SetUp() override { mq_unlink(kQueue); }
    void TearDown() override { mq_unlink(kQueue); }

    // Makes /mq__console as the unit's services do: 100 messages of 1024 bytes.
    static void createQueue(long depth = 100, long size = 1024)
    {
        mq_attr attr {};
        attr.mq_maxmsg = depth;
        attr.mq_msgsize = size;
        // O_EXCL makes an existing queue an error, so a test cannot run on a queue with other
        // limits than it asked for. Linux may refuse an unprivileged process a depth above its
        // configured maximum.
        const mqd_t q = mq_open(kQueue, O_RDWR | O_CREAT | O_EXCL, 0660, &attr);
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << std::strerror(errno);
        // Closing gives up the descriptor; the queue itself stays for the program to open until it
        // is unlinked.
        mq_close(q);
    }

    // Up to `most` messages in the order they are taken, waiting up to
    // `wait` for each one.
    static std::vector<Message> take(std::size_t most, std::chrono::seconds wait)
    {
        std::vector<Message> messages;
        const mqd_t q = mq_open(kQueue, O_RDONLY);
        if (q == static_cast<mqd_t>(-1)) {
            ADD_FAILURE() << "cannot open the queue: " << std::strerror(errno);
            return messages;
        }
        mq_attr attr {};
        mq_getattr(q, &attr);
        // The buffer must hold the queue's largest message, or the receive call fails whatever the
        // length of the message waiting.
        std::vector<char> buf(static_cast<std::size_t>(attr.mq_msgsize));
        while (messages.size() < most) {
            // mq_timedreceive() takes an absolute time on the realtime clock. Computing it anew in
            // every round gives each message the full wait.
            timespec deadline {};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_sec += wait.count();
            unsigned prio = 0;
            // A message that is already queued is returned even when the deadline has passed, so a
            // wait of 0 empties the queue without blocking.
            const ssize_t n = mq_timedreceive(q, buf.data(), buf.size(), &prio, &deadline);
            // A timeout is the normal end here, and other errors end the loop as well. The caller
            // then sees fewer messages than it expected.
            if (n < 0) {
                break;
            }
            // Built from the received length, because the text ends in a NUL that must be kept.
            messages.push_back({std::string(buf.data(), static_cast<std::size_t>(n)), prio});
        }
        mq_close(q);
        return messages;
    }

    // Everything waiting on the queue.
    static std::vector<Message> takeAll() { return take(SIZE_MAX, 0s); }

    // Runs the program on a simulated board of its own (the full profile).
    static ChildExit run(std::vector<std::string> args, const std::string& input = "")
    {
        args.insert(args.begin(), AVDIRECTOR);
        // Has to live until the program has ended, as the program talks to this board through its
        // socket.
        const boardsim::BoardSimProcess board(boardsim::BoardSimProcess::boardFile("unit"));
        // The child inherits the environment, so this must be set before runProgram(). It is
        // removed again afterwards so that it does not reach later children.
        setenv("VERDANE_BOARD_SIM", board.seamSocket().c_str(), 1);
        ChildExit result = runProgram(args, input);
        unsetenv("VERDANE_BOARD_SIM");
        return result;
    }
};

// The message the relay should send for a text: the text, a NUL and priority 1.
Message msg(const std::string& text)
{
    return {text + std::string(1, '\0'), 1};
}

TEST_F(EntryTest, RelayForwardsALineWithItsLineFeedAndNul)
{
    createQueue();
    const ChildExit result = run({"-relay"}, "mv -30\n");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.output;
    // The line feed is part of the forwarded text, which is why the closing "<" appears on the
    // next line.
    EXPECT_NE(result.output.find("FORWARDING: >mv -30\n<\n\r"), std::string::npos) << result.output;

    // Spelled out byte by byte instead of through msg(). The length of 8 is given because a string
    // made from the bare literal would stop before the NUL.
    const std::vector<Message> expected = {{std::string("\x6D\x76\x20\x2D\x33\x30\x0A\x00", 8), 1}};
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(EntryTest, RelayForwardsEveryLineInOrderCuttingLongOnes)
{
    createQueue();
    const std::string longLine(1500, 'x');
    // The input also has an empty line, which goes out as a lone line feed, and a last line
    // without a line feed, which goes out without one. The 1500 characters split into 1023 and
    // 477, and the line feed travels with the second piece.
    const ChildExit result = run({"-relay"}, "a\nbb\n\n" + longLine + "\nlast");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.output;
    // A line longer than the 1024-byte buffer goes out in pieces of at most
    // 1023 characters, each a whole message the controller can take.
    const std::vector<Message> expected = {msg("a\n"), msg("bb\n"), msg("\n"), msg(std::string(1023, 'x')),
        msg(std::string(477, 'x') + "\n"), msg("last")};
    EXPECT_EQ(takeAll(), expected);
}

TEST_F(EntryTest, RelayReportsAFailedSendAndGoesOn)
{
    // Messages may have 16 bytes here. "short\n" with its NUL takes 7 and fits, while 20
    // characters with line feed and NUL take 22 and are refused.
    createQueue(10, 16);
    const ChildExit result = run({"-relay"}, "short\n" + std::string(20, 'y') + "\nok\n");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.output;
    // The queue ID is not known in advance, so the text before it and the text after it are looked
    // for separately.
    EXPECT_NE(result.output.find(kRed + "cmdRelay:  Error queuing message to UI queue '/mq__console', ID "),
        std::string::npos)
        << result.output;
    // Error 90 is EMSGSIZE on Linux.
    EXPECT_NE(result.output.find(". errno 90: Message too long" + kReset + "\n\r"), std::string::npos)
        << result.output;
    // The refused line is dropped whole and the one after it still arrives; the exit status stays
    // 0.
    const std::vector<Message> expected = {msg("short\n"), msg("ok\n")};
    EXPECT_EQ(takeAll(), expected);
}

// One way of starting the program without a queue. The caller is the function name that the error
// message must begin with.
struct MissingQueueCase {
    const char* name;
    friend void PrintTo(const MissingQueueCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    const char* caller;
};

class MissingQueueTest : public EntryTest, public testing::WithParamInterface<MissingQueueCase> { };

TEST_P(MissingQueueTest, PrintsTheErrorInRedAndExits255)
{
    // The queue is missing because SetUp() removed it and nothing here creates it. Error 2 is
    // ENOENT, whose text is expected on the second red line.
    const MissingQueueCase& c = GetParam();
    const ChildExit result = run(c.args, "mv -30\n");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255) << result.output;
    const std::string expected = kRed + c.caller + ": Error 2 creating UI queue /mq__console" + kReset
        + "\n\r" + kRed + "Error No such file or directory." + kReset + "\n\r";
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingQueueTest,
    testing::Values(MissingQueueCase {"Relay", {"-relay"}, "cmdRelay()"},
        MissingQueueCase {"Controller", {}, "createSharedResources()"},
        MissingQueueCase {"ControllerWithTraceLevel", {"-tl40"}, "createSharedResources()"}),
    CaseName {});

// One run with its options and what must come of it. With queue false no queue is made, and
// forwarded is not looked at.
struct OptionRunCase {
    const char* name;
    friend void PrintTo(const OptionRunCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    bool queue;
    int status;
    std::vector<std::string> printedInOrder;
    std::vector<std::string> neverPrinted;
    std::vector<Message> forwarded;
    // Standard input: typed keys for the controller, lines for the relay.
    std::string input = "x\n";
};

class OptionRunTest : public EntryTest, public testing::WithParamInterface<OptionRunCase> { };

TEST_P(OptionRunTest, OptionsTakeEffectInOrder)
{
    const OptionRunCase& c = GetParam();
    if (c.queue) {
        createQueue();
    }
    const ChildExit result = run(c.args, c.input);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status) << result.output;
    // Each text is searched for after the end of the one before, which checks the order too. When
    // a text is missing the position stays put, so the remaining ones are still checked.
    std::size_t from = 0;
    for (const auto& text : c.printedInOrder) {
        const std::size_t at = result.output.find(text, from);
        EXPECT_NE(at, std::string::npos) << "missing or out of order: " << text << "\nin:\n" << result.output;
        from = at == std::string::npos ? from : at + text.size();
    }
    for (const auto& text : c.neverPrinted) {
        EXPECT_EQ(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;
    }
    // Without a queue takeAll() would itself report a failure. For the controller cases the
    // expected list is empty, so nothing may be left on the queue.
    if (c.queue) {
        EXPECT_EQ(takeAll(), c.forwarded);
    }
}

const std::string kBanner = "\n\n" + std::string(78, '*') + "\n\r";
// The controller ends its start-up and ends on the typed word q.
const std::string kLoopEntered = "Watchdog is enabled at 20 seconds.\n\r";
// Printed when the typed q is taken. Finding it after kLoopEntered shows that the controller was
// up before it ended.
const std::string kQuit = "Received the 'q' command.  Exiting.\n\r";
// The word ends in a carriage return for the controller, whereas the test shell case below sends a
// line feed.
const std::string kTypedQuit = "q\r";
// A firmware file without "_vVV.RR.rr" in its name is refused before the
// module is touched.
const std::string kFirmwareRefused = "updateViaFlashwriter error:NOT DEFINED at step:9";

// "-relay" and "-test" take over the run, so an option after "-relay" is not even echoed.
// "-fw_hdmi" needs a file name after it and is unknown as the last argument, though it is accepted
// with a suffix such as X; "-testX" is not. An unknown option or a bad trace level is reported and
// the controller starts all the same, ending with 103.
INSTANTIATE_TEST_SUITE_P(Options, OptionRunTest,
    testing::Values(
        OptionRunCase {"TraceLevelBeforeRelay", {"-tl1f", "-relay"}, true, 0,
            {kBanner, "arg1: -tl1f", "Setting trace level to 0x1f.\r\n", "arg2: -relay",
                "cmdRelay() Opened the UI queue '/mq__console', O_RDWR, ID ", "FORWARDING: >x\n<"},
            {}, {msg("x\n")}},
        OptionRunCase {"TraceLevelAfterRelayIsNeverRead", {"-relay", "-tl1f"}, true, 0,
            {"arg1: -relay", "FORWARDING: >x\n<"}, {"Setting trace level", "arg2"}, {msg("x\n")}},
        OptionRunCase {"TraceLevelNotHex", {"-tlzz"}, true, 103,
            {"No trace level recognized.  sytax: -tl40 to set trace level 0x40.\n\r",
                "createSharedResources() Opened the UI queue '/mq__console', O_RDWR, ID ", kLoopEntered, kQuit},
            {"Setting trace level"}, {}, kTypedQuit},
        OptionRunCase {"FirmwareAsLastIsUnknown", {"-fw_hdmi"}, true, 103,
            {"Unknown option: -fw_hdmi\n\r", "createSharedResources() Opened", kLoopEntered, kQuit},
            {"FWVRX", "SKIPPING"}, {}, kTypedQuit},
        OptionRunCase {"TestXIsUnknown", {"-testX"}, true, 103,
            {"Unknown option: -testX\n\r", "createSharedResources() Opened", kLoopEntered, kQuit},
            {"testShell"}, {}, kTypedQuit},
        OptionRunCase {"FirmwareNeedsNoQueue", {"-fw_hdmiX", "f.hex"}, false, 255,
            {"FWVRX fname >f.hex<\n",
                "\033[35mSKIPPING CALL TO createSharedResources() to program HDMI.\033[0m\n\r", kFirmwareRefused,
                "!! HDMI firmware update FAILED, exiting.\n"},
            {"Error 2", "Unknown option", kLoopEntered}, {}},
        OptionRunCase {"TestShellInsteadOfTheController", {"-test"}, false, 103,
            {"arg1: -test", "Entering test shell.\n", ":>", "exiting debug shell.\n"},
            {"createSharedResources", kLoopEntered}, {}, "q\n"}),
    CaseName {});

TEST_F(EntryTest, SigintEndsARelayWaitingOnATerminalWith101)
{
    createQueue();
    int master = -1;
    int slave = -1;
    // A terminal stays open after the line is read, so the relay goes on waiting. With the plain
    // input of the other tests it would reach the end and exit 0 before a signal could be sent.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ChildProcess relay({AVDIRECTOR, "-relay"}, slave);
    // Waits until the queue is open, so the signal cannot arrive during start-up.
    ASSERT_TRUE(relay.waitForOutput("cmdRelay() Opened the UI queue", 10s));
    // The relay reads the terminal a line at a time; once the line is on the
    // queue it is back waiting for the next one.
    ASSERT_EQ(write(master, "vol 5\n", 6), 6);
    const std::vector<Message> expected = {msg("vol 5\n")};
    // Blocks until the line has come through, which shows that the relay was working before it
    // gets the signal.
    EXPECT_EQ(take(1, 10s), expected);

    ASSERT_EQ(kill(relay.pid(), SIGINT), 0);
    const ChildExit result = relay.finish();
    // The program must end through its own exit with 101; death by the signal itself would leave
    // this false.
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 101) << result.output;
    // Both ends stay open until the relay has finished, since closing the master earlier would
    // hang up its terminal and could end it in another way.
    close(master);
    close(slave);
}

} // namespace
