// The AV controller's volume and mutes: the split of the master volume
// between the board's analog stage and the QDM's digital stage, percent
// volume, headroom, clip level and loudness compensation, and the mute
// inputs with the mute manager that combines them into the output mute.
#include "AvCtrl.h"

#include "EventTimer.h"
#include "Qdm.h"
#include "qelBoard.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

bool gSysVolume = true;

namespace {

// The digital stage never rises above this (dB): the QDM's own clip margin.
constexpr float MIN_HEADROOM = -1.0F;
// The analog stage's ceiling (dB); any gain above it goes to the digital stage.
constexpr float kAnalogCeilingDb = 22.0F;
// Loudness compensation: the reference level and the most gain each curve
// adds there.
constexpr float kLoudnessReferenceDb = -60.0F;
constexpr float kLoudnessMaxGainIsoDb = 35.0F;
constexpr float kLoudnessMaxGainVintageDb = 45.0F;
constexpr float kHeadroomRangeDb = 30.0F;
constexpr float kPercentMinRangeDb = 30.0F;
// The QDM's reply to a volume or mute text is not used; this is its room.
constexpr int kVolumeReplySize = 32;
// The waits of a loudness change (ms): before the final mute is lifted
// (shorter while the user mute keeps the output silent), and after the
// curve switch's first text.
constexpr UINT32 kLoudnessSettleMs = 150;
constexpr UINT32 kLoudnessSettleMutedMs = 50;
constexpr UINT32 kLoudnessCurveSwitchMs = 100;
// The release of a QDM mute request unmutes this much later (ms).
constexpr unsigned kTmuteReleaseDelayMs = 100;

// The last level seen on the QDM's mute-request line. It starts asserted,
// so the first pass that finds the line released arms the timed unmute.
bool sLastTmuteState = true;

// The analog stage's steps for a level in dB: the half is added before the
// truncation toward zero, in double precision.
INT16 analogSteps(float volAna)
{
    return toVolumeSteps(2.0 * static_cast<double>(volAna) + 0.5);
}

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

} // namespace

INT16 toVolumeSteps(double steps)
{
    if (std::isnan(steps) || steps <= std::numeric_limits<INT16>::min()) {
        return std::numeric_limits<INT16>::min();
    }
    if (steps >= std::numeric_limits<INT16>::max()) {
        return std::numeric_limits<INT16>::max();
    }
    return static_cast<INT16>(steps);
}

void AvCtrlClass::sendVolumeText(const char* text)
{
    sendQdmText(text, kVolumeReplySize);
}

void AvCtrlClass::setMasterVolume_dB(float master)
{
    if (!gSysVolume) {
        qelTrace(qelTrace_SYSTEM, "\033[33mSystem Volume Disabled.  Ignore %.1fdB.\033[0m\n", static_cast<double>(master));
        return;
    }
    const float dBv = master + _correctedClipVolume_dB;
    qelTrace(qelTrace_VOLUME, "dBv %.1f = master %.1f + _correctedClipVolume_dB %.1f.\n", static_cast<double>(dBv),
        static_cast<double>(master), static_cast<double>(_correctedClipVolume_dB));
    float volDig = master + MIN_HEADROOM;
    qelTrace(qelTrace_VOLUME, "volDig %.1f = master %.1f + MIN_HEADROOM %.1f.\n", static_cast<double>(volDig),
        static_cast<double>(master), static_cast<double>(MIN_HEADROOM));
    // The headroom is the floor and MIN_HEADROOM the ceiling, in that
    // order: no headroom setting may lift the digital stage above -1 dB.
    volDig = std::min(std::max(volDig, _headroom), MIN_HEADROOM);
    float volAna = dBv - volDig + _dtsAnalogComp_dB;
    qelTrace(qelTrace_VOLUME, "volAna %.1f = dBv %.1f - volDig %.1f + _dtsAnalogComp_dB; %.1f.\n",
        static_cast<double>(volAna), static_cast<double>(dBv), static_cast<double>(volDig),
        static_cast<double>(_dtsAnalogComp_dB));
    _masterVolume = master;

    const auto moveExcessToDigital = [&volAna, &volDig] {
        if (volAna > kAnalogCeilingDb) {
            volDig += volAna - kAnalogCeilingDb;
            volAna = kAnalogCeilingDb;
        }
    };
    char text[kVolumeReplySize];
    if (!_loudnessEnabled) {
        moveExcessToDigital();
        const INT16 steps = analogSteps(volAna);
        (void)setAnalogVolumeSteps(steps); // it logs its failure; the digital stage still follows
        std::snprintf(text, sizeof text, "dv %3.1f", static_cast<double>(volDig));
        sendVolumeText(text);
        qelTrace(qelTrace_VOLUME, "Master volume: %.1fdB. av %.1f, dv %.1f, aComp: %.1f, ccv %.1f.\n",
            static_cast<double>(master), steps * 0.5, static_cast<double>(volDig),
            static_cast<double>(_dtsAnalogComp_dB), static_cast<double>(_correctedClipVolume_dB));
        return;
    }

    const float calibrated = master - _loudnessCalibration;
    qelTrace(qelTrace_VOLUME, "calibrated_vol %.1f = master %.1f - _loudnessCalibration %.1f\n",
        static_cast<double>(calibrated), static_cast<double>(master), static_cast<double>(_loudnessCalibration));
    const float maxGain = _loudnessVintage ? kLoudnessMaxGainVintageDb : kLoudnessMaxGainIsoDb;
    const auto vAdj = static_cast<float>(
        static_cast<double>(calibrated) * (static_cast<double>(maxGain) / static_cast<double>(kLoudnessReferenceDb)));
    qelTrace(qelTrace_VOLUME, "v_adj %.1f.  max_gain %.1f.  m_g_ref %.1f.  calibrated_vol %.1f\n",
        static_cast<double>(vAdj), static_cast<double>(maxGain), static_cast<double>(kLoudnessReferenceDb),
        static_cast<double>(calibrated));
    const float dvAdj = -vAdj;
    const float avAdj = vAdj + master;
    qelTrace(qelTrace_VOLUME, "Before loudness: av %.1f, dv %.1f\n", static_cast<double>(volAna),
        static_cast<double>(volDig));
    qelTrace(qelTrace_VOLUME, "calVol: %.1fdB. dvAdj %.1f, avAdj %.1f\n", static_cast<double>(calibrated),
        static_cast<double>(dvAdj), static_cast<double>(avAdj));
    volAna = volAna + avAdj - master;
    volDig = volDig + dvAdj;
    moveExcessToDigital();
    std::snprintf(text, sizeof text, "lcvc %.1f&lcvc on", static_cast<double>(calibrated));
    sendVolumeText(text);
    const INT16 steps = analogSteps(volAna);
    qelTrace(qelTrace_VOLUME, "set analog to %.1f.\n", steps * 0.5);
    (void)setAnalogVolumeSteps(steps); // it logs its failure; the digital stage still follows
    std::snprintf(text, sizeof text, "dv %.1f&", static_cast<double>(volDig));
    sendVolumeText(text);
    qelTrace(qelTrace_VOLUME, "Master volume: %.1fdB. av %.1f, dv %.1f, aComp: %.1f, lcvc %.1f.\n",
        static_cast<double>(master), steps * 0.5, static_cast<double>(volDig), static_cast<double>(_dtsAnalogComp_dB),
        static_cast<double>(calibrated));
    qelTrace(qelTrace_VOLUME, "Total volume: %.1fdB.\n", static_cast<double>(volDig + volAna));
}

void AvCtrlClass::getMasterVolume_dB(float& master)
{
    master = _masterVolume;
}

ErrorCode_t AvCtrlClass::setMasterVolumePercent(float percent)
{
    const float range = _upperVolumeLimit_dB - _lowerVolumeLimit_dB;
    if (range < kPercentMinRangeDb) {
        qelTrace(qelTrace_ERROR,
            "setMasterVolumePercent(): Invalid range for volume control.\nLow (%.1f) and high (%.1f) must be at "
            "least 30dB apart.\n",
            static_cast<double>(_lowerVolumeLimit_dB), static_cast<double>(_upperVolumeLimit_dB));
        return ErrorCode_INVALID_CONFIGURATON;
    }
    setMasterVolume_dB(static_cast<float>(
        static_cast<double>(range) * 0.01 * static_cast<double>(percent) + static_cast<double>(_lowerVolumeLimit_dB)));
    return ErrorCode_NO_ERROR;
}

ErrorCode_t AvCtrlClass::getMasterVolumePercent(float& percent)
{
    const float range = _upperVolumeLimit_dB - _lowerVolumeLimit_dB;
    if (range < kPercentMinRangeDb) {
        qelTrace(qelTrace_ERROR,
            "getMasterVolumePercent(): Invalid range for volume control.\nLow (%.1f) and high (%.1f) must be at "
            "least 30dB apart.\n",
            static_cast<double>(_lowerVolumeLimit_dB), static_cast<double>(_upperVolumeLimit_dB));
        return ErrorCode_INVALID_CONFIGURATON;
    }
    percent = (_masterVolume - _lowerVolumeLimit_dB) / range * 100.0F;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t AvCtrlClass::setHeadroom(float dB)
{
    if (!(dB >= 0.0F)) { // a NaN is no headroom either
        qelTrace(qelTrace_ERROR, "setHeadroom(): Headroom must be greater than 0dB.\n");
        return ErrorCode_INVALID_PARAMETER;
    }
    if (dB > kHeadroomRangeDb) {
        qelTrace(qelTrace_CONSOLE, "etHeadroom(): Headroom must be less than 30dB.\n");
        return ErrorCode_INVALID_PARAMETER;
    }
    _headroom = -dB;
    setMasterVolume_dB(_masterVolume);
    return ErrorCode_NO_ERROR;
}

void AvCtrlClass::getHeadroom(float& dB)
{
    dB = -_headroom;
}

INT16 AvCtrlClass::setAnalogVolumeSteps(INT16 steps)
{
    const ErrorCode_t error = board()->setOutputMasterVolume(steps);
    if (error != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "setAnalogVolumeSteps(%d) returned error 0x%x.\n", steps,
            static_cast<unsigned>(error));
    }
    return static_cast<INT16>(error);
}

INT16 AvCtrlClass::getAnalogVolumeSteps(INT16& steps)
{
    return static_cast<INT16>(board()->getOutputMasterVolume(steps));
}

void AvCtrlClass::setLoudnessEnabled(bool loud)
{
    // The curve changes under a final mute, so the jump in level is never
    // heard; a user mute stays on, and the final mute is held through it.
    const bool userMuted = _userMuteState;
    if (userMuted) {
        qelTrace(qelTrace_MUTE, "Holding final mute while setting loudness.\n");
        setSysMute(true);
        setFinalMute(true);
        setUserMute(false);
    } else if (loud != _loudnessEnabled) {
        qelTrace(qelTrace_MUTE, "Setting final mute while setting loudness.\n");
        setSysMute(true);
        setFinalMute(true);
    } else {
        qelTrace(qelTrace_MUTE, "NOT setting final mute while setting loudness.\n");
    }
    _loudnessEnabled = loud;
    char text[kVolumeReplySize];
    std::snprintf(text, sizeof text, "lcvc %s", onOff(loud));
    sendVolumeText(text);
    setMasterVolume_dB(_masterVolume);
    if (userMuted) {
        qelTrace(qelTrace_MUTE, "Restoring mute after setting loudness.\n");
        setUserMute(true);
        TIMER_Wait_ms(kLoudnessSettleMutedMs);
    } else {
        TIMER_Wait_ms(kLoudnessSettleMs);
        qelTrace(qelTrace_MUTE, "Clearing final mute after setting loudness.\n");
    }
    setFinalMute(false);
    setSysMute(false);
}

void AvCtrlClass::getLoudnessEnabled(bool& loud)
{
    loud = _loudnessEnabled;
}

void AvCtrlClass::setLoudnessVintageEnabled(bool vintage)
{
    sendVolumeText("dv -100");
    TIMER_Wait_ms(kLoudnessCurveSwitchMs);
    _loudnessVintage = vintage;
    sendVolumeText(vintage ? "lcvc vintage" : "lcvc iso");
    sendVolumeText("dv -200");
    setMasterVolume_dB(_masterVolume);
}

void AvCtrlClass::getLoudnessVintageEnabled(bool& vintage)
{
    vintage = _loudnessVintage;
}

void AvCtrlClass::setLoudnessCalibration(float dB)
{
    _loudnessCalibration = dB;
}

void AvCtrlClass::getLoudnessCalibration(float& dB)
{
    dB = _loudnessCalibration;
}

void AvCtrlClass::setClipVolume_dB(float dB)
{
    const float boardCorrection = board()->getClipVolumeCorrection();
    _userClipVolume_dB = dB;
    _correctedClipVolume_dB = dB - boardCorrection;
    qelTrace(qelTrace_SYSTEM, "Corrected clip volume is %.2fdB, from %.2fdB - %.2fdB from the board.\n",
        static_cast<double>(_correctedClipVolume_dB), static_cast<double>(dB), static_cast<double>(boardCorrection));
}

void AvCtrlClass::getClipVolume_dB(float& dB)
{
    dB = _userClipVolume_dB;
}

void AvCtrlClass::setUpperVolumeLimit_dB(float dB)
{
    _upperVolumeLimit_dB = dB;
}

void AvCtrlClass::getUpperVolumeLimit_dB(float& dB)
{
    dB = _upperVolumeLimit_dB;
}

void AvCtrlClass::setLowerVolumeLimit_dB(float dB)
{
    _lowerVolumeLimit_dB = dB;
}

void AvCtrlClass::getLowerVolumeLimit_dB(float& dB)
{
    dB = _lowerVolumeLimit_dB;
}

void AvCtrlClass::setSysMute(bool mute)
{
    qelTrace(qelTrace_MUTE, "AvCtrlClass::setSysMute(%d)\r\n", mute);
    _sysMuteState = mute;
    sendVolumeText(mute ? "emute on" : "emute off");
}

void AvCtrlClass::getSysMute(bool& mute)
{
    mute = _sysMuteState;
}

void AvCtrlClass::setUserMute(bool mute)
{
    qelTrace(qelTrace_MUTE, "AvCtrlClass::setUserMute(%d)\r\n", mute);
    sendVolumeText(mute ? "smute on" : "smute off");
    _userMuteState = mute;
}

void AvCtrlClass::getUserMute(bool& mute)
{
    mute = _userMuteState;
}

void AvCtrlClass::setSecondaryMute(bool mute)
{
    qelTrace(qelTrace_MUTE, "AvCtrlClass::setSecondaryMute(%d)\r\n", mute);
    (void)board()->ssdmMute(mute); // the receiver's layer traces a failed write
    _ssdmMuted = mute;
}

void AvCtrlClass::getSecondaryMute(bool& mute)
{
    mute = _ssdmMuted;
}

void AvCtrlClass::setFinalMute(bool mute)
{
    _finalMuteState = mute;
    muteManagerProcess("setFinalMute");
}

void AvCtrlClass::getFinalMute(bool& mute)
{
    mute = _finalMuteState;
}

void AvCtrlClass::setTempMute(bool mute)
{
    _tempMuteState = mute;
    muteManagerProcess("setTempMute");
}

void AvCtrlClass::startTimedMute(unsigned int msPeriod)
{
    EventTimerClass* timer = EventTimerClass::getInstance();
    if (msPeriod == 0) {
        _timedMuteState = false;
        muteManagerProcess("startTimedMute");
        return;
    }
    _timedMuteState = true;
    muteManagerProcess("startTimedMute");
    timer->unregisterTimeout(AppEvent_TIMED_MUTE_TIMER, APP_EVENT_ANY_DEVICE, 0);
    if (!timer->registerTimeout(msPeriod, AppEvent_TIMED_MUTE_TIMER, 0, 0, nullptr)) {
        // Without its timer the mute would never end.
        qelTrace(qelTrace_ERROR, "startTimedMute(%u): no timer free; the timed mute ends now.\n", msPeriod);
        _timedMuteState = false;
        muteManagerProcess("startTimedMute");
    }
}

void AvCtrlClass::setTimedUnmute(bool value, unsigned int msPeriod)
{
    EventTimerClass* timer = EventTimerClass::getInstance();
    if (value) {
        _timedUnmuteState = true;
        muteManagerProcess("setTimedUnmute");
        return;
    }
    if (msPeriod > 0) {
        // The mute stays on until the timer ends it.
        _timedUnmuteState = true;
        timer->unregisterTimeout(AppEvent_TIMED_UNMUTE_TIMER, APP_EVENT_ANY_DEVICE, 0);
        if (timer->registerTimeout(msPeriod, AppEvent_TIMED_UNMUTE_TIMER, 0, 0, nullptr)) {
            return;
        }
        qelTrace(qelTrace_ERROR, "setTimedUnmute(%u): no timer free; unmuting now.\n", msPeriod);
    }
    _timedUnmuteState = false;
    muteManagerProcess("setTimedUnmute");
    timer->unregisterTimeout(AppEvent_TIMED_UNMUTE_TIMER, APP_EVENT_ANY_DEVICE, 0);
}

bool AvCtrlClass::echoTmuteState()
{
    const bool level = board()->getTmuteRequestState();
    if (level != sLastTmuteState) {
        setTimedUnmute(level, level ? 0 : kTmuteReleaseDelayMs);
        sLastTmuteState = level;
    }
    return level;
}

void AvCtrlClass::getInternalMuteState(bool& temp, bool& timed, bool& timedUnmute, bool& final)
{
    temp = _tempMuteState;
    timed = _timedMuteState;
    timedUnmute = _timedUnmuteState;
    final = _finalMuteState;
}

void AvCtrlClass::resendVolumeAndMutes()
{
    qelTrace(qelTrace_VOLUME, "Sending the restarted QDM the mutes and %.1fdB.\n", static_cast<double>(_masterVolume));
    // The mutes first, so that a muted unit is never heard at its volume.
    setSysMute(_sysMuteState);
    setUserMute(_userMuteState);
    muteManagerProcess("QDM restarted");
    setMasterVolume_dB(_masterVolume);
}

void AvCtrlClass::muteManagerProcess(const char* src)
{
    // Sent on every run, changed or not, so the QDM never keeps a stale
    // mute.
    const bool mute = _tempMuteState || _timedMuteState || _timedUnmuteState || _finalMuteState;
    sendVolumeText(mute ? "ssdm mute on" : "ssdm mute off");
    qelTrace(qelTrace_MUTE, "\033[33mmuteManagerProcess(%s: %d): temp%d TM%d TU%d F:%d.\033[0m\n",
        src != nullptr ? src : "N/A", mute, _tempMuteState, _timedMuteState, _timedUnmuteState, _finalMuteState);
    (void)board()->setFinalOutputMute(mute); // always 0
}
