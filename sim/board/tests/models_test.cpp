// The port expanders, the bus switch and the adapter's handling of faults,
// driven as the kernel drives them.
#include "BoardFixture.h"

#include <cerrno>
#include <fstream>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// GoogleTest builds a new fixture for each test, so both expanders start freshly attached on bus
// 2, at addresses of their own.
class Expanders : public BoardFixture {
protected:
    void SetUp() override
    {
        cmd("attach 2 0x20 pca9555");
        cmd("attach 2 0x23 pcf8574");
    }
};

TEST_F(Expanders, Pca9555PointerStaysWithinARegisterPair)
{
    // Reading three bytes from the configuration pair wraps back to port 0.
    writeRegs(2, 0x20, {0x06, 0x12, 0x34});
    // The write put 0x12 in register 6 and 0x34 in register 7. The read visits 6, 7 and then 6
    // again, so a third byte of 0x12 shows that the pointer never reached register 8.
    EXPECT_EQ(readRegs(2, 0x20, 0x06, 3), (Bytes {0x12, 0x34, 0x12}));
    // Starting at port 1 of the output pair, the second byte goes to port 0.
    writeRegs(2, 0x20, {0x03, 0xAB, 0xCD});
    // 0xAB went to register 3 and 0xCD wrapped to register 2, so a read starting at 2 returns them
    // in swapped order.
    EXPECT_EQ(readRegs(2, 0x20, 0x02, 2), (Bytes {0xCD, 0xAB}));
}

TEST_F(Expanders, Pca9555InputPortsMirrorPinsOutputsAndPolarity)
{
    // Power-on: every pin an input, pulled high.
    EXPECT_EQ(readRegs(2, 0x20, 0x00, 2), (Bytes {0xFF, 0xFF}));
    cmd("device 2 0x20 input 1 0xA5");
    EXPECT_EQ(readRegs(2, 0x20, 0x01, 1), (Bytes {0xA5}));
    // Upper four bits of port 1 become outputs driving 0x3_: they read
    // back the output register, the lower four still the pins.
    writeRegs(2, 0x20, {0x07, 0x0F});
    writeRegs(2, 0x20, {0x03, 0x30});
    // Configuration 0x0F makes bits 4 to 7 outputs. They read 3 from the output value 0x30, while
    // bits 0 to 3 read 5 from the pins at 0xA5.
    EXPECT_EQ(readRegs(2, 0x20, 0x01, 1), (Bytes {0x35}));
    writeRegs(2, 0x20, {0x05, 0xFF});
    // Polarity 0xFF inverts all eight bits, outputs included: 0x35 becomes 0xCA.
    EXPECT_EQ(readRegs(2, 0x20, 0x01, 1), (Bytes {0xCA}));
    // The input ports are read only.
    writeRegs(2, 0x20, {0x01, 0x00});
    EXPECT_EQ(readRegs(2, 0x20, 0x01, 1), (Bytes {0xCA}));
}

TEST_F(Expanders, Pca9555RefusesARegisterItDoesNotHave)
{
    // Registers end at 0x07. The chip acknowledges its address and refuses the register byte,
    // which gives EIO where an unanswered address gives ENXIO. The log therefore stops at 08,
    // before the data byte.
    std::vector<I2cMessage> m {W(0x20, {0x08, 0x00})};
    EXPECT_EQ(xfer(2, m), EIO);
    EXPECT_EQ(logTexts("i2c ").back(), "i2c 2 0x20 W[08] nak on byte 0");
}

TEST_F(Expanders, Pcf8574ReadsLatchAndPins)
{
    writeRegs(2, 0x23, {0x5C});
    // This chip has no register pointer, so a plain read is enough, and the same message can be
    // sent again for the second check.
    std::vector<I2cMessage> m {R(0x23, 1)};
    ASSERT_EQ(xfer(2, m), 0);
    EXPECT_EQ(m[0].data, (Bytes {0x5C}));
    cmd("device 2 0x23 input 0xF0");
    ASSERT_EQ(xfer(2, m), 0);
    // A line is high only where both the latch and the pin are high: 0x5C & 0xF0 = 0x50.
    EXPECT_EQ(m[0].data, (Bytes {0x50}));
}

TEST_F(Expanders, MemoryPointerStepsOnAndWraps)
{
    cmd("attach 2 0x50 memory");
    // The second value lands at 0x00, because the pointer wraps after 0xFF. The read that follows
    // takes the same path and ends at 0x01, which was never set and reads 0xFF.
    cmd("device 2 0x50 reg 0xFF 0x11 0x22");
    EXPECT_EQ(readRegs(2, 0x50, 0xFF, 3), (Bytes {0x11, 0x22, 0xFF}));
    writeRegs(2, 0x50, {0x10, 0xAB, 0xCD});
    EXPECT_EQ(readRegs(2, 0x50, 0x10, 2), (Bytes {0xAB, 0xCD}));
}

// Two chips share address 0x27 behind channels 1 and 2. Their port 1 pins differ, so the byte read
// tells which channel answered.
class BusSwitch : public BoardFixture {
protected:
    void SetUp() override
    {
        // The switch has to come first: a place behind a channel is refused while no switch is
        // there.
        cmd("attach 1 0x76 pca9546");
        cmd("attach 1:0x76.1 0x27 pca9555");
        cmd("attach 1:0x76.2 0x27 pca9555");
        cmd("device 1:0x76.1 0x27 input 1 0x0F");
        cmd("device 1:0x76.2 0x27 input 1 0xA5");
    }
    // Selects input port 1 and reads it in one transfer. Returns the errno and sets value to 0
    // when no byte came back, so check the result before the value.
    int readIdentity(std::uint8_t& value)
    {
        std::vector<I2cMessage> m {W(0x27, {0x01}), R(0x27, 1)};
        const int err = xfer(1, m);
        value = m[1].data.empty() ? 0 : m[1].data[0];
        return err;
    }
};

TEST_F(BusSwitch, DevicesBehindAChannelAnswerOnlyWhileItIsOpen)
{
    std::uint8_t id = 0;
    EXPECT_EQ(readIdentity(id), ENXIO);
    // The control byte has one bit per channel: 0x04 is bit 2, so channel 2 opens and its 0xA5 is
    // read.
    writeRegs(1, 0x76, {0x04});
    ASSERT_EQ(readIdentity(id), 0);
    EXPECT_EQ(id, 0xA5);
    // The switch takes the register byte sent here as a new control byte. It has to be 0x04 again,
    // or the read itself would change the open channels.
    EXPECT_EQ(readRegs(1, 0x76, 0x04, 1), (Bytes {0x04})); // a read returns the control byte
    writeRegs(1, 0x76, {0x00});
    EXPECT_EQ(readIdentity(id), ENXIO);
}

TEST_F(BusSwitch, TwoOpenChannelsOntoOneAddressShareTheWire)
{
    // 0x06 sets bits 1 and 2, so both chips at 0x27 hear each transfer. Reads combine to 0x0F &
    // 0xA5 = 0x05, and a write lands in both.
    writeRegs(1, 0x76, {0x06});
    std::uint8_t id = 0;
    ASSERT_EQ(readIdentity(id), 0);
    EXPECT_EQ(id, 0x0F & 0xA5); // open-drain: the bytes are ANDed
    writeRegs(1, 0x27, {0x02, 0x11});
    EXPECT_EQ(out("device 1:0x76.1 0x27 reg 2"), (std::vector<std::string> {"reg 0x02 0x11"}));
    EXPECT_EQ(out("device 1:0x76.2 0x27 reg 2"), (std::vector<std::string> {"reg 0x02 0x11"}));
}

TEST_F(BusSwitch, ChannelsSwitchAtTheStopCondition)
{
    // Within one transfer the channel written in the first message is not
    // yet connected for the second.
    std::vector<I2cMessage> m {W(0x76, {0x04}), W(0x27, {0x01}), R(0x27, 1)};
    EXPECT_EQ(xfer(1, m), ENXIO);
    std::uint8_t id = 0;
    // The failed transfer still ended in a stop, so the control byte from its first message has
    // taken effect by now.
    EXPECT_EQ(readIdentity(id), 0);
}

TEST_F(BusSwitch, DevicesAreListedWhereTheySit)
{
    const std::vector<std::string> lines = out("devices");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "i2c 1 0x76 pca9546: channels 0x00");
    // rfind with position 0 is a prefix test, so the state printed after the model name is left
    // open.
    EXPECT_EQ(lines[1].rfind("i2c 1:0x76.1 0x27 pca9555", 0), 0u);
    EXPECT_EQ(lines[2].rfind("i2c 1:0x76.2 0x27 pca9555", 0), 0u);
}

class Faults : public BoardFixture {
protected:
    void SetUp() override { cmd("attach 2 0x20 pca9555"); }
};

TEST_F(Faults, NakCountsDownThenTheDeviceAnswersAgain)
{
    cmd("fault 2 0x20 nak 2");
    for (const int expected : {ENXIO, ENXIO, 0}) {
        std::vector<I2cMessage> m {W(0x20, {0x02, 0x00})};
        EXPECT_EQ(xfer(2, m), expected);
    }
    const auto log = logTexts("i2c ");
    ASSERT_EQ(log.size(), 3u);
    // A refused address means no data was sent, so the log gives only the byte count. The answered
    // transfer shows the bytes themselves.
    EXPECT_EQ(log[0], "i2c 2 0x20 W(2) nak");
    EXPECT_EQ(log[2], "i2c 2 0x20 W[02 00] ok");
}

TEST_F(Faults, AlwaysLastsUntilCleared)
{
    cmd("fault 2 0x20 nak always");
    for (int i = 0; i < 3; ++i) {
        std::vector<I2cMessage> m {R(0x20, 1)};
        EXPECT_EQ(xfer(2, m), ENXIO);
    }
    EXPECT_EQ(out("faults"), (std::vector<std::string> {"fault 2 0x20 nak always"}));
    cmd("fault 2 0x20 clear");
    std::vector<I2cMessage> m {R(0x20, 1)};
    EXPECT_EQ(xfer(2, m), 0);
}

TEST_F(Faults, AHungDeviceTimesOutWithoutBeingTouched)
{
    cmd("fault 2 0x20 hang 250");
    std::vector<I2cMessage> m {W(0x20, {0x02, 0x55})};
    // Goes to the board directly to see the delay: the hang is handed back as a duration for the
    // caller to wait out.
    const I2cOutcome outcome = board.i2cTransfer(2, m);
    EXPECT_EQ(outcome.error, ETIMEDOUT);
    EXPECT_EQ(outcome.delay, 250 * kMillisecond);
    // Register 2 still holds its power-on 0xFF, so the 0x55 never reached the chip.
    EXPECT_EQ(out("device 2 0x20 reg 2"), (std::vector<std::string> {"reg 0x02 0xFF"}));
    EXPECT_EQ(logTexts("i2c ").back(), "i2c 2 0x20 W(2) timeout (hang 250 ms)");
}

TEST_F(Faults, AShortReadLeavesTheRestHigh)
{
    cmd("device 2 0x20 input 0 0x12");
    cmd("device 2 0x20 input 1 0x34");
    cmd("fault 2 0x20 short 1");
    std::vector<I2cMessage> m {W(0x20, {0x00}), R(0x20, 2)};
    ASSERT_EQ(xfer(2, m), 0);
    // Only the first byte is driven and the rest stays at 0xFF. The transfer still succeeds, so
    // only the delivered count shows that the read was short.
    EXPECT_EQ(m[1].data, (Bytes {0x12, 0xFF}));
    EXPECT_EQ(m[1].delivered, 1);
}

TEST_F(Faults, AnAbsentDeviceIsANakAtTheAddress)
{
    std::vector<I2cMessage> m {W(0x29, {0x01}), R(0x29, 4)};
    EXPECT_EQ(xfer(2, m), ENXIO);
    // The transfer ends at the first unanswered address, so the read of four bytes is not in the
    // log.
    EXPECT_EQ(logTexts("i2c ").back(), "i2c 2 0x29 W(1) nak");
}

TEST(ControlLanguage, RefusesBadNumbersAndPlacesClearly)
{
    Board board;
    Commands commands(board);
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"attach 3 0x20 pca9555", "bus '3' is out of range (0 to 2)"},
        {"attach 1 0x7C pca9555", "address '0x7C' is out of range (8 to 119)"},
        {"attach 1 0x2g pca9555", "address '0x2g' is not a number"},
        {"attach 1 0x20 lm75", "no model 'lm75' (try models)"},
        {"attach 1:0x76.2 0x20 pca9555", "no switch channel 0x76.2 there"},
        {"gpio set 320 1", "line '320' is out of range (0 to 319)"},
        {"gpio set 12 2", "level '2' is out of range (0 to 1)"},
        {"frobnicate", "unknown command 'frobnicate' (try help)"},
    };
    for (const Case& c : cases) {
        const CommandResult r = commands.run(c.line);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_EQ(r.error, c.error) << c.line;
    }
    EXPECT_TRUE(commands.run("attach 1 0x20 pca9555").ok);
    // 32 is 0x20 in decimal, so both spellings name the same place. The refused lines above had
    // left it free.
    EXPECT_EQ(commands.run("attach 1 32 pcf8574").error, "address 0x20 is taken on 1");
    EXPECT_TRUE(commands.run("   # a comment line").ok);
}

} // namespace
} // namespace boardsim::test

namespace boardsim::test {
namespace {

TEST(BoardFiles, TheUnitsBoardLoadsLineByLine)
{
    Board board;
    Commands commands(board);
    std::ifstream in(UNIT_BOARD);
    ASSERT_TRUE(in.good()) << UNIT_BOARD;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // EXPECT lets the loop go on after a bad line, so one run reports every bad line with its
        // file and number.
        const CommandResult r = commands.run(line);
        EXPECT_TRUE(r.ok) << UNIT_BOARD << ":" << number << ": " << r.error;
    }
    EXPECT_GE(commands.run("devices").lines.size(), 10u);
}

} // namespace
} // namespace boardsim::test
