// The I2C layer on the simulated board: what each call puts on the wire (the
// simulator's log), what it returns, and what it prints.
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "qelI2c.h"
#include "qelTrace.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Errors from the I2C layer are printed between these two terminal sequences, red on and
// attributes reset, so the expected texts are built with them.
const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

// 8-bit addresses of the devices the tests put on the buses.
constexpr UINT8 kPort = 0x46; // a PCF8574 on bus 2 (7-bit 0x23): takes any number of bytes
// The I2C calls take the 7-bit address shifted left by one, while the simulator's commands and log
// use the 7-bit form: 0x5C << 1 is 0xB8.
constexpr UINT8 kChip = 0xB8; // a 256-byte register chip on bus 1 (7-bit 0x5C)
constexpr UINT8 kAbsent = 0x60; // nothing at 7-bit 0x30

// The values run on in 8 bits and wrap after 0xFF: counting(256, 0x10) starts at 0x10 and ends at
// 0x0F.
std::vector<UINT8> counting(unsigned n, UINT8 first = 0)
{
    std::vector<UINT8> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Formats bytes the way the wire log shows them, so expected lines can be built from the test
// data.
std::string hex(const std::vector<UINT8>& bytes)
{
    return hexList(bytes.data(), static_cast<unsigned>(bytes.size()));
}

class I2cTest : public SimulatedBoard {
protected:
    I2cTest()
        : SimulatedBoard({"attach 2 0x23 pcf8574", "attach 1 0x5C memory"})
    {
    }
    // The base class is set up first because the fill below is sent to its simulator. The log is
    // cleared last, so each test starts with only its own transfers.
    void SetUp() override
    {
        SimulatedBoard::SetUp();
        // The chip's bytes are their own sub-addresses, so every read shows
        // where it came from.
        std::string fill = "device 1 0x5C reg 0";
        for (int i = 0; i < 256; ++i) {
            fill += " " + std::to_string(i);
        }
        sim.must(fill);
        sim.clearLog();
    }
};

TEST_F(I2cTest, WriteOfExactly255BytesIsOneMessage)
{
    const UINT8 ctrl = 0xAA;
    // The limit counts control and data bytes together: 1 + 254 = 255 is the largest write that
    // goes out, and one more data byte, as in the next test, makes 256 and is refused.
    const std::vector<UINT8> data = counting(254);
    bool done = false;
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &ctrl, 1, data.data(), 254, &done), ErrorCode_NO_ERROR);
    EXPECT_TRUE(done);
    EXPECT_EQ(wire(), Strings {"i2c 2 0x23 W[AA " + hex(data) + "] ok"});
}

TEST_F(I2cTest, WriteOf256BytesIsRefusedInRedAndSendsNothing)
{
    const UINT8 ctrl = 0xAA;
    const std::vector<UINT8> data = counting(255);
    bool done = false;
    StdoutCapture capture;
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &ctrl, 1, data.data(), 255, &done), ErrorCode_I2C_WRITE_ERROR);
    EXPECT_EQ(capture.finish(),
        kRed + "qelI2c_WriteDataLocked:  256, more than 255, is too many bytes to write in one transaction."
            + kReset + "\n\r");
    EXPECT_FALSE(done);
    EXPECT_TRUE(wire().empty());
}

TEST_F(I2cTest, InvalidBusesOpenNothing)
{
    UINT8 byte = 0;
    // One number above the valid buses and one below are tried, for both directions. The empty
    // "dev " log shows that the bus number is checked before any device is opened, and the null
    // last argument is accepted.
    for (const int bus : {3, -1}) {
        EXPECT_EQ(qelI2c_WriteData(bus, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_INVALID_BUS)
            << bus;
        EXPECT_EQ(qelI2c_ReadData(bus, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_INVALID_BUS) << bus;
    }
    EXPECT_TRUE(sim.log("dev ").empty());
}

TEST_F(I2cTest, MissingBusDeviceFailsEveryTransferUntilItAppears)
{
    sim.must("bus 2 absent");
    UINT8 byte = 0;
    StdoutCapture capture;
    // Each failing transfer tries the open again, so the message is printed twice and the log
    // holds two failed opens.
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_OPEN_FAILED);
    EXPECT_EQ(qelI2c_ReadData(2, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_OPEN_FAILED);
    const std::string line = kRed + "init_i2c Failed to open /dev/i2c-2 for bus 2." + kReset + "\n\r";
    EXPECT_EQ(capture.finish(), line + line);
    // A failed open must leave the slot marked as not open; that is what lets a later transfer try
    // again once the device is there.
    EXPECT_FALSE(I2C_fdIsOpen(I2C_fd[2]));

    sim.must("bus 2 present");
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_NO_ERROR);
    // The second good write adds no log entry: the descriptor from the first is kept, so four
    // transfers make three open attempts in all.
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &byte, 1, &byte, 1, nullptr), ErrorCode_NO_ERROR);
    EXPECT_EQ(sim.log("dev "),
        (Strings {"dev open /dev/i2c-2 failed: no such device node",
            "dev open /dev/i2c-2 failed: no such device node", "dev open /dev/i2c-2"}));
}

TEST_F(I2cTest, OneControlByteReadStopsAt32Bytes)
{
    const UINT8 ctrl = 0x40;
    std::vector<UINT8> data(33);
    // With one control byte, this call reads at most 32 bytes, and 33 is an error. The next test
    // makes the same request through i2cMD_ReadData, where it succeeds.
    EXPECT_EQ(qelI2c_ReadData(1, kChip, &ctrl, 1, data.data(), 33, nullptr), ErrorCode_I2C_READ_ERROR);
}

TEST_F(I2cTest, VrxBusReadOfMoreThan32BytesBecomesABulkRead)
{
    const UINT8 ctrl = 0x40;
    std::vector<UINT8> data(33);
    EXPECT_EQ(i2cMD_ReadData(kChip, &ctrl, 1, data.data(), 33, nullptr), ErrorCode_NO_ERROR);
    EXPECT_EQ(data, counting(33, 0x40));
    // The 33 bytes are split into 32 and 1, and the second read sends its own sub-address: 0x40 +
    // 32 = 0x60.
    EXPECT_EQ(wire(),
        (Strings {"i2c 1 0x5C W[40] R[" + hex(counting(32, 0x40)) + "] ok", "i2c 1 0x5C W[60] R[60] ok"}));
}

TEST_F(I2cTest, BulkReadSubAddressWrapsAtEightBits)
{
    std::vector<UINT8> data(64);
    EXPECT_EQ(qelI2c_ReadBulkData(1, kChip, 0xF0, data.data(), 64), ErrorCode_NO_ERROR);
    const Strings w = wire();
    ASSERT_EQ(w.size(), 2u);
    // Twenty characters reach just past the first hex digit of the first byte read, which is
    // enough to tell the two sub-addresses apart: 0xF0 + 32 = 0x110, cut to 0x10.
    EXPECT_EQ(w[0].substr(0, 20), "i2c 1 0x5C W[F0] R[F");
    EXPECT_EQ(w[1].substr(0, 20), "i2c 1 0x5C W[10] R[1");
    // The chip's pointer wrapped too: 0xF0..0xFF, then 0x00..0x0F.
    std::vector<UINT8> expected = counting(16, 0xF0);
    const std::vector<UINT8> low = counting(16, 0x00);
    expected.insert(expected.end(), low.begin(), low.end());
    expected.resize(32);
    EXPECT_EQ(std::vector<UINT8>(data.begin(), data.begin() + 32), expected);
}

TEST_F(I2cTest, EdidWriteIsTwoHalvesWithTheirOffsets)
{
    const UINT8 ctrl = 0;
    // Starting at 0x10 makes each byte differ from its offset, so data and sub-address can't be
    // confused: the second half goes to offset 0x80 but begins with 0x90.
    const std::vector<UINT8> edid = counting(256, 0x10);
    StdoutCapture capture;
    EXPECT_EQ(i2cMD_WriteData(kChip, &ctrl, 1, edid.data(), 256, nullptr), ErrorCode_NO_ERROR);
    EXPECT_EQ(capture.finish(), "i2cMD_WriteData: Write Edid.\n\r");
    const std::vector<UINT8> first(edid.begin(), edid.begin() + 128);
    const std::vector<UINT8> second(edid.begin() + 128, edid.end());
    EXPECT_EQ(wire(),
        (Strings {"i2c 1 0x5C W[00 " + hex(first) + "] ok", "i2c 1 0x5C W[80 " + hex(second) + "] ok"}));
}

TEST_F(I2cTest, EdidWriteStopsWhenTheFirstHalfIsRefused)
{
    sim.must("fault 1 0x5C nak 1");
    sim.clearLog();
    const UINT8 ctrl = 0;
    const std::vector<UINT8> edid = counting(256);
    EXPECT_EQ(i2cMD_WriteData(kChip, &ctrl, 1, edid.data(), 256, nullptr), ErrorCode_I2C_MSTR_START_FAILED);
    // The refused message is the offset byte plus 128 data bytes, hence 129. With only this line
    // in the log, the second half was never sent, and the error of the first is what the caller
    // gets.
    EXPECT_EQ(wire(), Strings {"i2c 1 0x5C W(129) nak"});
}

TEST_F(I2cTest, EdidReadIsEightBlockReads)
{
    const UINT8 ctrl = 0;
    std::vector<UINT8> edid(256);
    EXPECT_EQ(i2cMD_ReadData(kChip, &ctrl, 1, edid.data(), 256, nullptr), ErrorCode_NO_ERROR);
    EXPECT_EQ(edid, counting(256));
    Strings expected;
    // The offsets run 00, 20, 40 up to E0, which gives 256 / 32 = 8 reads, each with its own
    // sub-address and the 32 bytes that start there.
    for (unsigned offset = 0; offset < 256; offset += 32) {
        char head[40];
        std::snprintf(head, sizeof head, "i2c 1 0x5C W[%02X] R[", offset);
        expected.push_back(head + hex(counting(32, static_cast<UINT8>(offset))) + "] ok");
    }
    EXPECT_EQ(wire(), expected);
}

TEST_F(I2cTest, SeveralControlBytesMakeOneCombinedTransfer)
{
    const UINT8 ctrl[3] = {0x20, 0x21, 0x22};
    std::vector<UINT8> data(4);
    EXPECT_EQ(qelI2c_ReadData(1, kChip, ctrl, 3, data.data(), 4, nullptr), ErrorCode_NO_ERROR);
    // The chip took the first byte as its pointer and the others as data.
    EXPECT_EQ(wire(), Strings {"i2c 1 0x5C W[20 21 22] R[22 23 24 25] ok"});
}

TEST_F(I2cTest, PlainReadOfNothingSendsNothing)
{
    bool done = false;
    UINT8 byte = 0;
    EXPECT_EQ(qelI2c_ReadData(1, kChip, nullptr, 0, &byte, 0, &done), ErrorCode_NO_ERROR);
    // Success alone doesn't set the flag: an empty read returns no error but leaves it false, and
    // only the real read below turns it true.
    EXPECT_FALSE(done);
    EXPECT_TRUE(wire().empty());
    std::vector<UINT8> data(2);
    EXPECT_EQ(qelI2c_ReadData(1, kChip, nullptr, 0, data.data(), 2, &done), ErrorCode_NO_ERROR);
    EXPECT_TRUE(done);
    // Without control bytes no sub-address is sent, so the chip answers from where its pointer
    // already stands, here 0.
    EXPECT_EQ(wire(), Strings {"i2c 1 0x5C R[00 01] ok"});
}

TEST_F(I2cTest, AbsentDeviceFailsWritesAndReadsWithTheirCodes)
{
    UINT8 byte = 0x01;
    EXPECT_EQ(qelI2c_WriteData(1, kAbsent, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_MSTR_START_FAILED);
    // Only the read with exactly one control byte reports a read error; the write, the read with
    // two control bytes and the plain read all report a failed start.
    EXPECT_EQ(qelI2c_ReadData(1, kAbsent, &byte, 1, &byte, 1, nullptr), ErrorCode_I2C_READ_ERROR);
    const UINT8 two[2] = {1, 2};
    EXPECT_EQ(qelI2c_ReadData(1, kAbsent, two, 2, &byte, 1, nullptr), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(qelI2c_ReadData(1, kAbsent, nullptr, 0, &byte, 1, nullptr), ErrorCode_I2C_MSTR_START_FAILED);
    // The log gives byte counts, not contents, for refused messages. Where control bytes come
    // first, the refusal hits that write part and the read part does not appear.
    EXPECT_EQ(wire(),
        (Strings {
            "i2c 1 0x30 W(2) nak", "i2c 1 0x30 W(1) nak", "i2c 1 0x30 W(2) nak", "i2c 1 0x30 R(1) nak"}));
}

TEST_F(I2cTest, WriteMoreDataPutsTheControlByteInFrontWithoutTouchingTheCallersBuffer)
{
    const std::vector<UINT8> data = {1, 2, 3};
    // The call gets a copy, so comparing it with the original afterwards shows whether the buffer
    // was changed.
    std::vector<UINT8> copy = data;
    EXPECT_EQ(qelI2c_WriteMoreData(2, kPort, 0x9C, copy.data(), 3), ErrorCode_NO_ERROR);
    EXPECT_EQ(copy, data);
    // The control byte counts towards the limit here too: 255 + 1 = 256 is refused, and the single
    // log line shows that nothing of it was sent.
    const std::vector<UINT8> big = counting(255);
    EXPECT_EQ(qelI2c_WriteMoreData(2, kPort, 0x9C, big.data(), 255), ErrorCode_I2C_WRITE_ERROR);
    EXPECT_EQ(wire(), Strings {"i2c 2 0x23 W[9C 01 02 03] ok"});
}

TEST_F(I2cTest, ReadMoreDataIsOneCombinedTransferOfAnyLength)
{
    std::vector<UINT8> data(40);
    EXPECT_EQ(qelI2c_ReadMoreData(1, kChip, 0x08, data.data(), 40), ErrorCode_NO_ERROR);
    EXPECT_EQ(data, counting(40, 0x08));
    // Forty bytes pass in a single message, although qelI2c_ReadData with one control byte stops
    // at 32.
    EXPECT_EQ(wire(), Strings {"i2c 1 0x5C W[08] R[" + hex(counting(40, 0x08)) + "] ok"});
}

TEST_F(I2cTest, TransfersAreTracedByteByByteAtTheI2cLevel)
{
    qelTrace_setModuleMask(qelTrace_LEVEL_I2C);
    const UINT8 ctrl = 0x05;
    const UINT8 data[2] = {0x10, 0xFF};
    StdoutCapture capture;
    EXPECT_EQ(qelI2c_WriteData(2, kPort, &ctrl, 1, data, 2, nullptr), ErrorCode_NO_ERROR);
    const std::string out = capture.finish();
    EXPECT_NE(out.find("Opened I2C file handle "), std::string::npos) << out;
    EXPECT_NE(out.find("    qelI2c_WriteDataLocked."), std::string::npos) << out;
    // The total of 3 is one control byte plus two data bytes. The trace prints the 8-bit address
    // 0x46, where the wire log would say 0x23, and writes bytes without a leading zero, as in 0x5.
    EXPECT_NE(out.find(": bus 2, addr 0x46, totalNumBytes 3 [0x5 0x10 0xff ]\r\n"), std::string::npos) << out;
}

} // namespace
