// The menu framework: the object, its start-up with the module, the menu
// table and the line editors every menu shares.
#include "MainApp.h"

#include "SysUi.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cstring>
#include <iterator>

// Null until the first getInstance(), and again after the destructor has run, so a later
// getInstance() builds a new object.
MainAppClass* MainAppClass::_mainAppInstance = nullptr;

namespace {

constexpr char kTabKey = '\t';
// The input code that key '0' sends through selectInput.
constexpr UINT8 kInputCodeNone = 254;
// Added to an input's number to form its code: key '1' sends 9 and key '9' sends 17.
constexpr UINT8 kHdmiInputOffset = 8;
// The module's codes for outputs 1 to 3. They rise by two, so an output number has to be
// translated and cannot be added to a base.
constexpr UINT8 kOutputPort1 = 16;
constexpr UINT8 kOutputPort2 = 18;
constexpr UINT8 kOutputPort3 = 20;
// F1 arrives as ESC [ 1 1 ~; any escape sequence is given up at this length.
constexpr char kF1Sequence[] = "\033[11";
// Counts the stored characters, ESC included. F1 needs four of them, as its closing "~" is never
// stored, so it completes well below this limit.
constexpr int kEscapeSequenceMax = 6;

// Capability flags by module version.
enum Capability : unsigned {
    // One bit for each capability, so a table row can combine them with "|" and handleHrptrInit
    // can test each on its own.
    kVideoProc = 1U << 0,
    kVideoProcVxp9351 = 1U << 1,
    kVideoProcVxp9452 = 1U << 2,
    kOsd = 1U << 3,
    kAnalogVideoOutput = 1U << 4,
    k3D = 1U << 5,
    kSOSD = 1U << 6,
    kFastPortSwitching = 1U << 7,
    kEarc = 1U << 8,
    kNeedsStartupInputCmd = 1U << 9,
    kAudioCPLD = 1U << 10,
};

// One row per module version, with all its flags or'ed together; the flags become the _avxioHas...
// members.
struct VersionCapabilities {
    UINT8 version;
    unsigned capabilities;
};

// Flag sets shared by several versions. A change here reaches every row that names the family.
constexpr unsigned kOsdFamily = kOsd | k3D | kSOSD | kFastPortSwitching;
constexpr unsigned kEarcFamily = kEarc | kNeedsStartupInputCmd | kAudioCPLD;
// The order of the rows does not matter, since each version appears once. A version without a row
// gets no capability, so a new module version needs a row before its features are offered.
constexpr VersionCapabilities kVersionCapabilities[] = {
    {1, kOsdFamily}, {11, kOsdFamily}, {20, kOsdFamily}, {34, kOsdFamily}, {35, kOsdFamily},
    {2, kVideoProc | kVideoProcVxp9351 | kOsd | kAnalogVideoOutput},
    {9, kVideoProc | kVideoProcVxp9452 | kOsd}, {12, kVideoProc | kVideoProcVxp9452 | kOsd},
    {13, kVideoProc | kVideoProcVxp9452 | kOsd | k3D},
    {14, k3D},
    {15, kOsd | k3D | kSOSD},
    {24, k3D | kSOSD}, {26, k3D | kSOSD}, {42, k3D | kSOSD}, {44, k3D | kSOSD},
    {56, kAudioCPLD}, {58, kAudioCPLD}, {60, kAudioCPLD},
    {62, kEarcFamily}, {64, kEarcFamily}, {66, kEarcFamily}, {70, kEarcFamily}, {73, kEarcFamily},
    {74, kEarcFamily},
};

// Returns the flags of the first matching row, or 0 for an unknown version. Version 13, for
// example, yields the video processor, its VXP9452 kind, OSD and 3D.
unsigned capabilitiesOf(UINT8 version)
{
    for (const VersionCapabilities& row : kVersionCapabilities) {
        if (row.version == version) {
            return row.capabilities;
        }
    }
    return 0;
}

// Which poll member reads the keys of each menu.
struct MenuPoll {
    // The value of _currentMenu for which the poll member is called.
    MenuList_t menu;
    void (MainAppClass::*poll)();
};

// The EDID menu and its five submenus share one poll member. A menu without a row, such as
// MenuList_UI_MAIN, gets no keys from vaz_MainApp.
constexpr MenuPoll kMenuPolls[] = {
    {MenuList_MAIN, &MainAppClass::pollMainMenu},
    {MenuList_SYS_CONFIG, &MainAppClass::pollSysConfigMenu},
    {MenuList_ALERT_CONFIG, &MainAppClass::pollAlertConfigMenu},
    {MenuList_INPUT_CONFIG, &MainAppClass::pollInputConfigMenu},
    {MenuList_OUTPUT_CONFIG, &MainAppClass::pollOutputConfigMenu},
    {MenuList_EDID_CONFIG, &MainAppClass::pollEdidConfigMenu},
    {MenuList_EDID_CONFIG_AUDIO, &MainAppClass::pollEdidConfigMenu},
    {MenuList_EDID_CONFIG_VIDEO, &MainAppClass::pollEdidConfigMenu},
    {MenuList_EDID_CONFIG_DEEP_COLOR, &MainAppClass::pollEdidConfigMenu},
    {MenuList_EDID_CONFIG_COLORIMETRY, &MainAppClass::pollEdidConfigMenu},
    {MenuList_EDID_CONFIG_HDRS, &MainAppClass::pollEdidConfigMenu},
    {MenuList_SOSD, &MainAppClass::pollSosdMenu},
    {MenuList_SOSD_EXAMPLE, &MainAppClass::pollSosdExampleMenu},
    {MenuList_MON_CONFIG, &MainAppClass::pollMonConfigMenu},
    {MenuList_DIAG_CONFIG, &MainAppClass::pollDiagConfigMenu},
    {MenuList_FW_TEST, &MainAppClass::pollFwTestMenu},
};

// Prints no line end, so the caller decides what follows the dashes.
void printDashes()
{
    qelTrace(qelTrace_CONSOLE, "------------------------------------------------------");
}

} // namespace

// The first call creates the object on the heap and later calls return the same one. Creating it
// does not start the console: initialize() prints the banner and sets the defaults.
MainAppClass* MainAppClass::getInstance()
{
    if (_mainAppInstance == nullptr) {
        _mainAppInstance = new MainAppClass();
    }
    return _mainAppInstance;
}

MainAppClass::MainAppClass()
    : _pEventTimer(EventTimerClass::getInstance())
    , _pDisp(new AvxioToStrClass())
    , _pAvxio(VrxDeviceClass::getInstance())
    , _pOsd(osd_ctrl_class::getInstance())
    , _pHw(HwCtrl::getInstance())
{
    // Erases one character on the terminal: step back, overwrite it with a blank, step back again.
    std::strcpy(_deleteChStr, "\b \b");
    std::strcpy(_nextLineStr, "\r\n");
}

MainAppClass::~MainAppClass()
{
    // Only _pDisp was created with new by this object. The other pointers come from getInstance()
    // calls, so they must not be deleted here.
    delete _pDisp;
    _mainAppInstance = nullptr;
}

// Prints the banner, puts every setting listed here back to its default, and only then raises
// AppEvent_AVXIO_READY. The event has to come last: defaults written after it would overwrite
// whatever its handling had set.
void MainAppClass::initialize()
{
    qelTrace(qelTrace_CONSOLE, "\n\r\n\r");
    printDashes();
    qelTrace(qelTrace_CONSOLE, "\n\r");
    qelTrace(qelTrace_CONSOLE, "  HDMI service console of the AV processor\n\r");
    qelTrace(qelTrace_CONSOLE, "  VRX-VAZ software version %d, release %d, rev %d\n\r", 1, 50, 8);
    qelTrace(qelTrace_CONSOLE, "  Build date/time:%s %s\n\r", __DATE__, __TIME__);
    qelTrace(qelTrace_CONSOLE, "  Built with support for SOSDG2 (Simple OSD, Gen 2)\n\r");
    qelTrace(qelTrace_CONSOLE, "  Input port order is configured in %s order.\n\r",
        _pHw->getVrxInputPortOrderAtStartup() ? "reverse" : "normal");
    printDashes();
    qelTrace(qelTrace_CONSOLE, "\n\r\n\r");

    _vazCtrlEnable = true;
    _enableUtilityTests = false;
    _enableAlertProcessing = true;
    _enableAlertStatusDisplay = true;
    _enableHwAudioMuteDisplay = true;
    _enableInputLegacyDisplay = true;
    _enableInputMultiPathDisplay = false;
    _hwAudioMuteOutActive = false;
    _avxioMultiPathModeActive = false;
    _alertSettings = 0x03031E77;
    _alertCecSettings = 0;
    _alertPktSettings = 0;
    _alertOutput1Settings = 0x0F;
    _alertOutput2Settings = 0x0F;
    _alertInPrPaSettings = 0x80F;
    _currentMenu = MenuList_MAIN;
    // The port number shown to the user and the module's port code are held in pairs. Output 1
    // goes with kOutputPort1, and the two must change together, as handleHrptrInit does.
    _currentOutputPort = 1;
    _currentOutputAudioConfigPort = 1;
    _avxioOutputPort = kOutputPort1;
    _avxioOutputAudioConfigPort = kOutputPort1;
    _avxioNumInputs = 1;
    _avxioNumOutputs = 1;
    _avxioPowerMode = 0;
    _avxioRepeaterFunc = 255;
    _curProcPath = 0;
    _eArcLatencyReqSts = 0;
    // For the link and the mode, 255 stands for a state not yet known; it is printed as such if
    // the start-up reads fail.
    _eArcLinkSts = 255;
    _eArcModeSts = 255;
    _avxioEdidHdmiForumPortMap = 0x8000;
    _avxioEdidComboFlags = 0x80000000;
    std::memset(_avxioOutputAudioConfig, 0, sizeof _avxioOutputAudioConfig);
    _inputTestEnabled = false;
    _powerCycleTestActive = false;
    _powerCycleTestCnt = 0;
    _displayParsedEdid = false;
    _displayAllEdid = false;
    _getProdNameFromEdid = false;
    // The whole array is cleared first and the port numbers are set afterwards; in the other order
    // the second entry's port would go back to 0.
    std::memset(_procPathEdid, 0, sizeof _procPathEdid);
    _procPathEdid[0].port = 0;
    _procPathEdid[1].port = 1;
    // Together with the flag below, this drops a half-typed line or escape sequence, so the first
    // key after start-up begins a fresh line.
    clearLine();
    _escapeKeySeqStarted = false;
    _mainappDebugMask = 0;
    _edidDebugMask = 0;
    _sosdDebugMask = 0;
    _inputDebugMask = 0;
    std::memset(_outputDebugMask, 0, sizeof _outputDebugMask);
    _hibDebugMask = 0;
    _hobDebugMask = 0;
    _debugType = MAINAPP_DebugType_LONG;
    // The flash writer's options start as the test menu's "auto" speed, no delay, "normal" clock
    // and offset 0, so a download works without setting any of them.
    _fwI2cBusSpeed = 0;
    _fwDelay = 0;
    _fwCpuClock = 0;
    _fwOffset = 0;
    _fwExtStatus = false;
    _debugMask = 0x300000;

    (void)handleEvent(AppEvent_AVXIO_READY, 0, 0, nullptr);
}

// Learns what the connected module is and can do, in dependent steps: version, outputs, inputs,
// capabilities, then the OSD and eARC that rely on them. If the version cannot be read it returns
// at once and leaves the earlier findings in place.
void MainAppClass::handleHrptrInit()
{
    if (_pAvxio->get_software_version_status(_avxioVersion) != ErrorCode_NO_ERROR) {
        return;
    }
    // A failed read leaves 0, which the line then shows.
    _avxioSoftwareRelease = 0;
    // Both numbers are cleared before their reads so that a failure cannot show the numbers of a
    // module detected earlier.
    _avxioSoftwareRev = 0;
    (void)_pAvxio->get_software_release_status(_avxioSoftwareRelease);
    (void)_pAvxio->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_CONSOLE, "\n\rDetected ver:%d sw:%d.%d\n\r\n\r", _avxioVersion, _avxioSoftwareRelease,
        _avxioSoftwareRev);

    // The module answers the status of the outputs it has.
    UINT8 state = 0;
    // Starts from one output and probes upwards. Only the error code of each read matters here;
    // the state it delivers is not used.
    _avxioNumOutputs = 1;
    if (_pAvxio->get_output_state_status(kOutputPort2, state) == ErrorCode_NO_ERROR) {
        _avxioNumOutputs = 2;
        // Output 3 is asked only when output 2 has answered, so the count never skips an output.
        if (_pAvxio->get_output_state_status(kOutputPort3, state) == ErrorCode_NO_ERROR) {
            _avxioNumOutputs = 3;
        }
    }
    // A selected output that this module lacks falls back to the first: with output 3 selected and
    // two found, 2 < 3 puts the selection back to 1 and the code to kOutputPort1.
    if (_avxioNumOutputs < _currentOutputPort) {
        _currentOutputPort = 1;
        _avxioOutputPort = kOutputPort1;
    }
    // A failed read keeps the count of inputs known before.
    (void)_pAvxio->get_input_hdmi_count_status(_avxioNumInputs);

    // Every flag below is assigned and not just switched on, so nothing remains from a module
    // detected before.
    const unsigned caps = capabilitiesOf(_avxioVersion);
    _avxioHasVideoProc = (caps & kVideoProc) != 0;
    _avxioHasVideoProcVxp9351 = (caps & kVideoProcVxp9351) != 0;
    _avxioHasVideoProcVxp9452 = (caps & kVideoProcVxp9452) != 0;
    _avxioHasOsd = (caps & kOsd) != 0;
    // Has no bit in the table: it is false for every version.
    _avxioHasAnalogVideoInput = false;
    _avxioHasAnalogVideoOutput = (caps & kAnalogVideoOutput) != 0;
    _avxioHas3D = (caps & k3D) != 0;
    _avxioHasSOSD = (caps & kSOSD) != 0;
    _avxioHasFastPortSwitching = (caps & kFastPortSwitching) != 0;
    _avxioHasEarc = (caps & kEarc) != 0;
    _avxioNeedsStartupInputCmd = (caps & kNeedsStartupInputCmd) != 0;
    _avxioHasAudioCPLD = (caps & kAudioCPLD) != 0;

    // Needs the version and the number of outputs found above, and comes before the OSD mode is
    // set.
    _pOsd->init_osd(_avxioVersion, _avxioNumOutputs);
    if (_avxioHasSOSD) {
        // A module that refuses the mode shows nothing; its menus say so.
        (void)_pOsd->set_sosd_mode(AVXIO_OsdMode_SIMPLE_OSD);
    }

    // Failed reads print the defaults.
    (void)_pAvxio->get_edid_hdmi_forum_support(_avxioEdidHdmiForumPortMap);
    // Without an answer this shows the value held before, which is 0x8000 after initialize().
    qelTrace(qelTrace_CONSOLE, "EDID HDMI Forum Support current setting: 0x%04x\r\n", _avxioEdidHdmiForumPortMap);
    (void)_pAvxio->get_edid_port_combo_flags(_avxioEdidComboFlags);
    qelTrace(qelTrace_CONSOLE, "EDID Combo Flags current setting: 0x%08x\r\n", _avxioEdidComboFlags);

    // The eARC states are asked for and printed only where the version table grants eARC; other
    // modules keep the values from initialize().
    if (_avxioHasEarc) {
        // The states start unknown; a failed read keeps that.
        (void)_pAvxio->get_earc_audio_latency_status(_eArcLatencyReqSts);
        (void)_pAvxio->get_earc_link_status(_eArcLinkSts);
        (void)_pAvxio->get_earc_mode_status(_eArcModeSts);
        qelTrace(qelTrace_CONSOLE, "startup eARC Audio Latency Req Sts: %s\n\r",
            _pDisp->get_earc_latency_str(_eArcLatencyReqSts, _str1));
        qelTrace(qelTrace_CONSOLE, "startup eARC Link Sts             : %s\n\r",
            _pDisp->get_earc_link_str(_eArcLinkSts, _str1));
        qelTrace(qelTrace_CONSOLE, "startup eARC Mode Sts             : %s\n\r",
            _pDisp->get_earc_mode_str(_eArcModeSts, _str1));
    }
}

// Hands control to the poll member of the current menu, once per call. It has to be called over
// and over, since pollMenuLine and pollMainMenu take at most one key each time.
void MainAppClass::vaz_MainApp()
{
    for (const MenuPoll& row : kMenuPolls) {
        if (row.menu == _currentMenu) {
            (this->*row.poll)();
            // Leaves at once because the poll may have changed _currentMenu; going on could match
            // a later row and poll a second menu in the same call.
            return;
        }
    }
}

void MainAppClass::setCurrentMenu(MenuList_t menu)
{
    // Set before drawing, so that the code run by the drawing already sees the new menu as
    // current.
    _currentMenu = menu;
    // Only the main menu is drawn on entry here; any other menu must be drawn by whoever switches
    // to it.
    if (menu == MenuList_MAIN) {
        drawMainMenu();
    }
}

bool MainAppClass::checkHMRDYandWakeup(bool /*stayAwake*/)
{
    qelTrace(qelTrace_CONSOLE, "\033[33mcheckHMRDYandWakeup:  Not yet implemented, not required yet.\033[0m\n");
    return true;
}

void MainAppClass::postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool /*frontOfQ*/)
{
    // A full queue drops the event; the menus have nothing to fall back on.
    (void)SysUiClass::getInstance()->postEvent(eventType, deviceID, eventInfo, pData, false);
}

// ---------------------------------------------------------- line editors

void MainAppClass::clearLine()
{
    // The count is always the index of the terminator, so the two are reset together. editLine
    // relies on this when it appends or deletes.
    _inputStrCnt = 0;
    _inputStr[0] = '\0';
}

// The editor shared by the menus: it builds the line in _inputStr one key at a time and passes it
// to process on Enter. With run false the line is still edited and echoed, but Enter discards it.
void MainAppClass::editLine(char key, ProcessMember process, bool run)
{
    if (key == BACKSPACE_KEY) {
        // On an empty line backspace does nothing, so it cannot erase the prompt.
        if (_inputStrCnt > 0) {
            _inputStr[--_inputStrCnt] = '\0';
            qelTrace(qelTrace_CONSOLE, "%s", _deleteChStr);
        }
        return;
    }
    if (key == ENTER_KEY) {
        qelTrace(qelTrace_CONSOLE, "%s", _nextLineStr);
        if (run) {
            (this->*process)(_inputStr);
        }
        // Cleared after the call and not before, because process works on _inputStr itself and not
        // on a copy.
        clearLine();
        return;
    }
    // The last element is kept for the terminator. Further characters are dropped without an echo,
    // while backspace and Enter, handled above, still work on a full line.
    if (_inputStrCnt >= MAINAPP_INPUT_STR_SIZE - 1) {
        return;
    }
    _inputStr[_inputStrCnt++] = key;
    _inputStr[_inputStrCnt] = '\0';
    // Made into a string so that it can go through "%s"; a typed percent sign then prints as
    // itself.
    const char echo[2] = {key, '\0'};
    qelTrace(qelTrace_CONSOLE, "%s", echo);
}

void MainAppClass::pollMenuLine(ProcessMember process)
{
    char key = 0;
    // Without a waiting key the call returns at once, so a line grows over many calls and its
    // state must live in the object.
    if (UART_GetCharByInterrupt(UART0, &key)) {
        editLine(key, process, true);
    }
}

// Offers a key to its possible takers in a fixed order: an escape sequence under way, the start of
// one, a hot key, and last the line editor. The sequence comes first so that the digits inside it
// are not taken for input selections.
void MainAppClass::pollMainMenu()
{
    char key = 0;
    if (!UART_GetCharByInterrupt(UART0, &key)) {
        return;
    }
    if (_escapeKeySeqStarted) {
        mainMenuEscapeKey(key);
        return;
    }
    if (key == ESCAPE_KEY) {
        // A sequence is gathered in the same buffer as the line, so it may begin only when the
        // buffer is empty. ESC in the middle of a line is ignored and the text kept.
        if (_inputStrCnt == 0) {
            _escapeKeySeqStarted = true;
            _inputStr[_inputStrCnt++] = key;
            _inputStr[_inputStrCnt] = '\0';
        }
        return;
    }
    // Hot keys count only as the first key of a line; later the same digit is ordinary text.
    if (_inputStrCnt == 0 && mainMenuHotKey(key)) {
        return;
    }
    // The main menu's lines run only while its commands are enabled.
    editLine(key, &MainAppClass::processMainMenuInput, _vazCtrlEnable);
}

// Collects the bytes that follow ESC until "~" closes the sequence or the limit is reached. F1
// leaves ESC, "[", "1" and "1" in the buffer, and its "~" then triggers the comparison.
void MainAppClass::mainMenuEscapeKey(char key)
{
    if (key != '~') {
        if (_inputStrCnt < MAINAPP_INPUT_STR_SIZE - 1) {
            _inputStr[_inputStrCnt++] = key;
            _inputStr[_inputStrCnt] = '\0';
        }
        // ESC and five more characters without a "~" reach the limit: the sequence is dropped, and
        // the next key is read as normal input.
        if (_inputStrCnt >= kEscapeSequenceMax) {
            _escapeKeySeqStarted = false;
            clearLine();
        }
        return;
    }
    _escapeKeySeqStarted = false;
    if (std::strcmp(_inputStr, kF1Sequence) == 0) {
        // One key works as a switch. If either display is on, both settings are saved and turned
        // off; if both are off, the saved pair returns, so a display that was off before F1 stays
        // off after the second press.
        if (_enableAlertStatusDisplay || _enableHwAudioMuteDisplay) {
            _enableAlertStatusDisplaySave = _enableAlertStatusDisplay;
            _enableHwAudioMuteDisplaySave = _enableHwAudioMuteDisplay;
            _enableAlertStatusDisplay = false;
            _enableHwAudioMuteDisplay = false;
            qelTrace(qelTrace_CONSOLE, "Status Prints disabled, press F1 to restore.\n\r");
        } else {
            _enableAlertStatusDisplay = _enableAlertStatusDisplaySave;
            _enableHwAudioMuteDisplay = _enableHwAudioMuteDisplaySave;
            qelTrace(qelTrace_CONSOLE, "Status Prints restored.\n\r");
        }
    }
    // Other keys ending in "~" (Insert, Delete, Page Up ...) mean nothing
    // here; their bytes must not become the start of a line.
    clearLine();
}

// Returns true when the key is used up, even if it had no effect, so that pollMainMenu does not
// also put it into the line. False passes it on to the editor.
bool MainAppClass::mainMenuHotKey(char key)
{
    if (key == kTabKey) {
        // With a single path there is nothing to switch between, so Tab is swallowed.
        if (_avxioMultiPathModeActive) {
            _curProcPath = _curProcPath == 0 ? 1 : 0;
            qelTrace(qelTrace_CONSOLE, "ProcPath %d selected for control\n\r", _curProcPath);
        }
        return true;
    }
    if (key == '0') {
        selectInput(kInputCodeNone);
        return true;
    }
    if (key >= '1' && key <= '9') {
        const UINT8 input = static_cast<UINT8>(key - '0');
        // A digit above the number of inputs is swallowed without a message: with four inputs, '5'
        // does nothing, while '4' selects code 12.
        if (checkHMRDYandWakeup(false) && input <= _avxioNumInputs) {
            selectInput(static_cast<UINT8>(input + kHdmiInputOffset));
        }
        return true;
    }
    if (key == '$') {
        UINT8 type = 0;
        const ErrorCode_t result = _pAvxio->get_input_hdcp22_type_status(type);
        if (result != ErrorCode_NO_ERROR) {
            ConError(result);
        } else {
            qelTrace(qelTrace_CONSOLE, "HDCP 2.2 Type status:%d\n\r", type);
        }
        return true;
    }
    return false;
}

// In multi-path mode the input goes only to the output of the path chosen with Tab, path 0 to
// output 1 and path 1 to output 2. Otherwise the module is given one selection without an output.
void MainAppClass::selectInput(UINT8 code)
{
    const ErrorCode_t result = _avxioMultiPathModeActive
        ? _pAvxio->set_output_input_select(_curProcPath == 0 ? kOutputPort1 : kOutputPort2, code)
        : _pAvxio->set_input_select(code);
    if (result != ErrorCode_NO_ERROR) {
        ConError(result);
    }
}

// ------------------------------------------------------- command lines

void MainAppClass::prompt(MenuList_t self)
{
    // A command may have switched to another menu, and then the old one must not print its prompt
    // there.
    if (_currentMenu == self) {
        qelTrace(qelTrace_CONSOLE, ">");
    }
}

// Handles what every menu treats alike: a blank line redraws, an overlong word is refused, and "x"
// leaves. True means the line is done; false means the caller still has to interpret it, and the
// text is unchanged.
bool MainAppClass::processConventions(char* menuInput, DrawMember draw, MenuList_t self, std::size_t maxWordLength)
{
    const char* blanks = " \t\r\n";
    const char* word = menuInput + std::strspn(menuInput, blanks);
    if (*word == '\0') {
        (this->*draw)();
        prompt(self);
        return true;
    }
    // Checks every word before the caller sees the line, so one overlong argument rejects the
    // whole command and nothing of it runs.
    for (const char* p = word; *p != '\0';) {
        const std::size_t length = std::strcspn(p, blanks);
        if (length > maxWordLength) {
            ConError(ErrorCode_INVALID_PARAMETER);
            prompt(self);
            return true;
        }
        p += length;
        p += std::strspn(p, blanks);
    }
    const std::size_t firstLength = std::strcspn(word, blanks);
    // The word must be exactly "x" in lower case; "xy" goes on to the caller, while "x 5" still
    // leaves the menu.
    if (firstLength == 1 && word[0] == 'x') {
        // Leaving goes up one level: from the main menu to MenuList_UI_MAIN, from any other menu
        // to the main menu, which setCurrentMenu then draws.
        if (self == MenuList_MAIN) {
            setCurrentMenu(MenuList_UI_MAIN);
        } else {
            setCurrentMenu(MenuList_MAIN);
        }
        return true;
    }
    return false;
}

// The opening step of a menu's line handler. It takes blank lines itself because a drawing such as
// drawFwTestMenu ends with its own prompt, and processConventions would print a second one.
bool MainAppClass::menuLineStart(char* menuInput, DrawMember draw, MenuList_t self)
{
    if (menuInput[std::strspn(menuInput, " \t\r\n")] == '\0') {
        (this->*draw)();
        return true;
    }
    return processConventions(menuInput, draw, self);
}

// The closing step of a line handler, for lines that menuLineStart did not finish. The error is
// printed before the prompt, so that the prompt is the last thing on the console.
void MainAppClass::menuLineEnd(ErrorCode_t err, MenuList_t self)
{
    if (err != ErrorCode_NO_ERROR) {
        ConError(err);
    }
    prompt(self);
}

