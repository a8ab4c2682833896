// Room correction ("Sorel") as the controller keeps it: the QDM's record of
// one filter slot, and the listening mode m.s.h that the slots are checked
// against.
#pragma once

#include <cstddef>
#include <cstdint>

// The QDM holds this many filter slots, 0 to 5.
constexpr int NUM_SOREL_SLOTS = 6;
constexpr int SOREL_CHANNELS = 32;
constexpr int SOREL_MNEMONIC_SIZE = 8;
constexpr int SOREL_SLOT_NAME_SIZE = 80;

// The QDM's reply to "slot N", byte for byte (little-endian, no padding).
// Texts are zero-terminated inside their fields when the module writes them
// properly; readers bound them by the field's size all the same.
struct __attribute__((packed)) uiCalibrationSlot_t {
    std::uint32_t checksum;
    char slotName[SOREL_SLOT_NAME_SIZE];
    char mnemonic[SOREL_CHANNELS][SOREL_MNEMONIC_SIZE]; // "none" for an unused channel
    float delay[SOREL_CHANNELS]; // ms
    float trim[SOREL_CHANNELS]; // dB
    std::uint8_t valid;
    std::uint8_t isCurrent;
    std::uint8_t structureVersion;
    std::uint8_t hasBCFilter;
    std::uint32_t channelMask; // paftyp_a.h
    std::uint32_t extra;
};
static_assert(sizeof(uiCalibrationSlot_t) == 608);
static_assert(offsetof(uiCalibrationSlot_t, mnemonic) == 84);
static_assert(offsetof(uiCalibrationSlot_t, delay) == 340);
static_assert(offsetof(uiCalibrationSlot_t, trim) == 468);
static_assert(offsetof(uiCalibrationSlot_t, valid) == 596);
static_assert(offsetof(uiCalibrationSlot_t, channelMask) == 600);

// Whether channel `ch` of the record carries a speaker: a mnemonic that is
// neither "none" nor empty (a zero record has empty ones).
bool sorelChannelUsed(const uiCalibrationSlot_t& slot, int ch);

// A listening mode "m.s.h" with an optional letter: mains, subwoofers,
// upper (height) speakers and the height-layout letter. Missing fields keep
// their defaults.
struct ListeningMode {
    int mains = 2;
    int subs = 0;
    int uppers = 0;
    char modifier = ' ';
};

// Reads an optionally signed decimal number at `p` as "%d" does (blanks
// before it skipped) and moves `p` past it; numbers too large for an int
// saturate. False, `p` and `out` unchanged, when there is none.
bool readDecimal(const char*& p, int& out);

// Reads `text` as "%d.%d.%d%c" would, fields that are missing keeping their
// defaults; numbers too large for an int saturate.
ListeningMode parseListeningMode(const char* text);

// The PAF channel mask of the mode that `lm` (the text after "lm ") names.
std::uint32_t lmToPafMask(const char* lm);
