// The GPIO layer on the simulated board: the sysfs writes each call makes
// (the simulator's log), the levels it reads, and its edge waits.
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "qelGpio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Each test drives the GPIO calls against the simulator and then compares the log for one pin.
// Comparing the whole list, not just searching it, also catches extra writes and a wrong order.
class GpioTest : public SimulatedBoard {
protected:
    // The trailing space ends the pin number, so a query for pin 13 would not pick up the lines of
    // pin 131.
    Strings lineLog(int pin) { return sim.log("gpio " + std::to_string(pin) + " "); }
};

TEST_F(GpioTest, FirstWriteExportsAndMakesAnOutputLaterWritesOnlySetTheValue)
{
    EXPECT_EQ(qelWriteGpio(192, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(lineLog(192), (Strings {"gpio 192 export", "gpio 192 direction out", "gpio 192 value 1"}));
    // Clearing the log here means the next expectation sees the second call alone: the pin is
    // already exported and an output, so one value write is enough.
    sim.clearLog();
    EXPECT_EQ(qelWriteGpio(192, 0), ErrorCode_NO_ERROR);
    EXPECT_EQ(lineLog(192), Strings {"gpio 192 value 0"});
}

TEST_F(GpioTest, ReadingAnOutputMakesItAnInputAndTheNextWriteAnOutputAgain)
{
    // The output is driven low first, so the 1 read below can't be the value just written; it has
    // to come from the board after the switch to input.
    ASSERT_EQ(qelWriteGpio(192, 0), ErrorCode_NO_ERROR);
    sim.clearLog();
    EXPECT_EQ(qelReadGpio(192), 1); // an input reads what the board drives: pulled high
    EXPECT_EQ(lineLog(192), Strings {"gpio 192 direction in"});
    sim.clearLog();
    EXPECT_EQ(qelWriteGpio(192, 1), ErrorCode_NO_ERROR);
    // Turning the pin round again needs no second export, only the direction and then the value.
    EXPECT_EQ(lineLog(192), (Strings {"gpio 192 direction out", "gpio 192 value 1"}));
}

TEST_F(GpioTest, ReadGivesTheBoardsLevel)
{
    // Both levels are tried, so a read that returned a constant would fail one of the two.
    sim.must("gpio set 224 0");
    EXPECT_EQ(qelReadGpio(224), 0);
    sim.must("gpio set 224 1");
    EXPECT_EQ(qelReadGpio(224), 1);
}

TEST_F(GpioTest, DirectionFileThatAppearsLateIsWaitedFor)
{
    // The delay makes the direction file missing right after the export. The write still has to
    // succeed, with the same three log lines as without a delay and no repeated export.
    sim.must("gpio export-delay 50");
    EXPECT_EQ(qelWriteGpio(266, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(lineLog(266), (Strings {"gpio 266 export", "gpio 266 direction out", "gpio 266 value 1"}));
}

TEST_F(GpioTest, DirectionFileThatNeverAppearsFailsWithNoDirection)
{
    // This delay is far longer than the write is prepared to wait, so the call gives up with an
    // error instead of blocking the test.
    sim.must("gpio export-delay 600000");
    StdoutCapture capture;
    EXPECT_EQ(qelWriteGpio(267, 1), ErrorCode_GPIO_ERROR_NO_DIRECTION);
    const std::string out = capture.finish();
    // Two layers report the failure: the inner one names the pin, the outer one prints the code in
    // hex. Searching for each text leaves room for other output around them.
    EXPECT_NE(out.find("qelGpio_setSysFS_state returns NO_DIRECTION for pin 267."), std::string::npos) << out;
    EXPECT_NE(out.find("qelWriteGpio: qelGpio_setSysFS_state returns 0x28."), std::string::npos) << out;
}

TEST_F(GpioTest, EdgeWaitReturnsTheLevelWhenTheBoardTogglesTheLine)
{
    // The wait below blocks this thread, so the level has to change from another one. It holds
    // back until the client is in poll, because a change made before the edge is set up could be
    // missed. If the client never gets there, the line stays put and the wait ends at its 5000
    // limit.
    std::thread board([this] {
        if (waitForClient("waiting in poll")) {
            sim.must("gpio set 131 0");
        }
    });
    int value = -1;
    const ErrorCode_t err = qelGpio_waitForEdge(131, qelGpio_INTERRUPT_FALLING_EDGE, 5000, &value);
    // The join comes before any check, since a std::thread destroyed while still joinable
    // terminates the program.
    board.join();
    EXPECT_EQ(err, ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0);
    // The last entry comes from the simulator's own set command. Its place after the edge write
    // shows that the edge was armed before the level moved.
    EXPECT_EQ(lineLog(131),
        (Strings {"gpio 131 export", "gpio 131 direction in", "gpio 131 edge falling",
            "gpio 131 level 0 by control"}));
}

TEST_F(GpioTest, EdgeWaitTimesOutOnAQuietLine)
{
    int value = -1;
    EXPECT_EQ(qelGpio_waitForEdge(130, qelGpio_INTERRUPT_BOTH_EDGES, 20, &value), ErrorCode_TIMEOUT);
    // The starting -1 is still there, so a timeout leaves the caller's value untouched.
    EXPECT_EQ(value, -1);
}

TEST_F(GpioTest, MultiWaitTakesThreePinsAndRefusesFour)
{
    const int pins[] = {258, 133, 139, 0};
    // The fourth pin is 0 but has a real edge, and it still counts towards the limit. The lists
    // below instead finish with qelGpio_INTERRUPT_NONE, which gives three pins.
    const qelGpio_INTERRUPT_t four[] = {qelGpio_INTERRUPT_FALLING_EDGE, qelGpio_INTERRUPT_FALLING_EDGE,
        qelGpio_INTERRUPT_FALLING_EDGE, qelGpio_INTERRUPT_FALLING_EDGE};
    int pin = -2;
    int value = -2;
    StdoutCapture capture;
    EXPECT_EQ(qelGpio_waitForEdgeMulti(pins, four, 0, 10, &pin, &value), ErrorCode_GPIO_ERROR_TOO_MANY_PINS);
    EXPECT_EQ(capture.finish(), "qelGpio_waitForEdgeMulti: If you need more pins, change constant.\n\r");

    const qelGpio_INTERRUPT_t three[] = {qelGpio_INTERRUPT_RISING_EDGE, qelGpio_INTERRUPT_FALLING_EDGE,
        qelGpio_INTERRUPT_BOTH_EDGES, qelGpio_INTERRUPT_NONE};
    std::thread board([this] {
        if (waitForClient("waiting in poll")) {
            // Pins and edges pair up by index: 133 is the second pin and waits for the second
            // edge, falling, so pulling it low must end the wait and report that pin.
            sim.must("gpio set 133 0");
        }
    });
    EXPECT_EQ(qelGpio_waitForEdgeMulti(pins, three, 0, 5000, &pin, &value), ErrorCode_NO_ERROR);
    board.join();
    EXPECT_EQ(pin, 133);
    EXPECT_EQ(value, 0);
}

TEST_F(GpioTest, MultiWaitEndsOnTheExtraDescriptor)
{
    // Descriptor 0 does not count as an extra descriptor: keep the pipe
    // above it even when the test runs without standard input.
    int raw[2];
    ASSERT_EQ(pipe(raw), 0);
    // F_DUPFD_CLOEXEC with 10 picks the lowest free descriptor from 10 up. The duplicates keep the
    // pipe open after the raw pair is closed.
    const int fds[2] = {fcntl(raw[0], F_DUPFD_CLOEXEC, 10), fcntl(raw[1], F_DUPFD_CLOEXEC, 10)};
    close(raw[0]);
    close(raw[1]);
    // The byte is in the pipe before the wait starts, so the wait finds it at once and needs no
    // helper thread.
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    const int pins[] = {258, 0};
    const qelGpio_INTERRUPT_t edges[] = {qelGpio_INTERRUPT_FALLING_EDGE, qelGpio_INTERRUPT_NONE};
    int pin = 0;
    int value = 7;
    EXPECT_EQ(qelGpio_waitForEdgeMulti(pins, edges, fds[0], 5000, &pin, &value), ErrorCode_NO_ERROR);
    // Pin -1 with value 0 means that the descriptor, not a pin, ended the wait. The variables
    // start at 0 and 7, so both must have been written by the call.
    EXPECT_EQ(pin, -1);
    EXPECT_EQ(value, 0);
    pollfd p {fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0); // the byte was taken
    close(fds[0]);
    close(fds[1]);
}

TEST_F(GpioTest, PeekReadsOnlyAConfiguredInputWithAnEdge)
{
    int value = -1;
    // The refusals follow the pin's setup step by step: an untouched pin has no value, an output
    // has the wrong direction, and an input without an edge lacks the edge.
    EXPECT_EQ(qelGpio_peek(139, &value), ErrorCode_GPIO_ERROR_NO_VALUE);
    ASSERT_EQ(qelWriteGpio(139, 1), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelGpio_peek(139, &value), ErrorCode_GPIO_ERROR_NO_DIRECTION);
    qelReadGpio(139);
    EXPECT_EQ(qelGpio_peek(139, &value), ErrorCode_GPIO_ERROR_NO_EDGE);
    // A wait with timeout 0 is used only to configure the edge; it is expected to time out.
    EXPECT_EQ(qelGpio_waitForEdge(139, qelGpio_INTERRUPT_RISING_EDGE, 0, &value), ErrorCode_TIMEOUT);
    sim.clearLog();
    EXPECT_EQ(qelGpio_peek(139, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(lineLog(139).empty()); // nothing changed
}

TEST_F(GpioTest, ChangingTheEdgeOfAnOpenPinWritesTheEdgeFile)
{
    // The read leaves the pin exported and an input, so the edge is the only thing the wait still
    // has to write.
    qelReadGpio(258);
    sim.clearLog();
    int value = 0;
    EXPECT_EQ(qelGpio_waitForEdge(258, qelGpio_INTERRUPT_FALLING_EDGE, 0, &value), ErrorCode_TIMEOUT);
    EXPECT_EQ(lineLog(258), Strings {"gpio 258 edge falling"});
}

TEST_F(GpioTest, Pin41IsServedByItsObjectWhichWritesOnlyAnOutput)
{
    // Unlike the other pins, 41 is not turned into an output by a write. The attempt exports it
    // and is refused until setdirection is called.
    EXPECT_EQ(qelWriteGpio(41, 1), ErrorCode_OPERATION_NOT_PERMITTED);
    EXPECT_EQ(lineLog(41), Strings {"gpio 41 export"});
    EXPECT_EQ(qelGpio::setdirection(41, qelGpio_DIRECTION_OUTPUT), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelWriteGpio(41, 1), ErrorCode_NO_ERROR);
    // Reading this pin as an output returns the 1 just written and leaves its direction alone; the
    // full log below has no "direction in", in contrast to pin 192.
    EXPECT_EQ(qelReadGpio(41), 1);
    EXPECT_EQ(lineLog(41), (Strings {"gpio 41 export", "gpio 41 direction out", "gpio 41 value 1"}));
}

TEST_F(GpioTest, PinObjectWaitsForAnEdgeAndRefusesASecondWaiter)
{
    EXPECT_EQ(qelGpio::setdirection(41, qelGpio_DIRECTION_INPUT), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelGpio::wait(41, qelGpio_INTERRUPT_RISING_EDGE, false, 20), ErrorCode_TIMEOUT);
    // The line is lowered before the wait so that setting it to 1 later makes a rising edge.
    sim.must("gpio set 41 0");
    std::thread board([this] {
        if (waitForClient("waiting in poll")) {
            // Both calls are made while the main thread sits in poll, and both must be refused as
            // busy. The line is raised only afterwards, since that releases the waiter and the pin
            // would no longer be in use.
            EXPECT_EQ(qelGpio::wait(41, qelGpio_INTERRUPT_RISING_EDGE, true, 0), ErrorCode_BUSY);
            EXPECT_EQ(qelGpio::setdirection(41, qelGpio_DIRECTION_OUTPUT), ErrorCode_BUSY);
            sim.must("gpio set 41 1");
        }
    });
    EXPECT_EQ(qelGpio::wait(41, qelGpio_INTERRUPT_RISING_EDGE, false, 5000), ErrorCode_NO_ERROR);
    board.join();
}

TEST_F(GpioTest, PinsOutsideTheTableAreRefused)
{
    StdoutCapture capture;
    EXPECT_EQ(qelWriteGpio(310, 1), ErrorCode_INVALID_PARAMETER);
    EXPECT_EQ(qelReadGpio(-1), ErrorCode_INVALID_PARAMETER);
    capture.finish();
    // The query names no pin, so an empty result shows that both calls were refused before
    // touching sysfs for any line.
    EXPECT_TRUE(sim.log("gpio ").empty());
}

} // namespace
