// The power microcontroller's registers, events and watchdog, as the host
// and the tools reach them on bus 1.
#include "BoardFixture.h"
#include "PowerMcu.h"

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The commands below spell the same address as text, so a change here has to be made there as
// well.
constexpr std::uint16_t kMcu = 0x24;

// Attaches the controller afresh for each test. The service line is read as the host would see it,
// as a GPIO level, where 0 means that a request is pending.
class PowerMcuTest : public BoardFixture {
protected:
    void SetUp() override { cmd("attach 1 0x24 pmcu"); }
    int serviceLine() { return board.gpio().level(PowerMcu::kServiceLine); }
    std::vector<std::string> notes() { return logTexts("note "); }
};

TEST_F(PowerMcuTest, ReadRegistersHaveTheirWidths)
{
    cmd("device 1 0x24 ir 0x36C9 0x0BF4");
    cmd("device 1 0x24 boot-reason 3");
    struct Case {
        std::uint8_t reg;
        std::uint16_t count;
        Bytes bytes;
    };
    // Reading more bytes than a register holds gives 0xFF for the rest and does not run on into
    // the next register.
    const Case cases[] = {
        {0x01, 1, {0x06}}, // revision, 6 unless set
        {0x03, 2, {0xC9, 0x36}}, // IR address, low byte first
        {0x04, 2, {0xF4, 0x0B}}, // IR command
        {0x07, 1, {0x03}}, // power-on reason
        {0x01, 3, {0x06, 0xFF, 0xFF}}, // nothing driven past a register
        {0x0A, 1, {0xFF}}, // no such register
    };
    for (const Case& c : cases) {
        // The cast makes a failure print the register as a number, since a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(readRegs(1, kMcu, c.reg, c.count), c.bytes) << "register " << int(c.reg);
    }
}

TEST_F(PowerMcuTest, EventsHoldTheServiceLineLowUntilTheStatusIsRead)
{
    EXPECT_EQ(serviceLine(), 1);
    cmd("device 1 0x24 ir 0x36C9 0x0BF4");
    cmd("device 1 0x24 knob 1");
    EXPECT_EQ(serviceLine(), 0);
    // Reading the IR registers does not answer the request.
    readRegs(1, kMcu, 0x03, 2);
    EXPECT_EQ(serviceLine(), 0);
    // Both events are still pending in one byte: 0x04 for IR and 0x08 for the knob make 0x0C. The
    // read clears them and releases the line, so the next read gives 0.
    EXPECT_EQ(readRegs(1, kMcu, 0x00, 1), (Bytes {0x0C}));
    EXPECT_EQ(serviceLine(), 1);
    EXPECT_EQ(readRegs(1, kMcu, 0x00, 1), (Bytes {0x00}));
    const auto lines = logTexts("gpio 194 ");
    // The knob event came while the line was already low, so two events made only one falling
    // edge. A host must handle every flag it finds in the status.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "gpio 194 level 0 by pmcu");
    EXPECT_EQ(lines[1], "gpio 194 level 1 by pmcu");
}

TEST_F(PowerMcuTest, EachScriptedEventRaisesItsFlag)
{
    struct Case {
        const char* event;
        std::uint8_t flag;
    };
    const Case cases[] = {
        {"ir 1 2", 0x04},
        {"knob -3", 0x08},
        {"switch 2", 0x10},
        {"wakeup", 0x20},
        {"shutdown", 0x40},
        {"power-fail", 0x02},
        {"flags 0x06", 0x06},
    };
    for (const Case& c : cases) {
        cmd(std::string("device 1 0x24 ") + c.event);
        // Reading the status also clears it, so no flag is carried into the next case and one
        // device can serve the whole table.
        EXPECT_EQ(readRegs(1, kMcu, 0x00, 1), (Bytes {c.flag})) << c.event;
    }
}

TEST_F(PowerMcuTest, KnobCounterWrapsAtEightBits)
{
    cmd("device 1 0x24 knob 250");
    EXPECT_EQ(readRegs(1, kMcu, 0x05, 1), (Bytes {250}));
    cmd("device 1 0x24 knob 9");
    // 250 + 9 = 259, which wraps to 3. The first read did not reset the counter, so a host has to
    // work with differences modulo 256.
    EXPECT_EQ(readRegs(1, kMcu, 0x05, 1), (Bytes {3}));
}

TEST_F(PowerMcuTest, IrCodeRegistersFillTheRemoteSlots)
{
    // After the register come the slot, a zero byte and the code with its low byte first: C9 36 is
    // stored as 0x36C9.
    writeRegs(1, kMcu, {0x86, 0x00, 0x00, 0xC9, 0x36});
    writeRegs(1, kMcu, {0x87, 0x00, 0x00, 0xD9, 0x26});
    writeRegs(1, kMcu, {0x8A, 0x00, 0x00, 0xF5, 0x0A});
    writeRegs(1, kMcu, {0x89, 0x04, 0x00, 0x01, 0x00}); // slot 4 does not exist
    const auto slots = out("device 1 0x24 remotes");
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0],
        "slot 0 address 0x36C9 power-on 0x26D9 power-off 0x0000 power-toggle 0x0000 mute-toggle 0x0AF5");
    // A slot outside 0 to 3 is noted and dropped, and the list still has four entries.
    EXPECT_EQ(notes().back(), "note i2c 1 0x24: IR power-toggle for remote slot 4 ignored: slots are 0 to 3");
}

TEST_F(PowerMcuTest, WritesOfTheWrongLengthOrToNoRegisterAreNotedAndIgnored)
{
    writeRegs(1, kMcu, {0x86, 0x00, 0x00, 0xC9});
    writeRegs(1, kMcu, {0x84, 0x01});
    writeRegs(1, kMcu, {0x85});
    // The first three writes are refused, while this one is accepted. Its note shows that the
    // model goes on working after them.
    writeRegs(1, kMcu, {0x82, 70});
    const auto n = notes();
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0], "note i2c 1 0x24: register 0x86 takes 4 data bytes, got 3; ignored");
    EXPECT_EQ(n[1], "note i2c 1 0x24: write to undefined register 0x84 ignored");
    EXPECT_EQ(n[2], "note i2c 1 0x24: register 0x85 takes 1 data byte, got 0; ignored");
    EXPECT_EQ(n[3], "note i2c 1 0x24: shutdown delay 6 s");
    // An empty optional means the net was never driven, which is not the same as level 0. The
    // write to 0x85 without data left it alone.
    EXPECT_FALSE(board.nets().level("analog-power").has_value());
}

TEST_F(PowerMcuTest, VrxConfigurationAndAnalogPowerDriveTheirNets)
{
    // 0x2C has three bits set, and three of the five vrx nets go high.
    writeRegs(1, kMcu, {0x8B, 0x2C});
    writeRegs(1, kMcu, {0x85, 0x01});
    struct Case {
        const char* net;
        int level;
    };
    const Case cases[] = {{"vrx.reset", 1}, {"vrx.wake", 1}, {"vrx.wake-on-int", 0}, {"vrx.power", 1},
        {"vrx.power-follows-mcu", 0}, {"analog-power", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(board.nets().level(c.net), c.level) << c.net;
    }
    // Only bit 0x04 differs from 0x2C, so the reset net alone changes level. The line is active
    // low: level 0 holds the module in reset.
    writeRegs(1, kMcu, {0x8B, 0x28}); // reset asserted (bit 0x04 cleared)
    EXPECT_EQ(logTexts("net vrx.reset "),
        (std::vector<std::string> {"net vrx.reset 1 by pmcu", "net vrx.reset 0 by pmcu"}));
}

TEST_F(PowerMcuTest, ToolsReadTheRevisionWithTheirTwoByteRequest)
{
    cmd("device 1 0x24 revision 23");
    // The tools send a second byte after the register number. It must neither count as a write nor
    // move the read away from register 1.
    std::vector<I2cMessage> m {W(kMcu, {0x01, 0x02}), R(kMcu, 1)};
    ASSERT_EQ(xfer(1, m), 0);
    EXPECT_EQ(m[1].data, (Bytes {23}));
}

TEST_F(PowerMcuTest, MemoryByteIsReadThroughTheAddressRegister)
{
    cmd("device 1 0x24 memory 0x1C400 0xAB 0xCD");
    // The bytes 01 C4 01 give the address 0x1C401, one past the start of the loaded data, so
    // register 0x09 returns the second byte, 0xCD.
    writeRegs(1, kMcu, {0x8E, 0x01, 0xC4, 0x01, 0x00});
    EXPECT_EQ(readRegs(1, kMcu, 0x09, 1), (Bytes {0xCD}));
    writeRegs(1, kMcu, {0x8E, 0x00, 0x00, 0x00, 0x00});
    // An address that was never loaded reads 0xFF.
    EXPECT_EQ(readRegs(1, kMcu, 0x09, 1), (Bytes {0xFF}));
}

TEST_F(PowerMcuTest, WatchdogLapsesOnlyAfterTwiceTheWrittenSecondsWithoutAStroke)
{
    writeRegs(1, kMcu, {0x8F, 3}); // a 7 s period: 3 written every 3.5 s
    board.advance(3500 * kMillisecond);
    // This stroke restarts the 6 s allowance (twice the 3 written), so the watchdog is due 9.5 s
    // after it was armed. The next step stops at 9.4 s and the last one reaches the limit.
    writeRegs(1, kMcu, {0x8F, 3});
    // The clock also runs in real time meanwhile: leave it a margin.
    board.advance(5900 * kMillisecond);
    EXPECT_EQ(notes().size(), 1u); // only "armed"
    board.advance(100 * kMillisecond);
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_EQ(notes().back(),
        "note i2c 1 0x24: watchdog lapsed: no stroke for 6 s; the host would be reset (power-on reason 5)");
    EXPECT_EQ(readRegs(1, kMcu, 0x07, 1), (Bytes {5}));
    // A lapse switches the watchdog off, so it is reported once and does not repeat until the host
    // writes the register again.
    EXPECT_EQ(out("device 1 0x24 watchdog"), (std::vector<std::string> {"watchdog off"}));
}

TEST_F(PowerMcuTest, WatchdogWrittenZeroStops)
{
    writeRegs(1, kMcu, {0x8F, 1});
    writeRegs(1, kMcu, {0x8F, 0});
    // An hour is far beyond the 2 s that the first write allowed, so a watchdog still running
    // would have added a third note.
    board.advance(3600 * kSecond);
    const auto n = notes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1], "note i2c 1 0x24: watchdog stopped");
}

TEST_F(PowerMcuTest, DetachingReleasesTheServiceLine)
{
    cmd("device 1 0x24 shutdown");
    EXPECT_EQ(serviceLine(), 0);
    cmd("detach 1 0x24");
    // No status read can release the line once the device is gone, so detaching has to do it, or
    // the host would see a request forever.
    EXPECT_EQ(serviceLine(), 1);
}

} // namespace
} // namespace boardsim::test
