// The audio board's models: the expanders' shared reset line, the chained
// volume controllers and their reset, the codec's reset through an
// expander pin, and two switch channels onto one address.
#include "BoardFixture.h"

#include <cerrno>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

int writeTo(Board& board, int bus, std::uint16_t addr, Bytes bytes)
{
    std::vector<I2cMessage> m {W(addr, std::move(bytes))};
    return board.i2cTransfer(bus, m).error;
}

class AudioModels : public BoardFixture {
protected:
    void hostDrives(int line, int level)
    {
        if (!board.gpio().exported(line)) {
            ASSERT_EQ(board.gpio().exportLine(line), 0);
            board.gpio().setDirection(line, true, level);
        }
        ASSERT_EQ(board.gpio().setValue(line, level), 0);
    }
};

TEST_F(AudioModels, ExpandersAnswerNothingWhileTheirResetLineIsLow)
{
    cmd("attach 2 0x21 pca9555");
    cmd("attach 2 0x23 pcf8574");
    writeRegs(2, 0x21, {0x06, 0x00, 0x00});
    writeRegs(2, 0x21, {0x02, 0x12, 0x34});
    writeRegs(2, 0x23, {0x4C});
    hostDrives(196, 0);
    EXPECT_EQ(writeTo(board, 2, 0x21, {0x02, 0x00}), ENXIO);
    EXPECT_EQ(writeTo(board, 2, 0x23, {0x00}), ENXIO);
    hostDrives(196, 1);
    // Back at power-on: outputs high, every pin an input.
    EXPECT_EQ(readRegs(2, 0x21, 0x02, 2), (Bytes {0xFF, 0xFF}));
    EXPECT_EQ(readRegs(2, 0x21, 0x06, 2), (Bytes {0xFF, 0xFF}));
    std::vector<I2cMessage> m {R(0x23, 1)};
    EXPECT_EQ(xfer(2, m), 0);
    EXPECT_EQ(m[0].data, Bytes {0xFF});
}

TEST_F(AudioModels, VolumeControllersTakeTheirAddressesInTurn)
{
    cmd("attach 2 0x23 pcf8574");
    cmd("device 2 0x23 net 0x10 dac1.vc-reset");
    cmd("attach 2 0x41 cs3308-pair");
    cmd("device 2 0x41 reset-net dac1.vc-reset");
    EXPECT_EQ(writeTo(board, 2, 0x44, {0x11, 0x80}), ENXIO);
    writeRegs(2, 0x41, {0x1B, 0x89}); // the first moves to 0x88 and lets the second answer
    writeRegs(2, 0x41, {0x1B, 0x8A}); // the second moves to 0x8A
    EXPECT_EQ(writeTo(board, 2, 0x41, {0x11, 0x80}), ENXIO);
    writeRegs(2, 0x44, {0x11, 0x80});
    writeRegs(2, 0x45, {0x11, 0x90});
    EXPECT_EQ(readRegs(2, 0x44, 0x11, 1), Bytes {0x80});
    EXPECT_EQ(readRegs(2, 0x45, 0x11, 1), Bytes {0x90});

    // Health-check reads of one member can be made to fail; writes still work.
    cmd("device 2 0x41 check-fails 2 on");
    std::vector<I2cMessage> check {W(0x45, {0x1C}), R(0x45, 1)};
    EXPECT_EQ(xfer(2, check), ENXIO);
    EXPECT_EQ(readRegs(2, 0x44, 0x1C, 1).size(), 1U);
    writeRegs(2, 0x45, {0x0E, 0x00});
    cmd("device 2 0x41 dead 2 on");
    EXPECT_EQ(writeTo(board, 2, 0x45, {0x0E, 0x00}), ENXIO);
    cmd("device 2 0x41 dead 2 off");

    // The DAC port's bit 0x10 low resets the pair: the chain starts again.
    writeRegs(2, 0x23, {0x4C});
    EXPECT_EQ(writeTo(board, 2, 0x41, {0x11, 0x80}), ENXIO);
    writeRegs(2, 0x23, {0x5C});
    EXPECT_EQ(writeTo(board, 2, 0x44, {0x11, 0x80}), ENXIO);
    EXPECT_EQ(readRegs(2, 0x41, 0x11, 1), Bytes {0x12});
}

TEST_F(AudioModels, CodecFollowsItsResetPin)
{
    cmd("attach 2 0x21 pca9555");
    cmd("device 2 0x21 net 1 0x08 mio.codec-reset");
    cmd("attach 2 0x4C cs42528");
    cmd("device 2 0x4C reset-net mio.codec-reset");
    EXPECT_EQ(readRegs(2, 0x4C, 0x01, 1), Bytes {0xF4});
    writeRegs(2, 0x4C, {0x0E, 0x1F});
    writeRegs(2, 0x21, {0x07, 0x04}); // port 1 bit 3 an output
    writeRegs(2, 0x21, {0x03, 0x01}); // driven low: the codec is in reset
    EXPECT_EQ(writeTo(board, 2, 0x4C, {0x0E, 0x00}), ENXIO);
    writeRegs(2, 0x21, {0x03, 0x09});
    EXPECT_EQ(readRegs(2, 0x4C, 0x0E, 1), Bytes {0x00});
}

TEST_F(AudioModels, TwoOpenChannelsOntoOneAddressAreLogged)
{
    cmd("attach 1 0x76 pca9546");
    cmd("attach 1:0x76.0 0x27 pca9555");
    cmd("attach 1:0x76.1 0x27 pca9555");
    writeRegs(1, 0x76, {0x01});
    EXPECT_EQ(readRegs(1, 0x27, 0x01, 1).size(), 1U);
    EXPECT_TRUE(logTexts("collision").empty());
    writeRegs(1, 0x76, {0x03});
    EXPECT_EQ(readRegs(1, 0x27, 0x01, 1).size(), 1U);
    EXPECT_EQ(
        logTexts("collision"), (std::vector<std::string>(2, "collision on i2c 1 at 0x27: 2 devices answer")));
}

TEST_F(AudioModels, ReceiverAndConverters)
{
    cmd("attach 0 0x17 cs8416");
    cmd("attach 2 0x70 src4392");
    EXPECT_EQ(readRegs(0, 0x17, 0x7F, 1), Bytes {0x21});
    writeRegs(2, 0x70, {0x2D, 0x02});
    EXPECT_EQ(readRegs(2, 0x70, 0x2D, 1), Bytes {0x02});
}

} // namespace
} // namespace boardsim::test
