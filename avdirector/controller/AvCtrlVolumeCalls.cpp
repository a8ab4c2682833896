// The volume code's entry points that the status servicing and the status
// words call. Awaiting the volume code: they note their calls
// (PendingCalls.h); this file goes when that code lands.
#include "AvCtrl.h"

#include "PendingCalls.h"
#include "qelTrace.h"

// Awaiting the mute manager's code: the line reads high. Called on every
// pass, so it notes nothing: its notes would drown every other.
UINT8 AvCtrlClass::echoTmuteState()
{
    return 1;
}

// Awaiting the mute manager's code: notes the call and keeps the state.
ErrorCode_t AvCtrlClass::setSecondaryMute(bool mute)
{
    pendingCalls_note("AvCtrlClass::setSecondaryMute(%s)", mute ? "true" : "false");
    _ssdmMuted = mute;
    return ErrorCode_NO_ERROR;
}

bool AvCtrlClass::getSecondaryMute()
{
    return _ssdmMuted;
}

// The master volume as a percentage of the range between the volume limits
// (not kept within 0-100); the limits must span 30 dB for it to mean
// anything.
ErrorCode_t AvCtrlClass::getMasterVolumePercent(float& percent)
{
    constexpr float kMinPercentRangeDb = 30.0F;
    const float range = _upperVolumeLimit_dB - _lowerVolumeLimit_dB;
    if (range < kMinPercentRangeDb) {
        qelTrace(qelTrace_ERROR,
            "getMasterVolumePercent(): Invalid range for volume control.\nLow (%.1f) and high (%.1f) must be at "
            "least 30dB apart.\n",
            static_cast<double>(_lowerVolumeLimit_dB), static_cast<double>(_upperVolumeLimit_dB));
        return ErrorCode_INVALID_CONFIGURATON;
    }
    percent = (_masterVolume - _lowerVolumeLimit_dB) / range * 100.0F;
    return ErrorCode_NO_ERROR;
}
