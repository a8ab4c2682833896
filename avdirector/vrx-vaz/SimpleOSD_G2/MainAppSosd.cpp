// The simple on-screen display's menus: the configuration menu, a line
// menu whose commands depend on the display generation the module runs
// (`_sosdMode`, read whenever a display menu is drawn), and its example
// menu, which draws the fixed pictures on single keys.
#include "ConsoleNumbers.h"
#include "MainApp.h"

#include "qelTrace.h"
#include "qelUart.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// The modes a command is offered in.
enum ModeSet : unsigned { kMode0 = 1U << 0, kMode5 = 1U << 1, kAnyMode = 1U << 2 };

// A row that ties a word typed at the console to the one-byte value sent to the module. The tables
// below share this row type, so the single `find` template serves them all.
struct NamedValue {
    const char* word;
    UINT8 value;
};

// Names one text box by row (u, m, l) and then column (l, m, r), so "ur" is upper right. `string0`
// uses it to choose where the text goes.
constexpr NamedValue kFirstGenBoxes[] = {
    {"ul", AVXIO_SosdTbox_U_L}, {"um", AVXIO_SosdTbox_U_M}, {"ur", AVXIO_SosdTbox_U_R},
    {"ml", AVXIO_SosdTbox_M_L}, {"mm", AVXIO_SosdTbox_M_M}, {"mr", AVXIO_SosdTbox_M_R},
    {"ll", AVXIO_SosdTbox_L_L}, {"lm", AVXIO_SosdTbox_L_M}, {"lr", AVXIO_SosdTbox_L_R},
};

// Names whole layouts, not single boxes: "ulr" stands for the upper left and upper right boxes
// together. Words such as "ul" are also in `kFirstGenBoxes` but map to a different set of
// constants there, so the two tables can't be swapped.
constexpr NamedValue kLayouts[] = {
    {"ul", AVXIO_SosdDisplayMode_TBOX_U_L}, {"um", AVXIO_SosdDisplayMode_TBOX_U_M},
    {"ur", AVXIO_SosdDisplayMode_TBOX_U_R}, {"ulm", AVXIO_SosdDisplayMode_TBOX_U_LM},
    {"ulr", AVXIO_SosdDisplayMode_TBOX_U_LR}, {"umr", AVXIO_SosdDisplayMode_TBOX_U_MR},
    {"urow", AVXIO_SosdDisplayMode_TBOX_U_ROW}, {"ml", AVXIO_SosdDisplayMode_TBOX_M_L},
    {"mm", AVXIO_SosdDisplayMode_TBOX_M_M}, {"mr", AVXIO_SosdDisplayMode_TBOX_M_R},
    {"ll", AVXIO_SosdDisplayMode_TBOX_L_L}, {"lm", AVXIO_SosdDisplayMode_TBOX_L_M},
    {"lr", AVXIO_SosdDisplayMode_TBOX_L_R}, {"llm", AVXIO_SosdDisplayMode_TBOX_L_LM},
    {"llr", AVXIO_SosdDisplayMode_TBOX_L_LR}, {"lmr", AVXIO_SosdDisplayMode_TBOX_L_MR},
    {"lrow", AVXIO_SosdDisplayMode_TBOX_L_ROW}, {"all", AVXIO_SosdDisplayMode_TBOX_ALL},
    {"sll", AVXIO_SosdDisplayMode_SLIDER_TBOX_L_L}, {"slr", AVXIO_SosdDisplayMode_SLIDER_TBOX_L_R},
    {"sllr", AVXIO_SosdDisplayMode_SLIDER_TBOX_L_LR}, {"off", AVXIO_SosdDisplayMode_OFF},
};

// The words that `sosdmode` takes. The same two constants decide in `SosdMenu::command` which
// commands are offered, so a further generation would need a row here and a mode bit there.
constexpr NamedValue kGenerations[] = {{"status", AVXIO_OsdMode_SIMPLE_OSD}, {"gen2", AVXIO_OsdMode_SIMPLE_OSD_G2}};
constexpr NamedValue kOnOff[] = {{"on", 1}, {"off", 0}};
// First-generation colour targets. The word "slider" selects the highlighted-box colour;
// `kClutTypes` has no such word, so "color slider ..." is a bad parameter in gen2 mode.
constexpr NamedValue kObjectColors[] = {{"text", AVXIO_SosdObjColor_TEXT_NORMAL},
    {"box", AVXIO_SosdObjColor_BOX_NORMAL}, {"border", AVXIO_SosdObjColor_BOX_BORDER_NORMAL},
    {"slider", AVXIO_SosdObjColor_BOX_HIGHLIGHTED}};
constexpr NamedValue kClutTypes[] = {
    {"text", AVXIO_SosdClutType_TEXT}, {"box", AVXIO_SosdClutType_BOX}, {"border", AVXIO_SosdClutType_BOX_BORDER}};

// Exact, case-sensitive search that returns the first matching row, or null when the word is not
// in the table. The array size is deduced, so callers pass no count, and the returned pointer
// stays valid because it points into a constant table.
template<std::size_t N> const NamedValue* find(const NamedValue (&table)[N], const std::string& word)
{
    for (const NamedValue& row : table) {
        if (word == row.word) {
            return &row;
        }
    }
    return nullptr;
}

// A signed decimal word within [low, high]; anything else is a bad argument.
bool number(const std::string& word, int low, int high, int& value)
{
    // Parsed into a wider type first, then narrowed. The narrowing loses nothing, as both bounds
    // are themselves ints. On failure `value` keeps what the caller put in it.
    long long read = 0;
    if (!consolenumbers::decimal(word, low, high, read)) {
        return false;
    }
    value = static_cast<int>(read);
    return true;
}

// The colour-table entries that the example pictures use, in the order sent.
struct ClutEntry {
    // The type and offset together pick the entry to set; the three colour bytes are what is
    // written there.
    UINT8 type;
    UINT8 offset;
    UINT8 red, green, blue;
};
// The length is part of the contract: `example` takes a reference to an array of exactly eight
// entries as its template argument, so adding or removing a row here fails to compile until that
// signature changes too.
constexpr ClutEntry kExampleColours[] = {
    {AVXIO_SosdClutType_BOX, 0, 32, 32, 32}, {AVXIO_SosdClutType_BOX, 1, 64, 64, 64},
    {AVXIO_SosdClutType_BOX, 2, 32, 128, 32}, {AVXIO_SosdClutType_BOX_BORDER, 0, 128, 128, 128},
    {AVXIO_SosdClutType_BOX_BORDER, 1, 32, 32, 32}, {AVXIO_SosdClutType_BOX_BORDER, 2, 255, 255, 255},
    {AVXIO_SosdClutType_TEXT, 0, 255, 255, 255}, {AVXIO_SosdClutType_TEXT, 1, 255, 255, 255},
};
// Holds the same type and offset pairs as `kExampleColours`, in the same order, so running one
// example replaces every entry the other one set. Keep the two tables in step, or colours from the
// earlier example would remain.
constexpr ClutEntry kExampleDvColours[] = {
    {AVXIO_SosdClutType_BOX, 0, 128, 16, 0}, {AVXIO_SosdClutType_BOX, 1, 128, 64, 0},
    {AVXIO_SosdClutType_BOX, 2, 128, 64, 0}, {AVXIO_SosdClutType_BOX_BORDER, 0, 128, 128, 0},
    {AVXIO_SosdClutType_BOX_BORDER, 1, 128, 128, 0}, {AVXIO_SosdClutType_BOX_BORDER, 2, 128, 255, 0},
    {AVXIO_SosdClutType_TEXT, 0, 128, 255, 0}, {AVXIO_SosdClutType_TEXT, 1, 128, 255, 0},
};

constexpr int kMaxClutOffset = 32;
constexpr int kMaxColour = 255;
// The highest index accepted, not a count: 0 to 15 gives sixteen boxes.
constexpr int kMaxG2TextBox = 15;

void menuLine(const char* label, const char* rest)
{
    // The label is right-aligned in 20 columns so that the colons line up: "Volume 1" gets 12
    // leading spaces. A longer label is not cut; the 25 characters of "Operate Example SOSD Gen2"
    // push its colon to the right.
    qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", label, rest);
}

void tooLong(unsigned max)
{
    qelTrace(qelTrace_CONSOLE, "Error: string too long, %u characters max\n\r", max);
}

} // namespace

// The commands of the configuration menu. Each returns its error (printed
// with ConError by the caller) or 0; what it prints itself it prints here.
struct SosdMenu {
    using Handler = ErrorCode_t (*)(MainAppClass& app, const Words& words);
    // One row of the command table. `modes` is a mask of `ModeSet` bits, and the same word may
    // have several rows as long as their modes don't overlap.
    struct Command {
        const char* word;
        unsigned modes;
        Handler run;
    };

    static ErrorCode_t sosdMode(MainAppClass& app, const Words& w)
    {
        // Words after the second are ignored here, unlike in the commands that check for an exact
        // count.
        if (w.size() < 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const NamedValue* mode = find(kGenerations, w[1]);
        // The mode takes effect in the menu at its next draw, which reads
        // it back from the module.
        return mode == nullptr ? ErrorCode_INVALID_PARAMETER : app._pAvxio->set_sosd_mode(mode->value);
    }

    static ErrorCode_t string0(MainAppClass& app, const Words& w)
    {
        // The line is split at blanks, so the text is a single word. Any other number of words
        // sends nothing and reports no error.
        if (w.size() != 3) {
            return ErrorCode_NO_ERROR;
        }
        const NamedValue* box = find(kFirstGenBoxes, w[1]);
        // A text of exactly the maximum length passes. The message is printed here, so the result
        // is no error; otherwise the caller would print a second one.
        if (w[2].size() > AVXIO_SOSD_TBOX_STRING_LEN) {
            tooLong(AVXIO_SOSD_TBOX_STRING_LEN);
            return ErrorCode_NO_ERROR;
        }
        // An unknown box word is not an error: the text goes to the upper left box.
        return app._pAvxio->set_sosd_text_box(box == nullptr ? UINT8 {AVXIO_SosdTbox_U_L} : box->value, w[2].c_str());
    }

    static ErrorCode_t string5(MainAppClass& app, const Words& w)
    {
        if (w.size() != 3) {
            return ErrorCode_NO_ERROR;
        }
        int index = 0;
        // The full int range is allowed here so that two mistakes can be told apart: "string x hi"
        // is a bad parameter, while "string 16 hi" parses and then gets the index message below.
        if (!number(w[1], INT_MIN, INT_MAX, index)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        if (index < 0 || index > kMaxG2TextBox) {
            qelTrace(qelTrace_CONSOLE, "Error: string index out of range\n\r");
            return ErrorCode_NO_ERROR;
        }
        if (w[2].size() > AVXIO_SOSDG2_TBOX_STRING_LEN) {
            tooLong(AVXIO_SOSDG2_TBOX_STRING_LEN);
            return ErrorCode_NO_ERROR;
        }
        // The cast keeps the value because the index is already known to be within 0 to 15.
        return app._pAvxio->set_sosd_text_box(static_cast<UINT8>(index), w[2].c_str());
    }

    static ErrorCode_t display(MainAppClass& app, const Words& w)
    {
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const NamedValue* layout = find(kLayouts, w[1]);
        return layout == nullptr ? ErrorCode_INVALID_PARAMETER : app._pAvxio->set_sosd_display_mode(layout->value);
    }

    // One number argument within [0, max], sent with `set`.
    template<ErrorCode_t (VrxDeviceClass::*set)(UINT8)>
    static ErrorCode_t level(MainAppClass& app, const Words& w, int max)
    {
        int value = 0;
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // `max` is inclusive, and must itself fit in a UINT8 for the cast below to keep the number
        // typed.
        if (!number(w[1], 0, max, value)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        return (app._pAvxio->*set)(static_cast<UINT8>(value));
    }
    static ErrorCode_t slider(MainAppClass& app, const Words& w)
    {
        // The setter is a template argument and the limit an ordinary one, so this thin wrapper
        // has the plain `Handler` signature that the command table needs.
        return level<&VrxDeviceClass::set_sosd_slider_percent>(app, w, AVXIO_SOSD_SLIDER_PERCENT_MAX);
    }
    static ErrorCode_t opacity(MainAppClass& app, const Words& w)
    {
        return level<&VrxDeviceClass::set_sosd_box_opacity>(app, w, AVXIO_SOSD_OPACITY_MAX);
    }
    static ErrorCode_t globalOpacity(MainAppClass& app, const Words& w)
    {
        return level<&VrxDeviceClass::set_sosd_global_opacity>(app, w, AVXIO_SOSD_OPACITY_MAX);
    }

    static ErrorCode_t sliderStartEnd(MainAppClass& app, const Words& w)
    {
        int start = 0;
        int end = 0;
        if (w.size() != 3) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Unchecked: the module takes any start and end.
        if (!number(w[1], INT_MIN, INT_MAX, start) || !number(w[2], INT_MIN, INT_MAX, end)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        return app._pAvxio->set_sosd_slider_start_end(static_cast<UINT16>(start), static_cast<UINT16>(end));
    }

    // Type word, then red, green, blue (and for a colour table the offset).
    static bool colour(const Words& w, int extraMax, UINT8 (&out)[4])
    {
        // A negative `extraMax` means that there is no fourth number. The caller must have checked
        // the word count first, since `w` is read up to index 4 for three numbers and index 5 for
        // four.
        const std::size_t count = extraMax < 0 ? 3 : 4;
        for (std::size_t i = 0; i < count; ++i) {
            int value = 0;
            // The first three numbers share the colour limit; the fourth, when asked for, has its
            // own. A bad number stops the loop with `out` partly filled, so callers must drop it
            // on false.
            if (!number(w[2 + i], 0, i < 3 ? kMaxColour : extraMax, value)) {
                return false;
            }
            out[i] = static_cast<UINT8>(value);
        }
        return true;
    }
    static ErrorCode_t color0(MainAppClass& app, const Words& w)
    {
        // The array has four places because `colour` takes that size; with -1 as the extra limit
        // the last one stays zero and is not sent.
        UINT8 rgb[4] = {};
        if (w.size() != 5) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const NamedValue* type = find(kObjectColors, w[1]);
        if (type == nullptr || !colour(w, -1, rgb)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        return app._pAvxio->set_sosd_set_object_color(type->value, rgb[0], rgb[1], rgb[2]);
    }
    static ErrorCode_t color5(MainAppClass& app, const Words& w)
    {
        UINT8 rgbo[4] = {};
        if (w.size() != 6) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const NamedValue* type = find(kClutTypes, w[1]);
        if (type == nullptr || !colour(w, kMaxClutOffset, rgbo)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        // The offset is typed last but sent before the colours. "color box 32 128 32 2" fills
        // `rgbo` with 32, 128, 32, 2 and sends offset 2, then 32, 128, 32, which is the third row
        // of `kExampleColours`.
        return app._pAvxio->set_sosdg2_load_clut(0, type->value, rgbo[3], rgbo[0], rgbo[1], rgbo[2], 0);
    }

    template<ErrorCode_t (VrxDeviceClass::*set)(UINT8)> static ErrorCode_t onOff(MainAppClass& app, const Words& w)
    {
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // Just the words "on" and "off" are taken; typing "1" or "0" is a bad parameter.
        const NamedValue* on = find(kOnOff, w[1]);
        return on == nullptr ? ErrorCode_INVALID_PARAMETER : (app._pAvxio->*set)(on->value);
    }

    static ErrorCode_t font(MainAppClass& app, const Words& w)
    {
        if (w.size() != 1) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // This goes through the drawing object `_pOsd`, not the module object that the other
        // setters use. Success gets a line of its own here, while a failure is left for the caller
        // to print.
        const ErrorCode_t err = app._pOsd->download_font();
        if (err == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Font Downloaded\n\r");
        }
        return err;
    }

    static ErrorCode_t load(MainAppClass& app, const Words& w)
    {
        return w.size() != 1 ? ErrorCode_INVALID_NUM_PARAMETERS : app._pAvxio->set_sosd_load_osd_data();
    }

    template<const ClutEntry (&colours)[8]> static ErrorCode_t example(MainAppClass& app, const Words& w)
    {
        if (w.size() != 1) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // The menu is switched and drawn before any colour is sent. If a colour then fails, this
        // is not undone, so the error appears beneath the example screen.
        app._currentMenu = MenuList_SOSD_EXAMPLE;
        app.drawSosdExampleMenu();
        ErrorCode_t err = ErrorCode_NO_ERROR;
        for (const ClutEntry& c : colours) {
            // Stops at the first failure. Entries sent before it stay sent, and the final load
            // below is skipped.
            err = app._pAvxio->set_sosdg2_load_clut(0, c.type, c.offset, c.red, c.green, c.blue, 0);
            if (err != ErrorCode_NO_ERROR) {
                return err;
            }
        }
        return app._pAvxio->set_sosd_load_osd_data();
    }

    // "string" and "color" each have two rows, one per generation, with different arguments. A
    // word in a row whose mode is not running is treated as unknown.
    static constexpr Command kCommands[] = {
        {"sosdmode", kAnyMode, &sosdMode},
        {"string", kMode0, &string0},
        {"string", kMode5, &string5},
        {"display", kAnyMode, &display},
        {"d", kMode0, &display},
        {"slider", kMode0, &slider},
        {"sse", kMode0, &sliderStartEnd},
        {"opacity", kAnyMode, &opacity},
        {"gopacity", kAnyMode, &globalOpacity},
        {"color", kMode0, &color0},
        {"color", kMode5, &color5},
        {"freerun", kMode0, &onOff<&VrxDeviceClass::set_input_force_free_run>},
        {"autold", kAnyMode, &onOff<&VrxDeviceClass::set_sosdg2_auto_load>},
        {"font", kMode5, &font},
        {"ld", kAnyMode, &load},
        {"example", kMode5, &example<kExampleColours>},
        {"exampledv", kMode5, &example<kExampleDvColours>},
    };

    static const Command* command(const std::string& word, UINT8 mode)
    {
        // Builds the mask of rows on offer. In gen2 mode it is 4 | 2 = 6, so "string" skips the
        // row with bit 1 and matches the one with bit 2. In a mode that is neither generation just
        // the `kAnyMode` rows remain, which still lets `sosdmode` switch away.
        const unsigned modes = kAnyMode | (mode == AVXIO_OsdMode_SIMPLE_OSD ? kMode0 : 0U)
            | (mode == AVXIO_OsdMode_SIMPLE_OSD_G2 ? kMode5 : 0U);
        for (const Command& c : kCommands) {
            if (word == c.word && (c.modes & modes) != 0) {
                return &c;
            }
        }
        return nullptr;
    }
};

void MainAppClass::drawSosdMenu()
{
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rSimple OSD Status MENU\n\r");
    qelTrace(qelTrace_CONSOLE, "----------------------\n\r");
    UINT8 mode = 0;
    // A failed read keeps the mode last known. The stored value matters beyond this screen:
    // `processSosdMenuInput` chooses commands by it, so after "sosdmode gen2" the gen2 commands
    // become available once a menu has been drawn.
    if (_pAvxio->get_sosd_mode_status(mode) == ErrorCode_NO_ERROR) {
        _sosdMode = mode;
    }
    UINT16 sliderSize = 0;
    if (_pAvxio->get_sosd_slider_size_status(sliderSize) != ErrorCode_NO_ERROR) {
        // Set again so that a failed read shows as 0, whatever the call left in the variable.
        sliderSize = 0;
    }
    qelTrace(qelTrace_CONSOLE, "SOSD Mode is: %s\n\r", _pDisp->get_sosd_mode_str(_sosdMode, _str1));
    qelTrace(qelTrace_CONSOLE, "Slider Size : %d\n\r", sliderSize);
    menuLine("SOSD Mode", "sosdmode status|gen2");
    menuLine("Operate Example SOSD Gen2", "example");
    menuLine("Exit", "x");
    // In a mode that is neither generation, this and the later mode tests all fail, and the screen
    // ends after the three common entries.
    if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD) {
        qelTrace(qelTrace_CONSOLE, "----------------------\n\r");
        qelTrace(qelTrace_CONSOLE, "Configure Simple OSD Status screen...\n\r");
        menuLine("Send String to Box", "string ul|um|ur|ml|mm|mr|ll|lm|lr [text] ");
        menuLine("Display Mode", "display [box combo options, see below...]");
        menuLine("[box combo options]", "  ul|um|ur|ulm|ulr|umr|urow|");
        menuLine("[box combo options]", "  ml|mm|mr|");
        menuLine("[box combo options]", "  ll|lm|lr|llm|llr|lmr|lrow|");
        menuLine("[box combo options]", "  all|sll|slr|sllr|off");
        qelTrace(qelTrace_CONSOLE, "%20s: slider %d:%d\n\r", "Set Slider Percent", 0, AVXIO_SOSD_SLIDER_PERCENT_MAX);
        // The upper limits shown are the slider size just read from the module, so they follow its
        // current state and are not constants.
        qelTrace(qelTrace_CONSOLE, "%20s: sse [start %d:%d] [end %d:%d]\n\r", "Set Slider Start/End", 0, sliderSize,
            0, sliderSize);
    } else if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD_G2) {
        qelTrace(qelTrace_CONSOLE, "----------------------\n\r");
        qelTrace(qelTrace_CONSOLE, "Configure Simple OSD Gen2 screen...\n\r");
        menuLine("Send String to Box", "string [index 0:N] [text] ");
    }
    if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD || _sosdMode == AVXIO_OsdMode_SIMPLE_OSD_G2) {
        qelTrace(qelTrace_CONSOLE, "%20s: opacity %d:%d\n\r", "Set Box Opacity", 0, AVXIO_SOSD_OPACITY_MAX);
        qelTrace(qelTrace_CONSOLE, "%20s: gopacity %d:%d\n\r", "Set Global Opacity", 0, AVXIO_SOSD_OPACITY_MAX);
    }
    if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD) {
        menuLine("Set Color", "color text|box|border|slider [red 0:255] [green 0:255] [blue 0:255]");
    } else if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD_G2) {
        menuLine("Set Color", "color text|box|border [red 0:255] [green 0:255] [blue 0:255] [offset 0:N]");
        menuLine("Download New Font", "font");
    }
    if (_sosdMode == AVXIO_OsdMode_SIMPLE_OSD || _sosdMode == AVXIO_OsdMode_SIMPLE_OSD_G2) {
        menuLine("Auto Load OSD Ena", "autold on|off");
        menuLine("Load OSD Data", "ld");
    }
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollSosdMenu()
{
    pollMenuLine(&MainAppClass::processSosdMenuInput);
}

void MainAppClass::processSosdMenuInput(char* menuInput)
{
    const char* blanks = " \t\r\n";
    // The menu's screen ends with its own prompt.
    if (menuInput[std::strspn(menuInput, blanks)] == '\0') {
        drawSosdMenu();
        return;
    }
    // A true result means that the line has been dealt with, so no command is looked up and no
    // prompt is printed here.
    if (processConventions(menuInput, &MainAppClass::drawSosdMenu, MenuList_SOSD, MAINAPP_SOSD_WORD_MAX)) {
        return;
    }
    Words words;
    // Each pass copies one word and moves `p` past it; the loop step then skips the blanks that
    // follow. "  string 3 hi\r" becomes "string", "3", "hi". The carriage return counts as a
    // blank, so it never sticks to the last word.
    for (const char* p = menuInput + std::strspn(menuInput, blanks); *p != '\0'; p += std::strspn(p, blanks)) {
        const std::size_t length = std::strcspn(p, blanks);
        words.emplace_back(p, length);
        p += length;
    }
    const SosdMenu::Command* command = SosdMenu::command(words[0], _sosdMode);
    // An unknown word and a word not offered in the current mode give the same error.
    const ErrorCode_t err = command == nullptr ? ErrorCode_INVALID_SELECTION : command->run(*this, words);
    if (err != ErrorCode_NO_ERROR) {
        ConError(err);
    }
    prompt(MenuList_SOSD);
}

void MainAppClass::drawSosdExampleMenu()
{
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rSimple OSD Gen2 Example MENU\n\r");
    qelTrace(qelTrace_CONSOLE, "-----------------------\n\r");
    UINT8 mode = 0;
    // Refreshes the same `_sosdMode` that the configuration menu uses, so drawing this screen also
    // changes which commands are accepted there after leaving it.
    if (_pAvxio->get_sosd_mode_status(mode) == ErrorCode_NO_ERROR) {
        _sosdMode = mode;
    }
    qelTrace(qelTrace_CONSOLE, "SOSD Mode is: %s\n\r", _pDisp->get_sosd_mode_str(_sosdMode, _str1));
    qelTrace(qelTrace_CONSOLE, "-----------------------\n\r");
    menuLine("4 Line Long Text", "4");
    menuLine("4 Line Dialog", "6");
    menuLine("Input Select", "i");
    menuLine("Font Demo", "f");
    menuLine("Volume 1", "1");
    menuLine("Volume 2", "2");
    menuLine("OSD Off", "z");
    menuLine("Exit SOSD Gen2 Example", "x");
    qelTrace(qelTrace_CONSOLE, ">");
}

void MainAppClass::pollSosdExampleMenu()
{
    // Each key maps to a drawing method without arguments, so a new picture needs just a row here
    // and, to be visible, a line in `drawSosdExampleMenu`.
    struct KeyPicture {
        char key;
        ErrorCode_t (osd_ctrl_class::*draw)();
    };
    // "3" is not listed on the screen, but draws the third volume bar.
    static constexpr KeyPicture kPictures[] = {
        {'1', &osd_ctrl_class::draw_vol1},
        {'2', &osd_ctrl_class::draw_vol2},
        {'3', &osd_ctrl_class::draw_vol3},
        {'4', &osd_ctrl_class::draw_longinfo4v2},
        {'6', &osd_ctrl_class::draw_longinfodialog},
        {'f', &osd_ctrl_class::draw_fontdemo},
        {'i', &osd_ctrl_class::draw_input},
        {'z', &osd_ctrl_class::osd_off},
    };
    char key = 0;
    // With no key waiting it returns at once, so this is meant to be called again and again.
    // Single keys act immediately, without Enter.
    if (!UART_GetCharByInterrupt(UART0, &key)) {
        return;
    }
    if (key == ENTER_KEY) {
        drawSosdExampleMenu();
        return;
    }
    // The menu is changed before the draw, so the next poll goes to the configuration menu. The
    // colours and picture on the display are not touched here.
    if (key == 'x') {
        _currentMenu = MenuList_SOSD;
        drawSosdMenu();
        return;
    }
    // Keys match by exact case, and a key without a row does nothing: no error and no new prompt.
    for (const KeyPicture& row : kPictures) {
        if (row.key == key) {
            const ErrorCode_t err = (_pOsd->*row.draw)();
            if (err != ErrorCode_NO_ERROR) {
                ConError(err);
            }
            return;
        }
    }
}
