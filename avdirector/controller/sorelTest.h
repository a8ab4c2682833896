// The coefficient sets of the room-correction self-test (sorelTestCode.h):
// one FIR and one set of 15 biquads per test channel, at 48 kHz.
#pragma once

#include <array>

constexpr int SOREL_TEST_FIR_TAPS = 1000;
constexpr int SOREL_TEST_BIQUADS = 15;
// Five values per biquad: a1, a2, b0, b1, b2 (a0 normalised to 1).
constexpr int SOREL_TEST_IIR_VALUES = 5 * SOREL_TEST_BIQUADS;

using SorelTestFir = std::array<float, SOREL_TEST_FIR_TAPS>;
using SorelTestIir = std::array<float, SOREL_TEST_IIR_VALUES>;

// The mains: the complement of a low-pass (so a high-pass) at 80 and 100 Hz.
extern const SorelTestFir testSorelLfFir;
extern const SorelTestFir testSorelRfFir;
// The subwoofer: a low-pass at 80 Hz.
extern const SorelTestFir testSorelSubFir;
// Peaking equalisers spread over the band, gentle cuts and boosts.
extern const SorelTestIir testSorelLfIir;
extern const SorelTestIir testSorelRfIir;
extern const SorelTestIir testSorelSubIir;
