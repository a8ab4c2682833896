// The set-up of the codec, the receiver and the headphone amplifier on the
// periphery board: the pairs each writes and in what order, the receiver's
// master-clock ratio and its failed writes, the amplifier's volume steps
// and its two mute requests.
#include "BoardSimProcess.h"
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "ak4617.h"
#include "pcm9211.h"
#include "tpa6130a2.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// Register writes as the log shows them, to the 7-bit address on `bus`.
Strings writes(int bus, unsigned address, const Pairs& pairs)
{
    // The text must match the log letter for letter: two upper-case hex digits per byte and "ok"
    // at the end. A write expected to fail cannot be built here, so the tests add its line by
    // hand.
    Strings out;
    char line[64];
    for (const auto& [reg, value] : pairs) {
        (void)std::snprintf(line, sizeof line, "i2c %d 0x%02X W[%02X %02X] ok", bus, address, reg, value);
        out.emplace_back(line);
    }
    return out;
}

Strings receiver(const Pairs& pairs)
{
    return writes(2, 0x40, pairs);
}

Strings amplifier(const Pairs& pairs)
{
    return writes(1, 0x60, pairs);
}

Strings joined(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the chip drivers against the periphery board. The drivers are free functions that remember
// settings such as the clock ratio, the volume step and the mute requests. These can outlive a
// test within the same process, so a test that depends on one sets it first.
class SetUpChips : public SimulatedBoard {
protected:
    SetUpChips()
        : SimulatedBoard(boardsim::BoardSimProcess::boardFile("periphery"))
    {
    }
};

TEST_F(SetUpChips, CodecStopsAtItsFirstFailedWrite)
{
    EXPECT_EQ(ak4617_init(), ErrorCode_NO_ERROR);
    // Register 0x00 is written twice on purpose, first 30 and then 31, and the exact comparison
    // keeps that order.
    EXPECT_EQ(wire(),
        writes(2, 0x12,
            {{0x00, 0x30}, {0x00, 0x31}, {0x01, 0x3F}, {0x02, 0x80}, {0x03, 0x55}, {0x04, 0x55}, {0x05, 0x04},
                {0x06, 0x01}}));

    sim.clearLog();
    sim.must("device 2 0x12 refuse 2 on");
    EXPECT_EQ(ak4617_init(), ErrorCode_I2C_MSTR_START_FAILED);
    // The refused write to register 2 is the last entry: registers 3 to 6 are not attempted and
    // the bus error is returned. The receiver's set-up behaves differently and carries on.
    EXPECT_EQ(wire(),
        joined(writes(2, 0x12, {{0x00, 0x30}, {0x00, 0x31}, {0x01, 0x3F}}),
            {"i2c 2 0x12 W[02 80] nak on byte 1"}));
}

// Expected tables per kind of source. They share their first three pairs. This one alone contains
// the clock register 0x30, and it also writes 0x34, which the selector writes again at the end.
const Pairs kSpdif = {{0x40, 0x33}, {0x40, 0xC0}, {0x31, 0x0A}, {0x33, 0x22}, {0x20, 0x00}, {0x24, 0x00},
    {0x25, 0x01}, {0x26, 0x81}, {0x21, 0x00}, {0x22, 0x01}, {0x23, 0x04}, {0x27, 0x00}, {0x2F, 0x04},
    {0x30, 0x04}, {0x32, 0x22}, {0x37, 0x00}, {0x34, 0x40}, {0x6A, 0x00}, {0x6B, 0x11}, {0x6C, 0x22},
    {0x6D, 0x80}, {0x6E, 0xFF}, {0x6F, 0x08}};
const Pairs kAnalog = {{0x40, 0x33}, {0x40, 0xC0}, {0x31, 0x0A}, {0x42, 0x02}, {0x48, 0x00}, {0x6A, 0x00},
    {0x6B, 0x22}, {0x6D, 0xF0}, {0x6E, 0xFF}, {0x6F, 0x4A}};
const Pairs kMpioC = {{0x40, 0x33}, {0x40, 0xC0}, {0x31, 0x0A}, {0x6A, 0x00}, {0x6B, 0x44}, {0x6D, 0xE0},
    {0x6E, 0x0F}, {0x6F, 0x68}};

// The table with the master-clock register's value replaced.
Pairs withClock(Pairs pairs, unsigned clock)
{
    // The parameter is a copy, and the loop binds by reference to change it. A table without the
    // clock register comes back unchanged.
    for (auto& [reg, value] : pairs) {
        if (reg == PCM9211_MCLK_REG) {
            value = clock;
        }
    }
    return pairs;
}

TEST_F(SetUpChips, ReceiverWritesItsSourcesTableThenTheSelector)
{
    // The ratio is set before the set-ups so that they must write the remembered 02 in place of
    // the 04 in the S/PDIF table.
    EXPECT_EQ(pcm9211_setMClkRatio(pcm9211_mclock_256), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(), receiver({{0x30, 0x02}}));

    struct Case {
        Pairs table;
        int source;
        int selector; // -1: none
    };
    const Case cases[] = {
        {kAnalog, PCM9211_SOURCE_ANALOG, -1},
        {kSpdif, PCM9211_SOURCE_SPDIF_COAX, 0x40},
        {kSpdif, PCM9211_SOURCE_SPDIF_OPTICAL1, 0xC2},
        {kSpdif, PCM9211_SOURCE_SPDIF_OPTICAL2, 0xC3},
        {kMpioC, PCM9211_SOURCE_MPIO_C3, -1},
        {kSpdif, PCM9211_SOURCE_SPDIF_RXIN4, 0xC4},
        {kSpdif, PCM9211_SOURCE_SPDIF_RXIN5, 0xC5},
    };
    for (const Case& c : cases) {
        sim.clearLog();
        EXPECT_EQ(pcm9211_init(c.source), ErrorCode_NO_ERROR) << c.source;
        Pairs wanted = withClock(c.table, 0x02);
        if (c.selector >= 0) {
            // The selector goes after the whole table. For the coaxial source it repeats the
            // table's 0x40; the others replace it, with the input's number in the low digit, such
            // as 0xC4 for RXIN4.
            wanted.emplace_back(0x34, c.selector);
        }
        EXPECT_EQ(wire(), receiver(wanted)) << c.source;
    }
}

TEST_F(SetUpChips, ReceiverClockRatios)
{
    // The value 7 stands for a ratio the driver does not know, which gets the same 04 as 512.
    const std::pair<pcm9211_mclock_multiplier_t, unsigned> ratios[] = {
        {pcm9211_mclock_128, 0x00},
        {pcm9211_mclock_512, 0x04},
        {static_cast<pcm9211_mclock_multiplier_t>(7), 0x04},
        {pcm9211_mclock_256, 0x02},
    };
    for (const auto& [ratio, value] : ratios) {
        sim.clearLog();
        EXPECT_EQ(pcm9211_setMClkRatio(ratio), ErrorCode_NO_ERROR);
        EXPECT_EQ(wire(), receiver({{0x30, value}}));
    }
    sim.must("device 2 0x40 nak-transfer 1");
    EXPECT_EQ(pcm9211_setMClkRatio(pcm9211_mclock_128), ErrorCode_I2C_MSTR_START_FAILED);
}

TEST_F(SetUpChips, ReceiverSourcesThatWriteNothing)
{
    StdoutCapture capture;
    EXPECT_EQ(pcm9211_init(8), ErrorCode_INVALID_SOURCE);
    EXPECT_EQ(pcm9211_init(-1), ErrorCode_INVALID_SOURCE);
    EXPECT_EQ(pcm9211_init(PCM9211_SOURCE_SPDIF_BLUETOOTH), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    // rfind() returns the last match, so 0 means the message opens the output and appears once.
    // The two invalid sources before it printed no such line.
    EXPECT_EQ(out.rfind("pcm9211_init."), 0U) << out;
    EXPECT_NE(out.find(":  Bluetooth support not ready.\n"), std::string::npos) << out;
    // Bluetooth returns no error although nothing was set up, so success from pcm9211_init() does
    // not prove that the chip was written.
    EXPECT_TRUE(wire().empty());
}

TEST_F(SetUpChips, ReceiverGoesOnAfterAFailedWriteAndReportsIt)
{
    // The third transfer fails. The driver's message counts from 0, so it speaks of write 2, which
    // is the pair 31 0A of the analog table.
    sim.must("device 2 0x40 nak-transfer 3");
    StdoutCapture capture;
    EXPECT_EQ(pcm9211_init(PCM9211_SOURCE_ANALOG), ErrorCode_I2C_MSTR_START_FAILED);
    const std::string out = capture.finish();
    const std::string tail = "pcm9211_init() write 2 of 0xa to subaddr 0x31 failed with 0x1e\n";
    // Guards the subtraction below, which would wrap around if the output were shorter than the
    // expected tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // Expected wire: two good writes, the failed one logged by its length without its bytes, then
    // the table from its fourth pair on. The return value still carries the error.
    Strings wanted = receiver(Pairs(kAnalog.begin(), kAnalog.begin() + 2));
    wanted.emplace_back("i2c 2 0x40 W(2) nak");
    wanted = joined(wanted, receiver(Pairs(kAnalog.begin() + 3, kAnalog.end())));
    EXPECT_EQ(wire(), wanted);

    // The selector's failure counts too.
    sim.clearLog();
    sim.must("device 2 0x40 refuse 0x34 on");
    EXPECT_EQ(pcm9211_init(PCM9211_SOURCE_SPDIF_COAX), ErrorCode_I2C_MSTR_START_FAILED);
    // The selector closes the set-up, so its refused write is the last entry on the wire.
    EXPECT_EQ(wire().back(), "i2c 2 0x40 W[34 40] nak on byte 1");
}

TEST_F(SetUpChips, AmplifierVolumeAndMutes)
{
    StdoutCapture capture;
    EXPECT_EQ(tpa6130a2_init(), ErrorCode_NO_ERROR);
    EXPECT_EQ(tpa6130a2_SetVolume(-70.0F), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    EXPECT_NE(out.find(": volume in dB -70.00 converted to index 0\n"), std::string::npos) << out;
    // The volume register holds the step in its low bits and the mutes in the top two (0xC0).
    // After the set-up the amplifier is muted, so step 0 is written as C0.
    EXPECT_EQ(wire(), amplifier({{0x01, 0xC0}, {0x02, 0xC0}, {0x03, 0x00}, {0x02, 0xC0}}));

    struct Step {
        const char* what;
        ErrorCode_t (*call)();
        unsigned written;
    };
    // The steps build on each other, so their order matters. -20 dB is step 20, or 0x14, and a
    // forced mute makes it D4. SetMute(0) cannot lift that. A new volume while forced is stored as
    // step 4 and written as C4, and releasing the force then gives 04. Either mute request alone
    // is enough to set the bits.
    const Step steps[] = {
        {"SetMute(0)", [] { return tpa6130a2_SetMute(0); }, 0x00},
        {"SetVolume(10.0)", [] { return tpa6130a2_SetVolume(10.0F); }, 0x3F},
        {"SetVolume(-20.0)", [] { return tpa6130a2_SetVolume(-20.0F); }, 0x14},
        {"ForceMute(1)", [] { return tpa6130a2_ForceMute(1); }, 0xD4},
        {"SetMute(0)", [] { return tpa6130a2_SetMute(0); }, 0xD4},
        {"SetVolume(-45.0) while forced", [] { return tpa6130a2_SetVolume(-45.0F); }, 0xC4},
        {"ForceMute(0)", [] { return tpa6130a2_ForceMute(0); }, 0x04},
        {"SetMute(1)", [] { return tpa6130a2_SetMute(1); }, 0xC4},
        {"SetMute(0) again", [] { return tpa6130a2_SetMute(0); }, 0x04},
    };
    for (const Step& s : steps) {
        sim.clearLog();
        StdoutCapture quiet;
        EXPECT_EQ(s.call(), ErrorCode_NO_ERROR) << s.what;
        (void)quiet.finish();
        EXPECT_EQ(wire(), amplifier({{0x02, s.written}})) << s.what;
    }
}

TEST_F(SetUpChips, AmplifierVolumeSteps)
{
    // Values are picked on both sides of a boundary: -59.6 gives 0 and -59.5 gives 1, -50.0 gives
    // 1 and -49.9 gives 2, 3.99 gives 62 and 4.0 gives 63. Levels beyond the ends are held at 0
    // and 63.
    const std::pair<float, unsigned> levels[] = {
        {-70.0F, 0},
        {-59.6F, 0},
        {-59.5F, 1},
        {-53.5F, 1},
        {-53.4F, 1},
        {-50.0F, 1},
        {-49.9F, 2},
        {-45.0F, 4},
        {-20.5F, 19},
        {-20.0F, 20},
        {0.1F, 52},
        {3.99F, 62},
        {4.0F, 63},
        {10.0F, 63},
    };
    StdoutCapture quiet;
    // Both mute requests must be off, or 0xC0 would be added to the step in every comparison
    // below.
    EXPECT_EQ(tpa6130a2_SetMute(0), ErrorCode_NO_ERROR);
    EXPECT_EQ(tpa6130a2_ForceMute(0), ErrorCode_NO_ERROR);
    for (const auto& [dB, step] : levels) {
        sim.clearLog();
        EXPECT_EQ(tpa6130a2_SetVolume(dB), ErrorCode_NO_ERROR);
        EXPECT_EQ(wire(), amplifier({{0x02, step}})) << dB;
    }
    (void)quiet.finish();
}

TEST_F(SetUpChips, AmplifierFailuresAreReported)
{
    StdoutCapture capture;
    EXPECT_EQ(tpa6130a2_SetMute(0), ErrorCode_NO_ERROR);
    EXPECT_EQ(tpa6130a2_ForceMute(0), ErrorCode_NO_ERROR);
    sim.must("device 1 0x60 nak-transfer 1");
    EXPECT_EQ(tpa6130a2_ForceMute(1), ErrorCode_I2C_MSTR_START_FAILED);
    // A failed volume write keeps its step for the next write.
    sim.must("device 1 0x60 nak-transfer 1");
    EXPECT_EQ(tpa6130a2_SetVolume(-20.0F), ErrorCode_I2C_MSTR_START_FAILED);
    sim.clearLog();
    EXPECT_EQ(tpa6130a2_ForceMute(0), ErrorCode_NO_ERROR);
    // 0x14 is step 20 from the failed call, without mute bits, so the earlier failed ForceMute(1)
    // leaves nothing behind once the force is released.
    EXPECT_EQ(wire(), amplifier({{0x02, 0x14}}));
    sim.must("device 1 0x60 nak-transfer 1");
    EXPECT_EQ(tpa6130a2_SetMute(1), ErrorCode_I2C_MSTR_START_FAILED);
    // Set-up writes registers 1, 2 and 3 in turn, so refusing 3 fails the last pair, which the
    // message counts as write 2.
    sim.must("device 1 0x60 refuse 3 on");
    EXPECT_EQ(tpa6130a2_init(), ErrorCode_I2C_MSTR_START_FAILED);
    const std::string out = capture.finish();
    EXPECT_NE(out.find(":  write of volume register failed with 0x1e\n"), std::string::npos) << out;
    EXPECT_NE(out.find(":  write 2 of 0x0 to subaddr 0x3 failed with 0x1e\n"), std::string::npos) << out;

    UINT8 status = 0;
    EXPECT_EQ(tpa6130a2_GetStatus(&status), ErrorCode_NO_ERROR);
    // 0xC0 is what the set-up had already written to registers 1 and 2. A failed set-up does not
    // undo its earlier writes.
    EXPECT_EQ(status, 0xC0);
}

} // namespace
