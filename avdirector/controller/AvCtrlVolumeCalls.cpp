// The volume code's entry points that the status servicing and the status
// words call. Awaiting the volume code: they note their calls
// (PendingCalls.h); this file goes when that code lands.
#include "AvCtrl.h"

#include "PendingCalls.h"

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

// Awaiting the volume code: the percentage of the default limits.
ErrorCode_t AvCtrlClass::getMasterVolumePercent(float& percent)
{
    percent = (_masterVolume - _lowerVolumeLimit_dB) / (_upperVolumeLimit_dB - _lowerVolumeLimit_dB) * 100.0F;
    return ErrorCode_NO_ERROR;
}
