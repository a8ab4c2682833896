// What the VRX module's CEC engine reports: the TV's requests, its remote's
// keys, changes of the enable state, of system audio mode, of ARC and of the
// eARC link. Volume keys and input requests go to the controller-state
// service as IR remote commands, so that it answers exactly as for the IR
// remote. Main loop thread only.
#include "AvxioCec.h"
#include "PMCU_commands.h"
#include "SysUi.h"
#include "avxioToStr.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cstdio>

namespace {

// The fixed part of the earcChanged message is 76 characters. With two texts of at most 7
// characters it reaches 90, which leaves room for the terminator; anything past the buffer would
// be cut by snprintf and the message would lose its closing brackets.
constexpr std::size_t kMsoMessageSize = 128;
constexpr int kEarcTextSize = 8;

} // namespace

// One row of the event table. The handlers share one signature, so those that need nothing from
// the status leave the parameter unnamed.
struct SysUiClass::CecEventBit {
    UINT32 bit;
    void (SysUiClass::*handler)(const AVXIO_CecStatusInfo_s& status);
};

// The bits of the event word, in the order they are handled: the mode
// requests and ARC first, so that a later handler of the same event sees
// their outcome.
const SysUiClass::CecEventBit SysUiClass::kCecEventBits[] = {
    {AVXIO_CEC_REQ_SYS_AUDIO_MODE_ON_msk, &SysUiClass::cecSysAudioOnRequested},
    {AVXIO_CEC_REQ_SYS_AUDIO_MODE_OFF_msk, &SysUiClass::cecSysAudioOffRequested},
    {AVXIO_CEC_ARC_STARTED_msk, &SysUiClass::cecArcStarted},
    {AVXIO_CEC_ARC_STOPPED_msk, &SysUiClass::cecArcStopped},
    {AVXIO_CEC_EVENT_STANDBY_msk, &SysUiClass::cecStandbyEvent},
    {AVXIO_CEC_EVENT_AMP_KEY_PRESS_msk, &SysUiClass::cecKeyPressed},
    {AVXIO_CEC_EVENT_AMP_KEY_RELEASE_msk, &SysUiClass::cecKeyReleased},
    {AVXIO_CEC_ENABLE_CHANGED_msk, &SysUiClass::cecEnableChanged},
    {AVXIO_CEC_EVENT_SYS_AUDIO_MODE_CHG_msk, &SysUiClass::cecSysAudioModeChanged},
    {AVXIO_CEC_REQ_INPUT_CHANGE_msk, &SysUiClass::cecInputChangeRequested},
    {AVXIO_CEC_EVENT_SET_LANGUAGE_msk, &SysUiClass::cecLanguageSet},
};

// A miscellaneous change goes to the eARC check. A CEC request is read once, and each set bit runs
// its handler in table order, not in bit order. One event can run several handlers, all with the
// same snapshot, while the members they change carry over to the next handler.
void SysUiClass::handleCecEvent(AppEvent_t event)
{
    if (event == AppEvent_AVXIO_MISC_CHG) {
        earcChanged();
        return;
    }
    if (event != AppEvent_AVXIO_CEC_REQ) {
        return;
    }
    // One read: the event word clears when it is read.
    AVXIO_CecStatusInfo_s status {};
    (void)_pAvxio->get_cec_status(status); // a failed read leaves the bits it did not reach clear
    sDbgPrint(_cecDebugEnable, "CEC: %s.%d, event mask:0x%08x\n\r", "handleCecEvent", 1, status.event_mask);
    // No row of the table handles the port map, so it is stored on every CEC request, whichever
    // bits are set.
    _cec_upstream_port_map = status.upstream_port_map;
    for (const CecEventBit& entry : kCecEventBits) {
        if ((status.event_mask & entry.bit) != 0) {
            (this->*entry.handler)(status);
        }
    }
}

void SysUiClass::cecSysAudioOnRequested(const AVXIO_CecStatusInfo_s& /*status*/)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_REQ_SYS_AUDIO_MODE_ON message.\n\r");
    handle_amp_system_audio_mode_on();
}

void SysUiClass::cecSysAudioOffRequested(const AVXIO_CecStatusInfo_s& /*status*/)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_REQ_SYS_AUDIO_MODE_OFF message.\n\r");
    // With the feature disabled nothing is switched, but the request is still recorded below;
    // drawCecAvrMenu shows it.
    if (_cecSystemAudioFeatureEna) {
        handle_amp_system_audio_mode_off();
    }
    _amp_system_audio_cmded_off_since_pwr_on = true;
}

// Decides whether an ARC change may move the audio input. The input mode comes from the event, but
// the system audio mode is the stored one, which cecSysAudioModeChanged updates further down the
// table.
bool SysUiClass::cecListensToTv(const AVXIO_CecStatusInfo_s& status) const
{
    return _amp_system_audio_mode_on && status.amp_input_mode == AVXIO_CecAmpInputMode_TV
        && _avrPowerState == AvrPowerState_ON;
}

void SysUiClass::cecArcStarted(const AVXIO_CecStatusInfo_s& status)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_ARC_STARTED message.\n\r");
    // Set before selectTvInput, which takes no argument and so depends on stored state. It is set
    // even when no switch follows, because earcChanged and the menu read it too.
    _arcActive = true;
    const SysInputSource_t audio = _avCtrl->getAudioInput();
    // Audio playing from another input stays where it is; then only the flag changes.
    if (cecListensToTv(status) && (audio == SysInputSource_HDMI_TV || audio == _nonCecArc_TvInput)) {
        sDbgPrint(_cecDebugEnable, "change to ARC input.\n\r");
        (void)std::snprintf(_cecLastInputReq, sizeof _cecLastInputReq, "TV");
        selectTvInput();
    }
}

void SysUiClass::cecArcStopped(const AVXIO_CecStatusInfo_s& status)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_ARC_STOPPED message.\n\r");
    _arcActive = false;
    // Only audio that was on ARC has lost its source, so other inputs are left alone.
    if (cecListensToTv(status) && _avCtrl->getAudioInput() == SysInputSource_ARC) {
        sDbgPrint(_cecDebugEnable, "ARC connection to TV turned off. Switching to user specified input.\n\r");
        (void)std::snprintf(_cecLastInputReq, sizeof _cecLastInputReq, "TV");
        selectTvInput();
    }
}

void SysUiClass::cecStandbyEvent(const AVXIO_CecStatusInfo_s& /*status*/)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_EVENT_STANDBY message.\n\r");
    // A state that is neither ON nor STANDBY also leads to shutdown here, whereas the power keys
    // in cecHandleKey shut down only from ON.
    if (_avrPowerState != AvrPowerState_STANDBY && _cecSystemStandbyFeatureEna) {
        board_powerLog("avDirector:cec: CEC_EVENT_STANDBY: may lowpower or sleep");
        mcu_system_power(PMCU_STAT_FAST_SHUTDOWN);
    }
}

void SysUiClass::cecKeyPressed(const AVXIO_CecStatusInfo_s& status)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_EVENT_AMP_KEY_PRESS message. code:%d\n\r", status.amp_key);
    // This gate covers the whole remote; cecHandleKey then checks the separate permissions for
    // power and volume keys, so both must be on. The console's immediate keys call cecHandleKey
    // directly and do not pass this gate.
    if (_cecRemoteControlFeatureEna) {
        cecHandleKey(status.amp_key);
    } else {
        sDbgPrint(_cecDebugEnable, "Feature Disabled\n\r");
    }
}

void SysUiClass::cecKeyReleased(const AVXIO_CecStatusInfo_s& /*status*/)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_EVENT_AMP_KEY_RELEASE message. Do nothing.\n\r");
}

void SysUiClass::cecEnableChanged(const AVXIO_CecStatusInfo_s& /*status*/)
{
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_ENABLE_CHANGED message.\n\r");
    const UINT8 before = _cecEnableMask;
    (void)_pAvxio->get_cec_enable_status(_cecEnableMask);
    if (_cecDebugEnable) {
        qelTrace(qelTrace_CONSOLE, "CEC Enable State:");
        printCecEnableBits(_cecEnableMask);
    }
    // Runs only when the amplifier bit goes from clear to set, which is why the old mask was kept.
    // If the bit stays set or clears, only the status is updated. No power change took place, so
    // cecPowerState gets the current state as both old and new.
    if ((before & AVXIO_CEC_ENABLE_AMP_msk) == 0 && (_cecEnableMask & AVXIO_CEC_ENABLE_AMP_msk) != 0) {
        cecPowerState(_avrPowerState, _avrPowerState);
        cecTakeBackSysAudio();
    }
    updateCecStatusOnMso();
}

void SysUiClass::cecSysAudioModeChanged(const AVXIO_CecStatusInfo_s& status)
{
    const bool on = status.system_audio_mode == AVXIO_CecSysAudioMode_ON;
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_EVENT_SYS_AUDIO_MODE_CHG message. SysAudioMode:%s\n\r",
        on ? "On" : "Off");
    // Must come before the new mode is stored below: passthrough is configured on the change from
    // on to off, not when an off report repeats.
    if (!on && _amp_system_audio_mode_on) {
        sDbgPrint(_cecDebugEnable, "Exited system audio mode.\n\r");
        configForAudioPassthru();
    }
    _amp_system_audio_mode_on = on;
    updateCecStatusOnMso();
}

void SysUiClass::cecInputChangeRequested(const AVXIO_CecStatusInfo_s& status)
{
    // Without routing control the requested input is not selected; the power call gets
    // SysInputSource_Count in place of an input.
    if (!_cecRoutingControlFeatureEna) {
        insureAvrPowerIsOnBecauseOfCec(SysInputSource_Count);
        return;
    }
    const UINT8 code = status.input_select;
    if (code >= AVXIO_CEC_INPUT_SELECT_HDMI1 && code <= AVXIO_CEC_INPUT_SELECT_HDMI9) {
        // n counts from 1 for the trace. For the code of HDMI3 it is 3, and the input becomes
        // SysInputSource_HDMI1 + 2. This needs the module's codes and the SysInputSource_HDMI
        // values to run consecutively in the same order.
        const int n = code - AVXIO_CEC_INPUT_SELECT_HDMI1 + 1;
        sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_REQ_INPUT_CHANGE message, HDMI %d.\n\r", n);
        const auto input = static_cast<SysInputSource_t>(SysInputSource_HDMI1 + n - 1);
        updateCecStatusOnMso(input);
        selectSysInput(input);
    } else if (code == AVXIO_CEC_INPUT_SELECT_INTERNAL) {
        sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_REQ_INPUT_CHANGE message, INTERNAL, no action taken\n\r");
    } else {
        sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_REQ_INPUT_CHANGE message, input %d. No action taken\n\r", code);
    }
}

void SysUiClass::cecLanguageSet(const AVXIO_CecStatusInfo_s& /*status*/)
{
    char field[AVXIO_CEC_LANGUAGE_SIZE + 1] = {};
    (void)_pAvxio->get_cec_language_status(field);
    field[3] = '\0'; // a three-letter code
    sDbgPrint(_cecDebugEnable, "Received AVXIO_CEC_EVENT_SET_LANGUAGE message. Do nothing for now\n\r");
    sDbgPrint(_cecDebugEnable, "Language string %s\n\r", field);
}

// ------------------------------------------------------------------- eARC

void SysUiClass::earcChanged()
{
    // Two comparisons follow: a change of link or mode is published, but only a change of link can
    // move the audio input.
    UINT8 link = AVXIO_EArcLink_UNKNOWN;
    UINT8 mode = AVXIO_EArcMode_UNKNOWN;
    (void)_pAvxio->get_earc_link_status(link);
    (void)_pAvxio->get_earc_mode_status(mode);
    if (link != _earcRxLinkSts || mode != _earcRxModeSts) {
        AvxioToStrClass texts;
        // Two buffers, because both texts must exist at once for the single snprintf call.
        char linkText[kEarcTextSize];
        char modeText[kEarcTextSize];
        char message[kMsoMessageSize];
        (void)std::snprintf(message, sizeof message,
            "changemso [{\"op\":\"replace\",\"path\":\"/stat/earcLinkStatus\",\"value\":\"%s, mode:%s\"}]",
            texts.get_earc_link_str(link, linkText), texts.get_earc_mode_str(mode, modeText));
        (void)sendMsoRemote(message);
        // Only the mode is stored here. Storing the link as well would make the next test see no
        // change and skip the input switch.
        _earcRxModeSts = mode;
    }
    if (link == _earcRxLinkSts) {
        return;
    }
    // Stored before the power test, so a link change while the receiver is not on is remembered
    // but moves no input.
    _earcRxLinkSts = link;
    if (_avrPowerState != AvrPowerState_ON) {
        return;
    }
    const SysInputSource_t audio = _avCtrl->getAudioInput();
    if (link == AVXIO_EArcLink_DISC_TIMEOUT || link == AVXIO_EArcLink_DISCONNECTED) {
        if (audio == SysInputSource_HDMI_TV || audio == _nonCecArc_TvInput) {
            // The flag only picks the trace text; both ways end in the same selectTvInput call.
            if (_arcActive) {
                sDbgPrint(_cecDebugEnable, "%s.%d: change to ARC input(3)\n\r", "handleCecEvent", 2);
            } else {
                sDbgPrint(_cecDebugEnable, "%s.%d: change to userDefinedTvInput\n\r", "handleCecEvent", 3);
            }
            selectTvInput();
        }
    } else if (link == AVXIO_EArcLink_CONNECTED) {
        // Here audio already on ARC is moved too. Link states other than the three tested only
        // update the stored value.
        if (audio == SysInputSource_ARC || audio == _nonCecArc_TvInput) {
            sDbgPrint(_cecDebugEnable, "%s.%d: change to eARC input\n\r", "handleCecEvent", 4);
            selectTvInput();
        }
    }
}

// ------------------------------------------------------------ remote keys

namespace {

enum class KeyPermission { Power, Volume };

struct CecKey {
    UINT8 key;
    KeyPermission permission;
    const char* debugText;
    remoteCmd_e irCode; // REMOTE_CMD_NONE: a power key
};

// A key that is not listed is dropped without a trace. A new power key also needs a case in
// cecHandleKey; without one it would reach the default and send REMOTE_CMD_NONE.
constexpr CecKey kCecKeys[] = {
    {AVXIO_CEC_KEY_POWER, KeyPermission::Power, "CEC power toggle key\n\r", REMOTE_CMD_NONE},
    {AVXIO_CEC_KEY_POWER_TOGGLE, KeyPermission::Power, "CEC power toggle key\n\r", REMOTE_CMD_NONE},
    {AVXIO_CEC_KEY_POWER_OFF, KeyPermission::Power, "CEC power off key\n\r", REMOTE_CMD_NONE},
    {AVXIO_CEC_KEY_POWER_ON, KeyPermission::Power, "CEC power on key\n\r", REMOTE_CMD_NONE},
    {AVXIO_CEC_KEY_VOLUME_UP, KeyPermission::Volume, "CEC volume up.\n\r", REMOTE_CMD_VOLUME_UP},
    {AVXIO_CEC_KEY_VOLUME_DOWN, KeyPermission::Volume, "CEC volume down.\n\r", REMOTE_CMD_VOLUME_DOWN},
    {AVXIO_CEC_KEY_MUTE, KeyPermission::Volume, "CEC mute toggle.\n\r", REMOTE_CMD_MUTE_TOGGLE},
};

} // namespace

// Power keys go to the MCU, volume and mute keys leave as IR commands. The callers are
// cecKeyPressed for the TV's remote and pollCecAvrMenu for the console.
void SysUiClass::cecHandleKey(UINT8 key)
{
    const CecKey* found = nullptr;
    for (const CecKey& k : kCecKeys) {
        if (k.key == key) {
            found = &k;
        }
    }
    if (found == nullptr) {
        return;
    }
    const bool permitted
        = found->permission == KeyPermission::Power ? _cecRemotePowerKeysEna : _cecRemoteVolumeKeysEna;
    if (!permitted) {
        return;
    }
    sDbgPrint(_cecDebugEnable, "%s", found->debugText);
    // Both are false in any other power state, and then none of the power keys does anything.
    const bool on = _avrPowerState == AvrPowerState_ON;
    const bool asleep = _avrPowerState == AvrPowerState_STANDBY;
    switch (key) {
    case AVXIO_CEC_KEY_POWER:
    case AVXIO_CEC_KEY_POWER_TOGGLE:
        if (on) {
            board_powerLog("avDirector:cec: CEC_KEY_POWER(_TOGGLE): was up, so may lowpower or sleep");
            mcu_system_power(PMCU_STAT_FAST_SHUTDOWN);
        } else if (asleep) {
            board_powerLog("avDirector:cec: CEC_KEY_POWER(_TOGGLE): was sleep, so wake up");
            mcu_system_power(PMCU_STAT_FAST_WAKEUP);
        }
        return;
    case AVXIO_CEC_KEY_POWER_OFF:
        if (on) {
            board_powerLog("avDirector:cec: CEC_KEY_POWER_OFF: may lowpower or sleep");
            mcu_system_power(PMCU_STAT_FAST_SHUTDOWN);
        }
        return;
    case AVXIO_CEC_KEY_POWER_ON:
        if (asleep) {
            board_powerLog("avDirector:cec: CEC_KEY_POWER_ON: wake up");
            mcu_system_power(PMCU_STAT_FAST_WAKEUP);
        }
        return;
    default:
        break;
    }
    qelTrace(qelTrace_CONSOLE, "%s.%d: send IR to MSO, code:%d\n\r", "cecHandleKey", 1, static_cast<int>(found->irCode));
    sendCecIrCommand(found->irCode);
}
