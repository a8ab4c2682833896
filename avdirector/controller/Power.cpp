// The power state machine: standby and wake-up with their mutes, triggers,
// display, HDMI audio routing and controller-state messages; the fast-start
// reboot of the QDM module; the controller-state service's "init complete";
// and the power words of the console.
#include "SysUi.h"

#include "ConsoleNumbers.h"
#include "PMCU_commands.h"
#include "Qdm.h"
#include "boardGpio.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The top of the front panel scale. limitBrightness applies it to typed numbers, and
// setFrontPanelBrightness applies it again to what it writes.
constexpr unsigned char kMaxBrightness = 10;
// The trigger outputs switched on one after the other, a second apart, so
// that the amplifiers behind them do not all start at once.
constexpr UINT8 kTriggerSteps[] = {0x1, 0x3, 0x7, 0xF};
constexpr UINT8 kAllTriggers = 0xF;
// Four steps have three gaps between them, so stepTriggersUp holds its caller for about 3 seconds.
constexpr UINT32 kTriggerStepMs = 1000;
// The QDM module's fast-start reboot.
constexpr UINT32 kQdmPowerOffMs = 300;
constexpr UINT32 kQdmResetReleaseMs = 200;
constexpr int kQdmBootAttempts = 8;
constexpr int kQdmBootAttemptsAllowed = 5;
constexpr UINT32 kQdmBootAttemptMs = 1000;
// Must stay longer than the whole boot wait, which is 8 attempts of 1000 ms, or about 8 seconds.
constexpr UINT8 kFastStartWatchdogSeconds = 20;
// The mutes of a power-down, and the unmute of a wake-up.
constexpr UINT32 kTriggersOffMs = 1000;
constexpr UINT32 kTimedUnmuteSettleMs = 50;
constexpr UINT32 kCecStandbyMs = 500;
constexpr unsigned kWakeUnmuteMs = 200;
// The power microcontroller's requests as the console words make them.
constexpr int kSleepRequest = 0x40;
constexpr int kWakeRequest = 0x20;
// VRX input select "none".
constexpr UINT8 kVrxInputNone = 254;
// Where the words' numbers begin ("fpBright 7", "fpVolChgBright 3").
constexpr int kFpBrightNumberAt = 9;
constexpr int kFpVolChgBrightNumberAt = 15;

// In the Linux backlight class a bl_power of 0 means powered. Both users write it first, and the
// brightness value that follows decides whether the panel is lit or dark.
constexpr char kBacklightPower[] = "echo 0 > /sys/class/backlight/backlight/bl_power\n";
constexpr char kBacklightOff[] = "echo 0 > /sys/class/backlight/backlight/brightness\n";

struct PowerStateText {
    AvrPowerState_t state;
    const char* name;
};
// A state without a row here has no name, and powerStateWord then prints its number instead.
constexpr PowerStateText kPowerStateTexts[] = {
    {AvrPowerState_ON, "AvrPowerState_ON"},
    {AvrPowerState_STANDBY, "AvrPowerState_STANDBY"},
    {AvrPowerState_STANDBY_to_ON, "AvrPowerState_STANDBY_to_ON"},
    {AvrPowerState_ON_to_STANDBY, "AvrPowerState_ON_to_STANDBY"},
    {AvrPowerState_OVERTEMP, "AvrPowerState_OVERTEMP"},
    {AvrPowerState_UPGRADING, "AvrPowerState_UPGRADING"},
};

// Searches the table and returns null for a state it does not hold, so callers must test the
// result before printing it.
const char* powerStateName(AvrPowerState_t state)
{
    for (const PowerStateText& entry : kPowerStateTexts) {
        if (entry.state == state) {
            return entry.name;
        }
    }
    return nullptr;
}

// The scripts and shell lines run here are fixed texts of ours; what they
// return changes nothing (the display or the log may simply be absent).
void runShell(const char* command)
{
    (void)std::system(command); // NOLINT(concurrency-mt-unsafe,cert-env33-c)
}

// The number at `at` of a word, when there is one.
bool numberAt(const char* str, int at, int& value)
{
    return consolenumbers::decimalAt(str, static_cast<std::size_t>(at), &value);
}

// Limits the value while it is still an int. Narrowing first would let 300 turn into 44 and hide
// how far out of range it was; here 300 gives 10 and -3 gives 0.
unsigned char limitBrightness(int value)
{
    if (value < 0) {
        return 0;
    }
    return static_cast<unsigned char>(value > kMaxBrightness ? kMaxBrightness : value);
}

// The bits are the complete pattern of outputs, not a change to it: 0 releases them all, and each
// step of a power-up must repeat the outputs that are already on.
void setTriggers(UINT8 bits)
{
    // A trigger write that fails is reported by the board controller.
    (void)HwCtrl::getInstance()->setTriggers(bits);
}

} // namespace

void SysUiClass::getPowerState(AvrPowerState_t& ps)
{
    ps = _avrPowerState;
    qelTrace(qelTrace_SYSTEM, "\r\n getPowerState(%d)\n", static_cast<int>(ps));
}

// Lights the panel unless the unit is asleep or on its way there, and stores the level unless it
// is temporary. The two are independent: a lasting level given during standby is not shown, but it
// is kept in _frontPanelBrightness and wakeUp applies it. A temporary level leaves the stored one
// alone, so that one can be restored later.
void SysUiClass::setFrontPanelBrightness(unsigned char brightness, bool temporary)
{
    if (_avrPowerState == AvrPowerState_STANDBY || _avrPowerState == AvrPowerState_ON_to_STANDBY) {
        qelTrace(qelTrace_CONSOLE, "setFrontPanelBrightness() returns as asleep.\n");
    } else {
        // Only the written value is limited; the stored one below is kept as given. The longest
        // command, with a level of 10, has 52 characters and fits the buffer.
        const unsigned char shown = brightness > kMaxBrightness ? kMaxBrightness : brightness;
        runShell(kBacklightPower);
        char command[80];
        std::snprintf(command, sizeof command, "echo %d > /sys/class/backlight/backlight/brightness\n", shown);
        runShell(command);
        qelTrace(qelTrace_CONSOLE, "%s", command);
    }
    if (!temporary) {
        _frontPanelBrightness = brightness;
    }
}

// The reported systemAudio flag and the routing change together, here and in
// configForAudioPassthru. Changing one without the other would make the controller state disagree
// with the real audio path.
void SysUiClass::configForAudioExtraction()
{
    (void)sendMsoPatchBool("add", "/stat/systemAudio", true); // the queue reports its own failures
    _avCtrl->setAvxioToAudioExtraction();
}

void SysUiClass::configForAudioPassthru()
{
    (void)sendMsoPatchBool("add", "/stat/systemAudio", false); // the queue reports its own failures
    _avCtrl->setAvxioToAudioPassthru();
}

// Darkens the panel through the brightness alone and leaves _frontPanelBrightness untouched, so
// wakeUp still knows which level to return to.
void SysUiClass::displayOff()
{
    runShell(kBacklightPower);
    runShell(kBacklightOff);
}

// Blocks between steps but not before the first, so the first output comes on at once and the last
// one 3 seconds later. wakeUp and initComplete both use it to bring the amplifiers up.
void SysUiClass::stepTriggersUp()
{
    for (size_t i = 0; i < std::size(kTriggerSteps); ++i) {
        if (i > 0) {
            TIMER_Wait_ms(kTriggerStepMs);
        }
        setTriggers(kTriggerSteps[i]);
    }
}

// The input to select again at wake-up: the audio input, or the video
// input while no audio input is selected.
void SysUiClass::rememberFastStartInput(bool evenNone)
{
    // With evenNone false, finding no input keeps the one remembered earlier, which suits a
    // repeated request during standby. With evenNone true, NONE is stored as well, and wakeUp then
    // selects nothing.
    SysInputSource_t input = _avCtrl->getAudioInput();
    if (input == SysInputSource_NONE) {
        input = _avCtrl->getVideoInput();
    }
    if (evenNone || input != SysInputSource_NONE) {
        _fastStartInputSource = input;
    }
}

// In standby the TV either keeps its picture through the unit (and its own
// sound) or the VRX module switches to no input at all.
void SysUiClass::standbyRouting()
{
    // _videoPassThru is read here, at the moment of going to standby, so the "vidThru" words take
    // effect at the next sleep request and not when they are typed.
    if (_videoPassThru) {
        qelTrace(qelTrace_CONSOLE, "%s: asleep, video pass thru is to be enabled.\n", __func__);
        configForAudioPassthru();
    } else {
        qelTrace(qelTrace_CONSOLE, "%s: asleep, video pass thru is to be disabled.\n", __func__);
        configForAudioExtraction();
    }
    // The pair of states is fixed, so CEC is told of a change from ON to STANDBY even when the
    // unit was already in standby.
    cecPowerState(AvrPowerState_ON, AvrPowerState_STANDBY);
    cecForceSysAudioMode(false);
    // With pass-through enabled the picture still runs through the VRX module, and selecting no
    // input would cut it off.
    if (!_videoPassThru) {
        // The module traces a select it refused; standby goes on.
        (void)_pAvxio->set_input_select(kVrxInputNone);
    }
}

// The fast start keeps the processor running through standby, so the QDM
// module is rebooted here to come back clean at the next power-on.
void SysUiClass::rebootQdmForFastStart()
{
    // Reset is asserted before the power goes and released only 200 ms after it returns, so the
    // module is held in reset for the whole time its supply is off or coming up. Swapping these
    // steps would let it start on an unsettled supply.
    HwCtrl* board = HwCtrl::getInstance();
    (void)board->SetDspResetState(true); // the line writes report their own failures
    (void)board->SetDspPowerState(false);
    TIMER_Wait_ms(kQdmPowerOffMs);
    (void)board->SetDspPowerState(true);
    (void)qelWriteGpio(PROC_QDM_NICA, 1);
    TIMER_Wait_ms(kQdmResetReleaseMs);
    (void)board->SetDspResetState(false);
    // The period is set before the boot wait, which can hold this thread for about 8 seconds, and
    // set once more after it.
    _avCtrl->setWatchdogPeriod(kFastStartWatchdogSeconds);

    // The counter outlives the loop because the result is judged from it: success in the first
    // wait leaves 0, and no success at all leaves 8.
    int attempt = 0;
    for (; attempt < kQdmBootAttempts; ++attempt) {
        qelTrace(qelTrace_CONSOLE, ".");
        if (board->waitForNicA(kQdmBootAttemptMs)) {
            break;
        }
    }
    _avCtrl->setWatchdogPeriod(kFastStartWatchdogSeconds);
    if (attempt > kQdmBootAttemptsAllowed) {
        qelTrace(qelTrace_ERROR, "QDM Did not boot in %d seconds.\n", attempt);
    } else {
        qelTrace(qelTrace_CONSOLE, "\033[32mQDM is up.\033[0m\n");
    }

    // A trial read for the trace only, whose outcome changes nothing below. The bytes start at
    // zero so that the trace has defined values to print even if the read fails.
    UINT8 bytes[2] = {};
    const ErrorCode_t read = QdmClass::getInstance()->readFromQDM(0, 0, bytes, sizeof bytes);
    qelTrace(qelTrace_CONSOLE, "error %d reading I2C. %c %c\n", static_cast<int>(read), bytes[0], bytes[1]);

    qelTrace(qelTrace_HOST, "Resend Initial Commands.\n");
    // The module has just restarted, so the initial commands are sent again before the
    // controller-state service is asked to initialise. The "init complete" that answers this
    // request is handled by initComplete, which finishes the move to standby.
    sendInitialCommands(false);
    (void)sendMsoInit("null"); // the queue reports its own failures
    qelTrace(qelTrace_CONSOLE, "\033[32mRequested msoInit.\033[0m\n");
}

// Carries out a sleep or wake request according to the current state. A wake request is refused
// when on, overheated, upgrading or in an unknown state, and otherwise goes to wakeUp. A sleep
// request in standby only repeats the quiet settings, and one during a power-off is ignored. From
// the remaining states it runs the full power-down, which ends early without fast start. The waits
// are made here, so the caller is blocked for several seconds with fast start.
void SysUiClass::setShouldBeAsleep(bool shouldBeAsleep)
{
    char name[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_SYSTEM, "%d:%s.%d %s\n\r", static_cast<int>(TIMER_getSystemTime()), __func__, 1,
        AvCtrlClass::toStr(_avCtrl->getAudioInput(), name));

    if (!shouldBeAsleep) {
        // The cases that break go on to wakeUp, and those that return leave everything as it is. A
        // power-off still waiting for "init complete" may be turned round here, because wakeUp
        // sets the state to ON itself.
        switch (_avrPowerState) {
        case AvrPowerState_ON:
            qelTrace(qelTrace_CONSOLE, "%s.%d: Already AvrPowerState_ON. Return.\n", __func__, 2);
            return;
        case AvrPowerState_STANDBY:
            qelTrace(qelTrace_CONSOLE, "%s.%d: From AvrPowerState_STANDBY, now AvrPowerState_ON/running.\n",
                __func__, 3);
            break;
        case AvrPowerState_STANDBY_to_ON:
            qelTrace(qelTrace_CONSOLE, "%s.%d: Already AvrPowerState_STANDBY_to_ON.\n", __func__, 4);
            qelTrace(qelTrace_CONSOLE, "\033[33mA power on sequence is already in progress. Continue.\033[0m\n");
            break;
        case AvrPowerState_ON_to_STANDBY:
            qelTrace(qelTrace_CONSOLE, "%s.%d: Already AvrPowerState_ON_to_STANDBY.\n", __func__, 5);
            qelTrace(qelTrace_CONSOLE, "\033[33mA power off sequence is in progress. Convert to power up.\033[0m\n");
            break;
        case AvrPowerState_OVERTEMP:
            qelTrace(qelTrace_ERROR, "%s.%d: AvrPowerState_OVERTEMP. Return.\n", __func__, 6);
            return;
        case AvrPowerState_UPGRADING:
            qelTrace(qelTrace_ERROR, "%s.%d: AvrPowerState_UPGRADING. Return.\n", __func__, 7);
            return;
        default:
            qelTrace(qelTrace_ERROR, "%s.%d: Unknown Power state %d. Return.\n", __func__, 8,
                static_cast<int>(_avrPowerState));
            return;
        }
        wakeUp();
        return;
    }

    // Already asleep, so there are no triggers to drop and no module to reboot. Mute, routing and
    // display are simply applied again, which also brings in a "vidThru" setting changed since the
    // last time.
    if (_avrPowerState == AvrPowerState_STANDBY) {
        qelTrace(qelTrace_CONSOLE, "\033[33m%s.%d: AvrPowerState_STANDBY.\033[0m\n", __func__, 9);
        _avCtrl->setSysMute(true);
        rememberFastStartInput(false);
        qelTrace(qelTrace_CONSOLE, "standby _fastStartInputSource:%s\n",
            AvCtrlClass::toStr(_fastStartInputSource, name));
        standbyRouting();
        displayOff();
        (void)sendMsoPatchBool("add", "/powerIsOn", false); // the queue reports its own failures
        (void)sendMsoInit(MSO_INIT_POWER_ON_VOLUME_REQUEST);
        _avrPowerState = AvrPowerState_STANDBY;
        qelTrace(qelTrace_CONSOLE, "\033[33m%s.%d: AvrPowerState_STANDBY\033[0m\n", __func__, 10);
        return;
    }
    // The first request is still waiting for "init complete"; running the sequence again would
    // reboot the QDM module a second time.
    if (_avrPowerState == AvrPowerState_ON_to_STANDBY) {
        qelTrace(qelTrace_CONSOLE, "\033[33m%s.%d: AvrPowerState_ON_to_STANDBY so return.\033[0m\n", __func__, 11);
        return;
    }

    (void)sendMsoPatchString("add", "/pipelineState", "off"); // the queue reports its own failures
    qelTrace(qelTrace_ERROR, "de-assert triggers powering off.\n");
    // The triggers drop first and a full second passes before the mutes, so the amplifiers are
    // told to switch off well before the audio path is muted and the QDM module rebooted.
    setTriggers(0);
    TIMER_Wait_ms(kTriggersOffMs);
    _avCtrl->setTimedUnmute(true, 0);
    TIMER_Wait_ms(kTimedUnmuteSettleMs);
    _avCtrl->setSysMute(true);

    // With "Off" filled in, the text is about 140 characters long, so it fits with room to spare.
    // Any longer title or message has to stay within this size, as snprintf would cut the JSON
    // short.
    char progress[200];
    std::snprintf(progress, sizeof progress,
        "changemso [{\"op\":\"replace\",\"path\":\"/stat/updateprogmsg\", \"value\":{\"updating\" : true, "
        "\"title\" : \"Powering Down\", \"msg\" : \"Fast Start : %s\"}}]",
        _isFastStart ? "On" : "Off");
    (void)sendMsoRemote(progress);

    // Writes cached file data out to storage now, since without fast start the system is halted
    // soon after this method returns.
    runShell("sync");
    // The 5 passed below is the length of "inp 0" without its terminator. The reply only gives the
    // link somewhere to put its answer and is not looked at.
    char reply[32] = {};
    // A failed exchange is reported by the link itself.
    (void)QdmClass::getInstance()->sendCommandToQDM("inp 0", 5, reply, sizeof reply);

    // Without fast start the method stops here: _avrPowerState keeps its value, the QDM module is
    // not rebooted and no closing progress message is sent. The pause separates the CEC notice
    // from the end of the process.
    if (!_isFastStart) {
        // The caller ends the process and halts the system.
        cecPowerState(AvrPowerState_ON, AvrPowerState_STANDBY);
        TIMER_Wait_ms(kCecStandbyMs);
        return;
    }

    // The input is noted before standbyRouting, which may switch the VRX module to no input. NONE
    // is accepted too, so an input from an earlier sleep is not brought back by mistake.
    rememberFastStartInput(true);
    standbyRouting();
    (void)sendMsoPatchBool("add", "/powerIsOn", false);
    (void)sendMsoInit(MSO_INIT_POWER_ON_VOLUME_REQUEST);
    // Must be set before the reboot below, which requests the initialisation: initComplete chooses
    // its action from this state, and only ON_to_STANDBY makes it move on to STANDBY and send the
    // sleep request.
    _avrPowerState = AvrPowerState_ON_to_STANDBY;
    qelTrace(qelTrace_CONSOLE, "\033[33m%s.%d: AvrPowerState_ON_to_STANDBY\033[0m\n", __func__, 12);
    qelTrace(qelTrace_CONSOLE, "Beginning reboot of QDM\n");
    rebootQdmForFastStart();
    // The display goes dark only after the reboot, so the "Powering Down" message can be seen
    // during the seconds that it takes.
    displayOff();
    (void)sendMsoRemote(kMsoProgressDone);
    qelTrace(qelTrace_CONSOLE, "\033[35m%d:Sleep complete.\033[0m\n", static_cast<int>(TIMER_getSystemTime()));
}

// Brings the unit back from standby, or from a power-off that is turned round: first the state and
// CEC, then the input, the mutes, the triggers and the panel. Because of the trigger steps it
// returns about 3 seconds after the sound is released.
void SysUiClass::wakeUp()
{
    // The old state is kept for the CEC notice, while the member changes at once.
    // setFrontPanelBrightness further down refuses to light the panel as long as the state says
    // asleep.
    const AvrPowerState_t was = _avrPowerState;
    _avrPowerState = AvrPowerState_ON;
    qelTrace(qelTrace_CONSOLE, "%s: Wake Up!\n", __func__);
    cecPowerState(was, AvrPowerState_ON);

    char name[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_CONSOLE, "_fastStartInputSource:%s\n", AvCtrlClass::toStr(_fastStartInputSource, name));
    // NONE means that no input was in use at sleep, so the selection and the audio routing stay as
    // they are.
    if (_fastStartInputSource != SysInputSource_NONE) {
        // The full selection is skipped when the audio input is already the right one, but
        // setAudioInput is called in both cases.
        if (_fastStartInputSource != _avCtrl->getAudioInput()) {
            selectSysInput(_fastStartInputSource);
        }
        (void)_avCtrl->setAudioInput(_fastStartInputSource); // the selection traces its failure
        // An audio-only input has no TV picture to go with it, so the routing is set to extraction
        // directly. For the others, system audio mode is requested over CEC, reversing the false
        // sent by standbyRouting.
        if (AvCtrlClass::isAudioOnlyInput(_fastStartInputSource)) {
            configForAudioExtraction();
        } else {
            cecForceSysAudioMode(true);
        }
    }

    board_powerLog("avDirector: avDirector is up/stop flashing LED/unmute");
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_830_IS_UP, 0); // reported by writePowerMCU
    (void)sendMsoPatchBool("add", "/powerIsOn", true); // the queue reports its own failures

    // Undoes the mutes of the power-down: setSysMute(true) and setTimedUnmute(true, 0) there are
    // answered by the false calls here. It is done before the triggers start the amplifiers.
    setUserMute(false, true);
    _avCtrl->setSysMute(false);
    _avCtrl->setTimedUnmute(false, kWakeUnmuteMs);

    qelTrace(qelTrace_ERROR, "Assert triggers as power is on.\n");
    stepTriggersUp();
    setFrontPanelBrightness(_frontPanelBrightness, false);

    (void)sendMsoPatchString("add", "/pipelineState", "running");
    qelTrace(qelTrace_ERROR, "%s.%d: AvrPowerState_STANDBY_to_ON\n", __func__, 1);
    qelTrace(qelTrace_ERROR, "Wakeup complete.\n");
}

// Finishes whichever transition was waiting for the controller-state service. STANDBY_to_ON
// becomes ON and ON_to_STANDBY becomes STANDBY, while the other states are left unchanged. The
// service is told "running" on the way up and "ready" on the way down or in standby.
void SysUiClass::initComplete()
{
    switch (_avrPowerState) {
    case AvrPowerState_ON:
        qelTrace(qelTrace_SYSTEM, "init complete: While AvrPowerState_ON. Return.\n");
        // All four outputs are set in one write, without the one-second steps, and no
        // pipelineState is sent. This case also applies when a wake-up overtook a power-off whose
        // "init complete" was still to come.
        setTriggers(kAllTriggers);
        break;
    case AvrPowerState_STANDBY:
        qelTrace(qelTrace_CONSOLE,
            "\033[33mReceived 'init complete' message.  Informing MSO with pipelineState=ready.\r\n\033[0m");
        (void)sendMsoPatchString("add", "/pipelineState", "ready"); // the queue reports its own failures
        qelTrace(qelTrace_CONSOLE, "init complete: from AvrPowerState_STANDBY to ready.  Go to sleep.\n");
        break;
    case AvrPowerState_STANDBY_to_ON:
        qelTrace(qelTrace_CONSOLE,
            "\033[32mReceived 'init complete' message.  Informing MSO with pipelineState=running.\r\n\033[0m");
        (void)sendMsoPatchString("add", "/pipelineState", "running");
        qelTrace(qelTrace_SYSTEM, "init complete: from AvrPowerState_STANDBY_to_ON to running.\n");
        qelTrace(qelTrace_ERROR, "AvrPowerState_STANDBY_to_ON: Assert triggers.\n");
        // The steps run before the state changes, so it still reads STANDBY_to_ON for the 3
        // seconds that they take.
        stepTriggersUp();
        _avrPowerState = AvrPowerState_ON;
        break;
    case AvrPowerState_ON_to_STANDBY:
        qelTrace(qelTrace_CONSOLE,
            "\033[32mReceived 'init complete' message.  Informing MSO with pipelineState=ready.\r\n\033[0m");
        (void)sendMsoPatchString("add", "/pipelineState", "ready");
        qelTrace(qelTrace_CONSOLE, "init complete: from AvrPowerState_ON_to_STANDBY to STANDBY.\n");
        // The state changes before the sleep request. If that request leads back to
        // setShouldBeAsleep, it then finds STANDBY and repeats the quiet settings, where
        // ON_to_STANDBY would have made it return at once.
        _avrPowerState = AvrPowerState_STANDBY;
        mcu_system_power(kSleepRequest);
        board_powerLog("avDirector:Going back to sleep with goto_sleep.true");
        break;
    case AvrPowerState_OVERTEMP:
        qelTrace(qelTrace_SYSTEM, "init complete: While AvrPowerState_OVERTEMP. Return.\n");
        break;
    case AvrPowerState_UPGRADING:
        qelTrace(qelTrace_SYSTEM, "init complete: While AvrPowerState_UPGRADING. Return.\n");
        break;
    default:
        qelTrace(qelTrace_ERROR, "init complete: Unknown Power state %d. Return.\n", static_cast<int>(_avrPowerState));
        break;
    }
}

// The words.

ConsoleWords SysUiClass::fastStartWords()
{
    // The number in each row is the length of its word, such as 12 for "fastStart on", and must be
    // changed along with the text. The table is static, so it outlives the call that returns it.
    static const ConsoleWord kWords[] = {
        {"fastStart on", 12, &SysUiClass::fastStartOnWord},
        {"fastStart off", 13, &SysUiClass::fastStartOffWord},
    };
    return kWords;
}

ConsoleWords SysUiClass::powerWords()
{
    // Lengths again go with the words: 8 for "power on", 12 for "power reboot".
    static const ConsoleWord kWords[] = {
        {"power on", 8, &SysUiClass::powerOnWord},
        {"power off", 9, &SysUiClass::powerOffWord},
        {"power reboot", 12, &SysUiClass::powerRebootWord},
        {"power sleep", 11, &SysUiClass::powerSleepWord},
        {"power down", 10, &SysUiClass::powerDownWord},
    };
    return kWords;
}

ConsoleWords SysUiClass::vidThruWords()
{
    static const ConsoleWord kWords[] = {
        {"vidThru on", 10, &SysUiClass::vidThruOnWord},
        {"vidThru off", 11, &SysUiClass::vidThruOffWord},
    };
    return kWords;
}

int SysUiClass::initCompleteWord(char* /*str*/)
{
    initComplete();
    return 0;
}

// Sets the flag and nothing more. It is read at the next sleep request, where it decides between a
// reboot of the QDM module and the early return that leads to a halt.
int SysUiClass::fastStartOnWord(char* /*str*/)
{
    _isFastStart = true;
    qelTrace(qelTrace_CONSOLE, "Enabled fast start feature.\n");
    return 0;
}

int SysUiClass::fastStartOffWord(char* /*str*/)
{
    _isFastStart = false;
    qelTrace(qelTrace_CONSOLE, "Disabled fast start feature.\n");
    return 0;
}

int SysUiClass::fastStartStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "fast start feature is %s.  powerState: %d.\n", _isFastStart ? "enabled" : "disabled",
        static_cast<int>(_avrPowerState));
    return 0;
}

// Sends a wake request only from STANDBY. When on or starting it just says so, and in the
// remaining states, a running power-off among them, it does nothing. The state itself is not
// changed here.
int SysUiClass::powerOnWord(char* /*str*/)
{
    switch (_avrPowerState) {
    case AvrPowerState_STANDBY:
        board_powerLog("avDirector:power cmd: 'power on'");
        mcu_system_power(kWakeRequest);
        qelTrace(qelTrace_CONSOLE, "\r\nPower on commanded, was in standby.\n");
        break;
    case AvrPowerState_STANDBY_to_ON:
        qelTrace(qelTrace_CONSOLE, "\r\nPower on commanded, but initializing.\n");
        break;
    case AvrPowerState_ON:
        qelTrace(qelTrace_CONSOLE, "\r\nPower on commanded, but already on.\n");
        break;
    default:
        break;
    }
    return 0;
}

int SysUiClass::powerOffWord(char* /*str*/)
{
    board_powerLog("avDirector:power cmd: 'power off'");
    runShell("/opt/verdane/check_boot_files.sh");
    // Cleared before the request, so that whatever the request sets off already sees fast start
    // disabled. Unlike "power sleep", this word does not put the earlier setting back.
    _isFastStart = false;
    // Without fast start this ends in halting the system.
    mcu_system_power(kSleepRequest);
    qelTrace(qelTrace_CONSOLE, "Power off commanded.\n");
    return 0;
}

int SysUiClass::powerRebootWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Power reboot commanded.  Watchdog to 2, script to halt.\n");
    board_powerLog("avDirector:power cmd: 'reboot'");
    runShell("/opt/verdane/power-control.sh reboot avDirector");
    return 0;
}

// Sleeps with fast start whatever the setting is: the flag is raised for the request and restored
// afterwards, so the choice made with the "fastStart" words survives.
int SysUiClass::powerSleepWord(char* /*str*/)
{
    const bool wasFastStart = _isFastStart;
    board_powerLog("avDirector:power cmd: 'power sleep'");
    _isFastStart = true;
    mcu_system_power(kSleepRequest);
    qelTrace(qelTrace_SYSTEM, "\033[32m%s.%d: Power sleep commanded, AvrPowerState_STANDBY_to_ON.\033[0m\n", __func__,
        1);
    _isFastStart = wasFastStart;
    // The state is set without waiting for "init complete". If one arrives while this still holds,
    // initComplete takes its STANDBY case, which reports "ready" and sends no second sleep
    // request.
    _avrPowerState = AvrPowerState_STANDBY;
    return 0;
}

// Leaves _isFastStart alone, so the current setting decides how deep the power-down goes; "power
// off" and "power sleep" each force it one way.
int SysUiClass::powerDownWord(char* /*str*/)
{
    board_powerLog("avDirector:power cmd: 'power down'");
    qelTrace(qelTrace_CONSOLE, "Power down commanded.\n");
    mcu_system_power(kSleepRequest);
    qelTrace(qelTrace_SYSTEM, "\033[32m%s.%d: Power down commanded.\033[0m\n", __func__, 1);
    return 0;
}

int SysUiClass::powerStateWord(char* /*str*/)
{
    if (const char* name = powerStateName(_avrPowerState)) {
        qelTrace(qelTrace_CONSOLE, "Power state is %s.\n", name);
    } else {
        qelTrace(qelTrace_CONSOLE, "Power state is ?? (0x%x).\n", static_cast<unsigned>(_avrPowerState));
    }
    return 0;
}

// Without a number the word only shows the stored level. With one, "fpBright 25" is limited to 10,
// stored and shown, or just stored if the unit is asleep.
int SysUiClass::fpBrightWord(char* str)
{
    int value = 0;
    if (!numberAt(str, kFpBrightNumberAt, value)) {
        qelTrace(qelTrace_CONSOLE, "Front panel brightness is %d\n", _frontPanelBrightness);
        return 0;
    }
    qelTrace(qelTrace_CONSOLE, "Read front panel brightness %d\n", value);
    const unsigned char brightness = limitBrightness(value);
    qelTrace(qelTrace_CONSOLE, "Set front panel brightness to %d.\n", brightness);
    setFrontPanelBrightness(brightness, false);
    // Withdraws a timeout that may still be pending for a temporary brightness, because the level
    // just set is the lasting one.
    _pEventTimer->unregisterTimeout(AppEvent_FP_BRIGHT_TEMP, APP_EVENT_ANY_DEVICE, 0);
    return 0;
}

// A number is limited to 0 to 10 and stored without touching the panel. The level in force is
// printed either way, so the word alone serves as a query.
int SysUiClass::fpVolChgBrightWord(char* str)
{
    int value = 0;
    if (numberAt(str, kFpVolChgBrightNumberAt, value)) {
        qelTrace(qelTrace_CONSOLE, "Read front panel brightness on vol change %d\n", value);
        _fpVolChangeBrightnessLevel = limitBrightness(value);
    }
    qelTrace(qelTrace_CONSOLE, "Front panel brightness on vol change is %d.\n", _fpVolChangeBrightnessLevel);
    return 0;
}

// Only records the choice; standbyRouting acts on it, so the routing of a running unit does not
// change here.
int SysUiClass::vidThruOnWord(char* /*str*/)
{
    _videoPassThru = true;
    qelTrace(qelTrace_CONSOLE, "Enabled video pass through on power down.\n");
    return 0;
}

int SysUiClass::vidThruOffWord(char* /*str*/)
{
    _videoPassThru = false;
    qelTrace(qelTrace_CONSOLE, "Disabled video pass through on power down.\n");
    return 0;
}

int SysUiClass::vidThruStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Video pass through on power down is %s.\n", _videoPassThru ? "enabled" : "disabled");
    return 0;
}
