// The simulated board for SPI chips. This board cannot switch its chip
// selects, so its own pin-state operation keeps every SPI bus closed; these
// tests give bus 0 (spidev 3.0) an operation that succeeds, and put the
// board's records back as the program starts with them afterwards.
#pragma once

#include "SimulatedBoard.h"
#include "qelSPI.h"

class SpiBusThatOpens : public SimulatedBoard {
protected:
    explicit SpiBusThatOpens(const std::vector<std::string>& setup)
        : SimulatedBoard(setup)
    {
    }
    void SetUp() override;
    void TearDown() override;
    // Closes bus 0 and gives it the board's own pin-state operation again,
    // so that its next transfer fails as on the unit.
    void closeBus0();
    // The SPI transfers on bus 0 ("spi 3.0 W[..] R[..]").
    std::vector<std::string> transfers() { return sim.log("spi 3.0 W"); }

    qelSpiBus_t* bus0_ = nullptr;
};
