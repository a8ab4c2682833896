// The display's font: 256 characters, each a width and a 16 x 16 glyph of
// one bit per pixel, split into its upper rows (8 rows of 2 bytes) and its
// lower rows. Every table starts with a 4-byte header that loaders skip.
#pragma once

#include "qelTypes.h"

#include <array>

constexpr unsigned OSD_FONT_HEADER_SIZE = 4;
constexpr unsigned OSD_FONT_CHARACTERS = 256;
constexpr unsigned OSD_FONT_HALF_GLYPH_SIZE = 16;

extern const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS> english_font_width_dat;
extern const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE>
    english_font_top_dat;
extern const std::array<UINT8, OSD_FONT_HEADER_SIZE + OSD_FONT_CHARACTERS * OSD_FONT_HALF_GLYPH_SIZE>
    english_font_bottom_dat;
