// The periphery board's models in-process: the EEPROM's pages, write cycle
// and wrap, a chosen transfer left unacknowledged, the module transport's
// answers and the wireless-audio module's status bit and read-backs.
#include "BoardFixture.h"

#include <cerrno>
#include <fstream>

namespace boardsim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Nothing is attached up front: each test attaches the models it needs before it uses the helpers,
// which have fixed places built in.
class PeripheryModels : public BoardFixture {
protected:
    int write(int bus, std::uint16_t addr, Bytes bytes)
    {
        std::vector<I2cMessage> m {W(addr, std::move(bytes))};
        return xfer(bus, m);
    }
    // Reads from the EEPROM at 0x50 on bus 1. The address goes out as two bytes, high byte first,
    // and the read follows in the same transfer, so it starts exactly there.
    Bytes readAt(std::uint16_t address, std::uint16_t n)
    {
        std::vector<I2cMessage> m {
            W(0x50, {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)}),
            R(0x50, n)};
        EXPECT_EQ(xfer(1, m), 0);
        return m[1].data;
    }
    // Calls the model at 3.0 directly, so one must be attached there first. The result is as long
    // as tx, since SPI moves a byte each way at once.
    Bytes spi(Bytes tx)
    {
        Bytes rx(tx.size(), 0xFF);
        board.spiNode(3, 0)->device->transfer(tx, rx, SpiSettings {});
        return rx;
    }
};

TEST_F(PeripheryModels, EepromWrapsInsideItsPageAndWaitsOutItsWriteCycle)
{
    cmd("attach 1 0x50 eeprom");
    // 0x1FFE is 8190, so these are the last two of the 8192 bytes, and a new chip reads 0xFF.
    EXPECT_EQ(out("device 1 0x50 dump 0x1FFE 2"), std::vector<std::string> {"0x1FFE: FF FF"});
    // The pages here are 32 bytes. Starting at 0x1E, the values 1 and 2 fill 0x1E and 0x1F, then 3
    // and 4 go to 0x00 and 0x01 of the same page.
    EXPECT_EQ(write(1, 0x50, {0x00, 0x1E, 1, 2, 3, 4}), 0);
    // Inside the write cycle nothing is acknowledged.
    EXPECT_EQ(write(1, 0x50, {0x00, 0x00}), ENXIO);
    EXPECT_EQ(logTexts("note i2c 1 0x50").size(), 1U);
    // The write cycle runs on the board's clock, so it must be moved on before the chip answers
    // again.
    board.advance(5 * kMillisecond);
    EXPECT_EQ(readAt(0x1E, 2), (Bytes {1, 2}));
    EXPECT_EQ(readAt(0x00, 2), (Bytes {3, 4})); // wrapped to the page's start

    // An address-only write starts no write cycle; reads wrap at the end.
    cmd("device 1 0x50 load 0x1FFF 0xAB");
    cmd("device 1 0x50 load 0 0xCD");
    // Unlike a write, a read is not held to a page: after 0x1FFF it goes on at 0x0000.
    EXPECT_EQ(readAt(0x1FFF, 2), (Bytes {0xAB, 0xCD}));
    EXPECT_EQ(readAt(0x1FFF, 1), Bytes {0xAB});

    // With no write cycle, the read can follow the write without advancing the clock.
    cmd("device 1 0x50 write-cycle 0");
    EXPECT_EQ(write(1, 0x50, {0x00, 0x40, 9}), 0);
    EXPECT_EQ(readAt(0x40, 1), Bytes {9});
    cmd("device 1 0x50 blank");
    EXPECT_EQ(readAt(0x40, 1), Bytes {0xFF});

    // The edges count the length too: 8191 is a valid address for one byte, but two bytes run past
    // the end.
    for (const char* bad :
        {"device 1 0x50 load 8192 1", "device 1 0x50 load 8191 1 2", "device 1 0x50 dump 0 8193",
            "device 1 0x50 write-cycle -1", "device 1 0x50 nak-transfer 0", "device 1 0x50 frob"}) {
        EXPECT_FALSE(commands.run(bad).ok) << bad;
    }
}

TEST_F(PeripheryModels, AChosenTransferIsRefusedOnce)
{
    cmd("attach 2 0x12 ak4617");
    // The count is in transfers from now on: the register read is the first, the next write is
    // refused, and the one after it passes.
    cmd("device 2 0x12 nak-transfer 2");
    EXPECT_EQ(readRegs(2, 0x12, 0x01, 1).size(), 1U); // two messages, one transfer
    EXPECT_EQ(write(2, 0x12, {0x01, 0x3F}), ENXIO);
    EXPECT_EQ(write(2, 0x12, {0x01, 0x3F}), 0);
    cmd("device 2 0x12 nak-transfer 1");
    // Switching it off disarms the pending refusal, so the next write goes through.
    cmd("device 2 0x12 nak-transfer off");
    EXPECT_EQ(write(2, 0x12, {0x02, 0x80}), 0);
    EXPECT_EQ(readRegs(2, 0x12, 0x01, 2), (Bytes {0x3F, 0x80}));

    cmd("attach 1 0x60 tpa6130a2");
    // Nothing has been written to this chip, so 0x02 is the value it starts with.
    EXPECT_EQ(readRegs(1, 0x60, 0x04, 1), Bytes {0x02});
}

TEST_F(PeripheryModels, ModuleTransportAnswersFromItsScript)
{
    cmd("attach 1 0x38 module-transport");
    std::vector<I2cMessage> length {R(0x38, 1)};
    EXPECT_EQ(xfer(1, length), 0);
    EXPECT_EQ(length[0].data, Bytes {0}); // nothing queued

    cmd("device 1 0x38 answer 7 8");
    // The first byte announces two bytes but only one follows. The model still acknowledges the
    // packet and only notes the mismatch.
    EXPECT_EQ(write(1, 0x38, {0x02, 0xAA}), 0);
    EXPECT_EQ(logTexts("note i2c 1 0x38"),
        std::vector<std::string> {"note i2c 1 0x38: packet of 1 bytes [AA], but its length byte says 2"});
    // The host first reads one byte to learn the length, then fetches the body in a transfer of
    // its own.
    std::vector<I2cMessage> m {R(0x38, 1)};
    EXPECT_EQ(xfer(1, m), 0);
    EXPECT_EQ(m[0].data, Bytes {2});
    std::vector<I2cMessage> body {R(0x38, 2)};
    EXPECT_EQ(xfer(1, body), 0);
    EXPECT_EQ(body[0].data, (Bytes {7, 8}));
    EXPECT_EQ(commands.run("device 1 0x38 answer 256").ok, false);
}

TEST_F(PeripheryModels, WirelessModuleStatusAndReadBacks)
{
    cmd("spi attach 3.0 cc8520");
    EXPECT_EQ(spi({0x80, 0x00}), (Bytes {0x80, 0x00}));
    // A read-back without a command before it has nothing prepared.
    EXPECT_EQ(spi({0x90, 0x02, 0, 0}), (Bytes {0x80, 0, 0, 0}));
    cmd("spi device 3.0 answer 0xDE 0x7F 1 2");
    EXPECT_EQ(spi({0xDE, 0x00}), (Bytes {0x80, 0x00}));
    // The first byte is the scripted status 0x7F with bit 7 set, which makes 0xFF. The two data
    // bytes follow, and the byte after them is 0.
    EXPECT_EQ(spi({0x90, 0x02, 0, 0}), (Bytes {0xFF, 1, 2, 0}));

    // The count covers the next two transfers, the command and its read-back. The command still
    // prepares its answer, although its own status byte shows 0x80.
    cmd("spi device 3.0 withhold 2");
    EXPECT_EQ(spi({0xDE, 0x00})[0], 0x80);
    EXPECT_EQ(spi({0x90, 0x02, 0, 0})[0], 0x7F); // bit 7 withheld from the scripted 0x7F
    cmd("spi device 3.0 withhold always");
    // With bit 7 withheld for good, the command's status is 0x00 and the command is not taken, so
    // the read-back after it is all zeros.
    EXPECT_EQ(spi({0xDE, 0x00})[0], 0x00);
    EXPECT_EQ(spi({0x90, 0x02, 0, 0}), (Bytes {0x00, 0, 0, 0})); // nothing was prepared
    cmd("spi device 3.0 withhold off");
    EXPECT_EQ(spi({0x80, 0x03, 1, 2, 3})[0], 0x80);
    EXPECT_EQ(
        logTexts("note spi 3.0"), std::vector<std::string> {"note spi 3.0: datagram of 3 bytes [01 02 03]"});
    EXPECT_FALSE(commands.run("spi device 3.0 answer 0x12 1").ok); // no data for that command
}

TEST_F(PeripheryModels, TheBoardFileLoads)
{
    std::ifstream in(PERIPHERY_BOARD);
    ASSERT_TRUE(in.good()) << PERIPHERY_BOARD;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const CommandResult r = commands.run(line);
        EXPECT_TRUE(r.ok) << PERIPHERY_BOARD << ":" << number << ": " << r.error;
    }
    // An exact count: adding a device to the board file or removing one means changing this number
    // too.
    EXPECT_EQ(commands.run("devices").lines.size(), 6U);
}

} // namespace
} // namespace boardsim::test
