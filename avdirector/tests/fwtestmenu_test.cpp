// The flash-writer test menu in process on the unit's simulated board (the
// board discovered: the module's reset and the watchdog go through the
// power microcontroller): what it draws for each module version, its
// option words, the reset, and the audio CPLD update. Runs in the sandbox.
#include "AvCtrl.h"
#include "FwHex.h"
#include "MainApp.h"
#include "StdoutCapture.h"
#include "UnitBoard.h"
#include "VrxMenusFixture.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using fwhex::moduleWrites;
using fwhex::Strings;
using vrxmenus::has;
using vrxmenus::inOrder;
using vrxmenus::linesOf;

class FwTestMenuTest : public UnitBoard {
protected:
    void SetUp() override
    {
        UnitBoard::SetUp();
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize();
        VrxDeviceClass::getInstance()->set_i2c_address(AVXIO_I2C_ADDRESS_1);
        delete MainAppClass::getInstance();
        menus = MainAppClass::getInstance();
        sim.clearLog();
    }
    void TearDown() override
    {
        delete MainAppClass::getInstance();
        UnitBoard::TearDown();
    }

    void device(const std::string& command) { sim.must("device 1 0x5C " + command); }

    // The menus started on a module of `version`, the test menu current.
    void start(unsigned version)
    {
        device("identity application " + std::to_string(version) + " 55 3");
        (void)lines([&] {
            menus->initialize();
            menus->enterFwTestMenu();
        });
        sim.clearLog();
    }

    Strings lines(const std::function<void()>& action)
    {
        const std::string trace = "/tmp/fwmenu-trace-" + std::to_string(getpid());
        EXPECT_EQ(qelTrace_init(trace.c_str()), 0);
        action();
        qelTrace_term();
        const std::string raw = readFile(trace.c_str());
        std::filesystem::remove(trace);
        return linesOf(raw);
    }

    Strings type(const std::string& line)
    {
        return lines([&] {
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            menus->processFwTestInput(text.data());
        });
    }

    Strings moduleWritesNow() { return moduleWrites(sim.log("i2c 1 0x5C ")); }

    // Register 0x8B writes to the power microcontroller, with their times
    // in microseconds.
    std::vector<std::pair<long long, unsigned>> resetWrites()
    {
        std::vector<std::pair<long long, unsigned>> out;
        for (const std::string& line : sim.must("log")) {
            const std::size_t first = line.find(' ');
            const std::size_t second = line.find(' ', first + 1);
            const std::string text = line.substr(second + 1);
            if (text.rfind("i2c 1 0x24 W[8B ", 0) == 0) {
                const std::string time = line.substr(first + 1, second - first - 1);
                const std::size_t dot = time.find('.');
                out.emplace_back(std::stoll(time.substr(0, dot)) * 1000000 + std::stoll(time.substr(dot + 1)),
                    std::stoul(text.substr(16, 2), nullptr, 16));
            }
        }
        return out;
    }

    MainAppClass* menus = nullptr;
};

std::string menuLine(const char* label, const char* command)
{
    char text[80];
    (void)std::snprintf(text, sizeof text, "%40s: %s", label, command);
    return text;
}

TEST_F(FwTestMenuTest, DrawsTheSectionsOfTheModuleVersion)
{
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
        sim.clearLog();
        const Strings printed = type(c.line);
        if (*c.printed != '\0') {
            EXPECT_TRUE(has(printed, c.printed)) << c.line << ": " << testing::PrintToString(printed);
        } else {
            EXPECT_EQ(printed, Strings {">"}) << c.line;
        }
        EXPECT_EQ(moduleWritesNow(), c.sent) << c.line;
    }
    // The stored options show in the menu.
    const Strings drawn = type("");
    EXPECT_TRUE(has(drawn, menuLine("Enable Extended Status Reporting", "ext yes|no (yes)")));
}

TEST_F(FwTestMenuTest, ResetPulsesTheModulesResetAndSetsTheStoredDelay)
{
    start(62);
    (void)type("delay 5");
    sim.clearLog();
    const Strings printed = type("reset");
    EXPECT_TRUE(inOrder(printed, {"Resetting target board", "Done with target board reset",
                                     "Setting Jump to App Timeout", ">"}))
        << testing::PrintToString(printed);
    const auto resets = resetWrites();
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].second & 0x04, 0u);
    EXPECT_NE(resets[1].second & 0x04, 0u);
    EXPECT_GE(resets[1].first - resets[0].first, 100000);
    EXPECT_EQ(moduleWritesNow(), Strings {"04 00 CA 05 8D"});

    // A module that is not ready a second later gets nothing.
    device("timing flashwriter 3000");
    sim.clearLog();
    const Strings late = type("reset");
    EXPECT_TRUE(has(late, "Target not ready #####")) << testing::PrintToString(late);
    EXPECT_EQ(moduleWritesNow(), Strings {});
}

TEST_F(FwTestMenuTest, TheAudioCpldUpdateCountsDownAndStrokesTheWatchdog)
{
    start(62);
    AvCtrlClass::getInstance()->setWatchdogPeriod(20);
    device("flashwriter cpld 2500");
    sim.clearLog();
    const Strings printed = type("acpld");
    EXPECT_TRUE(inOrder(printed,
        {"Timeout countdown: 20 seconds", "Timeout countdown: 19 seconds", "Timeout countdown: 18 seconds", "",
            "Operation completed", "Reset board to return to normal operation", ">"}))
        << testing::PrintToString(printed);
    EXPECT_FALSE(has(printed, "Timeout countdown: 17 seconds"));
    const Strings w = moduleWritesNow();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "04 00 CA 74 8C");
    EXPECT_EQ(sim.log("i2c 1 0x24 W[8F 0A]").size(), 3u);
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
        device("flashwriter clear");
    }
}

TEST_F(FwTestMenuTest, ABoardWithoutAnAudioCpldIsNotUpdated)
{
    start(40);
    const Strings printed = type("acpld");
    EXPECT_TRUE(has(printed, "Audio CPLD update not supported by this board/software"));
    EXPECT_EQ(moduleWritesNow(), Strings {});
}

} // namespace

namespace {

TEST_F(FwTestMenuTest, DownloadsWaitForAnXmodemSenderThatIsNotThere)
{
    start(62);
    const Strings printed = type("flash");
    EXPECT_TRUE(inOrder(printed, {"Performing hardware reset",
                                     "Start sending file via XModem 1K protocol. You have 60 seconds to start xfer.",
                                     "Download completed:NO", "updateViaFlashwriter error:NOT DEFINED at step:10", ">"}))
        << testing::PrintToString(printed);
}

} // namespace
