// The flash-writer test menu: resets the VRX module, sets the flash
// writer's options, starts HEX and binary downloads and verifies through the
// updater, jumps between flash writer and application, and updates the
// module's audio CPLD. Downloads take no file: they use the updater's XMODEM
// receiver.
#include "MainApp.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// The rule carries its own line end, because printLine sends a line without a command through "%s"
// and adds nothing to it.
const char* const kRule = "-------------------------\n\r";

// A line of the menu: a label and its command, or (no command) a heading
// or rule printed as it stands.
struct MenuLine {
    // A label with a command is padded and gets its line end from printLine; a label without one
    // must bring its own "\n\r".
    const char* label;
    // Null marks a heading or rule. Otherwise this is the text shown beside the label; printing it
    // binds nothing, so a word offered here also needs its row in FwTestMenu::kCommands to run.
    const char* command;
};

// The sections of the module versions with chips of their own.
struct VersionSection {
    // The version numbers that get this section. No number stands in two sections, so a module
    // sees one section at most; a number added twice would print its lines twice.
    std::vector<UINT8> versions;
    std::vector<MenuLine> lines;
};

// The table is a function-local static: it is built on the first call and the same object is
// returned by reference from then on, so drawing the menu again copies nothing.
const std::vector<VersionSection>& versionSections()
{
    static const std::vector<VersionSection> sections = {
        {{38, 39, 42, 43, 44, 45, 46, 47, 50, 51},
            {{"--- Input HDCP22 --------\n\r", nullptr}, {"Start flash InputProc", "fin"},
                {"Verify InputProc", "vfin"}, {"--- Output HDCP22 -------\n\r", nullptr},
                {"Start flash OutputProc", "fout"}, {"Verify OutputProc", "vfout"}, {kRule, nullptr}}},
        {{54, 56, 60},
            {{"--- HDMI Chip -----------\n\r", nullptr}, {"Flash HDMI Chip", "hdmi"}, {"Verify HDMI Chip", "vhdmi"},
                {kRule, nullptr}, {"Update Audio CPLD", "acpld"}, {kRule, nullptr}}},
        {{58},
            {{"--- Primary HDMI Chip ---------\n\r", nullptr}, {"Flash Primary HDMI Chip", "prim"},
                {"Verify Primary HDMI Chip", "vprim"}, {"--- Secondary HDCP Chip -------\n\r", nullptr},
                {"Flash Secondary HDMI Chip", "sec"}, {"Verify Secondary HDMI Chip", "vsec"},
                {"-------------------------------\n\r", nullptr}, {"Update Audio CPLD", "acpld"},
                {kRule, nullptr}}},
        {{62, 64, 66, 68}, {{"--- Audio CPLD ----------\n\r", nullptr}, {"Update Audio CPLD", "acpld"}, {kRule, nullptr}}},
    };
    return sections;
}

void printLine(const MenuLine& line)
{
    // The label is passed as an argument and not as the format, so a percent sign in it would
    // print as it stands.
    if (line.command == nullptr) {
        qelTrace(qelTrace_CONSOLE, "%s", line.label);
    } else {
        qelTrace(qelTrace_CONSOLE, "%40s: %s\n\r", line.label, line.command);
    }
}

// The binary updates: port processor and verify.
struct BinaryCommand {
    // The command word as typed. Several words share one meaning, because the sections name the
    // same port processor differently: "fin", "hdmi" and "prim" all update the input one.
    const char* word;
    UINT8 portProc;
    bool verify;
};
// Each word here also has a row in FwTestMenu::kCommands that leads to binary(). A word present
// only there would be accepted and then do nothing, since binary() finds no match in this table.
constexpr BinaryCommand kBinaryCommands[] = {
    {"fin", AVXIO_FW_PP_SELECT_INPUT, false}, {"hdmi", AVXIO_FW_PP_SELECT_INPUT, false},
    {"prim", AVXIO_FW_PP_SELECT_INPUT, false}, {"fout", AVXIO_FW_PP_SELECT_OUTPUT, false},
    {"sec", AVXIO_FW_PP_SELECT_OUTPUT, false}, {"vfin", AVXIO_FW_PP_SELECT_INPUT, true},
    {"vhdmi", AVXIO_FW_PP_SELECT_INPUT, true}, {"vprim", AVXIO_FW_PP_SELECT_INPUT, true},
    {"vfout", AVXIO_FW_PP_SELECT_OUTPUT, true}, {"vsec", AVXIO_FW_PP_SELECT_OUTPUT, true},
};

struct NamedSpeed {
    const char* word;
    UINT32 hz;
};
// The words are compared as text, so only these six speeds can be chosen. "auto" stores 0, which
// is also the value MainAppClass::initialize() starts with.
constexpr NamedSpeed kBusSpeeds[] = {
    {"auto", 0}, {"400", 400000}, {"200", 200000}, {"100", 100000}, {"50", 50000}, {"25", 25000}};

struct NamedClock {
    const char* word;
    UINT8 value;
};
// "normal" is 0, the value that reset() takes as nothing to send after a board reset.
constexpr NamedClock kCpuClocks[] = {{"normal", 0}, {"slow", 1}};

// The largest delay that fits the UINT8 handed to the module and the updater; delay() refuses
// more, so the casts elsewhere lose nothing.
constexpr UINT32 kDelayMax = 255;
constexpr UINT32 kResetHold = 100; // ms
constexpr UINT32 kAfterReset = 1000; // ms
// Matches kCountdownFrom: 20 steps of kCountdownStep make 20000 ms. Change the three together, or
// the countdown shown no longer agrees with the timer.
constexpr UINT32 AUDIO_CPLD_TIMEOUT = 20000; // ms
constexpr UINT32 kCountdownStep = 1000; // ms
constexpr int kCountdownFrom = 20;

// For commands that are a single request to the module: success stays silent, and a failure is
// printed here because processFwTestInput counts a command that was found as handled.
void reportIfFailed(ErrorCode_t result)
{
    if (result != ErrorCode_NO_ERROR) {
        ConError(result);
    }
}

} // namespace

namespace fwtest {

// A command line: its words, the decimal numbers after the first word, and
// whether a hexadecimal number follows it.
struct FwLine {
    // In the order typed, with the command itself at index 0; empty when the text holds only
    // blanks.
    Words words;
    // How many of the two decimals looked for were read, 0 to 2. Only the first is kept; the
    // second is counted so that a surplus argument can be refused.
    int numbers = 0;
    int number = 0;
    // Set apart from the decimals because the same text can be both: "offset 10" gives number 10
    // and hex 0x10, which is 16.
    bool hasHex = false;
    unsigned int hex = 0;
};

// Reads the text twice: once to split it into words at blanks, and once with sscanf for the
// numbers. Handlers then pick the form they need, and none of them has to parse text itself.
FwLine parseLine(const char* text)
{
    FwLine line;
    const char* blanks = " \t\r\n";
    // p stands on the first character of a word at each pass, or on the terminator. Skipping the
    // blanks in the step expression keeps trailing blanks from adding an empty word.
    for (const char* p = text + std::strspn(text, blanks); *p != '\0'; p += std::strspn(p, blanks)) {
        const std::size_t length = std::strcspn(p, blanks);
        line.words.emplace_back(p, length);
        p += length;
    }
    int second = 0;
    const int read = std::sscanf(text, "%*s %d %d", &line.number, &second);
    // sscanf returns a negative value when the text ends before the first number, as for "delay"
    // alone, and 0 when the argument is no number, as for "delay ten". Both become 0 numbers;
    // "delay 5 6" gives 2. The skipped first word is not counted.
    line.numbers = read < 0 ? 0 : read;
    line.hasHex = std::sscanf(text, "%*s %x", &line.hex) == 1;
    return line;
}

} // namespace fwtest

using fwtest::FwLine;
using fwtest::parseLine;

// The menu's commands, with access to the menu application's state.
struct FwTestMenu {
    using Handler = void (*)(MainAppClass& app, const FwLine& line);
    struct Command {
        // Compared with the whole first word, in exact case.
        const char* word;
        Handler run;
    };
    // The size is left open here. The definition below must stay ahead of processFwTestInput,
    // whose range loop needs the complete array.
    static const Command kCommands[];

    // Shared body of flash and verify, which differ only in the verify flag. It gathers the
    // options that i2c, cpu, delay, offset and ext stored earlier, so those commands must come
    // first to affect a download.
    static void hexUpdate(MainAppClass& app, const FwLine& line, bool verify)
    {
        bool swReset = false;
        // The reset kind is optional: "flash" alone acts like "flash hw", and only "flash sw" sets
        // swReset. Any other word is refused before the updater starts.
        if (line.words.size() > 1) {
            if (line.words[1] != "sw" && line.words[1] != "hw") {
                ConError(ErrorCode_INVALID_PARAMETER);
                return;
            }
            swReset = line.words[1] == "sw";
        }
        // The updater reports its own failure.
        (void)app._fwDownload.updateViaFlashwriter(app._fwI2cBusSpeed, static_cast<UINT8>(app._fwDelay),
            app._fwCpuClock, verify, app._fwOffset, app._fwExtStatus, swReset, nullptr);
    }

    static void flash(MainAppClass& app, const FwLine& line) { hexUpdate(app, line, false); }
    static void verify(MainAppClass& app, const FwLine& line) { hexUpdate(app, line, true); }

    // Serves ten command words; the word itself selects the port processor and whether to verify.
    // The words in the table are unique, so the loop starts one update at most.
    static void binary(MainAppClass& app, const FwLine& line)
    {
        for (const BinaryCommand& c : kBinaryCommands) {
            if (line.words[0] == c.word) {
                // The updater reports its own failure.
                (void)app._fwDownload.updateBinaryViaFlashwriter(c.portProc, app._fwI2cBusSpeed, c.verify);
            }
        }
    }

    static void ext(MainAppClass& app, const FwLine& line)
    {
        // "ext" without an argument changes nothing and reports nothing; the menu shows the
        // present setting beside the command.
        if (line.words.size() < 2) {
            return;
        }
        if (line.words[1] != "yes" && line.words[1] != "no") {
            ConError(ErrorCode_INVALID_PARAMETER);
            return;
        }
        app._fwExtStatus = line.words[1] == "yes";
    }

    static void jump(MainAppClass& app, const FwLine& /*line*/)
    {
        reportIfFailed(app._pAvxio->set_flashwriter_start_app());
    }

    static void warm(MainAppClass& app, const FwLine& /*line*/)
    {
        reportIfFailed(app._pAvxio->set_flashwriter_start_flashwriter());
    }

    static void i2c(MainAppClass& app, const FwLine& line)
    {
        // The count includes the command word, so exactly one argument is accepted.
        if (line.words.size() != 2) {
            ConError(ErrorCode_INVALID_NUM_PARAMETERS);
            return;
        }
        for (const NamedSpeed& s : kBusSpeeds) {
            if (line.words[1] == s.word) {
                // Only stored: the speed is handed to the updater by the next HEX or binary
                // update.
                app._fwI2cBusSpeed = s.hz;
                return;
            }
        }
        ConError(ErrorCode_INVALID_PARAMETER);
    }

    static void cpu(MainAppClass& app, const FwLine& line)
    {
        if (line.words.size() != 2) {
            ConError(ErrorCode_INVALID_NUM_PARAMETERS);
            return;
        }
        for (const NamedClock& c : kCpuClocks) {
            if (line.words[1] == c.word) {
                // Stored before the module is asked, so the choice stays even if the request
                // fails; later HEX downloads use it, and reset() sends it again when it is not 0.
                app._fwCpuClock = c.value;
                reportIfFailed(app._pAvxio->set_flashwriter_cpu_clk_select(c.value));
                return;
            }
        }
        ConError(ErrorCode_INVALID_PARAMETER);
    }

    static void delay(MainAppClass& app, const FwLine& line)
    {
        // Exactly one decimal must have been read: "delay" and "delay 5 6" are both refused as a
        // wrong number of parameters.
        if (line.numbers != 1) {
            ConError(ErrorCode_INVALID_NUM_PARAMETERS);
            return;
        }
        // The sign is tested first, because a negative number cast to UINT32 would turn into a
        // huge one. 0 and 255 are accepted, 256 is not.
        if (line.number < 0 || static_cast<UINT32>(line.number) > kDelayMax) {
            ConError(ErrorCode_INVALID_PARAMETER);
            return;
        }
        app._fwDelay = static_cast<UINT32>(line.number);
        // 0 is kept as the setting but not sent, here or in reset(), so choosing it leaves the
        // module's present timeout as it is.
        if (app._fwDelay != 0) {
            reportIfFailed(app._pAvxio->set_flashwriter_jump_to_app_timeout(static_cast<UINT8>(app._fwDelay)));
        }
    }

    static void offset(MainAppClass& app, const FwLine& line)
    {
        if (!line.hasHex) {
            ConError(ErrorCode_INVALID_NUM_PARAMETERS);
            return;
        }
        // Read as hexadecimal with or without "0x": "offset 8000" stores 0x8000, which is 32768.
        // It takes effect with the next HEX download or verify.
        app._fwOffset = line.hex;
    }

    static void reset(MainAppClass& app, const FwLine& /*line*/)
    {
        qelTrace(qelTrace_CONSOLE, "Resetting target board\n\r");
        // The board controller knows which line resets the module on this
        // board (GPIO 192, or the power microcontroller's).
        app._pHw->setHDMIResetState(HW_ASSERT_RESET);
        // The hold time keeps the reset asserted for 100 ms before it is released; the longer wait
        // below gives the module a second to start before its ready state is read.
        TIMER_Wait_ms(kResetHold);
        app._pHw->setHDMIResetState(HW_DEASSERT_RESET);
        qelTrace(qelTrace_CONSOLE, "Done with target board reset\n\r");
        TIMER_Wait_ms(kAfterReset);
        // The stored options are sent only to a module that reports ready. On this early return
        // they stay stored, and another "reset" tries again.
        if (!app._pHw->getHmRdyState()) {
            qelTrace(qelTrace_CONSOLE, "Target not ready #####\n\r");
            return;
        }
        // The delay and the clock are sent again after the reset, each only when it differs from
        // 0.
        if (app._fwDelay != 0) {
            qelTrace(qelTrace_CONSOLE, "Setting Jump to App Timeout\n\r");
            reportIfFailed(app._pAvxio->set_flashwriter_jump_to_app_timeout(static_cast<UINT8>(app._fwDelay)));
        }
        if (app._fwCpuClock != 0) {
            qelTrace(qelTrace_CONSOLE, "Setting CPU Clock Speed\n\r");
            reportIfFailed(app._pAvxio->set_flashwriter_cpu_clk_select(app._fwCpuClock));
        }
    }

    // Selects the CPLD as the target and then polls the flash writer's status until it is ready,
    // fails or runs out of time. The loop holds the caller throughout, so it must feed the
    // watchdog itself.
    static void acpld(MainAppClass& app, const FwLine& /*line*/)
    {
        if (!app._avxioHasAudioCPLD) {
            qelTrace(qelTrace_CONSOLE, "\n\rAudio CPLD update not supported by this board/software\n\r");
            return;
        }
        ErrorCode_t result = app._pAvxio->set_flashwriter_port_processor_select(AVXIO_FW_PP_SELECT_CPLD_BASE);
        TimeoutTimer_s timer {};
        TIMER_TimeOutTimerSet(&timer, AUDIO_CPLD_TIMEOUT);
        const UINT32 start = TIMER_getSystemTime();
        UINT32 lastLine = start;
        qelTrace(qelTrace_CONSOLE, "Timeout countdown: %2d seconds\r", kCountdownFrom);
        app.feedWatchdog(); // the CPLD may take the watchdog's whole period
        // A refused select request is already the outcome: the loop is skipped and the error
        // printed below.
        bool known = result != ErrorCode_NO_ERROR;
        bool timedOut = false;
        while (!known) {
            if (TIMER_TimeOutTimerIsExpired(&timer)) {
                timedOut = true;
                break;
            }
            UINT8 status = 0;
            if (app._pAvxio->get_flashwriter_status(status) != ErrorCode_NO_ERROR) {
                result = ErrorCode_I2C_READ_ERROR;
                // A failed status read ends the wait at once; it is not tried again.
                known = true;
            } else if (status == FLSHWR_STS_DOWNLOAD_READY) {
                // result still holds ErrorCode_NO_ERROR here, which is what prints "Operation
                // completed" below.
                known = true;
            } else if (status != FLSHWR_STS_DOWNLOAD_BUSY) {
                result = ErrorCode_OPERATION_ERROR;
                // Any status other than ready or busy counts as a failure of the update.
                known = true;
            } else if (TIMER_TimeDiffMs(lastLine, TIMER_getSystemTime()) > kCountdownStep) {
                // lastLine moves on only when a line is printed, so the console and the watchdog
                // are served about once a second however fast the loop polls.
                lastLine = TIMER_getSystemTime();
                // Counted from start and not by adding up steps, so late passes do not accumulate:
                // at 3004 ms the division gives 3 and the line shows 17 seconds.
                const auto elapsed = static_cast<int>(TIMER_TimeDiffMs(start, lastLine) / kCountdownStep);
                qelTrace(qelTrace_CONSOLE, "Timeout countdown: %2d seconds\r", kCountdownFrom - elapsed);
                app.feedWatchdog();
            }
        }
        // The timeout is tested first because it leaves result at ErrorCode_NO_ERROR, which would
        // otherwise read as completed.
        if (timedOut) {
            qelTrace(qelTrace_CONSOLE, "\n\rOperation timed out\r\n");
        } else if (result == ErrorCode_NO_ERROR) {
            qelTrace(qelTrace_CONSOLE, "\n\rOperation completed\r\n");
        } else {
            qelTrace(qelTrace_CONSOLE, "\n\rOperation error:%d\r\n", static_cast<int>(result));
        }
        TIMER_TimeOutTimerCancel(&timer);
        qelTrace(qelTrace_CONSOLE, "Reset board to return to normal operation\r\n");
    }
};

// Maps the first word of a line to its handler. The exit word "x" has no row, since menuLineStart
// deals with it before this table is searched.
const FwTestMenu::Command FwTestMenu::kCommands[] = {
    {"reset", &FwTestMenu::reset},
    {"flash", &FwTestMenu::flash},
    {"verify", &FwTestMenu::verify},
    {"ext", &FwTestMenu::ext},
    {"jump", &FwTestMenu::jump},
    {"warm", &FwTestMenu::warm},
    {"fin", &FwTestMenu::binary},
    {"hdmi", &FwTestMenu::binary},
    {"prim", &FwTestMenu::binary},
    {"fout", &FwTestMenu::binary},
    {"sec", &FwTestMenu::binary},
    {"vfin", &FwTestMenu::binary},
    {"vhdmi", &FwTestMenu::binary},
    {"vprim", &FwTestMenu::binary},
    {"vfout", &FwTestMenu::binary},
    {"vsec", &FwTestMenu::binary},
    {"acpld", &FwTestMenu::acpld},
    {"i2c", &FwTestMenu::i2c},
    {"cpu", &FwTestMenu::cpu},
    {"delay", &FwTestMenu::delay},
    {"offset", &FwTestMenu::offset},
};

void MainAppClass::drawFwTestMenu()
{
    UINT8 version = 0;
    UINT8 release = 0;
    UINT8 revision = 0;
    // The reads stop at the first failure, and the three values are used only if all succeed.
    const bool read = _pAvxio->get_software_version_status(version) == ErrorCode_NO_ERROR
        && _pAvxio->get_software_release_status(release) == ErrorCode_NO_ERROR
        && _pAvxio->get_software_release_rev_status(revision) == ErrorCode_NO_ERROR;
    if (read) {
        qelTrace(qelTrace_CONSOLE, "\n\rDetected: ver:%d sw:%d.%d\n\r\n\r", version, release, revision);
    } else {
        // A release read can fail after the version was read, so the version must be cleared here;
        // 0 stands in no section's list.
        version = 0; // no section of a module that did not answer
    }
    qelTrace(qelTrace_CONSOLE, "\n\r\n\rFlashwriter Test Menu\n\r");
    qelTrace(qelTrace_CONSOLE, "%s", kRule);
    qelTrace(qelTrace_CONSOLE, "%40s: delay 0:255\n\r", "Jump to App Delay (10sec)");
    qelTrace(qelTrace_CONSOLE, "%40s: ext yes|no (%s)\n\r", "Enable Extended Status Reporting",
        _fwExtStatus ? "yes" : "no");
    const MenuLine common[] = {{"Reset VRX", "reset"}, {"Warm ReBoot", "warm"},
        {"Start download via Xmodem 1K", "flash"}, {"Verify via Xmodem 1K", "verify"},
        {"Jump to Application", "jump"}};
    for (const MenuLine& line : common) {
        printLine(line);
    }
    for (const VersionSection& section : versionSections()) {
        for (const UINT8 v : section.versions) {
            if (v == version) {
                for (const MenuLine& line : section.lines) {
                    printLine(line);
                }
            }
        }
    }
    printLine({"Exit Menu", "x"});
    // The drawing ends with its own prompt, which is why menuLineStart adds none after it.
    qelTrace(qelTrace_CONSOLE, "%s>", kRule);
}

void MainAppClass::pollFwTestMenu()
{
    pollMenuLine(&MainAppClass::processFwTestInput);
}

void MainAppClass::processFwTestInput(char* menuInput)
{
    // True means the line is finished: it was blank, held an overlong word, or was "x". What
    // passes holds at least one word, so words[0] exists below and in the handlers.
    if (menuLineStart(menuInput, &MainAppClass::drawFwTestMenu, MenuList_FW_TEST)) {
        return;
    }
    const FwLine line = parseLine(menuInput);
    // Stands until a row matches, so an unknown word is reported by menuLineEnd as an invalid
    // selection.
    ErrorCode_t err = ErrorCode_INVALID_SELECTION;
    for (const FwTestMenu::Command& c : FwTestMenu::kCommands) {
        if (line.words[0] == c.word) {
            c.run(*this, line);
            err = ErrorCode_NO_ERROR; // the command reports its own errors
            break;
        }
    }
    menuLineEnd(err, MenuList_FW_TEST);
}
