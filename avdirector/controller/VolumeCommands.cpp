// Volume and mute as the user sets them, and the console's volume words
// (handle_volume_commands): the master volume in dB and percent with its
// limits, the clip level, loudness, the analog stage and trims, and the VU
// levels.
#include "SysUi.h"

#include "ConsoleNumbers.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

using consolenumbers::finiteAt;
using consolenumbers::nextToken;

namespace {

constexpr int kConsumed = 0;
constexpr int kForward = 1;
constexpr float kAmpSenseMinVolts = 0.1F;
constexpr float kAmpSenseMaxVolts = 4.0F;
constexpr float kClipLevelMinDbv = -20.0F;
constexpr float kClipLevelMaxDbv = 12.0F;
// A dark front panel lights up this long (ms) when the volume changes.
constexpr UINT32 kFpVolumeBrightMs = 2000;
// The QDM answers "vu" with one level byte per PAF channel. The reply
// buffer has one byte more than the levels: the link keeps a terminator.
constexpr int kVuReplySize = MSO_VU_LEVELS + 1;
constexpr int kVuRowLength = 8;
constexpr int kBoardTrimChannels = 16;
constexpr std::size_t kMsoVolumeMessageSize = 128;

// A whole dB value for the controller state, truncated toward zero.
int truncatedDb(float dB)
{
    constexpr float kLimit = 1.0e9F; // within int, far beyond any volume
    return std::isnan(dB) ? 0 : static_cast<int>(std::clamp(dB, -kLimit, kLimit));
}

// A trim channel as the board takes it; anything outside a byte becomes a
// channel the board refuses rather than wrapping onto a real one.
UINT8 trimChannel(int channel)
{
    constexpr int kNoChannel = 0xFF;
    return static_cast<UINT8>(channel >= 0 && channel < kNoChannel ? channel : kNoChannel);
}

void sendVolumeToMso(float dB)
{
    char message[kMsoVolumeMessageSize];
    std::snprintf(message, sizeof message, "changemso [{\"op\":\"replace\",\"path\":\"/volume\",\"value\":%d}]",
        truncatedDb(dB));
    (void)sendMsoRemote(message); // the service's state is advisory; the volume is set either way
}

// The channel and dB value of "trima" from character 6: how many were
// given (0, 1 or 2), or -1 when one of them is no number.
int readTrim(const char* str, int& channel, float& dB)
{
    const char* cursor = std::strlen(str) < 6 ? "" : str + 6;
    const std::string_view channelToken = nextToken(cursor);
    const std::string_view dBToken = nextToken(cursor);
    if (channelToken.empty()) {
        return 0;
    }
    if (!consolenumbers::decimalToken(channelToken, &channel)) {
        return -1;
    }
    if (dBToken.empty()) {
        return 1;
    }
    return consolenumbers::finite(dBToken, dB) ? 2 : -1;
}

void readBoardTrim(int channel)
{
    INT16 steps = 0;
    const ErrorCode_t err = HwCtrl::getInstance()->getOutputChannelVolume(trimChannel(channel), steps);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "Got error 0x%x (%s) calling _board->getOutputChannelVolume(%d)\n",
            static_cast<unsigned>(err), qelTrace_errorToString(err), channel);
        return;
    }
    qelTrace(qelTrace_CONSOLE, "board trim for channel %d reads %d.\n", channel, steps);
}

} // namespace

// The words in the order they are tried: "vud" before "vu", and "vph" and
// "vpl" before "vp". Positions of numbers count from the start of the text.
ConsoleWords SysUiClass::volumeWords()
{
    static const ConsoleWord kLoudness[] = {
        {"loudness on", 11, &SysUiClass::loudnessOnWord},
        {"loudness off", 12, &SysUiClass::loudnessOffWord},
        {"loudness iso", 12, &SysUiClass::loudnessIsoWord},
        {"loudness vintage", 16, &SysUiClass::loudnessVintageWord},
    };
    static const ConsoleWord kWords[] = {
        {"mv", 2, &SysUiClass::masterVolumeWord},
        {"vud", 3, &SysUiClass::vudWord},
        {"vu", 2, &SysUiClass::vuWord},
        {"AmpSense", 8, &SysUiClass::ampSenseWord},
        {"clipVol", 7, &SysUiClass::clipVolumeWord},
        {"vph", 3, &SysUiClass::volumeHighWord},
        {"vpl", 3, &SysUiClass::volumeLowWord},
        {"vp", 2, &SysUiClass::volumePercentWord},
        {"lcvc cal", 8, &SysUiClass::loudnessCalibrationWord},
        {"loudness", 8, &SysUiClass::loudnessStatusWord, kLoudness},
        {"v ", 2, &SysUiClass::analogVolumeWord},
        {"dialogEnhance", 13, &SysUiClass::dialogEnhanceWord},
        {"trima", 5, &SysUiClass::analogTrimWord},
    };
    return kWords;
}

void SysUiClass::setUserVolume_db(float dB, bool notifyMso)
{
    float upper = 0.0F;
    float lower = 0.0F;
    _avCtrl->getUpperVolumeLimit_dB(upper);
    _avCtrl->getLowerVolumeLimit_dB(lower);
    // The upper limit first: with crossed limits the lower one wins.
    dB = std::min(dB, upper);
    dB = std::max(dB, lower);
    bool muted = false;
    _avCtrl->getUserMute(muted);
    qelTrace(qelTrace_VOLUME, "setUserVolume_db: User Volume dB: %.1f.  notifyMso: %d. muted: %d. lastMuted: %d.\r\n",
        static_cast<double>(dB), notifyMso, muted, _avrLastUserMute);
    _avCtrl->setMasterVolume_dB(dB);
    if (notifyMso) {
        sendVolumeToMso(dB);
    }
    if (_avrLastUserMute) {
        setUserMute(false, true);
    }
    lightFrontPanelForVolume();
    reportVolumeMuteToCec();
}

void SysUiClass::setUserVolume_percent(float percent, bool notifyMso)
{
    qelTrace(qelTrace_CONSOLE, "User Volume percent: %.1f\r\n", static_cast<double>(percent));
    (void)_avCtrl->setMasterVolumePercent(percent); // a refusal is logged and leaves the volume as it was
    if (notifyMso) {
        float master = 0.0F;
        _avCtrl->getMasterVolume_dB(master);
        sendVolumeToMso(master);
    }
    reportVolumeMuteToCec();
}

void SysUiClass::setUserMute(bool mute, bool notifyMso)
{
    qelTrace(qelTrace_CONSOLE, "User Mute %s.\r\n", mute ? "Engaged" : "Removed");
    _avCtrl->setUserMute(mute);
    if (notifyMso) {
        (void)sendMsoPatchBool("add", "/muted", mute); // always 0
    }
    _avrLastUserMute = mute;
    reportVolumeMuteToCec();
}

void SysUiClass::toggleUserMute(bool notifyMso)
{
    bool muted = false;
    _avCtrl->getUserMute(muted);
    setUserMute(!muted, notifyMso);
}

void SysUiClass::lightFrontPanelForVolume()
{
    if (getFrontPanelBrightness() != 0) {
        return;
    }
    setFrontPanelBrightness(_fpVolChangeBrightnessLevel, true);
    _pEventTimer->unregisterTimeout(AppEvent_FP_BRIGHT_TEMP, APP_EVENT_ANY_DEVICE, 0);
    // Without a free timer the panel stays lit until the next change.
    (void)_pEventTimer->registerTimeout(kFpVolumeBrightMs, AppEvent_FP_BRIGHT_TEMP, 0, 0, nullptr);
}

void SysUiClass::reportVolumeMuteToCec()
{
    getVolumeMuteForCec(_avrVolume, _avrMuteActive);
    reportCecVolumeMute(_avrVolume, _avrMuteActive);
}

int SysUiClass::masterVolumeWord(char* str)
{
    float dB = 0.0F;
    if (finiteAt(str, 3, &dB)) {
        setUserVolume_db(dB, true);
        return kConsumed;
    }
    float master = 0.0F;
    bool loud = false;
    _avCtrl->getMasterVolume_dB(master);
    _avCtrl->getLoudnessEnabled(loud);
    qelTrace(qelTrace_CONSOLE, "Master volume is at %.1fdB.  Loudness compensation is %s.\n",
        static_cast<double>(master), loud ? "enabled" : "disabled");
    return kConsumed;
}

int SysUiClass::vudWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Pass vud command to QDM\n");
    return kForward;
}

int SysUiClass::vuWord(char* /*str*/)
{
    char reply[kVuReplySize] = {};
    sendToQdm("vu", 2, reply, sizeof reply);
    UINT8 levels[MSO_VU_LEVELS];
    std::memcpy(levels, reply, sizeof levels);
    qelTrace(qelTrace_CONSOLE, "VU: \n");
    for (int row = 0; row < MSO_VU_LEVELS; row += kVuRowLength) {
        const UINT8* l = levels + row;
        qelTrace(qelTrace_CONSOLE, "  %d %d %d %d %d %d %d %d \n", l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
    }
    qelTrace(qelTrace_CONSOLE, "\n");
    (void)sendMsoVU(levels); // always 0
    return kConsumed;
}

int SysUiClass::ampSenseWord(char* str)
{
    float volts = 0.0F;
    if (finiteAt(str, 9, &volts)) {
        volts = std::clamp(volts, kAmpSenseMinVolts, kAmpSenseMaxVolts);
        const float dB = 20.0F * std::log10(volts);
        _avCtrl->setClipVolume_dB(dB);
        qelTrace(qelTrace_CONSOLE, "Amplifier sensitivity (clip level) set to %.1f volts, or %.1fdBv\n",
            static_cast<double>(volts), static_cast<double>(dB));
        float master = 0.0F;
        _avCtrl->getMasterVolume_dB(master);
        _avCtrl->setMasterVolume_dB(master);
        qelTrace(qelTrace_SYSTEM, "Updated master volume to %.1f on change of Amplifier sensitivity.\n",
            static_cast<double>(master));
        return kConsumed;
    }
    float clip = 0.0F;
    _avCtrl->getClipVolume_dB(clip);
    qelTrace(qelTrace_CONSOLE, "Amplifier sensitivity (clip level) is currently %.1f volts, or %.1fdBv\n",
        std::pow(10.0, static_cast<double>(clip) / 20.0), static_cast<double>(clip));
    return kConsumed;
}

int SysUiClass::clipVolumeWord(char* str)
{
    float dBv = 0.0F;
    if (finiteAt(str, 8, &dBv)) {
        dBv = std::clamp(dBv, kClipLevelMinDbv, kClipLevelMaxDbv);
        _avCtrl->setClipVolume_dB(dBv);
        qelTrace(qelTrace_CONSOLE, "Clip level set to %.1fdBv\n", static_cast<double>(dBv));
        return kConsumed;
    }
    _avCtrl->getClipVolume_dB(dBv);
    qelTrace(qelTrace_CONSOLE, "Clip level is currently %.1fdBv\n", static_cast<double>(dBv));
    return kConsumed;
}

int SysUiClass::volumeHighWord(char* str)
{
    float dB = 0.0F;
    if (finiteAt(str, 3, &dB)) {
        _avCtrl->setUpperVolumeLimit_dB(dB);
        qelTrace(qelTrace_CONSOLE, "Set 100%% volume to %.1fdB.\n", static_cast<double>(dB));
        return kConsumed;
    }
    _avCtrl->getUpperVolumeLimit_dB(dB);
    qelTrace(qelTrace_CONSOLE, "100%% volume is at %.1fdB.\n", static_cast<double>(dB));
    return kConsumed;
}

int SysUiClass::volumeLowWord(char* str)
{
    float dB = 0.0F;
    if (finiteAt(str, 3, &dB)) {
        _avCtrl->setLowerVolumeLimit_dB(dB);
        qelTrace(qelTrace_CONSOLE, "Set 0%% volume to %.1fdB.\n", static_cast<double>(dB));
        return kConsumed;
    }
    _avCtrl->getLowerVolumeLimit_dB(dB);
    qelTrace(qelTrace_CONSOLE, "0%% volume is at %.1fdB.\n", static_cast<double>(dB));
    return kConsumed;
}

int SysUiClass::volumePercentWord(char* str)
{
    float percent = 0.0F;
    if (finiteAt(str, 2, &percent)) {
        setUserVolume_percent(percent, false);
        return kConsumed;
    }
    if (_avCtrl->getMasterVolumePercent(percent) == ErrorCode_NO_ERROR) { // a refusal is logged
        qelTrace(qelTrace_CONSOLE, "Volume is at %.1f percent.\n", static_cast<double>(percent));
    }
    return kConsumed;
}

int SysUiClass::loudnessCalibrationWord(char* str)
{
    float dB = 0.0F;
    if (finiteAt(str, 9, &dB)) {
        _avCtrl->setLoudnessCalibration(dB);
        qelTrace(qelTrace_VOLUME, "Stored lcvc cal as %.1f.\n", static_cast<double>(dB));
    }
    // The QDM keeps its own calibration: it hears the word too.
    return kForward;
}

int SysUiClass::loudnessOnWord(char* /*str*/)
{
    _avCtrl->setLoudnessEnabled(true);
    qelTrace(qelTrace_CONSOLE, "Enabled loudness.\n");
    return kConsumed;
}

int SysUiClass::loudnessOffWord(char* /*str*/)
{
    _avCtrl->setLoudnessEnabled(false);
    qelTrace(qelTrace_CONSOLE, "Disabled loudness.\n");
    return kConsumed;
}

int SysUiClass::loudnessIsoWord(char* /*str*/)
{
    _avCtrl->setLoudnessVintageEnabled(false);
    qelTrace(qelTrace_CONSOLE, "Set loudness mode to ISO.\n");
    return kConsumed;
}

int SysUiClass::loudnessVintageWord(char* /*str*/)
{
    _avCtrl->setLoudnessVintageEnabled(true);
    qelTrace(qelTrace_CONSOLE, "Set loudness mode to vintage.\n");
    return kConsumed;
}

int SysUiClass::loudnessStatusWord(char* /*str*/)
{
    bool vintage = false;
    bool loud = false;
    _avCtrl->getLoudnessVintageEnabled(vintage);
    _avCtrl->getLoudnessEnabled(loud);
    static const char* const kLines[2][2] = {
        {"ISO mode loudness compensation is disabled.\n", "ISO mode loudness compensation is enabled.\n"},
        {"Vintage mode loudness compensation is disabled.\n", "Vintage mode loudness compensation is enabled.\n"},
    };
    qelTrace(qelTrace_CONSOLE, "%s", kLines[vintage ? 1 : 0][loud ? 1 : 0]);
    return kConsumed;
}

int SysUiClass::analogVolumeWord(char* str)
{
    float dB = 0.0F;
    if (finiteAt(str, 2, &dB)) {
        const INT16 steps = toVolumeSteps(2.0 * static_cast<double>(dB));
        qelTrace(qelTrace_CONSOLE, "Setting analog volume level to %.1f dB (%d steps).\n", static_cast<double>(dB),
            steps);
        (void)_avCtrl->setAnalogVolumeSteps(steps); // it logs its failure
        return kConsumed;
    }
    INT16 steps = 0;
    (void)_avCtrl->getAnalogVolumeSteps(steps); // without volume controllers it reads the last value set
    qelTrace(qelTrace_CONSOLE, "No value.  Current analog volume is %.1f dB (%d steps).\r\n", steps * 0.5, steps);
    return kConsumed;
}

int SysUiClass::dialogEnhanceWord(char* /*str*/)
{
    lightFrontPanelForVolume();
    return kForward;
}

int SysUiClass::analogTrimWord(char* str)
{
    int channel = 0;
    float dB = 0.0F;
    const int read = readTrim(str, channel, dB);
    if (read < 0) {
        qelTrace(qelTrace_CONSOLE, "Usage: trima [channel [dB]], a decimal channel and a dB value.\n");
    } else if (read == 2) {
        qelTrace(qelTrace_CONSOLE, "Set analog trim of channel %d to %.1fdB.\n", channel, static_cast<double>(dB));
        const INT16 steps = toVolumeSteps(2.0 * static_cast<double>(dB));
        const ErrorCode_t err = HwCtrl::getInstance()->setOutputChannelVolume(trimChannel(channel), steps);
        if (err != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_ERROR, "Got error 0x%x (%s) calling _board->setOutputChannelVolume(%d, %d)\n",
                static_cast<unsigned>(err), qelTrace_errorToString(err), channel, steps);
        }
    } else if (read >= 1) {
        readBoardTrim(channel);
    } else {
        for (int ch = 0; ch < kBoardTrimChannels; ++ch) {
            readBoardTrim(ch);
        }
    }
    return kConsumed;
}
