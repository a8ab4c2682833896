// The simulated kernel's files: sysfs GPIO with the kernel's rules for what
// a write may hold and when poll reports an edge, i2c-dev's checks and its
// SMBus emulation, and spidev's buffer limit.
#include "BoardFixture.h"
#include "Hex.h"
#include "Kernel.h"
#include "KernelPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c.h>
#include <poll.h>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSession = 7;

// Copies by the view's length, so a NUL inside the text is kept; the tests that write "out\0" or
// "1\0" depend on that.
Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Puts a Kernel on the fixture's board and joins one session before each test. The helpers use
// that session's handles, while board, cmd and logTexts reach the same board from the other side,
// to drive lines and see what was logged.
class KernelTest : public BoardFixture {
protected:
    void SetUp() override { kernel.join(kSession); }

    std::int32_t open(const std::string& path, int flags = O_RDWR)
    {
        return kernel.open(kSession, path, flags);
    }
    std::int32_t write(std::int32_t h, std::string_view s)
    {
        return kernel.write(kSession, static_cast<std::uint32_t>(h), text(s)).value;
    }
    // Reads on from the handle's offset, so a second call gets only what is left. Call rewind
    // first to see a value file's new content.
    std::string read(std::int32_t h, std::uint32_t n = 64)
    {
        Bytes out;
        const KernelResult r = kernel.read(kSession, static_cast<std::uint32_t>(h), n, out);
        EXPECT_GE(r.value, 0);
        return std::string(out.begin(), out.end());
    }
    void rewind(std::int32_t h)
    {
        std::int64_t position = -1;
        ASSERT_EQ(kernel.lseek(kSession, static_cast<std::uint32_t>(h), 0, SEEK_SET, position), 0);
        ASSERT_EQ(position, 0);
    }
    // Exports a line and opens one of its files.
    std::int32_t gpioFile(int line, const std::string& file)
    {
        const std::int32_t exp = open("/sys/class/gpio/export", O_WRONLY);
        EXPECT_GT(exp, 0);
        write(exp, std::to_string(line));
        // The file is opened straight after the export, which works only while no export delay is
        // set; with one, this open gives -ENOENT until the board's time has advanced.
        return open("/sys/class/gpio/gpio" + std::to_string(line) + "/" + file);
    }
    std::uint16_t pollEvents(std::int32_t h, std::uint16_t events = POLLPRI)
    {
        const PollEntry e {static_cast<std::uint32_t>(h), events};
        return kernel.poll(kSession, std::span<const PollEntry>(&e, 1))[0];
    }

    // The board is a base class member, so it is built before the kernel that refers to it and
    // destroyed after it.
    Kernel kernel {board};
};

TEST(KernelPaths, KnowsTheBoardsFilesAndNothingElse)
{
    struct Case {
        const char* path;
        ParsedPath::Kind kind;
        int a;
        int b;
    };
    using K = ParsedPath::Kind;
    const Case cases[] = {
        {"/dev/i2c-1", K::I2cNode, 1, -1},
        {"/dev/i2c-01", K::None, -1, -1},
        {"/dev/i2c-", K::None, -1, -1},
        {"/dev/spidev3.0", K::SpiNode, 3, 0},
        {"/dev/spidev3", K::None, 3, -1},
        {"/sys/class/gpio/export", K::GpioExport, -1, -1},
        {"/sys/class/gpio", K::Directory, -1, -1},
        {"/sys/class/gpio/gpio192", K::Directory, 192, -1},
        {"/sys/class/gpio/gpio192/value", K::GpioFile, 192, -1},
        {"/sys/class/gpio/gpio320/value", K::None, -1, -1},
        {"/sys/class/gpio/gpio19/x/y", K::None, 19, -1},
        {"/etc/passwd", K::None, -1, -1},
    };
    for (const Case& c : cases) {
        const ParsedPath p = parsePath(c.path);
        EXPECT_EQ(p.kind, c.kind) << c.path;
        // For a refused path only the kind counts: the rows for /dev/spidev3 and gpio19/x/y list 3
        // and 19, but those numbers are not compared.
        if (c.kind != K::None) {
            EXPECT_EQ(p.a, c.a) << c.path;
            EXPECT_EQ(p.b, c.b) << c.path;
        }
    }
}

TEST_F(KernelTest, ExportTakesTheNumberAsTheKernelParsesIt)
{
    struct Case {
        std::string_view written;
        std::int32_t result; // bytes written, or -errno
    };
    // The rows run in order on one handle and build on each other: the second "192" is busy
    // because the first exported it. The prefix sets the base, so 0xC3 is 12 * 16 + 3 = 195 and
    // 0304 is 3 * 64 + 4 = 196. The lengths are spelled out so that the NUL in "194\0" is part of
    // the write. One trailing newline or NUL is accepted, a trailing space is not.
    const Case cases[] = {
        {std::string_view("192", 3), 3},
        {std::string_view("193\n", 4), 4},
        {std::string_view("194\0", 4), 4},
        {std::string_view("0xC3", 4), 4}, // 195
        {std::string_view("0304", 4), 4}, // octal 196
        {std::string_view("192", 3), -EBUSY},
        {std::string_view("197 ", 4), -EINVAL},
        {std::string_view("-1", 2), -EINVAL},
        {std::string_view("320", 3), -EINVAL},
        {std::string_view("\n", 1), -EINVAL},
    };
    const std::int32_t exp = open("/sys/class/gpio/export", O_WRONLY);
    ASSERT_GT(exp, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(write(exp, c.written), c.result) << quoted(text(c.written));
    }
    for (const int line : {192, 193, 194, 195, 196}) {
        EXPECT_TRUE(board.gpio().exported(line)) << line;
    }
    const auto refused = logTexts("gpio export ");
    // The four -EINVAL rows leave one entry each. The busy row leaves none with this prefix, so
    // index 3 is the lone newline.
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_EQ(refused[0], "gpio export \"197 \" refused: no such line");
    EXPECT_EQ(refused[3], "gpio export \"\\n\" refused: no such line");
}

TEST_F(KernelTest, ExportCannotBeOpenedForReading)
{
    EXPECT_EQ(open("/sys/class/gpio/export", O_RDWR), -EACCES);
    // Opened for writing only, so the error comes from the missing name and not from the access
    // mode.
    EXPECT_EQ(open("/sys/class/gpio/nonsense", O_WRONLY), -ENOENT);
}

TEST_F(KernelTest, DirectionAndValueTakeTheFormsTheControllerWrites)
{
    const std::int32_t dir = gpioFile(192, "direction");
    const std::int32_t val = open("/sys/class/gpio/gpio192/value");
    ASSERT_GT(dir, 0);
    ASSERT_GT(val, 0);
    EXPECT_EQ(write(val, std::string_view("1\0", 2)), -EPERM); // still an input
    EXPECT_EQ(write(dir, std::string_view("out\0", 4)), 4);
    EXPECT_EQ(board.gpio().level(192), 0); // "out" starts low
    EXPECT_EQ(write(val, std::string_view("1\0", 2)), 2);
    EXPECT_EQ(board.gpio().level(192), 1);
    EXPECT_EQ(write(dir, "sideways"), -EINVAL);
    EXPECT_EQ(write(dir, "high\n"), 5);
    // "high" sets the direction and the level in one write, but the file reads back just the
    // direction. The whole text arrives without a rewind, so the earlier writes on this handle
    // have not moved the offset that reads use.
    EXPECT_EQ(read(dir), "out\n");
    EXPECT_EQ(write(dir, std::string_view("in\0", 3)), 3);
    // The list must match in full: a refused write is logged with its reason, a trailing NUL or
    // newline is dropped, and the read adds no entry.
    EXPECT_EQ(logTexts("gpio 192 "),
        (std::vector<std::string> {"gpio 192 export", "gpio 192 value 1 refused: the line is an input",
            "gpio 192 direction out", "gpio 192 value 1",
            "gpio 192 direction \"sideways\" refused: not a direction", "gpio 192 direction high",
            "gpio 192 direction in"}));
}

TEST_F(KernelTest, ValueReadsAtTheFileOffset)
{
    const std::int32_t val = gpioFile(40, "value");
    ASSERT_GT(val, 0);
    EXPECT_EQ(read(val), "1\n"); // pulled high
    EXPECT_EQ(read(val), ""); // at the end
    // The first read left the offset at 2, behind "1\n", so the new level can be read only after
    // the rewind.
    board.gpio().drive(40, 0, "test");
    rewind(val);
    EXPECT_EQ(read(val, 1), "0");
    EXPECT_EQ(read(val, 1), "\n");
}

TEST_F(KernelTest, LineFilesAppearAfterTheExportDelay)
{
    cmd("gpio export-delay 50");
    const std::int32_t exp = open("/sys/class/gpio/export", O_WRONLY);
    ASSERT_EQ(write(exp, "41"), 2);
    EXPECT_EQ(open("/sys/class/gpio/gpio41/direction"), -ENOENT);
    EXPECT_EQ(kernel.access("/sys/class/gpio/gpio41", F_OK), -ENOENT);
    // The export write succeeded at once; just the line's folder and files wait. Time moves by
    // exactly the delay, so they must exist when it ends and not some time later.
    board.advance(50 * kMillisecond);
    EXPECT_GT(open("/sys/class/gpio/gpio41/direction"), 0);
    EXPECT_EQ(kernel.access("/sys/class/gpio/gpio41", F_OK), 0);
}

TEST_F(KernelTest, PollReportsAnEdgeUntilTheValueIsReadAgain)
{
    const std::int32_t val = gpioFile(131, "value");
    const std::int32_t edge = open("/sys/class/gpio/gpio131/edge");
    ASSERT_GT(val, 0);
    ASSERT_EQ(write(edge, "falling"), 7);
    EXPECT_EQ(pollEvents(val), 0);
    board.gpio().drive(131, 0, "test");
    // Polling does not use up the edge: the next poll still has POLLERR, though it asks for POLLIN
    // instead of POLLPRI. The edge goes away once the value is read from the start.
    EXPECT_EQ(pollEvents(val), POLLPRI | POLLERR);
    EXPECT_EQ(pollEvents(val, POLLIN), POLLIN | POLLERR); // the attribute is always readable
    rewind(val);
    EXPECT_EQ(read(val), "0\n");
    EXPECT_EQ(pollEvents(val), 0);
    board.gpio().drive(131, 1, "test"); // a rising edge is not asked for
    EXPECT_EQ(pollEvents(val), 0);
    ASSERT_EQ(write(edge, "none"), 4);
    board.gpio().drive(131, 0, "test");
    EXPECT_EQ(pollEvents(val), 0);
}

TEST_F(KernelTest, OutputsRaiseNoEdges)
{
    const std::int32_t val = gpioFile(133, "value");
    const std::int32_t dir = open("/sys/class/gpio/gpio133/direction");
    const std::int32_t edge = open("/sys/class/gpio/gpio133/edge");
    // Both edges are asked for, and the later write of "1" raises a level that "out" had set low.
    // The level does change, so it is the output direction that keeps poll silent.
    ASSERT_EQ(write(edge, "both"), 4);
    ASSERT_EQ(write(dir, "out"), 3);
    ASSERT_EQ(write(val, "1"), 1);
    EXPECT_EQ(pollEvents(val), 0);
}

TEST_F(KernelTest, I2cDeviceChecksWhatTheKernelChecks)
{
    cmd("bus 0 absent");
    EXPECT_EQ(open("/dev/i2c-0"), -ENOENT);
    const std::int32_t h = open("/dev/i2c-1");
    ASSERT_GT(h, 0);
    const auto handle = static_cast<std::uint32_t>(h);
    // 0x80 is the first address that does not fit in seven bits.
    EXPECT_EQ(kernel.i2cSlave(kSession, handle, 0x80, false), -EINVAL);
    EXPECT_EQ(kernel.i2cSlave(kSession, handle, 0x24, false), 0);

    std::vector<I2cMessage> none;
    EXPECT_EQ(kernel.i2cRdwr(kSession, handle, {}, none).value, -EINVAL);
    // i2c-dev takes at most 42 messages in one call and 8192 bytes in one message, so 43 here and
    // 8193 below are the smallest sizes refused.
    std::vector<I2cMessage> tooMany(43, W(0x24, {0}));
    EXPECT_EQ(kernel.i2cRdwr(kSession, handle, std::vector<std::uint16_t>(43, 0), tooMany).value, -EINVAL);
    std::vector<I2cMessage> tooLong {R(0x24, 8193)};
    EXPECT_EQ(kernel.i2cRdwr(kSession, handle, {I2C_M_RD}, tooLong).value, -EINVAL);
    std::vector<I2cMessage> tenBit {W(0x24, {0})};
    EXPECT_EQ(kernel.i2cRdwr(kSession, handle, {I2C_M_TEN}, tenBit).value, -EINVAL);
    EXPECT_TRUE(logTexts("i2c ").empty()); // none of it reached the wire

    // I2C_SLAVE only chooses the address: an absent device fails at the read.
    std::array<std::uint8_t, 34> block {};
    EXPECT_EQ(
        kernel.i2cSmbus(kSession, handle, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, true, block).value, -ENXIO);
    // For an I2C block read, block[0] holds the number of bytes wanted, and SMBus allows 32. The
    // error is -EINVAL and not the absent device's -ENXIO, so the length is checked before a
    // transfer is tried.
    block[0] = 33;
    EXPECT_EQ(
        kernel.i2cSmbus(kSession, handle, I2C_SMBUS_READ, 0, I2C_SMBUS_I2C_BLOCK_DATA, true, block).value,
        -EINVAL);
}

TEST_F(KernelTest, SmbusBlockReadIsACommandWriteThenARead)
{
    cmd("attach 1 0x24 pmcu");
    cmd("device 1 0x24 ir 0x36C9 0x0BF4");
    const auto h = static_cast<std::uint32_t>(open("/dev/i2c-1"));
    ASSERT_EQ(kernel.i2cSlave(kSession, h, 0x24, false), 0);
    std::array<std::uint8_t, 34> block {};
    // block[0] goes in as the number of bytes wanted and comes back as the number read, with the
    // data from block[1] on. The word 0x36C9 arrives low byte first, as C9 and then 36.
    block[0] = 2;
    ASSERT_EQ(
        kernel.i2cSmbus(kSession, h, I2C_SMBUS_READ, 0x03, I2C_SMBUS_I2C_BLOCK_DATA, true, block).value, 0);
    EXPECT_EQ(block[0], 2);
    EXPECT_EQ(block[1], 0xC9);
    EXPECT_EQ(block[2], 0x36);
    // A short read shows in the count the adapter reports.
    cmd("fault 1 0x24 short 1");
    // block[0] is still 2 from the first call, so this asks for two bytes again. The fault lets
    // one through, and the log shows FF in place of the other.
    ASSERT_EQ(
        kernel.i2cSmbus(kSession, h, I2C_SMBUS_READ, 0x03, I2C_SMBUS_I2C_BLOCK_DATA, true, block).value, 0);
    EXPECT_EQ(block[0], 1);
    const auto log = logTexts("i2c ");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "i2c 1 0x24 W[03] R[C9 36] ok");
    EXPECT_EQ(log[1], "i2c 1 0x24 W[03] R[C9 FF] ok (short read of 1)");
}

TEST_F(KernelTest, HandlesBelongToTheirSessionAndCloseWithIt)
{
    const std::int32_t h = open("/dev/i2c-2");
    ASSERT_GT(h, 0);
    // Session 8 has to join first, so that -EBADF shows a handle owned by another session and not
    // a session the kernel does not know.
    kernel.join(8);
    EXPECT_EQ(kernel.close(8, static_cast<std::uint32_t>(h)), -EBADF);
    kernel.leave(kSession);
    EXPECT_EQ(kernel.close(kSession, static_cast<std::uint32_t>(h)), -EBADF);
}

TEST_F(KernelTest, SpidevMovesAtMostOneBufferPerMessage)
{
    cmd("spi attach 3.0 scripted");
    cmd("spi device 3.0 reply 0xA1 0xA2");
    const auto h = static_cast<std::uint32_t>(open("/dev/spidev3.0"));
    ASSERT_EQ(kernel.spiWrite(kSession, h, SpiSetting::MaxSpeed, 8333333), 0);
    std::vector<SpiTransfer> big(1);
    // One byte more than spidev's default buffer of 4096. The refused message must not reach the
    // device: the log checked at the end holds the speed setting and the three-byte transfer,
    // nothing else.
    big[0].length = 4097;
    EXPECT_EQ(kernel.spiMessage(kSession, h, big), -EMSGSIZE);
    std::vector<SpiTransfer> t(1);
    t[0].length = 3;
    t[0].hasTx = true;
    t[0].hasRx = true;
    t[0].tx = {1, 2, 3};
    EXPECT_EQ(kernel.spiMessage(kSession, h, t), 3);
    // The scripted reply has two bytes and the transfer three, so the last one reads as 0xFF.
    EXPECT_EQ(t[0].rx, (Bytes {0xA1, 0xA2, 0xFF}));
    EXPECT_EQ(logTexts("spi "),
        (std::vector<std::string> {"spi 3.0 speed 8333333", "spi 3.0 W[01 02 03] R[A1 A2 FF]"}));
    EXPECT_EQ(open("/dev/spidev5.0"), -ENOENT);
}

} // namespace
} // namespace boardsim::test
