// The debug words for trace, diagnostics and the fake stream and video
// status that the controller-state service is fed for testing.
#include "DebugWords.h"
#include "SysUi.h"

#include "AvCtrl.h"
#include "MainApp.h"
#include "mcu_service.h"
#include "mso/mso.h"
#include "mso/msoStatus.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace debugwords;

namespace {

// The start-up reads it: present, the next start logs its commands.
constexpr char kStartupLogFlagFile[] = "/var/lib/verdane/avDirector_dbg.txt";
// Read by the system's log-dump service, not by this program.
constexpr char kResetAfterDumpFlagFile[] = "/var/lib/verdane/resetLogAfterDump.txt";

constexpr char kDashes[] = "--------------------------------------------------------------------.\n";

// A flag file that is already missing is no error.
void removeFlagFile(const char* path)
{
    // Returns false both for a missing file and for a failed removal, and only the second sets the
    // code, so both are tested. This overload reports through the code instead of throwing.
    std::error_code failed;
    if (!std::filesystem::remove(path, failed) && failed) {
        qelTrace(qelTrace_ERROR, "rm: cannot remove '%s': %s\n", path, failed.message().c_str());
    }
}

// Runs a fixed program found on the path, without a shell, and copies what
// it prints into the log line by line, so that the output goes wherever the
// trace goes.
void logProgramOutput(const char* const* argv)
{
    int pipeEnds[2] = {-1, -1};
    // O_CLOEXEC keeps the two pipe ends out of the started program. The copies that dup2 makes on
    // its standard output and standard error do not inherit the flag, so they stay open there.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        qelTrace(qelTrace_ERROR, "Failed to run %s: %s\n", argv[0], std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    (void)posix_spawn_file_actions_init(&actions); // only fails for want of memory, which spawn reports
    (void)posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    (void)posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t child = 0;
    // posix_spawnp takes the arguments as writable for historical reasons
    // only; it does not change them.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    (void)posix_spawn_file_actions_destroy(&actions); // nothing to report
    (void)::close(pipeEnds[1]); // the child has its own copy
    // Without a child there is nothing to read or to wait for. posix_spawnp returns its error
    // number instead of setting errno, so the message is built from the returned value, unlike the
    // one for pipe2 above.
    if (spawned != 0) {
        (void)::close(pipeEnds[0]); // nothing was read
        qelTrace(qelTrace_ERROR, "Failed to run %s: %s\n", argv[0], std::strerror(spawned));
        return;
    }
    // On success the stream owns the read end and fclose closes it. If fdopen fails, the
    // descriptor still belongs to this function, so the other branch closes it.
    if (FILE* output = ::fdopen(pipeEnds[0], "r")) {
        char line[256];
        // The loop ends when no write end of the pipe is left open, which is why the parent had to
        // close its own copy first; otherwise it would wait here for ever. A line longer than 255
        // characters is not lost but arrives in several pieces. The text is passed through "%s" so
        // that a percent sign in it is not taken as a format.
        while (std::fgets(line, sizeof line, output) != nullptr) {
            qelTrace(qelTrace_CONSOLE, "%s", line);
        }
        (void)std::fclose(output); // read only
    } else {
        (void)::close(pipeEnds[0]); // the child's output is lost, its end still waited for
    }
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie. A wait broken off by a
    // signal is repeated, any other failure ends it. The exit status is not looked at.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// One set of bits of the diagnostic mask: what it adds to the controller's
// trace mask and the QDM's trace level, and the line that announces it.
struct DiagnosticBit {
    UINT32 bit;
    // Zero here or in the QDM level means that the bit adds nothing on that side.
    int traceMask;
    UINT32 qdmLevel;
    const char* announced;
};

// These four are tested by name in applyDiagnosticMask because they do more than add trace bits.
// The HDMI bit stands in kTraceBits as well; the other three do not.
constexpr UINT32 kDiagnosticHdmi = 0x08;
constexpr UINT32 kDiagnosticCec = 0x10;
constexpr UINT32 kDiagnosticStartupLog = 0x20;
constexpr UINT32 kDiagnosticResetAfterDump = 0x40;

// The entries are combined with OR. Mask 0x03 gives the controller the host trace and the QDM
// 0x400 | 0x80800 = 0x80C00, sent as "tl 80c00".
constexpr DiagnosticBit kTraceBits[] = {
    {0x01, qelTrace_HOST, 0x400, "Enabling host trace.\n"},
    {0x02, 0, 0x80800, "Enabling verbose NIC trace.\n"},
    {0x04, 0, 0x1C40, "Enabling NIC and override trace.\n"},
    {kDiagnosticHdmi, qelTrace_HDMI, 0, "Enabling HDMI trace.\n"},
};

// The QDM trace bits that "diag log" adds for the dump.
constexpr UINT32 kDumpQdmLevel = 0x440;
constexpr UINT8 kDumpWatchdogSeconds = 40;
constexpr UINT32 kMainDiagnostic = 3;
constexpr UINT32 kMainDiagnosticMs = 200;

// The controller's trace bits with the names "etl" gives them; 0x20 has
// none.
struct TraceName {
    int bit;
    const char* name;
};

// Every name ends in a blank because traceLevelWord appends them one after another; the order here
// is the order in which they are printed.
constexpr TraceName kTraceNames[] = {
    {qelTrace_LEVEL_I2C, "I2C "},
    {qelTrace_SYSTEM, "SYSTEM "},
    {qelTrace_CONTROL, "IO CONTROL "},
    {qelTrace_HDMI, "HDMI "},
    {qelTrace_MUTE, "MUTE "},
    {qelTrace_HOST, "HOST "},
    {qelTrace_NIC, "NIC "},
    {qelTrace_QUEUES, "Queue "},
    {qelTrace_COMMENT, "Comment "},
    {qelTrace_VOLUME, "Volume "},
};

// The fake stream status lives for the whole run: the first "fs" word fills
// it with a stable PCM stream.
streamInfo_t& fakeStream()
{
    // Initialized once, on the first call. Later calls return the same object, so the settings of
    // separate words add up: a format set by one word is still there when the next one changes the
    // flags.
    static streamInfo_t fake = [] {
        streamInfo_t initial {};
        initial.streamType = DAE_DECODE_PCM;
        // By the list in kRateCodes, the input starts at 96 and the output at 48.
        initial.inputSampleRate = 6;
        initial.outputSampleRate = 4;
        initial.activity = 0x0F;
        initial.decProgramFormat = 3;
        initial.encListeningFormat = 0x0C00DA07;
        return initial;
    }();
    return fake;
}

// The stream-specific bytes, read alike for every kind of stream.
dolbyLegacyStreamInfo_t& fakeBytes()
{
    return fakeStream().u.dolbyLegacySI;
}

int gFakeFileNumber = 0;

// Only the low four bits of a rate code are kept, so 16 becomes 0 and 20 becomes 4.
constexpr UINT8 kRateCodeMask = 0x0F;
constexpr char kRateCodes[] = "3: 44, 4: 48.  5: 88.  6: 96.  10: 176.  7: 192.\n";

// Sends the complete fake status, not just the field that changed. A word that changes a field
// calls this afterwards, so that the service sees the new value at once.
void sendFakeStream()
{
    (void)sendMsoStatus(&fakeStream()); // always 0: the service is advisory
}

// "fsdpf" and "fself": a format code in hexadecimal after the five letters.
void fakeFormatWord(const char* line, UINT32& format, const char* name)
{
    // The format is a reference into the fake stream, so the assignment below already changes what
    // sendFakeStream sends. Without a readable number nothing is changed or sent, and the present
    // code is shown.
    unsigned code = 0;
    if (hexadecimalAt(line, 5, &code)) {
        format = code;
        sendFakeStream();
    } else {
        qelTrace(qelTrace_CONSOLE, "Current %s code is 0x%x.\n", name, format);
    }
}

// "fsdsr" and "fsesr": a rate code in decimal after the five letters.
void fakeRateWord(const char* line, UINT8& rate, const char* direction)
{
    int code = 0;
    if (decimalAt(line, 5, &code)) {
        // A number that is too large is cut rather than refused. The line printed next shows the
        // stored value, so the operator can see what became of the input: 22 is reported as 6.
        rate = static_cast<UINT8>(code) & kRateCodeMask;
        qelTrace(qelTrace_CONSOLE, "%s sample rate set to %d.\n", direction, rate);
        sendFakeStream();
    } else {
        qelTrace(qelTrace_CONSOLE, "%s Sample rate is now %d.\n", direction, rate);
        qelTrace(qelTrace_CONSOLE, "%s", kRateCodes);
    }
}

struct NamedCode {
    const char* name;
    int code;
};

// This table only serves the listing in fakeStreamWord. The word does not check its argument
// against it, so codes without a name can be sent too.
constexpr NamedCode kStreamCodes[] = {
    {"PCM", DAE_DECODE_PCM},
    {"AC3", DAE_DECODE_AC3},
    {"DDP", DAE_DECODE_DDP},
    {"THD", DAE_DECODE_THD},
    {"DTS", DAE_DECODE_DTS},
    {"DTS12", DAE_DECODE_DTS12},
    {"DTS13", DAE_DECODE_DTS13},
    {"DTS14", DAE_DECODE_DTS14},
    {"DTS16", DAE_DECODE_DTS16},
    {"DTS-HD", DAE_DECODE_DTSHD},
    {"DTS-Legacy", DAE_DECODE_DTS_STREAM_TYPE_LEGACY},
    {"DTS-ES-Matrix", DAE_DECODE_DTS_STREAM_TYPE_ES_MATRIX},
    {"DTS-ES-Discrete", DAE_DECODE_DTS_STREAM_TYPE_ES_DISCRETE},
    {"DTS-9624", DAE_DECODE_DTS_STREAM_TYPE_9624},
    {"DTS-ES-8ch Discrete", DAE_DECODE_DTS_STREAM_TYPE_ES_8CH_DISCRETE},
    {"DTS-HiRes", DAE_DECODE_DTS_STREAM_TYPE_HIRES},
    {"DTS-MA", DAE_DECODE_DTS_STREAM_TYPE_MA},
    {"DTS-LBR", DAE_DECODE_DTS_STREAM_TYPE_LBR},
    {"DTS-Lossless", DAE_DECODE_DTS_STREAM_TYPE_LOSSLESS},
    {"DTS-X", DAE_DECODE_DTS_STREAM_TYPE_DTS_X},
    {"DTS-X-MA", DAE_DECODE_DTS_STREAM_TYPE_DTS_X_MA},
    {"DTS-X-Game", DAE_DECODE_DTS_STREAM_TYPE_DTS_X_GAME},
};

// Like the stream codes, this is only a listing for the operator; fakeUpmixerWord accepts values
// that are not in it.
constexpr NamedCode kUpmixerCodes[] = {
    {"SysPlaybackMode_none", SysPlaybackMode_none},
    {"SysPlaybackMode_direct", SysPlaybackMode_direct},
    {"SysPlaybackMode_dolbySurround", SysPlaybackMode_dolbySurround},
    {"SysPlaybackMode_dtsNeuralX", SysPlaybackMode_dtsNeuralX},
    {"SysPlaybackMode_Auro3D", SysPlaybackMode_Auro3D},
    {"SysPlaybackMode_stereo", SysPlaybackMode_stereo},
    {"SysPlaybackMode_multiChStereo", SysPlaybackMode_multiChStereo},
    {"SysPlaybackMode_mono", SysPlaybackMode_mono},
    {"SysPlaybackMode_multiChMono", SysPlaybackMode_multiChMono},
    {"SysPlaybackMode_Native", SysPlaybackMode_Native},
    {"SysPlaybackMode_Native_Dolby", SysPlaybackMode_Native_Dolby},
    {"SysPlaybackMode_Native_DTS", SysPlaybackMode_Native_DTS},
    {"SysPlaybackMode_WideSynth", SysPlaybackMode_WideSynth},
    {"SysPlaybackMode_dolbyAtmos", SysPlaybackMode_dolbyAtmos},
    {"SysPlaybackMode_dtsX", SysPlaybackMode_dtsX},
    {"SysPlaybackMode_AuroMatic", SysPlaybackMode_AuroMatic},
};

// The upmixer names end in a colon, padded so that every code starts in
// one column.
constexpr int kUpmixerNameColumn = 34;

// Sends a video status with the given facts, every other text empty and no
// flags. The texts are cut to their fields and always terminated.
void sendFakeVideo(uint16_t height, uint16_t width, const char* colorSpace, const char* bitDepth,
    const char* frameRate)
{
    videoStatus_t video {};
    video.height = height;
    video.width = width;
    (void)std::snprintf(video.colorSpace, sizeof video.colorSpace, "%s", colorSpace);
    (void)std::snprintf(video.bitDepth, sizeof video.bitDepth, "%s", bitDepth);
    (void)std::snprintf(video.HDRstatus, sizeof video.HDRstatus, "%s", "--");
    (void)std::snprintf(video.frameRate, sizeof video.frameRate, "%s", frameRate);
    (void)sendMsoVideoStatus(&video); // always 0: the service is advisory
}

// The QDM command that sets its trace level.
std::string qdmTraceLevel(UINT32 level)
{
    // Three characters for "tl ", at most eight hexadecimal digits and the terminator make 12, so
    // the text cannot be cut.
    char command[16];
    (void)std::snprintf(command, sizeof command, "tl %x", level);
    // Returned as a string so that the caller owns the text. A c_str() taken from it inside a call
    // expression is valid until that call has returned.
    return command;
}

void printDiagnosticMask(UINT32 mask, UINT32 etl, UINT32 tl)
{
    qelTrace(qelTrace_CONSOLE, "Diagnostic mask is currently 0x%x.  etl %x and tl %x\n", mask, etl, tl);
}

} // namespace

// Brings every diagnostic switch in line with _diagnosticMask. It works from the whole mask and
// not from what changed, so a bit that is now clear undoes what an earlier call had set up. With
// mask 0x28 the HDMI trace is on and the start-up flag file exists, while CEC debugging is off,
// the reset-after-dump file is removed and the QDM gets "tl 0".
void SysUiClass::applyDiagnosticMask()
{
    int traceMask = 0;
    UINT32 qdmLevel = 0;
    _cecDebugEnable = false;
    MainAppClass* menus = MainAppClass::getInstance();
    (void)menus->handleEvent(AppEvent_DIAG_OFF, 0, 0, nullptr); // always false
    // Collects both trace levels first; they are put into effect together near the end. A mask bit
    // without an entry adds nothing here.
    for (const DiagnosticBit& b : kTraceBits) {
        if ((_diagnosticMask & b.bit) != 0) {
            traceMask |= b.traceMask;
            qdmLevel |= b.qdmLevel;
            qelTrace(qelTrace_CONSOLE, "%s", b.announced);
        }
    }
    // Has to come after the DIAG_OFF event that starts every call; in the other order, off would
    // be the last word the menus hear.
    if ((_diagnosticMask & kDiagnosticHdmi) != 0) {
        (void)menus->handleEvent(AppEvent_DIAG_RESTORE, 0, 0, nullptr); // always false
    }
    // The menu takes its line writable.
    char cecLine[] = "main cec off";
    // The array has exactly the size of "main cec off". The replacement "main cec min" is just as
    // long and fits; a longer word would be cut.
    if ((_diagnosticMask & kDiagnosticCec) != 0) {
        qelTrace(qelTrace_CONSOLE, "Enabling CEC debug.\n");
        _cecDebugEnable = true;
        (void)std::snprintf(cecLine, sizeof cecLine, "%s", "main cec min");
    } else {
        qelTrace(qelTrace_CONSOLE, "Disable VRX CEC tracing.\n");
    }
    menus->processDiagConfigInput(cecLine);
    // The flag files outlive the process. A clear bit must therefore remove its file, or a setting
    // from an earlier run would stay in force.
    if ((_diagnosticMask & kDiagnosticStartupLog) != 0) {
        touchFlagFile(kStartupLogFlagFile);
        qelTrace(qelTrace_CONSOLE, "Enabled startup logging with avDirector_dbg.txt\n");
    } else {
        removeFlagFile(kStartupLogFlagFile);
        qelTrace(qelTrace_CONSOLE, "Disabled startup logging with avDirector_dbg.txt\n");
    }
    if ((_diagnosticMask & kDiagnosticResetAfterDump) != 0) {
        qelTrace(qelTrace_CONSOLE, "Diagnostics will be disabled after log dump.\n");
        touchFlagFile(kResetAfterDumpFlagFile);
    } else {
        qelTrace(qelTrace_CONSOLE, "Diagnostics will remain enabled after log dump.\n");
        removeFlagFile(kResetAfterDumpFlagFile);
    }
    qelTrace_setModuleMask(traceMask);
    sendSorelCommand(qdmTraceLevel(qdmLevel).c_str());
    // Remembers what the mask produced. The mask words and the help show these values, and
    // diagLogWord uses the QDM level to return to it after the dump.
    _etl_level = static_cast<UINT32>(traceMask);
    _tl_level = qdmLevel;
    qelTrace(qelTrace_CONSOLE, "Set etl %x and tl %x\n", _etl_level, _tl_level);
}

// The hexadecimal form of diagMaskWord: "diag maskx 28" and "diag mask 40" both store 0x28. The
// mask is stored before applyDiagnosticMask runs, since that method takes it from the member.
// Without a number the word only shows the present state.
int SysUiClass::diagMaskHexWord(char* str)
{
    unsigned mask = 0;
    if (hexadecimalAt(str, 11, &mask)) {
        _diagnosticMask = mask;
        applyDiagnosticMask();
    } else {
        printDiagnosticMask(_diagnosticMask, _etl_level, _tl_level);
    }
    return kConsumed;
}

int SysUiClass::diagMaskWord(char* str)
{
    int mask = 0;
    if (decimalAt(str, 10, &mask)) {
        _diagnosticMask = static_cast<UINT32>(mask);
        applyDiagnosticMask();
    } else {
        printDiagnosticMask(_diagnosticMask, _etl_level, _tl_level);
    }
    return kConsumed;
}

// Writes a snapshot of the system into the log, section by section. The QDM's trace level and the
// watchdog period are changed on the way and put back, so a return added in the middle would have
// to restore both. The word holds up its caller for the fixed wait and until both started programs
// have ended.
int SysUiClass::diagLogWord(char* /*str*/)
{
    // Read before it is changed further down, so that the same value can be put back.
    const UINT8 watchdogPeriod = _avCtrl->getWatchdogPeriod();
    qelTrace(qelTrace_CONSOLE, "\r\n%s", kDashes);
    qelTrace(qelTrace_CONSOLE, "Begin Diagnostic Log Dump.\n");
    qelTrace(qelTrace_CONSOLE, "%s\n", kDashes);
    printDiagnosticMask(_diagnosticMask, _etl_level, _tl_level);

    // The dump bits are added to the present level, so traces that are already on stay on: level 0
    // becomes 0x440, while 0x1C40 already contains both bits and stays as it is. _tl_level itself
    // is not touched, because the way back depends on it.
    sendSorelCommand(qdmTraceLevel(_tl_level | kDumpQdmLevel).c_str());
    sendSorelCommand("///");
    // The QDM's log takes long to print: the watchdog must not bite meanwhile.
    _avCtrl->setWatchdogPeriod(kDumpWatchdogSeconds);
    sendSorelCommand("logb 400");
    // The longer period covers only the "logb" command; "loga" is sent with the normal one in
    // place again.
    _avCtrl->setWatchdogPeriod(watchdogPeriod);
    sendSorelCommand("loga");

    qelTrace(qelTrace_CONSOLE, "Current audio input is %d.\n", static_cast<int>(_avCtrl->getAudioInput()));
    sendSorelCommand("dv ");
    sendSorelCommand("lcvc");

    INT16 steps = 0;
    (void)_avCtrl->getAnalogVolumeSteps(steps); // returns the steps it stored
    // The start values give the report something defined to print if a getter stores nothing.
    float master = 0.0F;
    float clip = 0.0F;
    float upper = 0.0F;
    float lower = 0.0F;
    bool loudness = false;
    _avCtrl->getMasterVolume_dB(master);
    _avCtrl->getClipVolume_dB(clip);
    _avCtrl->getUpperVolumeLimit_dB(upper);
    _avCtrl->getLowerVolumeLimit_dB(lower);
    _avCtrl->getLoudnessEnabled(loudness);
    SecAudioCtrl_t secondary = SecAudioCtrl_UNKNOWN;
    bool secondaryActive = false;
    _avCtrl->getSecondaryDownmixAudioOutEnable(secondary, secondaryActive);
    // One step is half a decibel, so -40 steps are shown as -20.0 dB.
    qelTrace(qelTrace_CONSOLE, "Current analog volume is %.1f dB (%d steps).\r\n", steps * 0.5, steps);
    qelTrace(qelTrace_CONSOLE, "mv: %.1f.  ucv: %.1f.  uvl: %.1f.  lvl: %.1f.  loud: %d.\n",
        static_cast<double>(master), static_cast<double>(clip), static_cast<double>(upper),
        static_cast<double>(lower), loudness ? 1 : 0);
    qelTrace(qelTrace_CONSOLE, "ssdm: %d, %d.\n", secondaryActive ? 1 : 0, static_cast<int>(secondary));

    // The module writes its diagnostic into its own log; it is given a
    // moment before its status is read.
    (void)_pAvxio->set_diagnostic_param1(kMainDiagnostic); // reported by the VRX link
    (void)_pAvxio->set_execute_main_diagnostic(); // reported by the VRX link
    TIMER_Wait_ms(kMainDiagnosticMs);
    printHdmiStatus();
    char edidLine[] = "daedid"; // the menu takes its line writable
    MainAppClass::getInstance()->processOutputConfigInput(edidLine);
    drawCecAvrMenu();

    // Takes the dump bits off again. It comes after the HDMI, EDID and CEC sections, so the raised
    // level covers those as well.
    sendSorelCommand(qdmTraceLevel(_tl_level).c_str());

    // Each list must end in a null pointer, which is how posix_spawnp finds its end. The first
    // entry is both the program looked up on the path and the name used in an error message.
    static const char* const kUptime[] = {"uptime", nullptr};
    static const char* const kKernel[] = {"uname", "-a", nullptr};
    qelTrace(qelTrace_CONSOLE, "System uptime:\n");
    // Returns only when the program has ended, so its output stands under its own heading and
    // cannot mix with the next section.
    logProgramOutput(kUptime);
    qelTrace(qelTrace_CONSOLE, "kernel version:\n");
    logProgramOutput(kKernel);

    qelTrace(qelTrace_CONSOLE, "\r\n%s", kDashes);
    qelTrace(qelTrace_CONSOLE, "Diagnostic Log Complete.\n");
    qelTrace(qelTrace_CONSOLE, "%s\n", kDashes);
    return kConsumed;
}

// The list of bits is plain text, not built from kTraceBits, so a bit that is added or changed
// there must be changed here by hand.
int SysUiClass::diagHelpWord(char* /*str*/)
{
    static const char* const kLines[] = {
        "Diagnostic commands:\n",
        "  diag log:  Add various diagnostic info to the logs now.\n",
        "  diag mask <%d>: Enable various logging features, decimal.\n",
        "  diag maskx <%x>: Enable various logging features, hex.\n",
        "    1:  host traffic.\n",
        "    2:  verbose NIC.\n",
        "    4:  NIC and override.\n",
        "    8:  HDMI.\n",
        "   0x10:  CEC. (0x10)\n",
        "   0x20:  startup commands.\n",
        "   0x40:  reset after dump.\n",
    };
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    qelTrace(qelTrace_CONSOLE, "  Current mask is 0x%x.  etl %x and tl %x\n", _diagnosticMask, _etl_level, _tl_level);
    return kConsumed;
}

// Sets the controller's own trace mask directly, without going through the diagnostic mask. The
// next applyDiagnosticMask replaces whatever was set here.
int SysUiClass::traceLevelWord(char* str)
{
    unsigned level = 0;
    // A blank after the word sets the mask even when nothing follows:
    // "etl " switches the trace off. A number that cannot be read sets
    // nothing.
    const bool read = hexadecimalAt(str, 3, &level);
    // "etl" alone has no blank at position 3 and shows the help. "etl " has the blank and nothing
    // after it, so it goes on with level 0. "etl zz" has the blank but also something that is no
    // number, so it shows the help and leaves the mask alone.
    if (!read && (str[3] != ' ' || !absentAt(str, 3))) {
        static const char* const kLevels[] = {
            "Supported avDirector trace levels (hex numbers):\n\r",
            "  etl 10:   verbose I2C trace\n\r",
            "  etl 20:   alpha messages\n\r",
            "  etl 40:   general system activity*\n\r",
            "  etl 80:   I/O control\n\r",
            "  etl 100:  HDMI operation\n\r",
            "  etl 200:  Mute functions\n\r",
            "  etl 400:  host interaction\n\r",
            "  etl 800:  NIC and status\n\r",
            "  etl 1000:  Queue tracking\n\r",
            "  etl 2000: Comments, time stamps\n\r",
            "  etl 4000: Volume control\n\r",
        };
        // Asks the trace module itself, because this word changes the mask without updating
        // _etl_level.
        int current = 0;
        qelTrace_getModuleMask(&current);
        for (const char* line : kLevels) {
            qelTrace(qelTrace_CONSOLE, "%s", line);
        }
        qelTrace(qelTrace_CONSOLE, "Current trace level is 0x%x\n", static_cast<unsigned>(current));
        return kConsumed;
    }
    const int mask = static_cast<int>(level);
    qelTrace_setModuleMask(mask);
    // The level has already been handed over in full. This only tells the operator which of its
    // bits the trace module does not implement.
    const unsigned unrecognized = level & ~static_cast<unsigned>(qelTrace_IMPLEMENTED_TRACES);
    if (unrecognized != 0) {
        qelTrace(qelTrace_CONSOLE, "Trace bits 0x%x are unrecognized and ignored.\n\r", unrecognized);
    }
    // One line, so that a time stamp cannot split it.
    char start[48];
    (void)std::snprintf(start, sizeof start, "Set ZIDU trace level to 0x%x.  ", level);
    // The fixed start takes at most 37 characters and fits its buffer. The names follow in a
    // string, which can grow to hold all of them.
    std::string line = start;
    if (level == 0) {
        line += "trace off.";
    }
    // By the levels listed above, "etl 500" is 0x400 and 0x100, so the line ends in "HDMI HOST ",
    // in table order.
    for (const TraceName& t : kTraceNames) {
        if ((mask & t.bit) != 0) {
            line += t.name;
        }
    }
    qelTrace(qelTrace_CONSOLE, "%s\n\r", line.c_str());
    return kConsumed;
}

int SysUiClass::uptimeWord(char* /*str*/)
{
    // Measured on the wall clock, so setting the system time while the program runs shifts the
    // result. The clock is read in whole seconds; the decimals printed carry no information.
    qelTrace(qelTrace_CONSOLE, "Uptime %f seconds.\n", std::difftime(std::time(nullptr), gStartupTime));
    return kConsumed;
}

int SysUiClass::fakeSorelWord(char* str)
{
    int state = 0;
    if (decimalAt(str, 7, &state)) {
        // Replaces the whole byte with the state bits; whatever else flags2 held is cleared.
        fakeBytes().flags2 = static_cast<UINT8>(state) & STREAM_INFO_FLAGS2_SOREL_STATE_MASK;
        qelTrace(qelTrace_CONSOLE, "Sorel flags2 set to %d.\n", fakeBytes().flags2);
        sendFakeStream();
    } else {
        qelTrace(qelTrace_CONSOLE, "(Sorel bits) in flags 2 are now %d.\n", fakeBytes().flags2);
        qelTrace(qelTrace_CONSOLE, "0 for off, 1 for active, 2 for bypass.\n");
    }
    return kConsumed;
}

int SysUiClass::fakeDecodeFormatWord(char* str)
{
    fakeFormatWord(str, fakeStream().decProgramFormat, "DecodeProgramFormat");
    return kConsumed;
}

int SysUiClass::fakeEncodeFormatWord(char* str)
{
    fakeFormatWord(str, fakeStream().encListeningFormat, "EncodeListeningFormat");
    return kConsumed;
}

int SysUiClass::fakeDecodeRateWord(char* str)
{
    fakeRateWord(str, fakeStream().outputSampleRate, "Decode");
    return kConsumed;
}

int SysUiClass::fakeEncodeRateWord(char* str)
{
    fakeRateWord(str, fakeStream().inputSampleRate, "Encode");
    return kConsumed;
}

int SysUiClass::fakeDialogWord(char* str)
{
    int available = 0;
    if (decimalAt(str, 4, &available)) {
        // Any number other than 0 counts as available. Only the dialog bit changes and the rest of
        // the flags byte is kept, whereas fakeFlagsWord replaces the byte as a whole.
        if (available == 0) {
            // The complement is computed as an int, so it is cast back to a byte before it is
            // applied.
            fakeBytes().flags &= static_cast<UINT8>(~STREAM_INFO_FLAGS_DTS_DIALOG_CONTROL_AVAILABLE);
            qelTrace(qelTrace_CONSOLE, "DTS Dialog control not available.\n");
        } else {
            fakeBytes().flags |= STREAM_INFO_FLAGS_DTS_DIALOG_CONTROL_AVAILABLE;
            qelTrace(qelTrace_CONSOLE, "DTS Dialog control available.\n");
        }
        sendFakeStream();
    } else {
        // Prints the bit at its place in the byte, so a set bit shows its mask value and not
        // necessarily 1.
        qelTrace(qelTrace_CONSOLE, "DTS Dialog control currently shows %d.\n",
            fakeBytes().flags & STREAM_INFO_FLAGS_DTS_DIALOG_CONTROL_AVAILABLE);
        qelTrace(qelTrace_CONSOLE, "Command zero of 1.\n");
    }
    return kConsumed;
}

int SysUiClass::fakeUpmixerWord(char* str)
{
    unsigned upmixer = 0;
    if (hexadecimalAt(str, 3, &upmixer)) {
        // Only the low eight bits are kept: 105 in hexadecimal is stored, reported and sent as
        // 0x5.
        fakeBytes().upmixer = static_cast<UINT8>(upmixer);
        qelTrace(qelTrace_CONSOLE, "Upmixer code set to 0x%x.\n", fakeBytes().upmixer);
        sendFakeStream();
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Surround mode/Upmixer currently shows 0x%x.\n", fakeBytes().upmixer);
    qelTrace(qelTrace_CONSOLE, "Upmixer values are:\n");
    for (const NamedCode& mode : kUpmixerCodes) {
        const std::string label = std::string(mode.name) + ':';
        // The label is padded on the right to the given width. The longest one has 30 characters
        // with its colon and fits into the 34; a label longer than that would push its code out of
        // the column.
        qelTrace(qelTrace_CONSOLE, "  %-*s0x%x\n", kUpmixerNameColumn, label.c_str(), static_cast<unsigned>(mode.code));
    }
    return kConsumed;
}

int SysUiClass::fakeFlagsWord(char* str)
{
    unsigned flags = 0;
    if (hexadecimalAt(str, 3, &flags)) {
        // Overwrites every flag, including the dialog bit that fakeDialogWord may have set before.
        fakeBytes().flags = static_cast<UINT8>(flags);
        qelTrace(qelTrace_CONSOLE, "flags bits set to 0x%x.\n", fakeBytes().flags);
        sendFakeStream();
    } else {
        qelTrace(qelTrace_CONSOLE, "Flags bits set to 0x%x.\n", fakeBytes().flags);
    }
    return kConsumed;
}

int SysUiClass::fakeFileNumberWord(char* str)
{
    unsigned number = 0;
    if (hexadecimalAt(str, 3, &number)) {
        gFakeFileNumber = static_cast<int>(number);
        qelTrace(qelTrace_CONSOLE, "file number reset to %d.\n", gFakeFileNumber);
    } else {
        qelTrace(qelTrace_CONSOLE, "File number is now at %d.\n", gFakeFileNumber);
    }
    return kConsumed;
}

int SysUiClass::fakeStreamWord(char* str)
{
    unsigned type = 0;
    if (hexadecimalAt(str, 3, &type)) {
        // The field is a plain char, which may be signed. That is why it is cast to an unsigned
        // byte wherever it is printed: 0x80 shows as 128 and not as -128.
        fakeStream().streamType = static_cast<char>(type);
        // The confirmation is decimal although the code was typed in hexadecimal, so "fss 10"
        // answers 16. The query further down prints hexadecimal.
        qelTrace(qelTrace_CONSOLE, "Stream type set to %d.\n", static_cast<UINT8>(fakeStream().streamType));
        sendFakeStream();
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Current stream code is 0x%x.\n", static_cast<UINT8>(fakeStream().streamType));
    for (const NamedCode& stream : kStreamCodes) {
        // The lossless line has always put its full stop after the line feed.
        const bool lossless = stream.code == DAE_DECODE_DTS_STREAM_TYPE_LOSSLESS;
        qelTrace(qelTrace_CONSOLE, lossless ? "  %s:  0x%x\n." : "  %s:  0x%x.\n", stream.name,
            static_cast<unsigned>(stream.code));
    }
    return kConsumed;
}

// The video words build a new status on every call and keep nothing, unlike the stream words with
// their lasting fake status. They take no argument.
int SysUiClass::fakeHdVideoWord(char* /*str*/)
{
    constexpr uint16_t kHeight = 1080;
    constexpr uint16_t kWidth = 1920;
    sendFakeVideo(kHeight, kWidth, "RGB", "12", "60p");
    qelTrace(qelTrace_CONSOLE, "Sent HD video status.\n");
    return kConsumed;
}

int SysUiClass::fakeSdVideoWord(char* /*str*/)
{
    constexpr uint16_t kHeight = 480;
    constexpr uint16_t kWidth = 720;
    sendFakeVideo(kHeight, kWidth, "YUV", "8", "60i");
    qelTrace(qelTrace_CONSOLE, "Sent SD video status.\n");
    return kConsumed;
}

int SysUiClass::fakeStatusHelpWord(char* /*str*/)
{
    static const char* const kLines[] = {
        "Fake status commands are:\n",
        "  fss <stream> (stream code in hex)\n",
        "  fsu <sur> (surround mode code in hex)\n",
        "  fsdpf <0x>: DecodeProgramFormat.\n",
        "  fself <0x>: EncodeListeningFormat.\n",
        "  fsdsr <paf rate> for decode sample rate\n",
        "  fsdsr <paf rate> for encode sample rate\n",
        "  fsf <0x>: set flags.\n",
        "  fssorel <sur>\n",
        "  fsde <0|1> for dialog control present\n",
        "  fs# <N> reset file number to N\n",
        "  fsvh HD video status\n",
        "  fsvs SD video status\n",
        "Current fake status is:\n",
    };
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    // Shows the same object that the other words change and send, so the summary is what the next
    // send starts from. Nothing is sent here.
    displaySysAudioStatusSummary(&fakeStream());
    return kConsumed;
}

int SysUiClass::testCommandsWord(char* /*str*/)
{
    constexpr int kCommands = 10;
    for (int i = 0; i < kCommands; ++i) {
        // Has room for numbers of up to four digits, should the count be raised; the commands now
        // run from "tv 0" to "tv 9".
        char command[8];
        (void)std::snprintf(command, sizeof command, "tv %d", i);
        putCommandInQueue(command);
    }
    qelTrace(qelTrace_CONSOLE, "Put %d test commands in the queue.\n", kCommands);
    return kConsumed;
}

int SysUiClass::testVolumeSubcommandWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Test Volume Subcommand:\n");
    (void)sendMsoInit(MSO_INIT_POWER_ON_VOLUME_REQUEST); // the queue reports its own failures
    return kConsumed;
}

int SysUiClass::jsonRemoteWord(char* /*str*/)
{
    (void)addAnotherRemote(1); // reports its own failures
    qelTrace(qelTrace_CONSOLE, "json tested\n");
    return kConsumed;
}
