// Recovery of the QDM module: every exchange with it reports its result
// here; a failure resets the module through its reset line, waits for it to
// announce itself on notification line A, and replays the initial commands
// and the controller-state handshake. A 10 s timer catches a module that
// does not come back; in hold mode the operator decides at the console.
//
// All of it runs on the controller thread. The console keys are read here
// only while the main loop's own reading is blocked, so that every key goes
// to exactly one reader.
#include "DebugCommands.h"

#include "AvCtrl.h"
#include "EventTimer.h"
#include "SysUi.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelTimer.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::int32_t sReboot_NumSuccessiveFailures = 0;
// A reset has been performed and its outcome is not yet known.
bool sReboot_Requested = false;
// The reboot timer expired while a reset was pending.
bool sReboot_TimedOut = false;
// A request is running: its initial commands may fail and ask again.
bool sReboot_InProgress = false;

constexpr UINT32 kRebootTimeoutMs = 10000;
constexpr UINT32 kResetPulseMs = 5;
constexpr UINT32 kHoldPollMs = 50;
constexpr UINT32 kBootAttemptMs = 1000;
constexpr int kBootAttempts = 8;
// A module seen only in attempt 6 or 7 booted too slowly all the same.
constexpr int kBootAttemptsAllowed = 5;
constexpr UINT8 kRebootWatchdogSeconds = 30;
constexpr UINT32 kInitialCommandsSettleMs = 100;
constexpr int kBoxWidth = 80;

void armRebootTimer()
{
    EventTimerClass* timer = EventTimerClass::getInstance();
    timer->unregisterTimeout(AppEvent_QDM_REBOOT_TIMER, 0, 0);
    // The event queue's own limit is the only way this fails; a lost timer
    // leaves the next failure report to ask again.
    (void)timer->registerTimeout(kRebootTimeoutMs, AppEvent_QDM_REBOOT_TIMER, 0, 0, nullptr);
}

[[noreturn]] void exitOnOperatorsQ()
{
    qelTrace(qelTrace_CONSOLE, "'q' received.  Exiting.\n\r");
    unblockStdinRead();
    std::exit(1); // NOLINT(concurrency-mt-unsafe): the controller is one thread
}

void printHoldBox()
{
    static const char* const kLines[] = {
        "  We are in holdReboot mode, so you must press:",
        "      'c' to continue without rebooting the QDM.",
        "      'r' to reboot the QDM.",
        "      'q' to exit the avDirector program.",
    };
    char bang[kBoxWidth + 1];
    for (int i = 0; i < kBoxWidth; ++i) {
        bang[i] = '!';
    }
    bang[kBoxWidth] = '\0';
    qelTrace(qelTrace_ERROR, "%s\n", bang);
    for (const char* text : kLines) {
        qelTrace(qelTrace_ERROR, "!%-*s!\n", kBoxWidth - 2, text);
    }
    qelTrace(qelTrace_ERROR, "%s\n", bang);
}

// Hold mode: true to go on with the reset, false to leave everything as it
// is. The wait for a key has no limit.
bool operatorWantsReboot(const char* from, int line)
{
    qelTrace(qelTrace_ERROR, "%s.%d reports that the QDM is not responding.\n", from, line);
    printHoldBox();
    blockStdinRead();
    for (;;) {
        char key = 0;
        if (UART_GetCharByInterrupt(UART0, &key)) {
            switch (key) {
            case 'r':
                qelTrace(qelTrace_CONSOLE, "'r' received.  Rebooting.\n\r");
                unblockStdinRead();
                return true;
            case 'c':
                qelTrace(qelTrace_CONSOLE, "'c' received.  Continuing.\n\r");
                unblockStdinRead();
                return false;
            case 'q':
                exitOnOperatorsQ();
            default:
                break;
            }
        }
        TIMER_Wait_ms(kHoldPollMs);
    }
}

// The boot wait: the attempt in which the module announced itself, or
// kBootAttempts when it never did.
int waitForQdmBoot()
{
    HwCtrl* board = HwCtrl::getInstance();
    blockStdinRead();
    int attempt = 0;
    for (; attempt < kBootAttempts; ++attempt) {
        qelTrace(qelTrace_CONSOLE, ".");
        if (board->waitForNicA(kBootAttemptMs)) {
            break;
        }
        char key = 0;
        if (UART_GetCharByInterrupt(UART0, &key) && key == 'q') {
            exitOnOperatorsQ();
        }
    }
    unblockStdinRead();
    return attempt;
}

} // namespace

void Reboot_ReportQdmState(ErrorCode_t failed, const char* from, int line)
{
    if (gDontRebootNow) {
        qelTrace(qelTrace_CONSOLE, "%s: from %s.%d:  Not rebooting this time.\n", __func__, from, line);
        return;
    }
    if (failed == ErrorCode_B_NOT_RESPONDING) {
        sReboot_TimedOut = true;
    }
    if (failed == ErrorCode_NO_ERROR) {
        if (sReboot_Requested) {
            qelTrace(qelTrace_SYSTEM, "\033[32mReboot has succeeded.\033[0m\n");
            EventTimerClass::getInstance()->unregisterTimeout(AppEvent_QDM_REBOOT_TIMER, 0, 0);
        }
        sReboot_NumSuccessiveFailures = 0;
        sReboot_Requested = false;
        sReboot_TimedOut = false;
        return;
    }
    if (sReboot_Requested) {
        if (sReboot_TimedOut) {
            qelTrace(qelTrace_ERROR, "%s.%d: Reboot requested and timed out.  Try again?\n", from, line);
            Reboot_RequestReboot(from, line);
        } else {
            qelTrace(qelTrace_CONSOLE, "\033[35m%s.%d: Waiting for reboot.\033[0m\n", from, line);
        }
        return;
    }
    ++sReboot_NumSuccessiveFailures;
    if (sReboot_NumSuccessiveFailures > 0) {
        qelTrace(qelTrace_ERROR, "%s.%d: Requesting reboot.\n", from, line);
        Reboot_RequestReboot(from, line);
    }
}

void Reboot_RequestReboot(const char* from, int line)
{
    if (gHoldReboot && !operatorWantsReboot(from, line)) {
        return;
    }
    if (sReboot_InProgress) {
        // An initial command of the running request failed: resetting again
        // from inside it would nest without bound. The reset stays pending
        // and the timer retries.
        qelTrace(qelTrace_CONSOLE, "\033[35m%s.%d: Reboot pending.\033[0m\n", from, line);
        sReboot_Requested = true;
        sReboot_TimedOut = false;
        armRebootTimer();
        return;
    }
    qelTrace(qelTrace_CONSOLE, "\033[35mResetting QDM.\033[0m\n");
    sReboot_Requested = true;
    sReboot_TimedOut = false;
    armRebootTimer();

    HwCtrl* board = HwCtrl::getInstance();
    (void)board->SetDspResetState(true); // the line writes report their own failures
    TIMER_Wait_ms(kResetPulseMs);
    ++gRebootCount;
    (void)board->SetDspResetState(false);
    qelTrace(qelTrace_CONSOLE, "\033[35mWaiting for QDM to be up\033[0m\n");

    // A watchdog that is off (QDM debugging) stays off; the next re-arm
    // event of the main loop restores the configured period.
    AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
    if (avCtrl->getWatchdogPeriod() != 0) {
        avCtrl->setWatchdogPeriod(kRebootWatchdogSeconds);
    }

    const int attempt = waitForQdmBoot();
    if (attempt > kBootAttemptsAllowed) {
        qelTrace(qelTrace_ERROR, "QDM Did not boot in %d seconds.\n", attempt);
        return;
    }

    sReboot_InProgress = true;
    Reboot_ReportQdmState(ErrorCode_NO_ERROR, __func__, 1);
    qelTrace(qelTrace_HOST, "Resend Initial Commands.\n");
    SysUiClass::getInstance()->sendInitialCommands(false);
    TIMER_Wait_ms(kInitialCommandsSettleMs);
    qelTrace(qelTrace_CONSOLE, "\033[32mQDM is up.  Sending MsoInit..\033[0m\n");
    (void)sendMsoInit("null"); // the queue reports its own failures
    sReboot_InProgress = false;
}
