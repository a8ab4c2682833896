/*
 * Runs the controller's console debug commands: a table maps the word at the start of a line to a
 * member function, which gets the whole line and reads its own arguments from fixed offsets in it.
 * Results go to the console trace, and the work is done through the board object, `_avCtrl`, the
 * QDM senders or the GPIO and I2C layers. Shown handlers answer kConsumed even when an argument is
 * bad or a device call fails; debugWordForward alone answers kForward. State that outlives a
 * command sits in the globals, in members such as `_watchdogPeriod`, and in the open script file.
 */
#include "DebugCommands.h"
#include "DebugWords.h"

#include "AvCtrl.h"
#include "PMCU_commands.h"
#include "SysUi.h"
#include "avDirector.h"
#include "mso/mso.h"
#include "mcu_service.h"
#include "mso/msoStatus.h"
#include "qelBoard.h"
#include "qelTrace.h"
#include "RegularFile.h"

#include "qelGpio.h"
#include "qelI2c.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

// Set by both "holdReboot on" and "dqdm", and cleared here only by "holdReboot off"; "dqdm off"
// leaves it as it is.
bool gHoldReboot = false;
bool gDontRebootNow = false;
bool gManualMch = false;
UINT32 gRebootCount = 0;

using namespace debugwords;

namespace {

// Its presence at start-up repeats the hold of "dqdm".
constexpr char kDqdmFlagFile[] = "/var/lib/verdane/avDirector_dqdm.txt";

// Script files are taken from the unit's state folder only: the name comes
// from the console queue, which any local process may write.
constexpr char kScriptFolder[] = "/var/lib/verdane/";
// A name must be shorter than this, so 79 characters is the longest accepted. The width in the
// "%80s" of scriptWord repeats this number by hand and has to change with it.
constexpr std::size_t kScriptNameSize = 80;
// Room for 119 characters and the terminator. A longer line in a script comes out in pieces: of
// 200 characters, the first "script" command sends 119 and the next one sends the remaining 81.
constexpr std::size_t kScriptLineSize = 120;
// Has to stay at or below kScriptLineSize, because the dump loop in scriptWord indexes the line
// buffer up to this count without looking at the line's length.
constexpr int kScriptBytesShown = 16;

// Null means no script is open. It keeps the read position between console commands, since each
// "script" command sends one line and returns.
FILE* gScriptFile = nullptr;

void closeScript()
{
    if (gScriptFile != nullptr) {
        (void)std::fclose(gScriptFile); // read only: nothing to lose
        // The null value is what tells the next "script" command to open a file instead of reading
        // on, and it makes a second call of this function do nothing.
        gScriptFile = nullptr;
    }
}

// A plain file name in the state folder, opened without blocking on a FIFO
// or a terminal, and kept only when it is a regular file. A symbolic link
// is not followed: a link placed in the folder would hand any file the
// controller can read to the QDM and echo it on the console.
FILE* openScript(const char* name)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden files, and refusing a slash
    // keeps the name to one path component. An empty name would pass this test and yield the
    // folder itself, so the caller has to exclude it first.
    if (name[0] == '.' || std::strchr(name, '/') != nullptr) {
        return nullptr;
    }
    const std::string path = std::string(kScriptFolder) + name;
    // O_NOFOLLOW covers only the last component of a path, which is why the slash test above
    // matters: it makes the caller's name that last component.
    const int fd = openRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream owns the descriptor, and the fclose in closeScript closes both. On
    // failure the descriptor still belongs to this function and would leak if it were not closed
    // here.
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        (void)::close(fd); // nothing was read
    }
    return file;
}

} // namespace

// The debug words in the order they are tried: the first row whose word
// begins the line owns it, even when none of its sub-words then matches.
ConsoleWords SysUiClass::debugWords()
{
    // In these tables the number in a row is the length of its word, 8 for "dqdm off", so the two
    // must be edited together. The sub-tables come before kWords because its rows name them.
    static const ConsoleWord kDqdm[] = {
        {"dqdm off", 8, &SysUiClass::dqdmOffWord},
    };
    static const ConsoleWord kBtmute[] = {
        {"btmute disable", 14, &SysUiClass::btmuteDisableWord},
        {"btmute enable", 13, &SysUiClass::btmuteEnableWord},
        {"btmute on", 9, &SysUiClass::btmuteOnWord},
        {"btmute off", 10, &SysUiClass::btmuteOffWord},
    };
    static const ConsoleWord kSysvol[] = {
        {"sysvol on", 9, &SysUiClass::sysvolOnWord},
        {"sysvol off", 10, &SysUiClass::sysvolOffWord},
    };
    static const ConsoleWord kDiag[] = {
        // Before "diag mask", which would take its lines and read " 31"
        // of "diag maskx 31" as a decimal number.
        {"diag maskx", 10, &SysUiClass::diagMaskHexWord},
        {"diag mask", 9, &SysUiClass::diagMaskWord},
        {"diag log", 8, &SysUiClass::diagLogWord},
    };
    static const ConsoleWord kHoldReboot[] = {
        {"holdReboot on", 13, &SysUiClass::holdRebootOnWord},
        {"holdReboot off", 14, &SysUiClass::holdRebootOffWord},
    };
    static const ConsoleWord kMch[] = {
        {"mch man", 7, &SysUiClass::mchManualWord},
        {"mch auto", 8, &SysUiClass::mchAutoWord},
        {"mch?", 4, &SysUiClass::mchStatusWord},
    };
    static const ConsoleWord kPmc[] = {
        {"pmc on", 6, &SysUiClass::analogPowerOnWord},
        {"pmc off", 7, &SysUiClass::analogPowerOffWord},
        {"pmc wd", 6, &SysUiClass::watchdogWord},
        {"pmc wcount", 10, &SysUiClass::watchdogCountWord},
        {"pmc frev", 8, &SysUiClass::factoryRevisionWord},
        {"pmc read", 8, &SysUiClass::powerMcuReadWord},
    };
    static const ConsoleWord kCvc[] = {
        {"cvc fix", 7, &SysUiClass::cvcFixWord},
        {"cvc nofix", 9, &SysUiClass::cvcNoFixWord},
        {"cvc force", 9, &SysUiClass::cvcForceWord},
    };
    // "fssorel" has to stay ahead of "fss": a line that begins with the longer word also begins
    // with the shorter one, so the reverse order would send it to fakeStreamWord.
    static const ConsoleWord kFs[] = {
        {"fssorel", 7, &SysUiClass::fakeSorelWord},
        {"fsdpf", 5, &SysUiClass::fakeDecodeFormatWord},
        {"fself", 5, &SysUiClass::fakeEncodeFormatWord},
        {"fsdsr", 5, &SysUiClass::fakeDecodeRateWord},
        {"fsesr", 5, &SysUiClass::fakeEncodeRateWord},
        {"fsde", 4, &SysUiClass::fakeDialogWord},
        {"fsu", 3, &SysUiClass::fakeUpmixerWord},
        {"fsf", 3, &SysUiClass::fakeFlagsWord},
        {"fs#", 3, &SysUiClass::fakeFileNumberWord},
        {"fss", 3, &SysUiClass::fakeStreamWord},
        {"fsvh", 4, &SysUiClass::fakeHdVideoWord},
        {"fsvs", 4, &SysUiClass::fakeSdVideoWord},
    };
    static const ConsoleWord kScript[] = {
        {"script close", 12, &SysUiClass::scriptCloseWord},
    };
    // A word only has to begin the line, so a new row must not be a prefix of a later one, or it
    // would take that row's lines. A row's own handler serves the lines that none of its sub-words
    // takes: "pmc wd 5" goes to watchdogWord, while a bare "pmc" prints the help.
    static const ConsoleWord kWords[] = {
        {"dqdm", 4, &SysUiClass::dqdmWord, kDqdm},
        {"vc", 2, &SysUiClass::volumeChipWord},
        {"map vdn", 7, &SysUiClass::mapVerdaneWord},
        {"trigger", 7, &SysUiClass::triggerWord},
        {"btmute", 6, &SysUiClass::btmuteStatusWord, kBtmute},
        {"mute", 4, &SysUiClass::muteStateWord},
        {"sysvol", 6, &SysUiClass::sysvolStatusWord, kSysvol},
        {"diag", 4, &SysUiClass::diagHelpWord, kDiag},
        {"etl", 3, &SysUiClass::traceLevelWord},
        {"uptime", 6, &SysUiClass::uptimeWord},
        {"holdReboot", 10, &SysUiClass::holdRebootStatusWord, kHoldReboot},
        // The QDM module has mch commands of its own ("mch 0b"): only this
        // row hands on the lines that none of its sub-words takes.
        {"mch", 3, &SysUiClass::debugWordForward, kMch},
        {"pdelay", 6, &SysUiClass::powerDownDelayWord},
        {"readreason", 10, &SysUiClass::bootReasonWord},
        {"pmc", 3, &SysUiClass::powerMcuHelpWord, kPmc},
        {"cvc", 3, &SysUiClass::cvcPeriodWord, kCvc},
        {"heart", 5, &SysUiClass::heartbeatWord},
        {"4hc", 3, &SysUiClass::vrxConfigWord},
        {"fs", 2, &SysUiClass::fakeStatusHelpWord, kFs},
        {"trace", 5, &SysUiClass::traceTestWord},
        {"tt", 2, &SysUiClass::testCommandsWord},
        {"gpio", 4, &SysUiClass::gpioWord},
        {"adcv", 4, &SysUiClass::adcVolumeWord},
        {"dac2v", 5, &SysUiClass::dac2VolumeWord},
        {"cs", 2, &SysUiClass::codecWord},
        {"testvs", 6, &SysUiClass::testVolumeSubcommandWord},
        {"sig", 3, &SysUiClass::signalCountWord},
        {"json", 4, &SysUiClass::jsonRemoteWord},
        {"resetdsp", 8, &SysUiClass::resetDspWord},
        {"ircod", 5, &SysUiClass::irCodesWord},
        {"rot", 3, &SysUiClass::knobCounterWord},
        {"rsw", 3, &SysUiClass::knobSwitchWord},
        {"8416", 4, &SysUiClass::spdifReceiverWord},
        {"script", 6, &SysUiClass::scriptWord, kScript},
        {"dtest", 5, &SysUiClass::delayTestWord},
        {"adel", 4, &SysUiClass::alsaDelayWord},
        {"sequence1", 9, &SysUiClass::sequence1Word},
    };
    return kWords;
}

void debugwords::touchFlagFile(const char* path)
{
    // Append mode creates a missing file and leaves the content of an existing one alone, so
    // repeating the command is harmless to it.
    if (FILE* flag = std::fopen(path, "a")) {
        (void)std::fclose(flag); // empty: only its presence counts
    } else {
        qelTrace(qelTrace_ERROR, "touch: cannot touch '%s': %s\n", path, std::strerror(errno));
    }
}

int SysUiClass::debugWordForward(char* /*str*/)
{
    return kForward;
}

void SysUiClass::printDebugHelp()
{
    qelTrace(qelTrace_CONSOLE, "  Debug Commands:\r\n");
    qelTrace(qelTrace_CONSOLE, "    etl       : Set ZIDU trace level\r\n");
    qelTrace(qelTrace_CONSOLE, "    sysvol <on|off> : 'sysvol off disables master volume features for testing.\r\n");
    qelTrace(qelTrace_CONSOLE,
        "    mch <man|auto|?> : 'mch auto' is default.  'mch man' supresses HDMI mch for manual input.\r\n");
    qelTrace(qelTrace_CONSOLE,
        "    holdReboot on|off:  When on, the system holds for a command before rebooting on error.\r\n");
    // The figure shown is the built-in default, not the period in force; "heart" without a number
    // reports the latter.
    qelTrace(qelTrace_CONSOLE, "    heart N   : Heartbeat loop delays N milliseconds (default is %dms).\r\n",
        static_cast<int>(HEARTBEAT_PERIOD));
    static const char* const kLines[] = {
        "    vc <map> <data> : Write to registers of volume control chip.\r\n",
        "    cs <map> <data> : Read or Write to registers of ADC chip.\r\n",
        "    map vdn <s|w> : Remap output for Verdane with 'sub' or 'wide'.\r\n",
        "    pmc: Power management controller commands.  Enter pmc for the list.\r\n",
        "    dqdm: Hold reboot and disable watchdog for debugging QDM.\r\n",
        "    pmc wd 0: Turn off watchdog.\r\n",
        "    resetdsp:  Reset the QDM.\r\n",
        "    gpio num val:  Reads or writes val at GPIO pin num.\r\n",
        "    4hc X: Set the VRX 4 config register to 0xX.\r\n",
        "    cvc: check volume control: cvc fix, cvc nofix, cvc force, cvs N.\n",
        "    diag log:  Add various diagnostic info to the logs now.\n",
        "    diag mask <X>: Enable various logging features.  Enter diag for more.\n",
        "    dtest N : Set the QDM delay in the MSO for testing. 0 for normal function.\n",
        "    adel N : Set the ALSA delay offset used with Zaph.\n",
    };
    for (const char* line : kLines) {
        // The text goes through "%s" so that a percent sign in a help line is printed and not
        // taken as a conversion.
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
}

int SysUiClass::holdRebootOnWord(char* /*str*/)
{
    gHoldReboot = true;
    qelTrace(qelTrace_CONSOLE, "Configured to hold before rebooting.\n");
    // The controller's own period stays, so that a later "pmc wd" report
    // still names it.
    _avCtrl->setWatchdogPeriod(0);
    return kConsumed;
}

// Only the flag changes. The watchdog period that "holdReboot on" set to 0 in `_avCtrl` stays 0
// until another command, such as "pmc wd 10", sets it.
int SysUiClass::holdRebootOffWord(char* /*str*/)
{
    gHoldReboot = false;
    qelTrace(qelTrace_CONSOLE, "Configured reboot on errors.\n");
    return kConsumed;
}

int SysUiClass::holdRebootStatusWord(char* /*str*/)
{
    if (gHoldReboot) {
        qelTrace(qelTrace_CONSOLE, "Currently configured to hold before rebooting.\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "Currently configured reboot on errors.  %d reboots reported.\n",
            static_cast<int>(gRebootCount));
    }
    return kConsumed;
}

int SysUiClass::mchManualWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Setting mch to be handled manually, not automatically.\n");
    gManualMch = true;
    return kConsumed;
}

int SysUiClass::mchAutoWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Setting mch to be handled automatically.\n");
    gManualMch = false;
    return kConsumed;
}

int SysUiClass::mchStatusWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE,
        gManualMch ? "mch is handled manually, not automatically.\n" : "mch is handled automatically.\n");
    return kConsumed;
}

int SysUiClass::mapVerdaneWord(char* str)
{
    // The layouts differ only in what the first two outputs carry.
    static const char* const kShared[] = {
        "remap index 2 rtr",
        "remap index 3 ltr",
        "remap index 4 rtm",
        "remap index 5 ltm",
        "remap index 6 rtf",
        "remap index 7 ltf",
        "remap index 8 rb",
        "remap index 9 lb",
        "remap index 10 rs",
        "remap index 11 ls",
        "remap index 12 sub",
        "remap index 13 c",
        "remap index 14 rf",
        "remap index 15 lf",
    };
    // Index 8 is the first character after "map vdn ". Only a 'w' there selects the wide layout; a
    // missing argument or any other letter gives the 7.3.6 one. The length test comes first so
    // that a bare "map vdn" is not read past its end.
    const bool wide = std::strlen(str) > 8 && str[8] == 'w';
    // The order is fixed: "remap sync" first, then the sixteen index commands, 0 and 1 from the
    // chosen layout and 2 to 15 from kShared, and "remap apply" last, once the whole map has been
    // sent.
    sendSorelCommand("remap sync");
    if (wide) {
        qelTrace(qelTrace_CONSOLE, "Applying remap for Verdane 9.1.6.\n");
        sendSorelCommand("remap index 0 rwid");
        sendSorelCommand("remap index 1 lwid");
    } else {
        qelTrace(qelTrace_CONSOLE, "Applying remap for Verdane 7.3.6.\n");
        sendSorelCommand("remap index 0 sub3");
        sendSorelCommand("remap index 1 sub2");
    }
    for (const char* command : kShared) {
        sendSorelCommand(command);
    }
    // Only the last command goes through sendToQdm directly, because its reply is printed. The
    // buffer starts zeroed so that an unanswered command prints an empty line.
    char reply[32] = {};
    const char* apply = "remap apply";
    sendToQdm(apply, static_cast<int>(std::strlen(apply)), reply, sizeof reply);
    qelTrace(qelTrace_CONSOLE, "%s\n", reply);
    return kConsumed;
}

int SysUiClass::powerDownDelayWord(char* str)
{
    int seconds = 10;
    // No number: the default. A number that cannot be read is no default.
    if (!decimalAt(str, 6, &seconds) && !absentAt(str, 6)) {
        qelTrace(qelTrace_CONSOLE, "Usage: pdelay [seconds], a decimal number (10 when none).\n");
        return kConsumed;
    }
    // Keeps the low six bits, so the value wraps into 0 to 63 and is not clamped: 70 becomes 6, 64
    // becomes 0 and -1 becomes 63. The line printed next shows the value actually written.
    seconds &= 0x3F;
    qelTrace(qelTrace_CONSOLE, "Setting power down delay to %d seconds.\n", seconds);
    // Register writes through the board report their own errors.
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_SHUTDOWN_DELAY, static_cast<UINT8>(seconds));
    return kConsumed;
}

int SysUiClass::bootReasonWord(char* /*str*/)
{
    // Indexed by the reason code minus one, so the order must follow the POWER_ON_REASON codes
    // from IR to TRIGGER, with IR equal to 1. A code added at the end needs both a new entry here
    // and a new upper bound in the range test below.
    static const char* const kReasons[] = {
        "IR",
        "front panel button push",
        "I2C command from host",
        "application of AC",
        "PMCU watchdog reboot",
        "Trigger",
    };
    UINT8 reason = 0;
    const ErrorCode_t result = HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_BOOT_REASON_BYTE, &reason);
    // A failed read gets its own branch; otherwise the initial 0 would be printed as though the
    // power MCU had reported an unknown reason.
    if (result != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Reading the boot reason from the power MCU failed with error %s\n",
            qelTrace_errorToString(result));
    } else if (reason >= POWER_ON_REASON_IR && reason <= POWER_ON_REASON_TRIGGER) {
        qelTrace(qelTrace_CONSOLE, "PMCU reports it last powered on due to %s.\n", kReasons[reason - 1]);
    } else {
        qelTrace(qelTrace_CONSOLE, "PMCU reports it last powered on due to ?? (0x%x).\n", reason);
    }
    return kConsumed;
}

int SysUiClass::knobCounterWord(char* /*str*/)
{
    // Starts at 0 and the read result is ignored, so a failed read also prints 0; the error trace
    // from readPowerMCU tells the two cases apart.
    UINT8 value = 0;
    (void)HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_IR_READ_QUAD, &value); // reported by readPowerMCU
    qelTrace(qelTrace_CONSOLE, "Read %d from the rotational encoder.\n", value);
    return kConsumed;
}

int SysUiClass::knobSwitchWord(char* /*str*/)
{
    UINT8 value = 0;
    (void)HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_IR_READ_ROT_SW, &value); // reported by readPowerMCU
    qelTrace(qelTrace_CONSOLE, "Read %d from the rotational encoder switch.\n", value);
    return kConsumed;
}

int SysUiClass::sequence1Word(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Test sequence 1.\r\n");
    for (const char* command : {"bmm 7", "rac", "noise sub1", "sine vol 0"}) {
        sendSorelCommand(command);
    }
    qelTrace(qelTrace_CONSOLE, "sent bmm7, rac, noise sub1, sine vol 0\n");
    return kConsumed;
}

// Takes back only the flag file. The running process keeps its reboot hold and its disabled
// watchdog, which is why the closing message speaks of the next restart.
int SysUiClass::dqdmOffWord(char* /*str*/)
{
    std::error_code failed;
    // remove() returns false both on an error and when there was no such file, and in the second
    // case it leaves the error code clear. That is why the text for a missing file is supplied by
    // hand.
    if (std::filesystem::remove(kDqdmFlagFile, failed)) {
        qelTrace(qelTrace_CONSOLE, "%s removed.\n", kDqdmFlagFile);
    } else {
        qelTrace(qelTrace_CONSOLE, "rm: cannot remove '%s': %s\n", kDqdmFlagFile,
            failed ? failed.message().c_str() : "No such file or directory");
    }
    qelTrace(qelTrace_CONSOLE, "Watchdog should be active on next restart.\n");
    return kConsumed;
}

int SysUiClass::dqdmWord(char* /*str*/)
{
    gHoldReboot = true;
    // Both copies of the period are zeroed here, unlike in "holdReboot on", so a later "pmc wd"
    // reports the watchdog as disabled. The flag file written at the end carries the hold over to
    // the next start.
    _watchdogPeriod = 0;
    _avCtrl->setWatchdogPeriod(0);
    sendSorelCommand("wdd");
    qelTrace(qelTrace_CONSOLE, "Watchdog disabled and reboot held for debugging.\n");
    touchFlagFile(kDqdmFlagFile);
    return kConsumed;
}

int SysUiClass::analogPowerOnWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Turning on analog power.\n");
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_PWR_VA_ENABLE, 1); // reported by writePowerMCU
    return kConsumed;
}

int SysUiClass::analogPowerOffWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "Turning OFF analog power.\n");
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_PWR_VA_ENABLE, 0); // reported by writePowerMCU
    return kConsumed;
}

int SysUiClass::watchdogWord(char* str)
{
    constexpr int kLongestPeriod = 100;
    int seconds = 10;
    // Offset 7 lies just past "pmc wd ". With no readable number nothing is changed, and the
    // command falls through to the usage text and the current state.
    if (decimalAt(str, 7, &seconds)) {
        // Everything below 1 means off, so "pmc wd -1" and "pmc wd 0" do the same, and larger
        // values are cut to 100: 250 becomes 100. Clamping before the cast matters, since 256
        // converted straight to UINT8 would become 0 and switch the watchdog off.
        seconds = seconds < 1 ? 0 : std::min(seconds, kLongestPeriod);
        _watchdogPeriod = static_cast<UINT8>(seconds);
        _avCtrl->setWatchdogPeriod(_watchdogPeriod);
        if (seconds == 0) {
            qelTrace(qelTrace_CONSOLE, "Watchdog disabled with timeout of 0.\n");
        } else {
            qelTrace(qelTrace_CONSOLE, "Enabling repetitive watchdog petting with timeout of %d seconds.\n", seconds);
        }
        return kConsumed;
    }
    static const char* const kUsage[] = {
        "The 'pmc wd' command controls the repetitive watchdog timer.\n",
        "Command 'pmc wd 10' to cause a watchdog reboot if not stroked in 10 seconds.\n",
        "  The dog will be stroked every 2.5 seconds, ie 1/4 of the specified seconds.\n",
        "Command 'pmc wd 0' to disable the watchdog.\n",
        "Command 'pmc wd' to see this message and read the counter.\n",
    };
    for (const char* line : kUsage) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    if (_watchdogPeriod == 0) {
        qelTrace(qelTrace_CONSOLE, "  The watchdog is disabled with period zero.\n");
    } else {
        // This is the controller's own copy, so after "holdReboot on" it still gives the earlier
        // period although `_avCtrl` has been set to 0.
        qelTrace(qelTrace_CONSOLE, "  The watchdog is enabled with period %d seconds.\n", _watchdogPeriod);
    }
    return kConsumed;
}

int SysUiClass::watchdogCountWord(char* /*str*/)
{
    UINT8 count = 0;
    (void)HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_BOOT_REASON_BYTE, &count); // reported by readPowerMCU
    qelTrace(qelTrace_CONSOLE, "Watchdog reset count is %d.\n", count);
    return kConsumed;
}

int SysUiClass::factoryRevisionWord(char* /*str*/)
{
    UINT8 revision = 0;
    (void)HwCtrl::getInstance()->readPowerMCU(PMCU_ADDR_FACTORY_REVISION, &revision); // reported by readPowerMCU
    qelTrace(qelTrace_CONSOLE, "Read factory version %d.\n", revision);
    return kConsumed;
}

// Reads one byte of the MCU's memory in two I2C transfers: the address is written to the request
// register, then the byte is fetched from the read register. The second transfer carries no
// address, so it depends on the first.
int SysUiClass::powerMcuReadWord(char* str)
{
    unsigned address = 0;
    if (!hexadecimalAt(str, 9, &address)) {
        qelTrace(qelTrace_CONSOLE, "No address specified to read from.\n");
        return kConsumed;
    }
    const UINT8 request = PMCU_ADDR_REQUEST_ADDRESS;
    // The address travels as four bytes, lowest first: "pmc read 1234" sends 0x34, 0x12, 0x00,
    // 0x00.
    const UINT8 bytes[4] = {static_cast<UINT8>(address), static_cast<UINT8>(address >> 8U),
        static_cast<UINT8>(address >> 16U), static_cast<UINT8>(address >> 24U)};
    const ErrorCode_t written = qelI2c_WriteData(1, PMCU_I2C_ADDR_8BIT, &request, 1, bytes, sizeof bytes, nullptr);
    // Stops before the read, because without a new address the byte returned could not be
    // attributed to the one asked for.
    if (written != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d:  Error 0x%x writing to MCU register.\n", __FILE__, __LINE__,
            static_cast<unsigned>(written));
        return kConsumed;
    }
    const UINT8 readBack = PMCU_ADDR_READ_BYTE;
    UINT8 value = 0;
    const ErrorCode_t read = qelI2c_ReadData(1, PMCU_I2C_ADDR_8BIT, &readBack, 1, &value, 1, nullptr);
    if (read != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "%s.%d:  Error 0x%x reading from MCU register.\n", __FILE__, __LINE__,
            static_cast<unsigned>(read));
        return kConsumed;
    }
    qelTrace(qelTrace_CONSOLE, "Read 0x%x from location 0x%x.\n", value, address);
    return kConsumed;
}

int SysUiClass::powerMcuHelpWord(char* /*str*/)
{
    static const char* const kLines[] = {
        "pmc commands:\n",
        "  pmc commands are addressed to the power management controller.\n",
        "   pmc wd N: Set watchdog timer to go off (rebooting) in N seconds.\n",
        "   pmc wd -1: Disables watchdog timer.\n",
        "   pmc frev: Reads factory version.\n",
        "   pmc read 0xXXXX: Reads a byte from address 0xXXXX.\n",
        "   pmc wcount: Reads the count of watchdog resets.\n",
        "   pmc <on|off>: Turns analog power on or off.\n",
    };
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    return kConsumed;
}

// The word works on the board controller's own shadow of the register, so
// that the lines it sets stay set when the board later moves one of them.
int SysUiClass::vrxConfigWord(char* str)
{
    HwCtrl* board = HwCtrl::getInstance();
    unsigned value = 0;
    if (hexadecimalAt(str, 3, &value)) {
        // Only the low eight bits count, so "4hc 12c" gives 0x2c. The write below passes this
        // value and its complement, 0x2c and 0xd3, which together cover all eight bits. The
        // complement needs its own cast because ~ works on an int and would set the higher bits
        // too.
        const auto config = static_cast<UINT8>(value);
        qelTrace(qelTrace_CONSOLE, "The vrxConfig register has been set to 0x%x.\n", config);
        (void)board->writeVrxConfig(config, static_cast<UINT8>(~config)); // reported there
    } else {
        // Without a number nothing is written, and the value comes from the board's shadow, not
        // from a read of the chip. The bit list below is printed in both cases.
        qelTrace(qelTrace_CONSOLE, "The vrxConfig register shadow reads 0x%x.\n", board->vrx430cfgShadow());
    }
    static const char* const kBits[] = {
        "VRX_CFG_REG_RESET_MASK:       0x04. Reset.  P5.2 High to operate, low to reset.\n",
        "VRX_CFG_REG_WAKEUP_MASK:      0x08. Wakeup. P4.3 High to operate, toggle low to initiate wakeup.\n",
        "VRX_CFG_REG_WAKE_ON_INT_MASK: 0x10. WakeOnInt.  High to enable wakeup by HMINT at P2.2\n",
        "VRX_CFG_REG_POWER_ON_MASK:    0x20. Power down.  P7.5 High to operate, low to power down.\n",
    };
    for (const char* line : kBits) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    return kConsumed;
}

int SysUiClass::scriptCloseWord(char* str)
{
    // With no script open there is nothing to close, so the line is handled as an ordinary
    // "script" command and "close" is taken as the name of a file to open.
    if (gScriptFile == nullptr) {
        return scriptWord(str);
    }
    qelTrace(qelTrace_CONSOLE, "Closing script file by request.\n");
    closeScript();
    return kConsumed;
}

// Works in two modes, chosen by gScriptFile. With no file open, the argument names one to open and
// no line is sent yet; with a file open, the argument selects nothing and the next line goes to
// the QDM. Stepping through a script therefore takes one "script" command per line, and one more
// to meet its end and close it.
int SysUiClass::scriptWord(char* str)
{
    // One more than the longest name kept, to tell a name that is too long.
    char name[kScriptNameSize + 1] = {};
    // "%80s" skips leading blanks and stops at the next one, so a name cannot contain spaces. The
    // length test keeps str + 6 within the string.
    if (std::strlen(str) >= 6 && std::sscanf(str + 6, "%80s", name) != 1) {
        name[0] = '\0';
    }
    if (gScriptFile == nullptr) {
        if (name[0] == '\0') {
            qelTrace(qelTrace_CONSOLE, "No script file open.  Filename is required.\n");
        } else if (std::strlen(name) >= kScriptNameSize || (gScriptFile = openScript(name)) == nullptr) {
            qelTrace(qelTrace_CONSOLE, "Failed to open script file %s.\n", name);
        } else {
            qelTrace(qelTrace_CONSOLE, "Script file %s is open.\n", name);
        }
        return kConsumed;
    }
    // Zeroed for every read: the bytes shown past the line's end are zero.
    char line[kScriptLineSize] = {};
    // fgets returns null at the end of the file and on a read error alike; both close the script,
    // so the next "script" command starts afresh with a name.
    if (std::fgets(line, sizeof line, gScriptFile) == nullptr) {
        qelTrace(qelTrace_CONSOLE, "End of script file %s reached.  Closing.\n", name);
        closeScript();
        return kConsumed;
    }
    // Cuts at the first carriage return or line feed, so files with either line ending work. If
    // neither is present, as on a last line without one, strcspn gives the length and the
    // terminator is simply written over itself.
    line[std::strcspn(line, "\r\n")] = '\0';
    qelTrace(qelTrace_CONSOLE, "From script file, Command '%s'.\n", line);
    std::string shown;
    for (int i = 0; i < kScriptBytesShown; ++i) {
        // Five characters and the terminator are the most one step needs. The cast to unsigned
        // char keeps a byte such as 0xe9 at two digits where char is signed. A line "rac" shows as
        // 0x72 0x61 0x63 followed by thirteen 0x00.
        char byte[8];
        (void)std::snprintf(byte, sizeof byte, i == 0 ? "0x%02x" : " 0x%02x", static_cast<unsigned char>(line[i]));
        shown += byte;
    }
    qelTrace(qelTrace_CONSOLE, "%s\n", shown.c_str());
    char reply[32] = {};
    sendToQdm(line, static_cast<int>(std::strlen(line)), reply, sizeof reply);
    return kConsumed;
}

int SysUiClass::heartbeatWord(char* str)
{
    // Never 0: the loop would spin without a pause.
    constexpr int kLongestPeriod = 2000;
    int period = 0;
    // A value outside 1 to 2000 is treated like a missing one: "heart 0" and "heart 5000" leave
    // the period alone and print the one in force.
    if (decimalAt(str, 5, &period) && period >= 1 && period <= kLongestPeriod) {
        _heartbeatPeriod = static_cast<unsigned>(period);
        qelTrace(qelTrace_CONSOLE, "The heartbeat period has been set to %dms.\n", period);
    } else {
        qelTrace(qelTrace_CONSOLE, "The heartbeat period is %dms.\n", static_cast<int>(_heartbeatPeriod));
    }
    return kConsumed;
}

int SysUiClass::traceTestWord(char* str)
{
    constexpr int kMostAsked = 1100;
    constexpr int kCutCount = 1024;
    int count = 100;
    if (!decimalAt(str, 6, &count) && !absentAt(str, 6)) {
        qelTrace(qelTrace_CONSOLE, "Usage: trace [count], a decimal number (100 when none).\n");
        return kConsumed;
    }
    // A request up to 1100 is taken as it stands, and anything above falls back to 1024: 1100
    // stays 1100 but 1101 becomes 1024. A negative count becomes 0 and prints an empty text.
    if (count > kMostAsked) {
        count = kCutCount;
    } else if (count < 0) {
        count = 0;
    }
    qelTrace(qelTrace_CONSOLE, "Testing qelTrace.  %d chars.\n", count);
    std::string text;
    // Each number written is the offset at which it starts, "0 2 4 6 8 10 13 16 ...", so wherever
    // the trace output breaks off, the last number shows how far it got.
    while (static_cast<int>(text.size()) < count) {
        text += std::to_string(text.size()) + ' ';
    }
    const int built = static_cast<int>(text.size());
    // The loop adds whole numbers and can overshoot: for a count of 12 the text grows from 10 to
    // 13 characters and is cut back to 12 here.
    text.resize(static_cast<std::size_t>(count));
    qelTrace(qelTrace_CONSOLE, "%s", text.c_str());
    qelTrace(qelTrace_CONSOLE, "\r\nPrinted %d chars.\n", built);
    return kConsumed;
}

int SysUiClass::signalCountWord(char* /*str*/)
{
    qelTrace(qelTrace_CONSOLE, "gSigCount is %d\n", static_cast<int>(gSigCount));
    return kConsumed;
}

int SysUiClass::delayTestWord(char* str)
{
    int delay = 0;
    // Giving a number stores it and also sends it to the MSO service; "dtest 0" goes the same way
    // and restores the delay reported by the QDM. Without a number the command only reports.
    if (decimalAt(str, 5, &delay)) {
        gDelayTest = delay;
        qelTrace(qelTrace_CONSOLE, "delay test value is accepted as %d.\n", delay);
        (void)sendMsoPatchNumber("add", "/status/raw/delayms", delay); // always 0: the service is advisory
    } else if (gDelayTest == 0) {
        qelTrace(qelTrace_CONSOLE, "delay test value is currently zero: Use QDM reported delay.\n");
    } else {
        qelTrace(qelTrace_CONSOLE, "delay test value is currently %d.\n", gDelayTest);
    }
    return kConsumed;
}

int SysUiClass::alsaDelayWord(char* str)
{
    int offset = 0;
    // "adel 0" is a valid setting that removes the offset, which is why success is judged by
    // decimalAt and not by the value.
    if (decimalAt(str, 4, &offset)) {
        gAlsaDelayOffset = offset;
        qelTrace(qelTrace_CONSOLE, "Alsa delay offset is accepted as %d.\n", offset);
    } else if (gAlsaDelayOffset != 0) {
        qelTrace(qelTrace_CONSOLE, "Alsa delay offset is currently %d ms.\n", gAlsaDelayOffset);
    }
    return kConsumed;
}

int SysUiClass::gpioWord(char* str)
{
    int pin = -1;
    int value = -1;
    // Each number whole: "gpio 4294967297 1" is no pin 1.
    const char* cursor = std::strlen(str) >= 4 ? str + 4 : "";
    // From here numbers selects the action: 1 is a read, 2 is a write and 0 is bad input. "gpio 5"
    // gives 1 and "gpio 5 1" gives 2.
    int numbers = nextDecimal(cursor, &pin) ? 1 : 0;
    if (numbers == 1 && !absentAt(cursor, 0)) {
        // An unreadable second number resets the count to 0, so a mistyped write such as "gpio 5
        // x" prints the usage text and is not carried out as a read of pin 5.
        numbers = nextDecimal(cursor, &value) ? 2 : 0;
    }
    // The line may come from any local process: only pins the GPIO layer
    // serves and only the two levels reach it.
    const bool pinServed = pin >= 0 && pin < MAX_GPIO_PINS;
    if (numbers == 1 && pinServed) {
        qelTrace(qelTrace_CONSOLE, "Read %d from GPIO pin %d.\n", qelReadGpio(pin), pin);
    } else if (numbers == 2 && pinServed && (value == 0 || value == 1)) {
        const ErrorCode_t result = qelWriteGpio(pin, value);
        if (result == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "Set GPIO pin %d to %d.\n", pin, value);
        } else {
            qelTrace(qelTrace_ERROR, "Error 0x%x (%s) reported setting GPIO pin %d to %d.\n",
                static_cast<unsigned>(result), qelTrace_errorToString(result), pin, value);
        }
    } else {
        qelTrace(qelTrace_CONSOLE, "You must specify a GPIO pin and 0 or 1 to write.\n");
    }
    return kConsumed;
}

// A manual reset outside the reboot machinery: the QDM gets a fixed time to
// come back and only "rac"; its initial commands are not sent again.
int SysUiClass::resetDspWord(char* /*str*/)
{
    constexpr unsigned kResetPulseUs = 100 * 1000;
    constexpr int kQdmStartSeconds = 6;
    qelTrace(qelTrace_CONSOLE, "Reset DSP.\r\n");
    _avCtrl->setQdmReset(true);
    usleep(kResetPulseUs);
    _avCtrl->setQdmReset(false);
    // Cleared as soon as the reset line is released, so the flag does not claim an initialised QDM
    // during the wait below.
    _qdmInited = false;
    qelTrace(qelTrace_CONSOLE, "Wait here for %d seconds for QDM to come up.\r\n", kQdmStartSeconds);
    qelTrace(qelTrace_CONSOLE, "Depending on your QDM version it may take longer.\r\n");
    // This blocks the calling thread for about six seconds, with a dot each second as a sign of
    // life. Nothing asks the QDM whether it is ready: the message after the loop and the "rac"
    // rest on elapsed time alone.
    for (int second = 0; second < kQdmStartSeconds; ++second) {
        qelTrace(qelTrace_CONSOLE, ".");
        usleep(1000 * 1000);
    }
    qelTrace(qelTrace_CONSOLE, "QDM is up after %d seconds.  Send rac.\r\n", kQdmStartSeconds);
    sendSorelCommand("rac");
    return kConsumed;
}

// The table matches only "ircod", so "ircodes" and other longer spellings land here too, and the
// rest of the line is ignored.
int SysUiClass::irCodesWord(char* /*str*/)
{
    mcu_init();
    qelTrace(qelTrace_CONSOLE, "Called mcu_init() to set up IR codes.\n");
    return kConsumed;
}
