// The VRX service menus' main menu: the module's state at a glance, input
// and power selection, and the way into every other menu.
#include "MainApp.h"
#include "MenuWords.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <algorithm>
#include <climits>
#include <iterator>

using namespace vazmenu;

namespace {

// Both test pattern commands send this where an input code normally goes, so it passes unchanged
// through set_input_select and set_output_input_select.
constexpr UINT8 kInputCodeTestPattern = 253;
// The per-path status reads take these codes, not 1 and 2; status pairs display number 1 with 32
// and 2 with 34.
constexpr UINT8 kPathPort1 = 32;
constexpr UINT8 kPathPort2 = 34;
constexpr UINT32 kPowerOnSettleMs = 500;
// Bounds in milliseconds for the intest delay, both ends accepted: 1000 is one second and 43200000
// is twelve hours. The upper bound also keeps the delay well inside a UINT32.
constexpr long long kInputTestMinMs = 1000;
constexpr long long kInputTestMaxMs = 43200000;

// Pads the label to 30 columns so these lines align with the ones drawMainMenu prints directly
// because they need extra arguments.
void item(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", label, syntax);
}

} // namespace

// The handlers are static and share one signature so that they fit in kCommands; whatever must
// outlast a command is kept in the MainAppClass object they receive.
struct MainMenu {
    using Command = MenuCommand<MainAppClass>;

    // Turns the ready check into an error code a handler can return as it stands. Handlers that
    // change a selection call it after checking their arguments, so a mistyped line is rejected
    // without waking the module.
    static ErrorCode_t guard(MainAppClass& app, bool stayAwake)
    {
        return app.checkHMRDYandWakeup(stayAwake) ? ErrorCode_NO_ERROR : ErrorCode_HMRDY_NOT_READY;
    }

    static void outputsStatus(MainAppClass& app)
    {
        // At most two outputs are shown, whatever count is held: 3 gives two passes, and 0 gives
        // none.
        const UINT8 outputs = std::min<UINT8>(app._avxioNumOutputs, 2);
        for (UINT8 n = 1; n <= outputs; ++n) {
            const UINT8 port = outputPortCode(n);
            // The records are zeroed anew on each pass. The read results are ignored, so without
            // this, values read for output 1 could turn up in the lines for output 2.
            AVXIO_VideoOutputInfo_s video {};
            AVXIO_AudioOutputInfo_s audio {};
            AVXIO_AudioChannelStatus_s chsts {};
            (void)app._pAvxio->get_video_output_status(port, video);
            (void)app._pAvxio->get_audio_output_status(port, audio);
            (void)app._pAvxio->get_audio_output_channel_status(port, chsts);
            app.displayOutputVideoStatus(n, video);
            app.displayOutputAudioStatus(n, audio);
            // Channel status is read every time but printed only when an audio format is reported.
            // A record still zero after its read prints none.
            if (audio.audio_format != 0) {
                app.displayChannelStatusAudioData(chsts);
            }
        }
    }

    static ErrorCode_t status(MainAppClass& app, const Words& w)
    {
        // The command word itself is w[0], so a bare "status" has size 1 and is refused.
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Answered ahead of the ready check, so this word never touches the module.
        if (w[1] == "cec") {
            qelTrace(qelTrace_CONSOLE, "CEC status display not supported yet\n\r");
            return ErrorCode_NO_ERROR;
        }
        // Unknown words are weeded out here, which lets the blocks below test only for the words
        // they serve and need no final else.
        if (w[1] != "all" && w[1] != "input" && w[1] != "output" && w[1] != "general") {
            return ErrorCode_INVALID_PARAMETER;
        }
        // The one handler that passes true for stayAwake; those that select inputs or set power
        // pass false.
        if (const ErrorCode_t err = guard(app, true); err != ErrorCode_NO_ERROR) {
            return err;
        }
        if (w[1] == "general" || w[1] == "all") {
            app.displayGeneralData();
        }
        // "all" takes the main input display even in multipath mode. Only "input" with multipath
        // active reaches the else branch, which reports the two paths separately.
        if (w[1] == "all" || (w[1] == "input" && !app._avxioMultiPathModeActive)) {
            app.displayMainInputStatus();
        } else if (w[1] == "input") {
            const UINT8 paths[] = {kPathPort1, kPathPort2};
            for (UINT8 n = 1; n <= 2; ++n) {
                AVXIO_VideoInputInfo_s video {};
                AVXIO_AudioInputInfo_s audio {};
                (void)app._pAvxio->get_inprpa_video_status(paths[n - 1], video);
                (void)app._pAvxio->get_inprpa_audio_status(paths[n - 1], audio);
                app.displayInputVideoStatus(n, video);
                app.displayInputAudioStatus(n, audio);
            }
        }
        if (w[1] == "all" || w[1] == "output") {
            outputsStatus(app);
        }
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t input(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        // Zero is allowed, as the menu offers it for none. The upper bound is the input count that
        // drawMainMenu refreshes from the module, so the accepted range follows the last count
        // read.
        if (const ErrorCode_t err = numberArg(w, 2, 1, 0, app._avxioNumInputs, n); err != ErrorCode_NO_ERROR) {
            return err;
        }
        if (const ErrorCode_t err = guard(app, false); err != ErrorCode_NO_ERROR) {
            return err;
        }
        (void)app._pAvxio->set_input_select(inputCode(n));
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t multiPathInput(MainAppClass& app, const Words& w)
    {
        long long out = 0;
        long long in = 0;
        if (w.size() != 3) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // The checks run as a chain in which each step needs the one before to succeed, so the
        // first error is the one returned. For "minput 2 1", out becomes 2 and in becomes 1, sent
        // as outputPortCode(2) and 1 + kHdmiInputOffset.
        ErrorCode_t err = numberArg(w, 3, 1, 1, app._avxioNumOutputs, out);
        if (err == ErrorCode_NO_ERROR) {
            err = numberArg(w, 3, 2, 1, app._avxioNumInputs, in);
        }
        if (err == ErrorCode_NO_ERROR) {
            err = guard(app, false);
        }
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_output_input_select(
                outputPortCode(out), static_cast<UINT8>(in + kHdmiInputOffset));
        }
        return err;
    }

    // The port is a template argument, so mi1 and mi2 each get a function with the table's
    // signature. It is already a port code and must not go through outputPortCode again.
    template<UINT8 port> static ErrorCode_t outputInput(MainAppClass& app, const Words& w)
    {
        long long in = 0;
        ErrorCode_t err = numberArg(w, 2, 1, 1, app._avxioNumInputs, in);
        if (err == ErrorCode_NO_ERROR) {
            err = guard(app, false);
        }
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_output_input_select(port, static_cast<UINT8>(in + kHdmiInputOffset));
        }
        return err;
    }

    static ErrorCode_t toggleMultiPath(MainAppClass& app, const Words& /*w*/)
    {
        // Seeded with the mode last known, so if the read fails and leaves it untouched, the
        // toggle still starts from a sensible value.
        UINT8 state = app._avxioMultiPathModeActive ? 1 : 0;
        (void)app._pAvxio->get_multipath_config_status(state);
        // Only 1 counts as on; any other reading is switched to On.
        const UINT8 next = state == 1 ? 0 : 1;
        qelTrace(qelTrace_CONSOLE, "Setting Multipath:%s", next == 1 ? "On" : "Off");
        (void)app._pAvxio->set_multipath_config(next);
        (void)app._pAvxio->apply_sys_config();
        // The flag is taken from a fresh read rather than from next, so it follows what the module
        // reports after the change. If that read fails, the old flag stays.
        if (app._pAvxio->get_multipath_config_status(state) == ErrorCode_NO_ERROR) {
            app._avxioMultiPathModeActive = state == 1;
        }
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t testPattern(MainAppClass& app, const Words& w)
    {
        // The counterpart of the check in multiPathTestPattern: for a given mode, one of tp and
        // mtp is refused, before its arguments are looked at.
        if (app._avxioMultiPathModeActive) {
            return ErrorCode_INVALID_SELECTION;
        }
        if (w.size() != 1) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const ErrorCode_t err = guard(app, false);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_select(kInputCodeTestPattern);
        }
        return err;
    }

    static ErrorCode_t multiPathTestPattern(MainAppClass& app, const Words& w)
    {
        if (!app._avxioMultiPathModeActive) {
            return ErrorCode_INVALID_SELECTION;
        }
        long long out = 0;
        // The range starts at 0, while multiPathInput starts its outputs at 1, so outputPortCode
        // is also called with 0 from here.
        ErrorCode_t err = numberArg(w, 2, 1, 0, app._avxioNumOutputs, out);
        if (err == ErrorCode_NO_ERROR) {
            err = guard(app, false);
        }
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_output_input_select(outputPortCode(out), kInputCodeTestPattern);
        }
        return err;
    }

    static ErrorCode_t power(MainAppClass& app, const Words& w)
    {
        // These numbers share the scale of _avxioPowerMode, where 0 means on. The switch below and
        // the tests in enter and drawMainMenu rely on that, so the values cannot be renumbered
        // alone.
        static constexpr NamedValue kModes[]
            = {{"on", 0}, {"sleep", 1}, {"deepsleep", 2}, {"powerdown", 3}, {"deeppowerdown", 4}};
        UINT32 mode = 0;
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Here the ready check comes before the word is looked up, so with the module not ready
        // even an unknown mode word returns the not-ready error.
        if (const ErrorCode_t err = guard(app, false); err != ErrorCode_NO_ERROR) {
            return err;
        }
        if (const ErrorCode_t err = wordArg(w, 2, 1, kModes, mode); err != ErrorCode_NO_ERROR) {
            return err;
        }
        // enter tests this value, so after "power sleep" the menus that need power are refused
        // until it is 0 again. drawMainMenu replaces it with the module's own reading when that
        // read succeeds.
        app._avxioPowerMode = static_cast<UINT8>(mode);
        switch (mode) {
        case 0: {
            UINT8 current = 0;
            (void)app._pAvxio->get_power_down_mode_status(current);
            (void)app._pAvxio->set_power_down_mode(0);
            // Blocks for half a second after the power-on request, before the result goes back to
            // the dispatcher.
            TIMER_Wait_ms(kPowerOnSettleMs);
            break;
        }
        case 1:
            (void)app._pAvxio->set_power_down_mode(1);
            break;
        case 2:
            qelTrace(qelTrace_CONSOLE, "Deep Sleep standby modes not supported on ZIDU.\r\n");
            break;
        // Catches 3 and 4, the remaining values in kModes. Like deepsleep, they send nothing to
        // the module and still return no error, since the message is the answer.
        default:
            qelTrace(qelTrace_CONSOLE, "Power Down standby modes not supported on ZIDU.\r\n");
            break;
        }
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t inputTest(MainAppClass& app, const Words& w)
    {
        // Tested before the number is parsed, because "off" would fail as a decimal.
        if (w.size() == 2 && w[1] == "off") {
            app._inputTestEnabled = false;
            qelTrace(qelTrace_CONSOLE, "Input change test terminated\n\r");
            return ErrorCode_NO_ERROR;
        }
        long long delay = 0;
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Parsed over the full long long range, leaving the limits to the next check: 999 parses
        // and is then refused, while 1000 is accepted.
        if (!decimal(w[1], LLONG_MIN, LLONG_MAX, delay)) {
            return ErrorCode_INVALID_PARAMETER; // a second word other than "off"
        }
        if (delay < kInputTestMinMs || delay > kInputTestMaxMs) {
            return ErrorCode_INVALID_PARAMETER;
        }
        qelTrace(qelTrace_CONSOLE, "Input change test started\n\r");
        app._inputTestDelay = static_cast<UINT32>(delay);
        app._inputTestEnabled = true;
        // Both sets of counters restart at zero, so the counts belong to this run alone.
        std::fill(std::begin(app._inputTestSyncChangeCnt), std::end(app._inputTestSyncChangeCnt), 0);
        std::fill(std::begin(app._inputTestOutStatusChangeCnt), std::end(app._inputTestOutStatusChangeCnt), 0);
        const UINT8 first = 1 + kHdmiInputOffset;
        (void)app._pAvxio->set_input_select(first);
        qelTrace(qelTrace_CONSOLE, "%u:", static_cast<unsigned>(TIMER_getSystemTime()));
        qelTrace(qelTrace_CONSOLE, "Selecting input:%s\n\r", app._pDisp->get_input_select_str(first, app._str1));
        // Drops the timeout of an earlier run first; otherwise starting the test twice could leave
        // two timeouts pending for the same event.
        app._pEventTimer->unregisterTimeout(AppEvent_INPUT_TEST_TIMEOUT, APP_EVENT_ANY_DEVICE, 0);
        if (!app._pEventTimer->registerTimeout(app._inputTestDelay, AppEvent_INPUT_TEST_TIMEOUT, 0, 0, nullptr)) {
            qelTrace(qelTrace_ERROR, "Input test: no timer free, the test stops.\n\r");
        }
        // Taken after the selection and the timer setup, so time measured from it leaves out that
        // work.
        app._inputTestStartTime = TIMER_getSystemTime();
        return ErrorCode_NO_ERROR;
    }

    // A menu entered from here; those that need the module powered on are
    // unknown words while it is not.
    template<MenuList_t menu, void (MainAppClass::*draw)(), bool poweredOnly>
    static ErrorCode_t enter(MainAppClass& app, const Words& /*w*/)
    {
        // poweredOnly is fixed for each table row, so the edid and fw rows, which pass false, can
        // be entered in any power mode.
        if (poweredOnly && app._avxioPowerMode != 0) {
            return ErrorCode_INVALID_SELECTION;
        }
        app._currentMenu = menu;
        (app.*draw)();
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t cec(MainAppClass& /*app*/, const Words& /*w*/)
    {
        qelTrace(qelTrace_CONSOLE, "Not Implemented\n\r");
        return ErrorCode_NO_ERROR;
    }

    // The table has to stay below the handlers, because an initializer inside the class can only
    // name members already declared. Two words may share a handler, as minput and mi do.
    static constexpr Command kCommands[] = {
        {"status", &status},
        {"input", &input},
        {"minput", &multiPathInput},
        {"mi", &multiPathInput},
        {"mi1", &outputInput<kOutputPort1>},
        {"mi2", &outputInput<kOutputPort2>},
        {"mp", &toggleMultiPath},
        {"tp", &testPattern},
        {"mtp", &multiPathTestPattern},
        {"power", &power},
        {"sys", &enter<MenuList_SYS_CONFIG, &MainAppClass::drawSysConfigMenu, true>},
        {"alert", &enter<MenuList_ALERT_CONFIG, &MainAppClass::drawAlertConfigMenu, true>},
        {"in", &enter<MenuList_INPUT_CONFIG, &MainAppClass::drawInputConfigMenu, true>},
        {"out", &enter<MenuList_OUTPUT_CONFIG, &MainAppClass::drawOutputConfigMenu, true>},
        {"sosd", &enter<MenuList_SOSD, &MainAppClass::drawSosdMenu, true>},
        {"mon", &enter<MenuList_MON_CONFIG, &MainAppClass::drawMonConfigMenu, true>},
        {"diag", &enter<MenuList_DIAG_CONFIG, &MainAppClass::drawDiagConfigMenu, true>},
        {"edid", &enter<MenuList_EDID_CONFIG, &MainAppClass::drawEdidConfigMenu, false>},
        {"cec", &cec},
        // The flash writer's test menu is its own file's; this only enters it.
        {"fw", &enter<MenuList_FW_TEST, &MainAppClass::drawFwTestMenu, false>},
        {"intest", &inputTest},
    };
};

void MainAppClass::displayMainInputStatus()
{
    // All three records are read before anything is printed, so they are taken close together
    // instead of being spread out by console output.
    AVXIO_VideoInputInfo_s video {};
    AVXIO_AudioInputInfo_s audio {};
    AVXIO_AudioChannelStatus_s chsts {};
    // The records carry their read errors, which the printers show.
    (void)_pAvxio->get_video_input_status(video);
    (void)_pAvxio->get_audio_input_status(audio);
    (void)_pAvxio->get_audio_input_channel_status(chsts);
    displayInputConfig();
    displayInputVideoStatus(kMainInputPort, video);
    displayInputAudioStatus(kMainInputPort, audio);
    displayChannelStatusAudioData(chsts);
}

// Drawing also refreshes the input count, power mode and multipath flag that the command handlers
// check against, so it does more than print.
void MainAppClass::drawMainMenu()
{
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rVRX-VAZ MAIN MENU\n\r");
    qelTrace(qelTrace_CONSOLE, "-----------------\n\r");
    // With control disabled, only the title appears and the module is not contacted.
    if (!_vazCtrlEnable) {
        return;
    }
    // The menu shows what it can; the lines it needs the module for follow.
    (void)checkHMRDYandWakeup(false);
    // One variable serves several reads in turn, so it is used only after a read that succeeded; a
    // failed read leaves the cached member as it was.
    UINT8 value = 0;
    if (_pAvxio->get_input_hdmi_count_status(value) == ErrorCode_NO_ERROR) {
        _avxioNumInputs = value;
    }
    if (_pAvxio->get_power_down_mode_status(value) == ErrorCode_NO_ERROR) {
        _avxioPowerMode = value;
    }
    // Has to come before the selection lines and the help text, which both choose their form by
    // this flag.
    if (_pAvxio->get_multipath_config_status(value) == ErrorCode_NO_ERROR) {
        _avxioMultiPathModeActive = value == 1;
    }
    if (!_avxioMultiPathModeActive) {
        if (_pAvxio->get_input_select_status(value) == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", "Active Input", _pDisp->get_input_select_str(value, _str1));
        }
    } else {
        // Each output has its own selection in this mode. A failed read drops that output's line
        // and leaves the other alone.
        if (_pAvxio->get_output_input_select_sts(kOutputPort1, value) == ErrorCode_NO_ERROR) {
            qelTrace(
                qelTrace_CONSOLE, "%30s: %s\n\r", "Active Input on Out1", _pDisp->get_input_select_str(value, _str1));
        }
        if (_pAvxio->get_output_input_select_sts(kOutputPort2, value) == ErrorCode_NO_ERROR) {
            qelTrace(
                qelTrace_CONSOLE, "%30s: %s\n\r", "Active Input on Out2", _pDisp->get_input_select_str(value, _str1));
        }
    }
    UINT8 mode = _avxioPowerMode;
    (void)_pAvxio->get_power_down_mode_status(mode); // a failed read shows the mode known
    qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", "Power Mode", _pDisp->get_power_mode_str(mode, _str1));
    qelTrace(qelTrace_CONSOLE, "-------------------------\n\r");

    qelTrace(qelTrace_CONSOLE, "%30s: status all|general|input|output|cec\n\r", "Display Status");
    qelTrace(qelTrace_CONSOLE, "%30s: power on|sleep|deepsleep|powerdown|deeppowerdown\n\r", "Power Mode");
    if (!_avxioMultiPathModeActive) {
        qelTrace(qelTrace_CONSOLE, "%30s: input 1:%d|(0=none)\n\r", "Input Select", _avxioNumInputs);
    } else {
        qelTrace(qelTrace_CONSOLE, "%30s: minput [out 1:%d] [in 1:%d]|(0=none)\n\r", "MultiPath Input",
            _avxioNumOutputs, _avxioNumInputs);
    }
    qelTrace(qelTrace_CONSOLE, "%30s: 1:%d|(0=none)\n\r", "Direct Input Select", _avxioNumInputs);
    // Hides the entries while the module is not on. That includes edid and cec, although their
    // handlers do not test the power mode.
    if (_avxioPowerMode == 0) {
        item("System Config Menu", "sys");
        item("Input Config Menu", "in");
        item("Output Config Menu", "out");
        item("EDID Config Menu", "edid");
        if (_avxioHasSOSD) {
            item("Simple OSD Menu", "sosd");
        }
        item("CEC Menu", "cec");
        item("Alert Config Menu", "alert");
        item("Monitor Alerts Menu", "mon");
        item("Diagnostics Menu", "diag");
    }
    item("Flashwriter Menu", "fw");
    item("Toggle Status Prints", "F1");
    qelTrace(qelTrace_CONSOLE, "-------------------------\n\r");
    // Neither x nor F1 has a row in kCommands, so that table is not the full list of what this
    // menu offers.
    item("Exit to UI Main Menu", "x");
    ConTimeStamp();
    // No line end follows, so the typed command appears right after the prompt.
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::processMainMenuInput(char* menuInput)
{
    // A true result means the line needs no further work here, so it is neither split nor
    // dispatched.
    if (menuLineStart(menuInput, &MainAppClass::drawMainMenu, MenuList_MAIN)) {
        return;
    }
    // Handlers return error codes, which pass through dispatch to menuLineEnd. MenuList_MAIN names
    // the menu the line was typed in, even when enter has meanwhile changed _currentMenu.
    menuLineEnd(dispatch(MainMenu::kCommands, *this, split(menuInput)), MenuList_MAIN);
}
