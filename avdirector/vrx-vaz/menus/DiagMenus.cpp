// The VRX service menus that set the module's own reporting: the alert
// menu (which changes the module signals on its interrupt line) and the
// diagnostics menu (the module's trace masks, one per diagnostic area,
// each sent with the area it belongs to).
#include "MainApp.h"
#include "MenuWords.h"

#include "qelTrace.h"

#include <climits>

using namespace vazmenu;

namespace {

// Turns typed menu lines into changes of the module's alert word and its nine trace masks. A line
// is split into words and dispatched through the menu's command table to a static handler, which
// edits the copy held in MainAppClass and sends it through _pAvxio. Drawing the alert menu and
// "get" refresh the alert word from the module; the diagnostics handlers never read a trace mask
// back, so "show" prints the local copies. Send results are dropped, so a copy can differ from the
// module until a later send succeeds. _debugType picks between numbered presets, which replace a
// whole mask, and class and level words, which edit bits in it.
constexpr UINT32 kAlertExample = 0x0300027E;

// The alert words of each command and their bits.
constexpr NamedValue kInputAlerts[] = {{"select", 0x10}, {"detect", 0x20}, {"pkt", 0x80}};
constexpr NamedValue kVideoAlerts[] = {{"video", 0x04}, {"avmute", 0x08}};
constexpr NamedValue kAudioAlerts[] = {{"mute", 0x01}, {"audio", 0x02}, {"chsts", 0x800}};
// The outputs are matched as words, not parsed as numbers, so a further output needs its own row
// here as well as a label row below.
constexpr NamedValue kOutputAlerts[] = {{"1", 0x01000000}, {"2", 0x02000000}};

// The bits "get" shows, in its order.
constexpr NamedValue kAlertLabels[] = {{"Input Select", 0x10}, {"Input Detect", 0x20}, {"Input Packet", 0x80},
    {"Input Video", 0x04}, {"Input AVMute", 0x08}, {"Input Audio Mute", 0x01}, {"Input Audio", 0x02},
    {"Input Audio ChSts", 0x800}, {"Misc", 0x400}, {"CEC", 0x40}, {"VProc Ctrl Req", 0x100}, {"Ready", 0x200},
    {"Output 1", 0x01000000}, {"Output 2", 0x02000000}};

// Diagnostic areas: the mask type sent after each mask.
constexpr UINT8 kAreaInput = 3;
constexpr UINT8 kAreaOutput1 = 6;
constexpr UINT8 kAreaInputBoard = 9;
constexpr UINT8 kAreaOutputBoard = 10;
// The EDID mask has a single trace class, so its long form takes a level without a class word.
constexpr UINT8 kAreaEdid = 11;
constexpr UINT8 kAreaMain = 12;
constexpr UINT8 kAreaSosd = 13;
// Number of output masks that can be edited and sent. It is independent of _avxioNumOutputs, so
// code that indexes _outputDebugMask by a port number has to check against this limit too.
constexpr UINT8 kDiagOutputs = 3;

// A trace class: its minimal, detailed and recurring bits (0: none).
struct TraceClass {
    // Compared with the typed class word. It is empty for kBoard, which is passed straight to
    // applyLevel and never looked up by word.
    const char* word;
    UINT32 minimal;
    UINT32 detailed;
    UINT32 recurring;
};
// The classes use separate bits, so the masks of several classes can be combined by OR: cp minimal
// (0x2) with video minimal and detailed (0x300) gives 0x302.
constexpr TraceClass kCp = {"cp", 0x00000002, 0x00000001, 0x00000004};
constexpr TraceClass kOp = {"op", 0x00000020, 0x00000010, 0x00000040};
constexpr TraceClass kVideo = {"video", 0x00000200, 0x00000100, 0x00000400};
constexpr TraceClass kAudio = {"audio", 0x00002000, 0x00001000, 0x00004000};
// With no recurring bit, "rec" on this class gives the same mask as "detail": 0x00030000.
constexpr TraceClass kCmd = {"cmd", 0x00020000, 0x00010000, 0};
constexpr TraceClass kPkt = {"pkt", 0x02000000, 0x01000000, 0};
constexpr TraceClass kCec = {"cec", 0x08000000, 0x04000000, 0};
// The single class of the EDID and board areas.
constexpr TraceClass kBoard = {"", 0x20, 0x10, 0x40};

// These lists decide which class words each area accepts; a class left out of a list is refused
// for that area even though its bits are defined. "main pkt min" is an invalid parameter, while
// "input pkt min" is carried out.
constexpr TraceClass kMainClasses[] = {kCp, kOp, kVideo, kAudio, kCmd, kCec};
constexpr TraceClass kInputClasses[] = {kCp, kOp, kVideo, kAudio, kPkt};
constexpr TraceClass kOutputClasses[] = {kCp, kOp, kVideo, kAudio};
constexpr TraceClass kSosdClasses[] = {kOp, kCmd};

// A mask after `level` applied to class `c`; false for an unknown level
// word, which leaves the mask as it was.
bool applyLevel(UINT32& mask, const TraceClass& c, const std::string& level, bool withRecurring)
{
    // Clears the bits of this class only. With mask 0x00003332, "off" for cp removes 0x7 and
    // leaves 0x00003330.
    if (level == "off") {
        mask &= ~(c.minimal | c.detailed | c.recurring);
    } else if (level == "min") {
        // The levels only add bits. A class already at detail stays there after "min": cp at 0x3
        // remains 0x3, and needs "off" before "min" to come down to 0x2.
        mask |= c.minimal;
    } else if (level == "detail") {
        mask |= c.minimal | c.detailed;
    } else if (level == "rec") {
        // Without `withRecurring` the word "rec" is still accepted and acts as "detail"; the EDID
        // area uses it this way.
        mask |= c.minimal | c.detailed | (withRecurring ? c.recurring : 0);
    } else {
        return false;
    }
    return true;
}

// A short-type preset: the value's text and mask.
struct Preset {
    // Carries its own line ending, so it is printed as it stands.
    const char* text;
    UINT32 mask;
};
// The position in a preset table is the number the operator types, so inserting or reordering rows
// changes what existing commands do. The accepted range follows the table's size, but the ranges
// shown by drawDiagConfigMenu ("0:6" for this table) are written by hand and must be kept in step.
constexpr Preset kPortPresets[] = {{"off\n\r", 0}, {"basic\n\r", 0x02002232},
    {"basic + video details\n\r", 0x02002332}, {"basic + audio details\n\r", 0x02003232},
    {"basic + packet details\n\r", 0x03002232}, {"basic + hdcp details\n\r", 0x02002233},
    {"basic + all details\n\r", 0x03003333}};
// Each mask is a sum of class bits. 0x00003332 is cp minimal (0x2) plus minimal and detailed for
// op (0x30), video (0x300) and audio (0x3000); the next row adds cp detailed (0x1).
constexpr Preset kMainPresets[] = {{"off\n\r", 0}, {"basic A/V/CP\n\r", 0x00003332},
    {"basic A/V + CP details\n\r", 0x00003333}, {"CP details/recurring\n\r", 0x00000007},
    {"command detail\n\r", 0x00030000}, {"basic A/V/CP + command details\n\r", 0x00033332},
    {"command + cec\n\r", 0x08030000}, {"basic A/V/CP + CEC + command details\n\r", 0x08033332}};
constexpr Preset kEdidPresets[] = {{"off\n\r", 0}, {"minimal\n\r", 0x20}, {"detailed\n\r", 0x30}};
constexpr Preset kSosdPresets[] = {{"off\n\r", 0}, {"basic\n\r", 0x00020020}, {"basic + details\n\r", 0x00030030}};
// Built from the kBoard bits: 0x20 minimal, 0x10 detailed and 0x40 recurring add up to 0x70 in the
// last row.
constexpr Preset kBoardPresets[] = {
    {"off\n\r", 0}, {"basic\n\r", 0x20}, {"basic + details\n\r", 0x30}, {"basic + details + recurring\n\r", 0x70}};

} // namespace

// ------------------------------------------------------------ alert menu

struct AlertMenu {
    using Command = MenuCommand<MainAppClass>;

    static ErrorCode_t get(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->get_alert_config(app._alertSettings); // a failed read shows the mask known
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "Raw Data", app._alertSettings);
        // The table also holds bits that no command word sets, such as "Misc" (0x400) and "VProc
        // Ctrl Req" (0x100), so they are visible here but cannot be switched one by one.
        for (const NamedValue& row : kAlertLabels) {
            qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", row.word, (app._alertSettings & row.value) != 0 ? "On" : "Off");
        }
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t example(MainAppClass& app, const Words& /*w*/)
    {
        app.loadAlertConfigExampleValues();
        return ErrorCode_NO_ERROR;
    }

    // Edits one flag in the held alert word and sends the whole word, so the other bits go out as
    // they were last read or set. An unknown state word returns before anything is changed. The
    // held word keeps the change even when the send fails, and the command still reports success.
    static ErrorCode_t change(MainAppClass& app, UINT32 bit, const std::string& state)
    {
        UINT32 on = 0;
        const NamedValue* row = find(kOnOff, state);
        if (row == nullptr) {
            return ErrorCode_INVALID_PARAMETER;
        }
        on = row->value;
        setBits(app._alertSettings, bit, on == 1);
        (void)app._pAvxio->set_alert_config(app._alertSettings);
        return ErrorCode_NO_ERROR;
    }

    // Handles commands of the form "input detect off": the middle word selects the bit in `table`,
    // the last one its state, here clearing 0x20. The table is a template argument so that each
    // instance has the plain handler signature kCommands needs; the table must therefore have
    // static storage. w[2] is read only once wordArg has accepted the line.
    template<const auto& table> static ErrorCode_t bitOf(MainAppClass& app, const Words& w)
    {
        UINT32 bit = 0;
        const ErrorCode_t err = wordArg(w, 3, 1, table, bit);
        return err != ErrorCode_NO_ERROR ? err : change(app, bit, w[2]);
    }

    // Handles commands whose name already identifies the bit, so the state is the second word:
    // "cec on" sets 0x40. The word count is checked before w[1] is read.
    template<UINT32 bit> static ErrorCode_t single(MainAppClass& app, const Words& w)
    {
        return w.size() != 2 ? ErrorCode_INVALID_NUM_PARAMETERS : change(app, bit, w[1]);
    }

    static constexpr Command kCommands[] = {
        {"get", &get},
        {"example", &example},
        {"input", &bitOf<kInputAlerts>},
        {"invideo", &bitOf<kVideoAlerts>},
        {"inaudio", &bitOf<kAudioAlerts>},
        {"cec", &single<0x40>},
        {"ready", &single<0x200>},
        {"output", &bitOf<kOutputAlerts>},
    };
};

void MainAppClass::loadAlertConfigExampleValues()
{
    // Replaces the whole word rather than adding to it. 0x0300027E turns on both outputs, Ready
    // (0x200), CEC (0x40), input detect and select (0x30), AVMute and video (0x0C) and audio
    // (0x02); packet, audio mute, channel status, Misc and VProc Ctrl Req end up off.
    _alertSettings = kAlertExample;
    (void)_pAvxio->set_alert_config(_alertSettings);
}

void MainAppClass::drawAlertConfigMenu()
{
    // With a nonzero power mode the menu is left for the main menu before the module is asked for
    // anything.
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    (void)_pAvxio->get_alert_config(_alertSettings); // a failed read keeps the mask known
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rAlert Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "------------------------\n\r");
    static constexpr const char* kItems[][2] = {
        {"Get Alert Config", "get"},
        {"Load Example Values", "example"},
        {"Set Input Misc", "input select|detect|pkt on|off"},
        {"Set Input Video", "invideo video|avmute|3d4k on|off"},
        {"Set Input Audio", "inaudio mute|audio|chsts on|off"},
        {"Set CEC", "cec on|off"},
        {"Set Ready", "ready on|off"},
        {"Set Output", "output 1|2 on|off"},
        {"Exit Menu", "x"},
    };
    for (const auto& row : kItems) {
        qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", row[0], row[1]);
    }
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollAlertConfigMenu()
{
    pollMenuLine(&MainAppClass::processAlertConfigInput);
}

void MainAppClass::processAlertConfigInput(char* menuInput)
{
    // A true result means the line needs no command, so nothing may be dispatched for it.
    if (menuLineStart(menuInput, &MainAppClass::drawAlertConfigMenu, MenuList_ALERT_CONFIG)) {
        return;
    }
    menuLineEnd(dispatch(AlertMenu::kCommands, *this, split(menuInput)), MenuList_ALERT_CONFIG);
}

// ------------------------------------------------------ diagnostics menu

struct DiagMenu {
    using Command = MenuCommand<MainAppClass>;

    // Sends one mask and then the area it is for. The two commands form a pair in this order, so
    // no other mask may be sent between them. "main 4" in the short form sends 0x00030000 followed
    // by area 12.
    static void sendMask(MainAppClass& app, UINT32 mask, UINT8 area)
    {
        // The module keeps what it takes; a failed pair is sent again with
        // the next change or "set".
        (void)app._pAvxio->set_avxio_debug_masks(mask);
        (void)app._pAvxio->set_avxio_debug_mask_type(area);
    }

    // Maps outputs 1, 2 and 3 to areas 6, 7 and 8. The argument must be within 1 to kDiagOutputs:
    // 4 would give 9, which is the input board's area.
    static UINT8 outputArea(UINT8 output) { return static_cast<UINT8>(kAreaOutput1 + output - 1); }

    // Sends all nine masks, each with its own area, whether changed or not. All three output masks
    // go out even when the module reports fewer outputs.
    static void sendAll(MainAppClass& app)
    {
        sendMask(app, app._mainappDebugMask, kAreaMain);
        sendMask(app, app._edidDebugMask, kAreaEdid);
        sendMask(app, app._sosdDebugMask, kAreaSosd);
        sendMask(app, app._inputDebugMask, kAreaInput);
        for (UINT8 output = 1; output <= kDiagOutputs; ++output) {
            sendMask(app, app._outputDebugMask[output - 1], outputArea(output));
        }
        sendMask(app, app._hibDebugMask, kAreaInputBoard);
        sendMask(app, app._hobDebugMask, kAreaOutputBoard);
    }

    static bool longType(const MainAppClass& app) { return app._debugType == MAINAPP_DebugType_LONG; }

    // Switches which syntax main, edid, sosd and hib accept and which menu is drawn. The masks
    // stay as they are and nothing is sent, so settings made in one form carry over to the other.
    static ErrorCode_t type(MainAppClass& app, const Words& w)
    {
        static constexpr NamedValue kTypes[]
            = {{"short", MAINAPP_DebugType_SHORT}, {"long", MAINAPP_DebugType_LONG}};
        UINT32 value = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kTypes, value);
        if (err == ErrorCode_NO_ERROR) {
            app._debugType = static_cast<mainappDebugType_t>(value);
        }
        return err;
    }

    // Prints the held masks without asking the module, so after a failed send the values shown can
    // differ from those in use.
    static ErrorCode_t show(MainAppClass& app, const Words& /*w*/)
    {
        qelTrace(qelTrace_CONSOLE, "\n\rDiagnostic Settings\n\r");
        qelTrace(qelTrace_CONSOLE, "---------------------------\n\r");
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "Main", app._mainappDebugMask);
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "EDID", app._edidDebugMask);
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "SOSD", app._sosdDebugMask);
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "Input", app._inputDebugMask);
        // With one output, or none reported, the first mask is shown without a port number.
        if (app._avxioNumOutputs <= 1) {
            qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "Output", app._outputDebugMask[0]);
        } else {
            // Bounded by both counts: the module may report more outputs than there are masks, and
            // only existing masks may be indexed.
            for (UINT8 output = 1; output <= app._avxioNumOutputs && output <= kDiagOutputs; ++output) {
                qelTrace(qelTrace_CONSOLE, "%20s: port:%d 0x%08x\n\r", "Output", output,
                    app._outputDebugMask[output - 1]);
            }
        }
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "HIB", app._hibDebugMask);
        qelTrace(qelTrace_CONSOLE, "%20s: 0x%08x\n\r", "HOB", app._hobDebugMask);
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t set(MainAppClass& app, const Words& /*w*/)
    {
        sendAll(app);
        return ErrorCode_NO_ERROR;
    }

    // The menu is drawn again by the caller.
    static ErrorCode_t outport(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 1, app._avxioNumOutputs, n);
        if (err == ErrorCode_NO_ERROR) {
            // The port number and its code are updated together and only for an accepted number,
            // so the two keep naming the same port. The number later selects the mask that
            // "output" and "llo" edit.
            app._currentOutputPort = static_cast<UINT8>(n);
            app._avxioOutputPort = outputPortCode(n);
        }
        return err;
    }

    static ErrorCode_t all(MainAppClass& app, const Words& w)
    {
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Another word than "on" or "off" keeps the masks, yet sends them.
        if (w[1] == "on" || w[1] == "off") {
            // "on" sets all 32 bits, including those that no trace class defines.
            const UINT32 mask = w[1] == "on" ? 0xFFFFFFFF : 0;
            // The output masks are listed one by one, so raising kDiagOutputs needs further
            // entries here as well.
            for (UINT32* m : {&app._mainappDebugMask, &app._edidDebugMask, &app._sosdDebugMask, &app._inputDebugMask,
                     &app._outputDebugMask[0], &app._outputDebugMask[1], &app._outputDebugMask[2],
                     &app._hibDebugMask, &app._hobDebugMask}) {
                *m = mask;
            }
        }
        sendAll(app);
        return ErrorCode_NO_ERROR;
    }

    // A short-type preset: value within the presets, its text printed
    // (unless `silentOff` and 0), the mask stored and sent.
    template<std::size_t N>
    static ErrorCode_t preset(const Words& w, const Preset (&presets)[N], UINT32& mask, bool silentOff, const Preset*& chosen)
    {
        long long n = 0;
        // The upper limit is the last index of the table, so an accepted n can index it directly.
        // On an error the mask and `chosen` are left untouched.
        const ErrorCode_t err = numberArg(w, 2, 1, 0, N - 1, n);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        chosen = &presets[n];
        if (!(silentOff && n == 0)) {
            qelTrace(qelTrace_CONSOLE, "%s", chosen->text);
        }
        mask = chosen->mask;
        return ErrorCode_NO_ERROR;
    }

    // Builds a complete "command number" handler from a preset table, the mask member it fills and
    // the area it is sent with. With these as template arguments one body serves several areas,
    // and an instance can stand directly in kCommands, as "lli" does. A refused number sends
    // nothing.
    template<const auto& presets, UINT32 MainAppClass::*mask, UINT8 area>
    static ErrorCode_t shortForm(MainAppClass& app, const Words& w)
    {
        const Preset* chosen = nullptr;
        const ErrorCode_t err = preset(w, presets, app.*mask, false, chosen);
        if (err == ErrorCode_NO_ERROR) {
            sendMask(app, app.*mask, area);
        }
        return err;
    }

    static ErrorCode_t lowLevelOutput(MainAppClass& app, const Words& w)
    {
        const Preset* chosen = nullptr;
        const UINT8 output = app._currentOutputPort;
        // The selected port has no mask here, so nothing can be stored. The argument is still
        // parsed, with the widest range, so that a malformed line gets its own error and any
        // well-formed number gets ErrorCode_INVALID_PARAMETER.
        if (output < 1 || output > kDiagOutputs) {
            long long n = 0;
            const ErrorCode_t form = numberArg(w, 2, 1, LLONG_MIN, LLONG_MAX, n);
            return form != ErrorCode_NO_ERROR ? form : ErrorCode_INVALID_PARAMETER;
        }
        // The silent flag makes "llo 0" clear and send the mask without printing "off", unlike
        // "lli 0".
        const ErrorCode_t err = preset(w, kPortPresets, app._outputDebugMask[output - 1], true, chosen);
        if (err == ErrorCode_NO_ERROR) {
            sendMask(app, app._outputDebugMask[output - 1], outputArea(output));
        }
        return err;
    }

    // The long form on classes: "C L", or "off" alone or as the class.
    template<std::size_t N>
    static ErrorCode_t classes(MainAppClass& app, const Words& w, const TraceClass (&list)[N], UINT32& mask, UINT8 area)
    {
        // "main off" clears the whole mask, while "main cp off" reaches applyLevel and clears only
        // the cp bits.
        if (w.size() == 2 && w[1] == "off") {
            mask = 0;
        } else if (w.size() != 3) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        } else if (w[1] == "off") {
            // With "off" as the class the third word is not looked at: "main off min" also clears
            // the whole mask.
            mask = 0;
        } else {
            const TraceClass* chosen = nullptr;
            for (const TraceClass& c : list) {
                if (w[1] == c.word) {
                    chosen = &c;
                }
            }
            // An unknown class returns before the send, unlike an unknown level, which still sends
            // the mask.
            if (chosen == nullptr) {
                return ErrorCode_INVALID_PARAMETER;
            }
            // An unknown level sends the mask as it is.
            (void)applyLevel(mask, *chosen, w[2], true);
        }
        sendMask(app, mask, area);
        return ErrorCode_NO_ERROR;
    }

    // The long form of the single-class areas: "L".
    static ErrorCode_t level(MainAppClass& app, const Words& w, UINT32& mask, UINT8 area, bool withRecurring)
    {
        // The exact count rules out a missing level word before w[1] is read.
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Clears the whole mask, not just the kBoard bits, so bits left by "all on" go as well.
        if (w[1] == "off") {
            mask = 0;
        } else {
            (void)applyLevel(mask, kBoard, w[1], withRecurring); // an unknown level resends the mask
        }
        sendMask(app, mask, area);
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t main(MainAppClass& app, const Words& w)
    {
        return longType(app) ? classes(app, w, kMainClasses, app._mainappDebugMask, kAreaMain)
                             : shortForm<kMainPresets, &MainAppClass::_mainappDebugMask, kAreaMain>(app, w);
    }

    // Takes class words in both menu types; the numbered form is the separate command "lli". Both
    // edit _inputDebugMask, so they can be mixed: "lli 1" gives 0x02002232, and "input audio
    // detail" then adds 0x3000 for 0x02003232, the same mask as "lli 3".
    static ErrorCode_t input(MainAppClass& app, const Words& w)
    {
        return classes(app, w, kInputClasses, app._inputDebugMask, kAreaInput);
    }

    static ErrorCode_t output(MainAppClass& app, const Words& w)
    {
        const UINT8 output = app._currentOutputPort;
        // A port outside 1 to kDiagOutputs falls back to the first mask. The area is derived from
        // the same index, so the mask and the area sent with it always belong together.
        const UINT8 index = output >= 1 && output <= kDiagOutputs ? static_cast<UINT8>(output - 1) : 0;
        return classes(app, w, kOutputClasses, app._outputDebugMask[index], outputArea(index + 1));
    }

    static ErrorCode_t sosd(MainAppClass& app, const Words& w)
    {
        return longType(app) ? classes(app, w, kSosdClasses, app._sosdDebugMask, kAreaSosd)
                             : shortForm<kSosdPresets, &MainAppClass::_sosdDebugMask, kAreaSosd>(app, w);
    }

    static ErrorCode_t edid(MainAppClass& app, const Words& w)
    {
        // Passes false for recurring, so "edid rec" gives 0x30 just as "edid detail" does.
        return longType(app) ? level(app, w, app._edidDebugMask, kAreaEdid, false)
                             : shortForm<kEdidPresets, &MainAppClass::_edidDebugMask, kAreaEdid>(app, w);
    }

    static ErrorCode_t hib(MainAppClass& app, const Words& w)
    {
        return longType(app) ? level(app, w, app._hibDebugMask, kAreaInputBoard, true)
                             : shortForm<kBoardPresets, &MainAppClass::_hibDebugMask, kAreaInputBoard>(app, w);
    }

    static ErrorCode_t hob(MainAppClass& app, const Words& w)
    {
        // The output board has no numbered form: in the short type the command is refused whatever
        // its arguments, and the short menu does not list it.
        return longType(app) ? level(app, w, app._hobDebugMask, kAreaOutputBoard, true) : ErrorCode_INVALID_SELECTION;
    }

    static constexpr Command kCommands[] = {
        {"type", &type},
        {"show", &show},
        {"set", &set},
        {"outport", &outport},
        {"all", &all},
        {"input", &input},
        {"output", &output},
        {"lli", &shortForm<kPortPresets, &MainAppClass::_inputDebugMask, kAreaInput>},
        {"llo", &lowLevelOutput},
        {"main", &main},
        {"edid", &edid},
        {"sosd", &sosd},
        {"hib", &hib},
        {"hob", &hob},
    };
};

void MainAppClass::drawDiagConfigMenu()
{
    // Checked before drawing, so a nonzero power mode shows the main menu instead of settings that
    // apply to a running module.
    if (_avxioPowerMode != 0) {
        setCurrentMenu(MenuList_MAIN);
        return;
    }
    const char* rule = "-----------------------------\n\r";
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rDiagnostic Configuration Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "%s", rule);
    if (_avxioNumOutputs > 1) {
        qelTrace(qelTrace_CONSOLE, "Current output port:%d\n\r", _currentOutputPort);
        qelTrace(qelTrace_CONSOLE, "%s", rule);
    }
    const auto item = [](const char* label, const char* syntax) {
        qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", label, syntax);
    };
    // Shared by the long and the short list; with a single output there is nothing to select and
    // the line is left out.
    const auto outportItem = [&] {
        if (_avxioNumOutputs > 1) {
            qelTrace(qelTrace_CONSOLE, "%30s: outport 1:%d\n\r", "Select Output Port", _avxioNumOutputs);
        }
    };
    item("Show Settings", "show");
    item("Set All to Current", "set");
    item("Diagnostic Menu type", "type short|long");
    // The syntax texts below are separate from the class lists and preset tables, so a change to
    // either needs the matching text changed here.
    if (_debugType == MAINAPP_DebugType_LONG) {
        item("MainApp", "main cp|op|video|audio|cmd|cec|off min|detail|rec|off");
        item("EDID", "edid min|detail|off");
        item("Simple OSD", "sosd op|cmd|off min|detail|rec|off");
        item("Input", "input cp|op|video|audio|pkt|off min|detail|rec|off");
        outportItem();
        item("Output", "output cp|op|video|audio|off min|detail|rec|off");
        item("HIB", "hib min|detail|rec|off");
        item("HOB", "hob min|detail|rec|off");
    } else {
        item("Port - Low Level Input", "lli  0:6");
        outportItem();
        item("Port - Low Level Output", "llo  0:6");
        item("Main", "main 0:7");
        item("SimpleOSD", "sosd 0:2");
        item("EDID", "edid 0:2");
        item("HIB", "hib  0:3");
    }
    item("All", "all on|off");
    item("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollDiagConfigMenu()
{
    pollMenuLine(&MainAppClass::processDiagConfigInput);
}

void MainAppClass::processDiagConfigInput(char* menuInput)
{
    if (menuLineStart(menuInput, &MainAppClass::drawDiagConfigMenu, MenuList_DIAG_CONFIG)) {
        return;
    }
    // The words are kept in a variable because the command name is needed again after the
    // dispatch.
    const Words w = split(menuInput);
    const ErrorCode_t err = dispatch(DiagMenu::kCommands, *this, w);
    // Only a successful "outport" redraws the menu; a refused one goes through menuLineEnd with
    // its error like the other commands.
    if (err == ErrorCode_NO_ERROR && w[0] == "outport") {
        drawDiagConfigMenu(); // the port shows in the menu; its screen ends with the prompt
        return;
    }
    menuLineEnd(err, MenuList_DIAG_CONFIG);
}
