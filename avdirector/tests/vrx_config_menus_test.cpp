// The VRX service menus' configuration menus end to end: keys typed on a
// pseudo-terminal, the frames the simulated VRX module received (its log
// is the wire), the lines printed. The module is model 62 with application
// 55.3 and flash writer 5.6, four inputs and two outputs, single path.
#include "BoardLog.h"
#include "StdoutCapture.h"
#include "VrxMenusFixture.h"

#include "AvCtrl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vrxmenus;

namespace {

// The three refusals are told apart on purpose: "input 5" is a bad value, "input 1 2" a bad count,
// and "cecs" no command of the menu. A word that is not a number can count as a missing one, so
// "input one" gets the count error, not the parameter error.
const std::string kInvalidParameter = "Error: INVALID_PARAMETER";
const std::string kInvalidNumber = "Error: INVALID NUMBER OF PARAMETERS";
const std::string kInvalidSelection = "Error: INVALID_SELECTION";

// The bytes of every frame the module received, reads and writes, in order.
Strings framesOf(const Strings& wire)
{
    Strings out;
    for (const std::string& line : wire) {
        // A read starts with a write of its request, so taking the lines with "W[" picks up reads
        // and writes alike, while other log lines fall away.
        if (line.rfind(kModule + "W[", 0) != 0) {
            continue;
        }
        // The 2 skips "W["; the slice then runs up to the closing bracket. The bytes stay as text,
        // so the tests compare strings such as "04 00 CA 0B 01", where the first byte counts those
        // after it.
        const std::size_t begin = kModule.size() + 2;
        out.push_back(line.substr(begin, line.find(']', begin) - begin));
    }
    return out;
}

// Shared driver for the menu tests: a test opens a menu with enter(), types with run(), then looks
// at frames() for what that line put on the wire. Menu state lives on between lines within a test,
// so the order of commands matters.
class ConfigMenus : public VrxMenusTest {
protected:
    ConfigMenus() = default;
    explicit ConfigMenus(const std::vector<std::string>& board)
        : VrxMenusTest(board)
    {
    }

    void SetUp() override
    {
        // The base set-up comes first because beforeStart() talks to the board, and startModule()
        // last so that the menus meet the module as beforeStart() left it. The hook is called here
        // and not in the constructor, where a derived override would not yet be reached.
        VrxMenusTest::SetUp();
        beforeStart();
        startModule();
    }
    // What a fixture sets on the board before the menus meet the module.
    virtual void beforeStart() {}

    // The menu entered with `word` from the main menu, the log cleared.
    void enter(const std::string& word)
    {
        (void)printed([&] {
            // Going back to the main menu first makes the word a main-menu command whatever menu
            // was current before. The traffic of the change is dropped, so a test that needs those
            // frames has to open the menu by hand.
            menus->setCurrentMenu(MenuList_MAIN);
            type(word + "\r");
        });
        sim.clearLog();
    }

    // Types one line; what it printed, and the frames it sent.
    Strings run(const std::string& line)
    {
        // Clearing before the line is typed ties the log to this one command. frames() must
        // therefore be read before the next run(), which wipes it.
        sim.clearLog();
        return lines([&] { type(line + "\r"); });
    }
    Strings frames() { return framesOf(wire()); }

    // Each line refused with `error`, nothing sent.
    void refused(const Strings& lines_, const std::string& error)
    {
        for (const std::string& line : lines_) {
            SCOPED_TRACE(line);
            // The text is looked for among the printed lines, not compared with all of them, since
            // the echo and prompt are there too. The empty frame list is the stronger half: a
            // refusal must come before anything is sent.
            const Strings out = run(line);
            EXPECT_TRUE(has(out, error)) << ::testing::PrintToString(out);
            EXPECT_TRUE(frames().empty()) << ::testing::PrintToString(frames());
        }
    }
};

// One line's frames, exactly.
struct Sends {
    // An empty frames list is a check too: the command must send nothing, as with "outport 2" in
    // the diagnostics menu.
    const char* line;
    Strings frames;
};

// ------------------------------------------------------------- main menu

TEST_F(ConfigMenus, PowerModeGatesTheConfigurationMenus)
{
    Strings out = lines([&] { menus->setCurrentMenu(MenuList_MAIN); });
    EXPECT_TRUE(has(out, "VRX-VAZ MAIN MENU"));
    EXPECT_TRUE(has(out, std::string(12, ' ') + "System Config Menu: sys"));

    out = run("power deepsleep");
    EXPECT_TRUE(has(out, "Deep Sleep standby modes not supported on ZIDU.")) << ::testing::PrintToString(out);
    EXPECT_TRUE(frames().empty()) << ::testing::PrintToString(frames());
    // With the module not powered on, the words that open the other menus are treated as unknown
    // commands, although they are valid words once "power on" has run.
    refused({"sys", "in", "out", "alert", "mon", "diag"}, kInvalidSelection);

    out = run("power on");
    EXPECT_EQ(frames(), (Strings {"04 0B C2 00 04", "04 0A CA 00 04"}));
    out = run("sys");
    EXPECT_TRUE(has(out, "System Configuration Menu")) << ::testing::PrintToString(out);
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_SYS_CONFIG);
}

TEST_F(ConfigMenus, MainMenuSelectsInputs)
{
    (void)lines([&] { menus->setCurrentMenu(MenuList_MAIN); });
    // An input goes on the wire as 8 plus its number, so "input 4" sends 0C, while 0 has its own
    // code FE. For "minput" the second byte names the output: 10 for output 1 and 12 for output 2,
    // so "minput 2 3" gives 12 and 0B.
    const Sends cases[] = {
        {"input 0", {"04 00 CA FE 01"}},
        {"input 4", {"04 00 CA 0C 01"}},
        {"minput 2 3", {"04 12 CA 0B BC"}},
        {"mi 1 4", {"04 10 CA 0C BC"}},
        {"mi2 1", {"04 12 CA 09 BC"}},
        {"tp", {"04 00 CA FD 01"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        (void)run(c.line);
        EXPECT_EQ(frames(), c.frames);
    }
    refused({"input 5", "minput 3 1", "minput 1 5", "mi1 0", "intest 999", "intest 43200001", "intest on",
                "status inputs", "power nap"},
        kInvalidParameter);
    refused({"input", "input 1 2", "input one", "minput 1", "status"}, kInvalidNumber);
    refused({"mtp 1", "cecs"}, kInvalidSelection);

    const Strings out = run("intest 1000");
    // The first input is selected at once, when the command is typed; the timer event checked
    // below is for the steps that follow.
    EXPECT_TRUE(inOrder(out, {"Input change test started", "Selecting input:HDMI:1 "})) << ::testing::PrintToString(out);
    EXPECT_EQ(frames(), Strings {"04 00 CA 09 01"});
    EXPECT_TRUE(EventTimerClass::getInstance()->isEventInQueue(AppEvent_INPUT_TEST_TIMEOUT, 0, 0));
    EXPECT_TRUE(has(run("intest off"), "Input change test terminated"));
}

// ------------------------------------------------------------ input menu

TEST_F(ConfigMenus, InputMenuSendsItsSettings)
{
    enter("in");
    // Input numbers are coded as on the main menu, so "tglhpd 2" sends 0A, and the queued hot-plug
    // event checked after the loop carries that same 0x0A. For "amute" the top bit is the switch:
    // 1 gives 81, 0 gives 01.
    const Sends cases[] = {
        {"tglhpd 2", {"04 00 CA 0A F9"}},
        {"amute 1 spkt", {"04 00 CA 81 DE"}},
        {"amute 0 spkt", {"04 00 CA 01 DE"}},
        {"freerun on", {"04 00 CA 01 1F"}},
        {"eq hi", {"04 00 CA 05 9A"}},
        {"noa_is_pcmp off", {"04 00 CA 00 DD"}},
        {"chsts on", {"04 00 CA 01 1E"}},
        {"input 3", {"04 00 CA 0B 01"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        (void)run(c.line);
        EXPECT_EQ(frames(), c.frames);
    }
    // The main loop raises the hot-plug line again after 750 ms.
    EXPECT_TRUE(EventTimerClass::getInstance()->isEventInQueue(AppEvent_HPD_HI, 0, 0x0A));

    // Five is refused because the module has four inputs. The lower end differs by command:
    // "tglhpd 0" is refused here, but "term 0 on" is accepted and changes nothing.
    refused({"tglhpd 0", "tglhpd 5", "amute 2 spkt", "amute 1 pkt", "freerun maybe", "eq mid", "term 5 on",
                "term 2 of"},
        kInvalidParameter);
    refused({"tglhpd", "freerun", "term 2"}, kInvalidNumber);
    refused({"fast on"}, kInvalidSelection); // no fast switching on this module
}

TEST_F(ConfigMenus, TerminationChangesOneInputsBit)
{
    // A known starting mask is needed because "term" reads the mask, changes one bit and writes it
    // back. Input n is bit n-1: from 0x0001, "term 3 on" gives 0x0005, then "term 1 off" clears
    // bit 0 and leaves 0x0004.
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_input_term_ctrl(0x0001), ErrorCode_NO_ERROR);
    enter("in");
    (void)run("term 3 on");
    EXPECT_EQ(frames(), (Strings {"04 00 C3 9C 00", "06 00 CB 9C 00 05 00"}));
    (void)run("term 1 off");
    EXPECT_EQ(frames(), (Strings {"04 00 C3 9C 00", "06 00 CB 9C 00 04 00"}));
    // Below 1 names no input: the mask goes back as it was.
    (void)run("term 0 on");
    EXPECT_EQ(frames(), (Strings {"04 00 C3 9C 00", "06 00 CB 9C 00 04 00"}));
}

// ----------------------------------------------------------- output menu

TEST_F(ConfigMenus, OutputMenuImplementsTheAudioRecord)
{
    enter("out");
    // These lines only fill the record held by the menu. Nothing may reach the module until
    // "implement" sends the record as a whole.
    for (const char* line : {"outport 2", "auxcc 8", "cswl 17"}) {
        EXPECT_FALSE(has(run(line), kInvalidParameter)) << line;
        EXPECT_TRUE(frames().empty()) << line;
    }
    (void)run("implement");
    const Strings sent = frames();
    ASSERT_EQ(sent.size(), 21U) << ::testing::PrintToString(sent);
    // The last frame is left out because it is the go item 7F, which must follow the whole record.
    // The other twenty are zero except two: "auxcc 8" is sent as the count less one, 07, and "cswl
    // 17" as the code 0C.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        const bool set = sent[i] == "04 00 CA 07 69" || sent[i] == "04 00 CA 0C 7B";
        EXPECT_TRUE(set || sent[i].rfind("04 00 CA 00 ", 0) == 0) << sent[i];
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), "04 00 CA 07 69"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "04 00 CA 0C 7B"), sent.end());
    EXPECT_EQ(sent.back(), "04 00 CA 00 7F");

    // "outport 2" still holds from above, hence the 12 in these frames. Negative values are two's
    // complement, so -5 is FB, and wider values go low byte first: 300 is 0x012C, sent as 2C 01.
    const Sends cases[] = {
        {"tmdsds -5", {"04 12 CA FB A9"}},
        {"edid", {"08 00 CC D4 00 02 01 00 00"}},
        {"videomode 422", {"04 12 CA 03 05"}},
        {"videomode 444", {"04 12 CA 02 05"}},
        {"videomode auto", {"04 12 CA 00 05"}},
        {"f5v yes", {"04 12 CA 01 C1"}},
        {"tmdsfreq 300", {"06 12 CB A4 00 2C 01"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        (void)run(c.line);
        EXPECT_EQ(frames(), c.frames);
    }
    // Several of these sit one step past an accepted value: "tmdsds -5", "auxcc 8" and "tmdsfreq
    // 300" pass, while -6, 9 and 301 do not.
    refused({"outport 3", "outport 0", "auxcc 9", "auxcc 1", "tmdsds 5", "tmdsds -6", "cswl 25", "freq 100",
                "tmdsfreq 301", "videomode 420"},
        kInvalidParameter);
    refused({"auxcc", "freq", "cscat x"}, kInvalidNumber);
}

TEST_F(ConfigMenus, MultiPathImplementSendsTheRecordAsOneBlockWithoutGoItem)
{
    // The main menu learns the mode from the module.
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_multipath_config(1), ErrorCode_NO_ERROR);
    enter("out");
    // The expected block below holds only in this mode, so the test stops here if the menu did not
    // pick it up on entry.
    ASSERT_TRUE(menus->_avxioMultiPathModeActive);
    (void)run("outport 2");
    (void)run("auxcc 8");
    (void)run("implement");
    const Strings sent = frames();
    ASSERT_EQ(sent.size(), 1U) << ::testing::PrintToString(sent);
    // Page 0x10 (output 1's record: "outport" keeps it in multi-path mode),
    // offset 0x100, 32 bytes; the auxiliary channel count is byte 9.
    std::string record = "28 06 CD 10 00 00 01 20 00";
    // The header announces 0x20 data bytes, and its leading 28 is those 32 plus the eight header
    // bytes after the count. Byte 9 is 07 because the channel count is sent less one, as in single
    // path.
    for (int i = 0; i < 32; ++i) {
        record += i == 9 ? " 07" : " 00";
    }
    EXPECT_EQ(sent[0], record);
}

// ---------------------------------------------------------- monitor menu

TEST_F(ConfigMenus, MonitorMenuChoosesTheOverCurrentPrintsOfBothOutputs)
{
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_alert_config(0x03000000), ErrorCode_NO_ERROR);
    // The menu is opened by hand because enter() would clear the log, and the read of the alert
    // mask made on entry is what has to be seen.
    sim.clearLog();
    (void)printed([&] {
        menus->setCurrentMenu(MenuList_MAIN);
        type("mon\r");
    });
    EXPECT_EQ(framesOf(wire()).back(), "04 00 C4 04 00");
    device("status 0x11 0x09 1");
    device("status 0x13 0x09 1");
    // Events go straight to the handler without any keys typed, so the captured lines hold no echo
    // or prompt and can be compared exactly.
    const auto events = [&] {
        return lines([&] {
            (void)menus->handleEvent(AppEvent_AVXIO_OUTPUT_1_CHG, 0, 0x08, nullptr);
            (void)menus->handleEvent(AppEvent_AVXIO_OUTPUT_2_CHG, 0, 0x08, nullptr);
        });
    };
    const Strings both = {"OutOC1: OverCurrent:FAULT!!", "OutOC2: OverCurrent:FAULT!!"};
    EXPECT_EQ(events(), both);
    EXPECT_FALSE(has(run("output ovc off"), kInvalidParameter));
    // One "output ovc" switch covers both outputs: off silences the two events together, and on
    // brings both lines back.
    EXPECT_EQ(events(), Strings {});
    (void)run("output ovc on");
    EXPECT_EQ(events(), both);

    Strings out = run("show");
    EXPECT_TRUE(has(out, "    Output OVC Event: On")) << ::testing::PrintToString(out);
    refused({"output hdcp on", "output ovc maybe", "alert yes"}, kInvalidParameter);
    refused({"output ovc", "alert"}, kInvalidNumber);
    (void)run("alert off");
    // The over-current print was last switched on, so silence here shows that "alert off"
    // overrides the single switches.
    EXPECT_EQ(events(), Strings {});
}

// ----------------------------------------------------------- system menu

TEST_F(ConfigMenus, SystemMenuSendsItsSettings)
{
    enter("sys");
    // From 50 to 300 the LED value is sent less 49, so 50 becomes 01 and 300 becomes FB, which
    // just fits one byte; 0 is sent as 00. That is why 49 and 301 are refused below. "dp1" shows a
    // 32-bit value going low byte first.
    const Sends cases[] = {
        {"led 50", {"04 00 CA 01 28"}},
        {"led 300", {"04 00 CA FB 28"}},
        {"led 0", {"04 00 CA 00 28"}},
        {"ar ep", {"04 00 CA 06 10"}},
        {"ar passthru", {"04 00 CA 03 10"}},
        {"xo2", {"04 00 CA 03 FA"}},
        {"xmd", {"04 00 CA 06 FA"}},
        {"rptr both", {"04 00 CA 00 13"}},
        {"mclk 512x", {"04 00 CA 05 30"}},
        {"dp1 0x12345678", {"08 00 CC F0 00 78 56 34 12"}},
        {"is", {"04 00 CA 00 17"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        (void)run(c.line);
        EXPECT_EQ(frames(), c.frames);
    }
    refused({"led 49", "led 301", "led -1", "ar loud", "mclk 64x", "sd 5 n n n"}, kInvalidParameter);
    refused({"sd 1 n n", "led", "dp1"}, kInvalidNumber);
    // The output count is changed in the menus alone, not on the module. "rptr both", accepted in
    // the list above, then stops being a command at all instead of being a bad value.
    menus->_avxioNumOutputs = 1;
    refused({"rptr both", "multipath on"}, kInvalidSelection);
}

// ---------------------------------------------------------- EDID menu

TEST_F(ConfigMenus, EdidMenuSendsTheParsedRecordAndRefusesBadValues)
{
    enter("edid");
    // The timings are gathered in the menu's own record; "send" is what puts them on the wire.
    for (const char* line : {"clear", "addvideo 16", "addvideo 287"}) {
        EXPECT_FALSE(has(run(line), kInvalidParameter)) << line;
    }
    // The parsed record goes as block writes; the polls of the bulk
    // channel between them vary.
    const auto blocks = [&] {
        Strings out;
        for (const std::string& f : frames()) {
            // The first two characters are the length and vary from block to block, so the
            // comparison starts after them. The size check must come first, because compare()
            // throws when its start lies beyond the end of the string.
            if (f.size() > 8 && f.compare(2, 6, " 06 CD") == 0) {
                out.push_back(f);
            }
        }
        return out;
    };
    Strings out = run("send");
    EXPECT_TRUE(has(out, "Load EDID using current EDID APIs")) << ::testing::PrintToString(out);
    const Strings first = blocks();
    ASSERT_EQ(first.size(), 4U) << ::testing::PrintToString(first);
    // Section 1, the timing map: codes 16 and 287 alone.
    const std::string section1 = "30 06 CD 03 00 10 00 28 00 ";
    ASSERT_EQ(first[0].rfind(section1, 0), 0U) << first[0];
    // Timing code n is bit n%8 of byte n/8. Code 16 is bit 0 of byte 2, giving 01, and code 287 is
    // bit 7 of byte 35, giving 80. The loop fills bytes 3 to 39, since the header announces 0x28
    // bytes.
    std::string map = "00 00 01";
    for (int i = 3; i < 40; ++i) {
        map += i == 35 ? " 80" : " 00";
    }
    EXPECT_EQ(first[0].substr(section1.size()), map);
    const auto blockWith = [&](const std::string& header) {
        // Blocks are counted by content, not position, so these bytes may sit in whichever block
        // holds them but must not appear in two.
        return std::count_if(first.begin(), first.end(),
            [&](const std::string& f) { return f.find(header) != std::string::npos; });
    };
    EXPECT_EQ(blockWith("02 28 80 01 01"), 1) << ::testing::PrintToString(first);
    EXPECT_EQ(blockWith("02 A0 80 00 01"), 1) << ::testing::PrintToString(first);

    // 601 is refused here, while 301 is accepted on this menu though not on the output menu: the
    // two "tmdsfreq" commands have different limits.
    refused({"addvideo 288", "clearvideo 256", "mfryear 2051", "tmdsfreq 601", "desc 1 pcm 2 80 7",
                "desc 21 pcm 2 7 7", "desc 1 wav 2 7 7", "sdesc 21 aac", "mfrpnpid ABCD", "procpath 2"},
        kInvalidParameter);
    refused({"desc 1 pcm 2 7", "addvideo", "swap"}, kInvalidNumber);
    (void)run("send");
    // Sending again and getting the same blocks proves that the refused lines left no trace in the
    // record, which a refusal message alone would not show.
    EXPECT_EQ(blocks(), first);

    // Unlike the record's fields, this setting is sent at once, without "send". A value with bit
    // 15 set is turned down with its own message and not one of the common errors.
    out = run("enhfvsdb 0x8000");
    EXPECT_TRUE(has(out, "EDID HDMI Forum Support not set due to MSB being set")) << ::testing::PrintToString(out);
    EXPECT_TRUE(frames().empty());
    out = run("enhfvsdb 3");
    EXPECT_TRUE(has(out, "EDID HDMI Forum Support set to: 0x0003")) << ::testing::PrintToString(out);
    EXPECT_EQ(frames(), Strings {"06 00 CB BE 00 03 00"});
}

TEST_F(ConfigMenus, EdidSubPagesTakeEveryCommandAndReturnToTheMainPage)
{
    enter("edid");
    Strings out = run("a");
    EXPECT_TRUE(has(out, "EDID Configuration Menu - Audio SubMenu")) << ::testing::PrintToString(out);
    // The speaker bytes are offered only while audio is in use, so the same page is checked before
    // and after "useaudio yes".
    EXPECT_FALSE(has(out, std::string(16, ' ') + "Speaker 1st byte: spkr1 0x00:0xff"));
    (void)run("useaudio yes");
    // An empty line prints the current page again, which shows the option that has just appeared.
    out = run("");
    EXPECT_TRUE(has(out, std::string(16, ' ') + "Speaker 1st byte: spkr1 0x00:0xff")) << ::testing::PrintToString(out);
    // A main-page command on a sub-page: taken, no prompt.
    out = run("procpath 1");
    EXPECT_EQ(out, (Strings {"procpath 1", "Processing path set to: 1"}));
    // Leaving goes one level at a time: the first "x" returns from the sub-page to the main EDID
    // page, and only the second returns to the main menu.
    out = run("x");
    EXPECT_TRUE(has(out, "EDID Settings Apply To Processing Path: 1")) << ::testing::PrintToString(out);
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_EDID_CONFIG);
    refused({"Show"}, kInvalidSelection);
    (void)run("x");
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_MAIN);
}

class LegacyEdid : public ConfigMenus {
protected:
    // The release has to be in place before the menus start the module, because it decides which
    // way "send" works.
    void beforeStart() override { device("identity application 62 45 3"); }
};

TEST_F(LegacyEdid, ReleaseBelow46SendsFieldByField)
{
    enter("edid");
    for (const char* line : {"clear", "name Den", "mfryear 1990", "tmdsfreq 301"}) {
        EXPECT_FALSE(has(run(line), kInvalidParameter)) << line;
    }
    const Strings out = run("send");
    EXPECT_TRUE(has(out, "Load EDID using legacy EDID APIs")) << ::testing::PrintToString(out);
    // The expected list is built in sending order: one flags word, then 80 descriptor bytes at
    // items 04 to 53 (twenty descriptors of four bytes), then three single items. That makes the
    // 84 frames compared below.
    Strings want = {"06 02 CB 7E 00 01 00"};
    for (unsigned char item = 0x04; item <= 0x53; ++item) {
        want.push_back("04 02 CA 00 " + hexList(&item, 1));
    }
    for (const char* frame : {"04 02 CA 00 00", "04 02 CA 00 01", "04 02 CA 00 02"}) {
        want.emplace_back(frame);
    }
    const Strings sent = frames();
    ASSERT_EQ(sent.size(), 97U) << ::testing::PrintToString(sent);
    // The 97 frames are checked in slices: 84, then one text block, five frames, one text block
    // and six frames. A field added to the sequence shifts the later indexes. The text blocks are
    // matched by prefix so that the value of the pad byte does not matter.
    EXPECT_EQ(Strings(sent.begin(), sent.begin() + 84), want);
    // The empty identifier and name go as one zero byte and a pad.
    EXPECT_EQ(sent[84].rfind("0A 06 CD 02 00 60 00 01 00 00", 0), 0U) << sent[84];
    // "Den" goes with its closing zero, so four bytes are announced. The year 1990 is where EDID
    // starts counting, so it goes as zero.
    const Strings middle = {"06 02 CB 64 00 00 00", "08 02 CC 66 00 00 00 00 00", "04 02 CA 00 6A",
        "04 02 CA 00 6B", "0C 06 CD 02 00 80 00 04 00 44 65 6E 00"};
    EXPECT_EQ(Strings(sent.begin() + 85, sent.begin() + 90), middle);
    EXPECT_EQ(sent[90].rfind("0A 06 CD 02 00 90 00 01 00 00", 0), 0U) << sent[90];
    // 301 is 0x012D, sent as 2D 01; at 300 this same frame carries zero, as the next test shows.
    // The item FF comes last, after all the fields.
    const Strings tail = {"06 02 CB 70 00 00 00", "06 02 CB 76 00 00 00", "06 02 CB 72 00 00 00",
        "06 02 CB 78 00 00 00", "06 02 CB A0 00 2D 01", "04 02 CA 00 FF"};
    EXPECT_EQ(Strings(sent.begin() + 91, sent.end()), tail);
}

TEST_F(LegacyEdid, DescriptorsNumberedFromOneOnTheConsoleGoFromZeroOnTheWire)
{
    enter("edid");
    // Descriptor n starts at item 4 + 4(n-1): number 2 at 08 and number 20 at 50. The descriptor's
    // "1e" and "c0" are read as hexadecimal without a prefix. The short form "sdesc" gives only
    // the format, and the menu fills in the rest.
    for (const char* line : {"clear", "desc 2 dts 6 1e c0", "sdesc 20 mp3", "useaudio yes", "tmdsfreq 300"}) {
        EXPECT_FALSE(has(run(line), kInvalidParameter)) << line;
    }
    (void)run("sendl");
    const Strings sent = frames();
    ASSERT_EQ(sent.size(), 97U);
    EXPECT_EQ(sent[0], "06 02 CB 7E 00 05 00");
    // The flags word is frame 0 and item 04 is frame 1, so item k is frame k-3: item 08 is frame 5
    // and item 50, decimal 80, is frame 77.
    EXPECT_EQ(Strings(sent.begin() + 5, sent.begin() + 9),
        (Strings {"04 02 CA 07 08", "04 02 CA 06 09", "04 02 CA 1E 0A", "04 02 CA C0 0B"}));
    EXPECT_EQ(Strings(sent.begin() + 77, sent.begin() + 81),
        (Strings {"04 02 CA 04 50", "04 02 CA 06 51", "04 02 CA 07 52", "04 02 CA 50 53"}));
    EXPECT_EQ(sent[95], "06 02 CB A0 00 00 00") << "300 MHz needs no HDMI Forum rate";
    // Cleared again, the descriptor goes as zeros.
    (void)run("cleardesc 2");
    (void)run("sendl");
    EXPECT_EQ(frames()[5], "04 02 CA 00 08");
}

// ------------------------------------------------- alert and diagnostics

TEST_F(ConfigMenus, AlertMenuSetsTheModulesAlertMask)
{
    enter("alert");
    // The lines build on one another, so their order matters. From 0x0300027E, "input pkt on" sets
    // 0x80, "cec off" clears 0x40, and "output 1 off" clears bit 24, ending at 0x020002BE.
    const Sends cases[] = {
        {"example", {"08 00 CC 04 00 7E 02 00 03"}},
        {"input pkt on", {"08 00 CC 04 00 FE 02 00 03"}},
        {"cec off", {"08 00 CC 04 00 BE 02 00 03"}},
        {"output 1 off", {"08 00 CC 04 00 BE 02 00 02"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        (void)run(c.line);
        EXPECT_EQ(frames(), c.frames);
    }
    refused({"invideo 3d4k on", "input pkt maybe", "ready yes"}, kInvalidParameter);
    refused({"cec on off", "input pkt", "ready"}, kInvalidNumber);
    const Strings out = run("get");
    // The mask read back is the one left by the last accepted command, so the refused lines in
    // between did not change it.
    EXPECT_TRUE(has(out, "            Raw Data: 0x020002be")) << ::testing::PrintToString(out);
}

TEST_F(ConfigMenus, DiagnosticsMenuSendsEachMaskWithItsArea)
{
    enter("diag");
    // A command sends the mask first and then the area it belongs to. Masks are kept per area
    // between lines: "llo 2" leaves 0x02002332, and the later "output video rec" adds 0x0400 to
    // it, giving 0x02002732. Moving or removing a line can change the frames expected after it.
    const Sends cases[] = {
        {"main cec min", {"08 00 CC F4 00 00 00 00 08", "04 00 CA 0C F8"}},
        {"main cec detail", {"08 00 CC F4 00 00 00 00 0C", "04 00 CA 0C F8"}},
        {"main cec min", {"08 00 CC F4 00 00 00 00 0C", "04 00 CA 0C F8"}}, // raising keeps DETAILED
        {"main cec loud", {"08 00 CC F4 00 00 00 00 0C", "04 00 CA 0C F8"}}, // another level resends
        {"main off", {"08 00 CC F4 00 00 00 00 00", "04 00 CA 0C F8"}},
        {"hob rec", {"08 00 CC F4 00 70 00 00 00", "04 00 CA 0A F8"}},
        {"type short", {}},
        {"lli 4", {"08 00 CC F4 00 32 22 00 03", "04 00 CA 03 F8"}},
        {"outport 2", {}},
        {"llo 2", {"08 00 CC F4 00 32 23 00 02", "04 00 CA 07 F8"}},
        {"type long", {}},
        {"edid detail", {"08 00 CC F4 00 30 00 00 00", "04 00 CA 0B F8"}},
        {"edid min", {"08 00 CC F4 00 30 00 00 00", "04 00 CA 0B F8"}},
        {"output video rec", {"08 00 CC F4 00 32 27 00 02", "04 00 CA 07 F8"}},
    };
    for (const Sends& c : cases) {
        SCOPED_TRACE(c.line);
        const Strings out = run(c.line);
        EXPECT_EQ(frames(), c.frames) << ::testing::PrintToString(out);
    }
    EXPECT_EQ(run("type short"), (Strings {"type short", ">"}));
    Strings out = run("lli 4");
    EXPECT_TRUE(has(out, "basic + packet details")) << ::testing::PrintToString(out);
    // The "type" setting decides how the same words are read. In the short form "main" takes a
    // number, so "main 8" is a bad value and "main cec min" has the wrong count; in the long form
    // it takes names, and the same command is valid.
    refused({"lli 7", "llo -1", "main 8"}, kInvalidParameter);
    refused({"main cec min", "lli"}, kInvalidNumber);
    refused({"hob min"}, kInvalidSelection);
    (void)run("type long");
    refused({"main hdcp min"}, kInvalidParameter);
    refused({"main detail", "edid"}, kInvalidNumber);

    // "all" with another word keeps the masks and still sends all nine.
    (void)run("all maybe");
    const Strings sent = frames();
    ASSERT_EQ(sent.size(), 18U);
    const Strings areas = {"04 00 CA 0C F8", "04 00 CA 0B F8", "04 00 CA 0D F8", "04 00 CA 03 F8", "04 00 CA 06 F8",
        "04 00 CA 07 F8", "04 00 CA 08 F8", "04 00 CA 09 F8", "04 00 CA 0A F8"};
    // Eighteen frames are nine pairs, mask at even and area at odd positions. The EDID area is
    // second in the list, so its mask is frame 2.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        EXPECT_EQ(sent[2 * i + 1], areas[i]);
    }
    EXPECT_EQ(sent[1 * 2 + 0], "08 00 CC F4 00 30 00 00 00"); // EDID as it was
}

// ------------------------------------------------------- demonstration

// The unit's board: the module reset through the power microcontroller.
class Demonstration : public ConfigMenus {
protected:
    Demonstration()
        : ConfigMenus(boardsim::BoardSimProcess::boardFile("unit"))
    {
    }

    void beforeStart() override
    {
        // The start-up messages are captured and thrown away so that they do not clutter the
        // test's output.
        StdoutCapture quiet;
        (void)HwCtrl::getInstance()->initialize(); // finds backplane 5 version 3
        AvCtrlClass::getInstance()->setWatchdogPeriod(20);
        (void)quiet.finish();
    }

    Strings demonstration()
    {
        enter("sys");
        // run() clears the log again, so the board's log as read by the tests starts with the
        // demonstration itself and not with the way into the menu.
        return run("sd 1 n n n");
    }

    void TearDown() override
    {
        // The watchdog period goes back to 0 before HwCtrl is deleted, undoing beforeStart() in
        // reverse. Both objects are singletons that would otherwise carry their state past this
        // test.
        AvCtrlClass::getInstance()->setWatchdogPeriod(0);
        delete HwCtrl::getInstance();
        ConfigMenus::TearDown();
    }

    const std::string kWatchdog = "i2c 1 0x24 W[8F 0A] ok";
};

TEST_F(Demonstration, ResetsThroughThePowerMcuStartsTheApplicationAndConfiguresIt)
{
    const Strings out = demonstration();
    EXPECT_TRUE(inOrder(out,
        {"Resetting VRX board", "Done with VRX board reset", "Waiting for HMRDY...", "HMRDY Detected",
            "Flashwriter Detected: ver:62 sw:5.6", "Sending command to run HRPTR application", "Wait 400msec...",
            "Waiting for 10 seconds for HMRDY...", "HMRDY Detected", "Detected: ver:62 sw:55.3",
            "Application started.. configure settings", "EDID Combo Flags set to: 0x00000000"}))
        << ::testing::PrintToString(out);

    const std::vector<BoardLogEntry> log = boardLog(sim);
    // The reset: the power microcontroller's register 0x8B with bit 0x04
    // clear, then set 100 ms later; GPIO 192 untouched.
    const std::vector<BoardLogEntry> reset = boardLog(sim, "i2c 1 0x24 W[8B ");
    ASSERT_EQ(reset.size(), 2U);
    // The prefix asked for above is 16 characters long, so the register's value starts at index
    // 16. Only bit 0x04 is compared; the other bits may hold anything.
    const auto resetBit = [](const BoardLogEntry& e) { return std::stoi(e.text.substr(16, 2), nullptr, 16) & 0x04; };
    EXPECT_EQ(resetBit(reset[0]), 0);
    EXPECT_EQ(resetBit(reset[1]), 0x04);
    EXPECT_GE(reset[1].micros - reset[0].micros, 100000);
    EXPECT_EQ(countOf(log, "gpio 192"), 0U);
    std::vector<std::size_t> at;
    // The positions found are used by index further down, so an entry added to this list moves
    // them: at[11] is the last byte of descriptor 9 (item 2B), and at[12] is the go item FF.
    ASSERT_TRUE(inOrder(log,
        {reset[1].text, kWatchdog, sent("04 00 CA 00 8B"), kWatchdog,
            kModule + "W[04 01 C4 04 00]", sent("08 00 CC 04 00 77 1E 03 03"), sent("06 00 CC B8 00 00 00"),
            sent("0C 06 CD 02 00 60 00 04 00 42 52 4E 00"), sent("04 02 CA 09 28"), sent("04 02 CA 06 29"),
            sent("04 02 CA 02 2A"), sent("04 02 CA 00 2B"), sent("04 02 CA 00 FF"), sent("04 00 CA 05 10"),
            sent("04 00 CA 00 17")},
        &at));
    // Descriptors 10 to 19 written as zeros, in order, before the go item.
    Strings descriptors;
    for (std::size_t i = at[11] + 1; i < at[12]; ++i) {
        // Watchdog feeds and other traffic may fall between the descriptor writes, so only writes
        // to the descriptor page are kept. Ten descriptors of four bytes give the 40 expected,
        // items 2C to 53.
        if (log[i].text.rfind(kModule + "W[04 02 CA ", 0) == 0) {
            descriptors.push_back(framesOf({log[i].text}).front());
        }
    }
    ASSERT_EQ(descriptors.size(), 40U);
    EXPECT_EQ(descriptors.front(), "04 02 CA 00 2C");
    EXPECT_EQ(descriptors.back(), "04 02 CA 00 53");
    // The last frame is the one the "is" command of the system menu sends, so nothing follows the
    // final settings.
    EXPECT_EQ(framesOf(wire()).back(), "04 00 CA 00 17");
}

TEST_F(Demonstration, AnApplicationRunningAfterTheResetIsNotConfigured)
{
    // A module whose application starts at once: its identity after the
    // reset is the application's.
    device("identity flashwriter 62 55 3");
    const Strings out = demonstration();
    EXPECT_TRUE(inOrder(out, {"ERROR: Application Detected: ver:62 sw:55.3", "ERROR: VRX not initialized"}))
        << ::testing::PrintToString(out);
    const Strings sent = frames();
    // This has to stop the test, since back() on an empty list is undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "04 01 C2 00 0D") << "nothing after the identity reads";
}

TEST_F(Demonstration, ALateApplicationKeepsTheWatchdogFedUntilTheWaitEnds)
{
    // Twelve seconds is longer than the ten the menu waits, so the ready signal comes too late and
    // the menu has to give up.
    device("timing application 12000");
    const Strings out = demonstration();
    EXPECT_TRUE(inOrder(out, {"Waiting for 10 seconds for HMRDY...", "HMRDY not detected", "ERROR: VRX not initialized"}))
        << ::testing::PrintToString(out);
    const std::vector<BoardLogEntry> log = boardLog(sim);
    std::vector<std::size_t> at;
    ASSERT_TRUE(inOrder(log, {sent("04 00 CA 00 8B")}, &at));
    std::vector<long long> feeds;
    // Counting starts at the command that launches the application, so feeds made during the
    // earlier reset do not help to reach ten.
    for (std::size_t i = at[0]; i < log.size(); ++i) {
        if (log[i].text == kWatchdog) {
            feeds.push_back(log[i].micros);
        }
    }
    ASSERT_GE(feeds.size(), 10U);
    for (std::size_t i = 1; i < feeds.size(); ++i) {
        // The times are in microseconds, so feeds may be at most 1.5 seconds apart. The number of
        // feeds alone would not reveal a long gap in the middle of the wait.
        EXPECT_LE(feeds[i] - feeds[i - 1], 1500000) << i;
    }
    // The launch command stays the last frame: once the wait has failed, no setting is sent to the
    // module.
    EXPECT_EQ(framesOf(wire()).back(), "04 00 CA 00 8B");
}

} // namespace
