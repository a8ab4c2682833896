// MainAppClass: the service console's menus for the VRX HDMI module
// ("VRX-VAZ"), the printers of the module's status and the event status
// prints.
//
// One object, from getInstance. It remembers which menu is current; while
// one is (anything but MenuList_UI_MAIN and MenuList_UI_CEC), the
// controller's keyboard service calls vaz_MainApp once per main-loop pass
// and the menu, not the controller's command line, reads the keys. Every
// menu has a draw member, a poll member (at most one key) and a process
// member (one whole line, writable). Events the controller does not take
// come to handleEvent, which prints them as one-line status messages while
// the display switches and the alert masks allow it, and follows the chain
// of bulk-data messages in which the module delivers EDIDs.
//
// Everything runs on the controller's main thread; nothing here locks.
// The object reaches the module only through VrxDeviceClass.
#pragma once

#include "avxioToStr.h"
#include "EventTimer.h"
#include "VrxDevice.h"
#include "XmToFlashwriterDownload.h"
#include "osdCtrl.h"
#include "qelAppEvents.h"
#include "qelBoard.h"
#include "qelTypes.h"

#include <cstddef>

// The current menu; the controller decides from it who reads the keyboard.
enum MenuList_t : INT32 {
    MenuList_UI_MAIN = 0, // the controller's own command line
    MenuList_UI_CEC = 1, // the controller's CEC menu
    MenuList_MAIN = 2,
    MenuList_SYS_CONFIG = 3,
    MenuList_ALERT_CONFIG = 4,
    MenuList_INPUT_CONFIG = 5,
    MenuList_OUTPUT_CONFIG = 6,
    MenuList_EDID_CONFIG = 7,
    MenuList_EDID_CONFIG_AUDIO = 8,
    MenuList_EDID_CONFIG_VIDEO = 9,
    MenuList_EDID_CONFIG_DEEP_COLOR = 10,
    MenuList_EDID_CONFIG_COLORIMETRY = 11,
    MenuList_EDID_CONFIG_HDRS = 12,
    MenuList_SOSD = 13,
    MenuList_SOSD_EXAMPLE = 14,
    MenuList_CEC_CONFIG = 15, // no such menu: nothing polls it
    MenuList_MON_CONFIG = 16,
    MenuList_DIAG_CONFIG = 17,
    MenuList_FW_TEST = 18,
    MenuList_VAZ_UTILITY = 19, // nothing polls it
};

enum mainappDebugType_t : INT32 { MAINAPP_DebugType_SHORT = 0, MAINAPP_DebugType_LONG = 1 };

constexpr int MAINAPP_INPUT_STR_SIZE = 1024;
constexpr int MAINAPP_STR_SIZE = 80;
// The longest word of a menu line: the menus hold their words in fields of
// 20 characters, the on-screen display's menu in fields of 100.
constexpr std::size_t MAINAPP_WORD_MAX = 19;
constexpr std::size_t MAINAPP_SOSD_WORD_MAX = 99;
// A bulk-data payload never exceeds this; payloads are read into a zeroed
// buffer of this size, so a short one is never printed or converted past
// its end.
constexpr unsigned MAINAPP_BULK_BUFFER_SIZE = 256;

class MainAppClass {
public:
    static MainAppClass* getInstance();
    // Also forgets the singleton, so the next getInstance starts afresh.
    virtual ~MainAppClass();
    MainAppClass(const MainAppClass&) = delete;
    MainAppClass& operator=(const MainAppClass&) = delete;

    // Banner, defaults, then the module's start-up (AppEvent_AVXIO_READY).
    void initialize();
    void handleHrptrInit();
    // Runs the current menu's poll.
    void vaz_MainApp();
    MenuList_t getCurrentMenu() const { return _currentMenu; }
    // Stores the menu; MenuList_MAIN is drawn.
    void setCurrentMenu(MenuList_t menu);
    // One application event (the event prints, the EDID read-out, the
    // input-change test); false in every case.
    bool handleEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData);
    // The guard before a menu commands the module: prints that it is not
    // implemented and lets the command go ahead.
    bool checkHMRDYandWakeup(bool stayAwake);
    void postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool frontOfQ);
    void handleAlertInt() {}

    // The menus: draw, poll one key, process one line.
    void drawMainMenu();
    void pollMainMenu();
    void processMainMenuInput(char* menuInput);
    void drawSysConfigMenu();
    void pollSysConfigMenu();
    void processSysConfigInput(char* menuInput);
    void drawAlertConfigMenu();
    void pollAlertConfigMenu();
    void processAlertConfigInput(char* menuInput);
    void drawInputConfigMenu();
    void pollInputConfigMenu();
    void processInputConfigInput(char* menuInput);
    void drawOutputConfigMenu();
    void pollOutputConfigMenu();
    void processOutputConfigInput(char* menuInput);
    void drawEdidConfigMenu();
    void pollEdidConfigMenu();
    void processEdidConfigInput(char* menuInput);
    void drawSosdMenu();
    void pollSosdMenu();
    // Words of up to 99 characters (MAINAPP_SOSD_WORD_MAX).
    void processSosdMenuInput(char* menuInput);
    // The example menu takes single keys: it has no line to process.
    void drawSosdExampleMenu();
    void pollSosdExampleMenu();
    void drawMonConfigMenu();
    void pollMonConfigMenu();
    void processMonConfigInput(char* menuInput);
    void drawDiagConfigMenu();
    void pollDiagConfigMenu();
    void processDiagConfigInput(char* menuInput);
    // The demonstration start-up of the system menu ("sd").
    void demoStartupSequence(UINT8 avxioInput, bool swapSpaPortNum, bool useNewHostEdidConfig, bool includeExtAudio);
    // The EDID menu's loaders: video-timing sets and codes into the record of
    // `_curProcPath`, examples into the record given.
    void loadEdidStd60HzVideo();
    void loadEdidStd50HzVideo();
    void loadEdidStd60Hz3dVideo();
    void loadEdidStd50Hz3dVideo();
    void loadEdidStd50Hz4kVideo();
    void loadEdidStd60Hz4kVideo();
    void loadEdidStd50Hz4k420Video();
    void loadEdidStd60Hz4k420Video();
    void addVideoTmgToEdidConfig(UINT16 videoTmg);
    void clearVideoTmgFromEdidConfig(UINT16 videoTmg);
    void clearEdidVideoTmg();
    void loadEdidConfigExampleValues(AVXIO_EDID_HostData_s* pEdid);
    void loadEdidConfigExampleValues2();
    void loadEdidConfigExampleValues3();
    void loadEdidBasicExample(AVXIO_EDID_HostData_s* pEdid);
    void loadEdidAudioExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings, bool includeExtAudio);
    void loadEdidVideoExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings);
    void loadEdidDeepColorExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings);
    void loadEdidColorimetryExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings);
    void loadEdidHdrsExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings);
    void loadAlertConfigExampleValues();
    void loadDiagConfigExampleValues() {}
    void drawFwTestMenu();
    void pollFwTestMenu();
    void processFwTestInput(char* menuInput);

    // Status printers. `port` is the number shown (1-based); 255 is the
    // main input path.
    void displayGeneralData();
    void displayInputConfig();
    void displayInputShortVideoStatus(UINT8 port, AVXIO_VideoInputInfo_s& info);
    void displayInputVideoStatus(UINT8 port, AVXIO_VideoInputInfo_s& info);
    void displayInputShortAudioStatus(UINT8 port, AVXIO_AudioInputInfo_s& info);
    void displayInputAudioStatus(UINT8 port, AVXIO_AudioInputInfo_s& info);
    void displayInputShortAudioChStsStatus(UINT8 port, AVXIO_AudioChannelStatus_s& chsts);
    void displayChannelStatusAudioData(AVXIO_AudioChannelStatus_s& chsts);
    void displayOutputShortVideoStatus(UINT8 port, AVXIO_VideoOutputInfo_s& info);
    void displayOutputVideoStatus(UINT8 port, AVXIO_VideoOutputInfo_s& info);
    void displayOutputShortAudioStatus(UINT8 port, AVXIO_AudioOutputInfo_s& info);
    void displayOutputAudioStatus(UINT8 port, AVXIO_AudioOutputInfo_s& info);
    void displayOutputAudioConfig(UINT8 port, AVXIO_AudioOutputInfo_s& info);
    // `port` is the VRX output code (16, 18, 20).
    void getAndDisplayOutputShortEdidData(UINT8 port);
    void displayPortEdidData(AVXIO_EDID_HostData_s& edid);
    void displayHostEdidData(AVXIO_EDID_HostData_s& edid);
    void printPacketData(const char* name, const UINT8* data, UINT8 count, bool valid);
    // Nothing for a null block.
    void printRawEdid(const UINT8* block, UINT8 port, UINT8 block_num);

    // Switches that menus to come and the tests set.
    bool _enableAlertStatusDisplay = true;
    bool _enableAlertStatusDisplaySave = true;
    bool _enableHwAudioMuteDisplay = true;
    bool _enableHwAudioMuteDisplaySave = true;
    bool _enableInputLegacyDisplay = true;
    bool _enableInputMultiPathDisplay = false;
    bool _avxioMultiPathModeActive = false;
    bool _vazCtrlEnable = true;
    UINT32 _alertSettings = 0x03031E77;
    UINT8 _alertOutput1Settings = 0x0F;
    UINT8 _alertOutput2Settings = 0x0F;
    UINT8 _currentOutputPort = 1;
    UINT8 _avxioNumInputs = 1;
    UINT8 _avxioNumOutputs = 1;
    UINT8 _avxioVersion = 0;
    UINT8 _avxioSoftwareRelease = 0;
    UINT8 _avxioSoftwareRev = 0;
    bool _avxioHasSOSD = false;
    bool _avxioHasEarc = false;
    UINT8 _curProcPath = 0;
    bool _inputTestEnabled = false;
    UINT32 _inputTestDelay = 0;
    bool _displayParsedEdid = false;
    bool _displayAllEdid = false;
    bool _getProdNameFromEdid = false;
    UINT8 _bulkEdid_blocksRemaining = 0;

private:
    MainAppClass();

    using DrawMember = void (MainAppClass::*)();
    using ProcessMember = void (MainAppClass::*)(char*);
    // The line editor of every menu but the main one.
    void pollMenuLine(ProcessMember process);
    // Backspace, Enter (runs the line when `run`) or a character to add.
    void editLine(char key, ProcessMember process, bool run);
    // What every process member does with a line before its own words:
    // true when the line is done with (empty, "x", too long, unknown word).
    bool processConventions(
        char* menuInput, DrawMember draw, MenuList_t self, std::size_t maxWordLength = MAINAPP_WORD_MAX);
    void prompt(MenuList_t self);
    // A menu line's start and end for menus whose screens end with their
    // prompt: an empty line redraws, then the conventions; true when the
    // line is done with. The end reports the command's error and prompts.
    bool menuLineStart(char* menuInput, DrawMember draw, MenuList_t self);
    void menuLineEnd(ErrorCode_t err, MenuList_t self);
    // Main-menu keys acted on at once on an empty line; true when taken.
    bool mainMenuHotKey(char key);
    void selectInput(UINT8 code);
    void mainMenuEscapeKey(char key);
    void clearLine();

    // Event parts (Part of handleEvent).
    bool shown(UINT32 bit) const;
    bool legacyShown(UINT32 bit) const;
    void outputChange(int output, UINT32 changes);
    void inputTestSyncCount(AVXIO_VideoInputInfo_s& info);
    void inputTestNext(UINT32 lastIndex);
    void packetChange();
    void miscChange();
    void inprpaChange(UINT8 path);
    void bulkData();
    void bulkRawEdid(const UINT8* header);
    void bulkParsedEdid(const UINT8* header);
    void bulkVersions(const UINT8* header);
    void continueEdidWalk(UINT8 port, const char* moreRaw, const char* processed);
    // Report helpers of the printers.
    void line20(const char* label, const char* text);
    void line30(const char* label, const char* text);
    void flag30(const char* label, bool on);
    void edidGeneral(const AVXIO_EDID_HostData_s& edid);
    void edidDeepColor(const AVXIO_EDID_HostData_s& edid);
    void edidForumDeepColor(const AVXIO_EDID_HostData_s& edid);
    void edidColorimetry(const AVXIO_EDID_HostData_s& edid);
    void edidStaticHdr(const AVXIO_EDID_HostData_s& edid);
    void edidTimings(const AVXIO_EDID_HostData_s& edid);
    void edidLatencies(const AVXIO_EDID_HostData_s& edid);
    void edidAudio(const AVXIO_EDID_HostData_s& edid);
    void latencyText(int value);
    // The output audio reports' error or first lines; false when nothing
    // more is to be printed.
    bool outputAudioHead(AVXIO_AudioOutputInfo_s& info);

    // The display menus' commands (MainAppSosd.cpp).
    friend struct SosdMenu;
    // The other menus' command tables (menus/).
    friend struct MainMenu;
    friend struct InputMenu;
    friend struct OutputMenu;
    friend struct MonitorMenu;
    friend struct SysMenu;
    friend struct EdidMenu;
    friend struct AlertMenu;
    friend struct DiagMenu;
    // The main input's configuration, video, audio and channel status.
    void displayMainInputStatus();
    // Keeps the watchdog fed while a menu waits for the module's HMRDY.
    void feedWatchdog();
    bool waitForHmRdy(UINT32 timeoutMs);
    // The flash-writer test menu's commands (FwTestMenu.cpp).
    friend struct FwTestMenu;

    static MainAppClass* _mainAppInstance;

    EventTimerClass* _pEventTimer;
    AvxioToStrClass* _pDisp;
    VrxDeviceClass* _pAvxio;
    osd_ctrl_class* _pOsd;
    HwCtrl* _pHw;
    bool _enableUtilityTests = false;
    bool _enableAlertProcessing = true;
    bool _hwAudioMuteOutActive = false;
    UINT32 _alertCecSettings = 0;
    UINT32 _alertPktSettings = 0;
    UINT32 _alertInPrPaSettings = 0x80F;
    MenuList_t _currentMenu = MenuList_MAIN;
    UINT8 _currentOutputAudioConfigPort = 1;
    UINT8 _avxioOutputPort = 16;
    UINT8 _avxioOutputAudioConfigPort = 16;
    UINT8 _avxioPowerMode = 0;
    UINT8 _avxioRepeaterFunc = 255;
    UINT8 _eArcLatencyReqSts = 0;
    UINT8 _eArcLinkSts = 255;
    UINT8 _eArcModeSts = 255;
    UINT16 _avxioEdidHdmiForumPortMap = 0x8000;
    UINT32 _avxioEdidComboFlags = 0x80000000;
    bool _avxioHasVideoProc = false;
    bool _avxioHasVideoProcVxp9351 = false;
    bool _avxioHasVideoProcVxp9452 = false;
    bool _avxioHasOsd = false;
    bool _avxioHasAnalogVideoInput = false;
    bool _avxioHasAnalogVideoOutput = false;
    bool _avxioHas3D = false;
    bool _avxioHasFastPortSwitching = false;
    bool _avxioNeedsStartupInputCmd = false;
    bool _avxioHasAudioCPLD = false;
    AVXIO_AudioOutputInfo_s _avxioOutputAudioConfig[2] {};
    char _avxioProductName[20] = {};
    UINT16 _inputTestSyncChangeCnt[2] = {};
    UINT32 _inputTestStartTime = 0;
    UINT16 _inputTestOutStatusChangeCnt[2] = {};
    bool _powerCycleTestActive = false;
    UINT32 _powerCycleTestCnt = 0;
    UINT32 _powerCycleTestDelay = 0;
    bool _osdStrTestEnabled = false;
    UINT32 _osdStrTestDelay = 0;
    AVXIO_EDID_HostData_s _parsedEdid {};
    AVXIO_EDID_HostData_s _procPathEdid[2] {};
    char _inputStr[MAINAPP_INPUT_STR_SIZE] = {};
    int _inputStrCnt = 0;
    char _deleteChStr[4] = {};
    char _nextLineStr[3] = {};
    bool _escapeKeySeqStarted = false;
    // Unknown until a display menu has read it: the display commands bound
    // to a mode are unknown words until then.
    UINT8 _sosdMode = AVXIO_OsdMode_UNKNOWN;
    UINT32 _mainappDebugMask = 0;
    UINT32 _edidDebugMask = 0;
    UINT32 _sosdDebugMask = 0;
    UINT32 _inputDebugMask = 0;
    UINT32 _outputDebugMask[4] = {};
    UINT32 _hibDebugMask = 0;
    UINT32 _hobDebugMask = 0;
    mainappDebugType_t _debugType = MAINAPP_DebugType_LONG;
    XmToFlashwriterDownloadClass _fwDownload;
    UINT32 _fwI2cBusSpeed = 0;
    UINT32 _fwDelay = 0;
    UINT8 _fwCpuClock = 0;
    UINT32 _fwOffset = 0;
    bool _fwExtStatus = false;
    UINT32 _debugMask = 0x300000;
    char _str1[MAINAPP_STR_SIZE] = {};
    char _str2[MAINAPP_STR_SIZE] = {};
};
