/*
 * Draws a small set of fixed on-screen pictures through VrxDeviceClass and loads the character
 * font they use. The layouts and texts are constant tables; each public draw call wraps its tables
 * and two enable masks in a Picture and hands it to draw, which sends the loads in a fixed order
 * and ends with the command that shows them. Box i and string i of a Picture belong together only
 * by their index, so the tables of one picture must stay in step. The result of the first failing
 * call comes back to the caller.
 */
#include "osdCtrl.h"

#include "osdFont.h"

#include <cstring>
#include <span>

osd_ctrl_class* osd_ctrl_class::_osd_ctrl_class_instance = nullptr;

namespace {

using TextBox = AVXIO_SOSDG2_TextStringProperties_s;
using FillBox = AVXIO_SOSDG2_FillBoxProperties_s;

// The unused port argument of the module's second-generation loads.
constexpr UINT8 kAnyPort = 0;

constexpr UINT8 kAllSides = 0x0F;
constexpr UINT8 kTopAndBottom = 0x0C;
constexpr UINT8 kLeft = 1;
constexpr UINT8 kCentre = 2;
constexpr UINT8 kTop = 4;

// One text box of a layout: where, its own fill box, its text colour and pads.
constexpr TextBox textBox(UINT16 hPos, UINT16 vPos, UINT16 width, UINT16 height, INT16 hOffset, INT16 vOffset,
    UINT8 priority, UINT8 clut, UINT8 border, bool boxShown, UINT8 textClut, UINT8 hJust,
    std::array<UINT8, 4> pads = {})
{
    return {{hPos, vPos, width, height, hOffset, vOffset, priority, clut, border, hJust, kTop}, boxShown, textClut,
        pads[0], pads[1], pads[2], pads[3]};
}

// Places a box relative to the fixed point 500, 300 with centred justification, so a layout built
// from it moves as a whole when that point changes, and its entries find their places by offset
// alone.
constexpr TextBox centred(UINT16 width, UINT16 height, INT16 hOffset, INT16 vOffset, UINT8 priority, UINT8 clut,
    UINT8 border, bool boxShown, UINT8 textClut, std::array<UINT8, 4> pads = {})
{
    return textBox(500, 300, width, height, hOffset, vOffset, priority, clut, border, boxShown, textClut, kCentre, pads);
}

constexpr TextBox kLongInfo4v2[] = {
    centred(400, 120, 0, 0, 25, 0, kAllSides, true, 0, {0, 0, 20, 0}),
    centred(0, 0, 0, 20, 25, 0, 0, false, 0),
    centred(0, 0, 0, 40, 25, 0, 0, false, 0),
    centred(0, 0, 0, 60, 25, 0, 0, false, 0),
    centred(56, 0, 0, 90, 26, 1, kAllSides, true, 1, {5, 5, 4, 4}),
};

// The first four boxes are those of kLongInfo4v2, so the message is laid out the same in both
// pictures. The two buttons sit at -80 and 80 around the centre, and apart from that only their
// clut, 2 against 1, differs.
constexpr TextBox kLongDialog[] = {
    kLongInfo4v2[0],
    kLongInfo4v2[1],
    kLongInfo4v2[2],
    kLongInfo4v2[3],
    centred(56, 0, -80, 90, 26, 2, kAllSides, true, 1, {5, 5, 4, 4}),
    centred(56, 0, 80, 90, 26, 1, kAllSides, true, 1, {5, 5, 4, 4}),
};

constexpr TextBox kFontDemo[] = {
    centred(400, 120, 0, 0, 25, 0, kAllSides, true, 0, {0, 0, 20, 0}),
    centred(0, 0, 0, 20, 26, 0, 0, false, 0),
    centred(0, 0, 0, 40, 26, 0, 0, false, 0),
    centred(0, 0, 0, 60, 26, 0, 0, false, 0),
    centred(0, 0, 0, 80, 26, 0, kAllSides, true, 0),
};

constexpr TextBox inputBox(INT16 vOffset, UINT8 textClut)
{
    return textBox(100, 150, 0, 0, 14, vOffset, 26, 0, 0, false, textClut, kLeft);
}

// Entry 0 is the panel with the title; the six inputs follow in steps of 20 from offset 20 to 120,
// in the order of kInputLines. Entry 1 shows its own box and entry 4, which carries AUX, uses text
// clut 1, so moving an entry means moving its string too.
constexpr TextBox kInput[] = {
    textBox(100, 150, 120, 140, 0, 0, 25, 0, kAllSides, true, 2, kLeft, {10, 0, 6, 0}),
    textBox(100, 150, 0, 0, 14, 20, 26, 0, kTopAndBottom, true, 0, kLeft, {0, 0, 4, 4}),
    inputBox(40, 0),
    inputBox(60, 0),
    inputBox(80, 1),
    inputBox(100, 0),
    inputBox(120, 0),
};

constexpr FillBox fillBox(UINT16 hPos, UINT16 vPos, UINT16 width, UINT16 height, UINT8 priority, UINT8 clut)
{
    return {hPos, vPos, width, height, 0, 0, priority, clut, 0, kLeft, kTop};
}

constexpr FillBox kVol1[] = {fillBox(297, 946, 406, 58, 5, 0), fillBox(300, 950, 300, 50, 6, 2)};
constexpr FillBox kVol2[]
    = {fillBox(300, 950, 400, 14, 5, 0), fillBox(400, 932, 8, 50, 6, 2), fillBox(280, 912, 440, 90, 4, 1)};
constexpr FillBox kVol3[] = {fillBox(300, 0, 400, 14, 5, 0)};

constexpr const char* kLongInfoLines[] = {
    "This is a long message line intended to show off how it can",
    "support concatenated text strings to create the illusion",
    "of one single long string. This is a good test string",
    "to test with if you need something.",
    "OK",
};
constexpr const char* kDialogLines[] = {
    kLongInfoLines[0],
    kLongInfoLines[1],
    kLongInfoLines[2],
    kLongInfoLines[3],
    "OK",
    "CANCEL",
};
constexpr const char* kFontDemoLines[] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "abcdefghijklmnopqrstuvwxyz",
    "0123456789 ~`!@#$%^&*()_-+=",
    "{}[]|:;'<>,.?/",
    "This is a BOX test. qyjp",
};
constexpr const char* kInputLines[] = {
    "Input Selection", "HDMI 1", "HDMI 2", "HDMI 3", "AUX", "OPTICAL", "BLUETOOTH",
};

// Font metrics sent after the characters.
constexpr UINT8 kFontHeight = 8;
constexpr UINT8 kFontEmptyTopRows = 4;
constexpr UINT8 kFontDescenderRows = 3;
constexpr UINT8 kFontTypicalWidth = 0;

} // namespace

// Views of one picture's tables, nothing copied. draw reads them before it returns, so a temporary
// Picture over the constant tables above is enough; an empty span means no loads of that kind.
struct osd_ctrl_class::Picture {
    std::span<const TextBox> textBoxes;
    std::span<const FillBox> fillBoxes;
    std::span<const char* const> strings;
    // The low bits set match the number of boxes loaded: five text boxes give 0x1F, seven give
    // 0x7F, and two fill boxes give 0x03 in the mask below.
    UINT32 textEnables;
    UINT32 boxEnables;
};

osd_ctrl_class* osd_ctrl_class::get_instance()
{
    if (_osd_ctrl_class_instance == nullptr) {
        _osd_ctrl_class_instance = new osd_ctrl_class();
    }
    return _osd_ctrl_class_instance;
}

osd_ctrl_class::osd_ctrl_class()
    : _pDisp(new AvxioToStrClass())
    , _pAvxio(VrxDeviceClass::getInstance())
{
}

osd_ctrl_class::~osd_ctrl_class()
{
    delete _pDisp;
    _osd_ctrl_class_instance = nullptr;
}

void osd_ctrl_class::init_osd(UINT8 /*mode*/, UINT8 num_out_ports)
{
    _num_out_ports = num_out_ports;
}

ErrorCode_t osd_ctrl_class::set_sosd_mode(UINT8 mode)
{
    return _pAvxio->set_sosd_mode(mode);
}

ErrorCode_t osd_ctrl_class::draw(const Picture& picture)
{
    // Boxes and strings go first and the masks after them, so the enables are not sent before the
    // content they refer to. Each loop also tests err, so one failure skips all that follows, the
    // show command included.
    ErrorCode_t err = ErrorCode_NO_ERROR;
    for (std::size_t i = 0; i < picture.textBoxes.size() && err == ErrorCode_NO_ERROR; ++i) {
        err = _pAvxio->set_sosdg2_load_text_box(static_cast<UINT8>(i), &picture.textBoxes[i], kAnyPort);
    }
    for (std::size_t i = 0; i < picture.fillBoxes.size() && err == ErrorCode_NO_ERROR; ++i) {
        err = _pAvxio->set_sosdg2_load_fill_box(static_cast<UINT8>(i), &picture.fillBoxes[i], kAnyPort);
    }
    for (std::size_t i = 0; i < picture.strings.size() && err == ErrorCode_NO_ERROR; ++i) {
        err = _pAvxio->set_sosdg2_load_text_string(static_cast<UINT8>(i), picture.strings[i]);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = _pAvxio->set_sosdg2_text_enables(picture.textEnables, kAnyPort);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = _pAvxio->set_sosdg2_box_enables(picture.boxEnables, kAnyPort);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = _pAvxio->set_sosd_load_osd_data();
    }
    return err;
}

ErrorCode_t osd_ctrl_class::osd_off()
{
    // With no tables the loops do nothing; what goes out is two zero masks and the command that
    // puts them into effect.
    return draw({{}, {}, {}, 0, 0});
}

ErrorCode_t osd_ctrl_class::draw_longinfo4v2()
{
    return draw({kLongInfo4v2, {}, kLongInfoLines, 0x1F, 0});
}

ErrorCode_t osd_ctrl_class::draw_longinfodialog()
{
    return draw({kLongDialog, {}, kDialogLines, 0x3F, 0});
}

ErrorCode_t osd_ctrl_class::draw_fontdemo()
{
    return draw({kFontDemo, {}, kFontDemoLines, 0x1F, 0});
}

ErrorCode_t osd_ctrl_class::draw_input()
{
    return draw({kInput, {}, kInputLines, 0x7F, 0});
}

ErrorCode_t osd_ctrl_class::draw_vol1()
{
    return draw({{}, kVol1, {}, 0, 0x03});
}

ErrorCode_t osd_ctrl_class::draw_vol2()
{
    return draw({{}, kVol2, {}, 0, 0x07});
}

ErrorCode_t osd_ctrl_class::draw_vol3()
{
    return draw({{}, kVol3, {}, 0, 0x01});
}

ErrorCode_t osd_ctrl_class::download_font()
{
    ErrorCode_t err = ErrorCode_NO_ERROR;
    for (unsigned code = 0; code < OSD_FONT_CHARACTERS && err == ErrorCode_NO_ERROR; ++code) {
        // The tables hold the upper and lower 8 rows apart, while the load takes them as one
        // 32-byte glyph, upper rows first. For code 65 both halves start at 4 + 65 * 16 = 1044,
        // and the width is at 4 + 65 = 69.
        UINT8 glyph[2 * OSD_FONT_HALF_GLYPH_SIZE];
        const std::size_t at = OSD_FONT_HEADER_SIZE + code * OSD_FONT_HALF_GLYPH_SIZE;
        std::memcpy(glyph, &english_font_top_dat[at], OSD_FONT_HALF_GLYPH_SIZE);
        std::memcpy(glyph + OSD_FONT_HALF_GLYPH_SIZE, &english_font_bottom_dat[at], OSD_FONT_HALF_GLYPH_SIZE);
        err = _pAvxio->set_sosdg2_load_font_char(static_cast<UINT8>(code),
            english_font_width_dat[OSD_FONT_HEADER_SIZE + code], glyph, kAnyPort);
    }
    if (err == ErrorCode_NO_ERROR) {
        err = _pAvxio->set_sosdg2_load_font_metrics(
            kFontHeight, kFontEmptyTopRows, kFontDescenderRows, kFontTypicalWidth, kAnyPort);
    }
    return err;
}
