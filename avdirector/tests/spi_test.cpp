// The SPI layer on the simulated board. This board cannot switch its chip
// selects, so with its own pin-state operation no bus ever opens; a test
// operation that succeeds lets the layer reach the simulator's spidev nodes.
#include "SimulatedBoard.h"
#include "StdoutCapture.h"
#include "hwseam.h"
#include "qelBoard.h"
#include "qelSPI.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Colour escapes that the layer puts around the board's error text; the expected output has to
// contain them to match.
const std::string kRed = "\033[31m";
const std::string kReset = "\033[0m";

// Stands in for a bus record's busSetPinState. Reporting success for any bus and state is enough
// for qelSpiXfer to go on and open the device.
ErrorCode_t pinStateThatWorks(int bus, qelSpiPinState_t state)
{
    (void)bus;
    (void)state;
    return ErrorCode_NO_ERROR;
}

// The scripted board attaches one SPI device, 3.0, which bus 0 reaches as /dev/spidev3.0. Tests
// change the layer's behaviour by writing to its bus records, and those outlast a test, so
// TearDown has to undo the changes.
class SpiTest : public SimulatedBoard {
protected:
    SpiTest()
        : SimulatedBoard({"spi attach 3.0 scripted"})
    {
    }
    void TearDown() override
    {
        // Leave the board's records as the program starts with them.
        for (int bus = 0; bus < 2; ++bus) {
            qelSpiBus_t* r = nullptr;
            ASSERT_EQ(boardSpiBusStructInit(bus, &r), ErrorCode_NO_ERROR);
            if (r->spi_fd >= 0) {
                hwseam_close(r->spi_fd);
                // A descriptor of 0 or more counts as open here, so -1 keeps a later test from
                // using the closed one.
                r->spi_fd = -1;
            }
            r->busSetPinState = boardSpiSetPinState;
            // The clock edge test leaves bus 0 at mode 2.
            r->busMode = 0;
        }
        SimulatedBoard::TearDown();
    }
    // Returns the layer's own record, not a copy: a pin-state operation set through it is the one
    // the next qelSpiXfer calls.
    qelSpiBus_t* bus0()
    {
        qelSpiBus_t* r = nullptr;
        EXPECT_EQ(boardSpiBusStructInit(0, &r), ErrorCode_NO_ERROR);
        return r;
    }
};

TEST_F(SpiTest, WithTheBoardsPinStateNoBusOpens)
{
    std::vector<UINT8> rx(16);
    const std::string notImplemented = kRed + "boardSpiSetPinState() not implemented on PROC." + kReset + "\n\r";
    for (const int bus : {0, 1}) {
        // 5000 bytes fail with the same error as 1 byte, because bus set-up comes before the size
        // check.
        for (const UINT32 size : {1U, 4096U, 5000U}) {
            StdoutCapture capture;
            EXPECT_EQ(qelSpiXfer(bus, 0, size, rx.data(), nullptr), ErrorCode_NOT_IMPLEMENTED);
            const std::string out = capture.finish();
            EXPECT_EQ(out.find(notImplemented), 0u) << out;
            EXPECT_NE(out.find("qelSpiXfer: (SPI_RW) bus " + std::to_string(bus)
                          + ".  qelSpiInit_() failed with 5."),
                std::string::npos)
                << out;
        }
    }
    EXPECT_TRUE(sim.log("dev ").empty());
}

TEST_F(SpiTest, BusesTheBoardLacksAreInvalid)
{
    for (const int bus : {2, 3, 4, -1}) {
        StdoutCapture capture;
        EXPECT_EQ(qelSpiXfer(bus, 0, 1, nullptr, nullptr), ErrorCode_SPI_INVALID_BUS) << bus;
        const std::string out = capture.finish();
        EXPECT_NE(
            out.find(": " + std::to_string(bus) + " is an invalid SPI bus number.\n\r"), std::string::npos)
            << out;
    }
    EXPECT_TRUE(sim.log("dev ").empty());
}

TEST_F(SpiTest, OversizedTransferIsRefusedAfterTheBusIsSetUp)
{
    bus0()->busSetPinState = pinStateThatWorks;
    std::vector<UINT8> tx(4097);
    StdoutCapture capture;
    EXPECT_EQ(qelSpiXfer(0, 0, 4097, nullptr, tx.data()), ErrorCode_SPI_TRANSFER_TOO_LARGE);
    EXPECT_NE(
        capture.finish().find("numBytes of 4097 is too large for one SPI transfer."), std::string::npos);
    // The refused transfer still leaves the bus open and configured, with no data line logged
    // after the speed.
    EXPECT_EQ(sim.log("dev "), Strings {"dev open /dev/spidev3.0"});
    EXPECT_EQ(sim.log("spi "), (Strings {"spi 3.0 mode 0", "spi 3.0 bits 8", "spi 3.0 speed 8333333"}));
}

TEST_F(SpiTest, TransfersReachTheSimulatorsDevice)
{
    bus0()->busSetPinState = pinStateThatWorks;
    // The scripted reply covers the first transfer's two bytes; the second transfer finds none
    // left and reads FF.
    sim.must("spi device 3.0 reply 0x12 0x34");
    const UINT8 tx[2] = {0x9F, 0x01};
    UINT8 rx[2] = {};
    EXPECT_EQ(qelSpiXfer(0, 0, 2, rx, tx), ErrorCode_NO_ERROR);
    EXPECT_EQ(rx[0], 0x12);
    EXPECT_EQ(rx[1], 0x34);
    // Without buffers zeros go out and what comes in is dropped.
    EXPECT_EQ(qelSpiXfer(0, 0, 3, nullptr, nullptr), ErrorCode_NO_ERROR);
    // The W in the prefix leaves out the mode, bits and speed lines of the set-up.
    const Strings log = sim.log("spi 3.0 W");
    EXPECT_EQ(log, (Strings {"spi 3.0 W[9F 01] R[12 34]", "spi 3.0 W[00 00 00] R[FF FF FF]"}));
    EXPECT_EQ(sim.log("dev ").size(), 1u); // opened once
}

TEST_F(SpiTest, ClockEdgeOfAClosedBusIsOnlyStored)
{
    // 9 is no valid edge, so the 1 read back must come from the call.
    UINT8 edge = 9;
    EXPECT_EQ(qelSpi_GetClockEdge(0, &edge), ErrorCode_NO_ERROR);
    EXPECT_EQ(edge, 1);
    EXPECT_EQ(qelSpi_SetClockEdge(0, 0), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelSpi_GetClockEdge(0, &edge), ErrorCode_NO_ERROR);
    EXPECT_EQ(edge, 0);
    // The edge is held within the SPI mode: mode 0 reads as edge 1, and setting edge 0 turns it
    // into mode 2.
    EXPECT_EQ(bus0()->busMode, 2);
    EXPECT_TRUE(sim.log("spi ").empty());
}

TEST_F(SpiTest, SettingsOfAnInvalidBusAreRefused)
{
    UINT32 speed = 0;
    StdoutCapture capture;
    EXPECT_EQ(qelSpi_GetBusSpeed(2, &speed), ErrorCode_SPI_INVALID_BUS);
    EXPECT_EQ(capture.finish(), "qelSpi_GetBusSpeed: 2 is invalid SPI bus number.\n\r");
    // Succeeds although bus 1 still has the board's failing pin-state operation, so storing a
    // speed does not need an open bus.
    EXPECT_EQ(qelSpi_SetBusSpeed(1, 1000000), ErrorCode_NO_ERROR);
    EXPECT_EQ(qelSpi_GetBusSpeed(1, &speed), ErrorCode_NO_ERROR);
    EXPECT_EQ(speed, 1000000u);
    EXPECT_EQ(qelSpi_SetBusSpeed(1, 30000000), ErrorCode_NO_ERROR);
}

} // namespace
