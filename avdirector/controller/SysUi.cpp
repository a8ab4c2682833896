// The controller object, its start-up and its main loop: the command queue,
// the console keyboard and the internal events.
#include "SysUi.h"

#include "ALSAI2S.h"
#include "AvxioCec.h"
#include "DebugCommands.h"
#include "FlushThread.h"
#include "MainApp.h"
#include "Qdm.h"
#include "avDirector.h"
#include "avxioToStr.h"
#include "fw_hdmi.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "mso/msoStatus.h"
#include "qelBoard.h"
#include "qelTrace.h"
#include "qelUart.h"
#include "unit_queues.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr char kConsoleQueue[] = UNIT_QUEUE_CONSOLE_NAME;
constexpr unsigned kConsolePriority = UNIT_QUEUE_CONSOLE_PRIORITY;
// The size the controller assumes for /mq__console until it has read the
// queue's own attributes.
constexpr long kConsoleMsgSize = UNIT_QUEUE_CONSOLE_MSGSIZE;
// How often the file systems' buffers are flushed, in ms.
constexpr UINT32 kSyncPeriodMs = 5000;
constexpr int kQdmReplySize = 32;
// The remote's volume codes, and how long the knob's steps are gathered.
constexpr int kIrVolumeUp = 6;
constexpr int kIrVolumeDown = 7;
constexpr UINT32 kKnobVolumeTimeoutMs = 60;

bool sStdinReadBlocked = false;

// The escape sequence of a cursor key: ESC, "[" and a final letter.
constexpr int kCursorKeyLength = 3;

} // namespace

void blockStdinRead()
{
    sStdinReadBlocked = true;
}

void unblockStdinRead()
{
    sStdinReadBlocked = false;
}

SysUiClass* SysUiClass::getInstance()
{
    static SysUiClass* instance = new SysUiClass();
    return instance;
}

SysUiClass::SysUiClass()
    : _pEventTimer(EventTimerClass::getInstance())
    , _pMsgQMgr(MsgQMgr::getInstance())
    , _avCtrl(AvCtrlClass::getInstance())
    , _pAvxio(VrxDeviceClass::getInstance())
{
    TIMER_TimeOutTimerInit(&_audioMsoStatusClearTimer);
    initSorel();
    setStartValues();
    mcu_init();
}

void SysUiClass::serviceRemote()
{
    mcu_service(gRemoteEnable == 0);
}

bool SysUiClass::postEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData, bool frontOfQ)
{
    MsgQMgr* queue = MsgQMgr::getInstance();
    return frontOfQ ? queue->insertAtFrontOfQ(eventType, deviceID, eventInfo, pData)
                    : queue->appendToQ(eventType, deviceID, eventInfo, pData);
}

void SysUiClass::sendToQdm(const char* bytes, int length, char* reply, int replySize)
{
    // A failed exchange is reported by the link itself (a QDM state report,
    // a reboot request); the console shows whatever reply came back.
    (void)QdmClass::getInstance()->sendCommandToQDM(bytes, length, reply, replySize);
}

void SysUiClass::lineFeed(UINT8 feeds)
{
    for (UINT8 i = 0; i < feeds; ++i) {
        qelTrace(qelTrace_CONSOLE, "\r\n");
    }
}

bool SysUiClass::isQuery(const char* str)
{
    return std::strchr(str, '?') != nullptr;
}

void SysUiClass::enableAudioMsoStatusClearTimer()
{
    if (!TIMER_TimeOutTimerIsEnabled(&_audioMsoStatusClearTimer)) {
        TIMER_TimeOutTimerSet(&_audioMsoStatusClearTimer, AUDIO_MSO_STATUS_CLEAR_TIMEOUT);
    }
}

void SysUiClass::disableAudioMsoStatusClearTimer()
{
    TIMER_TimeOutTimerCancel(&_audioMsoStatusClearTimer);
}

void SysUiClass::checkVolumeChip()
{
    if (!gForceVCfail && !HwCtrl::getInstance()->checkVc()) {
        return;
    }
    gForceVCfail = false;
    if (!gVCfix) {
        qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "Skipped volume control reset." TEXT_RESET "\n");
        return;
    }
    // The chips come out of reset at another volume: muted until the
    // listener's level is back, and left muted if they were before.
    bool wasMuted = false;
    _avCtrl->getFinalMute(wasMuted);
    INT16 steps = 0;
    (void)_avCtrl->getAnalogVolumeSteps(steps); // without chips the restore below reports it
    _avCtrl->setFinalMute(true);
    const ErrorCode_t reset = HwCtrl::getInstance()->init_VolumeControl();
    const INT16 restored = _avCtrl->setAnalogVolumeSteps(steps);
    const unsigned error
        = reset != ErrorCode_NO_ERROR ? static_cast<unsigned>(reset) : static_cast<unsigned>(restored);
    qelTrace(qelTrace_ERROR, "Performed volume control reset to %d steps, error 0x%x.\n", steps, error);
    if (!wasMuted) {
        _avCtrl->setFinalMute(false);
    }
}

void SysUiClass::mainEventPreamble()
{
    qelTrace(qelTrace_SYSTEM, "Entered mainEvent\n");
    qelTrace(qelTrace_CONSOLE, ">");
    _heartbeatPeriod = HEARTBEAT_PERIOD;
    sendInitialCommands(true);
    sendMsoInit("null");
    sendMsoInit(MSO_INIT_POWER_ON_VOLUME_REQUEST);
    sendMsoPatchBool("add", "/powerIsOn", true);
    cecPowerState(AvrPowerState_STANDBY, AvrPowerState_ON);
    _waitingForLastInitCommand = true;
    // The flush that each pass once ran every few seconds; on a thread of
    // its own no pass waits for the disks.
    startFlushThread(kSyncPeriodMs);
    (void)HwCtrl::getInstance()->setFinalOutputMute(false); // always 0
}

void SysUiClass::mainEventPass()
{
    serviceCommandQueue(static_cast<int>(_heartbeatPeriod));
    _avCtrl->serviceHdmi();
    _avCtrl->serviceNic();
    serviceRemote();

    ALSAI2S::serviceRate(_ALSARate);

    checkVolumeChip();
    _avCtrl->serviceSpdif();
    serviceStdIn();
    _pEventTimer->update();
    drainEvents();

    if (TIMER_TimeOutTimerIsEnabled(&_audioMsoStatusClearTimer)
        && TIMER_TimeOutTimerIsExpired(&_audioMsoStatusClearTimer)) {
        qelTrace(qelTrace_SYSTEM, "clear MsoStatus\n");
        (void)sendMsoStatus(&_streamInfoNull); // always 0
    }
}

void SysUiClass::mainEvent()
{
    mainEventPreamble();
    for (;;) {
        mainEventPass();
    }
}

void SysUiClass::executeCommand(char* text, int length, bool printReply)
{
    if (convert_string_to_command(text) == 0) {
        return;
    }
    char reply[kQdmReplySize] = {};
    sendToQdm(text, length, reply, sizeof reply);
    if (printReply) {
        qelTrace(qelTrace_CONSOLE, "%s", reply);
        lineFeed(1);
    }
}

void SysUiClass::serviceCommandQueue(int waitTimeInMS)
{
    if (_consoleReadQ == static_cast<mqd_t>(-1)) {
        const mqd_t q = mq_open(kConsoleQueue, O_RDONLY);
        if (q == static_cast<mqd_t>(-1)) {
            qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d: Error %d opening UI queue %s.\n", 1, errno,
                kConsoleQueue);
            // Without the queue the loop would spin: keep the heartbeat.
            if (waitTimeInMS > 0) {
                TIMER_Wait_ms(static_cast<UINT32>(waitTimeInMS));
            }
            return;
        }
        _consoleReadQ = q;
        qelTrace(qelTrace_QUEUES, "serviceCommandQueue: opened UI queue %d, %s.\n", static_cast<int>(q),
            kConsoleQueue);
        mq_attr attr {};
        _rxBufferSize = mq_getattr(q, &attr) == 0 && attr.mq_msgsize > 0 ? attr.mq_msgsize : kConsoleMsgSize;
        _rxBuffer = new char[static_cast<size_t>(_rxBufferSize) + 1];
    }
    std::memset(_rxBuffer, 0, static_cast<size_t>(_rxBufferSize) + 1);

    // Wait on the monotonic clock: a receive deadline on the time of day
    // would stall the loop when the clock is set back and cut the wait short
    // when it is set forward. Once the queue has a message, the receive
    // below takes it at once; its deadline has passed already, so it never
    // waits.
    pollfd fd {};
    fd.fd = static_cast<int>(_consoleReadQ);
    fd.events = POLLIN;
    const int ready = poll(&fd, 1, waitTimeInMS < 0 ? 0 : waitTimeInMS);
    ssize_t n = -1;
    int err = 0;
    if (ready < 0) {
        err = errno;
    } else if (ready == 0) {
        return;
    } else {
        const timespec passed {};
        n = mq_timedreceive(_consoleReadQ, _rxBuffer, static_cast<size_t>(_rxBufferSize) + 1, nullptr, &passed);
        err = errno;
    }

    if (n == 0) {
        return;
    }
    if (n > 0) {
        const int length = static_cast<int>(n);
        qelTrace(qelTrace_HOST, "\033[35mProcess command '%.*s' with %d bytes from queue.\033[0m\n", length,
            _rxBuffer, length);
        executeCommand(_rxBuffer, length, true);
        std::memset(_rxBuffer, 0, static_cast<size_t>(_rxBufferSize) + 1);
        qelTrace(qelTrace_CONSOLE, ">");
        return;
    }
    switch (err) {
    case EAGAIN:
    case ETIMEDOUT:
        break;
    case EINTR:
        qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d:  Error %d (%s): interrupted by a signal.\n", 2, err,
            std::strerror(err));
        break;
    case EBADF:
        qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d:  Error %d (%s): Invalid queue.\n", 3, err,
            std::strerror(err));
        break;
    case EINVAL:
        qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d:  Error %d (%s): Invalid time spec.\n", 4, err,
            std::strerror(err));
        break;
    case EMSGSIZE:
        qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d:  Error %d (%s): msg_len was less than the mq_msgsize.\n",
            5, err, std::strerror(err));
        break;
    default:
        qelTrace(qelTrace_ERROR, "serviceCommandQueue.%d:  Error %d (%s).\n", 6, err, std::strerror(err));
        break;
    }
}

void SysUiClass::putCommandInQueue(const char* cmd)
{
    if (_consoleWriteQ == static_cast<mqd_t>(-1)) {
        const mqd_t q = mq_open(kConsoleQueue, O_WRONLY);
        if (q == static_cast<mqd_t>(-1)) {
            const int err = errno;
            qelTrace(qelTrace_ERROR,
                "putCommandInQueue.%d: UI queue '%s' could not be opened. Failed sending %s to QDM.  Errno %d "
                "(%s).\n\r",
                1, kConsoleQueue, cmd, err, std::strerror(err));
            return;
        }
        _consoleWriteQ = q;
        qelTrace(qelTrace_CONSOLE, "putCommandInQueue.%d: opened the UI queue '%s' O_WRONLY, ID %d.\n\r", 2,
            kConsoleQueue, static_cast<int>(q));
    }
    timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;

    // A one-character command travels padded with a blank: the queue's
    // readers have always taken a one-byte message as something else.
    const size_t length = std::strlen(cmd);
    int result = 0;
    if (length == 1) {
        const char padded[2] = {cmd[0], ' '};
        qelTrace(qelTrace_SYSTEM | qelTrace_QUEUES,
            "\033[36mputCommandInQueue.%d: sending (short) %s to command queue.\033[0m\n", 3, cmd);
        result = mq_timedsend(_consoleWriteQ, padded, sizeof padded, kConsolePriority, &deadline);
    } else {
        qelTrace(qelTrace_SYSTEM, "\033[36mputCommandInQueue.%d: sending %s to command queue.\033[0m\n", 4, cmd);
        result = mq_timedsend(_consoleWriteQ, cmd, length, kConsolePriority, &deadline);
    }
    if (result != 0) {
        qelTrace(qelTrace_ERROR, "putCommandInQueue() failed.  mq_send timed out.\n");
    }
}

void SysUiClass::serviceStdIn()
{
    if (sStdinReadBlocked) {
        return;
    }
    // While a menu is current it reads the keyboard, and the controller's
    // line takes no key: keys that come together (F1 is five bytes) would
    // otherwise be split between the two.
    MainAppClass* menus = MainAppClass::getInstance();
    const MenuList_t menu = menus->getCurrentMenu();
    if (menu == MenuList_UI_CEC) {
        pollCecAvrMenu();
        return;
    }
    if (menu != MenuList_UI_MAIN) {
        menus->vaz_MainApp();
        return;
    }
    char key = 0;
    if (!UART_CheckStdinForChar(&key)) {
        return;
    }
    if (key == ENTER_KEY) {
        lineFeed(1);
        if (_inputStrCnt > 0) {
            _inputStr[_inputStrCnt] = '\0';
            qelTrace(qelTrace_HOST, "\033[35mProcess command '%s' from STDIN.\033[0m\n", _inputStr);
            // The line runs from a copy and becomes the last line only
            // afterwards, so that "p" repeats the line before it.
            char line[SYSUI_INPUT_STR_SIZE];
            std::memcpy(line, _inputStr, static_cast<size_t>(_inputStrCnt) + 1);
            const int length = _inputStrCnt;
            executeCommand(line, length, true);
            std::memcpy(_lastInputStr, _inputStr, static_cast<size_t>(length) + 1);
            _inputStrCnt = 0;
            _inputStr[0] = '\0';
        }
        qelTrace(qelTrace_CONSOLE, ">");
        return;
    }
    if (key == BACKSPACE_KEY || key == DELETE_KEY) {
        if (_inputStrCnt > 0) {
            _inputStr[--_inputStrCnt] = '\0';
            qelTrace(qelTrace_CONSOLE, "\b \b");
        }
        return;
    }
    if (_inputStrCnt >= SYSUI_INPUT_STR_SIZE - 1) {
        return;
    }
    _inputStr[_inputStrCnt++] = key;
    _inputStr[_inputStrCnt] = '\0';
    const char echo[2] = {key, '\0'};
    qelTrace(qelTrace_CONSOLE, "%s", echo);

    if (_inputStrCnt < kCursorKeyLength || _inputStr[_inputStrCnt - 3] != ESCAPE_KEY
        || _inputStr[_inputStrCnt - 2] != '[') {
        return;
    }
    const char final = _inputStr[_inputStrCnt - 1];
    _inputStrCnt -= kCursorKeyLength;
    _inputStr[_inputStrCnt] = '\0';
    switch (final) {
    case 'A':
        qelTrace(qelTrace_CONSOLE, "Up Arrow\n");
        std::memcpy(_inputStr, _lastInputStr, sizeof _inputStr);
        _inputStrCnt = static_cast<int>(std::strlen(_inputStr));
        qelTrace(qelTrace_CONSOLE, "%s", _inputStr);
        break;
    case 'B':
        qelTrace(qelTrace_CONSOLE, "Down Arrow\n");
        break;
    case 'C':
        qelTrace(qelTrace_CONSOLE, "Right Arrow\n");
        break;
    case 'D':
        qelTrace(qelTrace_CONSOLE, "Left Arrow\n");
        break;
    default:
        break;
    }
}

void SysUiClass::drainEvents()
{
    for (;;) {
        UINT8 deviceID = 0;
        UINT32 eventInfo = 0;
        void* pData = nullptr;
        const AppEvent_t event = _pMsgQMgr->getNextMsg(deviceID, eventInfo, &pData);
        if (event == AppEvent_NONE) {
            return;
        }
        dispatchEvent(event, deviceID, eventInfo, pData);
    }
}

void SysUiClass::dispatchEvent(AppEvent_t event, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    switch (event) {
    case AppEvent_NONE:
    case AppEvent_CHECK_ACTIVITY:
    case AppEvent_LED_TOGGLE:
    case AppEvent_AVCTRL_TRIGGER:
        break;
    case AppEvent_HPD_HI:
        // A hot-plug line the module did not raise stays low until the
        // menu that asked asks again; the I2C trace shows the failure.
        (void)_pAvxio->set_input_port_hpd(static_cast<UINT8>(eventInfo & 0xFF), 1);
        break;
    case AppEvent_QDM_REBOOT_TIMER:
        qelTrace(qelTrace_CONSOLE, "\033[35mQDM Reset timer has expired.\033[0m\n");
        Reboot_ReportQdmState(ErrorCode_B_NOT_RESPONDING, "mainEvent", 1);
        break;
    case AppEvent_TIMED_MUTE_TIMER:
        qelTrace(qelTrace_CONSOLE, "timed mute timer expired, unmute.\n");
        _avCtrl->startTimedMute(0);
        break;
    case AppEvent_TIMED_UNMUTE_TIMER:
        qelTrace(qelTrace_CONSOLE, "timed unmute timer expired, unmute.\n");
        _avCtrl->setTimedUnmute(false, 0);
        break;
    case AppEvent_WATCHDOG_TIMER:
        _avCtrl->setWatchdogPeriod(_watchdogPeriod);
        break;
    case AppEvent_ALSA_NEW_RATE: {
        _ALSARate = ALSAI2S::getRate();
        const SysInputSource_t input = _avCtrl->getAudioInput();
        if (input >= SysInputSource_USB && input <= SysInputSource_I2S) {
            // The selection traces a rate the converters refuse.
            (void)_avCtrl->setAdcInput(input, static_cast<unsigned>(_ALSARate), 2);
            qelTrace(qelTrace_CONSOLE, "AppEvent_ALSA_NEW_RATE event: Re-changed input. New rate is %d.\r\n",
                _ALSARate);
        } else {
            qelTrace(qelTrace_CONSOLE,
                "AppEvent_ALSA_NEW_RATE event: Not on I2S (inp is %d), so no change. New rate is %d.\r\n",
                static_cast<int>(input), _ALSARate);
        }
        break;
    }
    default:
        handleEvent(event, deviceID, eventInfo, pData);
        break;
    }
}

bool SysUiClass::handleEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    switch (eventType) {
    case AppEvent_NEXT_HDMI_KEY_PRESSED:
        if (eventInfo != 0) {
            _delayedInputChange = true;
            _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
        }
        break;
    case AppEvent_DELAYED_INPUT_CHANGE: {
        _delayedInputChange = false;
        if (eventInfo == static_cast<UINT32>(SysInputSource_Count)) {
            qelTrace(qelTrace_CONSOLE, "Delayed input change to TV\r\n");
            selectTvInput();
        } else {
            char name[SYS_INPUT_NAME_SIZE];
            const auto input = static_cast<SysInputSource_t>(eventInfo);
            qelTrace(qelTrace_CONSOLE, "Delayed input change to %s\r\n", AvCtrlClass::toStr(input, name));
            (void)_avCtrl->setAudioInput(input); // the selection traces its failure
        }
        break;
    }
    case AppEvent_FP_KNOB_VOLUME_CHANGE:
        // Steps that come while a volume command is on its way are counted
        // and sent together when the timeout runs out.
        _fpKnobVolumeDirection = eventInfo != 0;
        if (_fpVolKnobActive) {
            ++_fpKnobVolumeEventCounter;
        } else {
            sendKnobVolume(1);
            _fpVolKnobActive = true;
            _fpKnobVolumeEventCounter = 0;
            _pEventTimer->unregisterTimeout(AppEvent_FP_KNOB_VOLUME_TIMEOUT, APP_EVENT_ANY_DEVICE, 0);
            _pEventTimer->registerTimeout(kKnobVolumeTimeoutMs, AppEvent_FP_KNOB_VOLUME_TIMEOUT, 0, 0, nullptr);
        }
        break;
    case AppEvent_FP_KNOB_VOLUME_TIMEOUT:
        if (_fpKnobVolumeEventCounter == 0) {
            _fpVolKnobActive = false;
        } else {
            sendKnobVolume(2);
            _fpKnobVolumeEventCounter = 0;
            _pEventTimer->registerTimeout(kKnobVolumeTimeoutMs, AppEvent_FP_KNOB_VOLUME_TIMEOUT, 0, 0, nullptr);
        }
        break;
    case AppEvent_AVXIO_CEC_REQ:
        handleCecEvent(eventType);
        break;
    case AppEvent_AVXIO_MISC_CHG:
        handleCecEvent(eventType);
        checkEarcLatencyRequest();
        (void)MainAppClass::getInstance()->handleEvent(eventType, deviceID, eventInfo, pData);
        break;
    case AppEvent_FP_BRIGHT_TEMP:
        // The display lit briefly for a volume change goes dark again.
        if (_avrPowerState == AvrPowerState_ON) {
            qelTrace(qelTrace_SYSTEM, "event FP_BRIGHT_TEMP: Set FP brightness to 0\n");
            setFrontPanelBrightness(0, false);
        }
        break;
    case AppEvent_GET_QDM_STATUS: {
        char status[] = "/";
        executeCommand(status, 1, true);
        break;
    }
    default:
        // The CEC and front-panel events come with their own code; the
        // menus take every other event.
        if (!handleHdmiEvent(eventType, deviceID, eventInfo, pData)) {
            (void)MainAppClass::getInstance()->handleEvent(eventType, deviceID, eventInfo, pData);
        }
        break;
    }
    return false;
}

void SysUiClass::sendKnobVolume(int site)
{
    char message[64];
    std::snprintf(message, sizeof message, "ircmd [{\"src\":\"ir\",\"code\":%d}]",
        _fpKnobVolumeDirection ? kIrVolumeUp : kIrVolumeDown);
    sendMsoRemote(message);
    qelTrace(qelTrace_SYSTEM, "\033[33m%d sent volume %s to MSO%d.\033[0m\n", static_cast<int>(TIMER_getSystemTime()),
        _fpKnobVolumeDirection ? "up" : "down", site);
}

void startMenus()
{
    MainAppClass* menus = MainAppClass::getInstance();
    menus->initialize();
    menus->setCurrentMenu(MenuList_UI_MAIN);
    int mask = 0;
    qelTrace_getModuleMask(&mask);
    (void)menus->handleEvent((mask & qelTrace_HDMI) != 0 ? AppEvent_DIAG_RESTORE : AppEvent_DIAG_OFF, 0, 0, nullptr);
}

