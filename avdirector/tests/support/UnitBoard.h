// A test of the board controller on the unit's simulated board (the full
// profile, which a test may vary before it acts), with the unit's service
// scripts replaced by their stand-ins: /opt/verdane/power-log.sh and
// power-control.sh record their arguments in /var/lib/verdane/power-log.txt
// and power-control.txt, which start absent. Such tests run in the sandbox.
// The board controller made during a test is deleted after it.
#pragma once

#include "SimulatedBoard.h"

#include <string>

constexpr char POWER_LOG_RECORD[] = "/var/lib/verdane/power-log.txt";
constexpr char POWER_CONTROL_RECORD[] = "/var/lib/verdane/power-control.txt";

class UnitBoard : public SimulatedBoard {
protected:
    UnitBoard();
    void SetUp() override;
    void TearDown() override;
    // Applies the board file `name` ("bare", "id4") over the full profile.
    void profile(const char* name);
};

// The whole file, or "" when it cannot be read.
std::string readFile(const char* path);
