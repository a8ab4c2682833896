// The simulator as a process, reached the way the programs reach it:
// through the seam, through its control socket and through boardctl, and
// as misbehaving clients do.
#include "BoardSimProcess.h"
#include "ChildProcess.h"
#include "ControlClient.h"
#include "UnixSocket.h"
#include "hwseam.h"
#include "hwseam_smbus.h"
#include "hwseam_wire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace boardsim::test {
namespace {

using Strings = std::vector<std::string>;

// Each test runs its own simulator as a child process and points the seam library at its socket.
// That setting belongs to the whole test program, so it is taken back afterwards, before the next
// test starts another simulator.
class SimProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        hwseam_configure(sim.seamSocket().c_str());
    }
    void TearDown() override { hwseam_configure(nullptr); }

    // Waits, by asking the simulator, until some client is blocked in a
    // poll or on a hung bus.
    bool waitForClientState(const std::string& state)
    {
        ControlClient control;
        std::string error;
        if (!control.connect(sim.controlSocket(), error)) {
            return false;
        }
        // Each try is a full round trip to the simulator, so the bound is a number of requests and
        // not a length of time. The result is false if the state never shows up.
        for (int i = 0; i < 5000; ++i) {
            const ControlReply r = control.run("clients");
            for (const std::string& line : r.lines) {
                if (line.find(state) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::yield();
        }
        return false;
    }
    // Follows the order of the kernel's sysfs interface: the line's directory exists only after
    // the export, and the edge is set before the value file is opened for polling. Returns the
    // value descriptor, or -1 if that last open fails.
    int openGpioValue(int line, const char* edge)
    {
        const int exp = hwseam_open("/sys/class/gpio/export", O_WRONLY);
        const std::string number = std::to_string(line);
        EXPECT_EQ(hwseam_write(exp, number.data(), number.size()), static_cast<ssize_t>(number.size()));
        hwseam_close(exp);
        const std::string base = "/sys/class/gpio/gpio" + number;
        const int e = hwseam_open((base + "/edge").c_str(), O_RDWR);
        EXPECT_GT(hwseam_write(e, edge, std::strlen(edge)), 0);
        hwseam_close(e);
        return hwseam_open((base + "/value").c_str(), O_RDONLY | O_NONBLOCK);
    }

    // These lines set up the board at start, so the devices are in place before a test makes its
    // first call.
    BoardSimProcess sim {{"attach 1 0x24 pmcu", "spi attach 3.0 scripted"}};
};

TEST_F(SimProcess, I2cCallsTravelToTheBoardAndBack)
{
    const int fd = hwseam_open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::uint8_t frame[] = {0x86, 0x00, 0x00, 0xC9, 0x36};
    i2c_msg msg {0x24, 0, sizeof frame, frame};
    i2c_rdwr_ioctl_data data {&msg, 1};
    // As with the kernel's ioctl, success is the number of messages carried out, not 0.
    EXPECT_EQ(hwseam_i2c_rdwr(fd, &data), 1);

    sim.must("device 1 0x24 ir 0x36C9 0x0BF4");
    ASSERT_EQ(hwseam_i2c_set_slave(fd, 0x24, 0), 0);
    std::uint8_t bytes[2] = {};
    EXPECT_EQ(hwseam_i2c_smbus_read_i2c_block_data(fd, 0x03, 2, bytes), 2);
    EXPECT_EQ(bytes[0], 0xC9);
    EXPECT_EQ(bytes[1], 0x36);

    // I2C_SLAVE only sets the address; the absent device fails the read.
    ASSERT_EQ(hwseam_i2c_set_slave(fd, 0x30, 0), 0);
    // The SMBus helpers return the negative errno itself, while the other seam calls return -1 and
    // set errno.
    EXPECT_EQ(hwseam_i2c_smbus_read_byte(fd), -ENXIO);
    EXPECT_EQ(hwseam_close(fd), 0);

    // The block read shows up as one transfer, the register byte and then the read, so no other
    // client's transfer can come between them.
    EXPECT_EQ(sim.log("i2c "),
        (Strings {"i2c 1 0x24 W[86 00 00 C9 36] ok", "i2c 1 0x24 W[03] R[C9 36] ok", "i2c 1 0x30 R(1) nak"}));
}

TEST_F(SimProcess, ErrorsArriveAsErrno)
{
    // Cleared first, so that a value left over from an earlier call cannot pass for the one
    // expected.
    errno = 0;
    EXPECT_EQ(hwseam_open("/dev/i2c-7", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(hwseam_read(12345, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
    const int fd = hwseam_open("/dev/i2c-2", O_RDWR);
    // An I2C device node has no file position, hence ESPIPE.
    EXPECT_EQ(hwseam_lseek(fd, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    hwseam_close(fd);
    EXPECT_EQ(sim.log("dev "),
        (Strings {"dev open /dev/i2c-7 failed: no such device node", "dev open /dev/i2c-2"}));
}

TEST_F(SimProcess, SpiMessagesCarryBothDirections)
{
    // Scripts a single reply byte. The transfer below clocks two, and the second comes back as
    // 0xFF because nothing drives it.
    sim.must("spi device 3.0 reply 0x5A");
    const int fd = hwseam_open("/dev/spidev3.0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t mode = 0;
    EXPECT_EQ(hwseam_spi_ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);
    std::uint32_t speed = 0;
    EXPECT_EQ(hwseam_spi_ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
    EXPECT_EQ(speed, 500000u);
    std::uint8_t tx[2] = {0x9F, 0x00};
    std::uint8_t rx[2] = {};
    // The zeroed fields matter: a speed or word size of 0 means the device's own setting. The
    // buffer addresses travel as 64-bit integers, hence the casts.
    spi_ioc_transfer t {};
    t.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    t.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    t.len = 2;
    // The result is the total number of bytes moved, not the number of transfers.
    EXPECT_EQ(hwseam_spi_ioctl(fd, SPI_IOC_MESSAGE(1), &t), 2);
    EXPECT_EQ(rx[0], 0x5A);
    EXPECT_EQ(rx[1], 0xFF);
    EXPECT_EQ(sim.log("spi "), (Strings {"spi 3.0 mode 0", "spi 3.0 W[9F 00] R[5A FF]"}));
}

TEST_F(SimProcess, EdgeWaitReturnsWhenTheBoardTogglesTheLine)
{
    const int value = openGpioValue(194, "falling");
    ASSERT_GE(value, 0);
    // The event is sent only once the simulator reports the poll as waiting. Sent earlier, it
    // could come before the wait, and the test would not show that an edge wakes a blocked caller.
    std::thread board([&] {
        if (waitForClientState("waiting in poll")) {
            sim.must("device 1 0x24 ir 1 2");
        }
    });
    pollfd p {value, POLLPRI, 0};
    const int n = hwseam_poll(&p, 1, 5000);
    // Joined before the assertion, because a failing ASSERT returns at once and destroying a
    // thread that is still joinable ends the whole program.
    board.join();
    ASSERT_EQ(n, 1);
    EXPECT_NE(p.revents & POLLPRI, 0);
    char level[4] = {};
    // A sysfs value is read from the start of the file, so the descriptor is rewound after the
    // wake-up. The zeroed buffer ends the two bytes read as a string.
    ASSERT_EQ(hwseam_lseek(value, 0, SEEK_SET), 0);
    EXPECT_EQ(hwseam_read(value, level, sizeof level), 2);
    EXPECT_STREQ(level, "0\n");
}

TEST_F(SimProcess, EdgeWaitTimesOutWhenNothingHappens)
{
    const int value = openGpioValue(130, "both");
    ASSERT_GE(value, 0);
    pollfd p {value, POLLPRI, 0};
    EXPECT_EQ(hwseam_poll(&p, 1, 30), 0);
    EXPECT_EQ(p.revents, 0);
}

TEST_F(SimProcess, EdgeWaitAlsoWatchesTheProcesssOwnDescriptors)
{
    const int value = openGpioValue(139, "rising");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::thread writer([&] {
        if (waitForClientState("waiting in poll")) {
            EXPECT_EQ(::write(pipeFds[1], "x", 1), 1);
        }
    });
    // One entry belongs to the simulator and the other is a real pipe of this process, so a single
    // call has to wait on both sides.
    pollfd p[2] = {{value, POLLPRI, 0}, {pipeFds[0], POLLIN, 0}};
    const int n = hwseam_poll(p, 2, 5000);
    writer.join();
    EXPECT_EQ(n, 1);
    // Only the pipe woke the call. The line had no edge, so its entry stays clear and is not
    // counted in the result.
    EXPECT_EQ(p[0].revents, 0);
    EXPECT_EQ(p[1].revents, POLLIN);
    // The connection is still in step: the next call works.
    EXPECT_EQ(hwseam_poll(p, 1, 0), 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(SimProcess, AHungBusHoldsTheCallerButNotTheSimulator)
{
    sim.must("fault 1 0x24 hang 300");
    const int fd = hwseam_open("/dev/i2c-1", O_RDWR);
    std::thread control([&] {
        // The main thread is stuck in the transfer while this one asks over the control socket, so
        // an answer proves that the simulator does not sleep through the hang.
        EXPECT_TRUE(waitForClientState("held up by the bus"));
        // The transfer is logged when it starts to hang, before the caller gets its error.
        EXPECT_EQ(sim.log("i2c ").size(), 1u); // the simulator answers meanwhile
    });
    std::uint8_t reg = 0x01;
    i2c_msg msg {0x24, 0, 1, &reg};
    i2c_rdwr_ioctl_data data {&msg, 1};
    errno = 0;
    EXPECT_EQ(hwseam_i2c_rdwr(fd, &data), -1);
    // The caller gets the timeout only after the hang has passed, as with a real adapter.
    EXPECT_EQ(errno, ETIMEDOUT);
    control.join();
}

TEST_F(SimProcess, ThreadsOfOneProcessShareItsDescriptors)
{
    const int fd = hwseam_open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor was opened by the main thread, so the seam must keep its table per process
    // and not per thread. A failing ASSERT in here leaves only the lambda.
    std::thread other([fd] {
        ASSERT_EQ(hwseam_i2c_set_slave(fd, 0x24, 0), 0);
        EXPECT_EQ(hwseam_i2c_smbus_read_byte(fd), 0x00); // the status register: nothing pending
    });
    other.join();
    EXPECT_EQ(hwseam_close(fd), 0);

    // A descriptor outlives the thread that opened it.
    int opened = -1;
    std::thread opener([&opened] { opened = hwseam_open("/dev/i2c-2", O_RDWR); });
    opener.join();
    ASSERT_GE(opened, 0);
    EXPECT_EQ(hwseam_i2c_set_slave(opened, 0x24, 0), 0);
    EXPECT_EQ(hwseam_close(opened), 0);
}

// --- Misbehaving clients -------------------------------------------------

class Misbehaving : public SimProcess {
protected:
    // Connects without the seam library, which would only send well-formed requests. The caller
    // closes the descriptor.
    int rawSeam()
    {
        const int fd = connectUnix(sim.seamSocket());
        EXPECT_GE(fd, 0);
        return fd;
    }
    static void sendBytes(int fd, const std::vector<std::uint8_t>& bytes)
    {
        // ASSERT needs a function returning void, hence no result here. MSG_NOSIGNAL turns a send
        // to a closed connection into an error, where SIGPIPE would end the test program.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    static std::vector<std::uint8_t> hello()
    {
        // The greeting that has to come first on a connection, with the protocol version right
        // after the operation. The simulator drops a client that sends anything else first.
        hwseam::wire::Writer w;
        w.u8(static_cast<std::uint8_t>(hwseam::wire::Op::Hello));
        w.u16(hwseam::wire::kVersion);
        w.u64(99);
        w.u32(1);
        return w.frame();
    }
    // Reads until the simulator closes the connection (or a reply comes).
    static std::size_t drain(int fd)
    {
        std::uint8_t buf[256];
        // A single receive, so it returns what has arrived so far and not always a whole reply.
        // Both a closed connection and an error count as 0.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // The simulator is alive and still serves a well-behaved client.
    void expectStillServing()
    {
        EXPECT_TRUE(sim.alive());
        // A new open makes a full round trip, so it shows that requests are still answered and not
        // merely that the process exists.
        const int fd = hwseam_open("/dev/i2c-1", O_RDWR);
        EXPECT_GE(fd, 0);
        hwseam_close(fd);
    }
    // Whether the log shows `what`, asking until it does: the simulator may
    // see a closed connection a pass of its loop after our next request.
    bool logged(const std::string& what)
    {
        for (int i = 0; i < 1000; ++i) {
            const Strings all = sim.log();
            if (std::any_of(all.begin(), all.end(),
                    [&](const std::string& l) { return l.find(what) != std::string::npos; })) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
};

TEST_F(Misbehaving, OversizedFrameIsDropped)
{
    const int fd = rawSeam();
    // The first four bytes are the frame length, low byte first: 0xFFFFFFFF is 4294967295. Only
    // three bytes follow, so the simulator must refuse on the length alone and not wait for the
    // rest.
    sendBytes(fd, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    EXPECT_EQ(drain(fd), 0u);
    ::close(fd);
    EXPECT_TRUE(logged("sent a frame of 4294967295 bytes; dropped"));
    expectStillServing();
}

TEST_F(Misbehaving, RequestWithoutGreetingIsDropped)
{
    const int fd = rawSeam();
    // A complete frame of length 2, so only the missing greeting can be the reason for the drop.
    sendBytes(fd, {2, 0, 0, 0, static_cast<std::uint8_t>(hwseam::wire::Op::Close), 0});
    EXPECT_EQ(drain(fd), 0u);
    ::close(fd);
    EXPECT_TRUE(logged("did not greet first; dropped"));
    expectStillServing();
}

TEST_F(Misbehaving, MalformedRequestIsAnsweredWithEproto)
{
    const int fd = rawSeam();
    sendBytes(fd, hello());
    // A reply is a four-byte length followed here by a four-byte result, eight bytes in all.
    EXPECT_EQ(drain(fd), 8u);
    // An I2C_RDWR that claims 3 messages and carries one byte.
    sendBytes(fd, {6, 0, 0, 0, static_cast<std::uint8_t>(hwseam::wire::Op::I2cRdwr), 1, 0, 0, 0, 3});
    std::uint8_t reply[8] = {};
    ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 8);
    // Skips the length. The result is a negative errno, and unlike the two cases above the client
    // gets an answer.
    hwseam::wire::Reader r(std::span<const std::uint8_t>(reply + 4, 4));
    EXPECT_EQ(r.i32(), -EPROTO);
    ::close(fd);
    EXPECT_TRUE(logged("malformed request (operation 11)"));
    expectStillServing();
}

TEST_F(Misbehaving, ClientThatVanishesMidTransferIsForgotten)
{
    sim.must("fault 1 0x24 hang 200");
    const int fd = rawSeam();
    sendBytes(fd, hello());
    drain(fd);
    hwseam::wire::Writer open;
    open.u8(static_cast<std::uint8_t>(hwseam::wire::Op::Open));
    open.text("/dev/i2c-1");
    open.u32(O_RDWR);
    sendBytes(fd, open.frame());
    std::uint8_t reply[8] = {};
    // The reply is read off but not examined; the request below names the descriptor as 1.
    ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 8);
    hwseam::wire::Writer rdwr;
    rdwr.u8(static_cast<std::uint8_t>(hwseam::wire::Op::I2cRdwr));
    // The descriptor comes first and the message count second, then address, flags, length and
    // data for each message.
    rdwr.u32(1);
    rdwr.u32(1);
    rdwr.u16(0x24);
    rdwr.u16(0);
    rdwr.u16(1);
    rdwr.bytes(std::vector<std::uint8_t> {0x01});
    sendBytes(fd, rdwr.frame());
    // Closing is held back until the transfer is really hanging, otherwise the simulator could see
    // the close before it has begun the request.
    ASSERT_TRUE(waitForClientState("held up by the bus"));
    ::close(fd);
    EXPECT_TRUE(logged("disconnected in the middle of a request; dropped"));
    // 300 ms is past the 200 ms hang, so the held reply falls due now, while the test can still
    // check that the simulator survives it.
    sim.must("clock advance 300"); // the held-back reply has nobody to go to
    expectStillServing();
}

TEST_F(Misbehaving, ControlGarbageGetsAnErrorAndTheSimulatorGoesOn)
{
    const int fd = connectUnix(sim.controlSocket());
    ASSERT_GE(fd, 0);
    // The zero byte and 0xFF are not printable and come back as question marks. The carriage
    // return before the newline is taken as part of the line end.
    sendBytes(fd, {'x', 0, 0xFF, '\r', '\n'});
    char reply[128] = {};
    ASSERT_GT(::recv(fd, reply, sizeof reply - 1, 0), 0);
    // The literal is split because two question marks followed by a quote form a trigraph, which
    // some language modes would replace with another character.
    EXPECT_STREQ(reply,
        "error: unknown command 'x?"
        "?' (try help)\n");
    // A line without end that grows past the limit ends the connection.
    sendBytes(fd, std::vector<std::uint8_t>(70 * 1024, 'y'));
    std::string rest;
    char buf[256];
    // The loop ends only when the simulator closes the connection, so getting past it already
    // shows the drop.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        rest.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(rest, "error: line longer than 65536 bytes\n");
    ::close(fd);
    EXPECT_TRUE(logged("sent a line longer than 65536 bytes; dropped"));
    expectStillServing();
}

// --- The process and its command-line client -------------------------------

std::string runBoardctl(const std::string& args, int& status)
{
    // A shell runs the program, so the arguments may hold a redirection, as one of the calls below
    // does.
    const ChildExit exit = runShell(std::string(BOARDCTL_PROGRAM) + " " + args);
    status = exit.status;
    return exit.output;
}

TEST(Boardctl, RunsCommandsAndSaysHowTheyWent)
{
    // The exit status tells three outcomes apart: 0 when the commands worked, 1 when the simulator
    // refused one, 2 when it could not be reached.
    BoardSimProcess sim {{"attach 1 0x24 pmcu"}};
    int status = -1;
    EXPECT_EQ(runBoardctl("-c " + sim.controlSocket() + " gpio get 194", status),
        "gpio 194 level 1, not exported\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(runBoardctl("-c " + sim.controlSocket() + " gpio set 194 2", status),
        "boardctl: level '2' is out of range (0 to 1)\n");
    EXPECT_EQ(status, 1);
    // With no command in the arguments the program takes commands from its input. Empty input is
    // not an error and prints nothing.
    EXPECT_EQ(runBoardctl("-c " + sim.controlSocket() + " < /dev/null", status), "");
    EXPECT_EQ(status, 0);
    runBoardctl("-c /nonexistent/control.sock help", status);
    EXPECT_EQ(status, 2);
}

TEST(BoardSimProgram, StopsOnSigtermAndRemovesItsSockets)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/boardsim-stop-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string seam = std::string(dir) + "/seam.sock";
    const std::string control = std::string(dir) + "/control.sock";
    int ready[2];
    // O_CLOEXEC keeps both ends out of other programs. The child is given the write end by name
    // through keepFds.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ChildProcess sim({BOARDSIM_PROGRAM, "--seam", seam, "--control", control, "--ready-fd", std::to_string(ready[1])},
        ChildOptions {.keepFds = {ready[1]}});
    ::close(ready[1]);
    char buf[8] = {};
    // Waits until the child reports that it is ready. The parent's copy of the write end is
    // already closed, so a child that dies early gives 0 here and the read does not block forever.
    ASSERT_GT(::read(ready[0], buf, sizeof buf), 0);
    ::close(ready[0]);
    // Checked while the simulator runs, so that the missing file afterwards proves it was removed.
    EXPECT_TRUE(std::filesystem::exists(seam));
    const ChildExit exit = sim.stop(SIGTERM);
    // The simulator must catch SIGTERM and exit by itself; being killed by the signal would leave
    // the sockets behind.
    EXPECT_TRUE(exit.exited) << exit.output;
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(std::filesystem::exists(seam));
    EXPECT_FALSE(std::filesystem::exists(control));
    std::filesystem::remove_all(dir);
}

TEST(BoardSimProgram, RefusesABoardFileWithABadLine)
{
    char dir[] = "/tmp/boardsim-file-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/bad.board";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("attach 1 0x24 pmcu\nattach 1 0x24 pmcu\n", f);
    std::fclose(f);
    ChildProcess sim({BOARDSIM_PROGRAM, "--seam", "@x", "--control", "@y", "--board", file});
    const ChildExit exit = sim.finish();
    EXPECT_EQ(exit.status, 2);
    // Only the first line of output is compared, so the program may print more after it.
    EXPECT_EQ(exit.output.substr(0, exit.output.find('\n') + 1), file + ":2: address 0x24 is taken on 1\n");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace boardsim::test
