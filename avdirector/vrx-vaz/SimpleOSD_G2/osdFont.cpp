// The display's built-in font, made when the program is compiled. It is a
// service font: a printable character's glyph is a frame with the
// character's code inside in binary (two rows of four dots, most
// significant bit first), so that a technician can tell every character on
// the screen apart and check what reached the module; a blank has no frame,
// and control codes have no width.
#include "osdFont.h"

namespace {

constexpr unsigned kRows = 16;
constexpr unsigned kHalfRows = 8;
constexpr UINT8 kBlankWidth = 6;
constexpr UINT8 kGlyphWidth = 10;

// A header names the table: "VF", its kind, and the format version.
constexpr UINT8 kFormatVersion = 1;

constexpr bool printable(unsigned code)
{
    return (code > 0x20 && code < 0x7F) || code > 0xA0;
}

constexpr UINT8 widthOf(unsigned code)
{
    if (code == 0x20 || code == 0xA0) {
        return kBlankWidth;
    }
    return printable(code) ? kGlyphWidth : 0;
}

// Row `row` of the glyph of `code`, leftmost pixel in the top bit.
constexpr UINT16 glyphRow(unsigned code, unsigned row)
{
    if (!printable(code)) {
        return 0;
    }
    constexpr UINT16 kFullRow = 0xFF80; // columns 0-8
    constexpr UINT16 kSides = 0x8080; // columns 0 and 8
    if (row == 2 || row == 13) {
        return kFullRow;
    }
    if (row < 2 || row > 13) {
        return 0;
    }
    UINT16 bits = kSides;
    // Dots of 1 x 2 pixels, a blank column between neighbours: bits 7-4 in
    // rows 4-5, bits 3-0 in rows 9-10, at columns 1, 3, 5 and 7.
    const bool upper = row == 4 || row == 5;
    const bool lower = row == 9 || row == 10;
    if (upper || lower) {
        const unsigned nibble = upper ? (code >> 4) & 0x0F : code & 0x0F;
        constexpr unsigned kColumns[] = {1, 3, 5, 7};
        for (unsigned i = 0; i < 4; ++i) {
            if ((nibble & (0x08U >> i)) != 0) {
                bits = static_cast<UINT16>(bits | (0x8000U >> kColumns[i]));
            }
        }
    }
    return bits;
}

template<std::size_t N> constexpr void putHeader(std::array<UINT8, N>& table, char kind)
{
    table[0] = 'V';
    table[1] = 'F';
    table[2] = static_cast<UINT8>(kind);
    table[3] = kFormatVersion;
}

constexpr std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS> makeWidths()
{
    std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS> table {};
    putHeader(table, 'W');
    for (unsigned code = 0; code < OSD_FONT_CHARACTERS; ++code) {
        table[OSD_FONT_HEADER_SIZE + code] = widthOf(code);
    }
    return table;
}

constexpr std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE> makeHalf(bool top)
{
    std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE> table {};
    putHeader(table, top ? 'T' : 'B');
    for (unsigned code = 0; code < OSD_FONT_CHARACTERS; ++code) {
        for (unsigned r = 0; r < kHalfRows; ++r) {
            const UINT16 bits = glyphRow(code, (top ? 0 : kHalfRows) + r);
            const unsigned at = OSD_FONT_HEADER_SIZE + code * OSD_FONT_HALF_GLYPH_SIZE + 2 * r;
            table[at] = static_cast<UINT8>(bits >> 8);
            table[at + 1] = static_cast<UINT8>(bits & 0xFF);
        }
    }
    return table;
}

static_assert(kRows == 2 * kHalfRows && 2 * kHalfRows == OSD_FONT_HALF_GLYPH_SIZE);

} // namespace

const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS> english_font_width_dat = makeWidths();
const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE> english_font_top_dat
    = makeHalf(true);
const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE>
    english_font_bottom_dat = makeHalf(false);
