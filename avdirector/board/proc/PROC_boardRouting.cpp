// Routing an audio source to the QDM module's input, the MIO board's
// receiver (lock, rate, master-frame ratio), the secondary output's mutes
// and slave-mode sequence, the triggers and front-panel LEDs, and the QDM
// and VRX modules' control lines.
#include "PMCU_commands.h"
#include "boardGpio.h"
#include "boardSlotLock.h"
#include "cs42528.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelTrace.h"
#include "switchesAndPorts.h"

namespace {

// The receiver/codec's speed-mode bits (0, 0x50 or 0xA0), chosen with the
// analog input's rate.
UINT8 sCSrate = 0;

// The backplane multiplexer (output port 0 of expander 7 behind switch 6
// channel 0x04): I2S source, SPI select and the master-clock family.
constexpr UINT8 kBpMuxHdmi = 0x40;
constexpr UINT8 kBpMuxMio24MHz = 0x43;
// Both MIO values set the two low bits. Bit 0x40 then separates the clock families: 0x43 for
// 24.576 MHz and 0x03 for 22.579 MHz.
constexpr UINT8 kBpMuxMio22MHz = 0x03;

// MIO expander port 1: the analog switch in bits 0-1, the codec's reset
// (bit 3, high = running).
constexpr UINT8 kMioDigital = 0x08; // codec running, switch on ADC 1
constexpr UINT8 kMioAnalog2 = 0x0B; // switch on ADC 2
// Every value written to this port here keeps bit 3 high, because a value without it would put the
// codec in reset while a source is being selected. For example, 0x0A is bit 3 plus switch code 2.
constexpr UINT8 kMioClocksOnly = 0x0A; // switch open
constexpr UINT8 kMioHdmi = 0x18;

// Receiver/codec values.
constexpr UINT8 kIfI2s = 0x40;
constexpr UINT8 kCctlDigital = 0x20;
constexpr UINT8 kCctlAnalog = 0x22;
constexpr UINT8 kFmodAnalog = 0x08;
constexpr UINT8 kMuteAll = 31;
constexpr UINT8 kSerialPortBothMasters = 3;
constexpr UINT8 kRstatRateMask = 0x07;
constexpr UINT8 kIntsUnlock = 0x80;
constexpr UINT8 kIntsError = 0x01;
constexpr UINT8 kRerrLockBits = 0x16;
// Stands in for the interrupt status when it cannot be read. It has both tested bits set (0x80 |
// 0x01), so a failed read counts as unlocked.
constexpr UINT8 kIntsFailedRead = 0x81;
constexpr UINT8 kMfrBitsMask = 0xC0;

constexpr UINT32 kSlaveModeDelayMs = 500;
constexpr UINT32 kUnmuteDelayMs = 500;
constexpr UINT32 kSerialPortToggleMs = 5;
constexpr UINT32 kVrxHoldOffMs = 100;

// The receiver's rate bits 0-2 as rate codes.
constexpr UINT8 kDirRateCode[8] = {HW_ADC_32kHz, HW_ADC_44kHz, HW_ADC_48kHz, HW_ADC_64kHz, HW_ADC_88kHz,
    HW_ADC_96kHz, HW_ADC_176kHz, HW_ADC_192kHz};

void driveLine(int pin, int level)
{
    // A line that cannot be driven is reported by the GPIO layer.
    (void)qelWriteGpio(pin, level);
}

// Folds the results of a sequence into one, so that later steps still run after a failure. This
// works as long as the no-error code is 0. Two different failures mix their bits and may match no
// named code, so compare the result with ErrorCode_NO_ERROR, not with one particular error.
ErrorCode_t orErrors(ErrorCode_t a, ErrorCode_t b)
{
    return static_cast<ErrorCode_t>(a | b);
}

bool isHdmiSource(HwInputSource_t input)
{
    // Relies on the HDMI sources being contiguous in the enum. A source inserted between the two
    // ends would be routed as HDMI.
    return input >= HwInputSource_HDMI && input <= HwInputSource_HDMI9;
}

// The MIO board's sources and how each is routed. A digital source selects
// a receiver input (RMC2); the others set the codec's clocks.
enum class MioKind { Unchanged, Digital, Analog };
struct MioRoute {
    HwInputSource_t source;
    MioKind kind;
    UINT8 mioPort1;
    UINT8 rmc2; // digital rows
    bool secondaryOff; // the secondary output is switched off (both masters)
    bool switchAfterCodec; // the analog switch is written after the codec
    int traceMask;
    // The two kinds of row print this differently. A digital row's text is the complete line with
    // its line feed, while an analog row's text is completed with the register values, so it must
    // not end in a line feed.
    const char* text; // a digital row's line, an analog row's label
};
// One row per source, found by findMioRoute. An Unchanged row still gets the mute, the backplane
// multiplexer and the data mux from setDaeInput, but the MIO switch and the codec's clock
// registers stay as the previous source left them. That row has no text because its case prints
// nothing.
constexpr MioRoute kMioRoutes[] = {
    {HwInputSource_SPDIF, MioKind::Unchanged, 0, 0, false, false, 0, nullptr},
    {HwInputSource_SPDIF1, MioKind::Digital, kMioDigital, 2, true, false, qelTrace_SYSTEM,
        "HwInputSource_SPDIF1 fmod 0, IF 0x40, CCTL 0x20, RMC2 2\n"},
    {HwInputSource_SPDIF2, MioKind::Digital, kMioDigital, 1, true, false, qelTrace_SYSTEM,
        "HwInputSource_SPDIF2 fmod 0, IF 0x40, CCTL 0x20, RMC2 1\n"},
    {HwInputSource_SPDIF3, MioKind::Digital, kMioDigital, 0, false, false, qelTrace_SYSTEM,
        "HwInputSource_SPDIF3 fmod 0, IF 0x40, CCTL 0x20, RMC2 0\n"},
    {HwInputSource_SPDIF4, MioKind::Digital, kMioDigital, 7, false, false, qelTrace_SYSTEM,
        "HwInputSource_SPDIF4/ARC fmod 0, IF 0x40, CCTL 0x20, RMC2 0\n"},
    {HwInputSource_SPDIF_ARC, MioKind::Digital, kMioDigital, 7, false, false, qelTrace_SYSTEM,
        "HwInputSource_SPDIF4/ARC fmod 0, IF 0x40, CCTL 0x20, RMC2 0\n"},
    {HwInputSource_AES1, MioKind::Digital, kMioDigital, 6, false, false, qelTrace_SYSTEM,
        "HwInputSource_AES1 fmod 0, IF 0x40, CCTL 0x20, RMC2 6\n"},
    {HwInputSource_OPTICAL1, MioKind::Digital, kMioDigital, 5, false, false, qelTrace_SYSTEM,
        "HwInputSource_OPTICAL1 fmod 0, IF 0x40, CCTL 0x20, RMC2 5\n"},
    {HwInputSource_OPTICAL2, MioKind::Digital, kMioDigital, 4, false, false, qelTrace_SYSTEM,
        "HwInputSource_OPTICAL2 fmod 0, IF 0x40, CCTL 0x20, RMC2 4\n"},
    {HwInputSource_OPTICAL3, MioKind::Digital, kMioDigital, 3, false, false, qelTrace_SYSTEM,
        "HwInputSource_OPTICAL3 fmod 0, IF 0x40, CCTL 0x20, RMC2 3\n"},
    {HwInputSource_ANALOG1, MioKind::Analog, kMioDigital, 0, false, false, qelTrace_CONTROL,
        "HwInputSource_ANALOG1, mux 8"},
    {HwInputSource_ANALOG2, MioKind::Analog, kMioAnalog2, 0, false, false, qelTrace_CONTROL,
        "HwInputSource_ANALOG2, mux 3+8"},
    {HwInputSource_QDM_SECONDARY, MioKind::Analog, kMioDigital, 0, false, true, qelTrace_CONTROL,
        "HwInputSource_I2S"},
    {HwInputSource_I2S, MioKind::Analog, kMioDigital, 0, false, true, qelTrace_CONTROL,
        "HwInputSource_I2S"},
    {HwInputSource_CLOCKS_ONLY, MioKind::Analog, kMioClocksOnly, 0, false, false, qelTrace_CONTROL,
        "HwInputSource_CLOCKS_ONLY, mux 2+8"},
};

// A null result means the source has no MIO route. The pointer refers to the constant table, so
// the caller has nothing to release.
const MioRoute* findMioRoute(HwInputSource_t input)
{
    for (const MioRoute& route : kMioRoutes) {
        if (route.source == input) {
            return &route;
        }
    }
    return nullptr;
}

// Analog inputs: channels and the default rate code.
struct AnalogDefault {
    HwInputSource_t input;
    UINT8 channels;
    UINT8 rate;
};
// A source without a row gets the values setAnalogInputConfig starts from, 2 channels and 48 kHz,
// so only the exceptions are listed.
constexpr AnalogDefault kAnalogDefaults[] = {
    {HwInputSource_ANALOG2_32, 2, HW_ADC_32kHz},
    {HwInputSource_ANALOG2_96, 2, HW_ADC_96kHz},
    {HwInputSource_ANALOG2_192, 2, HW_ADC_192kHz},
    {HwInputSource_ANALOG8_32, 8, HW_ADC_32kHz},
    {HwInputSource_ANALOG8_96, 8, HW_ADC_96kHz},
    {HwInputSource_ANALOG8_192, 8, HW_ADC_192kHz},
    {HwInputSource_ANALOG_BYPASS, 0, HW_ADC_48kHz},
};

// By rate code: master-frame ratio, clock family, codec speed mode.
struct AnalogClock {
    UINT8 rate;
    UINT8 ratio;
    bool family24MHz;
    UINT8 speedMode;
};
// Rate times ratio gives the master clock of the family: 96 kHz x 256, 192 kHz x 128 and 32 kHz x
// 768 all make 24.576 MHz, and 44.1 kHz x 512 makes 22.579 MHz. A new row must keep this product,
// or the codec's frame rate will not fit the clock it is fed.
constexpr AnalogClock kAnalogClocks[] = {
    {HW_ADC_32kHz, HW_MFR_768, true, 0},
    {HW_ADC_44kHz, HW_MFR_512, false, 0},
    {HW_ADC_88kHz, HW_MFR_256, false, 0x50},
    {HW_ADC_96kHz, HW_MFR_256, true, 0x50},
    {HW_ADC_192kHz, HW_MFR_128, true, 0xA0},
    {HW_ADC_176kHz, HW_MFR_128, false, 0xA0},
};
// Serves 48 kHz (48 kHz x 512 = 24.576 MHz) and any rate code without a row. Its rate field is not
// read after the lookup.
constexpr AnalogClock kAnalogClockOther = {HW_ADC_48kHz, HW_MFR_512, true, 0};

// The sources testBoardInput accepts with the MIO board.
constexpr HwInputSource_t kMioBoardInputs[] = {HwInputSource_SPDIF1, HwInputSource_SPDIF2, HwInputSource_SPDIF3,
    HwInputSource_SPDIF4, HwInputSource_SPDIF_ARC, HwInputSource_AES1, HwInputSource_ANALOG8_48,
    HwInputSource_ANALOG1, HwInputSource_ANALOG2, HwInputSource_CLOCKS_ONLY, HwInputSource_I2S,
    HwInputSource_OPTICAL1, HwInputSource_OPTICAL2, HwInputSource_OPTICAL3};

// Reads `pin` up to `timeoutMs` times, 1 ms apart, until it shows `level`.
bool waitForLevel(int pin, int level, UINT32 timeoutMs, UINT32& reads)
{
    // Each miss is followed by a 1 ms wait, the last one included. With a timeout of 3 and the
    // level showing at the second read, reads is 2 after one wait. A timeout of 0 reads nothing
    // and returns false.
    for (reads = 1; reads <= timeoutMs; ++reads) {
        if (qelReadGpio(pin) == level) {
            return true;
        }
        TIMER_Wait_ms(1);
    }
    // The loop leaves the counter one past the limit, so it is set back for the callers that print
    // it.
    reads = timeoutMs;
    return false;
}

} // namespace

ErrorCode_t HwCtrl::writeBackplaneMux(UINT8 value)
{
    // The lock covers all three transfers. The expander is reached through whichever switch
    // channel is open, and writeFPLEDs uses the same expander address behind another channel, so
    // an interleaved call could send this value to the wrong board. The channel is closed even
    // when the write fails.
    const SlotLock lock;
    ErrorCode_t err = pca9546_write(BS_I2C_BUS, BS_SWITCH_BACKPLANE, BS_SLOT_BPID_ON);
    err = orErrors(err, pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_OUTPUT_REG, value));
    return orErrors(err, pca9546_write(BS_I2C_BUS, BS_SWITCH_BACKPLANE, BS_SLOT_NONE1));
}

ErrorCode_t HwCtrl::writeMioSwitch(UINT8 value)
{
    return pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 1, PCA9555_OUTPUT_REG, value);
}

// Routes one source to the QDM module. The receiver is muted before any multiplexer moves, so the
// switching is not heard. That local mute is still on when the method returns, and
// checkDacSlaveModeTimer lifts it at the end of the sequence that ssdmEnable(true) starts. The
// clock family comes from sMclkRate and the codec's speed bits from sCSrate, so for an analog rate
// change both must be set before the call, as setAnalogInputConfig does.
ErrorCode_t HwCtrl::setDaeInput(HwInputSource_t input)
{
    if (!_bpIdPresent) {
        qelTrace(qelTrace_ERROR, "HwCtrl::setDaeInput(): No back panel ID found.  Can't select.");
        return ErrorCode_NOT_SUPPORTED;
    }
    if (isHdmiSource(input)) {
        (void)ssdmLocalMute(true); // a receiver that fails is heard, not routed around
        qelTrace(qelTrace_SYSTEM, "Set backplane mux for HDMI.\n");
        const ErrorCode_t err = writeBackplaneMux(kBpMuxHdmi);
        driveLine(PROC_I2S_MUX_A20_MAINn, 0);
        setVrxGpioBuffers(true);
        driveLine(PROC_SPDIF_MUTE_EN, 0);
        (void)cs42528_set(CS42528_REG_CCTL, kCctlAnalog); // only the switch results are reported
        (void)writeMioSwitch(kMioHdmi);
        _currentInput = input;
        return err;
    }
    // Choosing no source is accepted but changes nothing: the previous routing stays and
    // _currentInput still names it.
    if (input == HwInputSource_NONE) {
        return ErrorCode_NO_ERROR;
    }
    // The lookup comes before the first write, so an unsupported source leaves the mute, the
    // multiplexers and _currentInput untouched.
    const MioRoute* route = findMioRoute(input);
    if (route == nullptr) {
        qelTrace(qelTrace_ERROR, "HwCtrl::setDaeInput(%d): Not supported.  Can't select.", input);
        return ErrorCode_NOT_SUPPORTED;
    }

    // From here on the writes' results are not reported: a MIO source that
    // does not answer is silent, and the next routing call starts afresh.
    (void)ssdmLocalMute(true);
    if (sMclkRate == 24) {
        qelTrace(qelTrace_SYSTEM, "Set backplane mux for MIO with 24.576 MHz MCLK.\n");
        (void)writeBackplaneMux(kBpMuxMio24MHz);
    } else {
        qelTrace(qelTrace_SYSTEM, "Set backplane mux for MIO with 22.579 MHz MCLK.\n");
        (void)writeBackplaneMux(kBpMuxMio22MHz);
    }
    setVrxGpioBuffers(false);
    driveLine(PROC_SPDIF_MUTE_EN, 0);
    if (!_mioPresent) {
        qelTrace(qelTrace_ERROR, "HwCtrl::setDaeInput(%d): This code for MIO board, not present.\n", input);
    }
    // These two sources take their data from the A20 side. All others, HDMI included, need this
    // line low, so it is written on each routing and not only when it is raised.
    if (input == HwInputSource_QDM_SECONDARY || input == HwInputSource_I2S) {
        qelTrace(qelTrace_CONTROL, "HwCtrl::setDaeInput: Set I2S data mux for A20.\n");
        driveLine(PROC_I2S_MUX_A20_MAINn, 1);
    } else {
        qelTrace(qelTrace_CONTROL, "HwCtrl::setDaeInput: Set I2S data mux for main system.\n");
        driveLine(PROC_I2S_MUX_A20_MAINn, 0);
    }
    _currentInput = input;

    switch (route->kind) {
    case MioKind::Unchanged:
        break;
    case MioKind::Digital:
        (void)writeMioSwitch(route->mioPort1);
        (void)cs42528_set(CS42528_REG_FMOD, 0);
        (void)cs42528_set(CS42528_REG_IF, kIfI2s);
        (void)cs42528_set(CS42528_REG_CCTL, kCctlDigital);
        (void)cs42528_set(CS42528_REG_RMC2, route->rmc2);
        if (route->secondaryOff) {
            (void)ssdmEnable(false);
        }
        qelTrace(route->traceMask, "%s", route->text);
        break;
    case MioKind::Analog: {
        // The speed bits persist from the last setAnalogInputConfig, so I2S and clocks-only
        // routing reuse them. With 0x50 stored for 96 kHz, the register gets 0x58.
        const UINT8 fmod = static_cast<UINT8>(sCSrate + kFmodAnalog);
        if (input == HwInputSource_CLOCKS_ONLY) {
            qelTrace(qelTrace_CONTROL, "HwInputSource_CLOCKS_ONLY write 2+8 to analog switch.\n");
        }
        // Exactly one of the two switch writes runs. The rows with switchAfterCodec set first give
        // the codec its new clock settings and then connect the source.
        if (!route->switchAfterCodec) {
            (void)writeMioSwitch(route->mioPort1);
        }
        (void)cs42528_set(CS42528_REG_FMOD, fmod);
        (void)cs42528_set(CS42528_REG_IF, kIfI2s);
        (void)cs42528_set(CS42528_REG_CCTL, kCctlAnalog);
        if (route->switchAfterCodec) {
            (void)writeMioSwitch(route->mioPort1);
        }
        qelTrace(route->traceMask, "%s, fmod 0x%x, IF 0x%x, cctl 0x%x.\n", route->text, fmod, kIfI2s, kCctlAnalog);
        break;
    }
    }
    return ErrorCode_NO_ERROR;
}

// Fills in cfg and then routes its input. ANALOG1 with a 96 kHz rate code gives 2 channels, ratio
// 256 and speed bits 0x50. setADCRate then selects the 24 MHz family, and setDaeInput writes 0x43
// to the backplane and 0x58 to the codec. The result is no error even when the routing fails.
ErrorCode_t HwCtrl::setAnalogInputConfig(HwAnalogInputConfig_t& cfg)
{
    UINT8 channels = 2;
    UINT8 defaultRate = HW_ADC_48kHz;
    for (const AnalogDefault& d : kAnalogDefaults) {
        if (d.input == cfg.analogInput) {
            channels = d.channels;
            defaultRate = d.rate;
        }
    }
    cfg.numChannels = channels;
    // A sample rate of 1 on entry asks for the input's default, and the chosen code is written
    // back to cfg. Any other value is kept as the caller's override, while the channel count is
    // overwritten in both cases.
    if (cfg.sampleRate == 1) {
        cfg.sampleRate = defaultRate;
        qelTrace(qelTrace_CONTROL, "setAnalogInputConfig: default rate is %d\n", cfg.sampleRate);
    } else {
        qelTrace(qelTrace_CONTROL, "setAnalogInputConfig: override default rate to %d\n", cfg.sampleRate);
    }
    AnalogClock clock = kAnalogClockOther;
    for (const AnalogClock& c : kAnalogClocks) {
        if (c.rate == cfg.sampleRate) {
            clock = c;
        }
    }
    cfg.masterFrameRatio = clock.ratio;
    _use24MhzMCLK = clock.family24MHz;
    // The speed bits and, through setADCRate, the clock family must be stored before setDaeInput
    // runs, because it reads both. Routing first would program the codec for the previous rate.
    sCSrate = clock.speedMode;
    (void)setADCRate(cfg.sampleRate); // its failure shows in the routing that follows
    (void)setDaeInput(cfg.analogInput); // a routing failure is reported by setDaeInput
    return ErrorCode_NO_ERROR;
}

ErrorCode_t HwCtrl::setADCRate(UINT8 sampleRate)
{
    if (!_mioPresent) {
        qelTrace(qelTrace_ERROR, "HwCtrl::setADCRate(!_mioPresent): Not supported.\n");
        return ErrorCode_NOT_SUPPORTED;
    }
    switch (sampleRate) {
    case HW_ADC_44kHz:
    case HW_ADC_88kHz:
    case HW_ADC_176kHz:
        qelTrace(qelTrace_CONTROL, "HwCtrl::setADCRate(22MHz MCLK)\n");
        // The family is recorded before the write. If the write fails, the next setDaeInput call
        // for a MIO source still picks this clock and writes the multiplexer again.
        sMclkRate = 22;
        return writeBackplaneMux(kBpMuxMio22MHz);
    case HW_ADC_48kHz:
    case HW_ADC_96kHz:
    case HW_ADC_192kHz:
        qelTrace(qelTrace_CONTROL, "HwCtrl::setADCRate(24MHz MCLK)\n");
        sMclkRate = 24;
        return writeBackplaneMux(kBpMuxMio24MHz);
    default:
        qelTrace(qelTrace_ERROR, "HwCtrl::setADCRate(invalid %d)\n", sampleRate);
        return ErrorCode_INVALID_PARAMETER;
    }
}

// Takes the rate in hertz, not as one of the HW_ADC codes, and accepts stereo only: 96000 with 2
// channels passes, 96000 with 8 does not.
ErrorCode_t HwCtrl::testAdcConfig(int sampleRate, int numChans) const
{
    constexpr int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    if (numChans == 2) {
        for (const int rate : kRates) {
            if (rate == sampleRate) {
                return ErrorCode_NO_ERROR;
            }
        }
    }
    return ErrorCode_NOT_SUPPORTED;
}

// Two refusals are kept apart: a source from HDMI up to and including SPDIF is an invalid
// selection, while a value outside the enum's range, an unlisted source or a missing MIO board is
// not supported. The range tests depend on the enum's order. HwInputSource_NONE passes without a
// MIO board.
ErrorCode_t HwCtrl::testBoardInput(HwInputSource_t input) const
{
    if (input < HwInputSource_HDMI || input > HwInputSource_NONE) {
        return ErrorCode_NOT_SUPPORTED;
    }
    if (input <= HwInputSource_SPDIF) {
        return ErrorCode_INVALID_SELECTION;
    }
    if (input == HwInputSource_NONE) {
        return ErrorCode_NO_ERROR;
    }
    for (const HwInputSource_t accepted : kMioBoardInputs) {
        if (accepted == input) {
            return _mioPresent ? ErrorCode_NO_ERROR : ErrorCode_NOT_SUPPORTED;
        }
    }
    return ErrorCode_NOT_SUPPORTED;
}

// The return value repeats allowOut and is not a success flag: false means a digital source, for
// which the output is not allowed. The two ranges depend on the enum's order.
bool HwCtrl::getAllowDacOut(HwInputSource_t input, bool& allowOut)
{
    const bool digital = (input >= HwInputSource_SPDIF && input <= HwInputSource_AES2)
        || (input >= HwInputSource_OPTICAL && input <= HwInputSource_OPTICAL6);
    allowOut = !digital;
    return allowOut;
}

// The answer is the same for every source; the input is only traced.
void HwCtrl::getSpdifConfig(HwInputSource_t input, UINT8& mfr, UINT8& daeInput) const
{
    qelTrace(qelTrace_SYSTEM, "HwCtrl::getSpdifConfig(%d)\n", input);
    mfr = 2;
    daeInput = 1;
}

// Reads the receiver's rate and remembers it in _lastDirRate, which getDirLockState uses to judge
// a lost lock. Status bits of 5 give the 96 kHz code. Without a MIO board the rate is reported as
// 48 kHz and the remembered one is left alone. A caller that needs the old rate must copy it
// first.
UINT16 HwCtrl::getDirRate(UINT8& rate)
{
    if (!_mioPresent) {
        rate = HW_ADC_48kHz;
        return ErrorCode_NO_ERROR;
    }
    UINT8 rstat = 0;
    const ErrorCode_t err = cs42528_get(CS42528_REG_RSTAT, &rstat);
    rate = kDirRateCode[rstat & kRstatRateMask];
    if (rate != _lastDirRate) {
        qelTrace(qelTrace_SYSTEM, "HwCtrl::getDirRate:sample rate = %d\r\n", rate);
    }
    _lastDirRate = rate;
    return err;
}

// Polls the receiver's lock and hides brief losses. Besides reporting, each call that finds a lock
// also advances the secondary output's start sequence, so that sequence stands still unless this
// is called regularly. The parameter has no effect.
bool HwCtrl::getDirLockState(bool now)
{
    (void)now;
    if (!_mioPresent) {
        return false;
    }
    UINT8 ints = 0;
    if (cs42528_get(CS42528_REG_INTS, &ints) != ErrorCode_NO_ERROR) {
        ints = kIntsFailedRead;
    }
    bool locked = (ints & (kIntsError | kIntsUnlock)) == 0;
    // While a loss is being suppressed, _dirLocked stays true although the status says unlocked,
    // so the next poll comes here again and repeats the test.
    if (locked != _dirLocked) {
        // The error detail is read again on lock: the first read clears
        // what was latched while the receiver searched.
        UINT8 rerr = 0;
        (void)cs42528_get(CS42528_REG_RCVRCS, &rerr); // a failed read counts as no error bits
        if (locked) {
            (void)cs42528_get(CS42528_REG_RCVRCS, &rerr);
        }
        // A loss is ignored when none of the lock error bits is set and the measured rate has not
        // changed. If either differs, the unlock is reported.
        if (!locked && (rerr & kRerrLockBits) == 0) {
            // Must be copied before getDirRate, which overwrites _lastDirRate. Afterwards the
            // comparison would match every time and hide real losses.
            const UINT8 rateBefore = _lastDirRate;
            UINT8 rate = 0;
            (void)getDirRate(rate); // a failed read gives a rate that is compared like any other
            if (rate == rateBefore) {
                locked = true;
                qelTrace(qelTrace_CONSOLE, "%d: getDirLockState: unlock SUPPRESSED\n",
                    static_cast<int>(TIMER_getSystemTime()));
            }
        }
        // Compared again because the suppression may have turned the state back to locked, in
        // which case there is no change to trace.
        if (locked != _dirLocked) {
            qelTrace(qelTrace_SYSTEM, "%d: getDirLockState:data = 0x%02x, %s, rerr:0x%02x\n",
                static_cast<int>(TIMER_getSystemTime()), ints, locked ? "locked" : "unlocked", rerr);
        }
    }
    _dirLocked = locked;
    if (locked) {
        checkDacSlaveModeTimer();
    }
    return locked;
}

// Sets the receiver's master-frame ratio bits as far as the incoming rate allows. Locked at 48
// kHz, a request for 512 gives 0xC0, 256 gives 0x00 and others 0x40. At 64 to 96 kHz only 256 is
// told apart, and at 176 and 192 kHz the request is not used. Without a lock or a readable rate
// the bits are 0x40.
ErrorCode_t HwCtrl::setDirMFR(UINT8 mfr)
{
    UINT8 bits = 0x40;
    UINT8 rate = 0;
    if (getDirLockState(true) && getDirRate(rate) == ErrorCode_NO_ERROR) {
        switch (rate) {
        case HW_ADC_88kHz:
        case HW_ADC_96kHz:
        case HW_ADC_64kHz:
            bits = mfr == HW_MFR_256 ? 0x00 : 0x40;
            break;
        case HW_ADC_192kHz:
        case HW_ADC_176kHz:
            bits = 0x40;
            break;
        default:
            bits = mfr == HW_MFR_256 ? 0x00 : (mfr == HW_MFR_512 ? 0xC0 : 0x40);
            break;
        }
    }
    UINT8 reg = 0;
    (void)cs42528_get(CS42528_REG_CCTL, &reg); // the write below is what counts
    // Replaces the top two bits and keeps the rest, which setDaeInput wrote: 0x20 with ratio bits
    // 0xC0 becomes 0xE0.
    reg = static_cast<UINT8>((reg & ~kMfrBitsMask) | bits);
    (void)cs42528_set(CS42528_REG_CCTL, reg);
    qelTrace(qelTrace_SYSTEM, "HwCtrl::setDirMFR: = 0x%02x, reg:0x%02x, req mfr:%d, smpRate:%d\r\n", bits, reg,
        mfr, rate);
    return ErrorCode_NO_ERROR;
}

// Second half of the start that ssdmEnable(true) begins. When the first timer has run for 500 ms
// the serial port is toggled and a second 500 ms timer starts; when that one expires the local
// mute is lifted. Sound therefore returns about a second after the enable at the earliest, and
// later if the polls are sparse.
void HwCtrl::checkDacSlaveModeTimer()
{
    if (TIMER_TimeOutTimerIsEnabled(&_dacSlaveModeTimer) && TIMER_TimeOutTimerIsExpired(&_dacSlaveModeTimer)) {
        qelTrace(qelTrace_SYSTEM, "SAI M\n");
        (void)cs42528_set(CS42528_REG_MISC, 0); // a receiver that fails stays muted
        TIMER_Wait_ms(kSerialPortToggleMs);
        (void)cs42528_set(CS42528_REG_MISC, 1);
        TIMER_TimeOutTimerSet(&_dacUnmuteDelayTimer, kUnmuteDelayMs);
    }
    if (TIMER_TimeOutTimerIsEnabled(&_dacUnmuteDelayTimer) && TIMER_TimeOutTimerIsExpired(&_dacUnmuteDelayTimer)) {
        (void)ssdmLocalMute(false); // reported by the receiver's layer
    }
}

// The master and local mutes are separate flags sharing one register, which is written from both.
// With the master mute on, ssdmLocalMute(false) still writes 31, so neither caller can cancel the
// other's mute.
ErrorCode_t HwCtrl::ssdmMute(bool mute)
{
    _masterDirMute = mute;
    return cs42528_set(CS42528_REG_MUTE, _masterDirMute || _localDirMute ? kMuteAll : 0);
}

ErrorCode_t HwCtrl::ssdmLocalMute(bool mute)
{
    _localDirMute = mute;
    return cs42528_set(CS42528_REG_MUTE, _masterDirMute || _localDirMute ? kMuteAll : 0);
}

// The two directions differ in timing. Enabling only arms the timer and returns, leaving the work
// to checkDacSlaveModeTimer, so no error here does not mean the output is running. Disabling mutes
// and changes the mode before it returns.
ErrorCode_t HwCtrl::ssdmEnable(bool enable)
{
    if (enable) {
        qelTrace(qelTrace_CONSOLE, "ssdmEnable, timer 500\n");
        TIMER_TimeOutTimerSet(&_dacSlaveModeTimer, kSlaveModeDelayMs);
        return ErrorCode_NO_ERROR;
    }
    (void)ssdmLocalMute(true); // the mode write below is the result
    qelTrace(qelTrace_CONSOLE, "Both SAI and CX are masters\n");
    return cs42528_set(CS42528_REG_MISC, kSerialPortBothMasters);
}

// Writes the whole of port 0, so the caller must pass the state of all triggers. The analog switch
// and codec reset are on port 1 of the same expander and are not disturbed.
ErrorCode_t HwCtrl::setTriggers(UINT8 triggerBits)
{
    return pca9555_write(I2C_BUS_AUDIO_IO, PE_MIO, 0, PCA9555_OUTPUT_REG, triggerBits);
}

UINT16 HwCtrl::writeFPLEDs(UINT8 leds)
{
    if (!_fpPresent) {
        return ErrorCode_NOT_SUPPORTED;
    }
    // Held until the switch is closed again, for the same reason as in writeBackplaneMux. In
    // between, leds is inverted: 0x05 goes out as 0xFA, with the two requested LEDs low.
    const SlotLock lock;
    ErrorCode_t err = pca9546_write(BS_I2C_BUS, BS_SWITCH_BACKPLANE, BS_SLOT_FP_ON);
    // A 0 bit lights its LED.
    err = orErrors(
        err, pca9555_write(BS_I2C_BUS, BS_SLOT_EXPANDER, 0, PCA9555_OUTPUT_REG, static_cast<UINT8>(~leds)));
    return orErrors(err, pca9546_write(BS_I2C_BUS, BS_SWITCH_BACKPLANE, BS_SLOT_NONE1));
}

ErrorCode_t HwCtrl::SetDspResetState(bool isReset)
{
    driveLine(PROC_QDM_RESETn, isReset ? GPIO_QDM_IN_RESET : GPIO_QDM_OUT_OF_RESET);
    qelTrace(qelTrace_SYSTEM, "%s(%d)\n", "SetDspResetState", isReset);
    return ErrorCode_NO_ERROR;
}

// Checks once before waiting, so a timeout of 0 still gives the current state, unlike the waits
// built on waitForLevel.
bool HwCtrl::waitForNicA(UINT32 timeoutMs)
{
    if (getNicAState()) {
        return true;
    }
    for (UINT32 i = 0; i < timeoutMs; ++i) {
        TIMER_Wait_ms(1);
        if (getNicAState()) {
            return true;
        }
    }
    return false;
}

bool HwCtrl::getTmuteRequestState()
{
    return qelReadGpio(PROC_QDM_TMUTE_REQUEST) == 0;
}

bool HwCtrl::waitForIOReady(UINT32 timeoutMs)
{
    UINT32 reads = 0;
    const bool ready = waitForLevel(PROC_QDM_IORDY, 1, timeoutMs, reads);
    qelTrace(qelTrace_SYSTEM, "found ioReady %d after %d ms.\n", ready, static_cast<int>(reads));
    return ready;
}

// Decides how the VRX module is controlled. Where this holds, reset, wake-up and power are bits of
// one power MCU register. Elsewhere the reset is a GPIO line, setHmWakeBoot reports not supported
// and setHDMIPoweredStandby does nothing.
bool HwCtrl::vrxLinesOnPowerMcu() const
{
    return _bpId == 5 && _bpVersion >= 3;
}

ErrorCode_t HwCtrl::writeVrxConfig(UINT8 setBits, UINT8 clearBits)
{
    // The register is written whole, so the shadow supplies the bits the caller did not name: 0x10
    // with 0x20 set becomes 0x30. A bit given in both arguments ends up cleared. The shadow
    // changes even if the write fails, so the next write sends the wanted state again.
    _vrx430cfg_shadow = static_cast<UINT8>((_vrx430cfg_shadow | setBits) & ~clearBits);
    return writePowerMCU(PMCU_ADDR_WRITE_VRX_CONFIG, _vrx430cfg_shadow);
}

void HwCtrl::setHDMIResetState(int command)
{
    // Any command other than HW_ASSERT_RESET releases the module.
    const bool release = command != HW_ASSERT_RESET;
    setVrxGpioBuffers(true);
    if (vrxLinesOnPowerMcu()) {
        // Reported by writePowerMCU; the module's start shows whether it took.
        (void)writeVrxConfig(release ? VRX_CFG_REG_RESET_MASK : 0, release ? 0 : VRX_CFG_REG_RESET_MASK);
    } else {
        driveLine(PROC_HRSTn, release ? GPIO_VRX_OUT_OF_RESET : GPIO_VRX_IN_RESET);
    }
}

ErrorCode_t HwCtrl::setHmWakeBoot(bool setPinHI)
{
    if (!vrxLinesOnPowerMcu()) {
        return ErrorCode_NOT_SUPPORTED;
    }
    return writeVrxConfig(setPinHI ? VRX_CFG_REG_WAKEUP_MASK : 0, setPinHI ? 0 : VRX_CFG_REG_WAKEUP_MASK);
}

void HwCtrl::setHDMIPoweredStandby(bool keepPowered, bool wakeOnInt)
{
    if (!vrxLinesOnPowerMcu()) {
        return;
    }
    // The slave power bit works in reverse: keeping the module powered clears it. Both settings
    // are collected first and go out in a single write, so the module sees no state in between.
    UINT8 set = keepPowered ? 0 : VRX_CFG_REG_POWER_SLAVE_MASK;
    UINT8 clear = keepPowered ? VRX_CFG_REG_POWER_SLAVE_MASK : 0;
    // The second flag drives the power line (0x20), as the callers of old
    // meant it; 0x10 (wake on interrupt) is left as it is.
    if (wakeOnInt) {
        set |= VRX_CFG_REG_POWER_ON_MASK;
    } else {
        clear |= VRX_CFG_REG_POWER_ON_MASK;
    }
    (void)writeVrxConfig(set, clear); // reported by writePowerMCU
}

// While this is true the methods below answer without reading the module's pins: mute output
// inactive, module ready, and interrupts at the timer's pace.
bool HwCtrl::vrxHoldOff()
{
    // The hold-off lasts until the buffers are on again; its timer only
    // paces the interrupts reported meanwhile.
    return TIMER_TimeOutTimerIsEnabled(&_hmIntTimer);
}

bool HwCtrl::getHmuteOState()
{
    return !vrxHoldOff() && qelReadGpio(PROC_VRX_HMUTEOn) == 0;
}

bool HwCtrl::getHmIntState()
{
    if (vrxHoldOff()) {
        if (!TIMER_TimeOutTimerIsExpired(&_hmIntTimer)) {
            return false;
        }
        // Reporting the interrupt restarts the timer, so during the hold-off a true result is
        // given about once per 100 ms and is used up by whoever asks first.
        TIMER_TimeOutTimerSet(&_hmIntTimer, kVrxHoldOffMs);
        return true;
    }
    return qelReadGpio(PROC_VRX_HMINT) == 0;
}


bool HwCtrl::waitForHmInt(UINT32 timeoutMs)
{
    // During the hold-off this answers at once from the paced state and ignores the timeout, so a
    // caller looping on it gets no delay from here.
    if (vrxHoldOff()) {
        return getHmIntState();
    }
    UINT32 reads = 0;
    return waitForLevel(PROC_VRX_HMINT, 0, timeoutMs, reads);
}

bool HwCtrl::waitForHmuteO(UINT32 timeoutMs)
{
    if (vrxHoldOff()) {
        return false;
    }
    UINT32 reads = 0;
    return waitForLevel(PROC_VRX_HMUTEOn, 0, timeoutMs, reads);
}

bool HwCtrl::getHmRdyState()
{
    return vrxHoldOff() || qelReadGpio(PROC_VRX_HMRDY) == IO_VRX_HMRDY_ACTIVE_STATE;
}

bool HwCtrl::waitForHmRdy(UINT32 timeoutMs)
{
    // Reported as ready without waiting or tracing, so start-up code does not run into its timeout
    // during the hold-off.
    if (vrxHoldOff()) {
        return true;
    }
    UINT32 reads = 0;
    const bool ready = waitForLevel(PROC_VRX_HMRDY, IO_VRX_HMRDY_ACTIVE_STATE, timeoutMs, reads);
    qelTrace(qelTrace_SYSTEM | qelTrace_HDMI, "found hmRdy %d after %d ms.\n", ready, static_cast<int>(reads));
    return ready;
}
