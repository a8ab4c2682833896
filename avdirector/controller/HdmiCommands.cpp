// The console words of the HDMI side (handle_hdmi_commands): status, EDID
// and host-settings control, VRX module reset and boot loader, audio
// routing, a hot-plug pulse, output diagnostics, the S/PDIF receiver's
// ignore switch, and the way into the VRX and CEC menus.
#include "ConsoleNumbers.h"
#include "MainApp.h"
#include "Qdm.h"
#include "SysUi.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// Every handler in this file returns this, also after a rejected argument, so a mistyped argument
// still counts as handled.
constexpr int kConsumed = 0;
// Size of the zero-filled buffer for the version reply. It must stay larger than
// kQdmVersionPrefix, because the scan in edidWord may stop exactly that many characters in and the
// parser then reads from there.
constexpr int kQdmVersionReplySize = 32;
// The model number is looked for behind the first blank of this much of
// the version reply.
constexpr int kQdmVersionPrefix = 16;
// 10 ms, written in the microseconds that usleep takes.
constexpr useconds_t kDiagnosticSettleUs = 10 * 1000;
constexpr UINT32 kOutputDiagnostic = 17;
// Added to a setting's value to form the second diagnostic parameter: "off" gives 0x101, "on"
// 0x102 and "auto" 0x103. No valid setting yields 0, so 0 can mark a bad command.
constexpr UINT32 kOutputDiagnosticBase = 0x100;
// Upper bound for the index into _edidShortSts, which the output events fill at 0 and 1.
constexpr int kPrintedOutputs = 2;
constexpr UINT8 kDolbyVisionVersionMax = 2;
constexpr UINT8 kMainPath = 255;

// The text behind a word, from character `at`; empty when the line is
// shorter.
const char* after(const char* str, std::size_t at)
{
    // A length equal to `at` yields a pointer to the terminator, which is an empty string. The
    // test keeps the result from pointing past the end of a short line.
    return std::strlen(str) >= at ? str + at : "";
}

// A prefix test: text may follow the word, so "yes please" passes for "yes". An empty text matches
// none of the words used here.
bool startsWith(const char* text, const char* word)
{
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// The lines yesNoAt prints for each answer. They are printed through "%s", so a percent sign in
// them would be plain text.
struct YesNoWord {
    const char* yesText;
    const char* noText;
};

// "yes" or "no" at `at`: 1, 0, or -1 (after logging "invalid entry") for
// anything else.
int yesNoAt(const char* str, std::size_t at, const YesNoWord& texts)
{
    // The confirmation is printed here, before the caller applies the setting, so it confirms the
    // word that was read and not the result of the setter.
    const char* word = after(str, at);
    if (startsWith(word, "yes")) {
        qelTrace(qelTrace_CONSOLE, "%s", texts.yesText);
        return 1;
    }
    if (startsWith(word, "no")) {
        qelTrace(qelTrace_CONSOLE, "%s", texts.noText);
        return 0;
    }
    qelTrace(qelTrace_CONSOLE, "invalid entry\n\r");
    // Callers apply a setting only for results of 0 or more, so an unreadable answer leaves the
    // setting as it was.
    return -1;
}

} // namespace

// Each row holds a word, how many of its characters are compared, and its handler. The handlers
// read their arguments at fixed offsets that follow from these words: "ar " is three characters,
// so its argument starts at 3. A change to a word's length therefore needs the same change in its
// handler. The table is static, so it outlives the call that returns it.
ConsoleWords SysUiClass::hdmiWords()
{
    static const ConsoleWord kWords[] = {
        {"?e", 2, &SysUiClass::hdmiEdidHelpWord},
        {"hstat", 5, &SysUiClass::hdmiStatusWord},
        {"edid", 4, &SysUiClass::edidWord},
        {"vrxevm", CONSOLE_WHOLE, &SysUiClass::vrxMenuWord},
        {"tmds600", CONSOLE_WHOLE, &SysUiClass::tmdsWord},
        {"tmds450", CONSOLE_WHOLE, &SysUiClass::tmdsWord},
        {"tmds375", CONSOLE_WHOLE, &SysUiClass::tmdsWord},
        {"tmds0", CONSOLE_WHOLE, &SysUiClass::tmdsWord},
        {"forum", 5, &SysUiClass::forumWord},
        {"disdv", 5, &SysUiClass::doviDisableWord},
        {"unsdv", 5, &SysUiClass::doviUnsupportedWord},
        {"frclegacy", 9, &SysUiClass::forceLegacyWord},
        {"refedid", CONSOLE_WHOLE, &SysUiClass::refreshEdidWord},
        {"initvrx", CONSOLE_WHOLE, &SysUiClass::initVrxWord},
        {"btldrvrx", CONSOLE_WHOLE, &SysUiClass::bootloaderVrxWord},
        {"ar ", 3, &SysUiClass::audioRoutingWord},
        {"setaemode ", 10, &SysUiClass::extractionModeWord},
        {"cec", 3, &SysUiClass::cecWord},
        {"hpe", 3, &SysUiClass::hotPlugWord},
        {"setavicm ", 9, &SysUiClass::outputDiagnosticWord},
        {"dirit", 5, &SysUiClass::dirIgnoreWord},
        {"dirif", 5, &SysUiClass::dirFollowWord},
    };
    return kWords;
}

int SysUiClass::vrxMenuWord(char* /*str*/)
{
    MainAppClass::getInstance()->setCurrentMenu(MenuList_MAIN);
    return kConsumed;
}

int SysUiClass::hdmiEdidHelpWord(char* /*str*/)
{
    printHdmiEdidHelp();
    return kConsumed;
}

int SysUiClass::hdmiStatusWord(char* /*str*/)
{
    printHdmiStatus();
    return kConsumed;
}

// Builds the host settings from the start-up model and the presence of upper speakers, then hands
// them to the module. Because it uses gQdmVersion, a model typed with "edid" has no effect here:
// after "edid 8820", "refedid" loads for the start-up model again. A failure is only traced, and
// the callers do not learn of it.
void SysUiClass::reloadEdid()
{
    qelBoard_HdmiHostSettings_t settings {};
    HwCtrl::getInstance()->loadHdmiHostSettings(gQdmVersion, _avCtrl->getUpperSpeakersPresent(), settings);
    if (_avCtrl->setVrxEdid(settings) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "error loading EDID\n\r");
    }
}

// Picks the model in one of three ways. The bare word asks the QDM itself, a readable number
// behind the blank is taken as typed ("edid 8820" gives 8820), and a line with nothing at offset
// 5, such as "edid" with a trailing blank, keeps the start-up model.
int SysUiClass::edidWord(char* str)
{
    // The model only shapes this load: gQdmVersion stays what start-up read.
    int model = gQdmVersion;
    if (std::strcmp(str, "edid") == 0) {
        // Zero-filled, so that without an answer the buffer is an empty string. The number is then
        // not found, and the trace below still has a terminated text to print.
        char reply[kQdmVersionReplySize] = {};
        char ver[] = "ver";
        sendToQdm(ver, 3, reply, sizeof reply);
        const char* number = reply;
        // Steps to the first blank, to the end of the text or 16 characters in, whichever comes
        // first. With a reply of "ABC 8820", `number` ends on the blank, and %d skips that blank
        // and reads 8820.
        while (number < reply + kQdmVersionPrefix && *number != '\0' && *number != ' ') {
            ++number;
        }
        // Parsed into a variable of its own, so `model` keeps the start-up value when the reply
        // holds no number.
        int detected = 0;
        if (std::sscanf(number, "%d", &detected) == 1) {
            model = detected;
            qelTrace(qelTrace_CONSOLE, "\n\r\033[32mDetected QDM-%d, version '%s'\033[0m\n\r", model, reply);
        } else {
            qelTrace(qelTrace_CONSOLE,
                "\n\r\033[31mUnable to read QDM version from string '%s'.  Default to QDM-%d.\033[0m\n\r", reply,
                model);
        }
    } else if (!consolenumbers::absentAt(str, 5) && !consolenumbers::decimalAt(str, 5, &model)) {
        // A model that cannot be read loads no host settings at all.
        qelTrace(qelTrace_CONSOLE, "Usage: edid [model], a decimal QDM model number.\n\r");
        return kConsumed;
    }
    // Reached for a typed, detected or default model alike. Numbers outside the list below are not
    // rejected; they fall under its "Others" line.
    qelTrace(qelTrace_CONSOLE, "Setting EDID to match QDM-%d.\n\r", model);
    // The classes of the board's product table (the host-settings loader).
    static const char* const kProductClasses[] = {
        "  Valid products:\n\r",
        "    8800:  PCM only\n\r",
        "    8810, 8811:  Dolby Atmos only\n\r",
        "    8820:  DTS-X only\n\r",
        "    Others:  Full Dolby Atmos and DTS-X support\n\r",
    };
    for (const char* line : kProductClasses) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    (void)_avCtrl->setVrxHostSettings(model); // the load traces its own failures
    return kConsumed;
}

// One handler serves the four "tmds" words: the digits behind the four letters are the value, so
// "tmds600" passes 600. The table compares these words whole, which limits the values to 600, 450,
// 375 and 0. Unlike forumWord, it does not reload the EDID.
int SysUiClass::tmdsWord(char* str)
{
    // "tmds0" asks for the module's default.
    UINT16 mhz = 0;
    if (consolenumbers::decimalAt(str, 4, &mhz)) {
        HwCtrl::getInstance()->setHdmiMaxTmdsFreq(mhz);
    }
    return kConsumed;
}

int SysUiClass::forumWord(char* str)
{
    // The mask is read as hexadecimal behind "forum ". One that is missing or cannot be read
    // changes nothing and loads nothing.
    unsigned mask = 0;
    if (consolenumbers::hexadecimalAt(str, 6, &mask)) {
        qelTrace(qelTrace_CONSOLE, "HDMI Forum bitmap set to 0x%04x\n\r", mask);
        // Set before reloadEdid, which asks the same HwCtrl object for the host settings. The
        // setter receives the low 16 bits of the mask.
        HwCtrl::getInstance()->setVrxHdmiForumSupportAtStartup(static_cast<UINT16>(mask & 0xFFFF));
        reloadEdid();
    }
    return kConsumed;
}

int SysUiClass::doviDisableWord(char* str)
{
    // "disdv " takes six characters, so seven is the shortest line with an argument. The bare word
    // does nothing and prints nothing, while "disdv x" reaches yesNoAt and is reported as invalid.
    if (std::strlen(str) >= 7) {
        const int yes = yesNoAt(str, 6, {"Dolby Vision disabled\n\r", "Dolby Vision enabled\n\r"});
        if (yes >= 0) {
            HwCtrl::getInstance()->setVrxDoViDisableAtStartup(yes == 1);
        }
    }
    return kConsumed;
}

int SysUiClass::doviUnsupportedWord(char* str)
{
    if (std::strlen(str) >= 7) {
        // The sense differs from "disdv": there "yes" turns Dolby Vision off, here "yes" lets
        // unsupported versions through.
        const int yes = yesNoAt(str, 6,
            {"Dolby Vision unsupported version passthru enabled\n\r",
                "Dolby Vision unsupported version passthru disabled\n\r"});
        if (yes >= 0) {
            HwCtrl::getInstance()->setVrxDoViUnsVersionPassAtStartup(yes == 1);
        }
    }
    return kConsumed;
}

int SysUiClass::forceLegacyWord(char* str)
{
    // "frclegacy " is ten characters, so an argument needs at least eleven. The setting goes to
    // the AV controller, not to HwCtrl as the two Dolby Vision settings do.
    if (std::strlen(str) >= 11) {
        const int yes = yesNoAt(str, 10, {"enabled\n\r", "disabled\n\r"});
        if (yes >= 0) {
            _avCtrl->setForceLegacyEdidLoading(yes == 1);
        }
    }
    return kConsumed;
}

int SysUiClass::refreshEdidWord(char* /*str*/)
{
    reloadEdid();
    return kConsumed;
}

int SysUiClass::initVrxWord(char* /*str*/)
{
    (void)_avCtrl->initVrx(true); // the start-up steps trace their failures
    return kConsumed;
}

int SysUiClass::bootloaderVrxWord(char* /*str*/)
{
    (void)_avCtrl->setVrxToBootloaderMode(); // traced by the module driver
    return kConsumed;
}

int SysUiClass::audioRoutingWord(char* str)
{
    // Three characters for "ar " and two for the mode: "ar pt" is just long enough, and "ar p" is
    // reported as missing a parameter.
    if (std::strlen(str) < 5) {
        qelTrace(qelTrace_CONSOLE, "invalid num params\n\r");
    } else if (startsWith(str + 3, "pt")) {
        configForAudioPassthru();
    } else if (startsWith(str + 3, "ex")) {
        configForAudioExtraction();
    } else {
        qelTrace(qelTrace_CONSOLE, "invalid parameter\n\r");
    }
    return kConsumed;
}

int SysUiClass::extractionModeWord(char* str)
{
    struct Mode {
        const char* word;
        UINT8 routing;
    };
    // No mode word is the beginning of another, so the order of the rows does not matter. "ei" is
    // accepted although the help names only "eo" and "ep".
    static constexpr Mode kModes[] = {{"ep", 6}, {"eo", 5}, {"ei", 4}};
    // Asks for just one character behind the ten of "setaemode ". A line such as "setaemode e"
    // passes here and is turned down after the loop instead.
    if (std::strlen(str) < 11) {
        qelTrace(qelTrace_CONSOLE, "invalid num params\n\r");
        return kConsumed;
    }
    for (const Mode& m : kModes) {
        if (startsWith(str + 10, m.word)) {
            _avCtrl->setAvxioAudioExtractionMode(m.routing);
            return kConsumed;
        }
    }
    qelTrace(qelTrace_CONSOLE, "invalid parameter\n\r");
    return kConsumed;
}

int SysUiClass::cecWord(char* str)
{
    // Without an argument the console moves to the CEC menu and draws it. With one, as in "cec x",
    // the text from offset 4 goes to that menu's input handler as a single command, and this
    // handler leaves the current menu as it is.
    if (std::strlen(str) < 5) {
        MainAppClass::getInstance()->setCurrentMenu(MenuList_UI_CEC);
        drawCecAvrMenu();
    } else {
        processCecAvrMenuInput(str + 4);
    }
    return kConsumed;
}

int SysUiClass::hotPlugWord(char* /*str*/)
{
    const SysInputSource_t video = _avCtrl->getVideoInput();
    // An audio-only source has no HDMI port to pulse, so the word ends here without a message.
    if (AvCtrlClass::isAudioOnlyInput(video)) {
        return kConsumed;
    }
    // The pulse is requested by composing a command line for the input configuration menu, which
    // counts inputs from 1: an enum value of 0 becomes "tglhpd 1". The prefix and the longest
    // 32-bit number together fit the 32 characters.
    char line[32];
    (void)std::snprintf(line, sizeof line, "tglhpd %d", static_cast<int>(video) + 1);
    qelTrace(qelTrace_CONSOLE, "%s\n\r", line);
    MainAppClass::getInstance()->processInputConfigInput(line);
    return kConsumed;
}

// Expects a setting and then an output number. "setavicm on 1" writes 17 and 0x102 as the two
// parameters and then runs the diagnostic of output 1. Both parameters are written before the
// execute call.
int SysUiClass::outputDiagnosticWord(char* str)
{
    struct Setting {
        const char* word;
        UINT32 value;
    };
    static constexpr Setting kSettings[] = {{"on", 2}, {"off", 1}, {"auto", 3}};
    int output = 0;
    UINT32 param2 = 0;
    // The cursor moves on as tokens are taken, so the setting has to be read before the output
    // number.
    const char* cursor = after(str, 9);
    const std::string_view word = consolenumbers::nextToken(cursor);
    if (!word.empty() && consolenumbers::nextDecimal(cursor, &output)) {
        // Runs only when both tokens were read. An unknown setting, or a missing number, leaves
        // param2 at 0, and the one test below rejects either case before the module is touched.
        for (const Setting& s : kSettings) {
            if (word.starts_with(s.word)) {
                param2 = kOutputDiagnosticBase + s.value;
            }
        }
    }
    if (param2 == 0 || (output != 1 && output != 2)) {
        qelTrace(qelTrace_CONSOLE, "invalid command parameters\n\r");
        return kConsumed;
    }
    // Diagnostics report in the module's own log.
    (void)_pAvxio->set_diagnostic_param1(kOutputDiagnostic);
    (void)_pAvxio->set_diagnostic_param2(param2);
    (void)(output == 1 ? _pAvxio->set_execute_out1_diagnostic() : _pAvxio->set_execute_out2_diagnostic());
    // This blocks the calling thread, so the pause has to stay short.
    usleep(kDiagnosticSettleUs);
    return kConsumed;
}

int SysUiClass::dirIgnoreWord(char* /*str*/)
{
    _avCtrl->setDirIgnore(true);
    return kConsumed;
}

int SysUiClass::dirFollowWord(char* /*str*/)
{
    _avCtrl->setDirIgnore(false);
    return kConsumed;
}

// ------------------------------------------------------------------- help

void SysUiClass::printHdmiHelp()
{
    static const char* const kLines[] = {
        "  HDMI Commands:\r\n",
        "    hstat     : HDMI status\r\n",
        "    edid <QDM number>:  Sets EDID to match the capabilities of QDM.\r\n",
        "    vrxevm    : Access the VRX-VAZ menu system.\r\n",
        "    cec       : Access the SysUi CEC menu.\r\n",
        "    ?e       :: Print EDID related help.\r\n",
    };
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
}

void SysUiClass::printHdmiEdidHelp()
{
    static const char* const kLines[] = {
        "HDMI EDID Config Help Menu\n\r",
        "   tmds0     : Set Max TMDS Clock Frequency to default\n\r",
        "   tmds375   : Set Max TMDS Clock Frequency to 375MHz\n\r",
        "   tmds450   : Set Max TMDS Clock Frequency to 450MHz\n\r",
        "   tmds600   : Set Max TMDS Clock Frequency to 600MHz\n\r",
        "   forum 0x00|0xff   : Set HDMI Forum Port Enable mask\n\r",
        "   disdv yes|no      : Disable Dolby Vision\n\r",
        "   unsdv yes|no      : Enable Unsupported Dolby Vision Version passthru\n\r",
        "   frclegacy yes|no  : Force using legacy EDID loading APIs\n\r",
        "   ar ex|pt          : Set Audio Routing\n\r",
        "   setaemode eo|ep   : Set Audio Extraction Mode\n\r",
        "   refedid   : Refresh the EDID settings\n\r",
        "   initvrx   : Reset the VRX and send new EDID config settings\n\r",
        "   btldrvrx  : Reset the VRX and place into bootloader mode\n\r",
        "   hpe       : Generate Hot Plug Event on current HDMI input\n\r",
        "   hstat     : Display HDMI status\n\r",
    };
    // Switches the console to green for the whole list. The reset sequence after the loop is
    // needed, or all later output would stay green.
    qelTrace(qelTrace_CONSOLE, "\033[32m");
    for (const char* line : kLines) {
        qelTrace(qelTrace_CONSOLE, "%s", line);
    }
    qelTrace(qelTrace_CONSOLE, "\033[0m\n\r");
}

// Prints the input side first, then each output, then the remembered EDID summaries. Read results
// are not checked; the structures start zeroed, so a read that fills nothing in shows zeros and
// not stray memory.
void SysUiClass::printHdmiStatus()
{
    qelTrace(qelTrace_CONSOLE, "HDMI Status:\r\n");
    MainAppClass* menus = MainAppClass::getInstance();
    menus->displayGeneralData();
    menus->displayInputConfig();
    AVXIO_VideoInputInfo_s video {};
    (void)_pAvxio->get_video_input_status(video); // the printer shows a failed read
    menus->displayInputVideoStatus(kMainPath, video);
    AVXIO_AudioInputInfo_s audio {};
    AVXIO_AudioChannelStatus_s channelStatus {};
    (void)_avCtrl->getHdmiAudioInputStatus(kMainPath, audio); // a copy: always 0
    (void)_avCtrl->getHdmiAudioInputChannelStatus(kMainPath, channelStatus); // a copy: always 0
    menus->displayInputAudioStatus(kMainPath, audio);
    menus->displayChannelStatusAudioData(channelStatus);
    // Output ports lie two apart: the first output is at the base and the second at base + 2,
    // while the menus number them 1 and 2. The structures are declared inside the loop, so one
    // output's status cannot appear under the next.
    for (UINT8 n = 0; n < _avCtrl->getHdmiNumOutputs(); ++n) {
        const auto port = static_cast<UINT8>(AVXIO_OUTPUT_PORT_BASE + 2 * n);
        AVXIO_VideoOutputInfo_s videoOut {};
        AVXIO_AudioOutputInfo_s audioOut {};
        (void)_pAvxio->get_video_output_status(port, videoOut);
        (void)_pAvxio->get_audio_output_status(port, audioOut);
        menus->displayOutputVideoStatus(static_cast<UINT8>(n + 1), videoOut);
        menus->displayOutputAudioStatus(static_cast<UINT8>(n + 1), audioOut);
    }
    // These summaries are not read from the module now. They are what the last EDID change event
    // of each output stored, and an output without a valid EDID is left out.
    for (int n = 0; n < kPrintedOutputs; ++n) {
        const EdidShortSts_s& edid = _edidShortSts[n];
        if (edid.edidValid == 0) {
            continue;
        }
        // The address packs four 4-bit fields, highest first: 0x1200 prints as 1.2.0.0.
        qelTrace(qelTrace_CONSOLE, "SPA: %d.%d.%d.%d", (edid.spa >> 12) & 0xF, (edid.spa >> 8) & 0xF,
            (edid.spa >> 4) & 0xF, edid.spa & 0xF);
        if (edid.doviPresent != 0) {
            qelTrace(qelTrace_CONSOLE, ", DoVi Present, DoVi Version:%d", edid.doviVersion);
            if (edid.doviVersion > kDolbyVisionVersionMax) {
                qelTrace(qelTrace_CONSOLE, ", DoVi VERSION EXCEEDED!!");
            }
        }
        qelTrace(qelTrace_CONSOLE, "\n\r");
    }
}
