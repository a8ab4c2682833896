// The console command dispatcher and the general words. Every command text
// is offered to the groups of words below in a fixed order; the first word
// that recognises it consumes it, and a text nobody consumes goes unchanged
// to the QDM module, whose own command language thus belongs to the console.
#include "SysUi.h"

#include "MainApp.h"
#include "AvxioCec.h"
#include "ConsoleNumbers.h"
#include "Qdm.h"
#include "avxioToStr.h"
#include "mso/mso.h"
#include "mso/msoStatus.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Switched by the "remote on" and "remote off" words, which do no more than set it to 1 or 0. It
// starts at 1, so the remote is enabled until a command says otherwise.
int gRemoteEnable = 1;
// Read and written by the "vdc" word, which applies no limits of its own beyond what an int can
// hold.
int gVolumeDelayCount = 8;

namespace {

// Size of the reply buffer that the words here hand to sendToQdm. It must hold a whole stream
// status record, and the version word searches its first 16 bytes without looking for a
// terminator, so it must not shrink below either.
constexpr int kQdmReplySize = 32;
// The status word copies sizeof(streamInfo_t) bytes out of a reply buffer. If the record outgrew
// the buffer, that copy would read past its end, so the build stops here instead.
static_assert(sizeof(streamInfo_t) <= kQdmReplySize, "a status reply holds the stream status record");
constexpr float kHeadroomMaxDb = 30.0F;
// The highest code that "ircmd" passes on; 110 itself is still accepted.
constexpr int kIrCodeMax = 110;
// What each word's action returns. kConsumed ends the dispatch, while kForward lets the groups
// after it look at the text and, if none takes it, lets it go on to the QDM module.
constexpr int kConsumed = 0;
constexpr int kForward = 1;
// Exit statuses of the words that end the controller.
constexpr int kQuitStatus = 103;
// The VRX software release that has every video feature.
constexpr int kVrxCurrentRelease = 50;
// On a POSIX system the parent process sees only the low eight bits of an exit status, so 999
// arrives there as 231 (999 - 3 * 256). The quit status 103 fits and arrives unchanged.
constexpr int kWatchdogTriggerStatus = 999;
constexpr unsigned kFormatDetectMuteMs = 500;
// The fake status: stable, front left and right.
constexpr char kStableActivity = 15;
constexpr UINT32 kStereoFormat = 0x3;

// Compares only as many characters as `word` has, and case matters. "///" therefore starts with
// "//" as well, which the status word relies on.
bool startsWith(const char* text, const char* word)
{
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// The text from 1-based character `position`, or null when the text is too
// short to have one.
const char* fromCharacter(const char* text, size_t position)
{
    // The length test comes first so that the pointer stays inside the text. "vdc 5" has 5
    // characters, so position 4 gives " 5"; plain "vdc" has 3 and gives null, which callers take
    // as "no argument".
    return std::strlen(text) >= position ? text + position - 1 : nullptr;
}

// A decimal from 1-based character `position` that `value`'s type holds.
template<typename Int> bool readInt(const char* text, size_t position, Int& value)
{
    const char* at = fromCharacter(text, position);
    // The null test must stay on the left: it keeps a missing argument from reaching the parser. A
    // missing number and an unreadable one both come back as false, so callers cannot tell them
    // apart.
    return at != nullptr && consolenumbers::decimalAt(at, 0, &value);
}

// A finite decimal fraction from 1-based character `position`.
bool readFloat(const char* text, size_t position, float& value)
{
    const char* at = fromCharacter(text, position);
    return at != nullptr && consolenumbers::finiteAt(at, 0, &value);
}

void printRule()
{
    // 80 dashes, the newline and the terminator make up the 82 bytes.
    char rule[82];
    std::memset(rule, '-', 80);
    rule[80] = '\n';
    rule[81] = '\0';
    qelTrace(qelTrace_CONSOLE, "%s", rule);
}

} // namespace

// Turns an input word into its source. SysInputSource_Count means "not recognised" and must be
// tested by the caller; it differs from SysInputSource_NONE, which is the valid answer to "none".
SysInputSource_t SysUiClass::strToSysInputSource(const char* word)
{
    struct InputWord {
        const char* word;
        size_t length;
        SysInputSource_t source;
    };
    // Compared over a fixed length, so most words are prefixes: "usbx" is
    // USB and "h10" is HDMI1. "bt" is compared with its terminator, so it
    // must stand alone.
    static const InputWord kWords[] = {
        {"h1", 2, SysInputSource_HDMI1},
        {"h2", 2, SysInputSource_HDMI2},
        {"h3", 2, SysInputSource_HDMI3},
        {"h4", 2, SysInputSource_HDMI4},
        {"h5", 2, SysInputSource_HDMI5},
        {"h6", 2, SysInputSource_HDMI6},
        {"h7", 2, SysInputSource_HDMI7},
        {"h8", 2, SysInputSource_HDMI8},
        {"h9", 2, SysInputSource_HDMI9},
        {"spdif1", 6, SysInputSource_SPDIF1},
        {"spdif2", 6, SysInputSource_SPDIF2},
        {"spdif3", 6, SysInputSource_SPDIF3},
        {"optical1", 8, SysInputSource_OPTICAL1},
        {"optical2", 8, SysInputSource_OPTICAL2},
        {"optical3", 8, SysInputSource_OPTICAL3},
        {"a1", 2, SysInputSource_ANALOG1},
        {"a2", 2, SysInputSource_ANALOG2},
        {"aes1", 4, SysInputSource_AES1},
        {"aes", 3, SysInputSource_AES1},
        {"zaph", 4, SysInputSource_ZAPH},
        {"usb", 3, SysInputSource_USB},
        {"bt", 3, SysInputSource_BLUETOOTH},
        {"none", 4, SysInputSource_NONE},
    };
    SysInputSource_t result = SysInputSource_Count;
    // The loop does not stop at a match, so a later row would win over an earlier one. Today only
    // "aes1" and "aes" can both match the same word and both give AES1, so the order is free. A
    // new row that is a prefix of another must come before it.
    for (const InputWord& entry : kWords) {
        if (std::strncmp(word, entry.word, entry.length) == 0) {
            result = entry.source;
        }
    }
    return result;
}

// The dispatcher's groups in the order of the console language; the first
// row of a group that matches owns the text, and a text that no group
// consumes goes to the QDM module.
std::span<const ConsoleGroup> SysUiClass::consoleGroups()
{
    static const ConsoleWord kInitComplete[] = {
        {"init complete", 13, &SysUiClass::initCompleteWord},
    };
    static const ConsoleWord kSendMapAndVer[] = {
        {"sendMap", 7, &SysUiClass::sendMapWord},
        {"ver", 3, &SysUiClass::versionWord},
    };
    // The tables are static and filled on the first call, so the returned span stays valid for the
    // life of the program and the word groups are collected only once. Moving a group changes
    // which one gets a text that several of them recognise.
    static const ConsoleGroup kGroups[] = {
        {"init complete", kInitComplete},
        {"handle_debug_commands", debugWords()},
        // Consumes nothing in this version.
        {"handle_update_commands", {}},
        {"handle_hdmi_commands", hdmiWords()},
        {"handle_sorel_commands", sorelWords()},
        // Consumes nothing in this version.
        {"handle_ZIDU_commands", {}},
        {"sendMap and ver", kSendMapAndVer},
        {"handle_volume_commands", volumeWords()},
        {"handle_input_commands", inputWords()},
        {"general words", generalWords()},
    };
    return kGroups;
}

ConsoleWords SysUiClass::generalWords()
{
    // None of these words is a prefix of another, so their order does not matter. The same holds
    // for the format detector and signal generator tables below.
    static const ConsoleWord kSecondaryOutput[] = {
        {"sec on", 6, &SysUiClass::secondaryOnWord},
        {"sec off", 7, &SysUiClass::secondaryOffWord},
        {"sec auto", 7, &SysUiClass::secondaryAutoWord},
        {"sec mute on", 11, &SysUiClass::secondaryMuteOnWord},
        {"sec mute off", 12, &SysUiClass::secondaryMuteOffWord},
        {"sec vol", 7, &SysUiClass::secondaryVolumeWord},
    };
    static const ConsoleWord kFormatDetect[] = {
        {"formatDetect auto", 17, &SysUiClass::formatDetectAutoWord},
        {"formatDetect biased", 19, &SysUiClass::formatDetectBiasedWord},
        {"formatDetect indicated", 22, &SysUiClass::formatDetectIndicatedWord},
    };
    static const ConsoleWord kSignalGenerator[] = {
        {"sgen on", 7, &SysUiClass::signalGeneratorOnWord},
        {"sgen off", 8, &SysUiClass::signalGeneratorOffWord},
    };
    // Order matters where one word begins another. "sur mute" must stay above "sur": with the two
    // swapped, "sur mute 300" would be taken as a surround mode change and forwarded to the module
    // instead of setting the mute period.
    static const ConsoleWord kWords[] = {
        {"/", 1, &SysUiClass::statusWord},
        {"sec", 3, &SysUiClass::secondaryStatusWord, kSecondaryOutput},
        {"formatDetect", 12, &SysUiClass::formatDetectStatusWord, kFormatDetect},
        {"fake init", CONSOLE_WHOLE, &SysUiClass::fakeInitWord},
        {"fake status", CONSOLE_WHOLE, &SysUiClass::fakeStatusWord},
        {"fake", CONSOLE_WHOLE, &SysUiClass::fakeHelpWord},
        {"smute on", 8, &SysUiClass::smuteOnWord},
        {"smute off", 9, &SysUiClass::smuteOffWord},
        {"sur mute", 8, &SysUiClass::surroundMuteWord},
        {"sur", 3, &SysUiClass::surroundWord},
        {"spg", 3, &SysUiClass::subwooferCutoffWord},
        {"bmg", 3, &SysUiClass::subwooferCutoffWord},
        {"vdc", 3, &SysUiClass::volumeDelayCountWord},
        {"sgen", 4, &SysUiClass::signalGeneratorStatusWord, kSignalGenerator},
        {"headroom", 8, &SysUiClass::headroomWord},
        {"remote on", 9, &SysUiClass::remoteOnWord},
        {"remote off", 10, &SysUiClass::remoteOffWord},
        {"m", CONSOLE_ALONE, &SysUiClass::muteToggleWord},
        // The power words (Power.cpp).
        {"fastStart", 9, &SysUiClass::fastStartStatusWord, fastStartWords()},
        {"power", 5, &SysUiClass::powerStateWord, powerWords()},
        {"fpBright", 8, &SysUiClass::fpBrightWord},
        {"fpVolChgBright", 14, &SysUiClass::fpVolChgBrightWord},
        {"vidThru", 7, &SysUiClass::vidThruStatusWord, vidThruWords()},
        {"settv", 5, &SysUiClass::settvWord},
        {"wdtrig", 6, &SysUiClass::watchdogTriggerWord},
        {"ircmd", 5, &SysUiClass::ircmdWord},
        {"?", 1, &SysUiClass::helpWord},
        {"p", CONSOLE_WHOLE, &SysUiClass::repeatWord},
        // Only the word q ends the controller; other texts that begin with
        // q belong to the QDM module.
        {"q", CONSOLE_ALONE, &SysUiClass::quitWord},
    };
    return kWords;
}

// The room-correction words are in SorelCommands.cpp, the HDMI words in
// HdmiCommands.cpp, the debug words in DebugCommands.cpp.

int SysUiClass::convert_string_to_command(char* instring)
{
    // Skips one leading newline, so "\nver" is dispatched as "ver". The caller's buffer is not
    // modified here. The text must be non-null and terminated, since its first character is read
    // at once.
    char* str = instring[0] == '\n' ? instring + 1 : instring;

    if (str[0] == '#') {
        // A comment line: note the uptime and the CPU temperature, then
        // dispatch it like any other text.
        timespec now {};
        // The monotonic clock does not jump when the time of day is set. On Linux it counts from
        // about the time of boot, which is why its seconds can be shown as the uptime.
        clock_gettime(CLOCK_MONOTONIC, &now);
        qelTrace(qelTrace_COMMENT, "\033[33m%s: Uptime %.0f\033[0m\n", str, static_cast<double>(now.tv_sec));
        // The temperature is in thousandths of a degree Celsius, so 45000 means 45 degrees. It
        // shows as 0 when the zone file cannot be opened or holds no number; neither case stops
        // the dispatch.
        int temperature = 0;
        if (FILE* zone = std::fopen("/sys/class/thermal/thermal_zone0/temp", "r")) {
            if (std::fscanf(zone, "%d", &temperature) != 1) {
                temperature = 0;
            }
            std::fclose(zone);
        }
        qelTrace(qelTrace_CONSOLE, ":CPU temperature: %d mC\r\n", temperature);
    }

    // Each group offers at most one row. When that row's action returns kForward the search goes
    // on with the next group, not with the next row of the same group. An action may therefore do
    // something with a text and still let it pass, as the surround word does.
    for (const ConsoleGroup& group : consoleGroups()) {
        const ConsoleWord* row = consoleWordFor(group.words, str);
        if (row != nullptr && (this->*row->action)(str) == kConsumed) {
            return kConsumed;
        }
    }
    // Reached when no group knew the text and also when an action looked at it and declined, as
    // with "spg" for a speaker other than the sub.
    return kForward;
}

int SysUiClass::sendMapWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "sharing speaker map with MSO.\n");
    adjustRemap(_lmString, false, true);
    return kConsumed;
}

int SysUiClass::fakeInitWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "sendMsoInit as fake init.\n");
    // The argument is the four-letter text "null", not a null pointer.
    sendMsoInit("null");
    return kConsumed;
}

int SysUiClass::fakeStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "sendMsoStatus as fake status.\n");
    // A stable stereo PCM stream at 48 kHz, so that every field of the
    // status has a text.
    streamInfo_t fake {};
    fake.streamType = DAE_DECODE_PCM;
    fake.inputSampleRate = HW_ADC_48kHz;
    fake.outputSampleRate = HW_ADC_48kHz;
    fake.activity = kStableActivity;
    fake.decProgramFormat = kStereoFormat;
    fake.encListeningFormat = kStereoFormat;
    (void)sendMsoStatus(&fake); // always 0
    return kConsumed;
}

int SysUiClass::fakeHelpWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "fake commands for UI debug:\n");
    qelTrace(qelTrace_CONSOLE, "  fake init: Tell host to send msoInit.\n");
    qelTrace(qelTrace_CONSOLE, "  fake status: Send a fake status event.\n");
    qelTrace(qelTrace_CONSOLE, "  fs: Command 'fs' to see ways to set the fake status.\n");
    return kConsumed;
}

// Mutes the system for the set period and then lets the text go on, since the module carries out
// the mode change itself. Returning kConsumed here would mute without changing anything. A period
// of 0, set with "sur mute 0", turns the mute off.
int SysUiClass::surroundWord(char* str)
{
    if (_surMutePeriod != 0) {
        qelTrace(qelTrace_CONSOLE, "mute for %dms over '%s'.\n", static_cast<int>(_surMutePeriod), str);
        _avCtrl->startTimedMute(_surMutePeriod);
    }
    return kForward;
}

// Serves both "spg" and "bmg". This works because both words have three letters, which puts the
// speaker name at character 5 after one blank. "spg sub 80" is stopped here and never reaches the
// module; any other speaker is forwarded.
int SysUiClass::subwooferCutoffWord(char* str)
{
    const char* target = fromCharacter(str, 5);
    if (target != nullptr && startsWith(target, "sub")) {
        qelTrace(qelTrace_CONSOLE, "\033[33m%s rejected because sub won't have cutoff.\033[0m\n", str);
        return kConsumed;
    }
    return kForward;
}

int SysUiClass::volumeDelayCountWord(char* str)
{
    int count = 0;
    // Position 4 is the blank after the word, so "vdc 12" hands " 12" to the parser. Without a
    // readable number the count stays as it is and is only shown.
    if (readInt(str, 4, count)) {
        gVolumeDelayCount = count;
        qelTrace(qelTrace_CONSOLE, "Volume delay count set to %d.\n", count);
    } else {
        qelTrace(qelTrace_CONSOLE, "Current volume delay count is %d.\n", gVolumeDelayCount);
    }
    return kConsumed;
}

int SysUiClass::remoteOnWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Enable IR remote\n");
    gRemoteEnable = 1;
    return kConsumed;
}

int SysUiClass::remoteOffWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Disable IR remote\n");
    gRemoteEnable = 0;
    return kConsumed;
}

int SysUiClass::muteToggleWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "m command toggles mute.\n");
    toggleUserMute(false);
    return kConsumed;
}

// Ends the process with the watchdog still armed, which is what tells this word from "q": that one
// sets the watchdog period to 0 first. std::exit does not return, so there is no return value.
int SysUiClass::watchdogTriggerWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Exiting without stopping the watchdog..\n");
    std::exit(kWatchdogTriggerStatus);
}

int SysUiClass::helpWord(char* /*str*/)
{
    printHelp();
    return kConsumed;
}

// Sends the last text straight to the QDM module without passing through the dispatcher. The
// groups of words here do not see it, so what is repeated is what the module makes of the text.
// The reply is discarded.
int SysUiClass::repeatWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "resend previous command, '%s'.\n", _lastInputStr);
    char reply[kQdmReplySize] = {};
    sendToQdm(_lastInputStr, static_cast<int>(std::strlen(_lastInputStr)), reply, sizeof reply);
    return kConsumed;
}

int SysUiClass::versionWord(char* /*str*/)
{
    // The cyan colour that starts here stays on over the following lines and is switched off by
    // the last trace of this method. An early return added in between would leave the console
    // coloured.
    qelTrace(qelTrace_CONSOLE, "\033[36mVerdane avDirector version %d.%d built %s, %s\r\n", ZIDU_MAJOR_VERSION,
        ZIDU_MINOR_VERSION, __DATE__, __TIME__);
    // The preset text stands if the request leaves the buffer untouched. Its first blank is
    // followed by "ver unknown", which is no number, so the model number then keeps its old value.
    char reply[kQdmReplySize] = "QDM ver unknown";
    sendToQdm("ver", 3, reply, sizeof reply);

    // The model number follows the first blank among the first 16
    // characters of the reply.
    const char* blank = static_cast<const char*>(std::memchr(reply, ' ', 16));
    // With a blank the number is read from there: a reply beginning "QDM 12" gives 12. Without one
    // among the first 16 characters, reading starts at the 17th. sscanf skips the blank itself.
    const char* number = blank != nullptr ? blank : reply + 16;
    int model = 0;
    // gQdmVersion changes only when a number was really read, so a garbled reply does not
    // overwrite a version learned earlier.
    if (std::sscanf(number, "%d", &model) == 1) {
        gQdmVersion = model;
    }
    if (HwCtrl::getInstance()->isUartMode) {
        qelTrace(qelTrace_CONSOLE, "ZIDU UART connection does not echo the response.\r\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "QDM version string: %s\r\n", reply);
    }

    UINT8 revision = 0;
    // The revision line is left out when the read fails, because the 0 in `revision` would look
    // like a real revision.
    if (HwCtrl::getInstance()->readMcuRevision(revision) == ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "  Backplane micro revision %d\n\r", revision);
    }
    VrxVersionInfo_t vrx {};
    // A failed read shows as version 0.0.0, which the warning below names.
    (void)_avCtrl->getVrxVersionInfo(vrx);
    qelTrace(qelTrace_CONSOLE, "HDMI driver version %d.%d.%d.\r\n", vrx.version, vrx.release, vrx.revision);
    // Only the release number decides, not the version or the revision: 49 gives the warning, 50
    // and above do not.
    if (vrx.release < kVrxCurrentRelease) {
        qelTrace(qelTrace_CONSOLE, "\033[33m  WARNING: Detected an VRX running an older SW release.\033[0m\n\r");
        qelTrace(qelTrace_CONSOLE, "\033[33m  The newer VRX release %d may support updated video features.\033[0m\n\r",
            kVrxCurrentRelease);
    }
    qelTrace(qelTrace_CONSOLE, "\033[0m\r\n");
    return kConsumed;
}

// Handles every text that begins with a slash, and the number of slashes sets the detail. One
// gives the audio summary and the volume, two add the HDMI audio state, three add the video state.
// The module only ever gets "/" or "//", because the third slash concerns this controller alone.
int SysUiClass::statusWord(char* str)
{
    printRule();
    char reply[kQdmReplySize] = {};
    if (startsWith(str, "//")) {
        sendToQdm("//", 2, reply, sizeof reply);
    } else {
        sendToQdm("/", 1, reply, sizeof reply);
    }
    if (HwCtrl::getInstance()->isUartMode) {
        qelTrace(qelTrace_CONSOLE, "ZIDU UART connection does not echo the response.\r\n");
    } else {
        // The reply is the module's stream status record.
        streamInfo_t status {};
        // Copied rather than cast, because a char array need not be aligned for the record. In
        // UART mode this is skipped: no reply comes back, and the record would show nothing but
        // zeros.
        std::memcpy(&status, reply, sizeof status);
        displaySysAudioStatusSummary(&status);
    }
    char name[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_CONSOLE, "Audio input: %s\n", AvCtrlClass::toStr(_avCtrl->getAudioInput(), name));
    INT16 steps = 0;
    (void)_avCtrl->getAnalogVolumeSteps(steps); // a failed read shows 0 steps
    float percent = 0.0F;
    (void)_avCtrl->getMasterVolumePercent(percent); // a bad range is reported by the volume code
    // A volume step is half a decibel, so -40 steps print as -20.0 dB.
    qelTrace(qelTrace_CONSOLE, "Master volume: %.1f dB, %.1f%%.\n", steps * 0.5, static_cast<double>(percent));
    if (startsWith(str, "//")) {
        showHdmiStatus(startsWith(str, "///"));
    }
    printRule();
    return kConsumed;
}

void SysUiClass::showHdmiStatus(bool withVideo)
{
    constexpr UINT8 kMainPath = 255;
    MainAppClass* menus = MainAppClass::getInstance();
    AVXIO_AudioInputInfo_s audio {};
    AVXIO_AudioChannelStatus_s chsts {};
    // Copies of what the alerts brought: always 0.
    (void)_avCtrl->getHdmiAudioInputStatus(0, audio);
    (void)_avCtrl->getHdmiAudioInputChannelStatus(0, chsts);
    menus->displayInputShortAudioStatus(kMainPath, audio);
    menus->displayInputShortAudioChStsStatus(kMainPath, chsts);
    // Everything above comes from stored copies and costs no bus access. The video part reads from
    // the device, so it is done only when asked for with "///".
    if (!withVideo) {
        return;
    }
    AVXIO_VideoInputInfo_s video {};
    // A failed read shows what it got; the I2C trace names the failure.
    (void)_avCtrl->getHdmiVideoInputStatus(0, video);
    menus->displayInputShortVideoStatus(kMainPath, video);
    UINT8 selected = 0;
    (void)_pAvxio->get_input_select_status(selected);
    char text[16];
    // The temporary converter lives until the end of the whole statement, so its result is still
    // valid while the trace prints it.
    qelTrace(qelTrace_CONSOLE, "VRX Input : %s\n\r", AvxioToStrClass().get_input_select_str(selected, text));
}

// Like the "off" and "auto" words, this stores the mode in _ssdmCtrl before applying it, so the
// member holds what was last asked for. The secondary mute is a separate state and is not touched
// by any of the three.
int SysUiClass::secondaryOnWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Enable secondary mixdown output.\n");
    _ssdmCtrl = SecAudioCtrl_ON;
    _avCtrl->setSecondaryDownmixAudioOutEnable(_ssdmCtrl);
    return kConsumed;
}

int SysUiClass::secondaryOffWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Disable secondary mixdown output.\n");
    _ssdmCtrl = SecAudioCtrl_OFF;
    _avCtrl->setSecondaryDownmixAudioOutEnable(_ssdmCtrl);
    return kConsumed;
}

int SysUiClass::secondaryAutoWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Enable secondary mixdown output but at discretion of hw limitations.\n");
    _ssdmCtrl = SecAudioCtrl_AUTO;
    _avCtrl->setSecondaryDownmixAudioOutEnable(_ssdmCtrl);
    return kConsumed;
}

// Mutes the secondary output without changing its on, off or auto mode. The "smute" words drive
// the same mute, so whichever command came last decides.
int SysUiClass::secondaryMuteOnWord(char* /*str*/)
{
    _avCtrl->setSecondaryMute(true);
    qelTrace(qelTrace_CONSOLE, "Secondary mixdown output commanded to mute.\n");
    return kConsumed;
}

int SysUiClass::secondaryMuteOffWord(char* /*str*/)
{
    _avCtrl->setSecondaryMute(false);
    qelTrace(qelTrace_CONSOLE, "Secondary mixdown output commanded to unmute.\n");
    return kConsumed;
}

int SysUiClass::secondaryVolumeWord(char* str)
{
    float volume = 0.0F;
    if (readFloat(str, 8, volume)) {
        _ssdmVol = volume;
    }
    char command[32];
    std::snprintf(command, sizeof command, "ssdm %.1f", static_cast<double>(_ssdmVol));
    qelTrace(qelTrace_CONSOLE, "Sending secondary volume command '%s'.\n", command);
    char reply[kQdmReplySize] = {};
    sendToQdm(command, static_cast<int>(std::strlen(command)), reply, sizeof reply);
    return kConsumed;
}

int SysUiClass::secondaryStatusWord(char* /*str*/)
{
    const double volume = _ssdmVol;
    bool autoState = false;
    _avCtrl->getSecondaryDownmixAudioOutEnable(_ssdmCtrl, autoState);
    // autoState only matters in the AUTO case, where it tells what the automatic choice currently
    // amounts to. For an unknown mode no mode line is printed, but the mute state and the usage
    // still follow.
    switch (_ssdmCtrl) {
    case SecAudioCtrl_ON:
        qelTrace(qelTrace_CONSOLE, "Secondary mixdown output is enabled with volume %.1fdB.\n", volume);
        break;
    case SecAudioCtrl_OFF:
        qelTrace(qelTrace_CONSOLE, "Secondary mixdown output is disabled with volume %.1fdB.\n", volume);
        break;
    case SecAudioCtrl_AUTO:
        qelTrace(qelTrace_CONSOLE, "Secondary mixdown output is auto(%s) with volume %.1fdB.\n",
            autoState ? "enabled" : "disabled", volume);
        break;
    case SecAudioCtrl_UNKNOWN:
        break;
    }
    bool secondaryMuted = false;
    _avCtrl->getSecondaryMute(secondaryMuted);
    qelTrace(qelTrace_CONSOLE,
        secondaryMuted ? "Secondary mixdown output is muted.\n" : "Secondary mixdown output is not muted.\n");
    qelTrace(qelTrace_CONSOLE, "Valid commands for secondary output:\n");
    qelTrace(qelTrace_CONSOLE, "  sec on|off|auto\n");
    qelTrace(qelTrace_CONSOLE, "  sec mute on|off\n");
    qelTrace(qelTrace_CONSOLE, "  sec vol <dBFS>\n");
    return kConsumed;
}

int SysUiClass::formatDetectAutoWord(char* /*str*/)
{
    setFormatDetectMode(AudioFormatDetectMode_AUTO);
    return kConsumed;
}

int SysUiClass::formatDetectBiasedWord(char* /*str*/)
{
    setFormatDetectMode(AudioFormatDetectMode_BIASED);
    return kConsumed;
}

int SysUiClass::formatDetectIndicatedWord(char* /*str*/)
{
    setFormatDetectMode(AudioFormatDetectMode_INDICATED);
    return kConsumed;
}

// Shared by the three mode words. The mute has to come first: started after the change, it would
// let the beginning of the disturbance through. The period is 500 ms and runs out without a
// further command.
void SysUiClass::setFormatDetectMode(AudioFormatDetectMode_t mode)
{
    // The detector's change of mind would otherwise be heard.
    _avCtrl->startTimedMute(kFormatDetectMuteMs);
    (void)_avCtrl->setAudioFormatDetectMode(mode); // the three modes are always accepted
}

int SysUiClass::formatDetectStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "PCM - Valid: %d, Indicated: %d,  PcmForced: %d.\n",
        _avCtrl->getHdmiIndicatesValid() ? 1 : 0, _avCtrl->getHdmiIndicatesPcm() ? 1 : 0,
        _avCtrl->getPcmIsForced() ? 1 : 0);
    // Preset to UNKNOWN so that a mode that was not filled in ends in the default branch and is
    // traced as an error rather than passing for a real mode.
    AudioFormatDetectMode_t mode = AudioFormatDetectMode_UNKNOWN;
    _avCtrl->getAudioFormatDetectMode(mode);
    switch (mode) {
    case AudioFormatDetectMode_AUTO:
        qelTrace(qelTrace_CONSOLE, "Format detector is currently in AUTO mode.\n");
        break;
    case AudioFormatDetectMode_BIASED:
        qelTrace(qelTrace_CONSOLE, "Format detector is currently in BIASED (menuSounds) mode.\n");
        break;
    case AudioFormatDetectMode_INDICATED:
        qelTrace(qelTrace_CONSOLE, "Format detector is currently in INDICATED (forced) mode.\n");
        break;
    default:
        qelTrace(qelTrace_ERROR, "Format detector is currently in unrecognized mode %d.\n",
            static_cast<int>(mode));
        break;
    }
    return kConsumed;
}

// Unmutes the main and the secondary output. The first "smute" command after start-up, on or off,
// also ends the wait for the last init command; here that changes only the flag, as the unit is
// unmuted in either case.
int SysUiClass::smuteOffWord(char* /*str*/)
{
    if (_waitingForLastInitCommand) {
        qelTrace(qelTrace_CONSOLE, "Received smute off as last init command.\n");
        _waitingForLastInitCommand = false;
    }
    setUserMute(false, false);
    _avCtrl->setSecondaryMute(false);
    qelTrace(qelTrace_CONSOLE, "processed smute off\n");
    return kConsumed;
}

int SysUiClass::smuteOnWord(char* /*str*/)
{
    // The same text has two meanings. While the start-up commands are still being awaited, "smute
    // on" is a saved state being replayed and ends in an unmute. Once the flag is cleared, the
    // next "smute on" really mutes both outputs.
    if (!_waitingForLastInitCommand) {
        setUserMute(true, false);
        _avCtrl->setSecondaryMute(true);
        qelTrace(qelTrace_CONSOLE, "processed smute on\n");
    } else {
        // A saved mute is not restored at start-up: the unit starts
        // unmuted, and the service hears so.
        qelTrace(qelTrace_CONSOLE, "Received smute on as last init command.\n");
        _waitingForLastInitCommand = false;
        setUserMute(false, true);
    }
    return kConsumed;
}

// Sets or shows the period that the "sur" word uses for its mute. "sur mute " has 9 characters, so
// the number starts at character 10: "sur mute 300" stores 300, and "sur mute 0" disables the
// mute. A text without a valid number leaves the period alone and reports it.
int SysUiClass::surroundMuteWord(char* str)
{
    // A period in ms: "-1" is none, not 4294967295 ms.
    unsigned period = 0;
    if (readInt(str, 10, period)) {
        _surMutePeriod = period;
        qelTrace(qelTrace_CONSOLE, "Set surround mute period to %ums.\n", period);
    } else if (_surMutePeriod == 0) {
        qelTrace(qelTrace_CONSOLE, "Muting while changing surround modes is disabled by zero value.\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "The system is muted for %dms when changing surround modes.\n",
            static_cast<int>(_surMutePeriod));
    }
    return kConsumed;
}

int SysUiClass::signalGeneratorOnWord(char* /*str*/)
{
    const SysInputSource_t input = _avCtrl->getAudioInput();
    // The input and the detector mode are saved only when coming from a real input. On a second
    // "sgen on" the generator would otherwise be saved as the input to return to, and "sgen off"
    // could no longer leave it.
    if (input != SysInputSource_SNG) {
        qelTrace(qelTrace_CONSOLE, "Saved current input as %d.\r\n", static_cast<int>(input));
        _savedAudioInput = input;
        _avCtrl->getAudioFormatDetectMode(_savedFormatDetectMode);
    }
    (void)_avCtrl->setAudioInput(SysInputSource_SNG); // the selection traces its failure
    qelTrace(qelTrace_CONSOLE, "Signal generator on. Clocks but no data, 48 kHz.\r\n");
    // A delayed input change that is still pending would otherwise fire later and take the input
    // away from the generator.
    _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
    return kConsumed;
}

// The module's generator is told to stop in any case, even when the generator is not the selected
// input. Only the return to the saved input depends on the selection.
int SysUiClass::signalGeneratorOffWord(char* /*str*/)
{
    char reply[kQdmReplySize] = {};
    sendToQdm("gen off", 7, reply, sizeof reply);
    // If another input has been chosen since "sgen on", that choice is kept and the saved values
    // are not used. Otherwise the input and the detector mode are both put back, and a pending
    // delayed change is dropped so that it cannot undo this.
    if (_avCtrl->getAudioInput() == SysInputSource_SNG) {
        (void)_avCtrl->setAudioInput(_savedAudioInput);
        (void)_avCtrl->setAudioFormatDetectMode(_savedFormatDetectMode); // a saved mode is a valid one
        qelTrace(qelTrace_CONSOLE, "Signal generator turned off.\r\n");
        _pEventTimer->unregisterTimeout(AppEvent_DELAYED_INPUT_CHANGE, APP_EVENT_ANY_DEVICE, 0);
    } else {
        qelTrace(qelTrace_CONSOLE, "Signal generator is already off.\r\n");
    }
    return kConsumed;
}

int SysUiClass::signalGeneratorStatusWord(char* /*str*/)
{
    const SysInputSource_t input = _avCtrl->getAudioInput();
    if (input == SysInputSource_SNG) {
        qelTrace(qelTrace_CONSOLE, "The signal generator is selected as input.\r\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "The signal generator is NOT selected as input. Input is %d\r\n",
            static_cast<int>(input));
    }
    return kConsumed;
}

// Sets the digital headroom, or shows it when no number follows. Values outside 0 to 30 dB are
// pulled to the nearest limit instead of being refused: "headroom 45" sets 30 and "headroom -3"
// sets 0. Both limits are themselves allowed.
int SysUiClass::headroomWord(char* str)
{
    float headroom = 0.0F;
    if (!readFloat(str, 9, headroom) || std::isnan(headroom)) {
        _avCtrl->getHeadroom(headroom);
        qelTrace(qelTrace_CONSOLE, "Maximum digital headroom is now %.1fdB.\n", static_cast<double>(headroom));
        return kConsumed;
    }
    if (headroom < 0.0F) {
        qelTrace(qelTrace_CONSOLE, "Headroom must be greater than 0dB.  Limited to zero.\n");
        headroom = 0.0F;
    } else if (headroom > kHeadroomMaxDb) {
        qelTrace(qelTrace_CONSOLE, "Headroom must be less than 30dB.  Limited to 30dB.\n");
        headroom = kHeadroomMaxDb;
    }
    (void)_avCtrl->setHeadroom(headroom); // 0-30 dB cannot be refused
    qelTrace(qelTrace_CONSOLE, "Setting maximum digital headroom to %.1fdB.\n", static_cast<double>(headroom));
    return kConsumed;
}

// Chooses the input that stands for the TV. "settv h2" finds its word at character 7 and stores
// HDMI2. A missing or unknown word is reported and leaves the old choice in place; the closing
// line shows the value in force in every case.
int SysUiClass::settvWord(char* str)
{
    const char* name = fromCharacter(str, 7);
    if (name == nullptr) {
        qelTrace(qelTrace_CONSOLE, "invalid num params\n\r");
    } else {
        const SysInputSource_t source = strToSysInputSource(name);
        if (source == SysInputSource_Count) {
            qelTrace(qelTrace_CONSOLE, "invalid parameter\n\r");
        } else {
            _nonCecArc_TvInput = source;
        }
    }
    char text[SYS_INPUT_NAME_SIZE];
    qelTrace(qelTrace_CONSOLE, "TV set to: %s\n\r", AvCtrlClass::toStr(_nonCecArc_TvInput, text));
    return kConsumed;
}

// Passes a remote control code to the MSO as a small JSON text. A missing or unreadable code and
// one above 110 are dropped without a message, yet still count as consumed, so the text does not
// reach the QDM module.
int SysUiClass::ircmdWord(char* str)
{
    int code = kIrCodeMax + 1;
    if (fromCharacter(str, 7) == nullptr) {
        return kConsumed;
    }
    if (!readInt(str, 7, code) || code > kIrCodeMax) {
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Sending IR code:%d to MSO\n\r", code);
    // With code 110 the message has 31 characters, and the longest int would still fit in the 64
    // bytes.
    char message[64];
    std::snprintf(message, sizeof message, "ircmd [{\"src\":\"ir\",\"code\":%d}]", code);
    sendMsoRemote(message);
    return kConsumed;
}

int SysUiClass::quitWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Received the 'q' command.  Exiting.\n");
    // Silent before the outputs lose their driver; the watchdog must not
    // reset the unit after a wanted end.
    _avCtrl->setFinalMute(true);
    _avCtrl->setWatchdogPeriod(0);
    // Leaves the mute time to take hold before the process goes. The watchdog is already off at
    // this point, so the wait cannot trip it.
    TIMER_Wait_ms(100);
    std::exit(kQuitStatus);
}

// Prints the menu in one colour: green is switched on by the first trace and off by the last entry
// of the final table. The groups of words kept elsewhere print their own parts in between, so
// these appear green as well unless they set a colour themselves.
void SysUiClass::printHelp()
{
    static const char* const kLines[] = {
        "    a1, a2   : stereo analog in 1 or 2.\r\n",
        "    spdifN   : Coax SPDIF 1-3.\r\n",
        "    opticalN : Optical SPDIF 1-3.\r\n",
        "    aes      : AES/EBU digital input.\r\n",
        "    sng      : Silent, clocks only for test signals.\r\n",
        "    sgen <on|off> : save and restore current input, switch to sng.\r\n",
        "    adcv [dB] : Set ADC volume in dB, +/-15dB.\r\n",
        "    dac2v [dB] : Set secondary DAC volume in dB, 0 down to -127dB.\r\n",
    };
    // These lines may contain a percent sign, as the "vp" line does. They must be printed through
    // "%s", because as a format string that sign would be read as a conversion.
    static const char* const kVolumeLines[] = {
        "  Volume Commands:\r\n",
        "    mv <dB>   : Set master volume (analog and digital).\r\n",
        "    v <dB>    : Enter analog volume in dB below full scale.\r\n",
        "    vp <%>   : Enter volume in percentage full scale.\r\n",
        "    vph <dB>  : Set dB of 100% volume. This is amplifier sensitivity in dBv.\r\n",
        "    vpl <dB>  : Set dB of 0% volume.\r\n",
        "    clipVol <dB>  : Set dBv level at which minimum headroom is achieved.\r\n",
        "    AmpSense <V>  : Set clipVol as volts as an amplifier sensitivity.\r\n",
        "    vpl <dB>  : Set dB of 0% volume.\r\n",
        "    headroom <dB>  : Set the amount of digital headroom used by master volume.\r\n",
        "    m         : Toggle 'slow' mute.\r\n",
        "    mute      : Display mute states and mute help.\r\n",
        "    loudness <on|off>  : Enable loudness compensated volume control.\r\n",
        "    loudness <iso|vintage>  : Set loudness curve.\r\n",
        "    btmute on|off : Assert or deassert the board's transistor mute.\n",
        "    emute on|off : Record mute state here then send it to QDM.\n",
        "    btmute enable|disable : Enable or disable automatic board transistor mute functions.\n",
        "    vdc N: Set Volume Delay Counter.\n",
    };
    // The last entry resets the console colour, so new lines belong above it; a line after it
    // would be printed without the green.
    static const char* const kPowerAndGeneralLines[] = {
        "  Power control commands:\r\n",
        "    power <on|off>.  To test power down.\r\n",
        "    fastStart <on|off>.  On by default.\r\n",
        "    vidThru <on|off>.  On by default in fastStart mode.\r\n",
        "    remote <on|off> : enable or disable monitoring of IR remote.\n",
        "    fpBright N:  brightness of front panel.  0 is off.  10 is max.\r\n",
        "  Secondary output commands:\n",
        "    sec on|off\n",
        "    sec mute on|off\n",
        "    sec vol <dBFS>\n",
        "  sendMap: Sends the speaker map to the MSO.\r\n",
        "  ver:  Prints version string.\r\n",
        "  stat or / : Gets QDM status. // add HDMI audio, /// add HDMI video\r\n",
        "  p:  Repeats the previous command.\r\n",
        "  ?:  Prints this menu.\r\n",
        "  q : Quit.\n",
        "\033[0m",
    };
    qelTrace(qelTrace_CONSOLE, "\033[32m");
    qelTrace(qelTrace_CONSOLE, "\r\nConsole Commands:\r\n");
    qelTrace(qelTrace_CONSOLE, "  Input selections:\r\n");
    qelTrace(qelTrace_CONSOLE, "    hx      : hdmi (x=1-%d)\r\n", _avCtrl->getNumHdmiInputs());
    // The status is read afresh into the member each time the help is shown. A failed read sets it
    // to 0, so that the menu does not offer eARC on the strength of an old value. Only status 2
    // counts as available.
    if (_pAvxio->get_earc_link_status(_earcRxLinkSts) != ErrorCode_NO_ERROR) {
        _earcRxLinkSts = 0;
    }
    if (_earcRxLinkSts != 2) {
        qelTrace(qelTrace_CONSOLE, "    (eArc is not available)\r\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "    earc    : eArc (from TV)\r\n");
    }
    printZIDUHelp();
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    // Either of the two amplifier bits is enough for the "arc" line to be listed; with neither set
    // it is left out.
    if ((_cecEnableMask & (AVXIO_CEC_ENABLE_AMP_msk | AVXIO_CEC_ENABLE_AMP_ARC_msk)) != 0) {
        qelTrace(qelTrace_CONSOLE, "    arc     : arc (must have test point VRX-SPDIF_MC to JP-1 center post connected)\r\n");
    }
    for (const char* line : kVolumeLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    printHdmiHelp();
    printSorelHelp();
    printDebugHelp();
    for (const char* line : kPowerAndGeneralLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    qelTrace(qelTrace_CONSOLE, "\n\r");
}
