// Status servicing: once a source is selected, the controller keeps the
// audio path in step with what the source delivers. Each main-loop pass
// samples the HDMI module's mute and alert lines, the QDM's status line and
// the S/PDIF receiver's lock; here are those services, the HDMI mute state,
// the receiver's lock state machine, the format detector, the VRX audio
// routing, the secondary down-mix output and the read-only status.
#include "AvCtrl.h"

#include "Qdm.h"
#include "StatusSummary.h"
#include "SysUi.h"
#include "VrxDevice.h"
#include "avxioToStr.h"
#include "qelBoard.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <cstring>

namespace {

// Serviced VRX interrupts, for the debugger and traces.
unsigned gHmIntCount = 0;
// Passes with the receiver locked; its rate is checked every kRateCheckPasses.
int rateChangeCounter = 0;
// The counter runs on across separate locks and is not reset when one starts, so the first rate
// check after a new lock may come after fewer than 50000 passes.
constexpr int kRateCheckPasses = 50000;
// These are repeats on top of a first read, so a rate has to read the same 31 times in a row
// before enterDirLockState takes it.
constexpr int kRateStableReads = 30;

constexpr int kHdmiMask = qelTrace_SYSTEM | qelTrace_HDMI;

constexpr UINT32 kAlertAudioChanged = 0x2;
constexpr UINT32 kAlertVideoChanged = 0x4;
constexpr UINT32 kAlertReady = 0x200;
constexpr UINT32 kAlertChannelStatus = 0x800;
constexpr UINT32 kAlertOutput1 = 1U << 24;
constexpr UINT32 kAlertOutput2 = 1U << 25;
// Bits 16 to 19 stand for paths 0 to 3; the bit's distance from this one is the path number that
// processHmInt posts.
constexpr UINT32 kAlertInprpaFirst = 1U << 16;
constexpr int kInprpaPaths = 4;

// The alert bits that only post their event, in the order they are served.
struct AlertEvent {
    UINT32 bit;
    AppEvent_t event;
};
constexpr AlertEvent kAlertEventsAfterReady[] = {
    {0x1, AppEvent_AVXIO_INPUT_AUDIO_MUTE_CHG},
    {0x8, AppEvent_AVXIO_INPUT_AVMUTE_CHG},
    {0x40, AppEvent_AVXIO_CEC_REQ},
    {0x80, AppEvent_AVXIO_INPUT_PKT_CHG},
    {0x400, AppEvent_AVXIO_MISC_CHG},
};
constexpr AlertEvent kAlertEventsAfterOutputs[] = {
    {0x10, AppEvent_AVXIO_INPUT_SELECT_CHG},
    {0x20, AppEvent_AVXIO_INPUT_DETECT_CHG},
};
constexpr AlertEvent kAlertEventsAfterChannelStatus[] = {
    {0x1000, AppEvent_AVXIO_BULK_DATA_READY},
    {0x2000, AppEvent_AVXIO_ALERT_SAFE_MODE_ACTIVE},
};

// The module's port of output 0, 1 or 2.
constexpr UINT8 outputPort(UINT8 output)
{
    // Ports of successive outputs lie two apart: output 0 gives the base itself, output 1 the base
    // plus 2 and output 2 the base plus 4.
    return static_cast<UINT8>(AVXIO_OUTPUT_PORT_BASE + 2 * output);
}

// VRX audio routing codes.
constexpr UINT8 kRoutingPassthru = 3;
// Codes 4 to 6 are accepted as extraction routings. Anything else given to
// setAvxioAudioExtractionMode is ignored, so passthru (3) cannot be stored as the extraction
// choice.
constexpr UINT8 kRoutingExtractFirst = 4;
constexpr UINT8 kRoutingExtractLast = 6;

// The first channel-status byte's bit 1: set for anything but linear PCM.
constexpr UINT8 kChStsNotPcm = 0x02;
constexpr UINT8 kChStsChangeFieldMask = 7;

// The receiver's rate codes that the QDM takes at lock, with the frame
// ratio that each needs.
struct LockRate {
    UINT8 rate;
    UINT8 frameRatio;
};
// enterDirLockState refuses a rate that has no row here. The rates up to 48 kHz take ratio 256 and
// the higher ones 128, so a new row needs its ratio chosen along with its rate code.
constexpr LockRate kLockRates[] = {
    {HW_ADC_32kHz, HW_MFR_256},
    {HW_ADC_44kHz, HW_MFR_256},
    {HW_ADC_48kHz, HW_MFR_256},
    {HW_ADC_88kHz, HW_MFR_128},
    {HW_ADC_96kHz, HW_MFR_128},
    {HW_ADC_192kHz, HW_MFR_128},
    {HW_ADC_176kHz, HW_MFR_128},
};

// The audio inputs served by the S/PDIF receiver (not SysInputSource_SPDIF).
bool usesReceiver(SysInputSource_t input)
{
    // These range tests lean on the order of the enumerators. An input inserted between the two
    // ends of a range is taken as a receiver input without any change here.
    return (input >= SysInputSource_SPDIF1 && input <= SysInputSource_SPDIF01_MFR_256)
        || input == SysInputSource_ARC || (input >= SysInputSource_OPTICAL1 && input <= SysInputSource_OPTICAL6);
}

bool isHdmiAudio(SysInputSource_t input)
{
    return (input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI16) || input == SysInputSource_HDMI_TV;
}


// The QDM build from which the analog compensation counts for every stream.
constexpr int kCompensationForAllBuild = 227;

// Channels per bit of a programme-format mask, bits 0 to 15.
constexpr int kChannelsPerBit[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 0, 0};

// The playback-mode fields of a stream configuration, by stream class - 1.
constexpr SysPlaybackMode_t SysStreamConfig_t::* kStreamConfigFields[] = {
    &SysStreamConfig_t::default2ch,
    &SysStreamConfig_t::default5ch,
    &SysStreamConfig_t::default7ch,
    &SysStreamConfig_t::analog2ch,
    &SysStreamConfig_t::analogMch,
    &SysStreamConfig_t::digitalMono,
    &SysStreamConfig_t::digital2ch,
    &SysStreamConfig_t::digital5ch,
    &SysStreamConfig_t::dolbyDigital,
    &SysStreamConfig_t::dolbyDigitalPlus,
    &SysStreamConfig_t::dolbyTrueHD,
    &SysStreamConfig_t::dts,
    &SysStreamConfig_t::dtsHDHighRes,
    &SysStreamConfig_t::dtsHDMaster,
};

void post(AppEvent_t event, UINT8 device = 0, UINT32 info = 0)
{
    // A full event queue drops the event; the next alert brings the status
    // again.
    (void)SysUiClass::getInstance()->postEvent(event, device, info, nullptr, false);
}

void postAll(std::span<const AlertEvent> events, UINT32 alerts)
{
    // Several bits may be set in one alert word; each match posts its own event, in table order,
    // and an entry whose bit is clear costs nothing.
    for (const AlertEvent& e : events) {
        if ((alerts & e.bit) != 0) {
            post(e.event);
        }
    }
}

} // namespace

void AvCtrlClass::traceHdmiAudioStatus(int mask, const char* title, const AVXIO_AudioInputInfo_s& status)
{
    qelTrace(mask, "%s", title);
    qelTrace(mask, "    sync, aPres, err, sPkt, mute, freq, lo, aOK, nCh, map\r\n");
    qelTrace(mask, "    %d     %d      %d    %d     %d     %d     %d   %d    %d    %d\r\n", status.sync,
        status.audio_present, status.audio_error, status.sample_pkt, status.internal_mute, status.sample_freq,
        status.audio_layout, status.aux_info_rcvd, status.channel_cnt, status.spkr_map);
}

// --- The HDMI module ---------------------------------------------------

void AvCtrlClass::serviceHdmi()
{
    if (!_controlActive) {
        return;
    }
    // The mute line is handled by its edges: the new level is compared with that of the last pass,
    // so a steady level triggers neither transition.
    _hdmiCurrent = board()->getHmuteOState();
    if (_hdmiCurrent != _hdmiPrevious) {
        if (_hdmiCurrent) {
            qelTrace(kHdmiMask, "### serviceHdmi: call enterHdmiMuteState()\r\n");
            enterHdmiMuteState();
            // Dropping the flag on entry means that a status change seen before this mute cannot
            // trigger the retry at the end of the pass; one that arrives afterwards can.
            _hdmiAudioStsChanged = false;
        } else {
            qelTrace(kHdmiMask, "### serviceHdmi: call leaveHdmiMuteState()\r\n");
            leaveHdmiMuteState();
        }
    }
    _hdmiPrevious = _hdmiCurrent;
    if (board()->getHmIntState()) {
        ++gHmIntCount;
        (void)processHmInt(); // a failed read is traced where it happens
    }
    // A failed leaveHdmiMuteState keeps the state pending while the line, already low, gives no
    // further edge. A new audio status is therefore used as the trigger for another try. The flag
    // is cleared before the attempt, so a second failure waits for the next status change instead
    // of retrying on every pass. processHmInt may have set the flag earlier in this same pass.
    if (_hdmiState == SYS_HDMI_PENDING && !_hdmiCurrent && _hdmiAudioStsChanged) {
        qelTrace(kHdmiMask, "### serviceHdmi: unmuted and pending and new audio status, try leaving mute state...\r\n");
        _hdmiAudioStsChanged = false;
        leaveHdmiMuteState();
    }
}

void AvCtrlClass::enterHdmiMuteState()
{
    // Muting applies to a running HDMI path alone; in any other state the call does nothing, so
    // repeated calls are harmless. The outputs are muted before the QDM's input is taken away,
    // which keeps the switch itself from being heard.
    if (_hdmiState != SYS_HDMI_ACTIVE) {
        return;
    }
    (void)board()->setFinalOutputMute(true); // always 0
    setTempMute(true);
    _hdmiState = SYS_HDMI_PENDING;
    (void)_qdm->setInput(DAE_INPUT_NONE); // the link traces a failed send
}

void AvCtrlClass::leaveHdmiMuteState()
{
    // The active state is let through as well, so a falling edge of the mute line without a
    // preceding mute still runs switchToHdmi again.
    if (_hdmiState != SYS_HDMI_PENDING && _hdmiState != SYS_HDMI_ACTIVE) {
        return;
    }
    // The mutes come off after the switch has succeeded. On failure the state stays as it was, and
    // serviceHdmi retries if that state is pending.
    if (switchToHdmi() != 0) {
        return; // still muted: the next status change tries again
    }
    (void)board()->setFinalOutputMute(false);
    _hdmiState = SYS_HDMI_ACTIVE;
    setTempMute(false);
}

void AvCtrlClass::resetHmuteOMonitor()
{
    // With the remembered level low, a line that is already high at the next serviceHdmi pass
    // counts as a fresh rising edge and enters the mute state, while a low line causes no
    // transition.
    _hdmiPrevious = false;
    _hdmiCurrent = false;
}

INT16 AvCtrlClass::processHmInt()
{
    // The alert word is read once and each bit is served from that copy. If the read fails, the
    // word is set to 0, so no event is posted and the result is 0: the return value reports the
    // audio status read, not the other reads.
    UINT32 alerts = 0;
    if (_vrx->get_alert_status(alerts) != ErrorCode_NO_ERROR) {
        alerts = 0;
    }
    INT16 result = 0;
    if ((alerts & kAlertAudioChanged) != 0) {
        AVXIO_AudioInputInfo_s status {};
        const ErrorCode_t read = _vrx->get_audio_input_status(status);
        result = static_cast<INT16>(read);
        if (read == ErrorCode_NO_ERROR) {
            if (_hdmiState == SYS_HDMI_ACTIVE) {
                traceHdmiAudioStatus(kHdmiMask, " ### processHmInt: hdmi audio sts change... \r\n", status);
                // The comparison is made against the stored _audioInputStatus, so it has to come
                // before the new status is saved below; after that the two would be equal and no
                // change would be found.
                if (isAudioStatusChanged(status)) {
                    qelTrace(kHdmiMask, "processHmInt: audio status is changed. do config change.\r\n");
                    // Entering and leaving straight away forces the HDMI input to be set up again
                    // for the new format. If leaving fails, the state remains pending, the check
                    // further down sets _hdmiAudioStsChanged, and serviceHdmi tries once more in
                    // the same pass when the mute line is low.
                    enterHdmiMuteState();
                    leaveHdmiMuteState();
                } else {
                    qelTrace(kHdmiMask, "processHmInt: audio status is not changed.\r\n");
                }
            }
            _audioInputStatus = status;
            post(AppEvent_AVXIO_INPUT_AUDIO_CHG);
        }
        // This runs even when the status read above failed, because the alert alone is reason
        // enough to try leaving the mute state.
        if (_hdmiState == SYS_HDMI_PENDING) {
            _hdmiAudioStsChanged = true;
        }
    }
    if ((alerts & kAlertVideoChanged) != 0) {
        _videoStatusUpdate = true;
        post(AppEvent_AVXIO_INPUT_VIDEO_CHG);
    }
    if ((alerts & kAlertReady) != 0) {
        // One ready alert is expected after the flag has been set. It is consumed here, so a
        // further ready alert without the flag is treated as an unexpected restart and leads to
        // initVrx.
        if (_avxioExpectReadyAlert) {
            post(AppEvent_AVXIO_READY);
            _avxioExpectReadyAlert = false;
        } else {
            // The module restarted on its own and has lost its settings.
            (void)initVrx(true); // initVrx traces its failures
        }
    }
    postAll(kAlertEventsAfterReady, alerts);
    const struct {
        UINT32 bit;
        UINT8 output;
        AppEvent_t event;
    } outputs[] = {{kAlertOutput1, 0, AppEvent_AVXIO_OUTPUT_1_CHG}, {kAlertOutput2, 1, AppEvent_AVXIO_OUTPUT_2_CHG}};
    // Both events carry device 0, as the event code itself names the output; the change bits
    // travel in the info argument.
    for (const auto& o : outputs) {
        if ((alerts & o.bit) != 0) {
            UINT8 change = 0;
            (void)_vrx->get_output_port_change_status(outputPort(o.output), change); // 0 after a failed read
            post(o.event, 0, change);
        }
    }
    postAll(kAlertEventsAfterOutputs, alerts);
    if ((alerts & kAlertChannelStatus) != 0) {
        AVXIO_AudioChannelStatus_s chsts {};
        const ErrorCode_t read = _vrx->get_audio_input_channel_status(chsts);
        if (read == ErrorCode_NO_ERROR) {
            if (chsts.dataValid) {
                qelTrace(qelTrace_HDMI, (chsts.raw[0] & kChStsNotPcm) != 0 ? "\033[36mHDMI reports non-PCM\033[0m\n"
                                                                            : "\033[36mHDMI reports PCM\033[0m\n");
            } else {
                qelTrace(qelTrace_HDMI, "processHmInt: AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk not valid\r\n");
            }
            // The copy is stored first because checkFormatDetector reads the PCM bit from the
            // member, not from this local. It is stored when dataValid is false too, so the member
            // reflects the latest successful read.
            _audioChStsStatus = chsts;
            checkFormatDetector();
            post(AppEvent_AVXIO_INPUT_CHSTS_CHG);
        } else {
            qelTrace(qelTrace_HDMI, "processHmInt: AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk got error. %d\r\n",
                static_cast<int>(read));
        }
    }
    postAll(kAlertEventsAfterChannelStatus, alerts);
    // The path number is sent as the event's device: alert bit 18, for example, posts with device
    // 2.
    for (int i = 0; i < kInprpaPaths; ++i) {
        if ((alerts & (kAlertInprpaFirst << i)) != 0) {
            post(AppEvent_AVXIO_INPRPA_PORT_CHG, static_cast<UINT8>(i));
        }
    }
    return result;
}

bool AvCtrlClass::isAudioStatusChanged(const AVXIO_AudioInputInfo_s& s) const
{
    const AVXIO_AudioInputInfo_s& old = _audioInputStatus;
    // The module's internal_mute is left out of the comparison on purpose of this test: a status
    // that differs in that field alone returns false and does not cause a new HDMI setup.
    if (s.sync != old.sync || s.audio_present != old.audio_present || s.audio_error != old.audio_error
        || s.sample_pkt != old.sample_pkt || s.sample_freq != old.sample_freq || s.audio_layout != old.audio_layout
        || s.aux_info_rcvd != old.aux_info_rcvd) {
        return true;
    }
    // Channel count and speaker map count as changed if the new status says that the auxiliary
    // information was received. A count going from 2 to 6 with aux_info_rcvd 0 in both statuses
    // gives false.
    return s.aux_info_rcvd != 0 && (s.channel_cnt != old.channel_cnt || s.spkr_map != old.spkr_map);
}

// --- The QDM's status line ---------------------------------------------

void AvCtrlClass::serviceNic()
{
    (void)echoTmuteState(); // the line's level only matters to the mute manager
    if (!board()->isUartMode && board()->getNicAState()) {
        (void)processNicA(); // a failed read has asked for a QDM reboot already
    }
}

INT16 AvCtrlClass::processNicA()
{
    streamInfo_t status {};
    const INT16 result = _qdm->getNicStatus(status);
    const float halfDb = static_cast<float>(status.u.dtsLegacySI.analogCompHalfDb);
    float comp = 0.0F;
    // The QDM gives the compensation in half decibels, so a value of 3 becomes 1.5 dB. On builds
    // before the limit a stream that is not DTS gets 0, whatever the field holds.
    if (gQdmBuild >= kCompensationForAllBuild || isDtsStreamType(static_cast<UINT8>(status.streamType))) {
        comp = halfDb * 0.5F;
    }
    // Equal half-decibel values give exactly equal floats, so a plain comparison is enough. On a
    // difference the new compensation is stored before the unchanged master volume is set again,
    // so that the volume code finds the new value.
    if (comp != _dtsAnalogComp_dB) {
        _dtsAnalogComp_dB = comp;
        qelTrace(qelTrace_SYSTEM | qelTrace_VOLUME, "DTS analog comp %.1fdB.\n", static_cast<double>(comp));
        setMasterVolume_dB(_masterVolume);
    }
    return result;
}

// --- The S/PDIF receiver -------------------------------------------------

void AvCtrlClass::clearDirSamples()
{
    // This puts the detector back to "unlocked, nothing being acquired". If the line is locked at
    // the next sample, that counts as a change and a new acquisition starts. _dirState is not
    // touched; callers that need the unlock state enter it themselves.
    _dirAcquisitionCount = 0;
    std::memset(_dirLockSamples, 0, sizeof _dirLockSamples);
    _dirPrevious = false;
    _dirCurrent = false;
    _dirLockedRate = 0;
}

void AvCtrlClass::dirCheckRateDuringLock()
{
    if (++rateChangeCounter % kRateCheckPasses != 0) {
        return;
    }
    UINT8 rate = 0;
    (void)board()->getDirRate(rate); // a failed read gives a rate that is compared like any other
    if (rate != _dirLockedRate) {
        qelTrace(qelTrace_CONTROL, "### serviceEvents: rate change during lock, unlocking...\r\n");
        // Clearing the samples makes the still locked line look like a new lock, so the following
        // passes acquire it again and enterDirLockState configures the QDM for the new rate.
        clearDirSamples();
        enterDirUnlockState();
    }
}

void AvCtrlClass::dirSample(int index, bool locked)
{
    // The index is the acquisition count, one sample being taken per pass. A lock must hold for
    // four samples: the first, at index 0, sets the count to 1, those at 1 and 2 raise it to 3,
    // and the one at 3 settles it. Losing the lock is handled at once, on a single sample.
    _dirLockSamples[index] = locked;
    if (index == 0) {
        // The ignore flag is tested at index 0 alone. It stops new acquisitions, unlock detection
        // and the rate check, but an acquisition already under way runs to its end.
        if (_dirIgnore) {
            return;
        }
        if (locked == _dirPrevious) {
            if (locked) {
                dirCheckRateDuringLock();
            }
            return;
        }
        qelTrace(qelTrace_CONTROL, "DIR pending/active: change in lock detected\r\n");
        if (locked) {
            _dirAcquisitionCount = 1;
            return;
        }
        qelTrace(qelTrace_CONTROL, "DIR lock state changed to unlock\r\n");
        _dirCurrent = false;
        _dirPrevious = false;
        _dirAcquisitionCount = 0;
        enterDirUnlockState();
        return;
    }
    qelTrace(qelTrace_CONTROL, "DIR pending/active: getDirLockState %d: %d\r\n", index, locked ? 1 : 0);
    // A sample that differs from the one before ends the attempt. The count returns to 0 and
    // _dirPrevious is still unlocked, so the four samples must be gathered afresh.
    if (locked != _dirLockSamples[index - 1]) {
        _dirAcquisitionCount = 0;
        return;
    }
    if (index < 3) {
        ++_dirAcquisitionCount;
        return;
    }
    qelTrace(qelTrace_CONTROL, "DIR lock state changed to %d\r\n", locked ? 1 : 0);
    // These must be written before the call below. enterDirLockState clears them when the rate is
    // unstable; setting them afterwards would mark the line as locked again and no new acquisition
    // would start.
    _dirCurrent = locked;
    _dirPrevious = locked;
    _dirAcquisitionCount = 0;
    if (locked) {
        enterDirLockState();
    } else {
        enterDirUnlockState();
    }
}

void AvCtrlClass::serviceSpdif()
{
    // With another audio input selected the receiver is not sampled, and the pass goes to the DAC
    // slave mode timer instead.
    if (!usesReceiver(_sysSrcInfo.audioInput)) {
        board()->checkDacSlaveModeTimer();
        return;
    }
    // Outside the two receiver states the samples are kept clear, so the detector starts from
    // scratch when the state becomes pending.
    if (_dirState != SYS_DIR_PENDING && _dirState != SYS_DIR_ACTIVE) {
        clearDirSamples();
        return;
    }
    dirSample(_dirAcquisitionCount, board()->getDirLockState(true));
}

void AvCtrlClass::enterDirLockState()
{
    if (_dirState != SYS_DIR_PENDING) {
        return;
    }
    UINT8 rate = 0;
    (void)board()->getDirRate(rate); // failed reads give rates that the comparison rejects
    bool stable = true;
    // All repeats are made even after a mismatch. A rate of 0 is rejected as well, even if it
    // reads the same each time.
    for (int i = 0; i < kRateStableReads; ++i) {
        UINT8 again = 0;
        (void)board()->getDirRate(again);
        stable = stable && again == rate;
    }
    if (!stable || rate == 0) {
        qelTrace(qelTrace_CONSOLE, "Gained DIR lock, but sample rate not stable.\r\n");
        clearDirSamples();
        enterDirUnlockState();
        return;
    }
    DaeibConfig_t dib {0, 0, 0, rate, _dirMFR};
    bool accepted = false;
    // On a match the receiver's ratio is set before the QDM is told of the lock, so both use the
    // same one. A 96 kHz rate, for instance, selects HW_MFR_128; a refused rate leaves the
    // previous ratio in place.
    for (const LockRate& r : kLockRates) {
        if (r.rate == rate) {
            _dirMFR = r.frameRatio;
            (void)board()->setDirMFR(_dirMFR); // always 0
            dib.masterFrameRatio = _dirMFR;
            accepted = true;
        }
    }
    if (!accepted) {
        qelTrace(qelTrace_CONTROL, "enterDirLockState.%d: Sample rate (%d) not supported, setting unlock\r\n", 1,
            rate);
    }
    if (accepted) {
        qelTrace(qelTrace_CONSOLE, "Enter DIR lock state...PAF_SAMPLERATE = %d\r\n", rate);
        qelTrace(qelTrace_CONTROL, "send daeib/dib(%d, %d) from enterDirLockState.%d.\r\n", rate, _dirMFR, 2);
        dib.lock = 1;
        (void)_qdm->setDaeibConfig(dib); // the link traces a failed send
        qelTrace(qelTrace_CONTROL, "send ib(%d) from enterDirLockState.%d.\r\n", rate, 3);
        (void)_qdm->setIbConfig({rate, 0, 1});
        (void)_qdm->setInput(_dirInput);
        // The state becomes active once the QDM has been given its configuration and input. The
        // recorded rate is what dirCheckRateDuringLock compares later readings with.
        _dirState = SYS_DIR_ACTIVE;
        _dirLockedRate = rate;
        return;
    }
    // A refused rate is reported with the lock field still 0, and the state stays pending. The
    // samples are not cleared, so a steady lock is not acquired again at once; the periodic rate
    // check finds a rate unlike _dirLockedRate and then starts over.
    qelTrace(qelTrace_CONTROL, "send daeib/dib(%d, %d) unlock from from enterDirLockState.%d.\r\n", rate, _dirMFR, 4);
    (void)_qdm->setDaeibConfig(dib);
    (void)_qdm->setIbConfig({rate, 0, 0});
}

void AvCtrlClass::enterDirUnlockState()
{
    if (_dirState != SYS_DIR_PENDING && _dirState != SYS_DIR_ACTIVE) {
        return;
    }
    qelTrace(qelTrace_CONSOLE, "Enter DIR unlock state.\r\n");
    (void)_qdm->setIbConfig({HW_ADC_48kHz, 0, 0}); // the link traces a failed send
    // Going back to pending rather than to an idle state is what lets serviceSpdif keep sampling
    // and enterDirLockState accept the next lock.
    _dirState = SYS_DIR_PENDING;
    setQdmDecodingActive(false);
}

// --- The format detector -------------------------------------------------

bool AvCtrlClass::getHdmiIndicatesPcm() const
{
    // A first byte of 0x04 gives true and 0x02 gives false. A zeroed status also reads as PCM,
    // which is why the callers test getHdmiIndicatesValid as well.
    return (_audioChStsStatus.raw[0] & kChStsNotPcm) == 0;
}

void AvCtrlClass::forceBitstream()
{
    // The flag mirrors the last force command sent, which lets checkFormatDetector stay quiet
    // while the QDM already has the right setting.
    _pcmIsForced = false;
    sendQdmText("force bitstream", 2);
}

void AvCtrlClass::forcePcm()
{
    _pcmIsForced = true;
    sendQdmText("force pcm", 2);
}

ErrorCode_t AvCtrlClass::setAudioFormatDetectMode(AudioFormatDetectMode_t mode)
{
    // The module's own mute on a channel-status change only helps while
    // the controller follows the channel status.
    (void)_vrx->set_audio_ch_sts_chg_causes_hw_mute(mode == AudioFormatDetectMode_INDICATED ? 1 : 0);
    switch (mode) {
    case AudioFormatDetectMode_AUTO:
        _pcmIsForced = false;
        sendQdmText("menuSounds off&force auto", 2);
        qelTrace(qelTrace_CONTROL, "Format detector set to AUTO mode.\n");
        break;
    case AudioFormatDetectMode_BIASED:
        _pcmIsForced = false;
        sendQdmText("menuSounds on&force auto", 2);
        qelTrace(qelTrace_CONTROL, "Format detector set to BIASED (menuSounds) mode.\n");
        break;
    case AudioFormatDetectMode_INDICATED:
        qelTrace(qelTrace_CONTROL, "Format detector set to INDICATED mode.\n");
        _audioFormatDetectMode = mode;
        // For another kind of input the mode is stored but no force command is sent;
        // checkFormatDetector decides later what becomes of the mode.
        if (isHdmiAudio(_sysSrcInfo.audioInput)) {
            if (!getHdmiIndicatesValid() || !getHdmiIndicatesPcm()) {
                _pcmIsForced = false;
                sendQdmText("menuSounds off", 2);
                sendQdmText("force bitstream", 2);
                qelTrace(qelTrace_CONTROL, "Format detector set to force BITSTREAM.\n");
            } else {
                _pcmIsForced = true;
                sendQdmText("menuSounds off&force pcm", 2);
                qelTrace(qelTrace_CONTROL, "Format detector set to force PCM.\n");
            }
        }
        (void)_vrx->set_audio_ch_sts_chg_field_mask(kChStsChangeFieldMask);
        return ErrorCode_NO_ERROR;
    default:
        qelTrace(qelTrace_ERROR, "Format detector cannot be set to unrecognized mode %d.\n", static_cast<int>(mode));
        return ErrorCode_NOT_SUPPORTED;
    }
    _audioFormatDetectMode = mode;
    return ErrorCode_NO_ERROR;
}

void AvCtrlClass::getAudioFormatDetectMode(AudioFormatDetectMode_t& mode)
{
    mode = _audioFormatDetectMode;
}

void AvCtrlClass::checkFormatDetector()
{
    const SysInputSource_t input = _sysSrcInfo.audioInput;
    const bool indicated = _audioFormatDetectMode == AudioFormatDetectMode_INDICATED;
    if (indicated && isHdmiAudio(input)) {
        const bool validPcm = getHdmiIndicatesValid() && getHdmiIndicatesPcm();
        qelTrace(qelTrace_HDMI, "\033[36mcfd dv:%d nonpcm:%d pcmFrcd:%d\033[0m\n", getHdmiIndicatesValid() ? 1 : 0,
            getHdmiIndicatesPcm() ? 0 : 1, _pcmIsForced ? 1 : 0);
        // A command is sent when the channel status and the forced setting disagree, so repeated
        // alerts with the same content do not disturb the QDM. Invalid data is treated like
        // non-PCM and ends a forced PCM setting.
        if (!validPcm && _pcmIsForced) {
            qelTrace(qelTrace_CONTROL,
                "\033[36mcheckFormatDetector finds non-PCM or Invalid.  Forcing BITSTREAM.\033[0m\n");
            forceBitstream();
        } else if (validPcm && !_pcmIsForced) {
            qelTrace(qelTrace_CONTROL, "\033[36mcheckFormatDetector finds PCM.  Forcing PCM.\033[0m\n");
            forcePcm();
        }
        return;
    }
    if (input == SysInputSource_SNG) {
        qelTrace(qelTrace_CONTROL, "\033[36mcheckFormatDetector does nothing for SNG.\033[0m\n");
        return;
    }
    // Channel status cannot guide a non-HDMI input, so the mode itself is changed. The next call
    // then finds AUTO and does nothing. SNG has returned above and keeps the INDICATED mode.
    if (indicated) {
        char name[SYS_INPUT_NAME_SIZE];
        qelTrace(qelTrace_CONTROL,
            "\033[36mcheckFormatDetector finds INDICATED for non-HDMI input a:%s.  Forcing auto.\033[0m\n",
            toStr(input, name));
        (void)setAudioFormatDetectMode(AudioFormatDetectMode_AUTO); // AUTO is always accepted
    }
}

// --- VRX audio routing ---------------------------------------------------

UINT8 AvCtrlClass::getAvxioAudioRouting(bool forceDirectRead)
{
    UINT8 routing = 0;
    // When no direct read is asked for, or the read fails, the caller gets the last recorded
    // routing, which may differ from the module's.
    if (forceDirectRead && _vrx->get_audio_routing(routing) == ErrorCode_NO_ERROR) {
        _avxioCurrentAudioRouting = routing;
    }
    return _avxioCurrentAudioRouting;
}

void AvCtrlClass::setAvxioAudioExtractionMode(UINT8 audioRoutingForExtraction)
{
    if (audioRoutingForExtraction < kRoutingExtractFirst || audioRoutingForExtraction > kRoutingExtractLast
        || audioRoutingForExtraction == _avxioAudioRoutingForExtraction) {
        return;
    }
    _avxioAudioRoutingForExtraction = audioRoutingForExtraction;
    char text[20];
    qelTrace(qelTrace_HDMI, "%s.%d new ae mode:%s\n", "setAvxioAudioExtractionMode", 1,
        AvxioToStrClass().get_audio_routing_str(audioRoutingForExtraction, text));
    // During passthru the new choice is just remembered and takes effect at the next
    // setAvxioToAudioExtraction; otherwise it is applied now.
    if (_avxioCurrentAudioRouting != kRoutingPassthru) {
        setAvxioToAudioExtraction();
    }
}

void AvCtrlClass::setAvxioToAudioExtraction()
{
    char text[20];
    qelTrace(qelTrace_HDMI, "%s.%d avxio audio routing mode:%s\n\r", "setAvxioToAudioExtraction", 1,
        AvxioToStrClass().get_audio_routing_str(_avxioAudioRoutingForExtraction, text));
    const UINT8 previous = getAvxioAudioRouting(true);
    if (previous == _avxioAudioRoutingForExtraction) {
        return;
    }
    // Module failures show in the I2C trace; the routing is recorded as asked.
    (void)_vrx->set_audio_routing(_avxioAudioRoutingForExtraction);
    (void)_vrx->apply_sys_config();
    // Passthru deselects the audio input, so leaving it selects the current video input for audio
    // again. An audio input chosen in the meantime is not NONE and is left alone.
    if (previous == kRoutingPassthru && _sysSrcInfo.audioInput == SysInputSource_NONE) {
        (void)setAudioInput(_sysSrcInfo.videoInput); // the selection traces its failure
    }
    _avxioCurrentAudioRouting = _avxioAudioRoutingForExtraction;
}

void AvCtrlClass::setAvxioToAudioPassthru()
{
    qelTrace(qelTrace_HDMI, "%s.%d avxio audio routing mode:Passthru\n\r", "setAvxioToAudioPassthru", 1);
    if (getAvxioAudioRouting(true) == kRoutingPassthru) {
        return;
    }
    (void)_vrx->set_audio_routing(kRoutingPassthru);
    (void)_vrx->apply_sys_config();
    (void)setAudioInput(SysInputSource_NONE); // NONE is always selectable
    _avxioCurrentAudioRouting = kRoutingPassthru;
}

// --- The secondary down-mix output ---------------------------------------

void AvCtrlClass::setDownmixAudioOutEnable(bool enable)
{
    // The clock and the board's output are switched off even when enabling. They come on later,
    // when setQdmDecodingActive(true) finds _ssdmActive set. Enabling also blocks the caller for
    // 100 ms before the last command.
    _ssdmActive = enable;
    sendQdmText(enable ? "ssdm on" : "ssdm off", 2);
    sendQdmText("ssdm clock off", 2);
    (void)board()->ssdmEnable(false); // the receiver's layer traces a failure
    if (enable) {
        TIMER_Wait_ms(100);
        sendQdmText("rac", 2);
    }
}

void AvCtrlClass::setSecondaryDownmixAudioOutEnable(SecAudioCtrl_t setting)
{
    if (setting == _secAudioCtrlSetting) {
        return;
    }
    applySecondaryDownmixAudioOut(setting, false);
}

void AvCtrlClass::resendSecondaryDownmixAudioOut(SecAudioCtrl_t setting)
{
    applySecondaryDownmixAudioOut(setting, true);
}

void AvCtrlClass::applySecondaryDownmixAudioOut(SecAudioCtrl_t setting, bool moduleRestarted)
{
    _secAudioCtrlSetting = setting;
    if (setting == SecAudioCtrl_ON) {
        setDownmixAudioOutEnable(true);
    } else if (setting == SecAudioCtrl_AUTO) {
        const bool allowed = board()->getAllowDacOut();
        // In AUTO the commands are skipped if the output already matches what the board allows.
        // After a module restart they are sent regardless, since _ssdmActive then describes what
        // was sent before the restart.
        if (moduleRestarted || allowed != _ssdmActive) {
            setDownmixAudioOutEnable(allowed);
        }
    } else {
        setDownmixAudioOutEnable(false);
    }
}

void AvCtrlClass::getSecondaryDownmixAudioOutEnable(SecAudioCtrl_t& setting, bool& autoState) const
{
    setting = _secAudioCtrlSetting;
    autoState = _ssdmActive;
}

void AvCtrlClass::setQdmDecodingActive(bool active)
{
    // The decoding state is recorded even while the down-mix is off, but in that case the board's
    // output is kept disabled whatever the argument.
    _ssdmQdmDecodingActive = active;
    if (_ssdmActive) {
        qelTrace(qelTrace_SYSTEM, "%s %d\n\r", "setQdmDecodingActive", active ? 1 : 0);
        sendQdmText(active ? "ssdm clock on" : "ssdm clock off", 2);
        (void)board()->ssdmEnable(active);
    } else {
        qelTrace(qelTrace_SYSTEM, "%s ssdm NOT ACTIVE\n\r", "setQdmDecodingActive");
        (void)board()->ssdmEnable(false);
    }
}

// --- Read-only status -----------------------------------------------------

UINT8 AvCtrlClass::getHdmiNumInputs() const
{
    if (_avxioNumInputs != 0) {
        qelTrace(qelTrace_HDMI, "getHdmiNumInputs() reports %d inputs.\n", _avxioNumInputs);
    } else {
        qelTrace(qelTrace_ERROR, "getHdmiNumInputs() reports zero inputs!\n");
    }
    return _avxioNumInputs;
}

ErrorCode_t AvCtrlClass::getHdmiAudioInputStatus(UINT8 /*path*/, AVXIO_AudioInputInfo_s& status) const
{
    // This is the copy saved by processHmInt at the last successful read; the module is not asked,
    // and the path makes no difference. The video counterpart below reads the module directly.
    status = _audioInputStatus;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t AvCtrlClass::getHdmiAudioInputChannelStatus(UINT8 /*path*/, AVXIO_AudioChannelStatus_s& chsts) const
{
    chsts = _audioChStsStatus;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t AvCtrlClass::getHdmiVideoInputStatus(UINT8 /*path*/, AVXIO_VideoInputInfo_s& status)
{
    return _vrx->get_video_input_status(status);
}

ErrorCode_t AvCtrlClass::getSysVideoStatus(AVXIO_VideoInputInfo_s& status)
{
    return getHdmiVideoInputStatus(0, status);
}

ErrorCode_t AvCtrlClass::getHdmiAudioOutputStatus(UINT8 port, AVXIO_AudioOutputInfo_s& status)
{
    return _vrx->get_audio_output_status(port, status);
}

ErrorCode_t AvCtrlClass::getHdmiVideoOutputStatus(UINT8 port, AVXIO_VideoOutputInfo_s& status)
{
    return _vrx->get_video_output_status(port, status);
}

ErrorCode_t AvCtrlClass::getHdmiOutputShortEdidData(UINT8 port, EdidShortSts_s& sts)
{
    // Validity is preset to 0 in case the first read fails. The chain stops at the first error,
    // and later fields are then not read, so the caller must check the result before using them.
    // The chain follows read errors, not the validity value.
    sts.edidValid = 0;
    ErrorCode_t error = _vrx->get_output_edid_valid_status(port, sts.edidValid);
    if (error == ErrorCode_NO_ERROR) {
        error = _vrx->get_output_edid_spa_status(port, sts.spa);
    }
    if (error == ErrorCode_NO_ERROR) {
        error = _vrx->get_output_edid_dolbyvision_present_status(port, sts.doviPresent);
    }
    if (error == ErrorCode_NO_ERROR) {
        error = _vrx->get_output_edid_dolbyvision_version_status(port, sts.doviVersion);
    }
    return error;
}

bool AvCtrlClass::getAudioStatusUpdate()
{
    return board()->getNicAState();
}

bool AvCtrlClass::getVideoStatusUpdate()
{
    // Reading consumes the flag: a second call returns false until another video alert arrives, so
    // two independent callers would take updates from each other.
    const bool update = _videoStatusUpdate;
    _videoStatusUpdate = false;
    return update;
}

// --- Playback modes ---------------------------------------------------------

int AvCtrlClass::getChannelCount(UINT32 format)
{
    // Bits 3 to 7, 14 and 15 add no channels, and bits above 15 are ignored. A mask of 0x0A07 has
    // bits 0, 1, 2, 9 and 11 set and gives 1 + 1 + 1 + 2 + 2 = 7.
    int count = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if ((format & (1U << bit)) != 0) {
            count += kChannelsPerBit[bit];
        }
    }
    return count;
}

SysStreamType_t AvCtrlClass::detectSysStreamType(UINT8 /*program*/, UINT8 /*chanCnt*/)
{
    return SysStreamtype_unknown;
}

INT16 AvCtrlClass::setDaeSurroundConfig(SysPlaybackMode_t /*mode*/)
{
    return 0;
}

SysPlaybackMode_t AvCtrlClass::selectSysPlaybackMode(const DaeAudioStatus_t& status) const
{
    const SysStreamConfig_t& config = _sysSrcInfo.streamConfig;
    // The defaults by channel count come first: 2 channels, 3 to 6, then 7 and more. A count of 0
    // or 1, or a default set to none, falls through to the choice by stream type.
    const int count = getChannelCount(status.decProgramFormat);
    SysPlaybackMode_t mode = SysPlaybackMode_none;
    if (count == 2) {
        mode = config.default2ch;
    } else if (count >= 3 && count <= 6) {
        mode = config.default5ch;
    } else if (count > 6) {
        mode = config.default7ch;
    }
    if (mode != SysPlaybackMode_none) {
        return mode;
    }
    const SysStreamType_t type = detectSysStreamType(status.decSourceProgram, static_cast<UINT8>(count));
    if (type >= SysStreamtype_analog2ch && type <= SysStreamtype_dtsHDMaster) {
        // The range test above keeps the index valid, and the table's order must match the
        // numbering of the stream types; reordering either one would silently pick another
        // stream's mode.
        return config.*kStreamConfigFields[type - 1];
    }
    return SysPlaybackMode_auto;
}

bool AvCtrlClass::diffSysStreamConfig(const SysStreamConfig_t& a, const SysStreamConfig_t& b)
{
    // Just the fields listed in the table are compared, so a mode added to the structure needs an
    // entry there before a change in it is noticed.
    for (const auto field : kStreamConfigFields) {
        if (a.*field != b.*field) {
            return true;
        }
    }
    return false;
}
