// The console words that select inputs (handle_input_commands). They act
// only while the unit is on or coming on; while it goes to standby with no
// input, a word is remembered as the input for the next fast start.
#include "SysUi.h"

#include "AvxioCec.h"
#include "ConsoleNumbers.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kConsumed = 0;
// Returned when the power state keeps a word from acting, also when that word was just remembered
// for the next fast start.
constexpr int kForward = 1;
constexpr UINT32 kDelayedInputChangeMs = 3000;
// Used by "a1" and "a2" without a number. The converter words fall back on _ALSARate instead.
constexpr int kDefaultAdcRate = 48000;
// Highest number accepted in each of the two families. The short words c1-c3 and o1-o3 reach only
// the first three.
constexpr int kNumberedInputs = 6;

// The number right behind the word's `length` compared characters.
bool numberAfter(const char* text, std::size_t length, int& value)
{
    // False covers both a missing number and one that cannot be read. Callers that treat the two
    // differently ask absentAt as well.
    return consolenumbers::decimalAt(text, length, &value);
}

const char* errorText(INT16 error, char* buffer)
{
    // The input selection reports an INT16 where toStr wants an ErrorCode_t. The text may lie in
    // the caller's buffer, so that buffer has to live until the trace is done.
    return toStr(static_cast<ErrorCode_t>(error), buffer);
}

// The converter-path words: their input, their lines and where their rate
// number starts.
struct ConverterWord {
    const char* word;
    // Equal to the length of the word: in "usb44100" the rate starts at 3.
    std::size_t rateAt;
    SysInputSource_t input;
    const char* shown; // in "Input %s at srate %d."
    const char* named; // the input's name after "SysInputSource_"
};
// converterInputWord takes the Bluetooth row by its index, 2, so rows may be added at the end but
// not before it.
constexpr ConverterWord kConverterWords[] = {
    {"usb", 3, SysInputSource_USB, "USB", "USB"},
    {"zaph", 4, SysInputSource_ZAPH, "ZAPH", "ZAPH"},
    {"bt", 2, SysInputSource_BLUETOOTH, "BlueTooth", "BLUETOOTH"},
    {"i2s", 3, SysInputSource_I2S, "I2S", "I2S"},
};

} // namespace

// The numbered digital families: coaxial S/PDIF and optical.
struct InputFamilyWord {
    const char* word;
    // The family's inputs must follow one another in the enum, because number n is computed as
    // first + n - 1.
    SysInputSource_t first;
    const char* name; // as the lines and the inputs' names write it
};
constexpr InputFamilyWord kSpdifFamily {"spdif", SysInputSource_SPDIF1, "SPDIF"};
constexpr InputFamilyWord kOpticalFamily {"optical", SysInputSource_OPTICAL1, "OPTICAL"};

// Several words share a handler, which looks at the text again to tell them apart. The single
// letters "n", "a" and "b" are compared whole, so they do not catch longer words that begin with
// the same letter.
ConsoleWords SysUiClass::inputWords()
{
    static const ConsoleWord kWords[] = {
        {"arc", 3, &SysUiClass::arcInputWord},
        {"xar", 3, &SysUiClass::fakeArcInputWord},
        {"earc", 4, &SysUiClass::earcInputWord},
        {"tv", 2, &SysUiClass::tvInputWord},
        {"h1", 2, &SysUiClass::hdmiInputWord},
        {"h2", 2, &SysUiClass::hdmiInputWord},
        {"h3", 2, &SysUiClass::hdmiInputWord},
        {"h4", 2, &SysUiClass::hdmiInputWord},
        {"h5", 2, &SysUiClass::hdmiInputWord},
        {"h6", 2, &SysUiClass::hdmiInputWord},
        {"h7", 2, &SysUiClass::hdmiInputWord},
        {"h8", 2, &SysUiClass::hdmiInputWord},
        {"h9", 2, &SysUiClass::hdmiInputWord},
        {"none", 4, &SysUiClass::noInputWord},
        {"n", CONSOLE_WHOLE, &SysUiClass::noInputWord},
        {"vnone", 5, &SysUiClass::noVideoInputWord},
        {"sng", 3, &SysUiClass::sngInputWord},
        {"a", CONSOLE_WHOLE, &SysUiClass::analogInputWord},
        {"a1", 2, &SysUiClass::analogInputWord},
        {"a2", 2, &SysUiClass::analogInputWord},
        {"spdif", 5, &SysUiClass::spdifInputWord},
        {"c1", 2, &SysUiClass::spdifInputWord},
        {"c2", 2, &SysUiClass::spdifInputWord},
        {"c3", 2, &SysUiClass::spdifInputWord},
        {"optical", 7, &SysUiClass::opticalInputWord},
        {"o1", 2, &SysUiClass::opticalInputWord},
        {"o2", 2, &SysUiClass::opticalInputWord},
        {"o3", 2, &SysUiClass::opticalInputWord},
        {"aes", 3, &SysUiClass::aesInputWord},
        {"usb", 3, &SysUiClass::converterInputWord},
        {"zaph", 4, &SysUiClass::converterInputWord},
        {"b", CONSOLE_WHOLE, &SysUiClass::converterInputWord},
        {"bt", 2, &SysUiClass::converterInputWord},
        {"i2s", 3, &SysUiClass::converterInputWord},
    };
    return kWords;
}

// Each input handler calls this before anything else and returns kForward when it is false.
// Besides answering, it may store the fast-start input; the answer is false in that case too, so
// nothing is selected now.
bool SysUiClass::inputWordsObeyed(const char* str)
{
    if (_avrPowerState == AvrPowerState_ON || _avrPowerState == AvrPowerState_STANDBY_to_ON) {
        return true;
    }
    // The remembered input must still be NONE, so the first input typed on the way to standby is
    // kept and later ones do not replace it.
    if (_avrPowerState == AvrPowerState_ON_to_STANDBY && _avCtrl->getAudioInput() == SysInputSource_NONE
        && _fastStartInputSource == SysInputSource_NONE) {
        const SysInputSource_t input = strToSysInputSource(str);
        // SysInputSource_Count is the answer for text that names no input, which must not be
        // stored.
        if (input != SysInputSource_Count) {
            _fastStartInputSource = input;
            qelTrace(qelTrace_CONSOLE, "%s _fastStartInputSource:%d\n", "handle_input_commands",
                static_cast<int>(input));
        }
    }
    return false;
}

// With the any-device value the timer cancels every slot of this event, whatever its information,
// so the 0 filters nothing. Without the call, a change scheduled by "tv" or an HDMI word could
// come due up to three seconds later and replace the input just chosen.
void SysUiClass::cancelDelayedInputChange()
{
    _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
}

// Shared ending of the analog, S/PDIF, optical, AES and converter words. It also runs when the
// selection returned an error, but not when the argument was rejected.
void SysUiClass::afterConverterSelection()
{
    cecTakeBackAmpAudio();
    cancelDelayedInputChange();
}

int SysUiClass::arcInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // ARC can be selected only while it is active. A pending delayed change is dropped in either
    // case.
    if (_arcActive) {
        qelTrace(qelTrace_CONSOLE, "ARC input selected.");
        qelTrace(qelTrace_CONSOLE, "\033[31m(must have test point VRX-SPDIF_MC to JP-1 center post connected)\033[0m\r\n");
        (void)_avCtrl->setAudioInput(SysInputSource_ARC); // the selection traces its failure
    } else {
        qelTrace(qelTrace_CONSOLE, "ARC input NOT AVAILABLE.");
    }
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::fakeArcInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // Selects S/PDIF input 4 without looking at _arcActive, so it works when "arc" would answer
    // that the input is not available.
    qelTrace(qelTrace_CONSOLE, "fake ARC input selected.");
    qelTrace(qelTrace_CONSOLE, "\033[31m(must have test point VRX-SPDIF_MC to JP-1 center post connected)\033[0m\r\n");
    (void)_avCtrl->setAudioInput(SysInputSource_SPDIF4);
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::earcInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // The eARC link must be connected; the sound is then taken from the HDMI TV input.
    if (_earcRxLinkSts == AVXIO_EArcLink_CONNECTED) {
        qelTrace(qelTrace_CONSOLE, "eARC input selected.");
        (void)_avCtrl->setAudioInput(SysInputSource_HDMI_TV);
    } else {
        qelTrace(qelTrace_CONSOLE, "eARC input NOT AVAILABLE.");
    }
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::tvInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // In delayed mode nothing is selected here; an event is scheduled three seconds ahead. Its
    // information is SysInputSource_Count, which is no real input and so differs from the values
    // hdmiInputWord sends.
    if (_delayedInputChange) {
        (void)_pEventTimer->registerTimeout(kDelayedInputChangeMs, AppEvent_DELAYED_INPUT_CHANGE, 0,
            static_cast<UINT32>(SysInputSource_Count), nullptr);
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Input TV\r\n");
    selectTvInput();
    // System audio mode is forced on only when the amplifier role is enabled in the CEC mask and
    // the mode is not on already.
    if ((_cecEnableMask & AVXIO_CEC_ENABLE_AMP_msk) != 0 && !_amp_system_audio_mode_on) {
        cecForceSysAudioMode(true);
    }
    return kConsumed;
}

int SysUiClass::hdmiInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // The table lets only "h1" to "h9" through, so this is 1 to 9 without a further check.
    const int n = str[1] - '0';
    // The words go up to nine whatever the hardware has. With four inputs, "h5" is consumed
    // without a message or a change.
    if (_avCtrl->getNumHdmiInputs() < n) {
        return kConsumed;
    }
    // Relies on consecutive enum values: "h3" becomes SysInputSource_HDMI1 + 2.
    const auto input = static_cast<SysInputSource_t>(SysInputSource_HDMI1 + n - 1);
    if (_delayedInputChange) {
        (void)_pEventTimer->registerTimeout(
            kDelayedInputChangeMs, AppEvent_DELAYED_INPUT_CHANGE, 0, static_cast<UINT32>(input), nullptr);
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Input HDMI %d.\r\n", n);
    (void)_avCtrl->setAudioInput(input);
    cecTakeBackSysAudio();
    return kConsumed;
}

// Clears audio and video together; "vnone" clears the video input and leaves the audio playing.
int SysUiClass::noInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    qelTrace(qelTrace_CONSOLE, "Input NONE.\r\n");
    (void)_avCtrl->setAudioInput(SysInputSource_NONE);
    (void)_avCtrl->setVideoInput(SysInputSource_NONE);
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::noVideoInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    qelTrace(qelTrace_CONSOLE, "Video Input NONE.\r\n");
    (void)_avCtrl->setVideoInput(SysInputSource_NONE);
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::sngInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    qelTrace(qelTrace_CONSOLE, "SNG input config.  Clocks but no data, 48 kHz.\r\n");
    (void)_avCtrl->setAudioInput(SysInputSource_SNG);
    cancelDelayedInputChange();
    return kConsumed;
}

int SysUiClass::analogInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // The bare letter takes the plain selection of analog 1. "a1" and "a2" go through setAdcInput,
    // which also receives a rate.
    if (str[1] == '\0') {
        qelTrace(qelTrace_CONSOLE, "a1, Input stereo analog 1, 48 kHz.\r\n");
        (void)_avCtrl->setAudioInput(SysInputSource_ANALOG1);
    } else {
        int rate = kDefaultAdcRate;
        const bool parsed = numberAfter(str, 2, rate);
        // A missing rate falls back to 48000, but text that is no number stops here, before the
        // input or a pending change is touched. "a144100" is analog 1 at 44100 Hz.
        if (!parsed && !consolenumbers::absentAt(str, 2)) {
            // The precision prints just the two characters of the word, without the argument that
            // could not be read.
            qelTrace(qelTrace_CONSOLE, "Usage: %.2s [rate], a decimal rate in Hz.\r\n", str);
            return kConsumed;
        }
        const SysInputSource_t input = str[1] == '1' ? SysInputSource_ANALOG1 : SysInputSource_ANALOG2;
        if (input == SysInputSource_ANALOG1) {
            if (parsed) {
                qelTrace(qelTrace_CONSOLE, "a1, Input stereo analog 1, %d Hz.\r\n", rate);
            } else {
                qelTrace(qelTrace_CONSOLE, "a1, Input stereo analog 1, 48 kHz.\r\n");
            }
        }
        (void)_avCtrl->setAdcInput(input, static_cast<unsigned>(rate), 2);
    }
    afterConverterSelection();
    return kConsumed;
}

// Takes both spellings of a family, the full word with an optional number and the short letter and
// digit, and brings them to one number n. "spdif" alone means input 1, and "spdif3" and "c3" mean
// the same input.
int SysUiClass::selectNumberedInput(const char* str, const InputFamilyWord& family)
{
    int n = 1;
    // Two characters are compared because "optical" and "o1" share the first one. "o1" differs at
    // the second, where the family word has 'p'.
    if (str[0] != family.word[0] || str[1] != family.word[1]) {
        n = str[1] - '0'; // c1-c3, o1-o3
    } else if (!numberAfter(str, std::strlen(family.word), n)) {
        // Something stands behind the word but is not a number. It is reported as typed and
        // selects nothing.
        if (!consolenumbers::absentAt(str, std::strlen(family.word))) {
            qelTrace(qelTrace_ERROR, "%s input %s is not supported.\n", family.name, str + std::strlen(family.word));
            return kConsumed;
        }
        n = 1;
    }
    // Must come before the enum arithmetic: "spdif7" or "spdif0" would otherwise land on an input
    // outside the family.
    if (n < 1 || n > kNumberedInputs) {
        qelTrace(qelTrace_ERROR, "%s input %d is not supported.\n", family.name, n);
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Input %s %d.\r\n", family.name, n);
    const INT16 error = _avCtrl->setAudioInput(static_cast<SysInputSource_t>(family.first + n - 1));
    // A refused selection is traced, yet the word still counts as consumed and the shared ending
    // still runs.
    if (error != 0) {
        char text[QEL_ERROR_TEXT_SIZE];
        qelTrace(qelTrace_ERROR, "setAudioInput(SysInputSource_%s%d) returns error 0x%x (%s)\n", family.name, n,
            static_cast<unsigned>(error), errorText(error, text));
    }
    afterConverterSelection();
    return kConsumed;
}

int SysUiClass::spdifInputWord(char* str)
{
    // The power check comes first, so a word typed in standby prints no complaint about its
    // number.
    return inputWordsObeyed(str) ? selectNumberedInput(str, kSpdifFamily) : kForward;
}

int SysUiClass::opticalInputWord(char* str)
{
    return inputWordsObeyed(str) ? selectNumberedInput(str, kOpticalFamily) : kForward;
}

int SysUiClass::aesInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    qelTrace(qelTrace_CONSOLE, "Input AES.\r\n");
    // There is one AES input, so text behind the word is not looked at.
    const INT16 error = _avCtrl->setAudioInput(SysInputSource_AES1);
    if (error != 0) {
        char text[QEL_ERROR_TEXT_SIZE];
        qelTrace(qelTrace_ERROR, "setAudioInput(SysInputSource_AES1) returns error 0x%x (%s)\n",
            static_cast<unsigned>(error), errorText(error, text));
    }
    afterConverterSelection();
    return kConsumed;
}

int SysUiClass::converterInputWord(char* str)
{
    if (!inputWordsObeyed(str)) {
        return kForward;
    }
    // "b" alone is Bluetooth at the current rate.
    const ConverterWord* word = &kConverterWords[2];
    // "b" matches no row, as even "bt" is longer, and so keeps the Bluetooth row set above. No
    // word is the beginning of another, so at most one row matches.
    for (const ConverterWord& w : kConverterWords) {
        if (std::strncmp(str, w.word, std::strlen(w.word)) == 0) {
            word = &w;
        }
    }
    // Starts from the current ALSA rate, which the traces and the selection below then use when no
    // number was typed.
    int rate = _ALSARate;
    // Without a number the ALSA rate stands; a rate that cannot be read
    // selects nothing.
    if (!numberAfter(str, word->rateAt, rate) && !consolenumbers::absentAt(str, word->rateAt)) {
        qelTrace(qelTrace_CONSOLE, "Usage: %s [rate], a decimal rate in Hz.\r\n", word->word);
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Input %s at srate %d.\r\n", word->shown, rate);
    // The rate passed here applies to this selection; _ALSARate itself is not assigned in this
    // handler.
    const ErrorCode_t error = _avCtrl->setAdcInput(word->input, static_cast<unsigned>(rate), 2);
    if (error != ErrorCode_NO_ERROR) {
        char text[QEL_ERROR_TEXT_SIZE];
        qelTrace(qelTrace_ERROR, "setAdcInput(SysInputSource_%s) returns error 0x%x (%s)\n", word->named,
            static_cast<unsigned>(error), toStr(error, text));
    }
    afterConverterSelection();
    return kConsumed;
}
