#include "AvCtrl.h"

#include "PendingCalls.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>

AvCtrlClass::AvCtrlClass()
    : _vrx(VrxDeviceClass::getInstance())
{
    _vrx->set_i2c_address(AVXIO_I2C_ADDRESS_1);
}

AvCtrlClass* AvCtrlClass::getInstance()
{
    static AvCtrlClass* instance = new AvCtrlClass();
    return instance;
}

// Awaiting the AV controller's code: notes the call and keeps the period.
// Awaiting the AV controller's code: so far only the board's part of the
// initialisation (steps 1 and 5), so that the controller runs on a
// discovered board with its receivers set up.
INT16 AvCtrlClass::initSystem()
{
    HwCtrl* board = HwCtrl::getInstance();
    qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, initBoard.\r\n", "initSystem", 1, 1);
    if (board->initialize() != ErrorCode_NO_ERROR) {
        return 1;
    }
    qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, enable inputs and initSpdifHw\r\n", "initSystem", 5, 5);
    board->enableI2SMux();
    if (!board->isUartMode) {
        board->setDaeExtDirConnection(HW_CS8416_CONNECT);
        if (board->initSpdifHw() != ErrorCode_NO_ERROR) {
            return 5;
        }
    }
    return 0;
}

void AvCtrlClass::setWatchdogPeriod(UINT8 seconds)
{
    pendingCalls_note("AvCtrlClass::setWatchdogPeriod(%d)", seconds);
    _avcWatchdogPeriod = seconds;
}

// Awaiting the AV controller's code: notes the call.
UINT8 AvCtrlClass::getWatchdogPeriod()
{
    pendingCalls_note("AvCtrlClass::getWatchdogPeriod()");
    return _avcWatchdogPeriod;
}

// Awaiting the AV controller's code: notes the call.
void AvCtrlClass::checkFormatDetector()
{
    pendingCalls_note("AvCtrlClass::checkFormatDetector()");
}

// Awaiting the AV controller's code: notes the call and keeps the value.
void AvCtrlClass::setMasterVolume_dB(float master)
{
    pendingCalls_note("AvCtrlClass::setMasterVolume_dB(%.1f)", static_cast<double>(master));
    _masterVolume_dB = master;
}

// Awaiting the AV controller's code: gives the value kept.
void AvCtrlClass::getMasterVolume_dB(float& master)
{
    master = _masterVolume_dB;
}

// Awaiting input selection's code: notes the call.
INT16 AvCtrlClass::setAudioInput(SysInputSource_t input)
{
    pendingCalls_note("AvCtrlClass::setAudioInput(%d)", static_cast<int>(input));
    return 0;
}

// Awaiting input selection's code: notes the call; no input yet.
SysInputSource_t AvCtrlClass::getAudioInput()
{
    pendingCalls_note("AvCtrlClass::getAudioInput()");
    return SysInputSource_NONE;
}

// Awaiting the format detector's code: notes the call.
ErrorCode_t AvCtrlClass::setAudioFormatDetectMode(AudioFormatDetectMode_t mode)
{
    pendingCalls_note("AvCtrlClass::setAudioFormatDetectMode(%d)", static_cast<int>(mode));
    return ErrorCode_NO_ERROR;
}

// Awaiting the format detector's code: notes the call; AUTO as at start.
void AvCtrlClass::getAudioFormatDetectMode(AudioFormatDetectMode_t& mode)
{
    pendingCalls_note("AvCtrlClass::getAudioFormatDetectMode()");
    mode = AudioFormatDetectMode_AUTO;
}

// Awaiting the AV controller's code: notes the call.
void AvCtrlClass::setUpperSpeakersPresent(bool upperSpeakersPresent)
{
    pendingCalls_note("AvCtrlClass::setUpperSpeakersPresent(%s)", upperSpeakersPresent ? "true" : "false");
}

// Awaiting the AV controller's code: notes the call; present as at start.
bool AvCtrlClass::getUpperSpeakersPresent()
{
    pendingCalls_note("AvCtrlClass::getUpperSpeakersPresent()");
    return true;
}

// Awaiting the AV controller's code: notes the call.
ErrorCode_t AvCtrlClass::setVrxEdid(qelBoard_HdmiHostSettings_t& /*hostSettings*/)
{
    pendingCalls_note("AvCtrlClass::setVrxEdid()");
    return ErrorCode_NO_ERROR;
}

// Awaiting the mute manager's code: notes the call.
void AvCtrlClass::startTimedMute(unsigned int msPeriod)
{
    pendingCalls_note("AvCtrlClass::startTimedMute(%u)", msPeriod);
}

char* AvCtrlClass::toStr(SysInputSource_t input, char* buffer)
{
    // The texts of the fixed values, indexed from SysInputSource_HDMI_TV;
    // the numbered families are formatted below.
    static const char* const kNames[] = {
        "EARC", "HDMI_DIR", "SPDIF", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "AES1", "AES2",
        "SPDIF00_MFR_128", "SPDIF00_MFR_256", "SPDIF01_MFR_128", "SPDIF01_MFR_256", "ANALOG2_32", "ANALOG2_48",
        "ANALOG2_96", "ANALOG2_192", "ANALOG8_32", "ANALOG8_48", "ANALOG8_96", "ANALOG8_192", nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, "ANALOG_BYPASS", "EXTERNAL_I2S", "SNG", "ARC", "USB", "ZAPH",
        "BLUETOOTH", "I2S", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "CLOCKS_ONLY", "NONE"};
    static_assert(sizeof kNames / sizeof kNames[0] == SysInputSource_Count - SysInputSource_HDMI_TV);

    const int value = input;
    if (value >= SysInputSource_HDMI1 && value <= SysInputSource_HDMI16) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "HDMI%d", value + 1);
    } else if (value >= SysInputSource_SPDIF1 && value <= SysInputSource_SPDIF6) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "SPDIF%d", value - SysInputSource_SPDIF);
    } else if (value >= SysInputSource_ANALOG1 && value <= SysInputSource_ANALOG6) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "A%d", value - SysInputSource_ANALOG8_192);
    } else if (value >= SysInputSource_OPTICAL1 && value <= SysInputSource_OPTICAL6) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "OPT%d", value - SysInputSource_I2S);
    } else if (value >= SysInputSource_HDMI_TV && value < SysInputSource_Count) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "%s", kNames[value - SysInputSource_HDMI_TV]);
    } else {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "??");
    }
    return buffer;
}

bool AvCtrlClass::isAudioOnlyInput(SysInputSource_t input)
{
    return !(input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI16);
}

bool AvCtrlClass::isAudioFromHdmiSubsystem(SysInputSource_t input)
{
    return input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI_TV;
}
