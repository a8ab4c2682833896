// The AV controller's state as HDMI-CEC and the HDMI console words read it,
// and the VRX module's audio routing for extraction or pass-through.
#include "AvCtrl.h"
#include "AvxioCec.h"
#include "VrxDevice.h"
#include "avxioToStr.h"
#include "qelTrace.h"

namespace {

// The volume limits must span at least this much for a percentage to mean
// anything.
constexpr float kMinPercentRangeDb = 30.0F;
// Both ends are inclusive: setAvxioAudioExtractionMode silently ignores a routing below 4 or above
// 6.
constexpr UINT8 kFirstExtractionMode = 4;
constexpr UINT8 kLastExtractionMode = 6;
constexpr int kRoutingTextSize = 24;

} // namespace

void AvCtrlClass::getSysSourceInfo(SysSourceInfo_t& info)
{
    info = _sysSrcInfo;
}

// Hands out the copy that switchToHdmi stores after reading the module, so it can be older than
// the module's present state. No I2C access happens here, and the path makes no difference.
void AvCtrlClass::getHdmiAudioInputStatus(UINT8 /*path*/, AVXIO_AudioInputInfo_s& info) const
{
    info = _audioInputStatus;
}

void AvCtrlClass::getHdmiAudioInputChannelStatus(UINT8 /*path*/, AVXIO_AudioChannelStatus_s& chsts) const
{
    chsts = _audioChStsStatus;
}

// The scale is linear in dB and not clamped. With limits of -80 and 0 dB, a volume of -20 dB gives
// 60 / 80 * 100 = 75. On an error percent keeps the caller's value.
ErrorCode_t AvCtrlClass::getMasterVolumePercent(float& percent)
{
    const float range = _upperVolumeLimit_dB - _lowerVolumeLimit_dB;
    // This also catches equal limits, which would divide by zero, and swapped limits, whose range
    // is negative.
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

// A failed direct read falls back to the last known routing without telling the caller.
UINT8 AvCtrlClass::getAvxioAudioRouting(bool forceDirectRead)
{
    UINT8 routing = 0;
    if (forceDirectRead && _vrx->get_audio_routing(routing) == ErrorCode_NO_ERROR) {
        _avxioCurrentAudioRouting = routing;
    }
    return _avxioCurrentAudioRouting;
}

void AvCtrlClass::setAvxioAudioExtractionMode(UINT8 audioRoutingForExtraction)
{
    if (audioRoutingForExtraction < kFirstExtractionMode || audioRoutingForExtraction > kLastExtractionMode
        || audioRoutingForExtraction == _avxioAudioRoutingForExtraction) {
        return;
    }
    _avxioAudioRoutingForExtraction = audioRoutingForExtraction;
    AvxioToStrClass texts;
    char text[kRoutingTextSize];
    qelTrace(qelTrace_CONTROL, "%s.%d new ae mode:%s\n", "setAvxioAudioExtractionMode", 1,
        texts.get_audio_routing_str(audioRoutingForExtraction, text));
    // During pass-through the new mode is only remembered; setAvxioToAudioExtraction applies it
    // later.
    if (_avxioCurrentAudioRouting != AVXIO_AudioRouting_PASSTHRU) {
        setAvxioToAudioExtraction();
    }
}

void AvCtrlClass::setAvxioToAudioExtraction()
{
    AvxioToStrClass texts;
    char text[kRoutingTextSize];
    qelTrace(qelTrace_CONTROL, "%s.%d avxio audio routing mode:%s\n\r", "setAvxioToAudioExtraction", 1,
        texts.get_audio_routing_str(_avxioAudioRoutingForExtraction, text));
    UINT8 previous = 0;
    (void)_vrx->get_audio_routing(previous); // an unread routing counts as different
    if (previous != _avxioAudioRoutingForExtraction) {
        (void)_vrx->set_audio_routing(_avxioAudioRoutingForExtraction); // the module reports its own faults
        (void)_vrx->apply_sys_config();
        // Entering pass-through set the audio input to none, so leaving it brings the sound back
        // from the video input. An input chosen in the meantime is not none and stays selected.
        if (previous == AVXIO_AudioRouting_PASSTHRU && _sysSrcInfo.audioInput == SysInputSource_NONE) {
            (void)setAudioInput(_sysSrcInfo.videoInput); // the selection traces its failure
        }
    }
    // The cached routing follows the request even if the module refused it; a forced
    // getAvxioAudioRouting reads the real one.
    _avxioCurrentAudioRouting = _avxioAudioRoutingForExtraction;
}

void AvCtrlClass::setAvxioToAudioPassthru()
{
    qelTrace(qelTrace_CONTROL, "%s.%d avxio audio routing mode:Passthru\n\r", "setAvxioToAudioPassthru", 1);
    UINT8 previous = 0;
    (void)_vrx->get_audio_routing(previous);
    // When the module already passes the audio through, the current audio input is left alone.
    if (previous != AVXIO_AudioRouting_PASSTHRU) {
        (void)_vrx->set_audio_routing(AVXIO_AudioRouting_PASSTHRU);
        (void)_vrx->apply_sys_config();
        (void)setAudioInput(SysInputSource_NONE);
    }
    _avxioCurrentAudioRouting = AVXIO_AudioRouting_PASSTHRU;
}

// If the validity read fails, edidValid is 0 and the other fields keep the caller's values. After
// a later failure the remaining reads are skipped, yet all four fields are written and the first
// error is returned, so check the result before using them.
ErrorCode_t AvCtrlClass::getHdmiOutputShortEdidData(UINT8 port, EdidShortSts_s& sts)
{
    sts.edidValid = 0;
    UINT8 valid = 0;
    ErrorCode_t error = _vrx->get_output_edid_valid_status(port, valid);
    if (error != ErrorCode_NO_ERROR) {
        return error;
    }
    UINT16 spa = 0;
    UINT8 present = 0;
    UINT8 version = 0;
    error = _vrx->get_output_edid_spa_status(port, spa);
    if (error == ErrorCode_NO_ERROR) {
        error = _vrx->get_output_edid_dolbyvision_present_status(port, present);
    }
    if (error == ErrorCode_NO_ERROR) {
        error = _vrx->get_output_edid_dolbyvision_version_status(port, version);
    }
    sts.edidValid = valid;
    sts.spa = spa;
    sts.doviPresent = present;
    sts.doviVersion = version;
    return error;
}
