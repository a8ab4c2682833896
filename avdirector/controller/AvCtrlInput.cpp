// Input selection: the board's multiplexers, the VRX module's audio source,
// the QDM's input bus and receiver, with the outputs muted while the path
// changes.
#include "AvCtrl.h"

#include "Qdm.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelMutex.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>

// Shared by the analog and S/PDIF selections: whichever completes first sends "rac" to the QDM and
// clears this.
bool sFirstAdcInput = true;
// While true, selectHdmiAudio tells the QDM the number of the new source before it touches the
// module.
bool gSendSourceHints = false;

namespace {

constexpr int kMaxInputValue = 60;
constexpr UINT8 kFirstHdmiInputCode = 9; // the module's code of HDMI1
// Sixteen codes, 9 to 24, stand for HDMI1 to HDMI16. evaluateAvxioInputState takes a code outside
// them as no HDMI input selected.
constexpr UINT8 kLastHdmiInputCode = 24;
constexpr UINT8 kNoInputCode = 254;
constexpr UINT8 kQdmInputNone = 0;
constexpr UINT8 kQdmInputExt20 = 2;
constexpr UINT8 kQdmInputExt51 = 3;
constexpr UINT8 kQdmInputExt80 = 4;
constexpr UINT8 kQdmInputHdmi = 5;
constexpr UINT8 kQdmInputSpdif = 6;
constexpr UINT8 kQdmInputHdmiMch = 9;
constexpr UINT8 kOneBitAudioPacket = 3;
constexpr UINT8 kUnknownAudioPacket = 255;
constexpr int kZaphLatencyMs = 120;

// SysInputSource_HDMI_TV is left out on purpose: its sound comes without a video selection, and
// setAudioInput sends it to selectHdmiTvAudio.
bool isHdmiInput(SysInputSource_t input)
{
    return (input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI16) || input == SysInputSource_HDMI_DIRECT;
}

// The first range takes in the fixed-ratio inputs too, so code that treats those differently must
// ask isMfrInput first. The ranges rely on the order of the enum.
bool isSpdifFamily(SysInputSource_t input)
{
    return (input >= SysInputSource_SPDIF && input <= SysInputSource_SPDIF01_MFR_256)
        || input == SysInputSource_ARC || (input >= SysInputSource_OPTICAL1 && input <= SysInputSource_OPTICAL6);
}

bool isMfrInput(SysInputSource_t input)
{
    return input >= SysInputSource_SPDIF00_MFR_128 && input <= SysInputSource_SPDIF01_MFR_256;
}

// The analog and I2S inputs with their board source and rate code (0: the
// ADC's rate in Hz decides).
struct AnalogInput {
    SysInputSource_t input;
    HwInputSource_t board;
    UINT8 rateCode;
};
// An input listed here takes the analog path in setAudioInput; one left out ends up in
// selectSpdifAudio unless an earlier branch claims it.
constexpr AnalogInput kAnalogInputs[] = {
    {SysInputSource_ANALOG2_32, HwInputSource_ANALOG2_32, HW_ADC_32kHz},
    {SysInputSource_ANALOG2_48, HwInputSource_ANALOG2_48, HW_ADC_48kHz},
    {SysInputSource_ANALOG2_96, HwInputSource_ANALOG2_96, HW_ADC_96kHz},
    {SysInputSource_ANALOG2_192, HwInputSource_ANALOG2_192, HW_ADC_192kHz},
    {SysInputSource_ANALOG8_32, HwInputSource_ANALOG8_32, HW_ADC_32kHz},
    {SysInputSource_ANALOG8_48, HwInputSource_ANALOG8_48, HW_ADC_48kHz},
    {SysInputSource_ANALOG8_96, HwInputSource_ANALOG8_96, HW_ADC_96kHz},
    {SysInputSource_ANALOG8_192, HwInputSource_ANALOG8_192, HW_ADC_192kHz},
    {SysInputSource_ANALOG1, HwInputSource_ANALOG1, 0},
    {SysInputSource_ANALOG2, HwInputSource_ANALOG2, 0},
    {SysInputSource_ANALOG3, HwInputSource_ANALOG3, 0},
    {SysInputSource_ANALOG4, HwInputSource_ANALOG4, 0},
    {SysInputSource_ANALOG5, HwInputSource_ANALOG5, 0},
    {SysInputSource_ANALOG6, HwInputSource_ANALOG6, 0},
    {SysInputSource_SNG, HwInputSource_CLOCKS_ONLY, HW_ADC_48kHz},
    {SysInputSource_CLOCKS_ONLY, HwInputSource_CLOCKS_ONLY, HW_ADC_48kHz},
    {SysInputSource_USB, HwInputSource_I2S, 0},
    {SysInputSource_ZAPH, HwInputSource_I2S, 0},
    {SysInputSource_BLUETOOTH, HwInputSource_I2S, 0},
    {SysInputSource_I2S, HwInputSource_I2S, 0},
};

// Null means the input is not an analog or I2S one, which setAudioInput uses to choose the path.
// The record belongs to the table and must not be freed.
const AnalogInput* analogInput(SysInputSource_t input)
{
    for (const AnalogInput& a : kAnalogInputs) {
        if (a.input == input) {
            return &a;
        }
    }
    return nullptr;
}

// The fixed ADC inputs replace the caller's rate and channel count.
struct FixedAdcInput {
    SysInputSource_t input;
    unsigned rate;
    unsigned channels;
};
constexpr FixedAdcInput kFixedAdcInputs[] = {
    {SysInputSource_ANALOG2_32, 32000, 2},
    {SysInputSource_ANALOG2_48, 48000, 2},
    {SysInputSource_ANALOG2_96, 96000, 2},
    {SysInputSource_ANALOG2_192, 192000, 2},
    {SysInputSource_ANALOG8_32, 32000, 8},
    {SysInputSource_ANALOG8_48, 48000, 8},
    {SysInputSource_ANALOG8_96, 96000, 8},
    {SysInputSource_ANALOG8_192, 192000, 8},
};

// The rates an ADC selection accepts, in Hz or in kHz without fraction.
struct AdcRate {
    unsigned short_;
    unsigned hz;
};
constexpr AdcRate kAdcRates[] = {
    {44, 44100}, {48, 48000}, {88, 88200}, {96, 96000}, {176, 176400}, {192, 192000}};

struct RateCode {
    int hz;
    UINT8 code;
};
// 48000 needs no entry, because hz2PafRate returns the 48 kHz code for whatever it does not find.
constexpr RateCode kRateCodes[] = {
    {32000, HW_ADC_32kHz}, {44100, HW_ADC_44kHz}, {88200, HW_ADC_88kHz}, {96000, HW_ADC_96kHz},
    {176400, HW_ADC_176kHz}, {192000, HW_ADC_192kHz}};

// The HDMI input's sample frequency code to the QDM's rate, frame ratio
// and the module's master clock.
struct HdmiRate {
    UINT8 rateCode;
    UINT8 frameRatio;
    UINT8 masterClock;
};
// The position is the key: switchToHdmi indexes with the sample frequency code minus 1, so the
// seven rows must stay in the order of codes 1 to 7.
constexpr HdmiRate kHdmiRates[] = {
    {HW_ADC_32kHz, HW_MFR_512, 5},
    {HW_ADC_44kHz, HW_MFR_512, 5},
    {HW_ADC_48kHz, HW_MFR_512, 5},
    {HW_ADC_88kHz, HW_MFR_256, 3},
    {HW_ADC_96kHz, HW_MFR_256, 3},
    {HW_ADC_176kHz, HW_MFR_128, 1},
    {HW_ADC_192kHz, HW_MFR_128, 1},
};

// The receiver setting of the four fixed-ratio inputs: frame ratio and QDM
// input.
struct MfrInput {
    SysInputSource_t input;
    UINT8 frameRatio;
    UINT8 dirInput;
};
// Rows must follow the order of the enum, since mfrInput indexes by the distance from the first of
// these inputs.
constexpr MfrInput kMfrInputs[] = {
    {SysInputSource_SPDIF00_MFR_128, HW_MFR_128, 1},
    {SysInputSource_SPDIF00_MFR_256, HW_MFR_256, 1},
    {SysInputSource_SPDIF01_MFR_128, HW_MFR_128, 6},
    {SysInputSource_SPDIF01_MFR_256, HW_MFR_256, 6},
};

// Call it only after isMfrInput has said yes; another input would index outside the table.
const MfrInput& mfrInput(SysInputSource_t input)
{
    return kMfrInputs[input - SysInputSource_SPDIF00_MFR_128];
}

// The QDM input of an analog record's channel count, with the layout its
// name ends in; other counts send no input.
struct ChannelInput {
    UINT8 channels;
    UINT8 qdmInput;
    const char* layout;
};
constexpr ChannelInput kChannelInputs[] = {
    {2, kQdmInputExt20, "20"},
    {6, kQdmInputExt51, "51"},
    {8, kQdmInputExt80, "80"},
};

} // namespace

// Matches exact values in Hz: 96000 gives HW_ADC_96kHz, while 96 or an unlisted rate gives the 48
// kHz code.
UINT8 hz2PafRate(int srate)
{
    for (const RateCode& r : kRateCodes) {
        if (r.hz == srate) {
            return r.code;
        }
    }
    return HW_ADC_48kHz;
}

// Several system inputs can share one board source: the fixed-ratio inputs all use
// HwInputSource_SPDIF, and the HDMI inputs and the TV all use HwInputSource_HDMI. An input without
// a match gives HwInputSource_NONE.
HwInputSource_t AvCtrlClass::boardSource(SysInputSource_t input)
{
    // The offset carries over, so the input two places after SysInputSource_SPDIF maps to
    // HwInputSource_SPDIF + 2. Both enums must therefore list these inputs in the same order; the
    // AES and optical ranges below depend on the same thing.
    if (input >= SysInputSource_SPDIF && input <= SysInputSource_SPDIF6) {
        return static_cast<HwInputSource_t>(HwInputSource_SPDIF + (input - SysInputSource_SPDIF));
    }
    if (input == SysInputSource_AES1 || input == SysInputSource_AES2) {
        return static_cast<HwInputSource_t>(HwInputSource_AES1 + (input - SysInputSource_AES1));
    }
    if (input >= SysInputSource_OPTICAL1 && input <= SysInputSource_OPTICAL6) {
        return static_cast<HwInputSource_t>(HwInputSource_OPTICAL1 + (input - SysInputSource_OPTICAL1));
    }
    if (input == SysInputSource_ARC) {
        return HwInputSource_SPDIF_ARC;
    }
    if (isMfrInput(input)) {
        return HwInputSource_SPDIF;
    }
    if (const AnalogInput* a = analogInput(input)) {
        return a->board;
    }
    if (isHdmiInput(input) || input == SysInputSource_HDMI_TV) {
        return HwInputSource_HDMI;
    }
    return HwInputSource_NONE;
}

// Checks support without changing anything. HDMI inputs are judged by the number the module has, a
// few by fixed answers, and the rest by the board.
INT16 AvCtrlClass::testAudioInput(SysInputSource_t input)
{
    if (input < 0 || input > kMaxInputValue) {
        return ErrorCode_NOT_SUPPORTED;
    }
    if (input == SysInputSource_HDMI1 || input == SysInputSource_HDMI_DIRECT) {
        return _avxioNumInputs >= 1 ? ErrorCode_NO_ERROR : ErrorCode_NOT_SUPPORTED;
    }
    // The HDMI values count from 0, so HDMI3 has the value 2 and needs at least three module
    // inputs.
    if (input >= SysInputSource_HDMI2 && input <= SysInputSource_HDMI9) {
        return _avxioNumInputs >= input + 1 ? ErrorCode_NO_ERROR : ErrorCode_NOT_SUPPORTED;
    }
    // Refused as audio inputs whatever the module has, although setVideoInput can still select
    // them for the picture.
    if (input >= SysInputSource_HDMI10 && input <= SysInputSource_HDMI16) {
        return ErrorCode_NOT_SUPPORTED;
    }
    if (input == SysInputSource_HDMI_TV || isMfrInput(input)) {
        return ErrorCode_NO_ERROR;
    }
    if (input == SysInputSource_ANALOG_BYPASS || input == SysInputSource_EXTERNAL_I2S) {
        return ErrorCode_NOT_SUPPORTED;
    }
    return static_cast<INT16>(board()->testBoardInput(boardSource(input)));
}

// Forgets the lock history of the previous input, so that its samples do not count for the next
// one. setAudioInput calls it under the input mutex.
void AvCtrlClass::resetDirState()
{
    _dirState = SYS_DIR_INACTIVE;
    _dirAcquisitionCount = 0;
    std::memset(_dirLockSamples, 0, sizeof _dirLockSamples);
    _dirPrevious = false;
    _dirCurrent = false;
}

// The reply is read into a local buffer and dropped. replySize is cut to the 32 bytes of that
// buffer, and the text goes out without its terminating zero.
void AvCtrlClass::sendQdmText(const char* text, int replySize)
{
    char reply[32] = {};
    // The link traces its failures; a selection goes on without the reply.
    (void)_qdm->sendCommandToQDM(text, static_cast<int>(std::strlen(text)), reply,
        replySize < static_cast<int>(sizeof reply) ? replySize : static_cast<int>(sizeof reply));
}

// Touches the downmix output only in the automatic setting; in other settings it stays as it was.
// The selections call it after setting the board's input, since the answer comes from the board.
void AvCtrlClass::followSecondaryOutput()
{
    if (_secAudioCtrlSetting == SecAudioCtrl_AUTO) {
        setDownmixAudioOutEnable(board()->getAllowDacOut());
    }
}

// The last part of a selection, called once the input mutex is released and the new input is
// recorded. It blocks the caller for at least 125 ms in total, with processNicA run between the
// two waits.
void AvCtrlClass::finishSelection()
{
    TIMER_Wait_ms(75);
    processNicA();
    TIMER_Wait_ms(50);
    // A pending HDMI input has no usable audio path yet, so the outputs stay muted.
    if (_hdmiState != SYS_HDMI_PENDING) {
        setTempMute(false);
    }
}

// Prepares the path for the new input and then hands over to one select method per family. The
// order is mute, idle the QDM, send default settings, switch, unmute. Analog and S/PDIF selections
// return 0 even if a step fails; HDMI selections return the outcome of the switch. It blocks for
// the waits and must not be called where delays matter.
INT16 AvCtrlClass::setAudioInput(SysInputSource_t input)
{
    // These defaults, 48 kHz with a frame ratio of 512, hold the QDM until the real format is
    // known. HDMI starts from 192 kHz with 128 instead.
    DaeibConfig_t dib {1, 0, 0, HW_ADC_48kHz, HW_MFR_512};
    IbConfig_t ib {0, 0, 1};
    if (isHdmiInput(input)) {
        dib.sampleRate = HW_ADC_192kHz;
        dib.masterFrameRatio = HW_MFR_128;
        (void)setVideoInput(input); // the audio path is chosen whatever the picture does
    } else {
        (void)board()->setFinalOutputMute(false); // always 0
    }
    // Tested before the lock and the mute, so a refused input leaves the running audio selection
    // in place. For an HDMI input the picture may already have switched by then.
    const INT16 supported = testAudioInput(input);
    if (supported != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "AvCtrlClass::setAudioInput(%d): Input not supported.\n", static_cast<int>(input));
        return supported;
    }

    (void)qelMutex_Lock(ZIDU_AVCTRL_INPUT_MUTEX);
    // A disabled HDMI state survives the selection; the other states start again from inactive.
    if (_hdmiState != SYS_HDMI_DISABLED) {
        _hdmiState = SYS_HDMI_INACTIVE;
    }
    resetDirState();
    // The outputs are muted first and given 25 ms, so that idling the QDM and switching its input
    // are not heard.
    setTempMute(true);
    TIMER_Wait_ms(25);
    sendQdmText("rmute on", 2);
    sendQdmText("idle", 2);

    // The latency is changed only when entering or leaving SysInputSource_ZAPH. Choosing it again,
    // or moving between two other inputs, sends nothing. The old input must be read here, before a
    // select method overwrites it.
    const SysInputSource_t current = _sysSrcInfo.audioInput;
    if (input != SysInputSource_ZAPH && current == SysInputSource_ZAPH) {
        sendQdmText("latency minimum", 32);
        qelTrace(qelTrace_CONSOLE, "Minimum latency as not Zaph.\n");
    } else if (input == SysInputSource_ZAPH && current != SysInputSource_ZAPH) {
        char text[32];
        (void)std::snprintf(text, sizeof text, "latency constant %d", kZaphLatencyMs);
        sendQdmText(text, 32);
        qelTrace(qelTrace_CONSOLE, "Constant latency %d for Zaph.\n", kZaphLatencyMs);
    }

    // The order of these tests matters, as isSpdifFamily is also true for the fixed-ratio inputs,
    // whose ratio comes from the table and not from the board.
    if (isMfrInput(input)) {
        dib.masterFrameRatio = mfrInput(input).frameRatio;
    } else if (isSpdifFamily(input)) {
        board()->getSpdifConfig(boardSource(input), _dirMFR, _dirInput);
    }
    qelTrace(qelTrace_CONTROL, "send default daeib/dib(%d, %d) from setAudioInput.%d.\r\n", dib.sampleRate,
        dib.masterFrameRatio, 1);
    (void)_qdm->setDaeibConfig(dib); // the link traces a failed send
    qelTrace(qelTrace_CONTROL, "send ib(%d, %d, %d) from setAudioInput.%d.\r\n", ib.sampleRateOverride,
        ib.emphasisOverride, ib.lockOverride, 2);
    (void)_qdm->setIbConfig(ib);
    // Cleared for each new selection; switchToHdmi sets it again when it finds one-bit audio.
    _dsdMode = false;

    if (input == SysInputSource_NONE) {
        (void)_qdm->setInput(kQdmInputNone);
        (void)board()->setDaeInput(HwInputSource_NONE); // the board traces its failures
        (void)board()->setADCRate(1);
        (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
        _sysSrcInfo.audioInput = input;
        finishSelection();
        return 0;
    }
    // From here the select method owns the locked input mutex and has to release it before calling
    // finishSelection. A new branch must do the same.
    if (isHdmiInput(input)) {
        return selectHdmiAudio(input);
    }
    if (input == SysInputSource_HDMI_TV) {
        return selectHdmiTvAudio();
    }
    if (analogInput(input) != nullptr) {
        selectAnalogAudio(input);
    } else {
        selectSpdifAudio(input);
    }
    return 0;
}

// Points the module, the board and the QDM at HDMI, then switches at once or leaves the switch
// pending. Expects the input mutex to be held and releases it.
INT16 AvCtrlClass::selectHdmiAudio(SysInputSource_t input)
{
    if (gSendSourceHints) {
        qelTrace(qelTrace_CONTROL, "Hinting HDMI source switch.\r\n");
        char text[32];
        (void)std::snprintf(text, sizeof text, "source %d", static_cast<int>(input));
        sendQdmText(text, 2);
    }
    // Module failures show in the I2C trace; the QDM's routing decides.
    (void)_vrx->set_audio_source(0);
    (void)_vrx->set_audio_format(1);
    (void)_vrx->apply_audio_to_host_settings();
    (void)board()->setDaeInput(HwInputSource_HDMI);
    followSecondaryOutput();
    (void)_qdm->setInput(kQdmInputNone);
    // This value is returned unchanged when HDMI is disabled, because no switch is tried then.
    INT16 result = SYS_HDMI_PENDING;
    if (_hdmiState != SYS_HDMI_DISABLED) {
        // The line is asserted while the module still mutes its audio.
        if (board()->waitForHmuteO(50)) {
            qelTrace(qelTrace_HDMI, "still HMUTEO asserted after 50msec\r\n");
            _hdmiState = SYS_HDMI_PENDING;
            // Restarts the monitoring of the mute line, because the switch has to wait for its
            // release. Returning 0 here means the selection was accepted, not that audio is
            // running.
            resetHmuteOMonitor();
            result = 0;
        } else {
            qelTrace(qelTrace_HDMI, "going to switchToHdmi\r\n");
            // switchToHdmi locks the input mutex that is already held here, so that mutex must
            // allow nested locking by one thread.
            result = switchToHdmi();
            _hdmiState = result != 0 ? SYS_HDMI_PENDING : SYS_HDMI_ACTIVE;
        }
    }
    (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
    // Stored only after the switch, so while switchToHdmi runs from here it still sees the
    // previous audio input.
    _sysSrcInfo.audioInput = input;
    finishSelection();
    (void)setAudioFormatDetectMode(_audioFormatDetectMode); // the detector traces its own failures
    return result;
}

INT16 AvCtrlClass::selectHdmiTvAudio()
{
    evaluateAvxioInputState();
    (void)_vrx->set_audio_source(1);
    (void)_vrx->set_audio_format(1);
    (void)_vrx->apply_audio_to_host_settings();
    (void)board()->setDaeInput(HwInputSource_HDMI);
    // Must be stored before switchToHdmi runs: that method waives its sync check only when it
    // finds this input recorded.
    _sysSrcInfo.audioInput = SysInputSource_HDMI_TV;
    followSecondaryOutput();
    (void)_qdm->setInput(kQdmInputNone);
    INT16 result = SYS_HDMI_PENDING;
    if (_hdmiState != SYS_HDMI_DISABLED) {
        if (board()->waitForHmuteO(500)) {
            _hdmiState = SYS_HDMI_PENDING;
            resetHmuteOMonitor();
            result = 0;
        } else {
            result = switchToHdmi();
            _hdmiState = result != 0 ? SYS_HDMI_PENDING : SYS_HDMI_ACTIVE;
        }
    }
    (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
    finishSelection();
    (void)setAudioFormatDetectMode(_audioFormatDetectMode);
    return result;
}

// The input must be in kAnalogInputs, as the lookup result is used without a null check. Releases
// the input mutex that setAudioInput locked.
void AvCtrlClass::selectAnalogAudio(SysInputSource_t input)
{
    const AnalogInput& a = *analogInput(input);
    HwAnalogInputConfig_t config {a.board, a.rateCode, 0, 0};
    if (a.board == HwInputSource_I2S) {
        qelTrace(qelTrace_CONTROL, "%s: Configure for I2S input.\n", "setAudioInput");
    }
    // Inputs without a rate of their own take the one setAdcInput stored: 96000 Hz becomes
    // HW_ADC_96kHz.
    if (a.rateCode == 0) {
        config.sampleRate = hz2PafRate(static_cast<int>(_adcSampleRate));
    }
    evaluateAvxioInputState();
    // Holds the rate code, not a value in Hz.
    _sysSrcInfo.analogSamplerateOverride = config.sampleRate;
    qelTrace(qelTrace_CONTROL, "Call board()->setAnalogInputConfig() with in %d, rate %d.  _adcSampleRate %d.\r\n",
        static_cast<int>(config.analogInput), config.sampleRate, static_cast<int>(_adcSampleRate));
    (void)board()->setAnalogInputConfig(config); // the board traces its failures
    // The board call comes before the QDM's settings because the rate, the frame ratio and the
    // channel count are read from config after it.
    followSecondaryOutput();
    qelTrace(qelTrace_CONTROL, "send analog daeib/dib(%d, %d) from setAudioInput.%d.\r\n", config.sampleRate,
        config.masterFrameRatio, 3);
    (void)_qdm->setDaeibConfig({1, 0, 0, config.sampleRate, config.masterFrameRatio});
    // Picks the QDM input by channel count: a count of 6 matches the second row and sends
    // kQdmInputExt51.
    for (const ChannelInput& c : kChannelInputs) {
        if (c.channels == config.numChannels) {
            qelTrace(qelTrace_CONTROL, "send setInput(DAE_INPUT_EXT_XXkHz%s) from setAudioInput.%d.\r\n", c.layout, 4);
            (void)_qdm->setInput(c.qdmInput);
        }
    }
    (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
    _sysSrcInfo.audioInput = input;
    finishSelection();
    // Sent after the input is complete and unmuted, and only once for the analog and S/PDIF
    // selections together.
    if (sFirstAdcInput) {
        sendQdmText("rac", 2);
        sFirstAdcInput = false;
    }
}

// Sets the frame ratio on both the QDM and the board's receiver before the receiver's input is
// opened. It serves the inputs that no other branch of setAudioInput takes, ARC and AES among
// them, and releases the input mutex.
void AvCtrlClass::selectSpdifAudio(SysInputSource_t input)
{
    qelTrace(qelTrace_SYSTEM, "SPDIF input %d\n", static_cast<int>(input));
    // Stays as it is for the fixed-ratio inputs, which differ only in ratio and QDM input.
    HwInputSource_t source = HwInputSource_SPDIF;
    if (isMfrInput(input)) {
        _dirMFR = mfrInput(input).frameRatio;
        _dirInput = mfrInput(input).dirInput;
    } else {
        source = boardSource(input);
        board()->getSpdifConfig(source, _dirMFR, _dirInput);
    }
    // ARC arrives through the module, from the same audio source 1 as the TV input but with format
    // 0 instead of 1.
    if (input == SysInputSource_ARC) {
        (void)_vrx->set_audio_source(1);
        (void)_vrx->set_audio_format(0);
        (void)_vrx->apply_audio_to_host_settings();
    }
    evaluateAvxioInputState();
    // Unlike the default sent by setAudioInput, this carries the receiver's own frame ratio. It
    // goes out before and again after the board takes over that ratio.
    const DaeibConfig_t dib {1, 0, 0, HW_ADC_48kHz, _dirMFR};
    qelTrace(qelTrace_CONTROL, "send default daeib/dib(%d, %d) from setAudioInput.%d.\r\n", dib.sampleRate,
        dib.masterFrameRatio, 5);
    (void)_qdm->setDaeibConfig(dib);
    // The lock override stays at 1 while the clocks change and returns to 0 just before the QDM's
    // input is selected below.
    qelTrace(qelTrace_CONTROL, "send ib(%d, %d, %d) from setAudioInput.%d.\r\n", 0, 0, 1, 6);
    (void)_qdm->setIbConfig({0, 0, 1});
    (void)board()->setDirMFR(_dirMFR);
    qelTrace(qelTrace_CONTROL, "send daeib/dib(%d, %d) from setAudioInput.%d.\r\n", dib.sampleRate,
        dib.masterFrameRatio, 7);
    (void)_qdm->setDaeibConfig(dib);
    (void)board()->setDaeInput(source);
    followSecondaryOutput();
    if (_dirState != SYS_DIR_DISABLED) {
        (void)_qdm->setIbConfig({0, 0, 0});
        qelTrace(qelTrace_CONTROL, "send setInput(%d) from setAudioInput.%d.\r\n", _dirInput, 8);
        (void)_qdm->setInput(_dirInput);
        // The input is selected but no lock has been seen, hence pending. The temporary mute ends
        // here, ahead of the waits in finishSelection.
        _dirState = SYS_DIR_PENDING;
        setTempMute(false);
    }
    (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
    sendQdmText("mch 0", 2);
    _sysSrcInfo.audioInput = input;
    finishSelection();
    if (sFirstAdcInput) {
        sendQdmText("rac", 2);
        sFirstAdcInput = false;
    }
    setQdmDecodingActive(false);
}

// Reads the module's audio status, checks it, and routes the board and the QDM to match. Audio
// that cannot be used sets the QDM's input to none and also returns 0, so 0 alone does not prove
// that sound is routed.
INT16 AvCtrlClass::switchToHdmi()
{
    AVXIO_AudioInputInfo_s status {};
    bool valid = _vrx->get_audio_input_status(status) == ErrorCode_NO_ERROR;
    if (valid) {
        traceHdmiAudioStatus(qelTrace_SYSTEM, " ### switchToHdmi: polling hdmi audio sts change... \r\n", status);
        // Stored before the checks, so getHdmiAudioInputStatus also reports a status that was
        // rejected.
        _audioInputStatus = status;
        // The checks in order; the first that fails names the fault.
        struct Check {
            bool ok;
            const char* line;
        };
        // All conditions are evaluated when the array is built; the loop only finds the first
        // failure, so the order decides which line is traced.
        const Check checks[] = {
            {status.sync == 1 || _sysSrcInfo.audioInput == SysInputSource_HDMI_TV, "    Sync not detected.\r\n"},
            {status.audio_present == 1, "    Audio not detected.\r\n"},
            {status.audio_error == 0, "    Audio error detected.\r\n"},
            {status.sample_pkt != kUnknownAudioPacket, "    Unknown audio packet type.\r\n"},
            {status.sample_freq >= 1 && status.sample_freq <= 7, "    Unknown frequency.\r\n"},
        };
        for (const Check& c : checks) {
            if (!c.ok) {
                qelTrace(qelTrace_SYSTEM, "%s", c.line);
                valid = false;
                break;
            }
        }
    }
    if (!valid) {
        qelTrace(qelTrace_SYSTEM, "    invalid audio\r\n");
        (void)_qdm->setInput(kQdmInputNone);
        return 0;
    }

    (void)qelMutex_Lock(ZIDU_AVCTRL_INPUT_MUTEX);
    HdmiRate rate {HW_ADC_48kHz, HW_MFR_512, 5};
    if (status.sample_freq >= 1 && status.sample_freq <= 7) {
        // Code 3 reads row 2: 48 kHz, frame ratio 512 and master clock setting 5.
        rate = kHdmiRates[status.sample_freq - 1];
    } else {
        qelTrace(qelTrace_ERROR, "ERROR: AVXIO audio frequency invalid, forcing to 48k\n");
    }
    HwInputSource_t source = HwInputSource_HDMI;
    UINT8 qdmInput = kQdmInputNone;
    // One-bit audio goes past the QDM: the board source and the QDM input are both none, and the
    // speaker map step below is skipped.
    if (status.sample_pkt == kOneBitAudioPacket) {
        _dsdMode = true;
        source = HwInputSource_NONE;
    } else {
        _dsdMode = false;
        // The layout picks the QDM input: 0 uses the S/PDIF one, 1 the HDMI one. Another value
        // leaves it at none.
        if (status.audio_layout == 0) {
            qdmInput = kQdmInputSpdif;
        } else if (status.audio_layout == 1) {
            qdmInput = kQdmInputHdmi;
        }
    }
    // Only the last step's result is the switch's: each gives way to the
    // next.
    (void)_vrx->set_audio_mclk(rate.masterClock);
    (void)_vrx->apply_audio_to_host_settings();
    qelTrace(qelTrace_CONTROL, ">> set board input %d, then sic %d %d %d from switchToHdmi.%d.\r\n",
        static_cast<int>(source), qdmInput, rate.rateCode, rate.frameRatio, 1);
    (void)board()->setDaeInput(source);
    INT16 result = _qdm->setInputConfig(qdmInput, rate.rateCode, rate.frameRatio);
    // With a real QDM input the speaker map is sent as well and kept in _hdmiMchPcmSpkrMap, and
    // the playback mode is reset. Otherwise the result of setInputConfig stands.
    if (qdmInput == kQdmInputHdmi || qdmInput == kQdmInputSpdif || qdmInput == kQdmInputHdmiMch) {
        result = _qdm->setHdmiMchPcmConfig(status.spkr_map);
        _hdmiMchPcmSpkrMap = status.spkr_map;
        _currentPlaybackMode = SysPlaybackMode_none;
    }
    (void)qelMutex_Unlock(ZIDU_AVCTRL_INPUT_MUTEX);
    return result;
}

// Selects the picture only. With HDMI disabled it does nothing and returns 0. HDMI_DIRECT matches
// neither branch and gives ErrorCode_INCONSISTENT_PARAMETERS, which setAudioInput ignores.
INT16 AvCtrlClass::setVideoInput(SysInputSource_t input)
{
    char name[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_SYSTEM, "%s %s, %d\n\r", "setVideoInput", toStr(input, name),
        _avxioStartupNeedsInputSelect ? 1 : 0);
    if (_hdmiState == SYS_HDMI_DISABLED) {
        return 0;
    }
    ErrorCode_t error = ErrorCode_INCONSISTENT_PARAMETERS;
    // The value doubles as an index from 0: HDMI3 is 2, needs more than two module inputs and is
    // sent as code 11. The startup flag is cleared even if the module refuses.
    if (input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI16 && input < _avxioNumInputs) {
        error = _vrx->set_input_select(static_cast<UINT8>(input + kFirstHdmiInputCode));
        _avxioStartupNeedsInputSelect = false;
    } else if (input == SysInputSource_NONE) {
        error = _vrx->set_input_select(kNoInputCode);
    }
    // A failed selection keeps the previous video input on record.
    if (error == ErrorCode_NO_ERROR) {
        _sysSrcInfo.videoInput = input;
    }
    return static_cast<INT16>(error);
}

// Runs its check once after startup, for selections that bring no picture of their own. HDMI1 is
// chosen only if the module reports a code outside the HDMI range. A failed read changes no input,
// but still ends the check.
void AvCtrlClass::evaluateAvxioInputState()
{
    if (!_avxioStartupNeedsInputSelect) {
        return;
    }
    UINT8 code = 0;
    if (_vrx->get_input_select(code) == ErrorCode_NO_ERROR
        && (code < kFirstHdmiInputCode || code > kLastHdmiInputCode)) {
        qelTrace(qelTrace_HDMI, "%s.%d going to HDMI1\n\r", "evaluateAvxioInputState", 1);
        (void)setVideoInput(SysInputSource_HDMI1);
    }
    _avxioStartupNeedsInputSelect = false;
}

// Settles the rate and channel count, lets the board judge them, and then selects the input
// through setAudioInput. The fixed inputs ignore the caller's values; the others use them.
ErrorCode_t AvCtrlClass::setAdcInput(SysInputSource_t input, unsigned int sampleRate, unsigned int numChans)
{
    bool known = false;
    for (const FixedAdcInput& f : kFixedAdcInputs) {
        if (f.input == input) {
            sampleRate = f.rate;
            numChans = f.channels;
            known = true;
        }
    }
    if (input >= SysInputSource_ANALOG1 && input <= SysInputSource_ANALOG6) {
        known = true;
    } else if (input >= SysInputSource_USB && input <= SysInputSource_I2S) {
        known = true;
        // Only traced here; whether the count is accepted is up to testAdcConfig below.
        if (numChans != 2) {
            qelTrace(qelTrace_ERROR, "I2S input can't support %d channels.  Only 2.\n", static_cast<int>(numChans));
        }
    }
    if (!known) {
        qelTrace(qelTrace_ERROR, "Invalid ADC input %d\n", static_cast<int>(input));
        return ErrorCode_NOT_SUPPORTED;
    }
    unsigned rate = 0;
    // Both 96 and 96000 give 96000. A rate without a match, such as 50000, is replaced by 44100
    // below and not refused.
    for (const AdcRate& r : kAdcRates) {
        if (sampleRate == r.short_ || sampleRate == r.hz) {
            rate = r.hz;
        }
    }
    if (rate == 0) {
        rate = 44100;
        qelTrace(qelTrace_CONSOLE, "\033[33mInvalid sample rate %d reset to %d\033[0m\n", static_cast<int>(sampleRate),
            static_cast<int>(rate));
    }
    const ErrorCode_t tested = board()->testAdcConfig(static_cast<int>(rate), static_cast<int>(numChans));
    if (tested != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "AvCtrlClass::setAdcInput(%d, %d, %d): Config not supported.\n",
            static_cast<int>(input), static_cast<int>(rate), static_cast<int>(numChans));
        return tested;
    }
    // Stored before the selection because selectAnalogAudio reads the rate from here. A
    // configuration refused above leaves the old values, but a failure in setAudioInput does not
    // undo these.
    _adcSampleRate = rate;
    _adcNumChans = numChans;
    qelTrace(qelTrace_SYSTEM, "setAdcInput(%d, %d, %d)\n", static_cast<int>(input), static_cast<int>(rate),
        static_cast<int>(numChans));
    return static_cast<ErrorCode_t>(setAudioInput(input));
}

SysInputSource_t AvCtrlClass::getAudioInput()
{
    return _sysSrcInfo.audioInput;
}

// Can differ from the audio input: an analog selection leaves the picture where it was, and
// pass-through sets only the audio input to none.
SysInputSource_t AvCtrlClass::getVideoInput()
{
    return _sysSrcInfo.videoInput;
}
