// The simple on-screen display in process, on the simulated VRX module: the
// display's loads and flash, the fixed pictures and the font, and the two
// display menus. The simulator's log is the wire; the model's `display
// show` is what the screen shows.
#include "VrxMenusFixture.h"

#include "osdFont.h"

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace vrxmenus;

namespace {

using Clock = std::chrono::steady_clock;

// Both reads are kept in the form frames() returns, without the module prefix and the reply, so
// they can be compared with its entries directly.
const std::string kBusyRead = "04 09 C2 00 08";
const std::string kResultRead = "04 09 C3 00 00";

// The size comes from the string and not from a terminator, so zero bytes inside the data are
// kept. The cast to unsigned keeps bytes from 0x80 up at two digits.
std::string hexOf(const std::string& bytes)
{
    return hexList(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// The window frame that carries `data` (hex), with the pad of an odd count.
std::string window(const std::string& data)
{
    // n bytes in hex take 3n - 1 characters, so (size + 1) / 3 gives n back: "03 01 00 00" has 11
    // characters and is 4 bytes.
    const std::size_t length = data.empty() ? 0 : (data.size() + 1) / 3;
    std::size_t count = 8 + length;
    // The frame count has to be even. A glyph of 33 bytes gives 8 + 33 = 41, so one zero is added
    // and the count becomes 42, 0x2A, while the length field still says 33.
    const bool pad = count % 2 != 0;
    count += pad ? 1 : 0;
    // The count leaves itself out: 8 header bytes follow it, then the data. The data length closes
    // the header, low byte first.
    const unsigned char head[] = {static_cast<unsigned char>(count), 0x06, 0xCD, 0x08, 0x00, 0x70, 0x00,
        static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8)};
    return hexList(head, sizeof head) + (length > 0 ? " " + data : "") + (pad ? " 00" : "");
}

// The value goes before the item on the wire. The item selects the command, and the value is its
// argument or, for boxes, strings and characters, the index.
std::string command(unsigned value, unsigned item)
{
    const unsigned char frame[] = {0x04, 0x08, 0xCA, static_cast<unsigned char>(value), static_cast<unsigned char>(item)};
    return hexList(frame, sizeof frame);
}

// A string and its terminator.
std::string text(const std::string& s)
{
    return hexOf(s) + " 00";
}

std::string zeros(std::size_t n)
{
    // There is no blank at either end, so callers add their own separator when they append this to
    // other bytes.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += i == 0 ? "00" : " 00";
    }
    return out;
}

// Adds to the menu fixture a view of the display from both sides: the frames on the wire through
// frames() and loads(), and the resulting picture through shown() and shownOf(). A load can be
// right in one and wrong in the other, so many tests check both.
class VrxOsdTest : public VrxMenusTest {
protected:
    void SetUp() override
    {
        VrxMenusTest::SetUp();
        // Both are shared instances that the fixture does not own, so they are not deleted at the
        // end of a test.
        osd = osd_ctrl_class::get_instance();
        vrx = VrxDeviceClass::getInstance();
    }

    void display(const std::string& command) { device("display " + command); }
    Strings shown() { return sim.must("device 1 0x5C display show"); }
    // The screen's lines that begin with `kind` ("text", "fill").
    Strings shownOf(const std::string& kind)
    {
        Strings out;
        for (const std::string& l : shown()) {
            // The blank after the kind keeps a longer word with the same beginning from matching.
            if (l.rfind(kind + " ", 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }

    // Every frame written to the module, read requests included, in order.
    Strings frames()
    {
        const std::string start = kModule + "W[";
        Strings out;
        for (const std::string& line : wire()) {
            if (line.rfind(start, 0) == 0) {
                // The text between the opening bracket and the first closing one is kept. A logged
                // "W[04 01 C3 02 00] R[06] ok" becomes "04 01 C3 02 00", without the reply.
                out.push_back(line.substr(start.size(), line.find(']') - start.size()));
            }
        }
        return out;
    }
    // The same without the busy-flag reads.
    Strings loads()
    {
        // How often the busy flag is read depends on timing, so tests that compare exact sequences
        // leave those reads out. Reads of the flash result stay in the list.
        Strings out;
        for (const std::string& f : frames()) {
            if (f != kBusyRead) {
                out.push_back(f);
            }
        }
        return out;
    }

    // A display menu line as Enter hands it over.
    Strings line(const std::string& typed)
    {
        // The menu takes a plain char pointer, so it gets a writable copy with its own terminator
        // and the caller's string stays as it is.
        std::vector<char> buffer(typed.begin(), typed.end());
        buffer.push_back('\0');
        return lines([&] { menus->processSosdMenuInput(buffer.data()); });
    }

    // The configuration menu made current and drawn in `mode`.
    Strings enterMenu(UINT8 mode)
    {
        // The order matters. The menu learns the mode while it is drawn, and until then it refuses
        // the commands bound to a mode. Clearing the log last leaves the caller with the traffic
        // of its own lines.
        EXPECT_EQ(vrx->set_sosd_mode(mode), ErrorCode_NO_ERROR);
        menus->setCurrentMenu(MenuList_SOSD);
        Strings out = lines([&] { menus->drawSosdMenu(); });
        sim.clearLog();
        return out;
    }

    // Menu lines, each with what it prints before the prompt and sends.
    struct MenuLine {
        std::string line;
        Strings printed;
        Strings sent;
    };
    void runLines(const std::vector<MenuLine>& cases)
    {
        // The lines run one after another in the same menu, so a case must not change the mode
        // that later cases depend on. The log is cleared for each, and the prompt is added here so
        // that the tables need not repeat it.
        for (const MenuLine& c : cases) {
            SCOPED_TRACE(c.line);
            sim.clearLog();
            Strings expected = c.printed;
            expected.push_back(">");
            EXPECT_EQ(line(c.line), expected);
            EXPECT_EQ(loads(), c.sent);
        }
    }

    osd_ctrl_class* osd = nullptr;
    VrxDeviceClass* vrx = nullptr;
};

// ------------------------------------------------------------ accessors

TEST_F(VrxOsdTest, FillBoxTextBoxAndEnableMessagesAreLittleEndianWithZerosBetween)
{
    display("busy 0");
    // The order in the structure is not the order on the wire: 40 is sent as 28 00 before 200 as
    // C8 00, although 200 comes first here. The negative offset -2 goes out in two's complement as
    // FE FF.
    const AVXIO_SOSDG2_FillBoxProperties_s box {100, 50, 200, 40, -2, 3, 30, 7, 0x0F, 2, 5};
    EXPECT_EQ(vrx->set_sosdg2_load_fill_box(4, &box, 0), ErrorCode_NO_ERROR);
    // The mask fills four bytes, low byte first, so 0x103 becomes 03 01 00 00. In the box load
    // above the index 4 travels in the command and not in the window.
    EXPECT_EQ(vrx->set_sosdg2_box_enables(0x103, 0), ErrorCode_NO_ERROR);
    EXPECT_EQ(loads(),
        (Strings {window("1E 0F 64 00 32 00 28 00 C8 00 07 02 05 00 FE FF 03 00 " + zeros(6)), command(4, 0x63),
            window("03 01 00 00"), command(0, 0x69)}));
}

TEST_F(VrxOsdTest, BusyFlagGuardsEveryLoad)
{
    // Busy a while after each command: the next load polls until clear.
    display("busy 12");
    // The display mode is set first and its frames are cleared from the log, so the polls counted
    // below belong to the picture alone.
    EXPECT_EQ(vrx->set_sosd_mode(AVXIO_OsdMode_SIMPLE_OSD_G2), ErrorCode_NO_ERROR);
    sim.clearLog();
    EXPECT_EQ(osd->draw_vol1(), ErrorCode_NO_ERROR);
    const Strings all = frames();
    const auto polls = static_cast<std::size_t>(std::count(all.begin(), all.end(), kBusyRead));
    // Five loads, each opened by a poll; the flag set after each command
    // makes the next load poll again (how often depends on how busy this
    // machine is, so only "more than once" is certain).
    EXPECT_GT(polls, 5u) << ::testing::PrintToString(all);
    // The picture has to arrive complete although the module was busy between the loads.
    EXPECT_EQ(shownOf("fill").size(), 2u) << ::testing::PrintToString(shown());

    // Held: 13 after the time-out, and nothing of the load is sent.
    display("busy held");
    const AVXIO_SOSDG2_TextStringProperties_s tb {};
    sim.clearLog();
    const auto start = Clock::now();
    // The load polls until the time-out and gives up before its window is sent, so the module is
    // left without half a load.
    EXPECT_EQ(vrx->set_sosdg2_load_text_box(0, &tb, 0), ErrorCode_TIMEOUT);
    // The time-out timer counts whole milliseconds, so it can end up to one
    // millisecond short of a finer clock's 1000 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(999));
    EXPECT_EQ(loads(), Strings {});
    // A picture stops at its first failing load: one wait, not five.
    EXPECT_EQ(osd->draw_vol1(), ErrorCode_TIMEOUT);
    EXPECT_EQ(loads(), Strings {});

    // A busy read that is not answered fails at once.
    display("busy 0");
    // The next request is not acknowledged. That gives the error of the bus and not the time-out,
    // so a module that is gone is told apart from one that is busy.
    device("fault nak-request 1");
    sim.clearLog();
    EXPECT_EQ(vrx->set_sosd_load_osd_data(), ErrorCode_I2C_MSTR_START_FAILED);
    EXPECT_EQ(loads(), Strings {});
}

TEST_F(VrxOsdTest, FlashWriteGoesInChunksAndEachChecksItsResult)
{
    display("busy 0");
    std::string data(300, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The values step by 7 modulo 256, so any 256 neighbouring bytes differ and a chunk cut at
        // a wrong place shows in the comparison.
        data[i] = static_cast<char>(i * 7 + 1);
    }
    EXPECT_EQ(vrx->set_sosd_flash_write_buffer(0x10000, 300, data.data()), ErrorCode_NO_ERROR);
    // 300 bytes go out as 128 + 128 + 44. The addresses 0x10000, 0x10080 and 0x10100 are sent low
    // byte first, and each chunk waits for the busy flag and reads its result before the next
    // window is loaded.
    EXPECT_EQ(frames(),
        (Strings {kBusyRead, window(hexOf(data.substr(0, 128))), "08 08 CC 5E 00 00 00 01 00", kBusyRead, kResultRead,
            window(hexOf(data.substr(128, 128))), "08 08 CC 5E 00 80 00 01 00", kBusyRead, kResultRead,
            window(hexOf(data.substr(256))), "08 08 CC 5E 00 00 01 01 00", kBusyRead, kResultRead}));
    EXPECT_EQ(sim.must("device 1 0x5C display flash 0x10000 300"), Strings {hexOf(data)});

    // A write error on the second chunk: 15, no third chunk.
    display("result 0x10 2");
    sim.clearLog();
    EXPECT_EQ(vrx->set_sosd_flash_write_buffer(0x20000, 300, data.data()), ErrorCode_OPERATION_ERROR);
    // The second write command is on the wire, because its result is known only afterwards; the
    // third must be missing.
    EXPECT_EQ(requests("08 08 CC 5E").size(), 2u);

    struct Case {
        const char* name;
        const char* result; // injected busy-result word, or null for the model's own
        bool erase;
        ErrorCode_t expected;
    };
    // Loading and erasing report through different bits: a time-out is 0xC0 for a load and 0x0004
    // for an erase. A result of 0 is no success for either, since the completion mark is missing.
    const Case cases[] = {
        {"load complete", nullptr, false, ErrorCode_NO_ERROR},
        {"load without complete", "0", false, ErrorCode_UNKNOWN_ERROR},
        {"load time-out", "0xC0", false, ErrorCode_TIMEOUT},
        {"erase done", nullptr, true, ErrorCode_NO_ERROR},
        {"erase error", "0x0002", true, ErrorCode_OPERATION_ERROR},
        {"erase time-out", "0x0004", true, ErrorCode_TIMEOUT},
        {"erase without done", "0", true, ErrorCode_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An injected result serves one command: the case after the load time-out injects nothing
        // and expects success again.
        if (c.result != nullptr) {
            display(std::string("result ") + c.result);
        }
        sim.clearLog();
        const char buf[2] = {1, 2};
        EXPECT_EQ(c.erase ? vrx->set_sosd_erase_flash() : vrx->set_sosd_load_from_flash(9, 2, buf), c.expected);
        // An erase has no data and so no window; it carries 0xAA as its value. Both kinds end with
        // a busy read before the result read, because the result counts only once the command has
        // finished.
        const Strings expected = c.erase ? Strings {kBusyRead, command(0xAA, 0x5D), kBusyRead, kResultRead}
                                         : Strings {kBusyRead, window("01 02"), command(9, 0x5C), kBusyRead, kResultRead};
        EXPECT_EQ(frames(), expected);
    }
    // The first write of this test put data at this address, so FF here shows that the erase took
    // effect. FF is the erased state of flash.
    EXPECT_EQ(sim.must("device 1 0x5C display flash 0x10000 2"), Strings {"FF FF"}) << "erased";
}

TEST_F(VrxOsdTest, BusyGuardedItemCommandsCarryTheirWords)
{
    display("busy 0");
    EXPECT_EQ(vrx->set_sosd_i2c_write_byte(0x12, 0x34), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->set_sosd_i2c_read_modify_write_byte(0x12, 0xF0, 0x56), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->set_sosd_set_object_color(5, 1, 2, 3), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->set_sosdg2_load_font_metrics(8, 4, 3, 0, 0), ErrorCode_NO_ERROR);
    // The order of the arguments changes on the way. The colour call (5, 1, 2, 3) is sent as 03 02
    // 01 05, with the object last, and the font metrics 8, 4 as 04 08.
    EXPECT_EQ(loads(),
        (Strings {"06 08 CB 51 00 12 34", "08 08 CC 54 00 12 F0 56 00", "08 08 CC 58 00 03 02 01 05",
            window("04 08 03 00 00 00 00 00"), command(0, 0x67)}));
    // Both start at zero and are filled by the read, so 10 and 20 can only come back from the
    // module.
    UINT16 start = 0;
    UINT16 end = 0;
    EXPECT_EQ(vrx->set_sosd_slider_start_end(10, 20), ErrorCode_NO_ERROR);
    EXPECT_EQ(vrx->get_sosd_slider_start_end(start, end), ErrorCode_NO_ERROR);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
}

// ------------------------------------------------------------- pictures

TEST_F(VrxOsdTest, DrawInputLoadsBoxesStringsEnablesThenShows)
{
    EXPECT_EQ(vrx->set_sosd_mode(AVXIO_OsdMode_SIMPLE_OSD_G2), ErrorCode_NO_ERROR);
    sim.clearLog();
    EXPECT_EQ(osd->draw_input(), ErrorCode_NO_ERROR);
    const char* const strings[]
        = {"Input Selection", "HDMI 1", "HDMI 2", "HDMI 3", "AUX", "OPTICAL", "BLUETOOTH"};
    const Strings all = frames();
    // The order is part of the check: all text boxes, then all strings, then the enables, and the
    // show command last, so that the screen changes once everything is in place.
    Strings expected;
    for (unsigned n = 0; n < 7; ++n) {
        expected.push_back(command(n, 0x64));
    }
    for (unsigned n = 0; n < 7; ++n) {
        expected.push_back(window(text(strings[n])));
        expected.push_back(command(n, 0x50));
    }
    Strings got;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each load opens with the busy read, then its window, then its command.
        if (all[i].rfind("04 08 CA", 0) == 0) {
            // The count of a window frame takes the first two characters, so its fixed part is
            // found at position 2. A command with a window was opened two frames earlier, one
            // without a window a single frame earlier.
            const bool windowFirst = i > 0 && all[i - 1].find(" 06 CD 08 00 70 00") == 2;
            const std::size_t opener = windowFirst ? i - 2 : i - 1;
            // If there is no earlier frame the unsigned subtraction wraps to a huge index. The
            // comparison with i then fails first, and the list is not read out of range.
            EXPECT_TRUE(opener < i && all[opener] == kBusyRead) << all[i];
        }
        // The 40-byte text box windows have a count of 8 + 40 = 0x30 and are dropped here; one of
        // them is checked in full below. The string windows are shorter, so none is lost by this
        // filter.
        if (all[i] != kBusyRead && all[i].rfind("30 06", 0) != 0) {
            got.push_back(all[i]);
        }
    }
    // 0x7F has bits 0 to 6 set, one for each of the seven texts. The fill boxes are all switched
    // off by the zero mask that follows.
    expected.push_back(window("7F 00 00 00"));
    expected.push_back(command(0, 0x6A));
    expected.push_back(window("00 00 00 00"));
    expected.push_back(command(0, 0x69));
    expected.push_back(command(0, 0x65));
    EXPECT_EQ(got, expected);
    // The input table's second box, as the module takes it.
    const auto box1 = std::find(all.begin(), all.end(), command(1, 0x64));
    ASSERT_NE(box1, all.end());
    // The window stands directly before its command, so the frame in front of the load of box 1
    // holds its content.
    EXPECT_EQ(*(box1 - 1),
        window("1A 0C 64 00 96 00 00 00 00 00 00 01 04 00 0E 00 14 00 00 00 00 00 00 00 01 00 00 00 00 00 04 04 "
            + zeros(8)));

    Strings texts = shownOf("text");
    ASSERT_EQ(texts.size(), 7u) << ::testing::PrintToString(shown());
    for (unsigned n = 0; n < 7; ++n) {
        EXPECT_EQ(texts[n].rfind("text " + std::to_string(n) + " \"" + strings[n] + "\"", 0), 0u) << texts[n];
    }
    EXPECT_EQ(shownOf("fill"), Strings {});

    EXPECT_EQ(osd->osd_off(), ErrorCode_NO_ERROR);
    // Only the mode line is left. Mode 5 is the second generation, so switching the picture off
    // does not change the mode.
    EXPECT_EQ(shown(), Strings {"mode 5"});
}

TEST_F(VrxOsdTest, FontGoesCharacterByCharacterThenItsMetrics)
{
    display("busy 0");
    EXPECT_EQ(osd->download_font(), ErrorCode_NO_ERROR);
    const Strings l = loads();
    // 256 characters and the metrics make 257 loads of two frames each, window and command.
    // Character n is therefore at 2n and 2n + 1, and the metrics are at 512 and 513.
    ASSERT_EQ(l.size(), 2u * 257);
    for (std::size_t code = 0; code < 256; ++code) {
        EXPECT_EQ(l[2 * code].rfind("2A 06 CD 08 00 70 00 21 00 ", 0), 0u) << code;
        EXPECT_EQ(l[2 * code + 1], command(static_cast<unsigned>(code), 0x66));
    }
    // A character is one width byte, 16 bytes of the upper half and 16 of the lower. The tables
    // begin with 4 header bytes, so the width of character 65 is at 4 + 65 = 69 and its rows begin
    // at 4 + 65 * 16 = 1044.
    std::string glyph(33, '\0');
    glyph[0] = static_cast<char>(english_font_width_dat[69]);
    std::memcpy(&glyph[1], &english_font_top_dat[4 + 65 * 16], 16);
    std::memcpy(&glyph[17], &english_font_bottom_dat[4 + 65 * 16], 16);
    EXPECT_EQ(l[130], window(hexOf(glyph))) << "character 65";
    EXPECT_EQ(l[512], "10 06 CD 08 00 70 00 08 00 04 08 03 00 00 00 00 00");
    EXPECT_EQ(l[513], command(0, 0x67));
}

TEST_F(VrxOsdTest, FontTablesHaveTheirHeadersAndWidthsForEveryPrintableCharacter)
{
    for (const auto* table : {english_font_width_dat.data(), english_font_top_dat.data(), english_font_bottom_dat.data()}) {
        EXPECT_EQ(table[0], 'V');
        EXPECT_EQ(table[1], 'F');
    }
    // The blank is included: it has no visible glyph, but with a width of zero words would run
    // together.
    for (unsigned code = 0x20; code < 0x7F; ++code) {
        EXPECT_GT(english_font_width_dat[4 + code], 0) << code;
    }
    // No two printable characters share a glyph.
    std::set<std::string> glyphs;
    // The blank is left out here. The set drops duplicates, so 0x7F - 0x21 = 94 entries mean 94
    // different glyphs, with both halves joined before they are compared.
    for (std::size_t code = 0x21; code < 0x7F; ++code) {
        const std::size_t at = 4 + code * 16;
        glyphs.insert(std::string(&english_font_top_dat[at], &english_font_top_dat[at] + 16)
            + std::string(&english_font_bottom_dat[at], &english_font_bottom_dat[at] + 16));
    }
    EXPECT_EQ(glyphs.size(), std::size_t {0x7F - 0x21});
}

TEST_F(VrxOsdTest, StartUpSetsTheFirstGenerationOnlyOnDisplayModules)
{
    // The application number alone differs between the two start-ups: 44 gets the one mode
    // command, 62 gets nothing on the display page.
    device("identity application 44 55 3");
    sim.clearLog();
    (void)lines([&] { menus->initialize(); });
    EXPECT_EQ(requests("04 08 "), Strings {sent("04 08 CA 00 04")});
    device("identity application 62 55 3");
    sim.clearLog();
    (void)lines([&] { menus->initialize(); });
    EXPECT_EQ(requests("04 08 "), Strings {});
}

// ---------------------------------------------------------------- menus

TEST_F(VrxOsdTest, FirstGenerationMenuCommands)
{
    const Strings screen = enterMenu(AVXIO_OsdMode_SIMPLE_OSD);
    EXPECT_TRUE(inOrder(screen, {"Simple OSD Status MENU", "SOSD Mode is: Status", "Slider Size : 200",
                                    "                Exit: x", "  Set Slider Percent: slider 0:100",
                                    "Set Slider Start/End: sse [start 0:200] [end 0:200]", ">"}))
        << ::testing::PrintToString(screen);
    display("busy 0");
    const std::string tooLong = "Error: string too long, 16 characters max";
    // The rows fix the limits of each command: slider ends at 100, opacity at 63, a colour at 255
    // and a string at 16 characters. Numbers are decimal, so 0x10 and 1x are refused. A string of
    // two words is neither reported nor sent.
    const std::vector<MenuLine> cases = {
        {"display urow", {}, {command(6, 0x05)}},
        {"d off", {}, {command(255, 0x05)}},
        {"display up", {"Error: INVALID_PARAMETER"}, {}},
        {"display", {"Error: INVALID NUMBER OF PARAMETERS"}, {}},
        {"string ab HELLO", {}, {window(text("HELLO")), command(0, 0x50)}},
        {"string lr HELLO", {}, {window(text("HELLO")), command(8, 0x50)}},
        {"string ul 12345678901234567", {tooLong}, {}},
        {"string ul two words", {}, {}},
        {"color slider 1 2 3", {}, {"08 08 CC 58 00 03 02 01 05"}},
        {"color border 1 2 256", {"Error: INVALID_PARAMETER"}, {}},
        {"color slider -1 2 3", {"Error: INVALID_PARAMETER"}, {}},
        {"sse 10 20", {}, {"08 08 CC 30 00 0A 00 14 00"}},
        {"sse 0x10 20", {"Error: INVALID_PARAMETER"}, {}},
        {"slider 100", {}, {command(100, 0x34)}},
        {"slider 101", {"Error: INVALID_PARAMETER"}, {}},
        {"slider -5", {"Error: INVALID_PARAMETER"}, {}},
        {"opacity 63", {}, {command(63, 0x35)}},
        {"opacity 64", {"Error: INVALID_PARAMETER"}, {}},
        {"opacity -1", {"Error: INVALID_PARAMETER"}, {}},
        {"gopacity 1x", {"Error: INVALID_PARAMETER"}, {}},
        {"freerun on", {}, {"04 00 CA 01 1F"}},
        {"freerun maybe", {"Error: INVALID_PARAMETER"}, {}},
        {"autold off", {}, {command(0, 0x37)}},
        {"font", {"Error: INVALID_SELECTION"}, {}},
        {"example", {"Error: INVALID_SELECTION"}, {}},
        {"sosdmode", {"Error: INVALID NUMBER OF PARAMETERS"}, {}},
        {"sosdmode gen3", {"Error: INVALID_PARAMETER"}, {}},
        {"display " + std::string(100, 'a'), {"Error: INVALID_PARAMETER"}, {}},
    };
    runLines(cases);
    // "sosdmode" sends the mode; the menu follows it at its next draw.
    sim.clearLog();
    EXPECT_EQ(line("sosdmode gen2"), Strings {">"});
    EXPECT_EQ(loads(), Strings {command(5, 0x04)});
    // Slider belongs to the first generation and is still accepted, although the module was
    // already told to change. After the draw the same line is an invalid selection.
    EXPECT_EQ(line("slider 50"), Strings {">"});
    (void)lines([&] { menus->drawSosdMenu(); });
    EXPECT_EQ(line("slider 50"), (Strings {"Error: INVALID_SELECTION", ">"}));
}

TEST_F(VrxOsdTest, ModeBoundCommandsAreUnknownUntilADrawReadTheMode)
{
    // The menu is made current but not drawn, unlike in enterMenu(), so it has no mode to go by.
    // The string command is refused too, since its form differs between the generations.
    menus->setCurrentMenu(MenuList_SOSD);
    EXPECT_EQ(line("slider 50"), (Strings {"Error: INVALID_SELECTION", ">"}));
    EXPECT_EQ(line("string 3 HELLO"), (Strings {"Error: INVALID_SELECTION", ">"}));
    EXPECT_EQ(loads(), Strings {});
}

TEST_F(VrxOsdTest, SecondGenerationMenuCommands)
{
    display("slider-size 0");
    const Strings screen = enterMenu(AVXIO_OsdMode_SIMPLE_OSD_G2);
    EXPECT_TRUE(has(screen, "SOSD Mode is: Gen2"));
    EXPECT_TRUE(has(screen, "Slider Size : 0"));
    EXPECT_TRUE(has(screen, "   Download New Font: font"));
    // The search is case sensitive: the status line "Slider Size" may stay, while the help for the
    // lower-case slider commands has to be gone.
    EXPECT_FALSE(std::any_of(screen.begin(), screen.end(),
        [](const std::string& l) { return l.find("slider") != std::string::npos; }));
    EXPECT_EQ(screen.back(), ">");
    display("busy 0");
    // Strings are addressed by a number from 0 to 15 here and hold up to 64 characters. In the
    // colour row 10 20 30 5 the index 5 goes before the colour bytes 0A 14 1E.
    const std::vector<MenuLine> cases = {
        {"string 16 HELLO", {"Error: string index out of range"}, {}},
        {"string -1 HELLO", {"Error: string index out of range"}, {}},
        {"string 3x HELLO", {"Error: INVALID_PARAMETER"}, {}},
        {"string 3 " + std::string(65, 'b'), {"Error: string too long, 64 characters max"}, {}},
        {"string 3 HELLO", {}, {window(text("HELLO")), command(3, 0x50)}},
        {"string 3", {}, {}},
        {"slider 50", {"Error: INVALID_SELECTION"}, {}},
        {"color border 10 20 30 5", {}, {window("00 0C 05 0A 14 1E 00 00"), command(0, 0x68)}},
        {"color border 10 20 30 33", {"Error: INVALID_PARAMETER"}, {}},
        {"color slider 10 20 30 5", {"Error: INVALID_PARAMETER"}, {}},
        {"color text 1 2 3", {"Error: INVALID NUMBER OF PARAMETERS"}, {}},
        {"ld", {}, {command(0, 0x65)}},
    };
    runLines(cases);

    sim.clearLog();
    EXPECT_EQ(line("font"), (Strings {"Font Downloaded", ">"}));
    // 256 characters and one metrics command, the same 257 loads as in the download test above.
    EXPECT_EQ(requests("04 08 CA").size(), 257u);

    // Held busy: one wait, the time-out reported, nothing more sent.
    display("busy held");
    sim.clearLog();
    EXPECT_EQ(line("font"), (Strings {"Error: TIMEOUT", ">"}));
    EXPECT_EQ(loads(), Strings {});
}

TEST_F(VrxOsdTest, ExampleMenuDrawsThePicturesOnSingleKeys)
{
    (void)enterMenu(AVXIO_OsdMode_SIMPLE_OSD_G2);
    display("busy 0");
    // The command changes the menu and also draws a first picture, so the loads checked below come
    // from this line and not from a key.
    const Strings out = line("example");
    EXPECT_TRUE(has(out, "Simple OSD Gen2 Example MENU")) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, "    4 Line Long Text: 4"));
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_SOSD_EXAMPLE);
    Strings l = loads();
    ASSERT_FALSE(l.empty());
    // The show command has to be the last load; anything sent after it would not belong to the
    // picture shown.
    EXPECT_EQ(l.back(), command(0, 0x65));
    EXPECT_EQ(std::count(l.begin(), l.end(), command(0, 0x68)), 8);
    const auto firstColour = std::find(l.begin(), l.end(), command(0, 0x68));
    // The frame before this position is read next, so the position must not be the beginning of
    // the list.
    ASSERT_NE(firstColour, l.begin());
    // The third byte is the index of the coloured box, 0 here.
    EXPECT_EQ(*(firstColour - 1), window("00 0B 00 20 20 20 00 00")) << "box 0 first";

    sim.clearLog();
    // One key without Enter draws the picture. The window holds 2C 01 for 300, 0E 00 for 14 and 90
    // 01 for 400, and the screen shows the box at (300, 0) with 400 x 14. Texts are masked off, so
    // nothing of the picture before remains.
    type("3");
    EXPECT_EQ(loads(),
        (Strings {window("05 00 2C 01 00 00 0E 00 90 01 00 01 04 00 00 00 00 00 00 00 00 00 00 00"),
            command(0, 0x63), window("00 00 00 00"), command(0, 0x6A), window("01 00 00 00"), command(0, 0x69),
            command(0, 0x65)}));
    const Strings fills = shownOf("fill");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NE(fills[0].find("at (300, 0) 400 x 14"), std::string::npos) << fills[0];

    type("z");
    EXPECT_EQ(shownOf("fill"), Strings {});
    EXPECT_EQ(shownOf("text"), Strings {});
    sim.clearLog();
    type("q");
    // frames() is used and not loads(), so an unused key may not even read the busy flag.
    EXPECT_EQ(frames(), Strings {});
    const Strings back = lines([&] { type("x"); });
    EXPECT_EQ(menus->getCurrentMenu(), MenuList_SOSD);
    EXPECT_TRUE(has(back, "Simple OSD Status MENU"));
}

} // namespace
