// The VRX service menus in process, on the simulated board with the VRX
// model: the code-to-text tables, the module's start-up, the line editors
// (keys on a pseudo-terminal as standard input, one poll per key), the
// event prints and the EDID read-out. Texts are compared without colour
// sequences and time stamps; the wire is the simulator's log.
#include "VrxMenusFixture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vrxmenus;

namespace {

// ------------------------------------------------------------ code texts

TEST(AvxioTexts, CodesGiveTheirTextsAndUnlistedOnesTheirTablesOther)
{
    // The lambdas in the table hold this object and receive the buffer by reference or argument,
    // so it has to outlive the table; one object serves every case in turn.
    AvxioToStrClass t;
    char buf[80];
    // One row is a conversion with its arguments already bound. The loop hands in the buffer, so
    // rows for functions with different parameter lists can share one table.
    struct Case {
        const char* name;
        std::function<char*(char*)> call;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"timing 0", [&](char* s) { return t.get_video_tmg_str(0, s); }, " "},
        {"timing 39", [&](char* s) { return t.get_video_tmg_str(39, s); }, "39"},
        {"timing 0xFFFE", [&](char* s) { return t.get_video_tmg_str(0xFFFE, s); }, "65534"},
        {"timing 0xFFFF", [&](char* s) { return t.get_video_tmg_str(0xFFFF, s); }, "----"},
        {"timing 197", [&](char* s) { return t.get_video_tmg_str(197, s); }, "2160p4k24Hz"},
        {"short 3", [&](char* s) { return t.get_cons_video_tmg_str(3, 720, 480, 0, 60, s); }, "480Wp"},
        {"short 196", [&](char* s) { return t.get_cons_video_tmg_str(196, 3840, 2160, 1, 60, s); }, "4k60Hz"},
        {"short 204", [&](char* s) { return t.get_cons_video_tmg_str(204, 4096, 2160, 0, 50, s); }, "4kW50Hz"},
        {"short 0xFFFF", [&](char* s) { return t.get_cons_video_tmg_str(0xFFFF, 1, 1, 0, 1, s); }, ""},
        {"short 1", [&](char* s) { return t.get_cons_video_tmg_str(1, 640, 480, 0, 60, s); }, "640x480p60Hz"},
        {"short 16", [&](char* s) { return t.get_cons_video_tmg_str(16, 1920, 1080, 0, 60, s); }, "1080p60Hz"},
        {"short 45", [&](char* s) { return t.get_cons_video_tmg_str(45, 720, 480, 0, 60, s); }, "480Wp60Hz"},
        {"depth 4:2:2", [&](char* s) { return t.get_cons_color_depth_str(10, 3, s); }, ""},
        {"depth 4:4:4", [&](char* s) { return t.get_cons_color_depth_str(10, 2, s); }, "10"},
        {"input 9", [&](char* s) { return t.get_input_select_str(9, s); }, "HDMI:1 "},
        {"input 24", [&](char* s) { return t.get_input_select_str(24, s); }, "HDMI:16"},
        {"input 25", [&](char* s) { return t.get_input_select_str(25, s); }, "??"},
        {"rates 0x7F", [&](char* s) { return t.get_freq_bits_str(0x7F, s); }, "32 44.1 48 88.2 96 176.4 192 "},
        {"rates 0x80", [&](char* s) { return t.get_freq_bits_str(0x80, s); }, ""},
        {"rates 0x06", [&](char* s) { return t.get_freq_bits_str(0x06, s); }, "44.1 48 "},
        {"repetition 10", [&](char* s) { return t.get_pixel_rep_status_str(10, s); }, "11x"},
        {"repetition 11", [&](char* s) { return t.get_pixel_rep_status_str(11, s); }, "---"},
        {"latency 250", [&](char* s) { return t.get_earc_latency_str(250, s); }, "250msec"},
        {"latency 251", [&](char* s) { return t.get_earc_latency_str(251, s); }, "INV"},
        {"coding 25", [&](char* s) { return t.get_audio_coding_type_str(25, 7, s); }, "ND"},
        {"coding 27", [&](char* s) { return t.get_audio_coding_type_str(27, 0, s); }, "MPEG-H_3D"},
        {"clock 1", [&](char* s) { return t.get_master_clock_str(1, s); }, "128x"},
        {"clock 2", [&](char* s) { return t.get_master_clock_str(2, s); }, "64x"},
        {"3D side by side", [&](char* s) { return t.get_hdmi_video_3d_struct(8, 3, s); }, "SSH_3"},
        {"3D 255", [&](char* s) { return t.get_hdmi_video_3d_struct(255, 0, s); }, "??"},
        {"power state", [&](char* s) { return t.get_avr_power_state_str(AvrPowerState_UPGRADING, s); }, "UPGRADE"},
        {"channel count", [&](char* s) { return t.get_audio_aux_chan_cnt_str(255, s); }, "256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is refilled before each case, so neither a text nor a terminator left by the
        // previous case can make this one pass. The rows that expect an empty text need this most:
        // they pass because the call itself wrote a terminator at the first byte.
        std::fill(std::begin(buf), std::end(buf), 'Z');
        // The conversions return the buffer they were given, which lets a caller use the call
        // directly as a print argument.
        EXPECT_EQ(c.call(buf), buf);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(AvxioTexts, WidestShortTimingFitsTwentyBytes)
{
    AvxioToStrClass t;
    // Exactly the caller's 20 bytes, so the sanitizer sees any overrun.
    auto* buf = new char[20];
    // The three largest 16-bit numbers take 5 characters each, "x" and "i" one each and "Hz" two:
    // 15 + 2 + 2 = 19, and the terminator makes 20. A longer separator or suffix would no longer
    // fit this buffer.
    EXPECT_STREQ(t.get_cons_video_tmg_str(79, 65535, 65535, 1, 65535, buf), "65535x65535i65535Hz");
    delete[] buf;
}

TEST(AvxioTexts, CadenceAndDebugMaskLeaveTheBufferForUnlistedCodes)
{
    AvxioToStrClass t;
    // The preset text shows whether a call wrote anything. A caller that may pass an unlisted code
    // has to give the buffer a defined content first, because these two functions return it as it
    // was.
    char buf[20] = "abc";
    EXPECT_STREQ(t.get_cadence_str(3, buf), "abc");
    EXPECT_STREQ(t.get_debug_mask_type_str(13, buf), "abc");
    // A listed code overwrites the preset text, which shows that the two results above come from
    // the codes and not from a function that does nothing.
    EXPECT_STREQ(t.get_cadence_str(1, buf), "3:2");
}

// -------------------------------------------------------------- start-up

TEST_F(VrxMenusTest, StartUpLearnsTheModuleAndItsEarcStates)
{
    // The three states are set before initialize() because the start-up reads them once and prints
    // them. The values 250, 2 and 2 come back below as 250msec, CONN and EARC.
    device("status 0x01 0xE0 250");
    device("status 0x01 0xE1 2");
    device("status 0x01 0xE2 2");
    const Strings out = lines([&] { menus->initialize(); });
    EXPECT_TRUE(inOrder(out,
        {"  VRX-VAZ software version 1, release 50, rev 8", "Detected ver:62 sw:55.3",
            "startup eARC Audio Latency Req Sts: 250msec", "startup eARC Link Sts             : CONN",
            "startup eARC Mode Sts             : EARC"}))
        << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, "  Input port order is configured in reverse order.")); // as the board starts
    const Strings w = wire();
    // rfind with start position 0 can match at the beginning of the line only, so this counts
    // lines that start with the prefix and ignores the same bytes further along.
    const auto begins = [&](const std::string& prefix) {
        return std::count_if(w.begin(), w.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // Output 2 answers, output 3 does not: two outputs.
    EXPECT_EQ(begins(kModule + "W[04 13 C2 00 07] R[04] ok"), 1) << ::testing::PrintToString(w);
    EXPECT_EQ(begins(kModule + "W[04 15 C2 00 07] R[00] ok"), 1) << ::testing::PrintToString(w);
    // No on-screen display on this module: nothing on its page.
    EXPECT_TRUE(requests("04 08 ").empty()) << ::testing::PrintToString(w);
}

TEST_F(VrxMenusTest, ModuleVersionDecidesTheCapabilities)
{
    // The identity has to change before initialize(), which takes the capabilities from the
    // version it reads. With 13 in place of the 62 seen in the test above, the eARC states are not
    // asked for.
    device("identity application 13 55 3");
    (void)lines([&] { menus->initialize(); });
    EXPECT_TRUE(requests("04 01 C2 00 E0").empty()) << "no eARC read";
    EXPECT_TRUE(requests("04 08 ").empty());

    // The display's modules start it in its first generation.
    device("identity application 15 55 3");
    // Without this the requests of the first start-up would be counted with those of the second.
    sim.clearLog();
    (void)lines([&] { menus->initialize(); });
    // Exactly one frame goes to the display page, carrying value 0 for item 04; a second display
    // command at start-up would fail the comparison.
    EXPECT_EQ(requests("04 08 "), Strings {sent("04 08 CA 00 04")});
}

// ------------------------------------------------------------ main menu

TEST_F(VrxMenusTest, MainMenuHotKeysActAtOnceAndF1TogglesTheStatusPrints)
{
    startModule();
    // The hot keys belong to the main menu, so it has to be the current one before a key is typed.
    menus->setCurrentMenu(MenuList_MAIN);
    // This is the five-character escape sequence a terminal sends for F1. It takes effect at its
    // closing tilde, with no Enter after it.
    Strings out = lines([&] { type("\033[11~"); });
    EXPECT_EQ(out, Strings {"Status Prints disabled, press F1 to restore."});
    out = lines([&] { type("\033[11~"); });
    EXPECT_EQ(out, Strings {"Status Prints restored."});
    // The event and the key work on the same switch. After the event has turned the prints off, F1
    // finds them off and restores them; with a switch of its own it would have disabled them here.
    out = lines([&] {
        (void)menus->handleEvent(AppEvent_DIAG_OFF, 0, 0, nullptr);
        type("\033[11~");
    });
    EXPECT_EQ(out, (Strings {"VRX-VAZ: Status Change Prints disabled.", "Status Prints restored."}));

    sim.clearLog();
    // printed() keeps the colour sequences and line ends that lines() leaves out, so the
    // comparison also shows that the hot key is not echoed and that no prompt follows.
    const std::string raw = printed([&] { type("2"); });
    EXPECT_EQ(raw, std::string(kYellow) + "checkHMRDYandWakeup:  Not yet implemented, not required yet.\033[0m\n\r");
    // Key 2 sends input code 0x0A, which is 10, because the HDMI codes begin at 9 for HDMI:1. Key
    // 5 would need code 13 and is refused below.
    EXPECT_EQ(wire(), Strings {sent("04 00 CA 0A 01")});
    sim.clearLog();
    (void)printed([&] { type("5"); });
    EXPECT_TRUE(wire().empty()) << "only 4 inputs";
    (void)printed([&] { type("0"); });
    // The log was not cleared after key 5, so this also confirms that key 5 left nothing on the
    // wire. Key 0 sends 0xFE through the same command as the input keys.
    EXPECT_EQ(wire(), Strings {sent("04 00 CA FE 01")});
    sim.clearLog();
    device("status 0x01 0x9E 1");
    out = lines([&] { type("$"); });
    EXPECT_EQ(out, Strings {"HDCP 2.2 Type status:1"});
    // One key press costs one read of the status; the printed value comes from that read.
    EXPECT_EQ(requests("04 01 C2 00 9E").size(), 1U);
}

TEST_F(VrxMenusTest, OtherEscapeSequencesEmptyTheLineAndDoNothing)
{
    startModule();
    menus->setCurrentMenu(MenuList_MAIN);
    // Insert (ESC [ 2 ~), then a sequence given up at six characters: no
    // toggle, nothing echoed, and the line is empty again (Enter draws).
    EXPECT_EQ(printed([&] { type("\033[2~\033[ABCD"); }), "");
    const Strings out = lines([&] { type("\r"); });
    // This stops the test before back() is called on an empty list.
    ASSERT_GE(out.size(), 3U);
    EXPECT_TRUE(has(out, "VRX-VAZ MAIN MENU"));
    EXPECT_EQ(out.back(), ">");
}

// --------------------------------------------------------- line editors

TEST_F(VrxMenusTest, SubMenuLineEditorEchoesAndRunsTheLineOnEnter)
{
    startModule();
    menus->setCurrentMenu(MenuList_INPUT_CONFIG);
    // The backspace is echoed as back, blank, back, which wipes the b from the screen. The line
    // handed over at Enter is therefore "ac", which is not a command of this menu.
    const std::string raw = printed([&] { type("ab\bc\r"); });
    EXPECT_EQ(raw, std::string("ab\b \bc\r\n") + kRed + "Error: INVALID_SELECTION\n\r\033[0m>") << raw;

    // All 25 characters are echoed, yet the answer is INVALID_PARAMETER and not the
    // INVALID_SELECTION that the short unknown line got.
    const Strings out = lines([&] { type(std::string(25, 'w') + "\r"); });
    EXPECT_EQ(out, (Strings {std::string(25, 'w'), "Error: INVALID_PARAMETER", ">"}));

    // From a sub-menu x goes up one level and draws the main menu. From the main menu it goes up
    // to the UI menu, and there nothing but the echo is printed. The two steps depend on each
    // other: the second starts where the first ended.
    const Strings leave = lines([&] { type("x\r"); });
    EXPECT_TRUE(inOrder(leave, {"x", "VRX-VAZ MAIN MENU"})) << ::testing::PrintToString(leave);
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_MAIN);
    EXPECT_EQ(printed([&] { type("x\r"); }), "x\r\n");
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_UI_MAIN);
}

// --------------------------------------------------------------- events

TEST_F(VrxMenusTest, EventsPrintTheirStatusLines)
{
    startModule();
    // Code 10 is HDMI:2, one above the 9 of HDMI:1. The event itself carries zeros and a null
    // pointer, so the printed input has to come from this status.
    device("status 0x01 0x01 10");
    EXPECT_EQ(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_INPUT_SELECT_CHG, 0, 0, nullptr); }),
        Strings {"CurInp: HDMI:2 "});

    // The error word is printed as eight hexadecimal digits, so 0x2000 appears with leading zeros.
    device("status 0x01 0xD0 0x2000");
    EXPECT_EQ(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_ALERT_SAFE_MODE_ACTIVE, 0, 0, nullptr); }),
        (Strings {"##### VRX SAFE MODE active #####", "Initialization error:0x00002000"}));

    device("status 0x11 0x09 1");
    // Unlike the events above, this one carries a value of its own, 0x08, along with the status
    // set on the device.
    EXPECT_EQ(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_OUTPUT_1_CHG, 0, 0x08, nullptr); }),
        Strings {"OutOC1: OverCurrent:FAULT!!"});

    // The start-up read link 0 (no eARC on this module's settings): move it
    // to 2, let the event see it, then to 1.
    device("status 0x01 0xE1 2");
    (void)lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_MISC_CHG, 0, 0, nullptr); });
    // The line is printed on a change of the link state. Going from 2 to 1 is such a change and
    // gives DISCON; the prints of the step to 2 were discarded above.
    device("status 0x01 0xE1 1");
    EXPECT_EQ(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_MISC_CHG, 0, 0, nullptr); }),
        Strings {"eARC Link Sts Chg    : DISCON"});

    // Packet changes are off in the default alert mask, so without this bit the event below would
    // print nothing.
    menus->_alertSettings |= AVXIO_ALERT_INPUT_PKT_CHANGE_msk;
    // Each infoframe is given as type, version and length, followed by data bytes. The AVI frame
    // brings all 13 bytes of its length, the SPD frame two of 25 and the VSI frame none.
    device("infoframe avi 0x82 2 13 1 2 3 4 5 6 7 8 9 10 11 12 13");
    device("infoframe vsi 0x81 1 5");
    device("infoframe spd 0x83 1 25 0x41 0x42");
    // 0xA1 has bits 0, 5 and 7 set, three bits, and three packets are expected in the output. The
    // audio infoframe was not loaded and has to read AIF:0.
    device("change packets 0xA1");
    const Strings out = lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_INPUT_PKT_CHG, 0, 0, nullptr); });
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "InpPktChg: 0x000000a1");
    // Only the beginning of the flag line is compared, so flags printed after SPD do not matter
    // here.
    EXPECT_EQ(out[1].rfind("AVI:1 AIF:0 VSI:1 SPD:1 ", 0), 0U) << out[1];
    Strings packets;
    for (const std::string& l : out) {
        if (l.rfind("Packet - ", 0) == 0) {
            // "Packet - " takes 9 characters and the tag 3, so 12 characters keep the heading and
            // drop whatever follows on that line.
            packets.push_back(l.substr(0, 12));
        }
    }
    // The comparison covers order and number: a packet printed twice, or one for the unset AIF
    // flag, would fail.
    EXPECT_EQ(packets, (Strings {"Packet - AVI", "Packet - VSI", "Packet - SPD"})) << ::testing::PrintToString(out);
}

TEST_F(VrxMenusTest, StatusPrintsNeedTheMasterSwitchAndTheirAlertBit)
{
    startModule();
    device("status 0x01 0x01 10");
    (void)lines([&] { (void)menus->handleEvent(AppEvent_DIAG_OFF, 0, 0, nullptr); });
    // The same event with the same status prints "CurInp: HDMI:2 " in the test above, where the
    // prints are on. Its alert bit is set by default, so the silence here comes from the master
    // switch.
    EXPECT_TRUE(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_INPUT_SELECT_CHG, 0, 0, nullptr); }).empty());
    (void)lines([&] { (void)menus->handleEvent(AppEvent_DIAG_RESTORE, 0, 0, nullptr); });
    // 0x80 is off in the default mask: the packet change prints nothing.
    EXPECT_TRUE(lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_INPUT_PKT_CHG, 0, 0, nullptr); }).empty());
}

// ------------------------------------------------------------ EDID walk

// Block 0 of a sink EDID announcing `extensions` further blocks.
std::string edidBlock0(int extensions)
{
    // Every value is written with a blank in front, so the result can be appended directly to the
    // device command and its port and block numbers.
    std::string bytes;
    for (int i = 0; i < 128; ++i) {
        // Bytes 0 to 7 form the fixed EDID header, 00, six times FF, 00. Byte 126 is the number of
        // extension blocks, which the walk uses to decide how many blocks to ask for. The other
        // bytes are filler, and the values are written in decimal.
        bytes += " " + std::to_string(i == 126 ? extensions : (i == 0 || i == 7 ? 0 : 0xFF));
    }
    return bytes;
}

// A block of one repeated value, without a header. Different fills keep the blocks of a test
// apart.
std::string edidBlock(int fill)
{
    std::string bytes;
    for (int i = 0; i < 128; ++i) {
        bytes += " " + std::to_string(fill);
    }
    return bytes;
}

TEST_F(VrxMenusTest, AllEdidsAreWalkedRawThenParsedAndTheWalkEnds)
{
    startModule();
    device("sink-edid 0 0" + edidBlock0(1));
    device("sink-edid 0 1" + edidBlock(2));
    device("sink-edid 1 0" + edidBlock0(1));
    device("sink-edid 1 1" + edidBlock(3));
    // This flag makes the walk go on to the next port and then to the parsed data. The test after
    // this one leaves it unset and stops after the raw blocks of port 0.
    menus->_displayAllEdid = true;
    // The walk needs a first request from outside. Each later one is sent by the menu when it
    // handles the data-ready event of the one before.
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_raw_edid_req(0, 0), ErrorCode_NO_ERROR);
    Strings out;
    // Two ports with two blocks each, first raw and then parsed, make eight requests. The four
    // spare rounds show that a further data-ready event after the end does not start the walk
    // again.
    for (int i = 0; i < 12; ++i) {
        const Strings more = lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_BULK_DATA_READY, 0, 0, nullptr); });
        out.insert(out.end(), more.begin(), more.end());
    }
    const Strings asked = requests("08 00 CC D4 00");
    // After the fixed start come 01 for raw or 02 for parsed data, the port and the block. The
    // block changes fastest, then the port, and the kind last.
    EXPECT_EQ(asked,
        (Strings {sent("08 00 CC D4 00 01 00 00 00"), sent("08 00 CC D4 00 01 00 01 00"),
            sent("08 00 CC D4 00 01 01 00 00"), sent("08 00 CC D4 00 01 01 01 00"),
            sent("08 00 CC D4 00 02 00 00 00"), sent("08 00 CC D4 00 02 00 01 00"),
            sent("08 00 CC D4 00 02 01 00 00"), sent("08 00 CC D4 00 02 01 01 00")}));
    EXPECT_TRUE(inOrder(out,
        {"Port 0 EDID Block 0", "Port 0 EDID Block 1", "asking for more raw", "Port 1 EDID Block 0",
            "Port 1 EDID Block 1", "asking for processed", "*****EDID Data - Port:0", "*****EDID Data - Port:1"}))
        << ::testing::PrintToString(out);
    // The walk clears the flag at its end, so a later single request is not turned into another
    // full walk.
    EXPECT_FALSE(menus->_displayAllEdid);
}

TEST_F(VrxMenusTest, ABlockZeroWithoutExtensionsAsksForBlockOneOnly)
{
    startModule();
    device("sink-edid 0 0" + edidBlock0(0));
    device("sink-edid 0 1" + edidBlock(2));
    // Block 2 is loaded so that a request for it would find data. Its absence from the wire is
    // then the decision of the walk.
    device("sink-edid 0 2" + edidBlock(4));
    ASSERT_EQ(VrxDeviceClass::getInstance()->set_raw_edid_req(0, 0), ErrorCode_NO_ERROR);
    Strings out;
    for (int i = 0; i < 4; ++i) {
        const Strings more = lines([&] { (void)menus->handleEvent(AppEvent_AVXIO_BULK_DATA_READY, 0, 0, nullptr); });
        out.insert(out.end(), more.begin(), more.end());
    }
    EXPECT_EQ(requests("08 00 CC D4 00"),
        (Strings {sent("08 00 CC D4 00 01 00 00 00"), sent("08 00 CC D4 00 01 00 01 00")}));
    EXPECT_TRUE(inOrder(out, {"Port 0 EDID Block 0", "Port 0 EDID Block 1", "_displayAllEdid not set"}));
    // The count of blocks still to come has to stop at zero. Four events were handled for two
    // requests, so a count that ran on would be below zero here.
    EXPECT_EQ(menus->_bulkEdid_blocksRemaining, 0);
}

// -------------------------------------------------------- EDID printers

TEST_F(VrxMenusTest, ParsedEdidPrintsItsUnterminatedTextsAndLatencyRanges)
{
    startModule();
    // Allocated to its exact size so that a read past a text shows.
    auto* edid = new AVXIO_EDID_HostData_s {};
    // The structure starts out all zero, so each field a check relies on is set here, beginning
    // with the valid mark.
    edid->data_valid = 1;
    // memcpy takes the letters without a terminator, so the printer has to stop at the length of
    // the field. Reading on to a zero byte would run into the next field and spoil the compared
    // line.
    std::memcpy(edid->productName, "ABCDEFGHIJKLMN", 14);
    std::memcpy(edid->mfrPnpId, "WXYZ", 4);
    std::memcpy(edid->mfrName, "abcdefghijklmn", 14);
    // The year counts from 1990, as in an EDID: 1990 + 34 = 2024.
    edid->yearOfMfr = 34;
    edid->hdmi_vsdb_support = 0x01;
    // The two latencies take different paths: 32767 is printed as Not Supported, without its
    // number, while 600 is printed with its number and marked as out of range.
    edid->audioLatencyProgressive = 32767;
    edid->videoLatencyProgressive = 600;
    edid->dolbyVisionVersion = 255;
    const Strings out = lines([&] { menus->displayPortEdidData(*edid); });
    delete edid;
    // Labels are right-aligned to 30 columns; "Mfr Year" has 8 characters and gets 22 blanks. A
    // label longer than 30 would wrap the unsigned subtraction, so the width has to grow with the
    // labels.
    const auto value = [](const std::string& label, const std::string& text) {
        return std::string(30 - label.size(), ' ') + label + ": " + text;
    };
    EXPECT_TRUE(has(out, value("Product Name", "ABCDEFGHIJKLMN"))) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, value("Mfr Plug-N-Play ID", "WXYZ")));
    EXPECT_TRUE(has(out, value("Mfr Name", "abcdefghijklmn")));
    EXPECT_TRUE(has(out, value("Mfr Year", "2024")));
    EXPECT_TRUE(has(out, value("Audio Latency", "Not Supported")));
    EXPECT_TRUE(has(out, value("Video Latency", "600 - INVALID: Out of Range")));
}

TEST_F(VrxMenusTest, OutputEdidSummaryNamesTheDolbyVisionVersion)
{
    startModule();
    device("status 0x13 0xBA 1");
    device("status 0x13 0xB8 0x1234");
    device("status 0x13 0xB6 1");
    device("status 0x13 0xB7 3");
    EXPECT_EQ(lines([&] { menus->getAndDisplayOutputShortEdidData(18); }),
        Strings {"EDID_2: 1.2.3.4, DoVi Present, DoVi Version:3, DoVi VERSION EXCEEDED!!"});
}

// ----------------------------------------------------- input-change test

TEST_F(VrxMenusTest, InputTestSelectsTheNextDetectedInputAndRearms)
{
    startModule();
    menus->_inputTestEnabled = true;
    menus->_inputTestDelay = 1000;
    // 0x0005 has bits 0 and 2 set, for HDMI:1 and HDMI:3. HDMI:2 is skipped because its bit is
    // clear, and HDMI:3 is selected with code 9 + 2 = 0x0B.
    device("status 0x01 0x02 0x0005");
    const Strings out = lines([&] { (void)menus->handleEvent(AppEvent_INPUT_TEST_TIMEOUT, 0, 0, nullptr); });
    EXPECT_EQ(requests("04 00 CA"), Strings {sent("04 00 CA 0B 01")});
    EXPECT_EQ(out, Strings {"Selecting input:HDMI:3 "});
    EventTimerClass* timer = EventTimerClass::getInstance();
    // The new timer event carries the index of the selected input, 2 for HDMI:3, which is how the
    // next run knows where to go on.
    EXPECT_TRUE(timer->isEventInQueue(AppEvent_INPUT_TEST_TIMEOUT, 0, 2));
    EXPECT_FALSE(timer->isEventInQueue(AppEvent_INPUT_TEST_TIMEOUT, 0, 0));

    device("status 0x01 0x02 0");
    sim.clearLog();
    EXPECT_TRUE(lines([&] { (void)menus->handleEvent(AppEvent_INPUT_TEST_TIMEOUT, 0, 0, nullptr); }).empty());
    // With nothing detected the search must end after one read, without a selection and without a
    // print. The timer is still armed again, now with index 0, so the test goes on once a source
    // appears.
    EXPECT_EQ(requests("04 01 C3 02"), Strings {kModule + "W[04 01 C3 02 00] R[06] ok"}) << "one detect read";
    EXPECT_TRUE(requests("04 00 CA").empty());
    EXPECT_TRUE(timer->isEventInQueue(AppEvent_INPUT_TEST_TIMEOUT, 0, 0));
    // The entry with index 2 must be gone; with both entries queued the input test would run twice
    // per period.
    EXPECT_FALSE(timer->isEventInQueue(AppEvent_INPUT_TEST_TIMEOUT, 0, 2));
}

} // namespace
