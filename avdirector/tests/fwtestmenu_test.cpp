// The flash-writer test menu in process on the unit's simulated board:
// what it draws for each module version, its option words, the reset, and
// the audio CPLD update.
#include "AvCtrl.h"
#include "FwBoardFixture.h"
#include "MainApp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using vrxmenus::has;
using vrxmenus::inOrder;
using fwhex::Strings;

// Each test gets its own menu object on a freshly set-up board. start() gives the simulated module
// its version and makes the test menu current, type() feeds one line to that menu and returns what
// it printed, and the frames that reached the module are read afterwards with writes(). The menu
// keeps its options between type() calls, so lines typed earlier in a test affect later ones.
class FwTestMenuTest : public FwBoardTest {
protected:
    void SetUp() override
    {
        FwBoardTest::SetUp();
        // The menus are a singleton that would carry options such as the delay from test to test.
        // Deleting it and asking again relies on its destructor letting getInstance() build a new
        // object.
        delete MainAppClass::getInstance();
        menus = MainAppClass::getInstance();
    }
    void TearDown() override
    {
        // The menu goes before the base fixture takes down the board it works on.
        delete MainAppClass::getInstance();
        FwBoardTest::TearDown();
    }

    // The menus started on a module of `version`, the test menu current.
    void start(unsigned version)
    {
        // The identity has to be in place before the menus are initialized and "fw" is typed,
        // because the test menu's content depends on the version. Version 62 with "55 3" is drawn
        // as "ver:62 sw:55.3".
        device("identity application " + std::to_string(version) + " 55 3");
        (void)lines([&] {
            menus->initialize();
            menus->setCurrentMenu(MenuList_MAIN);
            typeMain("fw");
        });
        ASSERT_EQ(menus->getCurrentMenu(), MenuList_FW_TEST);
        // Traffic from the start-up is dropped here, so a test's writes() holds just what its own
        // lines caused.
        sim.clearLog();
    }

    void typeMain(const std::string& line)
    {
        // The input is passed as a writable, NUL-terminated copy, so a parser that cuts the line
        // up in place cannot touch the caller's string.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        menus->processMainMenuInput(text.data());
    }

    // The counterpart of typeMain() for the test menu, with the output captured. An empty line
    // makes the menu draw itself again, which is how a test reads back stored options.
    Strings type(const std::string& line)
    {
        return lines([&] {
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            menus->processFwTestInput(text.data());
        });
    }

    MainAppClass* menus = nullptr;
};

std::string menuLine(const char* label, const char* command)
{
    // The label is right-aligned in 40 columns: "Reset VRX" gets 31 blanks in front. The longest
    // line used here, the extended status one with "(yes)", takes 40 + 2 + 16 = 58 characters; a
    // line of 80 or more would be cut and match nothing.
    char text[80];
    (void)std::snprintf(text, sizeof text, "%40s: %s", label, command);
    return text;
}

TEST_F(FwTestMenuTest, DrawsTheSectionsOfTheModuleVersion)
{
    // Three layouts are covered. Version 62 has an audio section of its own and no HDMI chip
    // lines, 58 lists the audio update without that section's heading, next to the two HDMI chip
    // lines, and 40 offers neither.
    const struct {
        unsigned version;
        Strings shown;
        Strings hidden;
    } cases[] = {
        {62, {"--- Audio CPLD ----------", menuLine("Update Audio CPLD", "acpld")},
            {menuLine("Flash Primary HDMI Chip", "prim")}},
        {58,
            {"--- Primary HDMI Chip ---------", menuLine("Flash Primary HDMI Chip", "prim"),
                menuLine("Flash Secondary HDMI Chip", "sec"), menuLine("Update Audio CPLD", "acpld")},
            {"--- Audio CPLD ----------"}},
        {40, {}, {menuLine("Update Audio CPLD", "acpld"), menuLine("Flash Primary HDMI Chip", "prim")}},
    };
    for (const auto& c : cases) {
        device("identity application " + std::to_string(c.version) + " 55 3");
        const Strings drawn = lines([&] { menus->drawFwTestMenu(); });
        EXPECT_TRUE(inOrder(drawn,
            {"Detected: ver:" + std::to_string(c.version) + " sw:55.3", "Flashwriter Test Menu",
                menuLine("Jump to App Delay (10sec)", "delay 0:255"),
                menuLine("Enable Extended Status Reporting", "ext yes|no (no)"), menuLine("Reset VRX", "reset")}))
            << testing::PrintToString(drawn);
        for (const std::string& s : c.shown) {
            EXPECT_TRUE(has(drawn, s)) << c.version << ": " << s;
        }
        for (const std::string& s : c.hidden) {
            EXPECT_FALSE(has(drawn, s)) << c.version << ": " << s;
        }
        EXPECT_EQ(drawn.back(), ">");
    }
}

TEST_F(FwTestMenuTest, OptionWordsCheckTheirArguments)
{
    start(62);
    // All rows run on one menu in this order, and accepted options stay stored. In the delay frame
    // the fourth byte is the value, so "delay 5" sends 05. "delay 256" is one above the range
    // 0:255 and is refused before anything is sent, while "delay 0" is accepted without a frame.
    const struct {
        const char* line;
        const char* printed; // "" for nothing but the prompt
        Strings sent;
    } cases[] = {
        {"i2c 33", "Error: INVALID_PARAMETER", {}},
        {"i2c", "Error: INVALID NUMBER OF PARAMETERS", {}},
        {"verify xx", "Error: INVALID_PARAMETER", {}},
        {"flash now", "Error: INVALID_PARAMETER", {}},
        {"ext maybe", "Error: INVALID_PARAMETER", {}},
        {"offset", "Error: INVALID NUMBER OF PARAMETERS", {}},
        {"delay 256", "Error: INVALID_PARAMETER", {}},
        {"delay", "Error: INVALID NUMBER OF PARAMETERS", {}},
        {"delay 0", "", {}},
        {"delay 5", "", {"04 00 CA 05 8D"}},
        {"cpu slow", "", {"04 00 CA 01 8E"}},
        {"cpu fast", "Error: INVALID_PARAMETER", {}},
        {"offset 8000", "", {}},
        {"ext yes", "", {}},
        {"jump", "", {"04 00 CA 00 8B"}},
        {"nonsense", "Error: INVALID_SELECTION", {}},
    };
    for (const auto& c : cases) {
        // Without this, a frame sent by one row would be counted again in the next row's
        // comparison.
        sim.clearLog();
        const Strings printed = type(c.line);
        if (*c.printed != '\0') {
            EXPECT_TRUE(has(printed, c.printed)) << c.line << ": " << testing::PrintToString(printed);
        } else {
            // A row with an empty text demands the prompt and nothing else, so an unexpected
            // message fails it too.
            EXPECT_EQ(printed, Strings {">"}) << c.line;
        }
        EXPECT_EQ(writes(), c.sent) << c.line;
    }
    // The stored options show in the menu.
    const Strings drawn = type("");
    // This depends on the "ext yes" row above: a fresh menu shows "(no)" in this place.
    EXPECT_TRUE(has(drawn, menuLine("Enable Extended Status Reporting", "ext yes|no (yes)")));
}

TEST_F(FwTestMenuTest, ResetPulsesTheModulesResetAndSetsTheStoredDelay)
{
    start(62);
    (void)type("delay 5");
    // "delay 5" already sent its frame once when it was typed. With the log cleared, the same
    // frame found below can only come from the reset.
    sim.clearLog();
    const Strings printed = type("reset");
    EXPECT_TRUE(inOrder(printed, {"Resetting target board", "Done with target board reset",
                                     "Setting Jump to App Timeout", ">"}))
        << testing::PrintToString(printed);
    const auto resets = vrxConfigWrites();
    // One reset is two writes of the configuration register: bit 0x04 is cleared to hold the
    // module in reset, then set to release it. The times are in microseconds, so the pulse must
    // last at least 100 ms.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].second & 0x04, 0u);
    EXPECT_NE(resets[1].second & 0x04, 0u);
    EXPECT_GE(resets[1].first - resets[0].first, 100000);
    EXPECT_EQ(writes(), Strings {"04 00 CA 05 8D"});

    // A module that is not ready a second later gets nothing.
    device("timing flashwriter 3000");
    // The delay of 5 is still stored at this point, so the empty writes() below shows that it is
    // held back because the module is late, not because there is none to send.
    sim.clearLog();
    const Strings late = type("reset");
    EXPECT_TRUE(has(late, "Target not ready #####")) << testing::PrintToString(late);
    EXPECT_EQ(writes(), Strings {});
}

TEST_F(FwTestMenuTest, TheAudioCpldUpdateCountsDownAndStrokesTheWatchdog)
{
    start(62);
    AvCtrlClass::getInstance()->setWatchdogPeriod(20);
    // An update of 2500 ms spans three one-second counts, 20, 19 and 18, and ends before 17 would
    // be printed. The watchdog is expected to be stroked once per count, hence the three writes to
    // 0x24 checked below.
    device("flashwriter cpld 2500");
    sim.clearLog();
    // The status is polled back to back for seconds, more than the
    // simulator's log keeps: the log is collected while the menu runs.
    Strings printed;
    // The menu blocks its thread until the update ends, so it runs beside the collecting loop. The
    // flag is atomic because both threads use it; `printed` is a plain object and may be read only
    // after join().
    std::atomic<bool> done {false};
    std::thread menu([&] {
        printed = type("acpld");
        done = true;
    });
    Strings log;
    long long next = 0;
    // A log line is a number, a second field and the event, split at the first two blanks: "41 900
    // i2c 1 0x24 W[8F 0A] ok" sets next to 42 and stores the text from "i2c" on. Asking from
    // `next` on fetches no entry twice, which the exact count of the watchdog strokes needs.
    const auto collect = [&] {
        for (const std::string& line : sim.must("log " + std::to_string(next))) {
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            next = std::stoll(line.substr(0, first)) + 1;
            log.push_back(line.substr(second + 1));
        }
    };
    while (!done) {
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    menu.join();
    // Entries made between the loop's last poll and the end of the menu are picked up here;
    // without this the tail of the log would be missing.
    collect();
    EXPECT_TRUE(inOrder(printed,
        {"Timeout countdown: 20 seconds", "Timeout countdown: 19 seconds", "Timeout countdown: 18 seconds", "",
            "Operation completed", "Reset board to return to normal operation", ">"}))
        << testing::PrintToString(printed);
    EXPECT_FALSE(has(printed, "Timeout countdown: 17 seconds"));
    // The filter is applied to the collected log rather than calling writes(), because the
    // simulator may have dropped the earliest entries by now, and w[0] has to be the first frame
    // of the update.
    const Strings w = fwhex::moduleWrites(log);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "04 00 CA 74 8C");
    EXPECT_EQ(std::count(log.begin(), log.end(), "i2c 1 0x24 W[8F 0A] ok"), 3);
    // SetUp() and TearDown() of this class renew the menu object but not the watchdog period, so
    // it is put back by hand.
    AvCtrlClass::getInstance()->setWatchdogPeriod(0);
}

TEST_F(FwTestMenuTest, TheAudioCpldUpdateReportsTheFlashWritersErrors)
{
    const struct {
        const char* setup;
        const char* printed;
    } cases[] = {{"flashwriter cpld 100 4", "Operation error:15"}, {"flashwriter nak-status on", "Operation error:23"}};
    start(62);
    for (const auto& c : cases) {
        device(c.setup);
        const Strings printed = type("acpld");
        EXPECT_TRUE(inOrder(printed, {c.printed, "Reset board to return to normal operation"}))
            << c.setup << ": " << testing::PrintToString(printed);
        // The fault set for one row would otherwise still be active in the next and could hide its
        // error number.
        device("flashwriter clear");
    }
}

TEST_F(FwTestMenuTest, ABoardWithoutAnAudioCpldIsNotUpdated)
{
    // Version 40 is also the one whose menu leaves the line out. The word can still be typed, and
    // must be answered without a frame to the module.
    start(40);
    const Strings printed = type("acpld");
    EXPECT_TRUE(has(printed, "Audio CPLD update not supported by this board/software"));
    EXPECT_EQ(writes(), Strings {});
}

} // namespace

namespace {

TEST_F(FwTestMenuTest, DownloadsWaitForAnXmodemSenderThatIsNotThere)
{
    // "flash" without an argument takes the XMODEM path. With nobody sending, the receiver has to
    // give up by itself and return to the prompt, or this call would not come back.
    start(62);
    const Strings printed = type("flash");
    EXPECT_TRUE(inOrder(printed, {"Performing hardware reset",
                                     "Start sending file via XModem 1K protocol. You have 60 seconds to start xfer.",
                                     "Download completed:NO", "updateViaFlashwriter error:NOT DEFINED at step:10", ">"}))
        << testing::PrintToString(printed);
}

} // namespace
