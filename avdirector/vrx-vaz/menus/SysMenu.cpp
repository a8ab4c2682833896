// The VRX service menus' system configuration menu (audio routing, audio
// to the host, eARC, activity LED, repeater and diagnostic commands) and
// the demonstration start-up, which resets the module, starts its
// application from the flash writer and loads an example configuration.
#include "MainApp.h"
#include "MenuWords.h"

#include "AvCtrl.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <climits>

using namespace vazmenu;

namespace {

// The shortest non-zero blink interval that led() accepts. Zero is allowed separately, and 1 to 49
// are refused.
constexpr long long kLedMinMs = 50;
// The upper limit has to stay at or below 304: led() sends the interval less 49 in a UINT8, so 300
// becomes 251, and 305 would become 256 and wrap to 0.
constexpr long long kLedMaxMs = 300;
// Shifts the accepted intervals so that 50 ms is sent as 1, which leaves 0 free for the separate
// zero setting.
constexpr long long kLedStepOffset = 49;
constexpr UINT32 kResetPulseMs = 100;
constexpr UINT32 kFlashWriterReadyMs = 1000;
constexpr UINT32 kStartAppSettleMs = 400;
constexpr UINT32 kApplicationReadyMs = 10000;
constexpr UINT32 kHmRdyPollMs = 10;
// waitForHmRdy strokes the watchdog at this spacing, give or take one poll, so the watchdog period
// has to be longer than this for a long wait to survive.
constexpr UINT32 kWatchdogFeedMs = 1000;
// The start-up treats releases up to 7 as the flash writer and releases from 9 as the application.
// Release 8 is neither: it is not sent the start command, and it is not configured if it turns up
// afterwards.
constexpr UINT8 kFlashWriterLastRelease = 7;
constexpr UINT8 kApplicationFirstRelease = 9;
constexpr UINT8 kParsedEdidFirstRelease = 46;
// Has to stay equal to the value of "extract_only" and "eo" in kRoutings, since the demonstration
// sends it without going through that table.
constexpr UINT8 kAudioRoutingExtractOnly = 5;
// A single flag bit, tested with a mask: any port map that has it set is held back, whatever its
// other bits are.
constexpr UINT16 kHdmiForumMapUnset = 0x8000;
// The same source value 1 reads as ARC on a module without eARC and as eARC on one with it, so
// status() picks the name by _avxioHasEarc.
constexpr UINT8 kSourceArc = 1;
constexpr UINT8 kSourceEarc = 1;

constexpr NamedValue kOnOff10[] = {{"on", 1}, {"off", 0}};
constexpr NamedValue kDriveStrengths[] = {{"auto", 0}, {"low", 1}, {"med", 2}, {"hi", 3}};
// Long and short words share a value, so "ar extract_insert" and "ar ei" both send 4. A new
// routing needs both its entries here and its words in the menu text.
constexpr NamedValue kRoutings[] = {{"passthru", 3}, {"pt", 3}, {"extract_insert", 4}, {"ei", 4},
    {"extract_only", 5}, {"eo", 5}, {"extract_passthru", 6}, {"ep", 6}};
constexpr NamedValue kRepeaterConfigs[] = {{"both", 0}, {"primary", 1}, {"secondary", 2}};
// The numbers are the module's codes, not multiples, and they are not consecutive: "mclk 256x"
// sends 3, and no word sends 2.
constexpr NamedValue kMasterClocks[] = {{"128x", 1}, {"256x", 3}, {"384x", 4}, {"512x", 5}};
constexpr NamedValue kUnmuteDelays[] = {{"none", 0}, {"short", 1}, {"medium", 2}, {"long", 3}};
constexpr NamedValue kHostFormats[] = {{"i2s", 1}, {"spdif", 0}, {"dsd", 2}};
constexpr NamedValue kSources[] = {{"rx", 0}, {"earc", 1}};
// Here the word and the value sent are the same number. Values have to fit a UINT8, because send()
// narrows them.
constexpr NamedValue kMclkMax[] = {{"25", 25}, {"50", 50}, {"75", 75}, {"100", 100}};
constexpr NamedValue kEarcModes[] = {{"earc", 2}, {"none", 0}};

void item25(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%25s: %s\n\r", label, syntax);
}

void line25(const char* label, const char* text)
{
    qelTrace(qelTrace_CONSOLE, "%25s: %s\n\r", label, text);
}

// One short audio descriptor of the demonstration's EDID, as the module's
// legacy items take it (descriptor number 0 to 19).
struct DemoDescriptor {
    // Doubles as the index into the start-up's written[] array, which is not range-checked there,
    // so it must stay below AVXIO_EDID_AUDIO_DESCRIPTORS.
    UINT8 number;
    UINT8 format;
    UINT8 channels;
    UINT8 rates;
    UINT8 misc;
};

// Slots 0 to 7, written whether or not extended audio is asked for. The initialisers follow the
// field order of DemoDescriptor, so reordering the fields would silently change what is sent.
constexpr DemoDescriptor kDemoDescriptors[] = {
    {0, 1, 2, 127, 7}, {1, 1, 8, 127, 7}, {2, 2, 6, 7, 80}, {3, 7, 6, 30, 192},
    {4, 7, 8, 6, 192}, {5, 6, 6, 31, 192}, {6, 10, 8, 7, 0}, {7, 12, 8, 127, 0},
};
// Slots 8 to 16, written after the common ones when extended audio is asked for.
constexpr DemoDescriptor kDemoExtendedDescriptors[] = {
    {8, 15, 8, 30, 38}, {9, 15, 6, 31, 42}, {10, 15, 3, 15, 52}, {11, 15, 8, 30, 71},
    {12, 15, 6, 6, 82}, {13, 15, 1, 127, 89}, {14, 15, 1, 86, 103}, {15, 15, 9, 127, 111},
    {16, 11, 8, 127, 1},
};
// Slots 8 and 9 for the case without extended audio. They overlap the extended table, so just one
// of the two may be written in a run; the later one would overwrite the other's slots.
constexpr DemoDescriptor kDemoPlainDescriptors[] = {{8, 11, 8, 127, 1}, {9, 9, 6, 2, 0}};

} // namespace

// Handlers share one signature so that kCommands can hold them side by side. Most are stamped out
// from the templates below by naming a device setter, a value table and the conditions; commands
// with a numeric range or several arguments have a function of their own.
struct SysMenu {
    using Command = MenuCommand<MainAppClass>;

    static ErrorCode_t status(MainAppClass& app, const Words& /*w*/);

    // A command offered only while the module is powered on (and, where
    // `needs` says so, with more than one output or with eARC): otherwise
    // its word is unknown.
    enum Needs { kPowered = 1, kTwoOutputs = 2, kEarc = 4 };
    // Every bit set in needs must hold, and a bit that is clear passes, so needs of 0 is offered
    // at all times. For example, "rptr" asks for kPowered | kTwoOutputs: with power mode 0 and one
    // output the second test fails and the command is refused. Power mode 0 is the powered-on
    // state.
    template<unsigned needs> static bool offered(const MainAppClass& app)
    {
        return ((needs & kPowered) == 0 || app._avxioPowerMode == 0)
            && ((needs & kTwoOutputs) == 0 || app._avxioNumOutputs >= 2)
            && ((needs & kEarc) == 0 || app._avxioHasEarc);
    }

    // A value word of `table` sent with `set`.
    template<ErrorCode_t (VrxDeviceClass::*set)(UINT8), const auto& table, unsigned needs = 0>
    static ErrorCode_t send(MainAppClass& app, const Words& w)
    {
        // Tested before the arguments, so a command that is not offered gives the unknown-word
        // answer even when its value is wrong as well.
        if (!offered<needs>(app)) {
            return ErrorCode_INVALID_SELECTION;
        }
        UINT32 value = 0;
        // Expects two words with the value at index 1: "ar ei" looks up "ei" in kRoutings and
        // sends 4. The code returned to the menu tells whether the words were accepted; the
        // setter's own result is dropped.
        const ErrorCode_t err = wordArg(w, 2, 1, table, value);
        if (err == ErrorCode_NO_ERROR) {
            (void)(app._pAvxio->*set)(static_cast<UINT8>(value));
        }
        return err;
    }

    template<ErrorCode_t (VrxDeviceClass::*go)(), unsigned needs = 0>
    static ErrorCode_t apply(MainAppClass& app, const Words& /*w*/)
    {
        // These commands take no value, and the words are not looked at, so anything typed after
        // the command word is ignored.
        if (!offered<needs>(app)) {
            return ErrorCode_INVALID_SELECTION;
        }
        (void)(app._pAvxio->*go)();
        return ErrorCode_NO_ERROR;
    }

    template<ErrorCode_t (VrxDeviceClass::*set)(UINT32)> static ErrorCode_t parameter(MainAppClass& app, const Words& w)
    {
        UINT32 value = 0;
        // The count is tested first because w[1] does not exist on a one-word line. A word that is
        // not valid hex gives the same error as a wrong count.
        if (w.size() != 2 || !hex32(w[1], value)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        (void)(app._pAvxio->*set)(value);
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t earcLatency(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        // The 0 to 255 range is what makes the narrowing to UINT8 below lossless.
        const ErrorCode_t err = numberArg(w, 2, 1, 0, 255, n);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_earc_audio_latency(static_cast<UINT8>(n));
        }
        return err;
    }

    static ErrorCode_t led(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        // The valid values are 0 and 50 to 300, which is not one range. The call checks 0 to 300
        // and the next test takes out the gap, so 0 and 50 pass while 49 is refused.
        ErrorCode_t err = numberArg(w, 2, 1, 0, kLedMaxMs, n);
        if (err == ErrorCode_NO_ERROR && n != 0 && n < kLedMinMs) {
            err = ErrorCode_INVALID_PARAMETER;
        }
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_activity_led_blink_interval(static_cast<UINT8>(n == 0 ? 0 : n - kLedStepOffset));
        }
        return err;
    }

    static ErrorCode_t demo(MainAppClass& app, const Words& w)
    {
        long long input = 0;
        ErrorCode_t err = numberArg(w, 5, 1, LLONG_MIN, app._avxioNumInputs, input);
        // The ready check runs only after the number has been accepted, so a mistyped line is
        // answered with its own error rather than with HMRDY_NOT_READY.
        if (err == ErrorCode_NO_ERROR && !app.checkHMRDYandWakeup(false)) {
            err = ErrorCode_HMRDY_NOT_READY;
        }
        if (err == ErrorCode_NO_ERROR) {
            // The three flags are compared with a lower-case "y" exactly; any other word, "Y"
            // included, counts as no.
            app.demoStartupSequence(
                static_cast<UINT8>(input + kHdmiInputOffset), w[2] == "y", w[3] == "y", w[4] == "y");
        }
        return err;
    }

    // The conditions are chosen per entry: those without a needs argument, such as "mclk" or
    // "led", are not tested against the power mode here. A new command is added by a row in this
    // table; its help text is separate, in drawSysConfigMenu.
    static constexpr Command kCommands[] = {
        {"s", &status},
        {"ksvcache", &send<&VrxDeviceClass::set_ksv_caching, kOnOff10, kPowered>},
        {"audiodrvstr", &send<&VrxDeviceClass::set_audio_drive_strength, kDriveStrengths, kPowered>},
        {"ar", &send<&VrxDeviceClass::set_audio_routing, kRoutings, kPowered>},
        {"rptr", &send<&VrxDeviceClass::set_repeater_config, kRepeaterConfigs, kPowered | kTwoOutputs>},
        {"multipath", &send<&VrxDeviceClass::set_multipath_config, kOnOff10, kPowered | kTwoOutputs>},
        {"passmute", &send<&VrxDeviceClass::set_audio_mute_to_host_in_passthru, kOnOff10, kPowered>},
        {"is", &apply<&VrxDeviceClass::apply_sys_config, kPowered>},
        {"mclk", &send<&VrxDeviceClass::set_audio_mclk, kMasterClocks>},
        {"delay", &send<&VrxDeviceClass::set_audio_unmute_delay, kUnmuteDelays>},
        {"format", &send<&VrxDeviceClass::set_audio_format, kHostFormats>},
        {"src", &send<&VrxDeviceClass::set_audio_source, kSources, kEarc>},
        {"ia", &apply<&VrxDeviceClass::apply_audio_to_host_settings>},
        {"mclkmax", &send<&VrxDeviceClass::set_audio_mclk_max_freq_to_host, kMclkMax>},
        {"emode", &send<&VrxDeviceClass::set_earc_mode, kEarcModes>},
        {"elat", &earcLatency},
        {"led", &led},
        {"sd", &demo},
        {"dp1", &parameter<&VrxDeviceClass::set_diagnostic_param1>},
        {"dp2", &parameter<&VrxDeviceClass::set_diagnostic_param2>},
        {"xmd", &apply<&VrxDeviceClass::set_execute_main_diagnostic>},
        {"xo1", &apply<&VrxDeviceClass::set_execute_out1_diagnostic>},
        {"xo2", &apply<&VrxDeviceClass::set_execute_out2_diagnostic>},
    };
};

// Each value is set back to 0 before its read, because v is shared: without that, a failed read
// would show the previous item's value under the wrong label. The text calls also share the one
// buffer _str1, so each line is printed before the next text is asked for.
ErrorCode_t SysMenu::status(MainAppClass& app, const Words& /*w*/)
{
    VrxDeviceClass& vrx = *app._pAvxio;
    AvxioToStrClass& text = *app._pDisp;
    char* str = app._str1;
    // Failed reads show 0's texts.
    UINT8 v = 0;
    qelTrace(qelTrace_CONSOLE, "\n\rMisc Status\n\r");
    qelTrace(qelTrace_CONSOLE, "---------------------------\n\r");
    (void)vrx.get_ksv_caching(v);
    line25("KSV Caching", v == 1 ? "On" : "Off");

    qelTrace(qelTrace_CONSOLE, "\n\rSystem Audio Routing Status\n\r");
    qelTrace(qelTrace_CONSOLE, "---------------------------\n\r");
    v = 0;
    (void)vrx.get_audio_routing_status(v);
    line25("Audio Routing", text.get_audio_routing_str(v, str));
    v = 0;
    (void)vrx.get_repeater_config_status(v);
    line25("Audio Out", text.get_repeater_cfg_str(v, str));
    v = 0;
    (void)vrx.get_multipath_config_status(v);
    line25("MultiPath", v == 1 ? "On" : "Off");
    v = 0;
    (void)vrx.get_audio_mute_to_host_in_passthru(v);
    line25("Mute in Passthru", v == 1 ? "Enabled" : "Disabled");

    qelTrace(qelTrace_CONSOLE, "\n\rAudio to Host Status\n\r");
    qelTrace(qelTrace_CONSOLE, "--------------------\n\r");
    v = 0;
    (void)vrx.get_audio_mclk_status(v);
    line25("Audio MClk to Host", text.get_master_clock_str(v, str));
    v = 0;
    (void)vrx.get_audio_format_status(v);
    line25("Audio Format to Host", text.get_audio_format_str(v, str));
    v = 0;
    (void)vrx.get_audio_unmute_delay_status(v);
    line25("Unmute Delay", text.get_unmute_delay_str(v, str));
    UINT8 source = 0;
    (void)vrx.get_audio_source(source);
    // The eARC reads are made only on a module that has it. The first three lines show what is
    // configured, and those after the dashes show the status the module reports for the same
    // settings and the link.
    if (app._avxioHasEarc) {
        line25("Audio Source", source == 0 ? "Rx" : source == kSourceEarc ? "eARC" : "Unknown");
        v = 0;
        (void)vrx.get_earc_audio_latency(v);
        line25("eARC Latency", text.get_earc_latency_str(v, str));
        v = 0;
        (void)vrx.get_earc_mode(v);
        line25("eARC Mode", text.get_earc_mode_str(v, str));
        qelTrace(qelTrace_CONSOLE, "--------------------\n\r");
        v = 0;
        (void)vrx.get_earc_audio_latency_status(v);
        line25("eARC Latency Req Sts", text.get_earc_latency_str(v, str));
        v = 0;
        (void)vrx.get_earc_link_status(v);
        line25("eARC Link Sts", text.get_earc_link_str(v, str));
        v = 0;
        (void)vrx.get_earc_mode_status(v);
        line25("eARC Mode Sts", text.get_earc_mode_str(v, str));
    } else {
        // Without eARC a source of 1 means ARC, and any other value, a failed read's 0 included,
        // shows as Rx.
        line25("Audio Source", source == kSourceArc ? "ARC" : "Rx");
    }

    qelTrace(qelTrace_CONSOLE, "\n\rMisc Status\n\r");
    qelTrace(qelTrace_CONSOLE, "--------------------\n\r");
    v = 0;
    (void)vrx.get_ksv_caching(v);
    line25("KSV Caching", v == 1 ? "Enabled" : "Disabled");
    return ErrorCode_NO_ERROR;
}

void MainAppClass::drawSysConfigMenu()
{
    // The menu is not drawn while the module is not powered on; the user is put back in the main
    // menu instead.
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    const char* dashes = "-------------------------\n\r";
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rSystem Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    // The text here is kept by hand and is not built from kCommands, which also accepts words that
    // are not listed, such as "ksvcache", "rptr", "mclkmax" and "sd". A changed word or value has
    // to be edited in both places.
    item25("SysConfig Status", "s");
    item25("Set Activity LED Interval", "led 0|50:256 msec");
    item25("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    qelTrace(qelTrace_CONSOLE, "System Audio Routing\n\r");
    item25("Audio Routing", "ar [passthru pt]|[extract_insert ei]|[extract_only eo]|[extract_passthru ep]");
    item25("Passthru Mute", "passmute on|off");
    item25("Implement System", "is");
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    qelTrace(qelTrace_CONSOLE, "Audio to Host\n\r");
    item25("Master Clk Freq", "mclk 128x|256x|384x|512x");
    item25("Data Format", "format i2s|spdif|dsd");
    item25("Un-mute Delay", "delay none|short|medium|long");
    if (_avxioHasEarc) {
        item25("Source of Audio", "src rx|earc");
    }
    item25("Implement Above Audio", "ia");
    if (_avxioHasEarc) {
        qelTrace(qelTrace_CONSOLE, "%s", dashes);
        qelTrace(qelTrace_CONSOLE, "eARC Config\n\r");
        item25("eARC Mode", "emode earc|none");
        item25("eARC Latency", "elat 0:255");
    }
    qelTrace(qelTrace_CONSOLE, "%s", dashes);
    qelTrace(qelTrace_CONSOLE, "Diagnostic Command\n\r");
    item25("Parameter 1", "dp1 0x00000000:0xffffffff");
    item25("Parameter 2", "dp2 0x00000000:0xffffffff");
    item25("Execute Main Diagnostic", "xmd");
    item25("Execute Output 1 Diag", "xo1");
    item25("Execute Output 2 Diag", "xo2");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollSysConfigMenu()
{
    pollMenuLine(&MainAppClass::processSysConfigInput);
}

void MainAppClass::processSysConfigInput(char* menuInput)
{
    // A true result means the line has been dealt with already, so it must not reach the command
    // table as well.
    if (menuLineStart(menuInput, &MainAppClass::drawSysConfigMenu, MenuList_SYS_CONFIG)) {
        return;
    }
    // split() cuts the line into words, dispatch() runs the matching row of SysMenu::kCommands,
    // and the resulting error code goes to menuLineEnd to finish the line.
    menuLineEnd(dispatch(SysMenu::kCommands, *this, split(menuInput)), MenuList_SYS_CONFIG);
}

// ------------------------------------------------------- demonstration

void MainAppClass::feedWatchdog()
{
    // The waits below hold the main loop, which otherwise strokes the
    // watchdog; without this the unit would reboot during a long one.
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    const UINT8 period = avCtrl->getWatchdogPeriod();
    // Writing back the period just read is what strokes the watchdog, so its setting does not
    // change. A period of 0 is not written.
    if (period != 0) {
        avCtrl->setWatchdogPeriod(period);
    }
}

// Polls the ready line every 10 ms until it is up or the time has run out, blocking the caller.
// The watchdog is stroked once on entry and then about once a second, so the timeout may be longer
// than the watchdog period.
bool MainAppClass::waitForHmRdy(UINT32 timeoutMs)
{
    feedWatchdog();
    TimeoutTimer_s timeout {};
    TIMER_TimeOutTimerInit(&timeout);
    TIMER_TimeOutTimerSet(&timeout, timeoutMs);
    UINT32 fed = TIMER_getSystemTime();
    for (;;) {
        // The line is tested before the timeout, so it is looked at least once, and a module that
        // becomes ready during the last poll still counts as ready.
        if (_pHw->getHmRdyState()) {
            return true;
        }
        if (TIMER_TimeOutTimerIsExpired(&timeout)) {
            return false;
        }
        // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps:
        // from 0xFFFFFF00 to 0x000002E8 gives 0x3E8, which is 1000.
        if (TIMER_getSystemTime() - fed >= kWatchdogFeedMs) {
            feedWatchdog();
            fed = TIMER_getSystemTime();
        }
        TIMER_Wait_ms(kHmRdyPollMs);
    }
}

// Runs in stages, each of which can end it: reset, start of the application from the flash writer,
// check of the release, then configuration. The EDID is set either item by item or as one
// structure, and both ways finish with the same audio routing and apply step. It blocks
// throughout, for more than ten seconds if the application never becomes ready.
void MainAppClass::demoStartupSequence(
    UINT8 /*avxioInput*/, bool swapSpaPortNum, bool useNewHostEdidConfig, bool includeExtAudio)
{
    qelTrace(qelTrace_CONSOLE, "Resetting VRX board\n\r");
    // The board decides which line resets the module.
    _pHw->setHDMIResetState(HW_ASSERT_RESET);
    TIMER_Wait_ms(kResetPulseMs);
    _pHw->setHDMIResetState(HW_DEASSERT_RESET);
    qelTrace(qelTrace_CONSOLE, "Done with VRX board reset\n\r");
    qelTrace(qelTrace_CONSOLE, "\n\r");
    ConTimeStamp();
    qelTrace(qelTrace_CONSOLE, "Waiting for HMRDY...\n\r");
    // A timeout here does not stop the sequence. It only skips the version reads, so the release
    // known from before is the one tested below.
    const bool flashWriterReady = waitForHmRdy(kFlashWriterReadyMs);
    ConTimeStamp();
    if (flashWriterReady) {
        qelTrace(qelTrace_CONSOLE, "HMRDY Detected\n\r");
        // Failed reads keep what was known; the release decides below.
        (void)_pAvxio->get_software_version_status(_avxioVersion);
        (void)_pAvxio->get_software_release_status(_avxioSoftwareRelease);
        (void)_pAvxio->get_software_release_rev_status(_avxioSoftwareRev);
        qelTrace(qelTrace_CONSOLE,
            _avxioSoftwareRelease > kFlashWriterLastRelease ? "ERROR: Application Detected: ver:%d sw:%d.%d\n\r\n\r"
                                                            : "Flashwriter Detected: ver:%d sw:%d.%d\n\r\n\r",
            _avxioVersion, _avxioSoftwareRelease, _avxioSoftwareRev);
    } else {
        qelTrace(qelTrace_CONSOLE, "HMRDY not detected\n\r");
    }

    bool started = false;
    // Decides by the last known release: 5 sends the start command, while 46 skips this block,
    // leaves started false and ends in the "not initialized" error.
    if (_avxioSoftwareRelease <= kFlashWriterLastRelease) {
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, "Sending command to run HRPTR application\n\r");
        // This result is checked, unlike those of the configuration calls, because without a
        // started application there is nothing to wait for.
        if (_pAvxio->set_flashwriter_start_app() != ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "\n\rError: I2C error, HRPTR device not responding\n\r\n\r");
            return;
        }
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, "Wait 400msec...\n\r");
        // waitForHmRdy accepts the line as it stands on its first look. Without this pause, a
        // ready level left over from the flash writer could be taken for the application's.
        TIMER_Wait_ms(kStartAppSettleMs);
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, "Waiting for 10 seconds for HMRDY...\n\r");
        if (waitForHmRdy(kApplicationReadyMs)) {
            // The start's ready alert is read away before the mask is set.
            UINT32 pending = 0;
            (void)_pAvxio->get_alert_status(pending);
            (void)_pAvxio->set_alert_config(_alertSettings);
            // The one place that sets it, so configuration is reached only through a start command
            // that was accepted and a ready line seen after it.
            started = true;
        }
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, started ? "HMRDY Detected\n\r" : "HMRDY not detected\n\r");
    }
    if (!started) {
        qelTrace(qelTrace_CONSOLE, "\n\rERROR: VRX not initialized\n\r\n\r");
        return;
    }

    (void)_pAvxio->get_software_version_status(_avxioVersion);
    (void)_pAvxio->get_software_release_status(_avxioSoftwareRelease);
    (void)_pAvxio->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_CONSOLE, "\n\rDetected: ver:%d sw:%d.%d\n\r\n\r", _avxioVersion, _avxioSoftwareRelease,
        _avxioSoftwareRev);
    // Reaching this point means the release was 7 or lower before the start. If the new read
    // fails, that old value remains and the sequence stops here too.
    if (_avxioSoftwareRelease < kApplicationFirstRelease) {
        qelTrace(qelTrace_CONSOLE, "Application not detected.\n\r");
        return;
    }
    qelTrace(qelTrace_CONSOLE, "Application started.. configure settings\n\r");
    // The configuration's results are not checked: the module reports
    // what it took through its status pages.
    if (swapSpaPortNum) {
        (void)_pAvxio->get_input_hdmi_count_status(_avxioNumInputs);
        (void)_pAvxio->set_input_port_order(0, _avxioNumInputs);
    }
    // For example, a map of 0x0003 is sent, while 0x8000 or 0x8003 leaves the module's own setting
    // alone.
    if ((_avxioEdidHdmiForumPortMap & kHdmiForumMapUnset) == 0) {
        qelTrace(qelTrace_CONSOLE, "EDID HDMI Forum Support set to: 0x%04x\r\n", _avxioEdidHdmiForumPortMap);
        (void)_pAvxio->set_edid_hdmi_forum_support(_avxioEdidHdmiForumPortMap);
    }
    qelTrace(qelTrace_CONSOLE, "EDID Combo Flags set to: 0x%08x\r\n", _avxioEdidComboFlags);
    (void)_pAvxio->set_edid_port_combo_flags(_avxioEdidComboFlags);

    // The structure form needs both the request and release 46 or later; asking for it on release
    // 45 still takes this item-by-item way. The items are followed by apply_edid_config, which has
    // to stay last.
    if (!useNewHostEdidConfig || _avxioSoftwareRelease < kParsedEdidFirstRelease) {
        (void)_pAvxio->set_edid_mfr_pnpid("BRN");
        (void)_pAvxio->set_edid_product_code(10);
        (void)_pAvxio->set_edid_serial_number(25);
        (void)_pAvxio->set_edid_week_of_mfr(48);
        (void)_pAvxio->set_edid_year_of_mfr(26);
        (void)_pAvxio->set_edid_preferred_tmg(16);
        (void)_pAvxio->set_edid_product_name("VAZ System");
        (void)_pAvxio->set_edid_mfr_name("VAZ MfrName");
        (void)_pAvxio->set_edid_data_valid(0);
        (void)_pAvxio->set_edid_speaker_alloc_blk(1, 0x4F);
        (void)_pAvxio->set_edid_speaker_alloc_blk(2, 0);
        (void)_pAvxio->set_edid_speaker_alloc_blk(3, 0);
        // Records which slots the tables below fill, so that the closing loop can clear exactly
        // the others whichever tables were used.
        bool written[AVXIO_EDID_AUDIO_DESCRIPTORS] = {};
        const auto write = [&](const DemoDescriptor& d) {
            (void)_pAvxio->set_edid_audio_descriptor(d.number, d.format, d.channels, d.rates, d.misc);
            written[d.number] = true;
        };
        for (const DemoDescriptor& d : kDemoDescriptors) {
            write(d);
        }
        if (includeExtAudio) {
            for (const DemoDescriptor& d : kDemoExtendedDescriptors) {
                write(d);
            }
        } else {
            for (const DemoDescriptor& d : kDemoPlainDescriptors) {
                write(d);
            }
        }
        // Sends zeros to every slot not filled above, so no descriptor from an earlier
        // configuration stays in use. With 20 slots that is 17 to 19 with extended audio and 10 to
        // 19 without.
        for (UINT8 n = 0; n < AVXIO_EDID_AUDIO_DESCRIPTORS; ++n) {
            if (!written[n]) {
                (void)_pAvxio->set_edid_audio_descriptor(n, 0, 0, 0, 0);
            }
        }
        (void)_pAvxio->apply_edid_config();
    } else {
        // Points into the application's own array, so the example overwrites what was held for the
        // current path. The same index is used to send it, which keeps the stored copy and the
        // module's path in step.
        AVXIO_EDID_HostData_s* edid = &_procPathEdid[_curProcPath];
        loadEdidBasicExample(edid);
        loadEdidAudioExample(edid, false, includeExtAudio);
        (void)_pAvxio->set_parsed_edid(_curProcPath, edid);
    }
    (void)_pAvxio->set_audio_routing(kAudioRoutingExtractOnly);
    (void)_pAvxio->apply_sys_config();
}
