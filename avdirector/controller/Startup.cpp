// The controller's start-up: the board's lines, the banner and version
// files, the flag files under /var/lib/verdane, the power state to start in,
// the AV controller and the menus, the watchdog and the first messages to
// the controller-state service; then the main loop. Also the QDM module's
// initial commands, sent by the loop's preamble and after every QDM restart.
#include "SysUi.h"

#include "DebugCommands.h"
#include "MainApp.h"
#include "PMCU_commands.h"
#include "Qdm.h"
#include "avDirector.h"
#include "avxioToStr.h"
#include "cs42528.h"
#include "ALSAI2S.h"
#include "fw_hdmi.h"
#include "mso/mso.h"
#include "mso/msoStatus.h"
#include "qelBoard.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Seconds of the clock when start-up began.
time_t gStartupTime = 0;

namespace {

constexpr char kVersionFile[] = "/var/lib/verdane/avDirect_version.txt";
constexpr char kDebugFlagFile[] = "/var/lib/verdane/avDirector_dbg.txt";
constexpr char kNoSecondaryFile[] = "/var/lib/verdane/no_secondary.txt";
constexpr char kGotoSleepFile[] = "/dev/shm/goto_sleep.true";
constexpr char kHdmiFwVersionFile[] = "/var/lib/verdane/hdmi_fw_ver.txt";
constexpr char kQdmDebugFlagFile[] = "/var/lib/verdane/avDirector_dqdm.txt";
constexpr char kInitialCmdsFile[] = "/var/lib/verdane/initialCmds.txt";

// The trace masks and the QDM trace level of the debug flag file.
constexpr int kDebugTraceMask = qelTrace_COMMENT | qelTrace_HOST | qelTrace_HDMI;
constexpr int kQuietTraceMask = qelTrace_COMMENT;
constexpr int kDebugQdmTraceLevel = 0x400;

constexpr int kBannerStars = 67;
constexpr UINT8 kPowerDownDelaySeconds = 23;
constexpr UINT8 kCodecRegister28 = 28;
constexpr UINT8 kCodecRegister29 = 29;
constexpr UINT8 kCodecRegisterValue = 5;
constexpr float kStartSecondaryVolume = -20.0F;
constexpr float kStartMasterVolume = -50.0F;
constexpr int kSorelSlotsPublished = 6;
constexpr int kQdmReplySize = 32;
// A line of initialCmds.txt: longer lines arrive as several commands.
constexpr int kInitialCmdLineChars = 119;
constexpr int kMsoTextSize = 128;
constexpr UINT8 kNotYetRead = 255;


bool fileExists(const char* name)
{
    std::FILE* f = std::fopen(name, "r");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

// Writes `text` as the whole file; false when it could not.
bool writeFile(const char* name, const char* text)
{
    std::FILE* f = std::fopen(name, "w");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && written;
}

void sendQdmText(const char* text, int length)
{
    char reply[kQdmReplySize] = {};
    // A failed exchange is reported by the link itself (a state report, a
    // reboot request); the initial commands go on regardless.
    (void)QdmClass::getInstance()->sendCommandToQDM(text, length, reply, sizeof reply);
}

void sendQdmText(const char* text)
{
    sendQdmText(text, static_cast<int>(std::strlen(text)));
}

} // namespace

// The constructor's start values.
void SysUiClass::setStartValues()
{
    _inputStrCnt = 0;
    _ALSARate = 0;
    _fastStartInputSource = SysInputSource_NONE;
    _delayedInputChange = false;
    _fpKnobVolumeEventCounter = 0;
    _fpKnobVolumeDirection = false;
    _fpVolKnobActive = false;
    _inputStr[0] = '\0';
    _currentSorelSlot = -1;
    _currentSorelState = SOREL_STATE_OFF;
    _streamInfoNull = {};
    _savedAudioInput = SysInputSource_Count;
    std::snprintf(_lmString, sizeof _lmString, "lm 7.1.4");
    _ssdmCtrl = SecAudioCtrl_AUTO;
    _ssdmVol = kStartSecondaryVolume;
}

void SysUiClass::printBanner()
{
    char stars[kBannerStars + 1];
    std::memset(stars, '*', kBannerStars);
    stars[kBannerStars] = '\0';
    qelTrace(qelTrace_CONSOLE, "\033[36m\r\n\n%s", stars);
    char banner[160];
    std::snprintf(banner, sizeof banner, "\r\n\n  AvDirector for PROC board, v%d.%d\r\n  Built %s, %s.\r\n\n",
        ZIDU_MAJOR_VERSION, ZIDU_MINOR_VERSION, __DATE__, __TIME__);
    qelTrace(qelTrace_CONSOLE, "%s", banner);
    qelTrace(qelTrace_CONSOLE, "  Initializing...\r\n\n\033[0m");

    char version[80];
    std::snprintf(version, sizeof version, "%d.%d Built %s, %s\n", ZIDU_MAJOR_VERSION, ZIDU_MINOR_VERSION, __DATE__,
        __TIME__);
    if (writeFile(kVersionFile, version)) {
        qelTrace(qelTrace_CONSOLE, "  Wrote current version into %s.\n", kVersionFile);
    } else {
        qelTrace(qelTrace_ERROR, "Failed to open %s for writing.\n", kVersionFile);
    }
}

// The debug flag replaces whatever trace mask the command line set.
void SysUiClass::readDebugFlags()
{
    if (fileExists(kDebugFlagFile)) {
        qelTrace(qelTrace_CONSOLE, "\033[33m  '%s' exists.  Logging enabled.\033[0m\n", kDebugFlagFile);
        _tl_level = kDebugQdmTraceLevel;
        _etl_level = kDebugTraceMask;
    } else {
        qelTrace(qelTrace_CONSOLE, "\033[33m  The debug control file does not exist.  Expect minimal logging.\033[0m\n");
        qelTrace(qelTrace_CONSOLE, "\033[33m  'touch %s' to enable logging.\033[0m\n", kDebugFlagFile);
        _tl_level = 0;
        _etl_level = kQuietTraceMask;
    }
    qelTrace_setModuleMask(_etl_level);

    if (fileExists(kNoSecondaryFile)) {
        qelTrace(qelTrace_CONSOLE, "\033[33m  Secondary output is disabled by %s.\033[0m\n", kNoSecondaryFile);
        _ssdmCtrl = SecAudioCtrl_OFF;
    } else {
        _ssdmCtrl = SecAudioCtrl_AUTO;
        qelTrace(qelTrace_CONSOLE, "  Secondary output is normally enabled.\033[0m\n");
        qelTrace(qelTrace_CONSOLE, "  'touch %s' to disable it.\033[0m\n", kNoSecondaryFile);
    }
}

void SysUiClass::writeVersionFiles()
{
    VrxVersionInfo_t info {};
    const ErrorCode_t err = _avCtrl->getVrxVersionInfo(info);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "getVersionInfo() returns error 0x%x (%s).  Not present?\n", static_cast<unsigned>(err),
            qelTrace_errorToString(err));
        info = {};
    }
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d.%d", info.version, info.release, info.revision);
    if (writeFile(kHdmiFwVersionFile, version)) {
        qelTrace(qelTrace_CONSOLE, "  Wrote '%s' into %s.\n", version, kHdmiFwVersionFile);
    } else {
        qelTrace(qelTrace_ERROR, "fopen for hdmi_fw_ver.txt failed.\n");
    }
}

void SysUiClass::readQdmDebugFlag()
{
    if (fileExists(kQdmDebugFlagFile)) {
        gHoldReboot = true;
        _watchdogPeriod = 0;
        _avCtrl->setWatchdogPeriod(0);
        sendQdmText("wdd", 3);
        qelTrace(qelTrace_CONSOLE,
            "\033[31mWatchdog disabled and reboot held for debugging because %s exists.\033[0m\n", kQdmDebugFlagFile);
    } else {
        qelTrace(qelTrace_CONSOLE, "\033[33m  The debug QDM control file does not exist.  Reboot on errors.\033[0m\n");
        qelTrace(qelTrace_CONSOLE, "\033[33m  'touch %s' to enable logging.\033[0m\n", kQdmDebugFlagFile);
    }
}

void SysUiClass::publishEarcStatus()
{
    VrxValue<8> link {};
    VrxValue<8> mode {};
    // A status the module does not give stays "not read" in its text.
    _earcRxLinkSts = _pAvxio->get_earc_link_status(link) == ErrorCode_NO_ERROR ? link : kNotYetRead;
    _earcRxModeSts = _pAvxio->get_earc_mode_status(mode) == ErrorCode_NO_ERROR ? mode : kNotYetRead;
    AvxioToStrClass texts;
    char linkText[16];
    char modeText[16];
    char message[kMsoTextSize];
    std::snprintf(message, sizeof message,
        "changemso [{\"op\":\"replace\",\"path\":\"/stat/earcLinkStatus\",\"value\":\"%s, mode:%s\"}]",
        texts.get_earc_link_str(_earcRxLinkSts, linkText), texts.get_earc_mode_str(_earcRxModeSts, modeText));
    (void)sendMsoRemote(message); // the queue reports its own failures
    (void)sendMsoRemote("changemso [{\"op\":\"replace\",\"path\":\"/stat/TVSoundSrc\",\"value\":\" \"}]");
}

void SysUiClass::startup()
{
    HwCtrl* board = HwCtrl::getInstance();
    board->initGPIO();
    gStartupTime = std::time(nullptr);
    printBanner();
    readDebugFlags();

    if (sProgramHDMI != 0) {
        runHdmiFirmwareUpdate(fw_hdmi_get_fname());
        // The update ends the process itself; should it come back, nothing
        // was flashed.
        std::exit(-1); // NOLINT(concurrency-mt-unsafe): the controller is one thread
    }

    _fpVolChangeBrightnessLevel = 3;
    updateCecStatusOnMso();
    _earcRxLinkSts = kNotYetRead;
    _earcRxModeSts = kNotYetRead;
    _earcAudioLatencyRequest = kNotYetRead;
    _delayedInputChange = false;
    TIMER_TimeOutTimerInit(&_audioMsoStatusClearTimer);
    _nonCecArc_TvInput = SysInputSource_NONE;
    _isFastStart = true;

    const bool backToSleep = fileExists(kGotoSleepFile);
    if (backToSleep) {
        qelTrace(qelTrace_ERROR, "%s exists. We should go back to sleep.\n", kGotoSleepFile);
        board_powerLog("avDirector: /dev/shm/goto_sleep.true exists. We should go back to sleep.");
        char command[64];
        std::snprintf(command, sizeof command, "rm %s", kGotoSleepFile);
        // A file that stays sends the next start back to sleep as well.
        (void)std::system(command); // NOLINT(concurrency-mt-unsafe,cert-env33-c): a fixed name of ours
        _avrPowerState = AvrPowerState_ON_to_STANDBY;
    } else {
        _avrPowerState = AvrPowerState_STANDBY_to_ON;
        qelTrace(qelTrace_ERROR, "%s.%d: AvrPowerState_STANDBY_to_ON\n", __func__, 1);
    }
    applyTestPowerState();
    _frontPanelBrightness = backToSleep ? 1 : 5;
    _videoPassThru = true;
    _watchdogPeriod = 20;
    _surMutePeriod = 350;
    _blobReceived = false;

    (void)sendMsoRemote(kMsoProgressDone); // the queue reports its own failures
    (void)sendMsoStatus(&_streamInfoNull);

    const INT16 failedStep = _avCtrl->initSystem();
    if (failedStep != 0) {
        qelTrace(qelTrace_ERROR, "\r\n   System Initialization Failed.  Error Code %d.\r\n", failedStep);
        _qdmInited = false;
    }
    UART_Init(UART0);
    startMenus();
    qelTrace(qelTrace_CONSOLE, "AVXIO Input port order is configured in %s order.\n\r",
        board->getVrxInputPortOrderAtStartup() ? "reverse" : "normal");
    printHelp();
    writeVersionFiles();
    readQdmDebugFlag();

    _avCtrl->setMasterVolume_dB(kStartMasterVolume);
    qelTrace(qelTrace_CONSOLE, "\033[31m\r\nNote initial volume is now set to -50dB!\033[0m\r\n");
    publishEarcStatus();

    board_powerLog("avDirector: avDirector is up/stop flashing LED/unmute");
    (void)board->writePowerMCU(PMCU_ADDR_830_IS_UP, 0); // reported by writePowerMCU
    if (_watchdogPeriod != 0) {
        qelTrace(qelTrace_CONSOLE, "Watchdog is enabled at %d seconds.\n", _watchdogPeriod);
    } else {
        qelTrace(qelTrace_CONSOLE, "Watchdog is disabled.\n");
    }
    _avCtrl->setWatchdogPeriod(_watchdogPeriod);
    lineFeed(1);
    mainEvent();
}

void SysUiClass::sendInitialCommands(bool firstTime)
{
    // Set once the module has had its initial commands: a later run is for
    // a module that restarted (a recovery, its own announcement, a power
    // cycle) and has lost what the controller told it since.
    const bool moduleRestarted = _qdmInited;
    if (gDontRebootNow) {
        gDontRebootNow = false;
        qelTrace(qelTrace_HOST, "\033[33mCleared gDontRebootNow in %s.\033[0m\n", __func__);
    }
    (void)sendMsoPatchString("add", "/pipelineState", "booted"); // the queue reports its own failures
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_SHUTDOWN_DELAY, kPowerDownDelaySeconds);

    qelTrace(qelTrace_CONSOLE, "Send first initial cmd: rmute delay 150&....\n");
    sendQdmText("rmute delay 150&rv 5", 20);
    char traceLevel[16];
    std::snprintf(traceLevel, sizeof traceLevel, "tl %x ", static_cast<unsigned>(_tl_level));
    qelTrace(qelTrace_CONSOLE, "Setting QDM trace level to 0x%x from diag mask.\n", static_cast<unsigned>(_tl_level));
    sendQdmText(traceLevel);
    for (const char* command : {"peq all on", "sorel peq before", "tmute enable", "dts acomp on", "auro hs on"}) {
        sendQdmText(command);
    }

    if (firstTime) {
        for (int slot = 0; slot < kSorelSlotsPublished; ++slot) {
            doSlotInfo(slot);
        }
        // A codec that does not answer is reported by its driver.
        (void)cs42528_set(kCodecRegister28, kCodecRegisterValue);
        (void)cs42528_set(kCodecRegister29, kCodecRegisterValue);
        _ALSARate = ALSAI2S::getRate();
        qelTrace(qelTrace_SYSTEM, "Initial ALSA rate is %d.\n", _ALSARate);
        _ssdmVol = kStartSecondaryVolume;
    }

    if (moduleRestarted) {
        _avCtrl->resendSecondaryDownmixAudioOut(_ssdmCtrl);
    } else {
        _avCtrl->setSecondaryDownmixAudioOutEnable(_ssdmCtrl);
    }
    char volume[32];
    std::snprintf(volume, sizeof volume, "ssdm vol %.1f", static_cast<double>(_ssdmVol));
    qelTrace(qelTrace_SYSTEM, "Sending secondary volume command '%s'.\n", volume);
    sendQdmText(volume);
    if (moduleRestarted) {
        _avCtrl->resendVolumeAndMutes();
    }

    processInitialCommandFile();
    _qdmInited = true;
}

void SysUiClass::processInitialCommandFile()
{
    std::FILE* f = std::fopen(kInitialCmdsFile, "r");
    if (f == nullptr) {
        qelTrace(qelTrace_CONSOLE, "Failed to open %s for reading.\n", kInitialCmdsFile);
        return;
    }
    char line[kInitialCmdLineChars + 1];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        qelTrace(qelTrace_CONSOLE, "From initialCmds.txt: %s.\n", line);
        putCommandInQueue(line);
    }
    qelTrace(qelTrace_CONSOLE, "Done reading initialCmds.txt.\n");
    std::fclose(f);
}

void start_SysUi()
{
    SysUiClass::getInstance()->startup();
}
