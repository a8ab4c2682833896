/*
 * Brings the controller up against the simulated board and gives tests its console and the QDM's
 * received texts. SetUp runs discovery, redirects the QDM waits to the simulator's clock, releases
 * the module and clears the log, so a test sees only its own traffic. TearDown undoes the
 * redirection before the simulator goes away.
 */
#include "ControllerOnBoard.h"

#include "AvCtrl.h"
#include "Qdm.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "qelBoard.h"

#include <gtest/gtest.h>

namespace {

const std::string kCommand = "note i2c 2 0x29: command \"";
boardsim::BoardSimProcess* gSim = nullptr;

void simulatedWait(UINT32 ms)
{
    gSim->must("clock advance " + std::to_string(ms));
}

} // namespace

void ControllerOnBoard::SetUp()
{
    UnitBoard::SetUp();
    // One controller for the whole program: the console words reach it
    // through the SysUiClass singleton, which keeps its pointer.
    (void)AvCtrlClass::getInstance();
    beforeDiscovery();
    sim.must("device 2 0x29 boot-time 1");
    StdoutCapture quiet;
    (void)SysUiClass::getInstance();
    (void)HwCtrl::getInstance()->initialize();
    // Must be set before the wait function is installed, because simulatedWait uses the pointer
    // unchecked.
    gSim = &sim;
    QdmClass::setWaitFunction(simulatedWait);
    (void)HwCtrl::getInstance()->SetDspPowerState(true);
    (void)HwCtrl::getInstance()->SetDspResetState(false);
    sim.must("clock advance 5");
    if (HwCtrl::getInstance()->waitForNicA(1000)) {
        streamInfo_t status {};
        (void)QdmClass::getInstance()->getNicStatus(status);
    }
    (void)quiet.finish();
    sim.clearLog();
}

void ControllerOnBoard::TearDown()
{
    QdmClass::setWaitFunction(nullptr);
    gSim = nullptr;
    UnitBoard::TearDown();
}

std::vector<std::string> ControllerOnBoard::qdmTexts()
{
    std::vector<std::string> out;
    for (const std::string& line : sim.log(kCommand)) {
        // Cuts the prefix and the closing quote: a line ending in command "AB" yields AB.
        out.push_back(line.substr(kCommand.size(), line.size() - kCommand.size() - 1));
    }
    return out;
}

std::string ControllerOnBoard::word(const char* text, bool consumed)
{
    // The dispatcher is given a writable copy, since data() must not point into a literal.
    std::string command = text;
    StdoutCapture capture;
    EXPECT_EQ(SysUiClass::getInstance()->convert_string_to_command(command.data()), consumed ? 0 : 1) << text;
    return capture.finish();
}
