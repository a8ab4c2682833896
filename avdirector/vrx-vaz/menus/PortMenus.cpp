// The VRX service menus of the module's ports: input configuration, output
// configuration (with a local audio output record that "implement" sends)
// and the monitor menu, which chooses the alert prints.
#include "MainApp.h"
#include "MenuWords.h"

#include "qelTrace.h"

#include <climits>

using namespace vazmenu;

namespace {

// How long toggleHotPlug holds the line low, in the timer's milliseconds.
constexpr UINT32 kHotPlugLowMs = 750;
constexpr UINT8 kEqLow = 1;
constexpr UINT8 kEqHigh = 5;
constexpr UINT8 kMuteOnNoPackets = 1;
// The bit of _alertSettings that makes the monitor menu show its output rows;
// MonitorMenu::outputChanges tests it.
constexpr UINT32 kAlertOutputChanges = 0x01000000;
// The drive range is signed but travels as one byte, so tmdsDrive packs it and OutputMenu::status
// casts it back through INT8.
constexpr int kTmdsDriveMin = -5;
constexpr int kTmdsDriveMax = 4;
constexpr long long kTmdsFreqMax = 300;

// Right-aligns the label in 30 columns. Rows that need a number in their syntax are printed
// directly with the same width, so a new width must be changed there too.
void item30(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", label, syntax);
}

void item25(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%25s: %s\n\r", label, syntax);
}

void item20(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", label, syntax);
}

const char* onOff(bool on)
{
    return on ? "On" : "Off";
}

// The audio sample rates as the output record codes them; "auxfreq" adds 0.
constexpr NamedValue kRates[]
    = {{"32", 1}, {"44", 2}, {"48", 3}, {"88", 4}, {"96", 5}, {"176", 6}, {"192", 7}};
// The codes from 1 to 7 match kRates, so a rate word means the same in "freq" and "auxfreq"; keep
// both tables in step.
constexpr NamedValue kAuxRates[]
    = {{"0", 0}, {"32", 1}, {"44", 2}, {"48", 3}, {"88", 4}, {"96", 5}, {"176", 6}, {"192", 7}};
constexpr NamedValue kPresent[] = {{"yes", 1}, {"no", 0}};
constexpr NamedValue kLayouts[] = {{"2", 0}, {"multi", 1}};
constexpr NamedValue kFormats[] = {{"spdif", 0}, {"i2s", 1}, {"dsd", 2}, {"hbr", 4}};
constexpr NamedValue kPreEmphasis[] = {{"pre", 0}, {"nopre", 1}, {"notpcm", 4}};
constexpr NamedValue kCopyright[] = {{"on", 0}, {"off", 1}};
// The codes do not follow the bit counts (17 is 12, 18 is 4), so a length has to go through this
// table and cannot be computed. The handlers narrow table values to UINT8, which holds every code
// here.
constexpr NamedValue kWordLengths[] = {{"max20", 0}, {"max24", 1}, {"16", 2}, {"17", 12}, {"18", 4}, {"19", 8},
    {"20", 10}, {"21", 13}, {"22", 5}, {"23", 9}, {"24", 11}};
// The video-mode codes of the module's status texts; "auto" lets it choose.
constexpr NamedValue kVideoModes[] = {{"auto", 0}, {"444", 2}, {"422", 3}};
constexpr NamedValue kColorSpaces[] = {{"auto", 0}, {"rgb", 1}, {"ycbcr", 2}};
constexpr NamedValue kColorDepths[] = {{"auto", 0}, {"8", 8}, {"10", 10}, {"12", 12}, {"16", 16}};
constexpr NamedValue kCecTvPower[] = {{"otp", 0}, {"on", 1}, {"tgl", 2}, {"off", 3}, {"sbbc", 4}, {"sb", 5}};
// These values are single bits, not running codes: MonitorMenu::output sets or clears them in the
// alert masks. The labels in MonitorMenu::show repeat the same bits and must change with them.
constexpr NamedValue kOutputAlerts[] = {{"video", 0x1}, {"audio", 0x2}, {"edid", 0x4}, {"ovc", 0x8}};

} // namespace

// ------------------------------------------------------------ input menu

struct InputMenu {
    using Command = MenuCommand<MainAppClass>;

    static ErrorCode_t status(MainAppClass& app, const Words& /*w*/)
    {
        app.displayMainInputStatus();
        return ErrorCode_NO_ERROR;
    }

    // Accepts 0 as well as the listed inputs, because inputCode turns 0 into the "none" code 254.
    // Input 2 becomes 2 + 8 = 10.
    static ErrorCode_t input(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, app._avxioNumInputs, n);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_select(inputCode(n));
        }
        return err;
    }

    // Switches one input's bit in the termination mask and leaves the others as read. The lower
    // limit is open, so zero and negative numbers pass the check and reach the write with the mask
    // unchanged.
    static ErrorCode_t termination(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        UINT32 on = 0;
        ErrorCode_t err = numberArg(w, 3, 1, LLONG_MIN, app._avxioNumInputs, n);
        if (err == ErrorCode_NO_ERROR) {
            // Both words are checked before the module is read or written, so a bad on/off word
            // changes nothing.
            err = wordArg(w, 3, 2, kOnOff, on);
        }
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        UINT16 mask = 0;
        (void)app._pAvxio->get_input_term_ctrl(mask);
        // An input below 1 names no bit: the mask goes back as it was.
        if (n >= 1 && n <= 16) {
            // Input 1 is bit 0, so input 3 gives 1U << 2 = 0x4. The bound of 16 keeps the bit
            // inside the UINT16 mask.
            setBits(mask, 1U << (n - 1), on == 1);
        }
        (void)app._pAvxio->set_input_term_ctrl(mask);
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t fast(MainAppClass& app, const Words& w)
    {
        // Without fast switching the command answers with the same error as an unknown word, in
        // line with the menu, which then leaves its row out.
        if (!app._avxioHasFastPortSwitching) {
            return ErrorCode_INVALID_SELECTION;
        }
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kOnOff, on);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_fast_sw_port(static_cast<UINT8>(on));
        }
        return err;
    }

    // An on/off word sent with `set`.
    template<ErrorCode_t (VrxDeviceClass::*set)(UINT8)> static ErrorCode_t onOffSet(MainAppClass& app, const Words& w)
    {
        // The setter is a template argument, so each instance is a plain function whose address
        // fits a MenuCommand row. A new on/off command needs only a table row if its setter takes
        // one UINT8.
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kOnOff, on);
        if (err == ErrorCode_NO_ERROR) {
            (void)(app._pAvxio->*set)(static_cast<UINT8>(on));
        }
        return err;
    }

    static ErrorCode_t eq(MainAppClass& app, const Words& w)
    {
        // Only the two ends can be chosen: "lo" sends 1 and "hi" sends 5.
        static constexpr NamedValue kLevels[] = {{"lo", kEqLow}, {"hi", kEqHigh}};
        UINT32 level = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kLevels, level);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_eq(static_cast<UINT8>(level));
        }
        return err;
    }

    // Pulls an input's hot-plug line low and leaves raising it to a timer event, so the console
    // does not wait out the 750 ms. Input 0 is refused here, as there is no line to pull for
    // "none".
    static ErrorCode_t toggleHotPlug(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 1, app._avxioNumInputs, n);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        // The same code goes to the module and into the timer event, so the event carries which
        // input to raise. Input 1 gives 9.
        const auto code = static_cast<UINT8>(n + kHdmiInputOffset);
        (void)app._pAvxio->set_input_port_hpd(code, 0);
        // The main loop raises the line again when the timer runs out.
        if (!app._pEventTimer->registerTimeout(kHotPlugLowMs, AppEvent_HPD_HI, 0, code, nullptr)) {
            // With no timer the line stays low until another toggle gets one. The handler still
            // returns no error, because it has already printed its own message.
            qelTrace(qelTrace_ERROR, "No timer free: raise the hot-plug line with tglhpd again.\n\r");
        }
        return ErrorCode_NO_ERROR;
    }

    // Takes a number and the fixed word "spkt". Anything up to 1 is accepted and every nonzero
    // number counts as on, so -3 sends 1 just as 1 does.
    static ErrorCode_t audioMute(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        ErrorCode_t err = numberArg(w, 3, 1, LLONG_MIN, 1, n);
        // numberArg has already made sure of three words, so w[2] can be read only after it
        // succeeds; the test on err must stay first.
        if (err == ErrorCode_NO_ERROR && w[2] != "spkt") {
            err = ErrorCode_INVALID_PARAMETER;
        }
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_audio_mute_condition(kMuteOnNoPackets, n != 0 ? 1 : 0);
        }
        return err;
    }

    // dispatch compares the words exactly and takes the first match, so each word should appear
    // once. "term" and "eq" work although drawInputConfigMenu does not list them, and "x" has no
    // row here.
    static constexpr Command kCommands[] = {
        {"status", &status},
        {"input", &input},
        {"term", &termination},
        {"fast", &fast},
        {"freerun", &onOffSet<&VrxDeviceClass::set_input_force_free_run>},
        {"eq", &eq},
        {"tglhpd", &toggleHotPlug},
        {"amute", &audioMute},
        {"noa_is_pcmp", &onOffSet<&VrxDeviceClass::set_input_no_audio_pkts_is_pcmp>},
        {"chsts", &onOffSet<&VrxDeviceClass::set_audio_ch_sts_chg_causes_hw_mute>},
    };
};

void MainAppClass::drawInputConfigMenu()
{
    // With any power mode other than 0 the menu draws nothing and hands over to the main menu.
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rInput Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "------------------------\n\r");
    item30("Input Status", "status");
    qelTrace(qelTrace_CONSOLE, "%30s: input 1:%d\n\r", "Input Select", _avxioNumInputs);
    // The same flag guards InputMenu::fast, so the row is shown exactly when the command is
    // accepted.
    if (_avxioHasFastPortSwitching) {
        item30("Fast Port Sw", "fast on|off");
    }
    item30("Set Free Run Mode", "freerun on|off");
    qelTrace(qelTrace_CONSOLE, "%30s: tglhpd [input 1:%d]\n\r", "Tgl Hot Plug Detect", _avxioNumInputs);
    item30("Set Audio Mute Condition", "amute 1:0 spkt");
    item30("No Audio Pkts is PCMP", "noa_is_pcmp on|off");
    item30("Audio ChSts Causes HW Mute", "chsts on|off");
    item30("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollInputConfigMenu()
{
    pollMenuLine(&MainAppClass::processInputConfigInput);
}

// Runs one typed line: menuLineStart gets it first and, when it returns true, nothing more is
// done. Otherwise the line is split, dispatched, and the resulting error handed to menuLineEnd
// with this menu's id.
void MainAppClass::processInputConfigInput(char* menuInput)
{
    if (menuLineStart(menuInput, &MainAppClass::drawInputConfigMenu, MenuList_INPUT_CONFIG)) {
        return;
    }
    // dispatch looks at the first word straight away, so the line must hold at least one word by
    // this point.
    menuLineEnd(dispatch(InputMenu::kCommands, *this, split(menuInput)), MenuList_INPUT_CONFIG);
}

// ----------------------------------------------------------- output menu

struct OutputMenu {
    using Command = MenuCommand<MainAppClass>;

    // The local audio record that the commands edit. The port number is 1-based and the array
    // 0-based, so port 1 is element 0, and _currentOutputAudioConfigPort must never be 0 here.
    static AVXIO_AudioOutputInfo_s& record(MainAppClass& app)
    {
        return app._avxioOutputAudioConfig[app._currentOutputAudioConfigPort - 1];
    }

    // Reads the module's settings into the local record and prints them. Edits not yet sent with
    // "implement" are overwritten by the read.
    static ErrorCode_t get(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->get_audio_output_config(record(app));
        app.displayOutputAudioConfig(app._currentOutputAudioConfigPort, record(app));
        return ErrorCode_NO_ERROR;
    }

    // Prints the local record without asking the module, so it can show edits that have not been
    // sent yet.
    static ErrorCode_t show(MainAppClass& app, const Words& /*w*/)
    {
        app.displayOutputAudioConfig(app._currentOutputAudioConfigPort, record(app));
        return ErrorCode_NO_ERROR;
    }

    // A value word of `table` stored in the record's `field`.
    template<UINT8 AVXIO_AudioOutputInfo_s::*field, const auto& table>
    static ErrorCode_t recordWord(MainAppClass& app, const Words& w)
    {
        // Only the local record changes; the module learns of it when "implement" runs. On a bad
        // word the field keeps its old value.
        UINT32 value = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, table, value);
        if (err == ErrorCode_NO_ERROR) {
            record(app).*field = static_cast<UINT8>(value);
        }
        return err;
    }

    // The record holds the channel count less one, with 0 kept for no aux channels: 2 is stored as
    // 1 and 8 as 7. A count of 1 would also come out as 0, so it is refused as a bad value.
    static ErrorCode_t auxChannels(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        ErrorCode_t err = numberArg(w, 2, 1, 0, 8, n);
        if (err == ErrorCode_NO_ERROR && n == 1) {
            err = ErrorCode_INVALID_PARAMETER;
        }
        if (err == ErrorCode_NO_ERROR) {
            record(app).aux_channel_cnt = static_cast<UINT8>(n == 0 ? 0 : n - 1);
        }
        return err;
    }

    // The map is read as hexadecimal, with or without "0x", so "10" means 16. Only the low byte is
    // stored: 0x1FF becomes 0xFF. A word that is not hexadecimal counts as a wrong form, not as a
    // bad value.
    static ErrorCode_t auxSpeakers(MainAppClass& app, const Words& w)
    {
        UINT32 map = 0;
        if (w.size() != 2 || !hex32(w[1], map)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        record(app).aux_spkr_map = static_cast<UINT8>(map & 0xFF);
        return ErrorCode_NO_ERROR;
    }

    // Unlike the speaker map this number is decimal. The limit of 255 is what makes the cast to
    // UINT8 lossless.
    static ErrorCode_t category(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, 255, n);
        if (err == ErrorCode_NO_ERROR) {
            record(app).chsts_category_code = static_cast<UINT8>(n);
        }
        return err;
    }

    // Sends the local record to the module. In multi-path mode it goes to one audio port by its
    // code; otherwise it is set without a port and then applied, and the set has to come before
    // the apply.
    static ErrorCode_t implement(MainAppClass& app, const Words& /*w*/)
    {
        if (app._avxioMultiPathModeActive) {
            (void)app._pAvxio->set_audio_output_config(app._avxioOutputAudioConfigPort, record(app));
        } else {
            (void)app._pAvxio->set_audio_output_config(record(app));
            (void)app._pAvxio->apply_audio_output_config();
        }
        return ErrorCode_NO_ERROR;
    }

    // Selects the port that the later port commands act on. The choice is kept twice: as the typed
    // number for printing and EDID requests, and as the module's code for the setters and status
    // reads. Both must be updated together.
    static ErrorCode_t outport(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 1, app._avxioNumOutputs, n);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        app._currentOutputPort = static_cast<UINT8>(n);
        // The codes are two apart: output 1 gives 2 * (1 + 7) = 16 and output 2 gives 18.
        app._avxioOutputPort = outputPortCode(n);
        // Outside multi-path mode one audio record serves all ports, so the first is used
        // whichever output was chosen.
        if (!app._avxioMultiPathModeActive) {
            app._currentOutputAudioConfigPort = 1;
        }
        app._avxioOutputAudioConfigPort = outputPortCode(app._currentOutputAudioConfigPort);
        return ErrorCode_NO_ERROR;
    }

    // Collects the selected port's state from the module and prints it. The read results are
    // ignored, so the structures start zeroed and `value` is cleared before each read; otherwise a
    // failed read could print the previous item's number under a new label.
    static ErrorCode_t status(MainAppClass& app, const Words& /*w*/)
    {
        const UINT8 port = app._avxioOutputPort;
        AVXIO_VideoOutputInfo_s video {};
        AVXIO_AudioOutputInfo_s audio {};
        AVXIO_AudioChannelStatus_s chsts {};
        (void)app._pAvxio->get_video_output_status(port, video);
        (void)app._pAvxio->get_audio_output_status(port, audio);
        (void)app._pAvxio->get_audio_output_channel_status(port, chsts);
        app.displayOutputVideoStatus(app._currentOutputPort, video);
        UINT8 value = 0;
        (void)app._pAvxio->get_output_tmds_drive_str(port, value);
        // The byte is a signed number: 0xFB prints as -5, which undoes the packing in tmdsDrive.
        qelTrace(qelTrace_CONSOLE, "%20s: %d\n\r", "TMDS Drive Str", static_cast<INT8>(value));
        value = 0;
        (void)app._pAvxio->get_output_force_5v_disable(port, value);
        qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "Force 5V Disabled", value != 0 ? "yes" : "no");
        value = 0;
        (void)app._pAvxio->get_output_plus5v_status(port, value);
        qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "+5V OutSts", value == 1 ? "ON" : "OFF");
        app.displayOutputAudioStatus(app._currentOutputPort, audio);
        // The channel status has been read in any case, but it is printed only for a nonzero audio
        // format.
        if (audio.audio_format != 0) {
            app.displayChannelStatusAudioData(chsts);
        }
        return ErrorCode_NO_ERROR;
    }

    // Starts a raw EDID request at index 0 and sets _displayAllEdid. Nothing is printed here, so
    // success means only that the command was taken.
    static ErrorCode_t allEdids(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->set_raw_edid_req(0, 0);
        app._displayAllEdid = true;
        return ErrorCode_NO_ERROR;
    }

    // EDID requests take the 0-based output index, not the port code that the setters use: output
    // 2 is sent as 1. The flag marks that a parsed EDID is to be displayed.
    static ErrorCode_t parsedEdid(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->set_parsed_edid_req(static_cast<UINT8>(app._currentOutputPort - 1), 0);
        app._displayParsedEdid = true;
        return ErrorCode_NO_ERROR;
    }

    // Uses the same 0-based index as parsedEdid, but sets no display flag.
    static ErrorCode_t rawEdid(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->set_raw_edid_req(static_cast<UINT8>(app._currentOutputPort - 1), 0);
        return ErrorCode_NO_ERROR;
    }

    // A value word of `table` sent with the selected port's `set`.
    template<ErrorCode_t (VrxDeviceClass::*set)(UINT8, UINT8), const auto& table>
    static ErrorCode_t portWord(MainAppClass& app, const Words& w)
    {
        // Unlike recordWord this goes to the module at once, for the port last chosen with
        // "outport"; no "implement" is needed.
        UINT32 value = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, table, value);
        if (err == ErrorCode_NO_ERROR) {
            (void)(app._pAvxio->*set)(app._avxioOutputPort, static_cast<UINT8>(value));
        }
        return err;
    }

    // The limit of 300 does not fit a byte, which is why this value is sent as UINT16 while its
    // neighbours use UINT8.
    static ErrorCode_t tmdsFreq(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, kTmdsFreqMax, n);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_output_tmds_max_freq(app._avxioOutputPort, static_cast<UINT16>(n));
        }
        return err;
    }

    static ErrorCode_t tmdsDrive(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, kTmdsDriveMin, kTmdsDriveMax, n);
        // Masking keeps the two's complement byte of a negative strength: -5 becomes 0xFB and -1
        // becomes 0xFF, while 4 stays 4.
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_output_tmds_drive_str(app._avxioOutputPort, static_cast<UINT8>(n & 0xFF));
        }
        return err;
    }

    // Rows from "present" to "cswl" edit the local record, and the setter rows after "status" act
    // on the selected port directly. Several of those, such as "videomode", "tmdsfreq" and
    // "vmute", work without being listed by drawOutputConfigMenu. Tables passed as template
    // arguments need static storage, so a new one belongs with the constants above.
    static constexpr Command kCommands[] = {
        {"get", &get},
        {"show", &show},
        {"present", &recordWord<&AVXIO_AudioOutputInfo_s::audio_present, kPresent>},
        {"layout", &recordWord<&AVXIO_AudioOutputInfo_s::audio_layout, kLayouts>},
        {"freq", &recordWord<&AVXIO_AudioOutputInfo_s::sample_freq, kRates>},
        {"format", &recordWord<&AVXIO_AudioOutputInfo_s::audio_format, kFormats>},
        {"auxcc", &auxChannels},
        {"auxfreq", &recordWord<&AVXIO_AudioOutputInfo_s::aux_sample_freq, kAuxRates>},
        {"auxspkr", &auxSpeakers},
        {"cspre", &recordWord<&AVXIO_AudioOutputInfo_s::chsts_pre_emphasis_pcm, kPreEmphasis>},
        {"cscopy", &recordWord<&AVXIO_AudioOutputInfo_s::chsts_copyright, kCopyright>},
        {"cscat", &category},
        {"cswl", &recordWord<&AVXIO_AudioOutputInfo_s::chsts_word_length, kWordLengths>},
        {"implement", &implement},
        {"outport", &outport},
        {"status", &status},
        {"daedid", &allEdids},
        {"edid", &parsedEdid},
        {"rawedid", &rawEdid},
        {"videomode", &portWord<&VrxDeviceClass::set_output_video_mode, kVideoModes>},
        {"colorspace", &portWord<&VrxDeviceClass::set_output_color_space, kColorSpaces>},
        {"colordepth", &portWord<&VrxDeviceClass::set_output_color_depth, kColorDepths>},
        {"tmdsfreq", &tmdsFreq},
        {"tmdsds", &tmdsDrive},
        {"f5v", &portWord<&VrxDeviceClass::set_output_force_5v_disable, kYesNo>},
        {"cectv", &portWord<&VrxDeviceClass::set_output_cec_tv_pwr, kCecTvPower>},
        {"vmute", &portWord<&VrxDeviceClass::set_output_force_video_mute, kOnOff>},
        {"amute", &portWord<&VrxDeviceClass::set_output_force_audio_mute, kOnOff>},
        {"avmute", &portWord<&VrxDeviceClass::set_output_force_av_mute, kOnOff>},
        {"allowosd", &portWord<&VrxDeviceClass::set_output_allow_osd, kOnOff>},
    };
};

// Besides printing, this resets the audio record to port 1 outside multi-path mode, so that
// record() and the heading "For All Ports..." agree. Above the next dashed line are the audio
// record commands, below it those of the selected port.
void MainAppClass::drawOutputConfigMenu()
{
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    const char* dashes = "-------------------------\n\r";
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rOutput Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    item25("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    if (!_avxioMultiPathModeActive) {
        _currentOutputAudioConfigPort = 1;
        qelTrace(qelTrace_CONSOLE, "For All Ports...\n\r");
    } else {
        qelTrace(qelTrace_CONSOLE, "For Selected Port...\n\r");
    }
    item25("Get Rptr Output Config", "get");
    // Printed directly rather than through item25 because it adds an empty line before the record
    // commands.
    qelTrace(qelTrace_CONSOLE, "%25s: show\n\r\n\r", "Show Current Config");
    item25("Audio Present", "present yes|no");
    item25("Audio Layout", "layout 2|multi");
    item25("Audio Frequency", "freq 32|44|48|88|96|176|192");
    item25("Audio Format", "format spdif|i2s|dsd|hbr");
    item25("Aux Channel Count", "auxcc 0|2:8");
    item25("Aux Freq", "auxfreq 0|32|44|48|88|96|176|192");
    item25("Aux Spkr Map", "auxspkr 0x00:0xFF");
    item25("ChanSts PreEmp/PCM", "cspre pre|nopre|notpcm");
    item25("ChSts Copyright", "cscopy on|off");
    item25("ChSts Category Code", "cscat 0:255");
    item25("CsSts Word Length", "cswl max20|max24|16:24");
    item25("Implement Settings", "implement");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    qelTrace(qelTrace_CONSOLE, "For Selected Port...\n\r");
    qelTrace(qelTrace_CONSOLE, "Output Port %d currently selected\n\r", _currentOutputPort);
    qelTrace(qelTrace_CONSOLE, "%25s: outport 1:%d\n\r", "Select Output Port", _avxioNumOutputs);
    item25("Port Status", "status");
    item25("EDID Status", "edid");
    item25("Request Raw EDID Status", "rawedid");
    item25("Req Dump All EDID Status", "daedid");
    // The limits come from the constants that tmdsDrive checks, so the printed range cannot drift
    // from the accepted one.
    qelTrace(qelTrace_CONSOLE, "%25s: tmdsds %d:%d\n\r", "TMDS Drive Strength", kTmdsDriveMin, kTmdsDriveMax);
    // Read afresh at each drawing, so the row shows the module's setting for the selected port
    // next to the command that changes it.
    UINT8 disabled = 0;
    (void)_pAvxio->get_output_force_5v_disable(_avxioOutputPort, disabled); // a failed read shows "no"
    qelTrace(qelTrace_CONSOLE, "%25s: f5v yes|no  >%s\n\r", "Force 5V to be Disabled", disabled != 0 ? "yes" : "no");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollOutputConfigMenu()
{
    pollMenuLine(&MainAppClass::processOutputConfigInput);
}

void MainAppClass::processOutputConfigInput(char* menuInput)
{
    // A true result means the line needs no command, so it must not reach dispatch.
    if (menuLineStart(menuInput, &MainAppClass::drawOutputConfigMenu, MenuList_OUTPUT_CONFIG)) {
        return;
    }
    menuLineEnd(dispatch(OutputMenu::kCommands, *this, split(menuInput)), MenuList_OUTPUT_CONFIG);
}

// ---------------------------------------------------------- monitor menu

struct MonitorMenu {
    using Command = MenuCommand<MainAppClass>;

    // Reads the mask last stored in _alertSettings and does not ask the module; drawMonConfigMenu
    // refreshes it. The menu text and "show" share this test, so they list the output alerts under
    // the same condition.
    static bool outputChanges(const MainAppClass& app) { return (app._alertSettings & kAlertOutputChanges) != 0; }

    static ErrorCode_t show(MainAppClass& app, const Words& /*w*/)
    {
        qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "Alert Events", onOff(app._enableAlertStatusDisplay));
        if (outputChanges(app)) {
            // The same bits as kOutputAlerts, with the labels to print in place of the command
            // words.
            static constexpr NamedValue kLabels[] = {{"Output Video Event", 0x1}, {"Output Audio Event", 0x2},
                {"Output EDID Event", 0x4}, {"Output OVC Event", 0x8}};
            for (const NamedValue& row : kLabels) {
                // Output 1's mask can stand for both outputs here because MonitorMenu::output
                // copies it to output 2 after each change.
                qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", row.word, onOff((app._alertOutput1Settings & row.value) != 0));
            }
        }
        qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "HW Mute Events", onOff(app._enableHwAudioMuteDisplay));
        return ErrorCode_NO_ERROR;
    }

    // Display and processing of alerts are switched together, so "alert off" stops both flags and
    // not just the prints.
    static ErrorCode_t alert(MainAppClass& app, const Words& w)
    {
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kOnOff, on);
        if (err == ErrorCode_NO_ERROR) {
            app._enableAlertStatusDisplay = on == 1;
            app._enableAlertProcessing = on == 1;
        }
        return err;
    }

    // Switches one kind of output alert, for example "output video off", which turns a mask of 0xF
    // into 0xE. It does not test outputChanges, so the command is accepted even while its menu row
    // is hidden.
    static ErrorCode_t output(MainAppClass& app, const Words& w)
    {
        UINT32 bit = 0;
        UINT32 on = 0;
        ErrorCode_t err = wordArg(w, 3, 1, kOutputAlerts, bit);
        if (err == ErrorCode_NO_ERROR) {
            // The bit and the on/off word are both known before the mask is touched, so a
            // half-correct line leaves it alone.
            err = wordArg(w, 3, 2, kOnOff, on);
        }
        if (err == ErrorCode_NO_ERROR) {
            setBits(app._alertOutput1Settings, bit, on == 1);
            // One choice for both outputs.
            app._alertOutput2Settings = app._alertOutput1Settings;
        }
        return err;
    }

    // Changes only the program's own display flag; nothing is sent to the module.
    static ErrorCode_t hwMute(MainAppClass& app, const Words& w)
    {
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kOnOff, on);
        if (err == ErrorCode_NO_ERROR) {
            app._enableHwAudioMuteDisplay = on == 1;
        }
        return err;
    }

    static constexpr Command kCommands[] = {
        {"show", &show},
        {"alert", &alert},
        {"output", &output},
        {"hwmute", &hwMute},
    };
};

void MainAppClass::drawMonConfigMenu()
{
    // The power check comes before the alert read, so in other power modes the module is not asked
    // and the stored mask stays as it is.
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    (void)_pAvxio->get_alert_config(_alertSettings); // a failed read keeps the mask known
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rMonitor Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "------------------------\n\r");
    qelTrace(qelTrace_CONSOLE, "Some Current Settings...\n\r");
    qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "Alert Events", onOff(_enableAlertStatusDisplay));
    qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", "HW Mute Events", onOff(_enableHwAudioMuteDisplay));
    qelTrace(qelTrace_CONSOLE, "------------------------\n\r");
    item20("Show Monitor Config", "show");
    item20("Alert Event Display", "alert on|off");
    // Depends on the mask read at the top of this function, so that read has to stay ahead of this
    // test.
    if (MonitorMenu::outputChanges(*this)) {
        item20("Output Display", "output video|audio|edid|ovc on|off");
    }
    item20("HW Mute Display", "hwmute on|off");
    item20("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollMonConfigMenu()
{
    pollMenuLine(&MainAppClass::processMonConfigInput);
}

// Follows the same path as the other two menus: menuLineStart, then dispatch over this menu's
// table, then menuLineEnd with the error. The menu id given at both ends must be this menu's own.
void MainAppClass::processMonConfigInput(char* menuInput)
{
    if (menuLineStart(menuInput, &MainAppClass::drawMonConfigMenu, MenuList_MON_CONFIG)) {
        return;
    }
    menuLineEnd(dispatch(MonitorMenu::kCommands, *this, split(menuInput)), MenuList_MON_CONFIG);
}
