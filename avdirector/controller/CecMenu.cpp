// The CEC service menu on the console: the CEC settings of the controller
// and of the VRX module's engine, the CEC state, and one-line commands.
// The console word "cec" opens it; "cec WORD ..." runs one command with the
// menu closed, which is how the controller-state service and scripts send
// CEC commands through the console queue. Main loop thread only.
#include "AvxioCec.h"
#include "CecMenuLine.h"
#include "MainApp.h"
#include "SysUi.h"
#include "avxioToStr.h"
#include "qelErrors.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBackspace = 8;
// The only character that ends a line in pollCecAvrMenu. A line feed is stored like any other
// character and later skipped as a blank.
constexpr char kCarriageReturn = 13;
constexpr const char* kSeparator = "----------------------\n\r";
// Scratch space for the texts of AvxioToStrClass in drawCecAvrMenu.
constexpr int kTextSize = 24;
constexpr UINT8 kCecTextLength = 14; // the module's CEC texts, no terminator needed

// Compares with the characters directly, so a negative char needs no cast as it would with
// std::isspace. Since line feeds count as blank, "\nena off" reads the same as "ena off".
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next word of `text` from `at`: its start and length; length 0 at the
// end.
std::size_t nextWord(const char* text, std::size_t& at)
{
    // `at` is moved past the blanks but not past the word; the caller adds the returned length.
    // For "  ena off" from 0, `at` becomes 2 and the result is 3; from 5 the next call stops at 6
    // and returns 3 again.
    while (text[at] != '\0' && isBlank(text[at])) {
        ++at;
    }
    std::size_t length = 0;
    while (text[at + length] != '\0' && !isBlank(text[at + length])) {
        ++length;
    }
    return length;
}

const char* onOff(bool on)
{
    return on ? "On" : "Off";
}

const char* yesNo(bool yes)
{
    return yes ? "Yes" : "No";
}

} // namespace

// Splits a line into a command word and a second word, and reads the second word as decimal and as
// hex at the same time, so that each command can use the form it needs. The counts tell how much
// was found: 1 for the command word alone, 2 for a word and a number, and 3, for decimals only,
// when something follows the number. "srcid 5" gives decimal 5 and count 2, "srcid 5x" and "srcid
// 5 6" give 3, and "srcid x" gives 1.
CecMenuLine readCecMenuLine(const char* text)
{
    CecMenuLine line;
    std::size_t at = 0;
    std::size_t starts[3] = {};
    std::size_t lengths[3] = {};
    int words = 0;
    // The third word is looked for only to learn that there is more; its text is not kept, but its
    // length still counts for tooLong. Words after the third are not looked at.
    for (; words < 3; ++words) {
        lengths[words] = nextWord(text, at);
        if (lengths[words] == 0) {
            break;
        }
        starts[words] = at;
        at += lengths[words];
        line.tooLong = line.tooLong || lengths[words] >= CecMenuLine::kWordSize;
    }
    // Nothing has been copied yet, so an overlong word cannot overrun the fields. The caller has
    // to test tooLong before it uses the words or the count.
    if (line.tooLong || words == 0) {
        return line;
    }
    // memcpy brings no terminator, so the word fields must start out zeroed. The length test above
    // leaves at least one byte for the terminator.
    std::memcpy(line.first, text + starts[0], lengths[0]);
    // A third word does not raise this count; only decimalCount shows it. "ena off now" therefore
    // runs like "ena off".
    line.wordCount = words >= 2 ? 2 : 1;
    line.decimalCount = 1;
    line.hexCount = 1;
    if (words < 2) {
        return line;
    }
    std::memcpy(line.second, text + starts[1], lengths[1]);
    // A number is read from the start of the second word; anything behind
    // it in the word, or a third word, counts as more.
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise spoil a good number.
    errno = 0;
    const long decimal = std::strtol(line.second, &end, 10);
    if (end != line.second && std::isdigit(static_cast<unsigned char>(end[-1])) != 0) {
        // An overflowing number becomes -1, which is below the ranges of cecMenuSeconds and
        // cecMenuModuleNumber and so is refused there.
        line.decimal = errno == ERANGE ? -1 : decimal;
        line.decimalCount = *end != '\0' || words > 2 ? 3 : 2;
    }
    errno = 0;
    const unsigned long hex = std::strtoul(line.second, &end, 16);
    if (end != line.second) {
        // ULONG_MAX is above the limit in cecMenuVendorId, so an overflowing number is refused
        // like any other that is too large.
        line.hex = errno == ERANGE ? ULONG_MAX : hex;
        // Characters behind the hex digits do not change this count, unlike decimalCount.
        line.hexCount = 2;
    }
    return line;
}

// ---------------------------------------------------------------- commands

// One command of the menu: its word and what it does with the line.
struct SysUiClass::CecMenuCommand {
    const char* word;
    // The result goes back to processCecAvrMenuInput, which prints any error; the commands
    // themselves print none.
    ErrorCode_t (SysUiClass::*run)(const CecMenuLine& line);
};

namespace {

// A second word and the value it stands for.
struct CecChoice {
    const char* word;
    int value;
};

// The value of `word` in `choices`; false when it is not among them.
template<std::size_t N> bool choose(const CecChoice (&choices)[N], const char* word, int& value)
{
    // On no match `value` keeps what the caller put there. cecMenuModuleDebug depends on this: its
    // level stays 0 for an unknown word.
    for (const CecChoice& c : choices) {
        if (std::strcmp(c.word, word) == 0) {
            value = c.value;
            return true;
        }
    }
    return false;
}

constexpr CecChoice kOnOff[] = {{"on", 1}, {"off", 0}};
constexpr CecChoice kYesNo[] = {{"yes", 1}, {"no", 0}};

} // namespace

ErrorCode_t SysUiClass::cecMenuDebug(const CecMenuLine& line)
{
    int on = 0;
    if (!choose(kOnOff, line.second, on)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Switches the sDbgPrint traces of the CEC handlers; the module's own prints are set by
    // hdebug.
    _cecDebugEnable = on != 0;
    return ErrorCode_NO_ERROR;
}

// Serves both "offon" and "onoff". The first word picks the member: "offon 20" sets
// _avrStandbyToOnSeconds to 20, "onoff 20" sets _avrOnToStandbySeconds. Both members are bytes,
// hence the limit of 255.
ErrorCode_t SysUiClass::cecMenuSeconds(const CecMenuLine& line)
{
    if (line.decimalCount != 2) {
        return ErrorCode_NO_ERROR; // other forms do nothing
    }
    if (line.decimal < 0 || line.decimal > 255) {
        return ErrorCode_INVALID_PARAMETER;
    }
    (std::strcmp(line.first, "offon") == 0 ? _avrStandbyToOnSeconds : _avrOnToStandbySeconds)
        = static_cast<UINT8>(line.decimal);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuDownmix(const CecMenuLine& line)
{
    int yes = 0;
    if (!choose(kYesNo, line.second, yes)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    _avrSupportsDownmixOut = yes != 0;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuAudioRouting(const CecMenuLine& line)
{
    static constexpr CecChoice kRouting[] = {{"pt", 0}, {"ex", 1}};
    int extract = 0;
    if (!choose(kRouting, line.second, extract)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    if (extract != 0) {
        configForAudioExtraction();
    } else {
        configForAudioPassthru();
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuModuleDebug(const CecMenuLine& line)
{
    static constexpr CecChoice kLevels[] = {{"on", 1}, {"dtl", 2}};
    int level = 0;
    (void)choose(kLevels, line.second, level); // any other word turns the CEC prints off
    // The mask is built anew on each call, so the error and warning prints stay on at every level.
    // "dtl" has level 2 and gets both the minimal and the detailed CEC bits; "on" gets only the
    // minimal one.
    UINT32 masks = AVXIO_DBG_COMM_ERROR_msk | AVXIO_DBG_FATAL_ERROR_msk | AVXIO_DBG_WARNING_msk;
    if (level >= 1) {
        masks |= AVXIO_DBG_CEC_MINIMAL_msk;
    }
    if (level == 2) {
        masks |= AVXIO_DBG_CEC_DETAILED_msk;
    }
    (void)_pAvxio->set_avxio_debug_masks(masks); // the module's own diagnostics
    (void)_pAvxio->set_avxio_debug_mask_type(AVXIO_DiagDebugMaskType_MAINAPP);
    return ErrorCode_NO_ERROR;
}

// One handler for all the permission commands: the first word selects the member through a
// pointer, and the second sets it. The event handlers and cecHandleKey test these flags when they
// run, so a change applies from the next event or key.
ErrorCode_t SysUiClass::cecMenuPermission(const CecMenuLine& line)
{
    struct Permission {
        const char* word;
        bool SysUiClass::*flag;
    };
    // These words must also stand in kCecMenuCommands, or the row cannot be reached.
    static constexpr Permission kPermissions[] = {
        {"allowarc", &SysUiClass::_cecArcFeatureEna},
        {"allowrc", &SysUiClass::_cecRemoteControlFeatureEna},
        {"allowpwrk", &SysUiClass::_cecRemotePowerKeysEna},
        {"allowvolk", &SysUiClass::_cecRemoteVolumeKeysEna},
        {"allowsaf", &SysUiClass::_cecSystemAudioFeatureEna},
        {"allowinp", &SysUiClass::_cecRoutingControlFeatureEna},
        {"allowstdb", &SysUiClass::_cecSystemStandbyFeatureEna},
    };
    int on = 0;
    if (!choose(kOnOff, line.second, on)) {
        return ErrorCode_NO_ERROR; // any other word leaves the permission as it is
    }
    for (const Permission& p : kPermissions) {
        if (std::strcmp(p.word, line.first) == 0) {
            this->*p.flag = on != 0;
        }
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuVendorId(const CecMenuLine& line)
{
    if (line.hexCount != 2) {
        return ErrorCode_NO_ERROR;
    }
    // The ID has 24 bits: "ieee ffffff" is accepted and "ieee 1000000" is refused. A line without
    // a hex number has already returned above without an error.
    if (line.hex >= 0x1000000) {
        return ErrorCode_INVALID_PARAMETER;
    }
    (void)_pAvxio->set_cec_vendor_ieee_id(static_cast<UINT32>(line.hex));
    return ErrorCode_NO_ERROR;
}

// The text is the second word alone, so it cannot contain blanks: "avrname Living Room" would set
// "Living".
ErrorCode_t SysUiClass::cecMenuText(const CecMenuLine& line)
{
    struct TextSetting {
        const char* word;
        std::size_t limit; // the text must be shorter
        ErrorCode_t (VrxDeviceClass::*set)(const char* text);
    };
    static constexpr TextSetting kTexts[] = {
        {"avrname", 15, &VrxDeviceClass::set_cec_osd_product_name},
        {"osdstr", AVXIO_CEC_OSD_STRING_LEN + 1, &VrxDeviceClass::set_cec_osd_str_for_display},
        {"srcname", 15, &VrxDeviceClass::set_cec_osd_src_product_name},
    };
    for (const TextSetting& t : kTexts) {
        if (std::strcmp(t.word, line.first) != 0) {
            continue;
        }
        // The limit itself is already too long: with 15, a text of 14 characters passes, which is
        // as much as drawCecAvrMenu prints.
        if (std::strlen(line.second) >= t.limit) {
            return ErrorCode_INVALID_PARAMETER;
        }
        (void)(_pAvxio->*t.set)(line.second);
    }
    return ErrorCode_NO_ERROR;
}

// The commands that write a decimal number to a module setting; other
// forms than a word and a number are an error.
ErrorCode_t SysUiClass::cecMenuModuleNumber(const CecMenuLine& line)
{
    struct ModuleNumber {
        const char* command;
        // Must not exceed 255, because the value is cast to UINT8 after the range check.
        long max;
        ErrorCode_t (VrxDeviceClass::*set)(UINT8 value);
    };
    static constexpr ModuleNumber kModuleNumbers[] = {
        {"srcid", 15, &VrxDeviceClass::set_cec_src_la},
        {"elat", 255, &VrxDeviceClass::set_earc_audio_latency},
    };
    for (const ModuleNumber& n : kModuleNumbers) {
        if (std::strcmp(n.command, line.first) != 0) {
            continue;
        }
        // These commands are not in kTwoWordCommands; this test catches the missing number as well
        // as trailing text. "srcid" and "srcid 5 6" both end here, while "srcid 16" fails the
        // range check below.
        if (line.decimalCount != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        if (line.decimal < 0 || line.decimal > n.max) {
            return ErrorCode_INVALID_PARAMETER;
        }
        (void)(_pAvxio->*n.set)(static_cast<UINT8>(line.decimal)); // accessor results are not acted on
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuEnable(const CecMenuLine& line)
{
    // "amp" and "ampsrc" are told apart by comparing whole words, so their order does not matter.
    // When the module reports the change, cecEnableChanged reads the resulting mask.
    static constexpr CecChoice kModes[] = {{"sw", CecEnable_SWITCH_ONLY}, {"arc", CecEnable_ARC_AMP},
        {"amp", CecEnable_FULL_AMP}, {"ampsrc", CecEnable_FULL_AMP_SRC}, {"off", CecEnable_OFF}};
    int mode = 0;
    if (!choose(kModes, line.second, mode)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    (void)setCEC_Enable(static_cast<CecEnable_t>(mode)); // the module reports a failed write in its status
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuPower(const CecMenuLine& line)
{
    int on = 0;
    if (!choose(kOnOff, line.second, on)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // Only the controller's variable: the power state machine does not run.
    const AvrPowerState_t next = on != 0 ? AvrPowerState_ON : AvrPowerState_STANDBY;
    if (on != 0) {
        (void)_pAvxio->set_power_down_mode(0);
    } else {
        (void)_pAvxio->set_input_select(254);
    }
    // Called before the member is overwritten, because it needs both the old and the new state.
    cecPowerState(_avrPowerState, next);
    _avrPowerState = next;
    return ErrorCode_NO_ERROR;
}

// Calls the forcing method directly; the allowsaf permission is not consulted here, as it is for
// an off request from the TV.
ErrorCode_t SysUiClass::cecMenuForceSysAudio(const CecMenuLine& line)
{
    int on = 0;
    if (!choose(kOnOff, line.second, on)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    cecForceSysAudioMode(on != 0);
    return ErrorCode_NO_ERROR;
}

// The commands that write one of a few values to a module setting.
ErrorCode_t SysUiClass::cecMenuModuleChoice(const CecMenuLine& line)
{
    struct ModuleChoice {
        const char* command;
        // Sized for the longest list, the three words of osddsp; shorter lists are filled up with
        // an unused entry. A fourth value needs a larger array here.
        CecChoice choices[3];
        ErrorCode_t (VrxDeviceClass::*set)(UINT8 value);
    };
    static constexpr ModuleChoice kModuleChoices[] = {
        {"emode", {{"earc", AVXIO_EArcMode_EARC}, {"none", AVXIO_EArcMode_NONE}, {"", 0}},
            &VrxDeviceClass::set_earc_mode},
        {"osddsp",
            {{"time", AVXIO_CecDisplayCtrl_DEFAULT_TIME}, {"stay", AVXIO_CecDisplayCtrl_UNTIL_CLEARED},
                {"clear", AVXIO_CecDisplayCtrl_CLEAR_PREV}},
            &VrxDeviceClass::set_cec_osd_display_ctrl},
        {"otp", {{"amp", AVXIO_CecTakeActiveSource_AMP}, {"src", AVXIO_CecTakeActiveSource_SRC}, {"", 0}},
            &VrxDeviceClass::set_cec_take_active_source},
        // The module's S/PDIF output: the TV's ARC or the received input.
        {"spdif", {{"arc", 1}, {"rx", 0}, {"", 0}}, &VrxDeviceClass::set_audio_source},
    };
    // Only the row of the command that was typed is used, so a word valid for one command is an
    // error for another: "emode earc" is accepted, "otp earc" is not.
    for (const ModuleChoice& c : kModuleChoices) {
        if (std::strcmp(c.command, line.first) != 0) {
            continue;
        }
        int value = 0;
        if (line.second[0] == '\0' || !choose(c.choices, line.second, value)) {
            return ErrorCode_INVALID_PARAMETER;
        }
        (void)(_pAvxio->*c.set)(static_cast<UINT8>(value)); // accessor results are not acted on
    }
    return ErrorCode_NO_ERROR;
}

// Acts on the connection directly, without testing the allowarc permission here.
ErrorCode_t SysUiClass::cecMenuArcConnection(const CecMenuLine& line)
{
    int on = 0;
    if (!choose(kOnOff, line.second, on)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    if (on != 0) {
        cecEnableARC();
    } else {
        cecDisableARC();
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuHdmiInput(const CecMenuLine& line)
{
    // The digit of the command is the input number: for "h3", '3' - '1' is 2, giving
    // SysInputSource_HDMI1 + 2. The command table admits only h1 to h9, so the second character is
    // a digit from 1 to 9.
    selectSysInput(static_cast<SysInputSource_t>(SysInputSource_HDMI1 + (line.first[1] - '1')));
    return ErrorCode_NO_ERROR;
}

ErrorCode_t SysUiClass::cecMenuExit(const CecMenuLine& /*line*/)
{
    // After this the current menu is no longer the CEC menu, so processCecAvrMenuInput prints no
    // further prompt.
    MainAppClass::getInstance()->setCurrentMenu(MenuList_UI_MAIN);
    return ErrorCode_NO_ERROR;
}

// The commands in the order they are compared; the first whose word equals
// the line's first word runs. Those that need a second word are marked by
// the table below.
const SysUiClass::CecMenuCommand SysUiClass::kCecMenuCommands[] = {
    {"debug", &SysUiClass::cecMenuDebug},
    {"offon", &SysUiClass::cecMenuSeconds},
    {"onoff", &SysUiClass::cecMenuSeconds},
    {"dmix", &SysUiClass::cecMenuDownmix},
    {"ar", &SysUiClass::cecMenuAudioRouting},
    {"hdebug", &SysUiClass::cecMenuModuleDebug},
    {"allowarc", &SysUiClass::cecMenuPermission},
    {"allowrc", &SysUiClass::cecMenuPermission},
    {"allowpwrk", &SysUiClass::cecMenuPermission},
    {"allowvolk", &SysUiClass::cecMenuPermission},
    {"allowsaf", &SysUiClass::cecMenuPermission},
    {"allowinp", &SysUiClass::cecMenuPermission},
    {"allowstdb", &SysUiClass::cecMenuPermission},
    {"ieee", &SysUiClass::cecMenuVendorId},
    {"avrname", &SysUiClass::cecMenuText},
    {"osdstr", &SysUiClass::cecMenuText},
    {"srcname", &SysUiClass::cecMenuText},
    {"srcid", &SysUiClass::cecMenuModuleNumber},
    {"ena", &SysUiClass::cecMenuEnable},
    {"pwr", &SysUiClass::cecMenuPower},
    {"saf", &SysUiClass::cecMenuForceSysAudio},
    {"emode", &SysUiClass::cecMenuModuleChoice},
    {"osddsp", &SysUiClass::cecMenuModuleChoice},
    {"elat", &SysUiClass::cecMenuModuleNumber},
    {"otp", &SysUiClass::cecMenuModuleChoice},
    {"arccon", &SysUiClass::cecMenuArcConnection},
    {"spdif", &SysUiClass::cecMenuModuleChoice},
    {"h1", &SysUiClass::cecMenuHdmiInput},
    {"h2", &SysUiClass::cecMenuHdmiInput},
    {"h3", &SysUiClass::cecMenuHdmiInput},
    {"h4", &SysUiClass::cecMenuHdmiInput},
    {"h5", &SysUiClass::cecMenuHdmiInput},
    {"h6", &SysUiClass::cecMenuHdmiInput},
    {"h7", &SysUiClass::cecMenuHdmiInput},
    {"h8", &SysUiClass::cecMenuHdmiInput},
    {"h9", &SysUiClass::cecMenuHdmiInput},
    {"x", &SysUiClass::cecMenuExit},
};

namespace {

// The commands that take a second word: without one the line is an error.
constexpr const char* kTwoWordCommands[] = {"debug", "dmix", "ar", "hdebug", "allowarc", "allowrc", "allowpwrk",
    "allowvolk", "allowsaf", "allowinp", "allowstdb", "avrname", "osdstr", "srcname", "ena", "pwr", "saf", "emode",
    "osddsp", "otp", "arccon", "spdif"};

// Commands missing from the list either take no second word, such as x and h1 to h9, or judge the
// number themselves: offon, onoff and ieee do nothing without one, srcid and elat return an error.
bool needsSecondWord(const char* word)
{
    for (const char* w : kTwoWordCommands) {
        if (std::strcmp(w, word) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Runs one complete line, whether typed in the menu or given behind the console word. An empty
// line draws the menu; otherwise the command is looked up, its second word is checked for
// presence, and its handler runs. Errors from all these steps are printed in one place at the end.
void SysUiClass::processCecAvrMenuInput(const char* text)
{
    const CecMenuLine line = readCecMenuLine(text);
    ErrorCode_t error = ErrorCode_NO_ERROR;
    if (line.tooLong) {
        // A word that does not fit the menu's fields is refused whole.
        error = ErrorCode_INVALID_PARAMETER;
    } else if (line.wordCount == 0) {
        drawCecAvrMenu();
    } else {
        const CecMenuCommand* command = nullptr;
        for (const CecMenuCommand& c : kCecMenuCommands) {
            // The null test keeps the first match, as the table's order requires, although the
            // loop runs on.
            if (command == nullptr && std::strcmp(c.word, line.first) == 0) {
                command = &c;
            }
        }
        if (command == nullptr) {
            error = ErrorCode_INVALID_SELECTION;
        } else if (needsSecondWord(command->word) && line.wordCount != 2) {
            error = ErrorCode_INVALID_NUM_PARAMETERS;
        } else {
            error = (this->*command->run)(line);
        }
    }
    if (error != ErrorCode_NO_ERROR) {
        ConError(error);
    }
    // With the menu closed no prompt appears, so a single "cec WORD" command from the console
    // leaves none behind.
    if (MainAppClass::getInstance()->getCurrentMenu() == MenuList_UI_CEC) {
        qelTrace(qelTrace_CONSOLE, ">");
    }
}

// -------------------------------------------------------------------- keys

void SysUiClass::pollCecAvrMenu()
{
    // Takes at most one character per call, so it has to be called repeatedly. The line under
    // construction stays in _inputStr and _inputStrCnt between calls.
    char key = 0;
    if (!UART_GetCharByInterrupt(UART0, &key)) {
        return;
    }
    struct ImmediateKey {
        char key;
        UINT8 cecKey;
    };
    // Shifted and unshifted forms of a key do the same, so volume works whatever the state of
    // Shift.
    static constexpr ImmediateKey kImmediate[] = {{',', AVXIO_CEC_KEY_VOLUME_UP}, {'<', AVXIO_CEC_KEY_VOLUME_UP},
        {'.', AVXIO_CEC_KEY_VOLUME_DOWN}, {'>', AVXIO_CEC_KEY_VOLUME_DOWN}, {';', AVXIO_CEC_KEY_MUTE}};
    for (const ImmediateKey& k : kImmediate) {
        if (k.key == key) {
            // The TV remote's keys; never part of a line.
            if (_inputStrCnt == 0) {
                // Goes the same way as a key of the TV's remote from here on, so the allowvolk
                // permission still applies. In the middle of a line the character is dropped.
                cecHandleKey(k.cecKey);
            }
            return;
        }
    }
    if (key == kBackspace) {
        // On an empty line nothing is erased, which protects the prompt.
        if (_inputStrCnt > 0) {
            --_inputStrCnt;
            // Steps back, overwrites the character with a blank and steps back again, because a
            // backspace alone only moves the cursor.
            qelTrace(qelTrace_CONSOLE, "\b \b");
        }
        return;
    }
    if (key == kCarriageReturn) {
        qelTrace(qelTrace_CONSOLE, "\r\n");
        // There is room for the terminator, because the test further down stops the count at
        // SYSUI_INPUT_STR_SIZE - 1.
        _inputStr[_inputStrCnt] = '\0';
        processCecAvrMenuInput(_inputStr);
        // Cleared only after the command has run, since the command reads its text from this
        // buffer.
        _inputStrCnt = 0;
        _inputStr[0] = '\0';
        return;
    }
    // Once the buffer is full, further characters are neither stored nor echoed, so the console
    // shows exactly what will be run.
    if (_inputStrCnt < SYSUI_INPUT_STR_SIZE - 1) {
        _inputStr[_inputStrCnt++] = key;
        qelTrace(qelTrace_CONSOLE, "%c", key);
    }
}

// -------------------------------------------------------------------- menu

void SysUiClass::drawCecAvrMenu()
{
    // Drawing the menu also changes state: besides the volume and mute values here, it refreshes
    // the stored system audio mode and the upstream port map further down.
    getVolumeMuteForCec(_avrVolume, _avrMuteActive);
    AvxioToStrClass texts;
    // Shared by several conversions, so each print uses it for one text only.
    char text[kTextSize];
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rCEC AVR MENU\n\r%sAVR Configuration Settings...\n\r", kSeparator);
    qelTrace(qelTrace_CONSOLE, "%30s: debug on|off > %s\n\r", "SysUI CEC Msg Debug Prints", _cecDebugEnable ? "ON" : "OFF");
    qelTrace(qelTrace_CONSOLE, "%sVRX Configuration Settings...\n\r", kSeparator);
    qelTrace(qelTrace_CONSOLE, "%30s: hdebug on|dtl|off\n\r", "HRPTR CEC Msg Debug Prints");

    UINT32 vendor = 0;
    (void)_pAvxio->get_cec_vendor_ieee_id(vendor); // what the module shows; 0 when unread
    qelTrace(qelTrace_CONSOLE, "%30s: ieee [0x000000:0xffffff] > 0x%06x\n\r", "Vendor IEEE ID", vendor);
    struct ModuleText {
        const char* label;
        const char* word;
        // The getter is called anew for each drawing, so the menu shows the module's texts and not
        // a copy kept by the controller.
        ErrorCode_t (VrxDeviceClass::*get)(char* text);
    };
    static constexpr ModuleText kModuleTexts[] = {
        {"AVR Name", "avrname", &VrxDeviceClass::get_cec_osd_product_name},
        {"OSD String", "osdstr", &VrxDeviceClass::get_cec_osd_str_for_display},
        {"Source Name", "srcname", &VrxDeviceClass::get_cec_osd_src_product_name},
    };
    for (const ModuleText& t : kModuleTexts) {
        // The module's 14 bytes need not end in a terminator.
        char value[kCecTextLength + 1] = {};
        (void)(_pAvxio->*t.get)(value);
        qelTrace(qelTrace_CONSOLE, "%30s: %s [string 13chars max] > %.*s\n\r", t.label, t.word,
            static_cast<int>(kCecTextLength), value);
    }
    UINT8 sourceId = 0;
    (void)_pAvxio->get_cec_src_la(sourceId);
    qelTrace(qelTrace_CONSOLE, "%30s: srcid [0:15] > %d\n\r", "Source Logical Device ID", sourceId);

    // Built on each call, because the rows copy the current values of the flags.
    const struct {
        const char* label;
        const char* word;
        bool on;
    } permissions[] = {
        {"Allow ARC Feature", "allowarc", _cecArcFeatureEna},
        {"Allow Remote Control Feature", "allowrc", _cecRemoteControlFeatureEna},
        {"Allow Power Keys", "allowpwrk", _cecRemotePowerKeysEna},
        {"Allow Volume/Mute Keys", "allowvolk", _cecRemoteVolumeKeysEna},
        {"Allow System Audio Feature", "allowsaf", _cecSystemAudioFeatureEna},
        {"Allow Input Changes", "allowinp", _cecRoutingControlFeatureEna},
        {"Allow Standby", "allowstdb", _cecSystemStandbyFeatureEna},
    };
    for (const auto& p : permissions) {
        qelTrace(qelTrace_CONSOLE, "%30s: %s on|off > %s\n\r", p.label, p.word, onOff(p.on));
    }

    qelTrace(qelTrace_CONSOLE, "%sStatus...\n\r", kSeparator);
    qelTrace(qelTrace_CONSOLE, "AVR Power State               : %s\n\r", texts.get_avr_power_state_str(_avrPowerState, text));
    // Read into a local and not into _cecEnableMask: cecEnableChanged compares that member with
    // the new mask, and updating it here could hide the moment the amplifier bit is set.
    UINT8 enable = 0;
    (void)_pAvxio->get_cec_enable_status(enable);
    qelTrace(qelTrace_CONSOLE, "CEC Enable State              :");
    printCecEnableBits(enable);
    char name[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_CONSOLE, "AVR Current Video Input       : %s\n\r", AvCtrlClass::toStr(_avCtrl->getVideoInput(), name));
    qelTrace(qelTrace_CONSOLE, "AVR Current Audio Input       : %s\n\r", AvCtrlClass::toStr(_avCtrl->getAudioInput(), name));
    UINT8 inputSelect = 0;
    (void)_pAvxio->get_input_select_status(inputSelect);
    qelTrace(qelTrace_CONSOLE, "VRX Input                     : %s\n\r", texts.get_input_select_str(inputSelect, text));
    qelTrace(qelTrace_CONSOLE, "AVR Volume/Mute (in CEC units): %d, %s\n\r", _avrVolume, _avrMuteActive ? "Muted" : "NotMuted");
    UINT8 audioSource = 0;
    (void)_pAvxio->get_audio_source(audioSource);
    // Source 1 is the value that "spdif arc" writes. The three values come from different places:
    // the first from the module just now, the other two from what the event handlers last stored.
    qelTrace(qelTrace_CONSOLE, "ARC is on VRX SPDIF out       : %s, _arcActive:%s, _earcRxLinkSts:%s\n\r",
        yesNo(audioSource == 1), yesNo(_arcActive), texts.get_earc_link_str(_earcRxLinkSts, text));
    UINT8 arc = 0;
    (void)_pAvxio->get_arc_ctrl(arc);
    qelTrace(qelTrace_CONSOLE, "ARC last requested connection : %s\n\r", onOff(arc == AVXIO_ArcCtrl_ON));
    UINT8 sysAudio = 0;
    (void)_pAvxio->get_cec_system_audio_mode_status(sysAudio);
    // Replaces the stored mode that cecListensToTv and cecSysAudioModeChanged use, so they work
    // with the value last read from the module.
    _amp_system_audio_mode_on = sysAudio == AVXIO_CecSysAudioMode_ON;
    qelTrace(qelTrace_CONSOLE, "Sys Audio Feature State(CEC)  : %s\n\r", _amp_system_audio_mode_on ? "Amp" : "TV");
    qelTrace(qelTrace_CONSOLE, "Sys Audio Last Cmded          : %s\n\r", _amp_system_audio_mode_cmd_on ? "Amp" : "TV");
    qelTrace(qelTrace_CONSOLE, "Sys Audio CmdedOffSincePwrOn  : %s\n\r", yesNo(_amp_system_audio_cmded_off_since_pwr_on));
    // Any mode other than HDMI and TV is shown as INT.
    const char* inputMode = _amp_input_mode == AVXIO_CecAmpInputMode_HDMI ? "HDMI"
        : _amp_input_mode == AVXIO_CecAmpInputMode_TV                     ? "TV"
                                                                          : "INT";
    qelTrace(qelTrace_CONSOLE, "Amp Input Mode                : %s\n\r", inputMode);
    (void)_pAvxio->get_cec_upstream_dev_status(_cec_upstream_port_map);
    // The same member that handleCecEvent sets from the event status; here it comes from a direct
    // read.
    qelTrace(qelTrace_CONSOLE, "Upstream Port Map             : 0x%04x\n\r", _cec_upstream_port_map);

    // The lines from here on are plain help text, not generated from the command table. A new
    // command needs its row in kCecMenuCommands, an entry in kTwoWordCommands if it must have a
    // second word, and a line here to be shown.
    qelTrace(qelTrace_CONSOLE, "%sOperations...\n\r", kSeparator);
    qelTrace(qelTrace_CONSOLE, "%35s: ena sw|arc|amp|off\n\r", "Enable CEC");
    qelTrace(qelTrace_CONSOLE, "%35s: pwr on|off\n\r", "Set AVR Power State");
    qelTrace(qelTrace_CONSOLE, "%35s: saf on|off\n\r", "Set System Audio Feature State");
    qelTrace(qelTrace_CONSOLE, "%35s: emode earc|none\n\r", "eARC Mode");
    qelTrace(qelTrace_CONSOLE, "%35s: elat 0:255, TvReq:%d\n\r", "eARC Latency", _earcAudioLatencyRequest);
    qelTrace(qelTrace_CONSOLE, "%35s: osddsp time|stay|clear\n\r", "Display OSD String");
    qelTrace(qelTrace_CONSOLE, "%s", kSeparator);
    qelTrace(qelTrace_CONSOLE, "%35s: <> or ,.\n\r", "Volume Up/Down (immediate)");
    qelTrace(qelTrace_CONSOLE, "%35s: ;\n\r", "Toggle Mute (immediate)");
    qelTrace(qelTrace_CONSOLE, "%35s: otp amp|src\n\r", "Issue One Touch Play");
    // The upper number comes from the controller, while the command table itself holds h1 to h9.
    qelTrace(qelTrace_CONSOLE, "%35s: hx (x=1-%d)\n\r", "Select HDMI Input", _avCtrl->getNumHdmiInputs());
    qelTrace(qelTrace_CONSOLE, "%sDiagnostic Operations...\n\r", kSeparator);
    qelTrace(qelTrace_CONSOLE, "%35s: spdif arc|rx\n\r", "Force Hrptr SPDIF out");
    qelTrace(qelTrace_CONSOLE, "%35s: arccon on|off\n\r", "Force ARC Connection to TV On/Off");
    qelTrace(qelTrace_CONSOLE, ">");
}
