/*
 * Starts the simulator with the "unit" board file and puts recording scripts in place of the
 * service scripts. Old records are removed in SetUp, so what a test reads there was written during
 * that test.
 */
#include "UnitBoard.h"

#include "qelBoard.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

UnitBoard::UnitBoard()
    : SimulatedBoard(boardsim::BoardSimProcess::boardFile("unit"))
{
}

void UnitBoard::SetUp()
{
    SimulatedBoard::SetUp();
    fs::copy_file(POWER_LOG_STANDIN, POWER_LOG_SCRIPT, fs::copy_options::overwrite_existing);
    fs::copy_file(POWER_CONTROL_STANDIN, "/opt/verdane/power-control.sh", fs::copy_options::overwrite_existing);
    fs::remove(POWER_LOG_RECORD);
    fs::remove(POWER_CONTROL_RECORD);
}

void UnitBoard::TearDown()
{
    // Deleted while the simulator is still connected, before the base class drops the seam.
    delete HwCtrl::getInstance();
    SimulatedBoard::TearDown();
}

void UnitBoard::profile(const char* name)
{
    for (const std::string& command : boardsim::BoardSimProcess::boardFile(name)) {
        sim.must(command);
    }
}

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
