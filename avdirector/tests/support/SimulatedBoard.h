// A test that runs the controller's bus code against the board simulator:
// each test gets a simulator process of its own, the seam pointed at it, and
// the bus layers' tables as at program start (no bus open, no GPIO line
// configured). The simulator's log is then exactly the wire traffic the
// test caused.
#pragma once

#include "BoardSimProcess.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class SimulatedBoard : public testing::Test {
protected:
    explicit SimulatedBoard(const std::vector<std::string>& setup = {});
    void SetUp() override;
    void TearDown() override;

    // The simulator's I2C transfers ("i2c 1 0x24 W[..] R[..] ok").
    std::vector<std::string> wire() { return sim.log("i2c "); }
    // Waits until the simulator reports a client in `state` ("waiting in
    // poll"), so a test can act while the code under test waits.
    bool waitForClient(const std::string& state);

    boardsim::BoardSimProcess sim;
};

// Bytes as the simulator's log shows them: "00 01 02".
std::string hexList(const unsigned char* bytes, unsigned count);
