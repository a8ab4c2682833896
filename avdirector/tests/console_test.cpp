// The console keyboard on a pseudo-terminal: raw mode while the program runs,
// the terminal as it was after it ends, by SIGINT (exit status 101) or
// normally.
#include "ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Owns both ends of the terminal: the test types at the master, and the child gets the slave as
// its keyboard.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        if (openpty(&_master, &_slave, nullptr, nullptr, nullptr) != 0) {
            // A constructor cannot return the failure, so -1 marks it for ok() and keeps the
            // destructor from closing anything.
            _master = _slave = -1;
        }
    }
    ~PseudoTerminal()
    {
        if (_master >= 0) {
            close(_master);
            close(_slave);
        }
    }
    // A copy would close the same two descriptors a second time.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return _master >= 0; }
    int slave() const { return _slave; }
    void type(const std::string& keys) const
    {
        ASSERT_EQ(write(_master, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // Settings belong to the terminal and not to a descriptor, so the test's own slave shows what
    // the child changed, even after the child has ended.
    termios settings() const
    {
        termios t {};
        tcgetattr(_slave, &t);
        return t;
    }

private:
    int _master = -1;
    int _slave = -1;
};

bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// All of these bits must be clear: ICANON would hold keys back until Enter, and ISIG would turn
// Ctrl-C into a signal.
bool isRaw(const termios& t)
{
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0;
}

TEST(ConsoleKeyboard, SigintRestoresTheTerminalAndExits101)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.settings();
    // Without this, a terminal that began raw would make the later raw check meaningless.
    ASSERT_FALSE(isRaw(before));

    ChildProcess probe({CONSOLE_PROBE, "signal"}, pty.slave());
    // The probe prints this after installing its handler and entering raw mode, so neither the
    // settings check nor the signal can come too early.
    ASSERT_TRUE(probe.waitForOutput("ready\n", 10s));
    EXPECT_TRUE(isRaw(pty.settings()));

    ASSERT_EQ(kill(probe.pid(), SIGINT), 0);
    const ChildExit result = probe.finish();
    // Death by an unhandled SIGINT would also end the probe; only a real exit carries the status
    // 101.
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 101);
    EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(ConsoleKeyboard, KeysArriveAloneAndNormalExitRestores)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.settings();

    ChildProcess probe({CONSOLE_PROBE, "keys"}, pty.slave());
    ASSERT_TRUE(probe.waitForOutput("ready\n", 10s));
    // Without Enter, each key is there at once; Ctrl-C is a byte, not SIGINT.
    pty.type("a");
    EXPECT_TRUE(probe.waitForOutput("key 97\n", 10s));
    pty.type("\x03");
    EXPECT_TRUE(probe.waitForOutput("key 3\n", 10s));
    // The probe returns from main on this key, so the restoring happens on the normal way out,
    // with no signal involved.
    pty.type("q");
    const ChildExit result = probe.finish();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("key 113\n"), std::string::npos) << result.output;
    EXPECT_TRUE(sameSettings(pty.settings(), before));
}

TEST(ConsoleKeyboard, InputAtEndGivesNoKey)
{
    const ChildExit result = runProgram({CONSOLE_PROBE, "eof"}, "");
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    // select reports end of input as readable, so readiness alone must not count as a key;
    // repeated reads show that the answer stays false.
    EXPECT_EQ(result.output, "false\nfalse\nfalse\n");
}

} // namespace
