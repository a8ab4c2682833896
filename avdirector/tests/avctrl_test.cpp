// The AV controller on the unit's simulated board after a real discovery:
// the QDM version that the VRX boot reads and records, input selection and
// the input words, and the power-microcontroller watchdog. Runs in the
// sandbox: discovery and the boot write /var/lib/verdane.
#include "AvCtrl.h"
#include "CaseName.h"
#include "Qdm.h"
#include "StdoutCapture.h"
#include "SysUi.h"
#include "UnitBoard.h"
#include "qelBoard.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
const std::string kCommand = "note i2c 2 0x29: command \"";
boardsim::BoardSimProcess* gSim = nullptr;

// The QDM link's waits move the simulator's clock, so the module answers.
void simulatedWait(UINT32 ms)
{
    gSim->must("clock advance " + std::to_string(ms));
}

class AvCtrl : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        // One controller for the whole program: the console words reach it
        // through the SysUiClass singleton, which keeps its pointer.
        avCtrl = AvCtrlClass::getInstance();
        sFirstAdcInput = true;
        StdoutCapture quiet;
        (void)SysUiClass::getInstance();
        (void)HwCtrl::getInstance()->initialize();
        // The QDM out of reset, as start-up releases it, and its
        // announcement taken.
        gSim = &sim;
        QdmClass::setWaitFunction(simulatedWait);
        sim.must("device 2 0x29 boot-time 1");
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
    void TearDown() override
    {
        QdmClass::setWaitFunction(nullptr);
        gSim = nullptr;
        UnitBoard::TearDown();
    }
    // The texts the QDM model received, in order.
    Strings qdmTexts()
    {
        Strings out;
        for (const std::string& line : sim.log(kCommand)) {
            out.push_back(line.substr(kCommand.size(), line.size() - kCommand.size() - 1));
        }
        return out;
    }
    std::string word(const char* text)
    {
        std::string command = text;
        StdoutCapture capture;
        EXPECT_EQ(SysUiClass::getInstance()->convert_string_to_command(command.data()), 0) << text;
        return capture.finish();
    }

    AvCtrlClass* avCtrl = nullptr;
};

TEST_F(AvCtrl, RateCodesOfTheConverterPath)
{
    const std::pair<int, UINT8> cases[] = {{32000, 2}, {44100, 3}, {48000, 4}, {88200, 5}, {96000, 6},
        {176400, 10}, {192000, 7}, {47000, 4}, {0, 4}, {-1, 4}};
    for (const auto& [hz, code] : cases) {
        EXPECT_EQ(hz2PafRate(hz), code) << hz;
    }
}

TEST_F(AvCtrl, UnselectableInputsChangeNothing)
{
    StdoutCapture capture;
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_HDMI10), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_HDMI1), ErrorCode_NOT_SUPPORTED) << "no HDMI input reported";
    EXPECT_EQ(avCtrl->setAudioInput(SysInputSource_ANALOG_BYPASS), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAudioInput(static_cast<SysInputSource_t>(61)), ErrorCode_NOT_SUPPORTED);
    EXPECT_EQ(avCtrl->setAdcInput(SysInputSource_SPDIF1, 48000, 2), ErrorCode_NOT_SUPPORTED);
    const std::string out = capture.finish();
    EXPECT_NE(out.find("AvCtrlClass::setAudioInput(9): Input not supported."), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid ADC input 19"), std::string::npos) << out;
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
    EXPECT_EQ(avCtrl->getAudioInput(), SysInputSource_NONE);
}

TEST_F(AvCtrl, HdmiWordsBeyondTheReportedInputsAreConsumedSilently)
{
    EXPECT_EQ(word("h3"), "");
    EXPECT_TRUE(wire().empty()) << testing::PrintToString(wire());
}

TEST_F(AvCtrl, AnAnalogRateOutsideTheListFallsBackTo44100)
{
    const std::string out = word("a1 47000");
    EXPECT_NE(out.find("a1, Input stereo analog 1, 47000 Hz."), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid sample rate 47000 reset to 44100"), std::string::npos) << out;
    EXPECT_EQ(avCtrl->getAudioInput(), SysInputSource_ANALOG1);
}

TEST_F(AvCtrl, AnSpdifNumberBeyondSixSelectsNothing)
{
    const std::string out = word("spdif 7");
    EXPECT_NE(out.find("SPDIF input 7 is not supported."), std::string::npos) << out;
    EXPECT_TRUE(qdmTexts().empty()) << testing::PrintToString(qdmTexts());
}

TEST_F(AvCtrl, TheWatchdogGetsHalfThePeriod)
{
    const std::pair<UINT8, const char*> cases[] = {{7, "i2c 1 0x24 W[8F 03] ok"}, {1, "i2c 1 0x24 W[8F 00] ok"},
        {0, "i2c 1 0x24 W[8F 00] ok"}};
    for (const auto& [period, write] : cases) {
        sim.clearLog();
        StdoutCapture quiet;
        avCtrl->setWatchdogPeriod(period);
        (void)quiet.finish();
        EXPECT_EQ(wire(), (Strings {write})) << static_cast<int>(period);
        EXPECT_EQ(avCtrl->getWatchdogPeriod(), period);
    }
}

} // namespace
