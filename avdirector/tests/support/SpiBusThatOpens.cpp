/*
 * Swaps bus 0's pin-state operation for one that reports success, and restores the board's own on
 * closing.
 */
#include "SpiBusThatOpens.h"

#include "hwseam.h"
#include "qelBoard.h"

namespace {
ErrorCode_t pinStateThatWorks(int bus, qelSpiPinState_t state)
{
    (void)bus;
    (void)state;
    return ErrorCode_NO_ERROR;
}
} // namespace

void SpiBusThatOpens::SetUp()
{
    SimulatedBoard::SetUp();
    ASSERT_EQ(boardSpiBusStructInit(0, &bus0_), ErrorCode_NO_ERROR);
    bus0_->busSetPinState = pinStateThatWorks;
}

void SpiBusThatOpens::closeBus0()
{
    // A test may close the bus before TearDown does; the -1 keeps the descriptor from being closed
    // twice.
    if (bus0_->spi_fd >= 0) {
        hwseam_close(bus0_->spi_fd);
        bus0_->spi_fd = -1;
    }
    bus0_->busSetPinState = boardSpiSetPinState;
}

void SpiBusThatOpens::TearDown()
{
    closeBus0();
    SimulatedBoard::TearDown();
}
