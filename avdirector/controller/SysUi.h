// The controller object SysUiClass and its start-up entry.
//
// After start-up the controller lives in one loop on one thread (mainEvent;
// only the periodic flush of the file systems runs beside it, FlushThread.h):
// each pass waits up to one heartbeat for a text command on /mq__console,
// then services the controller's other sources, fires timed events and
// drains the internal event queue. Every command, from the queue or typed at
// the console, goes through the dispatcher convert_string_to_command; what
// no handler consumes goes unchanged to the QDM audio module.
#pragma once

#include "AvCtrl.h"
#include "AvrPowerState.h"
#include "ConsoleWords.h"
#include "EventTimer.h"
#include "MsgQMgr.h"
#include "QdmTypes.h"
#include "SorelSlot.h"
#include "VrxDevice.h"
#include "qelAppEvents.h"
#include "qelTimer.h"
#include "qelTypes.h"

#include <cstdint>
#include <ctime>
#include <mqueue.h>

// The CEC functions the controller asks of the VRX module's CEC engine.
// Only the two amplifier modes without the source function have bit 1 set;
// the enable operation tells them apart by that bit.
enum CecEnable_t : UINT8 {
    CecEnable_OFF = 0,
    CecEnable_SWITCH_ONLY = 1,
    CecEnable_FULL_AMP = 2,
    CecEnable_ARC_AMP = 3,
    CecEnable_FULL_AMP_SRC = 4,
};

// The controller's version, as the banner, the version file and "ver" show it.
constexpr int ZIDU_MAJOR_VERSION = 4;
constexpr int ZIDU_MINOR_VERSION = 91;
// The controller-state service's progress message when nothing is being
// updated: start-up and the end of a fast-start sleep send it.
inline constexpr char kMsoProgressDone[] = "changemso [{\"op\":\"replace\",\"path\":\"/stat/updateprogmsg\", "
                                           "\"value\":{\"updating\" : false, \"title\" : \"your title\"}}]";
// The wait of one pass of the main loop, in ms.
constexpr unsigned HEARTBEAT_PERIOD = 25;
// The size of a console line, terminator included.
constexpr int SYSUI_INPUT_STR_SIZE = 1024;
// How long an empty audio status waits before it is sent, in ms.
constexpr UINT32 AUDIO_MSO_STATUS_CLEAR_TIMEOUT = 300;

// What the controller knows of the room correction in the QDM, following
// the "sorel" words on their way there.
constexpr int SOREL_STATE_OFF = 0;
constexpr int SOREL_STATE_ON = 1;
constexpr int SOREL_STATE_BYPASS = 2;

// The remote control is obeyed while 1 (the words "remote on" and "remote
// off" set it).
extern int gRemoteEnable;
// Passes of the volume knob's delay counter (the word "vdc").
extern int gVolumeDelayCount;

// A command line of the CEC menu as it is read (CecMenuLine.h).
struct CecMenuLine;

// One numbered family of digital input words ("spdifN", "opticalN").
struct InputFamilyWord;

class SysUiClass {
public:
    static SysUiClass* getInstance();
    SysUiClass(const SysUiClass&) = delete;
    SysUiClass& operator=(const SysUiClass&) = delete;

    // The loop; never returns.
    [[noreturn]] void mainEvent();
    // What mainEvent does before its loop, and one pass of the loop. Public
    // so that tests can run the loop a pass at a time.
    void mainEventPreamble();
    void mainEventPass();

    // One wait of at most `waitTimeInMS` for a command on /mq__console and
    // the execution of what arrived.
    void serviceCommandQueue(int waitTimeInMS);
    // Posts a command text to /mq__console, to be executed by a later pass
    // like a command from another process.
    void putCommandInQueue(const char* cmd);
    // The console keyboard and line editor.
    void serviceStdIn();

    // Puts an event into the internal event queue, at the front when
    // `frontOfQ` is set, else at the back. Returns false when the full queue
    // dropped it; callers that can do nothing about that ignore the result.
    bool postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool frontOfQ);
    // The controller's share of event handling; false in every case.
    bool handleEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData);

    // The dispatcher: 0 when a handler or word consumed the text, 1 when it
    // is to go unchanged to the QDM module.
    int convert_string_to_command(char* instring);
    // The dispatcher's groups of words, in the order it offers a text to
    // them (ConsoleWords.h).
    static std::span<const ConsoleGroup> consoleGroups();
    void printHelp();
    // The debug words' part of the help.
    void printDebugHelp();
    // Parses an input word of the console; SysInputSource_Count when unknown.
    static SysInputSource_t strToSysInputSource(const char* word);

    void lineFeed(UINT8 feeds);
    static bool isQuery(const char* str);
    void enableAudioMsoStatusClearTimer();
    void disableAudioMsoStatusClearTimer();
    void checkVolumeChip();
    // The QDM module's initial commands, with the one-time parts when
    // `firstTime` is set (Startup.cpp).
    void sendInitialCommands(bool firstTime);
    // Posts the lines of initialCmds.txt to /mq__console.
    void processInitialCommandFile();
    // The start-up sequence; ends in the main loop.
    [[noreturn]] void startup();
    // The status summaries (StatusSummary.cpp): the audio summary of a QDM
    // stream status, which also sends or clears the controller state's
    // audio status; the video summary of an HDMI input video status (read
    // first when null), which sends "/videostat".
    void displaySysAudioStatusSummary(streamInfo_t* pStreamInfo);
    void displaySysVideoStatusSummary(AVXIO_VideoInputInfo_s* pVideoStatus);
    static bool isVideoStatusChanged(const AVXIO_VideoInputInfo_s& oldStatus, const AVXIO_VideoInputInfo_s& newStatus);

    // The power-microcontroller and remote-control service of one pass.
    void serviceRemote();
    // Volume and mute as the user sets them (VolumeCommands.cpp): from the
    // console words, the remote and knob, the power state machine and
    // HDMI-CEC. Each reports the result to HDMI-CEC; with `notifyMso` the
    // controller-state service hears it too ("/volume", "/muted").
    // setUserVolume_db keeps the level within the volume limits and lifts
    // a user mute; setUserVolume_percent does neither.
    void setUserVolume_db(float dB, bool notifyMso);
    void setUserVolume_percent(float percent, bool notifyMso);
    void setUserMute(bool mute, bool notifyMso);
    void toggleUserMute(bool notifyMso);
    // The user mute as last set from the controller's side; it starts set,
    // so the first volume change also lifts the mute.
    bool _avrLastUserMute = true;

    // The power state machine (Power.cpp). Every request runs to its end on
    // the controller thread, waits included (a fast-start sleep blocks the
    // loop for up to about 12 s, a wake-up for 3 s of trigger steps).
    void setShouldBeAsleep(bool shouldBeAsleep);
    // The controller-state service's "init complete", by power state.
    void initComplete();
    void getPowerState(AvrPowerState_t& ps);
    void setFastStart(bool on) { _isFastStart = on; }
    void getFastStart(bool& on) const { on = _isFastStart; }
    void setVideoThru(bool on) { _videoPassThru = on; }
    void getVideoThru(bool& on) const { on = _videoPassThru; }
    // Lights the display at `brightness` (limited to 10) unless the unit is
    // asleep; remembers the value unless `temporary`.
    void setFrontPanelBrightness(unsigned char brightness, bool temporary);
    void getFrontPanelBrightness(unsigned char& brightness) const { brightness = _frontPanelBrightness; }
    unsigned char getFrontPanelBrightness() const { return _frontPanelBrightness; }
    // The HDMI audio taken out of the VRX module, or passed through to the
    // TV, with the controller-state service told which.
    void configForAudioExtraction();
    void configForAudioPassthru();

    // An HDMI-next key is waiting to become an input change.
    bool delayedInputChange() const { return _delayedInputChange; }

    // The system's power state and the fast-start setting, which the power
    // state machine keeps (start-up sets them; tests name another start
    // state with VERDANE_TEST_POWER_STATE).
    AvrPowerState_t _avrPowerState = AvrPowerState_ON;
    bool _isFastStart = true;
    // The input a word chose while the unit went to standby, for the next
    // fast start; SysInputSource_NONE when none.
    SysInputSource_t _fastStartInputSource = SysInputSource_NONE;
    // The power-microcontroller watchdog period, seconds, that the stroke
    // event re-arms (0 = off).
    UINT8 _watchdogPeriod = 20;
    // In standby HDMI video passes through to the TV.
    bool _videoPassThru = true;
    // The remembered display brightness (0..10), and the one used briefly
    // while the volume changes on a dark display.
    unsigned char _frontPanelBrightness = 5;
    UINT8 _fpVolChangeBrightnessLevel = 3;

    unsigned heartbeatPeriod() const { return _heartbeatPeriod; }
    void setHeartbeatPeriod(unsigned ms) { _heartbeatPeriod = ms; }
    bool waitingForLastInitCommand() const { return _waitingForLastInitCommand; }

    // Room correction (SorelCommands.cpp, SorelSlots.cpp).
    // The help block of the room-correction words.
    void printSorelHelp();
    // Fetches slot `slot`'s record from the QDM, clears the slot there when
    // it is invalid or empty, keeps a copy (slots 0..5) and publishes it.
    void doSlotInfo(int slot);
    // Turns the listening-mode command `ins` ("lm m.s.h") into the QDM's
    // speaker remap (`toQdm`, with the EDID's height-speaker flag) and the
    // controller state's speaker map (`toMso`).
    void adjustRemap(const char* ins, bool toQdm, bool toMso);
    // 1 when slot `slot`'s filter covers every speaker but the subwoofers of
    // the mode `lm` (the text after "lm "), else 0.
    int validateSorelFilter(int slot, const char* lm);
    const uiCalibrationSlot_t& slotRecord(int slot) const { return _slotArray[slot]; }
    AvrPowerState_t powerState() const { return _avrPowerState; }

    // ---- HDMI-CEC (Cec.cpp, CecMenu.cpp, HdmiCommands.cpp) ----
    // Everything here runs on the main loop's thread only.
    // The engine's enable mode; the amplifier modes wait for a valid TV
    // EDID (kept in _cecStartupEnableCmd). The result is that of writing the
    // new mask.
    ErrorCode_t setCEC_Enable(CecEnable_t mode);
    // The CEC status line to the controller-state service; with `src`, an
    // input the TV asked for is remembered first.
    void updateCecStatusOnMso();
    void updateCecStatusOnMso(SysInputSource_t src);
    // The master volume in CEC units (0-100, 0x7F when unknown) and the user
    // mute.
    void getVolumeMuteForCec(UINT8& volume, bool& mute);
    void reportCecVolumeMute(UINT8 volume, bool mute);
    void cecEnableARC();
    void cecDisableARC();
    // Tells the engine the amplifier's power state `newState`.
    void cecPowerState(AvrPowerState_t current, AvrPowerState_t newState);
    void handle_amp_system_audio_mode_on();
    void handle_amp_system_audio_mode_off();
    void cecForceSysAudioMode(bool on);
    void cecTakeBackAmpAudio();
    void cecTakeBackSysAudio();
    // The TV's sound: eARC, else ARC, else the user's TV input.
    void selectTvInput();
    // An input asked for over CEC, as the IR remote would ask for it.
    void selectSysInput(SysInputSource_t src);
    // Wakes a sleeping system; SysInputSource_Count keeps the wake-up input.
    void insureAvrPowerIsOnBecauseOfCec(SysInputSource_t src);
    // AppEvent_AVXIO_CEC_REQ and AppEvent_AVXIO_MISC_CHG; others do nothing.
    void handleCecEvent(AppEvent_t event);
    void cecHandleKey(UINT8 key);
    // " SW", " AMP", " ARC", " SRC" for the set enable bits, or " Disabled",
    // and the line's end.
    static void printCecEnableBits(UINT8 mask);
    // The CEC console menu: drawing, one key per pass, one command line.
    void drawCecAvrMenu();
    void pollCecAvrMenu();
    void processCecAvrMenuInput(const char* line);
    // The HDMI section of the help, the EDID help and the "hstat" report.
    void printHdmiHelp();
    void printHdmiEdidHelp();
    void printHdmiStatus();
    // The (empty) help of the update words.
    void printZIDUHelp() {}

    UINT8 _cecEnableMask = 0;
    CecEnable_t _cecStartupEnableCmd = CecEnable_OFF;
    EdidShortSts_s _edidShortSts[2] = {};
    bool _amp_system_audio_mode_on = false;
    bool _amp_system_audio_mode_cmd_on = true;
    bool _amp_system_audio_cmded_off_since_pwr_on = false;
    UINT8 _amp_input_mode = 0;
    bool _arcActive = false;
    UINT8 _avrVolume = 50;
    bool _avrMuteActive = false;
    bool _avrSupportsDownmixOut = false;
    UINT8 _avrStandbyToOnSeconds = 6;
    UINT8 _avrOnToStandbySeconds = 4;
    bool _cecDebugEnable = false;
    UINT16 _cec_upstream_port_map = 0;
    bool _cecArcFeatureEna = true;
    bool _cecRemoteControlFeatureEna = true;
    bool _cecRemotePowerKeysEna = true;
    bool _cecRemoteVolumeKeysEna = true;
    bool _cecSystemAudioFeatureEna = true;
    bool _cecRoutingControlFeatureEna = true;
    bool _cecSystemStandbyFeatureEna = true;
    char _cecLastInputReq[15] = {};
    UINT8 _earcRxLinkSts = 255;
    UINT8 _earcRxModeSts = 255;
    UINT8 _earcAudioLatencyRequest = 255;
    // ---- end of HDMI-CEC ----

private:
    SysUiClass();

    // Every command that no handler consumes reaches the QDM module here:
    // `length` bytes of `bytes`, whatever they hold, and the reply cut to
    // `replySize` - 1 bytes and terminated.
    void sendToQdm(const char* bytes, int length, char* reply, int replySize);
    // Executes one command: dispatch, and forwarding of what is not consumed.
    void executeCommand(char* text, int length, bool printReply);

    // The word tables of the dispatcher's handlers, each defined beside its
    // words' code: handle_debug_commands, handle_hdmi_commands and the
    // others are these tables, under those names in consoleGroups(). Those
    // not built yet have no words.
    static ConsoleWords generalWords();
    static ConsoleWords debugWords();
    static ConsoleWords hdmiWords();
    // The words of handle_sorel_commands.
    static ConsoleWords sorelWords();
    static ConsoleWords volumeWords();
    static ConsoleWords inputWords();

    // The actions of the words (ConsoleWords.h): 0 consumed, 1 not.
    // The power words (Power.cpp).
    static ConsoleWords fastStartWords();
    static ConsoleWords powerWords();
    static ConsoleWords vidThruWords();
    // The debug words (DebugCommands.cpp).
    int debugWordForward(char* str);
    int holdRebootOnWord(char* str);
    int holdRebootOffWord(char* str);
    int holdRebootStatusWord(char* str);
    int mchManualWord(char* str);
    int mchAutoWord(char* str);
    int mchStatusWord(char* str);
    int mapVerdaneWord(char* str);
    int powerDownDelayWord(char* str);
    int bootReasonWord(char* str);
    int knobCounterWord(char* str);
    int knobSwitchWord(char* str);
    int sequence1Word(char* str);
    int dqdmWord(char* str);
    int dqdmOffWord(char* str);
    int analogPowerOnWord(char* str);
    int analogPowerOffWord(char* str);
    int watchdogWord(char* str);
    int watchdogCountWord(char* str);
    int factoryRevisionWord(char* str);
    int powerMcuReadWord(char* str);
    int powerMcuHelpWord(char* str);
    int vrxConfigWord(char* str);
    int scriptWord(char* str);
    int scriptCloseWord(char* str);
    int heartbeatWord(char* str);
    int traceTestWord(char* str);
    int signalCountWord(char* str);
    int delayTestWord(char* str);
    int alsaDelayWord(char* str);
    int gpioWord(char* str);
    int resetDspWord(char* str);
    int irCodesWord(char* str);
    // Trace, diagnostics and the fake status (DebugStatusWords.cpp).
    int diagMaskHexWord(char* str);
    int diagMaskWord(char* str);
    int diagLogWord(char* str);
    int diagHelpWord(char* str);
    int traceLevelWord(char* str);
    int uptimeWord(char* str);
    int fakeSorelWord(char* str);
    int fakeDecodeFormatWord(char* str);
    int fakeEncodeFormatWord(char* str);
    int fakeDecodeRateWord(char* str);
    int fakeEncodeRateWord(char* str);
    int fakeDialogWord(char* str);
    int fakeUpmixerWord(char* str);
    int fakeFlagsWord(char* str);
    int fakeFileNumberWord(char* str);
    int fakeStreamWord(char* str);
    int fakeHdVideoWord(char* str);
    int fakeSdVideoWord(char* str);
    int fakeStatusHelpWord(char* str);
    int testCommandsWord(char* str);
    int testVolumeSubcommandWord(char* str);
    int jsonRemoteWord(char* str);
    // The audio hardware, the mutes and the test switches
    // (DebugAudioWords.cpp).
    int volumeChipWord(char* str);
    int triggerWord(char* str);
    int btmuteDisableWord(char* str);
    int btmuteEnableWord(char* str);
    int btmuteOnWord(char* str);
    int btmuteOffWord(char* str);
    int btmuteStatusWord(char* str);
    int muteStateWord(char* str);
    int sysvolOnWord(char* str);
    int sysvolOffWord(char* str);
    int sysvolStatusWord(char* str);
    int cvcFixWord(char* str);
    int cvcNoFixWord(char* str);
    int cvcForceWord(char* str);
    int cvcPeriodWord(char* str);
    int adcVolumeWord(char* str);
    int dac2VolumeWord(char* str);
    int codecWord(char* str);
    int spdifReceiverWord(char* str);
    int initCompleteWord(char* str);
    int fastStartOnWord(char* str);
    int fastStartOffWord(char* str);
    int fastStartStatusWord(char* str);
    int powerOnWord(char* str);
    int powerOffWord(char* str);
    int powerRebootWord(char* str);
    int powerSleepWord(char* str);
    int powerDownWord(char* str);
    int powerStateWord(char* str);
    int fpBrightWord(char* str);
    int fpVolChgBrightWord(char* str);
    int vidThruOnWord(char* str);
    int vidThruOffWord(char* str);
    int vidThruStatusWord(char* str);
    int sendMapWord(char* str);
    int versionWord(char* str);
    int statusWord(char* str);
    int secondaryOnWord(char* str);
    int secondaryOffWord(char* str);
    int secondaryAutoWord(char* str);
    int secondaryMuteOnWord(char* str);
    int secondaryMuteOffWord(char* str);
    int secondaryVolumeWord(char* str);
    int secondaryStatusWord(char* str);
    int formatDetectAutoWord(char* str);
    int formatDetectBiasedWord(char* str);
    int formatDetectIndicatedWord(char* str);
    int formatDetectStatusWord(char* str);
    // A format-detect word's mode, behind a short timed mute.
    void setFormatDetectMode(AudioFormatDetectMode_t mode);
    // The short displays of "//" and "///".
    void showHdmiStatus(bool withVideo);
    int fakeInitWord(char* str);
    int fakeStatusWord(char* str);
    int fakeHelpWord(char* str);
    int smuteOnWord(char* str);
    int smuteOffWord(char* str);
    int surroundMuteWord(char* str);
    int surroundWord(char* str);
    int subwooferCutoffWord(char* str);
    int volumeDelayCountWord(char* str);
    int signalGeneratorOnWord(char* str);
    int signalGeneratorOffWord(char* str);
    int signalGeneratorStatusWord(char* str);
    int headroomWord(char* str);
    int remoteOnWord(char* str);
    int remoteOffWord(char* str);
    int muteToggleWord(char* str);
    int settvWord(char* str);
    [[noreturn]] int watchdogTriggerWord(char* str);
    int ircmdWord(char* str);
    int vrxMenuWord(char* str);
    int helpWord(char* str);
    int repeatWord(char* str);
    [[noreturn]] int quitWord(char* str);
    int listeningModeWord(char* str);
    int calibrationInfoWord(char* str);
    int calibrationOpenWord(char* str);
    int restoreFromSorelWord(char* str);
    int cancelCalWord(char* str);
    int slotInfoWord(char* str);
    int sorelMsoWord(char* str);
    int sorelWord(char* str);
    int dblobWord(char* str);
    int blobToSlotWord(char* str);
    int clearDelTrimWord(char* str);
    // The volume words (VolumeCommands.cpp).
    int masterVolumeWord(char* str);
    int vudWord(char* str);
    int vuWord(char* str);
    int ampSenseWord(char* str);
    int clipVolumeWord(char* str);
    int volumeHighWord(char* str);
    int volumeLowWord(char* str);
    int volumePercentWord(char* str);
    int loudnessCalibrationWord(char* str);
    int loudnessOnWord(char* str);
    int loudnessOffWord(char* str);
    int loudnessIsoWord(char* str);
    int loudnessVintageWord(char* str);
    int loudnessStatusWord(char* str);
    int analogVolumeWord(char* str);
    int dialogEnhanceWord(char* str);
    int analogTrimWord(char* str);
    // Lights a dark front panel for a moment while the volume changes.
    void lightFrontPanelForVolume();
    void reportVolumeMuteToCec();
    // The input words (InputCommands.cpp).
    int arcInputWord(char* str);
    int fakeArcInputWord(char* str);
    int earcInputWord(char* str);
    int tvInputWord(char* str);
    int hdmiInputWord(char* str);
    int noInputWord(char* str);
    int noVideoInputWord(char* str);
    int sngInputWord(char* str);
    int analogInputWord(char* str);
    int spdifInputWord(char* str);
    int opticalInputWord(char* str);
    int aesInputWord(char* str);
    int converterInputWord(char* str);
    int selectNumberedInput(const char* str, const InputFamilyWord& family);
    // False, after remembering a fast-start input where that applies, when
    // the power state leaves the input words to the next handler.
    bool inputWordsObeyed(const char* str);
    void cancelDelayedInputChange();
    void afterConverterSelection();

    // The room-correction state that the constructor sets up.
    void initSorel();
    // Sends `text` (its own length) to the QDM with a reply buffer whose
    // contents are not used.
    void sendSorelCommand(const char* text, int replySize = 32);
    // "/cal/speakerConfigMismatch" after a change of mode or slot;
    // `otherStateVerb` words the line logged when room correction is off.
    void checkSorelSlot(const char* lm, const char* otherStateVerb);
    bool calibrationRefused();
    void setSorelState(int state);
    void selectSignalGenerator(bool saveModeFirst);
    // Reads a slot record from the QDM into `record`: true only when the
    // exchange succeeded and the reply is a whole record; else `record` is
    // left as it was and the log says why.
    bool requestSlot(int slot, uiCalibrationSlot_t& record);
    // Logs a whole slot record, keeps its copy (slots 0..5) and publishes it.
    void publishSlot(int slot, const uiCalibrationSlot_t& record);

    // The status summaries' steps.
    void displayStableAudioStatus(const streamInfo_t& s);
    void closeAudioSummary(const char* closing, bool decoding);
    // The HDMI module's events (HdmiEvents.cpp); false for any other event.
    bool handleHdmiEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData);
    void outputChanged(UINT8 output, UINT32 eventInfo, void* pData);
    void checkEarcLatencyRequest();
    // ---- HDMI-CEC and the HDMI words, their parts ----
    struct CecEventBit;
    static const CecEventBit kCecEventBits[];
    struct CecMenuCommand;
    static const CecMenuCommand kCecMenuCommands[];
    // System audio mode is on with the TV as the amplifier's input and the
    // system powered.
    bool cecListensToTv(const AVXIO_CecStatusInfo_s& status) const;
    void cecSysAudioOnRequested(const AVXIO_CecStatusInfo_s& status);
    void cecSysAudioOffRequested(const AVXIO_CecStatusInfo_s& status);
    void cecArcStarted(const AVXIO_CecStatusInfo_s& status);
    void cecArcStopped(const AVXIO_CecStatusInfo_s& status);
    void cecStandbyEvent(const AVXIO_CecStatusInfo_s& status);
    void cecKeyPressed(const AVXIO_CecStatusInfo_s& status);
    void cecKeyReleased(const AVXIO_CecStatusInfo_s& status);
    void cecEnableChanged(const AVXIO_CecStatusInfo_s& status);
    void cecSysAudioModeChanged(const AVXIO_CecStatusInfo_s& status);
    void cecInputChangeRequested(const AVXIO_CecStatusInfo_s& status);
    void cecLanguageSet(const AVXIO_CecStatusInfo_s& status);
    void earcChanged();
    // The IR command message with remote command `code`.
    static void sendCecIrCommand(int code);
    ErrorCode_t cecMenuDebug(const CecMenuLine& line);
    ErrorCode_t cecMenuSeconds(const CecMenuLine& line);
    ErrorCode_t cecMenuDownmix(const CecMenuLine& line);
    ErrorCode_t cecMenuAudioRouting(const CecMenuLine& line);
    ErrorCode_t cecMenuModuleDebug(const CecMenuLine& line);
    ErrorCode_t cecMenuPermission(const CecMenuLine& line);
    ErrorCode_t cecMenuVendorId(const CecMenuLine& line);
    ErrorCode_t cecMenuText(const CecMenuLine& line);
    ErrorCode_t cecMenuModuleNumber(const CecMenuLine& line);
    ErrorCode_t cecMenuEnable(const CecMenuLine& line);
    ErrorCode_t cecMenuPower(const CecMenuLine& line);
    ErrorCode_t cecMenuForceSysAudio(const CecMenuLine& line);
    ErrorCode_t cecMenuModuleChoice(const CecMenuLine& line);
    ErrorCode_t cecMenuArcConnection(const CecMenuLine& line);
    ErrorCode_t cecMenuHdmiInput(const CecMenuLine& line);
    ErrorCode_t cecMenuExit(const CecMenuLine& line);
    // The HDMI console words (HdmiCommands.cpp).
    int hdmiEdidHelpWord(char* str);
    int hdmiStatusWord(char* str);
    int edidWord(char* str);
    int tmdsWord(char* str);
    int forumWord(char* str);
    int doviDisableWord(char* str);
    int doviUnsupportedWord(char* str);
    int forceLegacyWord(char* str);
    int refreshEdidWord(char* str);
    int initVrxWord(char* str);
    int bootloaderVrxWord(char* str);
    int audioRoutingWord(char* str);
    int extractionModeWord(char* str);
    int cecWord(char* str);
    int hotPlugWord(char* str);
    int outputDiagnosticWord(char* str);
    int dirIgnoreWord(char* str);
    int dirFollowWord(char* str);
    void reloadEdid();
    // ---- end of HDMI-CEC parts ----

    // The power state machine's steps (Power.cpp).
    void rememberFastStartInput(bool evenNone);
    void standbyRouting();
    void wakeUp();
    void rebootQdmForFastStart();
    void stepTriggersUp();
    void displayOff();

    // The start-up's steps (Startup.cpp).
    void setStartValues();
    void printBanner();
    void readDebugFlags();
    void writeVersionFiles();
    void readQdmDebugFlag();
    void publishEarcStatus();
    void applyTestPowerState();

    void drainEvents();
    // Sends the remote's volume code for the knob's direction; `site` (1 or
    // 2) tells the first step from the gathered ones in the trace.
    void sendKnobVolume(int site);
    void dispatchEvent(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData);

    EventTimerClass* _pEventTimer;
    MsgQMgr* _pMsgQMgr;
    // The AV controller comes first: it gives the VRX module its address.
    AvCtrlClass* _avCtrl;
    VrxDeviceClass* _pAvxio;

    unsigned _heartbeatPeriod = HEARTBEAT_PERIOD;
    mqd_t _consoleReadQ = static_cast<mqd_t>(-1);
    mqd_t _consoleWriteQ = static_cast<mqd_t>(-1);
    char* _rxBuffer = nullptr; // one message of the queue's size and a terminator
    long _rxBufferSize = 0;

    char _inputStr[SYSUI_INPUT_STR_SIZE] = {};
    int _inputStrCnt = 0;
    char _lastInputStr[SYSUI_INPUT_STR_SIZE] = {};

    int _ALSARate = 0;
    TimeoutTimer_s _audioMsoStatusClearTimer {};
    bool _waitingForLastInitCommand = false;
    bool _delayedInputChange = false;
    UINT32 _fpKnobVolumeEventCounter = 0;
    bool _fpKnobVolumeDirection = false; // true = up
    bool _fpVolKnobActive = false;

    // The QDM module's own trace level, sent with the initial commands, and
    // this program's ("tl", "etl"); start-up sets both from the debug flag,
    // "diag mask" from the diagnostic mask, which it keeps.
    UINT32 _tl_level = 0;
    UINT32 _etl_level = 0x2000;
    UINT32 _diagnosticMask = 0;
    // Sets both levels, the CEC debug prints and the flag files by the mask.
    void applyDiagnosticMask();
    // The QDM module has had its initial commands.
    bool _qdmInited = false;

    unsigned _surMutePeriod = 350;
    SecAudioCtrl_t _ssdmCtrl = SecAudioCtrl_UNKNOWN;
    float _ssdmVol = 0.0F;
    bool _ssdmMuted = false;
    SysInputSource_t _savedAudioInput = SysInputSource_Count;
    AudioFormatDetectMode_t _savedFormatDetectMode = AudioFormatDetectMode_AUTO;
    SysInputSource_t _nonCecArc_TvInput = SysInputSource_Count;

    // The HDMI status: the empty audio status that the clear timer sends,
    // the selected input's last video status (the short EDID facts of
    // outputs 1 and 2 and the eARC latency the TV asked for are with the
    // HDMI-CEC members), and the input the VRX module is to select once it
    // reports its first input change.
    streamInfo_t _streamInfoNull {};
    AVXIO_VideoInputInfo_s _currentInputVideoStatus {};
    bool _vrxStartupNeedsInputSelect = false;
    SysSourceInfo_t _sysSource_2 {};

    // Room correction.
    char _lmString[16] = "lm 7.1.4"; // the last listening-mode command
    mqd_t _mq__SorelConfiguration_q = static_cast<mqd_t>(-1); // the reply queue's write end
    int _currentSorelSlot = -1;
    int _currentSorelState = SOREL_STATE_OFF;
    bool _blobReceived = false;
    std::uint32_t _blobChecksum = 0;
    uiCalibrationSlot_t _slotArray[NUM_SOREL_SLOTS] = {};
};

// Blocks and releases the reading of the console keyboard around long
// operations.
void blockStdinRead();
void unblockStdinRead();

// The start-up's step for the VRX service menus: they learn the module,
// the controller's own command line takes the keyboard, and the status
// prints start on only while the trace shows HDMI.
void startMenus();

// Seconds of the clock when start-up began ("uptime" counts from it).
extern time_t gStartupTime;

// Builds the controller, runs its start-up and then the main loop; never
// returns.
[[noreturn]] void start_SysUi();

// The start-up's firmware mode ("-fw_hdmi"): replaces the VRX module's
// application with the Intel-HEX file `fname` and ends the process, with
// status 0 on success and 255 on failure.
[[noreturn]] void runHdmiFirmwareUpdate(const char* fname);
