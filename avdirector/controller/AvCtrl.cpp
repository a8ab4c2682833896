// The AV controller's construction, the system initialisation of start-up,
// the VRX module's boot with its host settings and EDID, the
// power-microcontroller watchdog and the small reset and version
// operations. Input selection is in AvCtrlInput.cpp.
#include "AvCtrl.h"

#include "DebugCommands.h"
#include "EventTimer.h"
#include "Qdm.h"
#include "SysUi.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelMutex.h"
#include "qelTimer.h"
#include "qelTrace.h"
#include "qelUart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stays at this text until readQdmVersion runs, and then holds the module's whole reply, even when
// that reply is empty. The array has one character more than the reply buffer, so a reply that
// fills the buffer still ends in a null. Since the text must fit, QDM_VERSION_STRING_SIZE is at
// least 25.
char gQdmVersionString[QDM_VERSION_STRING_SIZE + 1] = "QDM version not available";

// Null until the first getInstance and null again once the object is destroyed, so a later
// getInstance builds a new controller.
AvCtrlClass* AvCtrlClass::_avCtrlInstance = nullptr;

namespace {

// Exit status of a 'q' typed while start-up waits for the QDM.
constexpr int kQuitDuringQdmWaitStatus = 106;
// Written by setWatchdogPeriod with half the period in seconds, or with 0 to switch the watchdog
// off.
constexpr UINT8 kPowerMcuWatchdogRegister = 0x8F;
// The module's alerts that the controller serves: input audio changed and
// module ready.
constexpr UINT32 kAlertInputAudioChanged = 0x0002;
constexpr UINT32 kAlertModuleReady = 0x0200;
constexpr UINT8 kCecAmplifierEnabled = 0x02;
// The two limits are tested at different moments: waitForVrxReady compares with this one before
// the application is started, and checkVrxApplication compares with kApplicationFirstRelease
// afterwards.
constexpr UINT8 kFlashWriterLastRelease = 7;
constexpr UINT8 kApplicationFirstRelease = 9;
// From this release on, setVrxEdid sends the EDID as one record. In addition initVrx selects
// kNoInputCode at its end for exactly this release, not for later ones.
constexpr UINT8 kParsedEdidRelease = 46;
// Releases up to and including this one get the note about older software. Only those above it set
// _avxioStartupNeedsInputSelect, so 49 is still on the old side and 50 is on the new one.
constexpr UINT8 kNewFeaturesRelease = 49;
constexpr UINT8 kNoInputCode = 254;
constexpr UINT16 kEdidValidBase = 5;
constexpr UINT16 kEdidDisableDoVi = 0x800;
constexpr UINT16 kEdidDoViUnsupportedVersionPass = 0x10;
constexpr UINT8 kParsedEdidStructureVersion = 4;
constexpr UINT8 kParsedEdidPort = 0x80;
constexpr UINT8 kParsedEdidMiscSupport = 7;
constexpr UINT8 kOutputPort2 = 0x12;
constexpr UINT8 kOutputPort3 = 0x14;
constexpr UINT32 kVrxAppStartWaitMs = 10000;

// The bits of the module's initialisation error map and their lines.
struct InitErrorBit {
    UINT32 bit;
    const char* line;
};
// Each entry is tested on its own, so a map of 0x110 prints the TX line and the MUX line. A bit
// without an entry shows only in the hexadecimal map that checkVrxApplication traces first, but it
// still fails the start.
constexpr InitErrorBit kInitErrorBits[] = {
    {0x1, "RX error reported\n\r"},
    {0x10, "TX error reported\n\r"},
    {0x100, "MUX error reported\n\r"},
    {0x2000, "CPLD error reported\n\r"},
};

// Gives only the two Dolby Vision bits, 0x810 when both settings are on. The legacy path sends
// them as they are, while the parsed path adds kEdidValidBase, which makes 0x815.
UINT16 edidValidFlags(const qelBoard_HdmiHostSettings_t& hostSettings)
{
    UINT16 flags = 0;
    if (hostSettings.disableDoVi) {
        flags |= kEdidDisableDoVi;
    }
    if (hostSettings.enableDoViUnsupportedVersionPassthru) {
        flags |= kEdidDoViUnsupportedVersionPass;
    }
    return flags;
}

} // namespace

AvCtrlClass::AvCtrlClass()
    : _qdm(QdmClass::getInstance())
    , _vrx(VrxDeviceClass::getInstance())
{
    // The VRX steps of start-up all talk through _vrx, so its bus address is set here, before
    // getInstance can hand the controller to a caller.
    _vrx->set_i2c_address(AVXIO_I2C_ADDRESS_1);
    _sysSrcInfo.videoInput = SysInputSource_NONE;
    _sysSrcInfo.audioInput = SysInputSource_NONE;
    _sysSrcInfo.analogSamplerateOverride = 1;
}

// Looked up at each call instead of being kept in a member as _qdm and _vrx are, so constructing
// the controller does not touch the board's instance.
HwCtrl* AvCtrlClass::board()
{
    return HwCtrl::getInstance();
}

AvCtrlClass::~AvCtrlClass()
{
    _avCtrlInstance = nullptr;
}

// Creates the controller on first use. No lock is taken, so the first call must be made before
// several threads can reach it.
AvCtrlClass* AvCtrlClass::getInstance()
{
    if (_avCtrlInstance == nullptr) {
        _avCtrlInstance = new AvCtrlClass();
    }
    return _avCtrlInstance;
}

// Runs the start-up steps in order and stops at the first that leaves an error. The result is 0 or
// the number of the failed step, not the error code itself. For instance, a failing initVrx gives
// 9, and its own code appears only in the trace.
INT16 AvCtrlClass::initSystem()
{
    static const char* const kName = "initSystem";
    ErrorCode_t error = ErrorCode_NO_ERROR;
    INT16 step = 1;
    // Numbers without a case, 2 and 3, fall to the default and leave the error as it was. The
    // loop's increment also runs after a failing step, which the return value has to allow for.
    for (; step <= 11 && error == ErrorCode_NO_ERROR; ++step) {
        switch (step) {
        case 1:
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, initBoard.\r\n", kName, 1, step);
            error = board()->initialize();
            break;
        case 4:
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, waitForIOReady\r\n", kName, 4, step);
            // A time-out here is only traced and does not set the error, so start-up goes on
            // without the ready signal.
            if (!board()->waitForIOReady(1000)) {
                qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, QDM not ready. No quit.\r\n", kName, 4, step);
            }
            break;
        case 5:
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, enable inputs and initSpdifHw\r\n", kName, 5, step);
            board()->enableI2SMux();
            // In UART mode neither the external connection nor the S/PDIF receiver is set up; only
            // the I2S multiplexer is enabled.
            if (!board()->isUartMode) {
                board()->setDaeExtDirConnection(HW_CS8416_CONNECT);
                // The receiver's set-up is traced by the board; the
                // controller goes on without S/PDIF inputs.
                (void)board()->initSpdifHw();
            }
            break;
        case 6: {
            (void)qelMutex_Init();
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, SetDspResetState(false)\r\n", kName, 6, step);
            error = board()->SetDspResetState(false);
            qelTrace(qelTrace_CONSOLE, "Waiting for initial NIC from QDM...\r\n");
            // Keys are taken straight from UART0 during the wait. The block must be lifted on each
            // way out of the loop that does not end the process, which is why the unblocking call
            // stands after the loop.
            blockStdinRead();
            // There is no limit on the number of rounds: each waits up to 1000 ms, and a round
            // without a key prints a dot. The loop ends when the NIC arrives or a key is pressed.
            while (!board()->waitForNicA(1000)) {
                char key = 0;
                if (!UART_GetCharByInterrupt(UART0, &key)) {
                    qelTrace(qelTrace_CONSOLE, ".");
                    continue;
                }
                // Set for any key, 'q' or not, before the key is looked at.
                gDontRebootNow = true;
                qelTrace(qelTrace_CONSOLE, "\033[33mSet gDontRebootNow.\033[0m\n");
                if (key == 'q') {
                    qelTrace(qelTrace_CONSOLE, "\033[33mExiting from initSystem on 'q'.\033[0m\n");
                    // The watchdog is disabled before the process ends, because nobody would
                    // stroke it afterwards and it could go off.
                    setWatchdogPeriod(0);
                    std::exit(kQuitDuringQdmWaitStatus); // NOLINT(concurrency-mt-unsafe): start-up runs alone
                }
                qelTrace(qelTrace_CONSOLE, "\033[33mInterrupt waiting for QDM NIC on key press.\033[0m\n");
                // Leaves the while loop and not the switch, so standard input is unblocked and
                // start-up continues as if the NIC had come.
                break;
            }
            unblockStdinRead();
            break;
        }
        case 7:
            qelTrace(qelTrace_SYSTEM, "\r\n    %s.%d: step %d, wait %dms for QDM to be ready.\r\n", kName, 7, step, 300);
            TIMER_Wait_ms(300);
            setSecondaryDownmixAudioOutEnable(SecAudioCtrl_OFF);
            break;
        case 8:
            if (board()->isUartMode) {
                qelTrace(qelTrace_SYSTEM, "\r\nIn Uart mode, assuming QDM is up...\r\n");
            }
            break;
        case 9: {
            _hdmiState = SYS_HDMI_INACTIVE;
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, initVrx\r\n", kName, 9, step);
            const INT16 result = initVrx(false);
            // Carries initVrx's result into the loop condition: anything but 0 ends start-up here,
            // so the volume step and the unmuting are not reached.
            error = static_cast<ErrorCode_t>(result);
            if (result == 0) {
                qelTrace(qelTrace_SYSTEM, "    initVrx() returns OK.\r\n");
            } else {
                qelTrace(qelTrace_SYSTEM, "    initVrx() returns error 0x%x.\r\n", static_cast<unsigned>(result));
            }
            break;
        }
        case 10:
            qelTrace(qelTrace_SYSTEM, "    %s.%d: step %d, setAnalogVolumeSteps(-100)\r\n", kName, 10, step);
            // The volume is set before step 11 lifts the temporary mute; in the opposite order
            // sound could come out at a level not yet set.
            error = static_cast<ErrorCode_t>(setAnalogVolumeSteps(-100));
            break;
        case 11:
            // Reached only when all earlier steps succeeded, so _controlActive is not set by a
            // start-up that failed part way.
            _controlActive = true;
            setTempMute(false);
            break;
        default:
            break;
        }
    }
    // If step 1 fails, the loop has already raised the counter to 2, so 2 - 1 names the failed
    // step.
    return error == ErrorCode_NO_ERROR ? 0 : static_cast<INT16>(step - 1);
}

// Asks the module for its version and keeps the model, build and text in globals that later steps
// of initVrx use. A failed command or an unreadable reply is traced and replaced by defaults, so
// the result is no error on every path and a silent QDM does not stop the VRX boot.
INT16 AvCtrlClass::readQdmVersion()
{
    char reply[QDM_VERSION_STRING_SIZE];
    // A command the link skips leaves the buffer as it was: empty.
    std::memset(reply, 0, sizeof reply);
    const INT16 sent = _qdm->sendCommandToQDM("ver", 3, reply, sizeof reply);
    if (sent != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "ver to the QDM returned error %d.\n", sent);
    }
    // The first word names the module; the numbers follow the first blank
    // among the first 16 characters, or character 16.
    const char* blank = static_cast<const char*>(std::memchr(reply, ' ', 16));
    // A reply "QDM 340 v12" has its blank at index 3; the scan skips it and reads 340 and 12. With
    // "QDM 340" only the model is found and the build becomes 0. An empty reply has no blank, so
    // the scan starts at the zeroed character 16, finds nothing and takes the default branch.
    const char* numbers = blank != nullptr ? blank : reply + 16;
    int model = 0;
    int build = 0;
    // How many of the two numbers the reply holds decides the line below.
    switch (std::sscanf(numbers, "%d v%d", &model, &build)) { // NOLINT(cert-err34-c)
    case 2:
        qelTrace(qelTrace_CONSOLE, "\n\r  Detected QDM-%d v%d from string '%s'\n\r", model, build, reply);
        break;
    case 1:
        build = 0;
        qelTrace(qelTrace_CONSOLE, "\n\r  Detected QDM-%d, no build number, from string '%s'\n\r", model, reply);
        break;
    default:
        // The model already in gQdmVersion is kept, so a failed detection does not change which
        // host settings are loaded; only the build falls back to a constant.
        model = gQdmVersion;
        build = QDM_DEFAULT_BUILD;
        qelTrace(qelTrace_CONSOLE,
            "\033[31m\n\r  Failed to detect QDM version in string '%s'.  Default to QDM-%d v %d.\033[0m\r\n", reply,
            model, build);
        break;
    }
    // initVrx passes the model to setVrxHostSettings in step 7 and writes the build and the text
    // to the version file in step 8, so this must have run before both.
    gQdmVersion = model;
    gQdmBuild = build;
    (void)std::snprintf(gQdmVersionString, sizeof gQdmVersionString, "%.*s", QDM_VERSION_STRING_SIZE, reply);
    return ErrorCode_NO_ERROR;
}

// Resets the module unless it may keep running. The flag is both input and output: it turns true
// when the CEC state cannot be read or the amplifier bit is clear, and the caller hands the new
// value to waitForVrxReady. For example, a state of 0x03 has bit 0x02 set and keeps the module
// running, while 0x01 leads to a reset.
ErrorCode_t AvCtrlClass::resetVrxUnlessCecKeepsIt(bool& forceVrxHwReset)
{
    static const char* const kName = "initVrx";
    if (!forceVrxHwReset) {
        UINT8 cecEnable = 0;
        const ErrorCode_t read = _vrx->get_cec_enable(cecEnable);
        if (read != ErrorCode_NO_ERROR || (cecEnable & kCecAmplifierEnabled) == 0) {
            forceVrxHwReset = true;
        }
        if (read == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_HDMI, "%s.%d VRX CEC Amp: %s\n\r", kName, 1,
                (cecEnable & kCecAmplifierEnabled) != 0 ? "enabled" : "disabled");
        }
    }
    if (!forceVrxHwReset) {
        // The module kept running to serve CEC: only its channel status.
        return _vrx->get_audio_input_channel_status(_audioChStsStatus);
    }
    qelTrace(qelTrace_HDMI, "%s.%d Resetting VRX board\n\r", kName, 1);
    // The reset is held for 100 ms. Nothing waits after its release, because waitForVrxReady, the
    // next step, waits for HMRDY.
    setVrxReset(true);
    TIMER_Wait_ms(100);
    setVrxReset(false);
    qelTrace(qelTrace_HDMI, "%s.%d Done with VRX board reset\n\r", kName, 1);
    return ErrorCode_NO_ERROR;
}

// Waits for the module and finds out which software runs in it. Here, forced means that a reset
// was really made, whether the caller of initVrx asked for it or the CEC check decided it.
ErrorCode_t AvCtrlClass::waitForVrxReady(bool forced)
{
    static const char* const kName = "initVrx";
    qelTrace(qelTrace_HDMI, "%s.%d Waiting 1000ms for HMRDY...\n\r", kName, 2);
    if (!board()->waitForHmRdy(1000)) {
        qelTrace(qelTrace_ERROR, "%s.%d HMRDY not detected\n\r", kName, 2);
        return ErrorCode_NO_CONNECTION;
    }
    qelTrace(qelTrace_HDMI, "%s.%d HMRDY Detected\n\r", kName, 2);
    const ErrorCode_t read = _vrx->get_software_version_status(_avxioVersion);
    if (read != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d ERROR: version status I2C read from VRX returned ecode:%d\n\r", kName, 2,
            static_cast<int>(read));
        return read;
    }
    // The release and revision only complete the log line.
    (void)_vrx->get_software_release_status(_avxioSoftwareRelease);
    (void)_vrx->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_HDMI, "%s.%d VRX Sw Running: ver:%d sw:%d.%d, %s\n\r", kName, 2, _avxioVersion,
        _avxioSoftwareRelease, _avxioSoftwareRev,
        _avxioSoftwareRelease <= kFlashWriterLastRelease ? "Flashwriter" : "Application");
    if (_avxioSoftwareRelease <= kFlashWriterLastRelease) {
        // Set only when the flash writer is running, whose application is still to be started by
        // the next step.
        _avxioExpectReadyAlert = true;
    } else if (forced) {
        // After a reset the flash writer must come first.
        return static_cast<ErrorCode_t>(-1);
    }
    return ErrorCode_NO_ERROR;
}

// Tells the flash writer to start the application, then waits for HMRDY. Ready only means that the
// line is up; checkVrxApplication has to confirm which software answers.
ErrorCode_t AvCtrlClass::startVrxApplication()
{
    static const char* const kName = "initVrx";
    qelTrace(qelTrace_HDMI, "%s.%d Sending command to run HRPTR application\n\r", kName, 3);
    const ErrorCode_t sent = _vrx->set_flashwriter_start_app();
    if (sent != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_HDMI, "%s.%d Error: I2C error, HRPTR device not responding\n\r\n\r", kName, 3);
        return sent;
    }
    qelTrace(qelTrace_HDMI, "%s.%d Delay 400msec...\n\r", kName, 3);
    // HMRDY was already up in the previous step, so polling at once could take that old level for
    // the application's.
    TIMER_Wait_ms(400);
    qelTrace(qelTrace_HDMI, "%s.%d Waiting for up to 10 seconds for HMRDY...\n\r", kName, 3);
    const UINT32 start = TIMER_getSystemTime();
    bool ready = board()->getHmRdyState();
    // The elapsed time is an unsigned difference, which stays right when a 32-bit counter wraps:
    // from 0xFFFFFF00 to 0x00000100 it gives 512. The line is read once more after each pause, so
    // its last state decides the result.
    while (!ready && TIMER_getSystemTime() - start < kVrxAppStartWaitMs) {
        TIMER_Wait_ms(10);
        ready = board()->getHmRdyState();
    }
    if (!ready) {
        qelTrace(qelTrace_HDMI, "%s.%d HMRDY not detected\n\r", kName, 3);
        return ErrorCode_NOT_ENABLED;
    }
    qelTrace(qelTrace_HDMI, "%s.%d HMRDY Detected\n\r", kName, 3);
    return ErrorCode_NO_ERROR;
}

// Confirms that the application runs and has started without errors. It reads the release again
// because the value from waitForVrxReady may be the flash writer's, and setVrxEdid and the end of
// initVrx choose their paths by it.
ErrorCode_t AvCtrlClass::checkVrxApplication()
{
    static const char* const kName = "initVrx";
    _avxioSoftwareRelease = 0;
    // A failed read leaves the release at 0, which the test below rejects.
    (void)_vrx->get_software_version_status(_avxioVersion);
    (void)_vrx->get_software_release_status(_avxioSoftwareRelease);
    (void)_vrx->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_HDMI, "%s.%d Detected: ver:%d sw:%d.%d\n\r", kName, 4, _avxioVersion, _avxioSoftwareRelease,
        _avxioSoftwareRev);
    if (_avxioSoftwareRelease < kApplicationFirstRelease) {
        qelTrace(qelTrace_HDMI, "%s.%d Application not detected.\n\r", kName, 4);
        return ErrorCode_NOT_ENABLED;
    }
    qelTrace(qelTrace_HDMI, "%s.%d Application started.\n\r", kName, 4);
    UINT32 initErrors = 0;
    const ErrorCode_t read = _vrx->get_init_error_status(initErrors);
    if (read != ErrorCode_NO_ERROR) {
        return read;
    }
    // Any bit set makes the start fail, including bits that the table has no line for.
    if (initErrors != 0) {
        qelTrace(qelTrace_ERROR, "%s.%d VRX Initialization error bitmap:0x%08x\n\r", kName, 4, initErrors);
        for (const InitErrorBit& e : kInitErrorBits) {
            if ((initErrors & e.bit) != 0) {
                qelTrace(qelTrace_HDMI, "%s", e.line);
            }
        }
        return static_cast<ErrorCode_t>(-1);
    }
    // Affects only the trace; an older release is accepted.
    if (_avxioSoftwareRelease <= kNewFeaturesRelease) {
        qelTrace(qelTrace_CONSOLE, "\n\r\033[33m  Note: Detected an VRX running an older SW release.\033[0m\n\r");
        qelTrace(qelTrace_CONSOLE, "  This may be appropriate for older VRX hardware.\n\r");
        qelTrace(qelTrace_CONSOLE, "  A newer VRX may support more video features.\n\r\n\r");
    }
    return ErrorCode_NO_ERROR;
}

// Takes the first output for granted and probes the others by whether their state can be read; the
// state itself is not used. The third is tried only if the second answered, so the count is 1 when
// port 2 fails, whatever port 3 would say.
void AvCtrlClass::countVrxOutputs()
{
    UINT8 state = 0;
    _avxioNumOutputs = 1;
    if (_vrx->get_output_state_status(kOutputPort2, state) == ErrorCode_NO_ERROR) {
        _avxioNumOutputs = 2;
        if (_vrx->get_output_state_status(kOutputPort3, state) == ErrorCode_NO_ERROR) {
            _avxioNumOutputs = 3;
        }
    }
    qelTrace(qelTrace_HDMI, "%s.%d Number of HDMI Outputs: %d\n\r", "initVrx", 5, _avxioNumOutputs);
}

// Has no result: a version file that cannot be written is traced and does not stop initVrx. The
// old content is lost as soon as the file is opened.
void AvCtrlClass::writeQdmVersionFile()
{
    FILE* file = std::fopen(QDM_VERSION_FILE, "w");
    if (file == nullptr) {
        qelTrace(qelTrace_ERROR, "fopen for QDM_version.txt failed.\n");
        return;
    }
    // Build 12 with the text "QDM 340 v12" is written as "12: QDM 340 v12", without a line end.
    // The outcome is kept aside so that the file is closed after a failed write too.
    const bool written = std::fprintf(file, "%d: %s", gQdmBuild, gQdmVersionString) >= 0;
    // Closing comes first in the condition so that it runs in either case. It also flushes the
    // buffer, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        qelTrace(qelTrace_ERROR, "Writing %s failed.\n", QDM_VERSION_FILE);
        return;
    }
    qelTrace(qelTrace_CONSOLE, "  Wrote '%d: %s' into %s.\n", gQdmBuild, gQdmVersionString, QDM_VERSION_FILE);
}

// Boots the VRX in ten steps and ends at the first error, which it returns. The order carries
// data: step 0 finds the model for steps 7 and 8, step 1 may change the reset flag for step 2,
// step 4 reads the release that steps 7 and 9 test, and step 6 reads the input count for the port
// order in step 7.
INT16 AvCtrlClass::initVrx(bool forceVrxHwReset)
{
    ErrorCode_t error = ErrorCode_NO_ERROR;
    int step = 0;
    for (; step <= 9 && error == ErrorCode_NO_ERROR; ++step) {
        switch (step) {
        case 0:
            error = static_cast<ErrorCode_t>(readQdmVersion());
            break;
        case 1:
            error = resetVrxUnlessCecKeepsIt(forceVrxHwReset);
            break;
        case 2:
            error = waitForVrxReady(forceVrxHwReset);
            break;
        case 3:
            error = startVrxApplication();
            break;
        case 4:
            error = checkVrxApplication();
            break;
        case 5:
            countVrxOutputs();
            break;
        case 6:
            error = _vrx->get_input_hdmi_count_status(_avxioNumInputs);
            qelTrace(qelTrace_HDMI, "%s.%d Number of HDMI Inputs: %d\n\r", "initVrx", 6, _avxioNumInputs);
            break;
        case 7:
            error = static_cast<ErrorCode_t>(setVrxHostSettings(gQdmVersion));
            break;
        case 8:
            writeQdmVersionFile();
            break;
        case 9:
            // With release 46 only the input selection runs, with 50 only the flag is set, and
            // with 47 to 49 neither happens.
            if (_avxioSoftwareRelease == kParsedEdidRelease) {
                error = _vrx->set_input_select(kNoInputCode);
            }
            if (_avxioSoftwareRelease > kNewFeaturesRelease) {
                _avxioStartupNeedsInputSelect = true;
            }
            break;
        default:
            break;
        }
    }
    if (error != ErrorCode_NO_ERROR) {
        // The counter has passed the failing step already.
        qelTrace(qelTrace_ERROR, "%s.%d:  Failed at step %d.  Returning 0x%x\n", "initVrx", 9, step,
            static_cast<unsigned>(error));
    }
    return static_cast<INT16>(error);
}

// Loads the board's settings for the given product and sends them to the module one group at a
// time. It needs the input count and the software release, so initVrx calls it after reading both.
INT16 AvCtrlClass::setVrxHostSettings(int targetProduct)
{
    static const char* const kName = "setVrxHostSettings";
    qelTrace(qelTrace_HDMI, "%d %s.%d: start\r\n", static_cast<int>(TIMER_getSystemTime()), kName, 0);
    // Zeroed first, so a field the board does not fill is sent as 0 and not as a leftover value.
    qelBoard_HdmiHostSettings_t settings {};
    board()->loadHdmiHostSettings(targetProduct, _upperSpeakersPresent, settings);
    // The two alerts are added to the board's own choice and cannot be switched off by it; a
    // loaded value of 0 becomes 0x0202.
    settings.alertConfig |= kAlertInputAudioChanged | kAlertModuleReady;
    ErrorCode_t error = _vrx->set_alert_config(settings.alertConfig);
    qelTrace(qelTrace_HDMI, "%s.%d Alert Configuration set to: 0x%04x\r\n", kName, 1, settings.alertConfig);
    // The remaining steps in order; the first error ends them.
    for (int step = 2; step <= 15 && error == ErrorCode_NO_ERROR; ++step) {
        switch (step) {
        case 2:
            if (settings.swapInputPortOrder) {
                qelTrace(qelTrace_HDMI, "%s.%d Input Port Order swapped from default\n\r", kName, 2);
                error = _vrx->set_input_port_order(0, _avxioNumInputs);
            }
            break;
        case 3:
            error = setVrxEdid(settings);
            break;
        case 6:
            error = _vrx->set_audio_mute_to_host_in_passthru(settings.muteInPassthru ? 1 : 0);
            break;
        case 7:
            // Remembered before it is sent, so the member holds the wanted routing even if the
            // write fails.
            _avxioAudioRoutingForExtraction = settings.audioRouting;
            error = _vrx->set_audio_routing(settings.audioRouting);
            break;
        case 8:
            // Comes after the port order, EDID, mute and routing steps; a system setting added
            // later belongs before this call.
            error = _vrx->apply_sys_config();
            break;
        case 9:
            error = _vrx->set_audio_unmute_delay(settings.unmuteDelay);
            break;
        case 10:
            error = _vrx->set_audio_mclk(1);
            break;
        case 11:
            // Follows the unmute delay and the master clock, the audio settings it is to apply.
            error = _vrx->apply_audio_to_host_settings();
            break;
        case 12:
            error = _vrx->set_cec_osd_product_name(settings.cecAmpName);
            break;
        case 13:
            error = _vrx->set_cec_osd_src_product_name(settings.cecSrcName);
            break;
        case 14:
            error = _vrx->set_cec_vendor_ieee_id(settings.cecIeeeOui);
            break;
        case 15:
            // Only the low byte is sent, so 0x104 would go out as 0x04.
            error = _vrx->set_cec_src_la(static_cast<UINT8>(settings.cecSrcLa & 0xFF));
            break;
        default:
            break;
        }
    }
    qelTrace(qelTrace_HDMI, "%d %s.%d: at end\n\r", static_cast<int>(TIMER_getSystemTime()), kName, 16);
    return static_cast<INT16>(error);
}

// Sends the EDID item by item for releases before 46, or when _forceLegacyEdidLoading asks for it.
// The items take effect as a group through the final apply call, so that call must stay last.
ErrorCode_t AvCtrlClass::loadLegacyEdid(const qelBoard_HdmiHostSettings_t& s, UINT16 dataValid)
{
    // Each item's result gives way to the next one's: the group's go
    // item answers for them all.
    (void)_vrx->set_edid_data_valid(dataValid);
    for (int i = 0; i < QELBOARD_EDID_AUDIO_DESCRIPTORS; ++i) {
        const qelBoard_EDID_AudioDescriptor_t& d = s.audioDescriptors[i];
        (void)_vrx->set_edid_audio_descriptor(static_cast<UINT8>(i), d.format, d.maxChannels, d.sampleRates, d.misc);
    }
    (void)_vrx->set_edid_speaker_alloc_blk(1, s.speakerAllocationBlock);
    // The settings' text fields may be filled to their last character without a null. The copy has
    // one more character, zeroed beforehand, so the text passed on is terminated. The product and
    // manufacturer names below are treated in the same way.
    char pnpId[sizeof s.mfrPnpId + 1] = {};
    std::memcpy(pnpId, s.mfrPnpId, sizeof s.mfrPnpId);
    (void)_vrx->set_edid_mfr_pnpid(pnpId);
    (void)_vrx->set_edid_product_code(s.productCode);
    (void)_vrx->set_edid_serial_number(s.shortSerialNumber);
    (void)_vrx->set_edid_week_of_mfr(s.weekOfMfr);
    (void)_vrx->set_edid_year_of_mfr(s.yearOfMfr);
    char productName[sizeof s.productName + 1] = {};
    std::memcpy(productName, s.productName, sizeof s.productName);
    (void)_vrx->set_edid_product_name(productName);
    char mfrName[sizeof s.mfrName + 1] = {};
    std::memcpy(mfrName, s.mfrName, sizeof s.mfrName);
    (void)_vrx->set_edid_mfr_name(mfrName);
    (void)_vrx->set_edid_audio_latency(s.audioLatencyProgressive);
    (void)_vrx->set_edid_audio_latency_interlaced(s.audioLatencyInterlaced);
    (void)_vrx->set_edid_video_latency(s.videoLatencyProgressive);
    (void)_vrx->set_edid_video_latency_interlaced(s.videoLatencyInterlaced);
    if (s.maxTmdsFreq != 0) {
        qelTrace(qelTrace_ERROR, "HDMI EDID: Max TMDS Frequency being set to:%d\n\r", s.maxTmdsFreq);
    }
    (void)_vrx->set_edid_max_tmds_freq_hdmi20(s.maxTmdsFreq);
    return _vrx->apply_edid_config();
}

// Sends the HDMI Forum support first, then the EDID by one of two paths chosen by release. If the
// first call fails, neither path runs.
ErrorCode_t AvCtrlClass::setVrxEdid(qelBoard_HdmiHostSettings_t& s)
{
    static const char* const kName = "setVrxEdid";
    qelTrace(qelTrace_HDMI, "%d %s.%d: start\r\n", static_cast<int>(TIMER_getSystemTime()), kName, 0);
    qelTrace(qelTrace_HDMI, "%s.%d EDID HDMI Forum Support set to: 0x%04x\r\n", kName, 0, s.hdmiForumSupportPortMap);
    ErrorCode_t error = _vrx->set_edid_hdmi_forum_support(s.hdmiForumSupportPortMap);
    // Release 46 takes the record path and 45 the legacy one; the force flag sends newer releases
    // down the legacy path too.
    const bool parsed = _avxioSoftwareRelease >= kParsedEdidRelease && !_forceLegacyEdidLoading;
    if (error == ErrorCode_NO_ERROR && parsed) {
        qelTrace(qelTrace_HDMI, "%s.%d Load EDID using Release46 APIs\n\r", kName, 1);
        AVXIO_EDID_HostData_s record {};
        record.structureVersion = kParsedEdidStructureVersion;
        record.port = kParsedEdidPort;
        // With only Dolby Vision disabled this is 0x5 | 0x800 = 0x805. The cast is needed because
        // the operator widens both operands to int.
        record.data_valid = static_cast<UINT16>(kEdidValidBase | edidValidFlags(s));
        record.misc_support = kParsedEdidMiscSupport;
        // The sizes copied in this block are those of the record's fields, so each source field
        // must be at least as long.
        std::memcpy(record.mfrPnpId, s.mfrPnpId, sizeof record.mfrPnpId);
        record.productCode = s.productCode;
        record.shortSerialNumber = s.shortSerialNumber;
        record.weekOfMfr = s.weekOfMfr;
        record.yearOfMfr = s.yearOfMfr;
        std::memcpy(record.productName, s.productName, sizeof record.productName);
        std::memcpy(record.mfrName, s.mfrName, sizeof record.mfrName);
        record.audioLatencyProgressive = s.audioLatencyProgressive;
        record.audioLatencyInterlaced = s.audioLatencyInterlaced;
        record.videoLatencyProgressive = s.videoLatencyProgressive;
        record.videoLatencyInterlaced = s.videoLatencyInterlaced;
        // The record has room for three speaker blocks; the legacy path sends only the first of
        // them.
        record.speakerAllocationBlock[0] = s.speakerAllocationBlock;
        record.speakerAllocationBlock[1] = s.speakerAllocationBlock2;
        record.speakerAllocationBlock[2] = s.speakerAllocationBlock3;
        record.maxTmdsFreqHdmiForum = s.maxTmdsFreq;
        // The loop below indexes both arrays with one bound, so a different length on either side
        // must stop the build.
        static_assert(AVXIO_EDID_AUDIO_DESCRIPTORS == QELBOARD_EDID_AUDIO_DESCRIPTORS);
        for (unsigned i = 0; i < AVXIO_EDID_AUDIO_DESCRIPTORS; ++i) {
            record.audioDescriptors[i] = {s.audioDescriptors[i].format, s.audioDescriptors[i].maxChannels,
                s.audioDescriptors[i].sampleRates, s.audioDescriptors[i].misc};
        }
        if (s.maxTmdsFreq != 0) {
            qelTrace(qelTrace_ERROR, "HDMI EDID: Max TMDS Frequency being set to:%d\n\r", s.maxTmdsFreq);
        }
        error = _vrx->set_parsed_edid(0, &record);
    }
    // Tests the chosen path and not the outcome alone, so a failed record load is returned as an
    // error and is not retried through the legacy calls.
    if (error == ErrorCode_NO_ERROR && !parsed) {
        qelTrace(qelTrace_HDMI, "%s.%d Load EDID using legacy APIs\n\r", kName, 2);
        error = loadLegacyEdid(s, edidValidFlags(s));
    }
    // Both members follow the requested settings even when sending the EDID failed.
    _doviEnabled = !s.disableDoVi;
    _doviUnsupportedVersionPassEnabled = s.enableDoViUnsupportedVersionPassthru;
    qelTrace(qelTrace_HDMI, "%d %s.%d: at end\n\r", static_cast<int>(TIMER_getSystemTime()), kName, 3);
    return error;
}

void AvCtrlClass::setUpperSpeakersPresent(bool upperSpeakersPresent)
{
    // Only stored here. It reaches the module when setVrxHostSettings next loads the board's
    // settings, so a change after initVrx needs that call again.
    _upperSpeakersPresent = upperSpeakersPresent;
}

bool AvCtrlClass::getUpperSpeakersPresent()
{
    return _upperSpeakersPresent;
}

// The result is 0 whatever the link's initialisation returns, so a caller cannot detect a failure
// from it.
INT16 AvCtrlClass::initQdm()
{
    // Of the module's seven initialisation steps only the link's own has
    // work left on this unit.
    (void)_qdm->initialize();
    return 0;
}

// Sets the hardware watchdog and the timer that strokes it together. For 60 seconds, 30 goes to
// the register and the timer runs for 60 * 500 = 30000 ms, half the period, which leaves time
// before the watchdog goes off. With 0 the register is cleared and no timer is left running.
void AvCtrlClass::setWatchdogPeriod(UINT8 seconds)
{
    // A failed write is traced by the bus; the next stroke writes again.
    (void)board()->writePowerMCU(kPowerMcuWatchdogRegister, static_cast<UINT8>(seconds / 2));
    EventTimerClass* timer = EventTimerClass::getInstance();
    // The old timeout is removed first in both cases, so changing the period does not leave two
    // timers running.
    timer->unregisterTimeout(AppEvent_WATCHDOG_TIMER, APP_EVENT_ANY_DEVICE, 0);
    if (seconds != 0) {
        (void)timer->registerTimeout(static_cast<UINT32>(seconds) * 500, AppEvent_WATCHDOG_TIMER, 0, 0, nullptr);
        qelTrace(qelTrace_CONTROL, "Set watchdog to go off in %d seconds, stroke in %ds.\n", seconds, seconds / 2);
    } else {
        qelTrace(qelTrace_CONTROL, "Disabled watchdog.\n");
    }
    _avcWatchdogPeriod = seconds;
}

UINT8 AvCtrlClass::getWatchdogPeriod()
{
    return _avcWatchdogPeriod;
}

void AvCtrlClass::setQdmReset(bool value)
{
    (void)board()->SetDspResetState(value); // the board traces a failure
}

// True holds the module in reset and false lets it run; the caller is responsible for the time
// between the two calls.
void AvCtrlClass::setVrxReset(bool value)
{
    board()->setHDMIResetState(value ? HW_ASSERT_RESET : HW_DEASSERT_RESET);
}

// Holds the wake/boot line low across a reset pulse, then raises it again. If the line cannot be
// driven low, the method returns before the reset, so the module is not restarted into the wrong
// mode.
ErrorCode_t AvCtrlClass::setVrxToBootloaderMode()
{
    const ErrorCode_t low = board()->setHmWakeBoot(false);
    if (low != ErrorCode_NO_ERROR) {
        return low;
    }
    TIMER_Wait_ms(2);
    setVrxReset(true);
    TIMER_Wait_ms(10);
    setVrxReset(false);
    // The line stays low for another 10 ms after the reset is released, giving the module time to
    // see it while starting.
    TIMER_Wait_ms(10);
    (void)board()->setHmWakeBoot(true); // the module is in its boot loader whatever the line's write gave
    return ErrorCode_NO_ERROR;
}

// Drives the wake/boot line low and leaves it there; after a failed write it tries once more 2 ms
// later.
ErrorCode_t AvCtrlClass::wakeUpVrx()
{
    const ErrorCode_t first = board()->setHmWakeBoot(false);
    if (first != ErrorCode_NO_ERROR) {
        TIMER_Wait_ms(2);
        (void)board()->setHmWakeBoot(false); // the first call's result is the answer
    }
    return first;
}

void AvCtrlClass::getDaeVersionInfo(DaeVersionInfo_t& info)
{
    info.device = 0;
    (void)_qdm->getVersionInfo(info); // the link offers no version record: 0 and nothing
}

void AvCtrlClass::getHwVersionInfo(HwVersionInfo_t& info)
{
    board()->getVersionInfo(info);
}

ErrorCode_t AvCtrlClass::getVrxVersionInfo(VrxVersionInfo_t& info)
{
    return _vrx->getVersionInfo(info);
}

bool AvCtrlClass::getSysConfig()
{
    return board()->getConfig();
}

char* AvCtrlClass::toStr(SysInputSource_t input, char* buffer)
{
    // The texts of the fixed values, indexed from SysInputSource_HDMI_TV;
    // the numbered families are formatted below.
    static const char* const kNames[] = {
        "EARC", "HDMI_DIR", "SPDIF", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "AES1", "AES2",
        "SPDIF00_MFR_128", "SPDIF00_MFR_256", "SPDIF01_MFR_128", "SPDIF01_MFR_256", "ANALOG2_32", "ANALOG2_48",
        "ANALOG2_96", "ANALOG2_192", "ANALOG8_32", "ANALOG8_48", "ANALOG8_96", "ANALOG8_192", nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, "ANALOG_BYPASS", "EXTERNAL_I2S", "SNG", "ARC", "USB", "ZAPH",
        "BLUETOOTH", "I2S", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "CLOCKS_ONLY", "NONE"};
    // A value added to or removed from the enumeration without a change to the table stops the
    // build. A change of order is not noticed, so the texts must be moved by hand.
    static_assert(sizeof kNames / sizeof kNames[0] == SysInputSource_Count - SysInputSource_HDMI_TV);

    // The numbered families are tested before the table because their entries there are null
    // pointers, which must not reach the formatting of the last range.
    const int value = input;
    if (value >= SysInputSource_HDMI1 && value <= SysInputSource_HDMI16) {
        // The number comes straight from the value, which relies on SysInputSource_HDMI1 being 0:
        // value 3 gives "HDMI4".
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "HDMI%d", value + 1);
    } else if (value >= SysInputSource_SPDIF1 && value <= SysInputSource_SPDIF6) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "SPDIF%d", value - SysInputSource_SPDIF);
    } else if (value >= SysInputSource_ANALOG1 && value <= SysInputSource_ANALOG6) {
        // Each family is numbered from the enumerator just before it, here ANALOG8_192, so ANALOG1
        // gives "A1". Inserting a value between the two would shift the numbers.
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "A%d", value - SysInputSource_ANALOG8_192);
    } else if (value >= SysInputSource_OPTICAL1 && value <= SysInputSource_OPTICAL6) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "OPT%d", value - SysInputSource_I2S);
    } else if (value >= SysInputSource_HDMI_TV && value < SysInputSource_Count) {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "%s", kNames[value - SysInputSource_HDMI_TV]);
    } else {
        std::snprintf(buffer, SYS_INPUT_NAME_SIZE, "??");
    }
    return buffer;
}

// True for everything outside HDMI1 to HDMI16, so SysInputSource_NONE and HDMI_TV count as audio
// only too.
bool AvCtrlClass::isAudioOnlyInput(SysInputSource_t input)
{
    return !(input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI16);
}

bool AvCtrlClass::isAudioFromHdmiSubsystem(SysInputSource_t input)
{
    // The range goes on to HDMI_TV, whose text is "EARC": its audio comes through the HDMI
    // subsystem although isAudioOnlyInput is true for it.
    return input >= SysInputSource_HDMI1 && input <= SysInputSource_HDMI_TV;
}
