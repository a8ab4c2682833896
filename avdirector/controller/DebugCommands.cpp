#include "DebugCommands.h"

#include "AvCtrl.h"
#include "PMCU_commands.h"
#include "SysUi.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>

bool gHoldReboot = false;
bool gDontRebootNow = false;
bool gManualMch = false;
UINT32 gRebootCount = 0;

namespace {

constexpr int kConsumed = 0;
constexpr int kForward = 1;

// A word's argument stands at a fixed place after the word. A line shorter
// than that place has no argument: reading there would run past the line.
bool decimalAt(const char* line, std::size_t position, int* value)
{
    return std::strlen(line) >= position && std::sscanf(line + position, "%d", value) == 1;
}

} // namespace

// The debug words in the order they are tried: the first row whose word
// begins the line owns it, even when none of its sub-words then matches.
// Rows whose words are not built yet hand the line on, so that it still
// reaches the QDM module as before.
ConsoleWords SysUiClass::debugWords()
{
    static const ConsoleWord kDqdm[] = {
        {"dqdm off", 8, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kBtmute[] = {
        {"btmute disable", 14, &SysUiClass::debugWordForward},
        {"btmute enable", 13, &SysUiClass::debugWordForward},
        {"btmute on", 9, &SysUiClass::debugWordForward},
        {"btmute off", 10, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kSysvol[] = {
        {"sysvol on", 9, &SysUiClass::debugWordForward},
        {"sysvol off", 10, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kDiag[] = {
        {"diag mask", 9, &SysUiClass::debugWordForward},
        {"diag maskx", 10, &SysUiClass::debugWordForward},
        {"diag log", 8, &SysUiClass::debugWordForward},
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
        {"pmc on", 6, &SysUiClass::debugWordForward},
        {"pmc off", 7, &SysUiClass::debugWordForward},
        {"pmc wd", 6, &SysUiClass::debugWordForward},
        {"pmc wcount", 10, &SysUiClass::debugWordForward},
        {"pmc frev", 8, &SysUiClass::debugWordForward},
        {"pmc read", 8, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kCvc[] = {
        {"cvc fix", 7, &SysUiClass::debugWordForward},
        {"cvc nofix", 9, &SysUiClass::debugWordForward},
        {"cvc force", 9, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kFs[] = {
        {"fssorel", 7, &SysUiClass::debugWordForward},
        {"fsdpf", 5, &SysUiClass::debugWordForward},
        {"fself", 5, &SysUiClass::debugWordForward},
        {"fsdsr", 5, &SysUiClass::debugWordForward},
        {"fsesr", 5, &SysUiClass::debugWordForward},
        {"fsde", 4, &SysUiClass::debugWordForward},
        {"fsu", 3, &SysUiClass::debugWordForward},
        {"fsf", 3, &SysUiClass::debugWordForward},
        {"fs#", 3, &SysUiClass::debugWordForward},
        {"fss", 3, &SysUiClass::debugWordForward},
        {"fsvh", 4, &SysUiClass::debugWordForward},
        {"fsvs", 4, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kScript[] = {
        {"script close", 12, &SysUiClass::debugWordForward},
    };
    static const ConsoleWord kWords[] = {
        {"dqdm", 4, &SysUiClass::debugWordForward, kDqdm},
        {"vc", 2, &SysUiClass::debugWordForward},
        {"map vdn", 7, &SysUiClass::mapVerdaneWord},
        {"trigger", 7, &SysUiClass::debugWordForward},
        {"btmute", 6, &SysUiClass::debugWordForward, kBtmute},
        {"mute", 4, &SysUiClass::debugWordForward},
        {"sysvol", 6, &SysUiClass::debugWordForward, kSysvol},
        {"diag", 4, &SysUiClass::debugWordForward, kDiag},
        {"etl", 3, &SysUiClass::debugWordForward},
        {"uptime", 6, &SysUiClass::debugWordForward},
        {"holdReboot", 10, &SysUiClass::holdRebootStatusWord, kHoldReboot},
        // The QDM module has mch commands of its own ("mch 0b"): only this
        // row hands on the lines that none of its sub-words takes.
        {"mch", 3, &SysUiClass::debugWordForward, kMch},
        {"pdelay", 6, &SysUiClass::powerDownDelayWord},
        {"readreason", 10, &SysUiClass::bootReasonWord},
        {"pmc", 3, &SysUiClass::debugWordForward, kPmc},
        {"cvc", 3, &SysUiClass::debugWordForward, kCvc},
        {"heart", 5, &SysUiClass::debugWordForward},
        {"4hc", 3, &SysUiClass::debugWordForward},
        {"fs", 2, &SysUiClass::debugWordForward, kFs},
        {"trace", 5, &SysUiClass::debugWordForward},
        {"tt", 2, &SysUiClass::debugWordForward},
        {"gpio", 4, &SysUiClass::debugWordForward},
        {"adcv", 4, &SysUiClass::debugWordForward},
        {"dac2v", 5, &SysUiClass::debugWordForward},
        {"cs", 2, &SysUiClass::debugWordForward},
        {"testvs", 6, &SysUiClass::debugWordForward},
        {"sig", 3, &SysUiClass::debugWordForward},
        {"json", 4, &SysUiClass::debugWordForward},
        {"resetdsp", 8, &SysUiClass::debugWordForward},
        {"ircod", 5, &SysUiClass::debugWordForward},
        {"rot", 3, &SysUiClass::knobCounterWord},
        {"rsw", 3, &SysUiClass::knobSwitchWord},
        {"8416", 4, &SysUiClass::debugWordForward},
        {"script", 6, &SysUiClass::debugWordForward, kScript},
        {"dtest", 5, &SysUiClass::debugWordForward},
        {"adel", 4, &SysUiClass::debugWordForward},
        {"sequence1", 9, &SysUiClass::sequence1Word},
    };
    return kWords;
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
    const bool wide = std::strlen(str) > 8 && str[8] == 'w';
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
    char reply[32] = {};
    const char* apply = "remap apply";
    sendToQdm(apply, static_cast<int>(std::strlen(apply)), reply, sizeof reply);
    qelTrace(qelTrace_CONSOLE, "%s\n", reply);
    return kConsumed;
}

int SysUiClass::powerDownDelayWord(char* str)
{
    int seconds = 10;
    (void)decimalAt(str, 6, &seconds); // none read: the default stays
    seconds &= 0x3F;
    qelTrace(qelTrace_CONSOLE, "Setting power down delay to %d seconds.\n", seconds);
    // Register writes through the board report their own errors.
    (void)HwCtrl::getInstance()->writePowerMCU(PMCU_ADDR_SHUTDOWN_DELAY, static_cast<UINT8>(seconds));
    return kConsumed;
}

int SysUiClass::bootReasonWord(char* /*str*/)
{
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
