// The VRX service menus end to end: the controller on the simulated board
// with the QDM and VRX models, its keyboard a pseudo-terminal. While a menu
// is current the menu reads every key; only what is typed at the
// controller's own line reaches the QDM module.
#include "BoardSimProcess.h"
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kConsole[] = "/mq__console";
constexpr char kMso[] = "/mq__mso";

class VrxMenusConsoleTest : public testing::Test {
protected:
    void SetUp() override
    {
        mq_unlink(kConsole);
        mq_unlink(kMso);
        mq_attr attr {};
        attr.mq_maxmsg = 100;
        attr.mq_msgsize = 1024;
        _console = mq_open(kConsole, O_RDWR | O_CREAT | O_EXCL, 0660, &attr);
        ASSERT_NE(_console, static_cast<mqd_t>(-1)) << "errno " << errno;
        ASSERT_EQ(openpty(&_master, &_slave, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        close(_master);
        close(_slave);
        mq_close(_console);
        mq_unlink(kConsole);
        mq_unlink(kMso);
    }

    // One key per main-loop pass, as a person types.
    void type(const std::string& keys)
    {
        for (char key : keys) {
            ASSERT_EQ(write(_master, &key, 1), 1);
            std::this_thread::sleep_for(25ms);
        }
    }
    // All the keys in one write, as a terminal sends a function key.
    void typeAtOnce(const std::string& keys)
    {
        ASSERT_EQ(write(_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    std::vector<std::string> qdmReceived() { return board.log("note i2c 2 0x29: command "); }

    boardsim::BoardSimProcess board {{"attach 2 0x29 qdm", "device 2 0x29 version 160 151", "attach 1 0x5C vrx"}};
    mqd_t _console = static_cast<mqd_t>(-1);
    int _master = -1;
    int _slave = -1;
};

TEST_F(VrxMenusConsoleTest, AMenuTakesEveryKeyUntilItIsLeft)
{
    // The test runs on one thread; the child inherits the variable.
    setenv("VERDANE_BOARD_SIM", board.seamSocket().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    ChildProcess controller({AVDIRECTOR}, _slave);
    unsetenv("VERDANE_BOARD_SIM"); // NOLINT(concurrency-mt-unsafe)
    ASSERT_TRUE(controller.waitForOutput("Entered mainEvent", 10s));

    type("vrxevm\r");
    // F1's five bytes arrive together; none may reach the controller's line.
    typeAtOnce("\033[11~");
    ASSERT_TRUE(controller.waitForOutput("Status Prints restored.", 10s));
    type("x\r");
    type("xyz 1\r");
    ASSERT_TRUE(controller.waitForOutput("Process command 'xyz 1' from STDIN.", 10s));
    type("q\r");
    const ChildExit result = controller.finish();
    EXPECT_EQ(result.status, 103) << result.output;

    const std::string& out = result.output;
    const std::size_t detected = out.find("Detected ver:62 sw:55.3");
    EXPECT_NE(detected, std::string::npos) << out;
    EXPECT_NE(out.find("VRX-VAZ: Status Change Prints disabled.", detected), std::string::npos) << out;
    EXPECT_EQ(qdmReceived(), std::vector<std::string> {"note i2c 2 0x29: command \"xyz 1\""});
}

} // namespace
