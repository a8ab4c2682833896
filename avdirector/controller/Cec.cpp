// HDMI-CEC: the processor as the TV's audio system. The CEC bus runs in the
// VRX module's engine; here the controller chooses what the engine offers,
// follows and forces system audio mode, switches the audio return channel,
// reports power, volume and mute to the engine, turns the TV's requests
// into the same remote commands the IR remote sends, and keeps the
// controller-state service informed. Main loop thread only.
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
#include <cstring>
#include <unistd.h>

namespace {

// A flag file: while it exists the full amplifier mode also offers the
// source function.
constexpr char kAmpSrcFlagFile[] = "/var/lib/verdane/cec_enable_amp_src.txt";
// The engine needs this long with system audio mode and ARC off before it
// is disabled.
constexpr useconds_t kCecOffSettleUs = 300 * 1000;
// Every message to the controller-state service is cut to this.
constexpr std::size_t kMsoMessageSize = 128;
// Handed to mcu_system_power() by insureAvrPowerIsOnBecauseOfCec(), the one place here that wakes
// the unit.
constexpr int kMcuWake = PMCU_STAT_FAST_WAKEUP; // 0x20

// One row of the table that selectSysInput() searches from the top, taking the first match. An
// input without a row sends no command.
struct InputIrCode {
    SysInputSource_t input;
    remoteCmd_e code;
};

// The inputs the TV may ask for through the controller-state service, as
// the IR remote names them.
constexpr InputIrCode kInputIrCodes[] = {
    {SysInputSource_HDMI1, REMOTE_CMD_INPUT_HDMI_1},
    {SysInputSource_HDMI2, REMOTE_CMD_INPUT_HDMI_2},
    {SysInputSource_HDMI3, REMOTE_CMD_INPUT_HDMI_3},
    {SysInputSource_HDMI4, REMOTE_CMD_INPUT_HDMI_4},
    {SysInputSource_HDMI5, REMOTE_CMD_INPUT_HDMI_5},
    {SysInputSource_HDMI6, REMOTE_CMD_INPUT_HDMI_6},
    {SysInputSource_HDMI7, REMOTE_CMD_INPUT_HDMI_7},
    {SysInputSource_HDMI8, REMOTE_CMD_INPUT_HDMI_8},
    {SysInputSource_HDMI9, REMOTE_CMD_INPUT_HDMI_9},
    {SysInputSource_SPDIF1, REMOTE_CMD_INPUT_SPDIF_1},
    {SysInputSource_SPDIF2, REMOTE_CMD_INPUT_SPDIF_2},
    {SysInputSource_SPDIF3, REMOTE_CMD_INPUT_SPDIF_3},
    {SysInputSource_AES1, REMOTE_CMD_INPUT_AES},
    {SysInputSource_ANALOG1, REMOTE_CMD_INPUT_Analog_1},
    {SysInputSource_ANALOG2, REMOTE_CMD_INPUT_Analog_2},
    {SysInputSource_USB, REMOTE_CMD_INPUT_USB},
    {SysInputSource_ZAPH, REMOTE_CMD_INPUT_ZAPH},
    {SysInputSource_BLUETOOTH, REMOTE_CMD_INPUT_BLUETOOTH},
    {SysInputSource_OPTICAL1, REMOTE_CMD_INPUT_Optical_1},
    {SysInputSource_OPTICAL2, REMOTE_CMD_INPUT_Optical_2},
    {SysInputSource_OPTICAL3, REMOTE_CMD_INPUT_Optical_3},
};

struct EnableBitText {
    UINT8 bit;
    const char* text;
};

// Rows print in this order. Each text brings its own leading space, so a mask with the switch and
// amplifier bits reads " SW AMP".
constexpr EnableBitText kEnableBitTexts[] = {
    {AVXIO_CEC_ENABLE_SWITCH_msk, " SW"},
    {AVXIO_CEC_ENABLE_AMP_msk, " AMP"},
    {AVXIO_CEC_ENABLE_AMP_ARC_msk, " ARC"},
    {AVXIO_CEC_ENABLE_SRC_msk, " SRC"},
};

// The text goes into the JSON as it stands, so it must hold no quote or backslash.
void sendTvSoundSource(const char* text)
{
    char message[kMsoMessageSize];
    (void)std::snprintf(
        message, sizeof message, "changemso [{\"op\":\"replace\",\"path\":\"/stat/TVSoundSrc\",\"value\":\"%s\"}]", text);
    (void)sendMsoRemote(message);
}

// Counts on the sixteen HDMI values being consecutive in SysInputSource_t.
bool isHdmiInput(SysInputSource_t src)
{
    return src >= SysInputSource_HDMI1 && src <= SysInputSource_HDMI16;
}

} // namespace

void SysUiClass::sendCecIrCommand(int code)
{
    char message[kMsoMessageSize];
    (void)std::snprintf(message, sizeof message, "ircmd [{\"src\":\"ir\",\"code\":%d}]", code);
    (void)sendMsoRemote(message); // the link reports its own failures
}

// Prints the known bits on one console line and ends it. A mask with none of the table's bits,
// zero included, reads " Disabled".
void SysUiClass::printCecEnableBits(UINT8 mask)
{
    bool any = false;
    for (const EnableBitText& b : kEnableBitTexts) {
        if ((mask & b.bit) != 0) {
            qelTrace(qelTrace_CONSOLE, "%s", b.text);
            any = true;
        }
    }
    qelTrace(qelTrace_CONSOLE, "%s\n\r", any ? "" : " Disabled");
}

// ------------------------------------------------------------ status line

void SysUiClass::updateCecStatusOnMso()
{
    const bool amp = (_cecEnableMask & AVXIO_CEC_ENABLE_AMP_msk) != 0;
    const bool src = (_cecEnableMask & AVXIO_CEC_ENABLE_SRC_msk) != 0;
    // The switch bit comes last because the amplifier masks built in setCEC_Enable() carry it too;
    // tested first, it would hide them.
    const char* enable = amp && src                                   ? "Amp/Src"
        : amp                                                         ? "Amplifier"
        : (_cecEnableMask & AVXIO_CEC_ENABLE_SWITCH_msk) != 0         ? "Switch"
                                                                      : "Off";
    // With "Amplifier", a seven-character request such as HDMI-16 and a four-digit map, the
    // message is 120 characters long. Beyond 127 the cut would take the closing brackets and leave
    // broken JSON, so there is little room for another field.
    char message[kMsoMessageSize];
    (void)std::snprintf(message, sizeof message,
        "changemso [{\"op\":\"replace\",\"path\":\"/stat/CECStatus\",\"value\":\" Enable:%s, LastReq:%s, SysAud:%d, "
        "Map:0x%04x\"}]",
        enable, _cecLastInputReq, _amp_system_audio_mode_on ? 1 : 0, _cec_upstream_port_map);
    (void)sendMsoRemote(message);
}

void SysUiClass::updateCecStatusOnMso(SysInputSource_t src)
{
    // Only an HDMI input replaces the remembered request. For any other source the status is sent
    // again with the previous text.
    if (isHdmiInput(src)) {
        // Relies on SysInputSource_HDMI1 being 0: HDMI1 gives 1 and HDMI16 gives 16.
        const auto number = static_cast<UINT8>(src + 1); // an HDMI input: 1 to 16
        (void)std::snprintf(_cecLastInputReq, sizeof _cecLastInputReq, "HDMI-%u", static_cast<unsigned>(number));
        sDbgPrint(_cecDebugEnable, "_cecLastInputReq = %s\n\r", _cecLastInputReq);
    }
    updateCecStatusOnMso();
}

// ------------------------------------------------------- volume and mute

void SysUiClass::getVolumeMuteForCec(UINT8& volume, bool& mute)
{
    float percent = 0.0F;
    if (_avCtrl->getMasterVolumePercent(percent) != ErrorCode_NO_ERROR) {
        // The engine tells the TV the volume is unknown.
        volume = AVXIO_CEC_AMP_VOLUME_UNKNOWN;
    } else if (percent <= static_cast<float>(AVXIO_CEC_AMP_VOLUME_MIN)) {
        // A master volume below the lower limit gives a negative percentage. The bounds are
        // compared as floats before the cast, since converting a float outside the UINT8 range is
        // undefined in C++.
        volume = AVXIO_CEC_AMP_VOLUME_MIN;
    } else if (percent >= static_cast<float>(AVXIO_CEC_AMP_VOLUME_MAX)) {
        volume = AVXIO_CEC_AMP_VOLUME_MAX;
    } else {
        // With limits of -80 and 0 dB, a master volume of -30 dB is 62.5 percent and is reported
        // as 62.
        volume = static_cast<UINT8>(percent); // truncation toward zero
    }
    // The mute is filled in even when the volume is unknown. It is the user mute alone; the
    // temporary, timed and final mutes are not reported to the TV.
    _avCtrl->getUserMute(mute);
    sDbgPrint(_cecDebugEnable, "CEC Volume:%.1f, Mute:%d\n\r", static_cast<double>(percent), mute ? 1 : 0);
}

void SysUiClass::reportCecVolumeMute(UINT8 volume, bool mute)
{
    (void)_pAvxio->set_cec_amp_volume_mute(volume, mute ? 1 : 0); // accessor results are not acted on
}

// Gives the engine the order only. _arcActive is not touched here or in cecDisableARC(), so the
// caller looks after it.
void SysUiClass::cecEnableARC()
{
    (void)_pAvxio->set_arc_ctrl(AVXIO_ArcCtrl_ON);
}

void SysUiClass::cecDisableARC()
{
    (void)_pAvxio->set_arc_ctrl(AVXIO_ArcCtrl_OFF);
}

// ---------------------------------------------------------------- enable

ErrorCode_t SysUiClass::setCEC_Enable(CecEnable_t mode)
{
    // Stays 0, meaning nothing enabled, if the read leaves it unset. A request for off then sends
    // nothing, and a request for any other mask is sent.
    UINT8 status = 0;
    (void)_pAvxio->get_cec_enable_status(status);
    // With the amplifier function already running, the engine's own view of system audio mode and
    // ARC replaces the local flags before anything is changed.
    if ((mode & 0x02) != 0 && (status & AVXIO_CEC_ENABLE_AMP_msk) != 0) {
        UINT8 sysAudio = 0;
        UINT8 arc = 0;
        (void)_pAvxio->get_cec_system_audio_mode_status(sysAudio);
        (void)_pAvxio->get_arc_ctrl_status(arc);
        _amp_system_audio_mode_on = sysAudio == AVXIO_CecSysAudioMode_ON;
        _arcActive = arc == AVXIO_ArcCtrl_ON;
    }
    UINT8 mask = 0;
    // Kept apart from mode, because the flag file may turn the full amplifier into AMP_SRC. A
    // delayed request is stored as it was asked for, so the file is looked at again when it is
    // repeated.
    CecEnable_t effective = mode;
    if (effective == CecEnable_FULL_AMP) {
        // The file's content is never read; being able to open it is the test, so a file that
        // cannot be read counts as absent.
        if (std::FILE* flag = std::fopen(kAmpSrcFlagFile, "r")) {
            qelTrace(qelTrace_CONSOLE, "\033[33m  '%s' exists.  Enable AMP_SRC.\033[0m\n", kAmpSrcFlagFile);
            (void)std::fclose(flag); // opened for reading only
            effective = CecEnable_FULL_AMP_SRC;
        } else {
            qelTrace(qelTrace_CONSOLE, "\033[33m  The CEC AMP_SRC file does not exist.\033[0m\n");
            qelTrace(qelTrace_CONSOLE, "\033[33m  'touch %s' to enable AMP_SRC.\033[0m\n", kAmpSrcFlagFile);
        }
    }
    switch (effective) {
    case CecEnable_SWITCH_ONLY:
        mask = AVXIO_CEC_ENABLE_SWITCH_msk;
        break;
    case CecEnable_ARC_AMP:
        mask = AVXIO_CEC_ENABLE_SWITCH_msk | AVXIO_CEC_ENABLE_AMP_ARC_msk;
        break;
    case CecEnable_FULL_AMP:
    case CecEnable_FULL_AMP_SRC: {
        // The full amplifier modes wait for the TV's EDID, which carries the physical address. The
        // trace prints its four nibbles: 0x2300 reads 2.3.0.0.
        EdidShortSts_s& tv = _edidShortSts[0];
        qelTrace(qelTrace_CONSOLE, "\n\rEDID Status port 0: valid:%d %d.%d.%d.%d\n\r", tv.edidValid,
            (tv.spa >> 12) & 0xF, (tv.spa >> 8) & 0xF, (tv.spa >> 4) & 0xF, tv.spa & 0xF);
        // Remembered before the read below can change it, so that the last trace can tell an EDID
        // that was already there (1) from one just fetched (2).
        const bool validAtOnce = tv.edidValid != 0;
        if (!validAtOnce) {
            (void)_avCtrl->getHdmiOutputShortEdidData(AVXIO_OUTPUT_PORT_HDMI_1, tv); // the TV's; an unread EDID stays invalid
        }
        if (tv.edidValid == 0) {
            // Still no EDID: the request is kept in _cecStartupEnableCmd for a later try. Setting
            // the mask to the current status makes the comparison below send nothing, so the
            // engine carries on as it was.
            _cecStartupEnableCmd = mode;
            mask = status;
            sDbgPrint(_cecDebugEnable, "%s.%d delay CEC FULL AMP enable\n\r", "setCEC_Enable", 1);
            break;
        }
        mask = effective == CecEnable_FULL_AMP_SRC
            ? AVXIO_CEC_ENABLE_SWITCH_msk | AVXIO_CEC_ENABLE_AMP_msk | AVXIO_CEC_ENABLE_SRC_msk
            : AVXIO_CEC_ENABLE_SWITCH_msk | AVXIO_CEC_ENABLE_AMP_msk;
        // Volume and mute reach the engine before the amplifier function is switched on, so it has
        // current values to give the TV from the start.
        getVolumeMuteForCec(_avrVolume, _avrMuteActive);
        reportCecVolumeMute(_avrVolume, _avrMuteActive);
        _cecStartupEnableCmd = CecEnable_OFF;
        sDbgPrint(_cecDebugEnable, "%s.%d CEC FULL AMP enable%d\n\r", "setCEC_Enable", 2, validAtOnce ? 1 : 2);
        break;
    }
    case CecEnable_OFF:
    default:
        mask = 0;
        // Unknown modes end up here too and count as off. The shutdown runs only if the engine has
        // something enabled, and in this order: system audio mode and ARC off, then the wait, then
        // the zero mask sent below.
        if (status != 0) {
            configForAudioExtraction();
            _amp_system_audio_mode_on = false;
            (void)_pAvxio->set_cec_set_system_audio_mode(AVXIO_CecSysAudioMode_OFF);
            (void)_pAvxio->set_arc_ctrl(AVXIO_ArcCtrl_OFF);
            // Blocks the main loop for 0.3 seconds.
            usleep(kCecOffSettleUs);
        }
        break;
    }
    ErrorCode_t result = ErrorCode_NO_ERROR;
    // An unchanged mask is not sent again and returns no error. Of all the engine calls here, only
    // this one's failure reaches the caller.
    if (mask != status) {
        sDbgPrint(_cecDebugEnable, "%s.%d mask:0x%02x\n\r", "setCEC_Enable", 3, mask);
        result = _pAvxio->set_cec_enable(mask);
    }
    // The new mask counts once the engine reports the change.
    _cecEnableMask = status;
    updateCecStatusOnMso();
    return result;
}

// ---------------------------------------------------- system audio mode

void SysUiClass::handle_amp_system_audio_mode_on()
{
    // The handler may run while the mode is already on. Only a real entry refreshes the volume and
    // lifts the mute, so a repeat does not undo a mute the user has set since.
    const bool wasOn = _amp_system_audio_mode_on;
    if (!wasOn) {
        getVolumeMuteForCec(_avrVolume, _avrMuteActive);
        if (_avrMuteActive) {
            sDbgPrint(_cecDebugEnable, "CEC: request unmute to MSO\n\r");
            // The unmute takes the remote's path through the controller-state service instead of
            // calling setUserMute() here.
            sendCecIrCommand(REMOTE_CMD_MUTE_OFF);
        }
    }
    (void)_pAvxio->get_cec_amp_input_mode_status(_amp_input_mode);
    (void)_pAvxio->set_cec_ack_system_audio_mode(AVXIO_CecSysAudioMode_ON);
    sDbgPrint(_cecDebugEnable, "%s.%d, configured audio extraction from AVXIO.\n\r", "handle_amp_system_audio_mode_on", 1);
    configForAudioExtraction();
    if (!_cecRoutingControlFeatureEna) {
        // With routing control off, the TV may wake the unit but not choose its input:
        // SysInputSource_Count keeps the remembered one.
        insureAvrPowerIsOnBecauseOfCec(SysInputSource_Count);
    } else if (_amp_input_mode == AVXIO_CecAmpInputMode_HDMI) {
        // Only the request is recorded for the status line; this branch neither wakes the unit nor
        // selects an input.
        sDbgPrint(_cecDebugEnable, "%s.%d: cec amp input needs to be HDMI\n\r", "handle_amp_system_audio_mode_on", 2);
        (void)std::snprintf(_cecLastInputReq, sizeof _cecLastInputReq, "HDMI");
    } else if (_amp_input_mode == AVXIO_CecAmpInputMode_TV) {
        sDbgPrint(_cecDebugEnable, "%s.%d: cec amp input needs to be TV\n\r", "handle_amp_system_audio_mode_on", 3);
        if (_avrPowerState == AvrPowerState_STANDBY) {
            if (_fastStartInputSource == SysInputSource_HDMI_TV || _fastStartInputSource == SysInputSource_ARC
                || _fastStartInputSource == _nonCecArc_TvInput) {
                selectTvInput();
            }
            insureAvrPowerIsOnBecauseOfCec(SysInputSource_NONE);
        }
        // Sent whether or not the unit was in standby.
        sendCecIrCommand(REMOTE_CMD_INPUT_HDMI_TV);
        (void)std::snprintf(_cecLastInputReq, sizeof _cecLastInputReq, "TV");
    }
    if (!wasOn) {
        sDbgPrint(_cecDebugEnable, "Entered system audio mode, ON\n\r");
    }
    // Set before the status goes out, so that SysAud already reads 1.
    _amp_system_audio_mode_on = true;
    updateCecStatusOnMso();
}

void SysUiClass::handle_amp_system_audio_mode_off()
{
    (void)_pAvxio->set_cec_ack_system_audio_mode(AVXIO_CecSysAudioMode_OFF);
    sDbgPrint(_cecDebugEnable, "%s.%d, set to pass audio through HDMI chip.\n\r", "handle_amp_system_audio_mode_off", 1);
    configForAudioPassthru();
    if (_amp_system_audio_mode_on) {
        sDbgPrint(_cecDebugEnable, "Exited system audio mode, OFF\n\r");
    }
    // _amp_system_audio_mode_cmd_on is left alone, so cecTakeBackSysAudio() can still claim the
    // mode again after the TV has ended it.
    _amp_system_audio_mode_on = false;
    updateCecStatusOnMso();
}

// Turning the mode on sends the request and records the wish; _amp_system_audio_mode_on is left
// for handle_amp_system_audio_mode_on() to set. Turning it off clears both flags at once, without
// waiting for the engine.
void SysUiClass::cecForceSysAudioMode(bool on)
{
    static const char* const kWhere = "cecForceSysAudioMode";
    sDbgPrint(_cecDebugEnable, "%s.%d, System Audio Mode forced to:%s\n\r", kWhere, 1, on ? "ENABLED" : "DISABLED");
    const bool amp = (_cecEnableMask & AVXIO_CEC_ENABLE_AMP_msk) != 0;
    const bool powerOn = _avrPowerState == AvrPowerState_ON;
    if (amp && powerOn) {
        // Leaving system audio mode is always allowed; entering it only
        // with the feature permitted.
        if (_cecSystemAudioFeatureEna || !on) {
            (void)_pAvxio->set_cec_set_system_audio_mode(on ? AVXIO_CecSysAudioMode_ON : AVXIO_CecSysAudioMode_OFF);
        } else {
            sDbgPrint(_cecDebugEnable, "%s.%d, NO ACTION: cec SysAudio feature disabled\n\r", kWhere, 2);
        }
    } else {
        sDbgPrint(_cecDebugEnable, "%s.%d, NO ACTION: CEC Amp:%s, AvrPwr:%s\n\r", kWhere, 3,
            amp ? "ENABLED" : "DISABLED", powerOn ? "ON" : "OFF");
    }
    if (!on) {
        // Runs whatever the power state or enable mask. The routing goes back to passthrough only
        // if the mode was on.
        if (_amp_system_audio_mode_on) {
            sDbgPrint(_cecDebugEnable, "%s.%d, set to pass audio through HDMI chip.\n\r", kWhere, 4);
            configForAudioPassthru();
        }
        _amp_system_audio_mode_cmd_on = false;
        _amp_system_audio_mode_on = false;
    } else {
        // Recorded even when nothing was sent, for example in standby. cecTakeBackSysAudio() acts
        // on it once the power is on.
        _amp_system_audio_mode_cmd_on = true;
        if (powerOn) {
            if (_avCtrl->getAvxioAudioRouting(false) == AVXIO_AudioRouting_PASSTHRU) {
                sDbgPrint(_cecDebugEnable, "%s.%d, set to extract audio from HDMI chip\n\r", kWhere, 5);
                configForAudioExtraction();
            }
        } else {
            sDbgPrint(_cecDebugEnable, "%s.%d, cec force SysAudio On AVXIO routing not changed, AVR power not RUNNING\n\r",
                kWhere, 6);
        }
    }
    updateCecStatusOnMso();
}

// Does nothing without the amplifier function or when system audio mode is already on. Otherwise
// it takes the active source first, then asks for the mode.
void SysUiClass::cecTakeBackAmpAudio()
{
    if ((_cecEnableMask & AVXIO_CEC_ENABLE_AMP_msk) == 0 || _amp_system_audio_mode_on) {
        return;
    }
    const bool src = (_cecEnableMask & AVXIO_CEC_ENABLE_SRC_msk) != 0;
    (void)_pAvxio->set_cec_take_active_source(src ? AVXIO_CecTakeActiveSource_SRC : AVXIO_CecTakeActiveSource_AMP);
    cecForceSysAudioMode(true);
}

void SysUiClass::cecTakeBackSysAudio()
{
    // Needs an earlier wish for the mode and no command to leave it since power on.
    // cecPowerState() clears that second flag on standby, so each power cycle starts afresh.
    if (_amp_system_audio_mode_cmd_on && !_amp_system_audio_cmded_off_since_pwr_on && !_amp_system_audio_mode_on
        && _avrPowerState == AvrPowerState_ON) {
        cecForceSysAudioMode(true);
    }
}

// ------------------------------------------------------------ inputs

void SysUiClass::selectTvInput()
{
    // eARC comes before ARC, and ARC counts only while it is active and its feature is permitted.
    // Otherwise the input the user assigned to the TV is taken.
    if (_earcRxLinkSts == AVXIO_EArcLink_CONNECTED) {
        qelTrace(qelTrace_CONSOLE, "%s.%d: request eARC input\n\r", "selectTvInput", 1);
        selectSysInput(SysInputSource_HDMI_TV);
    } else if (_arcActive && _cecArcFeatureEna) {
        qelTrace(qelTrace_CONSOLE, "%s.%d: request ARC input(2)\n\r", "selectTvInput", 2);
        selectSysInput(SysInputSource_ARC);
    } else {
        // This branch goes straight to AvCtrl, past the standby and already-selected checks in
        // selectSysInput(). It therefore has to send the TV sound source itself.
        char name[SYS_INPUT_NAME_SIZE];
        AvCtrlClass::toStr(_nonCecArc_TvInput, name);
        qelTrace(qelTrace_CONSOLE, "%s.%d: request user TV input via AvCtrl:%s\n\r", "selectTvInput", 3, name);
        (void)_avCtrl->setAudioInput(_nonCecArc_TvInput); // the selection traces its failure
        sendTvSoundSource(name);
    }
}

void SysUiClass::selectSysInput(SysInputSource_t src)
{
    if (_avrPowerState == AvrPowerState_STANDBY) {
        // The power state machine selects the remembered input once awake.
        insureAvrPowerIsOnBecauseOfCec(src);
        return;
    }
    SysSourceInfo_t info {};
    _avCtrl->getSysSourceInfo(info);
    // Reads that leave these unset force the request through.
    UINT8 powerDown = 1;
    UINT8 inputSelect = 254;
    (void)_pAvxio->get_power_down_mode_status(powerDown);
    (void)_pAvxio->get_input_select_status(inputSelect);
    // Skipped only if both video and audio are already on this input and the chip is awake with an
    // input selected. An input that supplies just the audio is requested again.
    if (info.videoInput == src && info.audioInput == src && powerDown == 0 && inputSelect != 254) {
        return;
    }
    // These two have no row in kInputIrCodes, so they are set directly and their name is sent to
    // the service here.
    if (src == SysInputSource_HDMI_TV || src == SysInputSource_ARC) {
        sendTvSoundSource(src == SysInputSource_HDMI_TV ? "eARC" : "ARC");
        (void)_avCtrl->setAudioInput(src);
        return;
    }
    for (const InputIrCode& entry : kInputIrCodes) {
        if (entry.input == src) {
            char name[SYS_INPUT_NAME_SIZE];
            qelTrace(qelTrace_CONSOLE, "%s.%d: request input via IR:%s\n\r", "selectSysInput", 1,
                AvCtrlClass::toStr(src, name));
            // The request goes out as a remote command, so the service handles it like a key
            // press; this method does not switch the input itself.
            sendCecIrCommand(entry.code);
            return;
        }
    }
}

void SysUiClass::insureAvrPowerIsOnBecauseOfCec(SysInputSource_t src)
{
    // Only full standby is acted on. While the unit is already starting up, the call returns and
    // src is not remembered.
    if (_avrPowerState != AvrPowerState_STANDBY) {
        return;
    }
    // SysInputSource_Count means "no choice": the input remembered earlier stays. Any other value,
    // SysInputSource_NONE included, replaces it.
    if (src != SysInputSource_Count) {
        _fastStartInputSource = src;
    }
    char name[SYS_INPUT_NAME_SIZE];
    char event[64];
    (void)std::snprintf(event, sizeof event, "avDirector:cec: woke up by input %s", AvCtrlClass::toStr(src, name));
    board_powerLog(event);
    mcu_system_power(kMcuWake);
}

// ----------------------------------------------------------------- power

void SysUiClass::cecPowerState(AvrPowerState_t current, AvrPowerState_t newState)
{
    sDbgPrint(_cecDebugEnable, "%s.%d current:%d, new:%d\n\r", "cecPowerState", 1, static_cast<int>(current),
        static_cast<int>(newState));
    UINT8 value = 0;
    switch (newState) {
    case AvrPowerState_ON:
        value = AVXIO_CecPowerState_ON;
        break;
    case AvrPowerState_STANDBY:
        // The flags are cleared as the orders go out, and the standby state is reported only after
        // system audio mode and ARC have been told to stop. The recorded wish for the mode
        // survives, so it can be claimed again after the next power on.
        if (_amp_system_audio_mode_on) {
            _amp_system_audio_mode_on = false;
            (void)_pAvxio->set_cec_set_system_audio_mode(AVXIO_CecSysAudioMode_OFF);
        }
        if (_arcActive) {
            _arcActive = false;
            cecDisableARC();
        }
        _amp_system_audio_cmded_off_since_pwr_on = false;
        value = AVXIO_CecPowerState_STANDBY;
        break;
    case AvrPowerState_STANDBY_to_ON:
        value = AVXIO_CecPowerState_STANDBY_TO_ON;
        break;
    case AvrPowerState_ON_to_STANDBY:
        value = AVXIO_CecPowerState_ON_TO_STANDBY;
        break;
    // Overtemperature and upgrading are not reported; the engine keeps the last state it was
    // given.
    default:
        return;
    }
    (void)_pAvxio->set_cec_system_power_state(value);
}
