// The controller's share of the HDMI module's events: the input's audio,
// video, selection and channel-status changes, the outputs' EDID changes and
// the eARC latency request. Each passes its event, or the status it read,
// on to the service menus.
#include "SysUi.h"

#include "AvxioCec.h"
#include "MainApp.h"
#include "avxioToStr.h"
#include "qelTrace.h"

namespace {

constexpr UINT32 kOutputEdidChanged = 0x04;
constexpr UINT8 kDoviHighestVersion = 2;

bool toMenus(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    return MainAppClass::getInstance()->handleEvent(event, deviceID, eventInfo, pData);
}

} // namespace

bool SysUiClass::handleHdmiEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    switch (eventType) {
    case AppEvent_AVXIO_INPUT_AUDIO_CHG: {
        AVXIO_AudioInputInfo_s status {};
        (void)_avCtrl->getHdmiAudioInputStatus(0, status); // a copy: always 0
        if (AvCtrlClass::isAudioFromHdmiSubsystem(_avCtrl->getAudioInput()) && status.audio_present == 0) {
            enableAudioMsoStatusClearTimer();
        }
        (void)toMenus(AppEvent_AVXIO_INPUT_AUDIO_STS_UPDATE, deviceID, eventInfo, &status);
        return true;
    }
    case AppEvent_AVXIO_INPUT_VIDEO_CHG: {
        AVXIO_VideoInputInfo_s status {};
        // A failed read compares what it got; the I2C trace shows the failure.
        (void)_avCtrl->getHdmiVideoInputStatus(0, status);
        if (isVideoStatusChanged(_currentInputVideoStatus, status)) {
            _currentInputVideoStatus = status;
            displaySysVideoStatusSummary(&status);
        }
        (void)toMenus(AppEvent_AVXIO_INPUT_VIDEO_STS_UPDATE, deviceID, eventInfo, &status);
        return true;
    }
    case AppEvent_AVXIO_INPUT_SELECT_CHG:
        if (_vrxStartupNeedsInputSelect) {
            qelTrace(qelTrace_CONSOLE, "SysUI setting VRX input to:%d\n\r", _sysSource_2.audioInput + 1);
            (void)_avCtrl->setAudioInput(_sysSource_2.audioInput); // the selection traces its failure
            _vrxStartupNeedsInputSelect = false;
        }
        (void)toMenus(eventType, deviceID, eventInfo, pData);
        return true;
    case AppEvent_AVXIO_INPUT_CHSTS_CHG: {
        AVXIO_AudioChannelStatus_s chsts {};
        (void)_avCtrl->getHdmiAudioInputChannelStatus(0, chsts); // a copy: always 0
        (void)toMenus(AppEvent_AVXIO_INPUT_AUDIO_CHSTS_STS_UPDATE, deviceID, eventInfo, &chsts);
        return true;
    }
    case AppEvent_AVXIO_OUTPUT_1_CHG:
        outputChanged(0, eventInfo, pData);
        return true;
    case AppEvent_AVXIO_OUTPUT_2_CHG:
        outputChanged(1, eventInfo, pData);
        return true;
    default:
        return false;
    }
}

void SysUiClass::checkEarcLatencyRequest()
{
    if (_earcRxLinkSts != AVXIO_EArcLink_CONNECTED) {
        return;
    }
    UINT8 latency = 0;
    if (_pAvxio->get_earc_audio_latency_status(latency) != ErrorCode_NO_ERROR || latency == _earcAudioLatencyRequest) {
        return;
    }
    _earcAudioLatencyRequest = latency;
    char text[16];
    qelTrace(qelTrace_CONSOLE, "\033[34meARC Audio Latency Request: %s\033[0m\r\n",
        AvxioToStrClass().get_earc_latency_str(latency, text));
}

void SysUiClass::outputChanged(UINT8 output, UINT32 eventInfo, void* pData)
{
    if ((eventInfo & kOutputEdidChanged) != 0) {
        EdidShortSts_s& sts = _edidShortSts[output];
        // A failed read leaves the EDID marked invalid, which prints nothing.
        (void)_avCtrl->getHdmiOutputShortEdidData(static_cast<UINT8>(AVXIO_OUTPUT_PORT_BASE + 2 * output), sts);
        if (sts.edidValid != 0) {
            qelTrace(qelTrace_CONSOLE, "\n\rEDID Change on HDMI Out Port:%d. %d.%d.%d.%d", output + 1,
                (sts.spa >> 12) & 0xF, (sts.spa >> 8) & 0xF, (sts.spa >> 4) & 0xF, sts.spa & 0xF);
            if (sts.doviPresent != 0) {
                qelTrace(qelTrace_CONSOLE, ", DoVi Present, DoVi Version:%d", sts.doviVersion);
                if (sts.doviVersion > kDoviHighestVersion) {
                    qelTrace(qelTrace_CONSOLE, ", DoVi VERSION EXCEEDED!!");
                }
            }
            qelTrace(qelTrace_CONSOLE, "\n\r");
            // The TV's EDID is what an amplifier enable mode waits for.
            if (output == 0 && _cecStartupEnableCmd != CecEnable_OFF) {
                (void)setCEC_Enable(_cecStartupEnableCmd); // the VRX driver traces a failed write
            }
        }
        eventInfo &= ~kOutputEdidChanged;
    }
    if (eventInfo != 0) {
        (void)toMenus(output == 0 ? AppEvent_AVXIO_OUTPUT_1_CHG : AppEvent_AVXIO_OUTPUT_2_CHG, 0, eventInfo, pData);
    }
}
