// The chip drivers on the simulated board: the bytes each puts on the bus,
// the address rules, the argument checks, the retries of the bus switch and
// the CS42528 set-up and dump.
#include "BoardSimProcess.h"
#include "SimulatedBoard.h"
#include "SpiBusThatOpens.h"
#include "StdoutCapture.h"
#include "cs42528.h"
#include "spiChips.h"
#include "src4392.h"
#include "switchesAndPorts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Each test talks to the board described by the "unit" board file. `sim` scripts faults and
// register values, and `wire()` gives the bus traffic logged since the last `clearLog()`.
class ChipDrivers : public SimulatedBoard {
protected:
    ChipDrivers()
        : SimulatedBoard(boardsim::BoardSimProcess::boardFile("unit"))
    {
    }
};

// Times in µs of the log lines that begin with `prefix`.
std::vector<long long> times(boardsim::BoardSimProcess& sim, const std::string& prefix)
{
    std::vector<long long> out;
    for (const std::string& line : sim.must("log")) {
        // "SEQ SECONDS.MICROS TEXT"
        const std::size_t a = line.find(' ');
        // For "7 12.005030 i2c 1 0x76", `a` is 1 and `b` is 11, so the time is the 9 characters
        // between them and the text starts at `b + 1`.
        const std::size_t b = line.find(' ', a + 1);
        if (line.compare(b + 1, prefix.size(), prefix) == 0) {
            const std::string t = line.substr(a + 1, b - a - 1);
            const std::size_t dot = t.find('.');
            // The fraction is read as a whole number of microseconds, which holds only while it is
            // padded to six digits: 12.005030 gives 12000000 + 5030.
            out.push_back(std::stoll(t.substr(0, dot)) * 1000000 + std::stoll(t.substr(dot + 1)));
        }
    }
    return out;
}

TEST_F(ChipDrivers, BusSwitchIsTriedAgainEveryFiveMilliseconds)
{
    sim.must("fault 1 0x76 nak 2");
    // Device 6 answers at 0x76. The two scripted refusals are used up by the first two tries, so
    // the third gets through and the call reports success.
    EXPECT_EQ(pca9546_write(1, 6, 0x04), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(), (Strings {"i2c 1 0x76 W(1) nak", "i2c 1 0x76 W(1) nak", "i2c 1 0x76 W[04] ok"}));
    const std::vector<long long> t = times(sim, "i2c 1 0x76");
    ASSERT_EQ(t.size(), 3U);
    // Only the lower bound is checked, as a busy host can stretch the wait between tries.
    EXPECT_GE(t[1] - t[0], 5000);
    EXPECT_GE(t[2] - t[1], 5000);

    sim.clearLog();
    sim.must("fault 1 0x76 nak always");
    // With a lasting refusal the driver gives up after six tries in all and returns the bus error.
    EXPECT_EQ(pca9546_write(1, 6, 0x04), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(wire(), Strings(6, "i2c 1 0x76 W(1) nak"));

    sim.clearLog();
    EXPECT_EQ(pca9546_write(1, 8, 0x04), ErrorCode_NOT_SUPPORTED);
    // Device 8 is past the range. The write reports that, but the read returns no error, so the
    // seeded value is what shows that nothing was stored.
    UINT8 value = 0x5A;
    EXPECT_EQ(pca9546_read(1, 8, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(wire().empty());
}

TEST_F(ChipDrivers, NumberedDevicesSitAtTheirAddresses)
{
    // Device 1 is 0x20 + 1, and port 1 moves the output register from 2 to 3, hence W[03 09] at
    // 0x21.
    EXPECT_EQ(pca9555_write(2, 1, 1, PCA9555_OUTPUT_REG, 9), ErrorCode_NO_ERROR);
    EXPECT_EQ(pcf8574_write(2, 3, 0x5C), ErrorCode_NO_ERROR);
    sim.must("attach 2 0x71 src4392");
    EXPECT_EQ(src4392_set(2, 1, SRC4392_REG_PACR1, 0x31), ErrorCode_NO_ERROR);
    UINT8 value = 0;
    EXPECT_EQ(pca9555_read(2, 1, 1, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(wire(),
        (Strings {"i2c 2 0x21 W[03 09] ok", "i2c 2 0x23 W[5C] ok", "i2c 2 0x71 W[03 31] ok",
            "i2c 2 0x21 W[01] R[FF] ok"}));
}

TEST_F(ChipDrivers, OutOfRangeArgumentsSendNothing)
{
    UINT8 value = 0x77;
    struct Case {
        const char* what;
        ErrorCode_t got;
    };
    // The calls run in order while this array is being filled; the loop below only compares their
    // results.
    const Case cases[] = {
        {"pca9555_write port 2", pca9555_write(2, 1, 2, PCA9555_OUTPUT_REG, 9)},
        {"pca9555_write device 8", pca9555_write(2, 8, 0, PCA9555_OUTPUT_REG, 9)},
        {"pca9555_read port 2", pca9555_read(2, 1, 2, &value)},
        {"tca6416a_write device 2", tca6416a_write(2, 2, 0, PCA9555_OUTPUT_REG, 9)},
        {"pcf8574_write device 8", pcf8574_write(2, 8, 0x5C)},
        {"pcf8574_read device 8", pcf8574_read(2, 8, &value)},
        {"src4392_set device 4", src4392_set(2, 4, 1, 1)},
        {"src4392_get device 4", src4392_get(2, 4, 1, &value)},
    };
    for (const Case& c : cases) {
        // These drivers report success even for a refused argument, so the proof of refusal is the
        // untouched `value` and the empty wire.
        EXPECT_EQ(c.got, ErrorCode_NO_ERROR) << c.what;
    }
    EXPECT_EQ(value, 0x77);
    EXPECT_TRUE(wire().empty());
}

TEST_F(ChipDrivers, TracedExpanderWrites)
{
    gTrace9555 = true;
    StdoutCapture capture;
    EXPECT_EQ(pca9555_write(2, 1, 1, PCA9555_CONFIG_REG, 4), ErrorCode_NO_ERROR);
    // The flag is global, so it is cleared here to keep the trace out of later tests.
    gTrace9555 = false;
    // The trace shows the address shifted left by one, 0x21 as 0x42, and the register after the
    // port is added, 6 + 1 = 7.
    EXPECT_EQ(capture.finish(), "pca9555_write(2:0x42, 0x7 : 0x4)\n\r");
}

TEST_F(ChipDrivers, CodecSetUpStopsAtTheFirstFailedWrite)
{
    // The codec address is passed in its 8-bit form: 0x98 is 0x4C on the wire. Register 4 is the
    // third one written, so exactly two writes succeed before the stop.
    sim.must("device 2 0x4C refuse 4 on");
    StdoutCapture capture;
    EXPECT_EQ(cs42528_init(2, 0x98), ErrorCode_I2C_MSTR_START_FAILED);
    const std::string out = capture.finish();
    EXPECT_EQ(wire(),
        (Strings {"i2c 2 0x4C W[0E FF] ok", "i2c 2 0x4C W[03 08] ok", "i2c 2 0x4C W[04 40] nak on byte 1"}));
    EXPECT_NE(out.find("cs42528_init() returns error 0x1e ("), std::string::npos) << out;
    EXPECT_NE(out.find("(I2C_MSTR_START_FAILED) from step 5."), std::string::npos) << out;

    sim.must("device 2 0x4C refuse 4 off");
    sim.clearLog();
    // A second call starts again from the first register instead of resuming where the failed one
    // stopped.
    EXPECT_EQ(cs42528_init(2, 0x98), ErrorCode_NO_ERROR);
    const Strings all = wire();
    // This has to be fatal, since `front()` and `back()` are undefined on an empty list.
    ASSERT_EQ(all.size(), 14U);
    EXPECT_EQ(all.front(), "i2c 2 0x4C W[0E FF] ok");
    EXPECT_EQ(all.back(), "i2c 2 0x4C W[27 16] ok");
}

TEST_F(ChipDrivers, CodecRegisterDump)
{
    EXPECT_EQ(cs42528_init(2, 0x98), ErrorCode_NO_ERROR);
    // Set after the init so that its writes cannot replace the values. The ratio has six fraction
    // bits: 0x87 is 135, and 135 / 64 = 2.1094.
    sim.must("device 2 0x4C reg 7 0x87");
    sim.must("device 2 0x4C reg 8 0x02");
    // Bits 6 and 0 are set, which yields the two error lines; the PLL line must stay absent.
    sim.must("device 2 0x4C reg 0x26 0x41");
    StdoutCapture capture;
    cs42528_regDump("test");
    const std::string out = capture.finish();
    for (const char* line : {"cs42528_regDump: test\n\r", "ID    reg 0x01 = 0xf4. CS42528 version D.\n\r",
             "RATIO reg 0x07 = 0x87. 2.1094\n\r", "SPDIF sample rate reads 48000 Hz.\n\r", "  CRC error.\n\r",
             "  Parity error.\n\r"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("  PLL Unlocked."), std::string::npos);
}

class SpiChipDrivers : public SpiBusThatOpens {
protected:
    SpiChipDrivers()
        : SpiBusThatOpens({"spi attach 3.0 scripted"})
    {
    }
};

TEST_F(SpiChipDrivers, WordsAndReads)
{
    // SPI returns a byte for each byte sent, so the register value is the last of the three. A
    // read sets the top bit of the register number: 5 becomes 0x85.
    sim.must("spi device 3.0 reply 0x11 0x22 0x33");
    UINT8 value = 0;
    EXPECT_EQ(dix4192_get(0, 5, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0x33);
    sim.must("spi device 3.0 reply 0x44 0x55");
    EXPECT_EQ(dsd1796_get(0, 2, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0x55);
    // The arguments 1, 2, 3 pack into two bytes: 3 in the low half of the first, then 2 and 1 as
    // 0x21. The flag adds 0x10 to the first byte.
    EXPECT_EQ(njw1112_set(0, 1, 2, 3, true), ErrorCode_NO_ERROR);
    EXPECT_EQ(njw1112_set(0, 1, 2, 3, false), ErrorCode_NO_ERROR);
    EXPECT_EQ(cs3318_set(0, 0x11, 0x22), ErrorCode_NO_ERROR);
    EXPECT_EQ(dix4192_set(0, 5, 0x66), ErrorCode_NO_ERROR);
    EXPECT_EQ(dsd1796_set(0, 2, 0x77), ErrorCode_NO_ERROR);
    EXPECT_EQ(transfers(),
        (Strings {"spi 3.0 W[85 00 00] R[11 22 33]", "spi 3.0 W[82 00] R[44 55]", "spi 3.0 W[13 21] R[FF FF]",
            "spi 3.0 W[03 21] R[FF FF]", "spi 3.0 W[80 11 22] R[FF FF FF]", "spi 3.0 W[05 00 66] R[FF FF FF]",
            "spi 3.0 W[02 77] R[FF FF]"}));
}

TEST_F(SpiChipDrivers, VolumeSelectorIsReadFromItsCopy)
{
    // The data goes first, then register 2 and device 4 share a byte as 0x24.
    EXPECT_EQ(njw1298_set(0, 4, 2, 0x55), ErrorCode_NO_ERROR);
    EXPECT_EQ(transfers(), Strings {"spi 3.0 W[55 24] R[FF FF]"});
    sim.clearLog();
    UINT8 value = 0;
    // The getter takes no bus number and answers from the copy; the empty transfer list at the end
    // confirms it.
    EXPECT_EQ(njw1298_get(4, 2, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0x55);
    // A failed write keeps the copy as it was.
    closeBus0();
    {
        StdoutCapture quiet;
        EXPECT_EQ(njw1298_set(0, 4, 2, 0x66), ErrorCode_NOT_IMPLEMENTED);
        (void)quiet.finish();
    }
    EXPECT_EQ(njw1298_get(4, 2, &value), ErrorCode_NO_ERROR);
    EXPECT_EQ(value, 0x55);
    // Outside devices 4-5 and registers 0-15: refused, nothing sent or kept.
    for (const auto& [device, reg] : {std::pair<UINT8, UINT8> {3, 0}, {6, 0}, {4, 16}, {5, 255}}) {
        // Bus 0 is still closed, so getting this error and not the one above shows that the range
        // check comes before the bus is used.
        EXPECT_EQ(njw1298_set(0, device, reg, 1), ErrorCode_INVALID_PARAMETER);
        EXPECT_EQ(njw1298_get(device, reg, &value), ErrorCode_INVALID_PARAMETER);
    }
    EXPECT_EQ(value, 0x55);
    EXPECT_TRUE(transfers().empty());
}

} // namespace
