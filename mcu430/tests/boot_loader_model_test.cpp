// The simulated boot loader behind the power microcontroller's register
// interface, on an in-process board: entry, the frames as load430 sends
// them, the flash they change, the CRC record kept apart, the faults, and
// the application answering again after the reset.
#include "BoardFixture.h"
#include "bsl_protocol.h"
#include "crc16.h"

#include <gtest/gtest.h>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
// Must agree with the 0x24 spelled out in the control command lines below.
constexpr std::uint16_t kMcu = 0x24;

// Builds the erase command 0x12 with a three-byte address, low byte first: 0x14400 goes out as 00
// 44 01.
Bytes eraseFrame(std::uint32_t address)
{
    return {0x80, 0x02, 0x00, 0x12, static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16)};
}

// Builds a data frame without checking its address or size, so that the tests can also make frames
// the boot loader has to refuse.
Bytes dataFrame(std::uint32_t address, const Bytes& data)
{
    // The length field counts the data plus 4, so two data bytes give 6.
    const auto length = static_cast<std::uint16_t>(data.size() + 4);
    // The checksum covers the data only, not the header or the address.
    const std::uint16_t crc = calculateCRC16(data.data(), data.size());
    // Seven header bytes, the data and two checksum bytes: two data bytes make a frame of 11.
    Bytes frame(data.size() + 9);
    const std::uint8_t head[7] = {0x80, static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(length >> 8), 0x10, static_cast<std::uint8_t>(address),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16)};
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(data.begin(), data.end(), frame.begin() + 7);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    return frame;
}

// The same eight bytes that load430 sends as its last frame; the address bytes must be zero, as
// the refused "reset with an address" case shows.
const Bytes kReset {0x80, 0x06, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00};

// Attaches a simulated microcontroller with firmware revision 22 before each test. The helpers go
// over the simulated bus where load430 would, and use control commands to look at flash, record
// and log.
class BootLoaderModel : public BoardFixture {
protected:
    void SetUp() override
    {
        cmd("attach 1 0x24 pmcu");
        cmd("device 1 0x24 revision 22");
    }
    // Takes the sequence from the build setting, so the tests hold for whatever value is
    // configured.
    void invoke() { writeRegs(1, kMcu, Bytes(qelInvokeString.begin(), qelInvokeString.end())); }
    // An ACK poll: write 0x00, read one byte.
    std::uint8_t poll() { return readRegs(1, kMcu, BSL_ACK_POLL, 1)[0]; }
    // A frame with the 8-byte read that follows it; the bytes read.
    Bytes send(const Bytes& frame)
    {
        // Write and read form one transfer. It is expected to succeed even for a refused frame;
        // the refusal shows in the reply bytes and in the next poll.
        std::vector<I2cMessage> m {W(kMcu, frame), R(kMcu, 8)};
        EXPECT_EQ(xfer(1, m), 0);
        return m[1].data;
    }
    // Returns one string for each 16 bytes, beginning with the address, so 20 bytes come back as
    // two strings.
    Strings flash(const std::string& address, unsigned count)
    {
        return out("device 1 0x24 bsl flash " + address + " " + std::to_string(count));
    }
    std::string crcRecord() { return out("device 1 0x24 bsl crc-record").at(0); }
    std::vector<std::string> notes() { return logTexts("note "); }
};

TEST_F(BootLoaderModel, EntersOnlyOnTheInvokeSequence)
{
    // Inverting every bit of the second byte makes it differ from the real one whatever the
    // setting is, while the register byte stays right.
    writeRegs(1, kMcu, {0x80, static_cast<std::uint8_t>(qelInvokeString[1] ^ 0xFF)});
    EXPECT_NE(poll(), BSL_ACK);
    EXPECT_NE(notes().back().find("not the invoke sequence; ignored"), std::string::npos);
    invoke();
    EXPECT_EQ(poll(), BSL_ACK);
    EXPECT_NE(out("devices").at(0).find("boot loader running"), std::string::npos);
}

TEST_F(BootLoaderModel, ErasesToFfAndProgramsByAnd)
{
    invoke();
    // The old application is still there: programming over it only clears bits.
    EXPECT_EQ(
        send(dataFrame(0x14400, {0x31, 0x40})), (Bytes {0x00, 0x80, 0x02, 0x00, 0x3B, 0x00, 0x60, 0xC4}));
    EXPECT_EQ(poll(), BSL_ACK);
    // The flash of the fresh model reads 00, and 0x31 AND 0x00 stays 0x00. The frame is still
    // acknowledged; only the note tells that the bytes were not erased.
    EXPECT_EQ(flash("0x14400", 2), (Strings {"0x14400 00 00"}));
    EXPECT_NE(notes().back().find("2 bytes at 0x14400 were not erased"), std::string::npos);

    send(eraseFrame(0x14400));
    EXPECT_EQ(poll(), BSL_ACK);
    send(dataFrame(0x14400, {0x31, 0x40, 0x00, 0x44}));
    // Overwrites one programmed byte: 0x40 AND 0x0F is 0x00, so the second byte of the dump
    // changes from 40 to 00.
    send(dataFrame(0x14401, {0x0F}));
    EXPECT_EQ(flash("0x14400", 20),
        (Strings {"0x14400 31 00 00 44 FF FF FF FF FF FF FF FF FF FF FF FF", "0x14410 FF FF FF FF"}));
    // The sector's end, and the next sector untouched.
    EXPECT_EQ(flash("0x145FE", 4), (Strings {"0x145FE FF FF 00 00"}));
    // The sector at 0x1C400 is the last one.
    send(eraseFrame(0x1C5FF));
    EXPECT_EQ(poll(), BSL_ACK);
    // The erase frame named the last byte of the sector, 0x1C400 + 0x1FF, so the address need not
    // be the sector's start.
    EXPECT_EQ(flash("0x1C5FF", 1), (Strings {"0x1C5FF FF"}));
}

// Sends one malformed frame after another to the same running boot loader. The result byte tells
// the reasons apart: 1 for a wrong length or form, 2 for the checksum, 3 for the address and 4 for
// the command.
TEST_F(BootLoaderModel, RefusedFramesAreNeverAcknowledged)
{
    Bytes badCrc = dataFrame(0x14400, {0x01, 0x02});
    // Flips one bit in the high byte of the checksum; data and length stay correct.
    badCrc.back() ^= 0x01;
    Bytes shortFrame = dataFrame(0x14400, {0x01, 0x02});
    // Drops the last checksum byte while the length field still says 6.
    shortFrame.pop_back();
    struct Case {
        const char* name;
        Bytes frame;
        std::uint8_t result;
    };
    // The address cases sit right at the edge: 0x1C5FF is the last flash byte, so a two-byte frame
    // there runs over by one, and 0x1C600 is the first address outside.
    const Case cases[] = {
        {"wrong checksum", badCrc, 2},
        {"length disagrees", shortFrame, 1},
        {"data below the flash", dataFrame(0x14300, {0x01}), 3},
        {"data past the flash", dataFrame(0x1C5FF, {0x01, 0x02}), 3},
        {"erase past the flash", eraseFrame(0x1C600), 3},
        {"erase with data", {0x80, 0x03, 0x00, 0x12, 0x00, 0x44, 0x01, 0x00}, 1},
        {"more than 512 data bytes", dataFrame(0x14400, Bytes(513, 0x00)), 1},
        {"checksum command", {0x80, 0x02, 0x00, 0x16, 0x00, 0x44, 0x01}, 4},
        {"reset with an address", {0x80, 0x06, 0x00, 0x1A, 0x00, 0x44, 0x01, 0x00}, 1},
    };
    invoke();
    for (const Case& c : cases) {
        const Bytes reply = send(c.frame);
        EXPECT_EQ(reply[5], c.result) << c.name;
        // A refused frame polls as 0x80, whereas a frame dropped by the no-ack fault polls as
        // 0x00.
        EXPECT_EQ(poll(), 0x80) << c.name;
        EXPECT_NE(notes().back().find("frame refused"), std::string::npos) << c.name;
    }
    // An erase carried out by mistake would show FF here.
    EXPECT_EQ(flash("0x14400", 2), (Strings {"0x14400 00 00"}));
    // Still in the boot loader: a good frame is carried out.
    send(eraseFrame(0x14400));
    EXPECT_EQ(poll(), BSL_ACK);
}

TEST_F(BootLoaderModel, CrcRecordIsKeptApartFromTheFlash)
{
    // Three fields, low byte first: low 0x14400, high 0x14600 and CRC 0x31E3.
    const Bytes record {0x00, 0x44, 0x01, 0x00, 0x00, 0x46, 0x01, 0x00, 0xE3, 0x31, 0x00, 0x00};
    invoke();
    // Right after the erase, 12 bytes at 0x14400 are the program itself.
    send(eraseFrame(0x14400));
    send(dataFrame(0x14400, record));
    EXPECT_EQ(crcRecord(), "none");
    EXPECT_EQ(flash("0x14400", 4), (Strings {"0x14400 00 44 01 00"}));

    send(eraseFrame(0x14400));
    send(dataFrame(0x14400, {0x31, 0x40, 0x00, 0x44}));
    // The same bytes to the same address as before, but now the program's start has been written
    // since the erase, so they are taken as the record.
    send(dataFrame(0x14400, record));
    EXPECT_EQ(poll(), BSL_ACK);
    EXPECT_EQ(crcRecord(), "low 0x14400 high 0x14600 crc 0x31E3");
    // Had the record been programmed into the flash, the AND would have turned the first byte, 31,
    // into 00.
    EXPECT_EQ(flash("0x14400", 16), (Strings {"0x14400 31 40 00 44 FF FF FF FF FF FF FF FF FF FF FF FF"}));

    // Erasing the program's first sector forgets the record.
    send(eraseFrame(0x14400));
    EXPECT_EQ(crcRecord(), "none");
}

TEST_F(BootLoaderModel, AfterTheResetTheApplicationAnswersAgain)
{
    invoke();
    send(eraseFrame(0x14400));
    send(dataFrame(0x14400, {0x31, 0x40, 0x00, 0x44}));
    // 0x31E3 is the CRC of the four program bytes followed by 0xFF up to 0x14600; the note after
    // the reset depends on this match.
    send(dataFrame(0x14400, {0x00, 0x44, 0x01, 0x00, 0x00, 0x46, 0x01, 0x00, 0xE3, 0x31, 0x00, 0x00}));
    writeRegs(1, kMcu, kReset);
    EXPECT_NE(notes().back().find("reset; the CRC record matches the flash (0x31E3); the application runs"),
        std::string::npos);

    // Empties the log so that the loop below sees only the transfers made after the reset.
    board.log().clear();
    cmd("device 1 0x24 knob 1");
    EXPECT_EQ(readRegs(1, kMcu, 0x01, 1), (Bytes {22}));
    std::vector<I2cMessage> reason {W(kMcu, {0x07, 0x02}), R(kMcu, 1)};
    EXPECT_EQ(xfer(1, reason), 0);
    EXPECT_EQ(reason[1].data, (Bytes {4}));
    std::vector<I2cMessage> stroke {W(kMcu, {0x8F, 0x05}), R(kMcu, 1)};
    EXPECT_EQ(xfer(1, stroke), 0);
    // An ACK poll reads the application's status register, never 0x01.
    EXPECT_EQ(poll(), 0x08);
    // The second read finds 0x00: what the first one reported is not reported again.
    EXPECT_EQ(poll(), 0x00);
    for (const std::string& line : logTexts("i2c ")) {
        EXPECT_EQ(line.substr(line.size() - 3), " ok") << line;
    }
    // The 5 comes from the second byte of the 0x8F write above.
    EXPECT_EQ(out("device 1 0x24 watchdog"), (Strings {"watchdog 5 (lapses after 10 s without a stroke)"}));
}

TEST_F(BootLoaderModel, TheAckFlagIsNotTheApplications)
{
    // Calls run() directly because the refusal and its error text are what is being tested.
    const CommandResult r = commands.run("device 1 0x24 flags 0x01");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("boot loader's ACK"), std::string::npos);
}

TEST_F(BootLoaderModel, FaultNeverEnter)
{
    cmd("device 1 0x24 bsl never-enter on");
    invoke();
    // Polls repeatedly, so that a late entry into the boot loader would be noticed too.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(poll(), BSL_ACK);
    }
    EXPECT_NE(notes().back().find("does not start (fault)"), std::string::npos);
    cmd("device 1 0x24 bsl never-enter off");
    invoke();
    EXPECT_EQ(poll(), BSL_ACK);
}

// The fault counts only frames of the named kind. With "2 write" the erase does not count, the
// first data frame is acknowledged and the second is dropped.
TEST_F(BootLoaderModel, FaultNoAckDropsTheNthFrameOfItsKind)
{
    cmd("device 1 0x24 bsl no-ack 2 write");
    invoke();
    send(eraseFrame(0x14400));
    EXPECT_EQ(poll(), BSL_ACK);
    send(dataFrame(0x14400, {0x01}));
    EXPECT_EQ(poll(), BSL_ACK);
    send(dataFrame(0x14401, {0x02}));
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(poll(), 0x00);
    // The dropped frame was not carried out either: 0x14401 is still erased.
    EXPECT_EQ(flash("0x14400", 2), (Strings {"0x14400 01 FF"}));
    // The note numbers all frames since entry, so the second write is frame 3 after the erase and
    // the first write.
    EXPECT_NE(notes().back().find("frame 3 dropped"), std::string::npos);

    // Counting every frame, and again after each entry.
    cmd("device 1 0x24 bsl no-ack 1");
    // Leaving and entering again restarts the count, so "no-ack 1" hits the very next frame, here
    // the erase.
    writeRegs(1, kMcu, kReset);
    invoke();
    send(eraseFrame(0x14400));
    EXPECT_EQ(poll(), 0x00);
    EXPECT_NE(out("device 1 0x24 bsl").at(0).find("fault no-ack 1"), std::string::npos);
    cmd("device 1 0x24 bsl no-ack off");
    send(eraseFrame(0x14400));
    EXPECT_EQ(poll(), BSL_ACK);
}

TEST_F(BootLoaderModel, ControlCommandsAreChecked)
{
    // Covers a range starting below the flash, one running a byte past its end, an empty range, a
    // count of zero, an unknown frame kind, a bad switch value and an unknown subcommand.
    const char* const bad[] = {
        "device 1 0x24 bsl flash 0x14300 4",
        "device 1 0x24 bsl flash 0x1C5FF 2",
        "device 1 0x24 bsl flash 0x14400 0",
        "device 1 0x24 bsl no-ack 0",
        "device 1 0x24 bsl no-ack 2 reset",
        "device 1 0x24 bsl never-enter maybe",
        "device 1 0x24 bsl dump",
    };
    for (const char* line : bad) {
        EXPECT_FALSE(commands.run(line).ok) << line;
    }
    // None of the refused commands may leave a fault set or change the state.
    EXPECT_EQ(out("device 1 0x24 bsl"), (Strings {"application running, CRC record none"}));
}

} // namespace
} // namespace boardsim::test
