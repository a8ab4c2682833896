#include "sorelTest.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kRate = 48000.0;

// A Hann-windowed sinc low-pass at `cutoffHz`, centred in the taps; with
// `highPass` its complement (a unit impulse at the centre minus it).
SorelTestFir windowedSinc(double cutoffHz, bool highPass)
{
    SorelTestFir taps {};
    const double fc = cutoffHz / kRate;
    const double centre = (SOREL_TEST_FIR_TAPS - 1) / 2.0;
    double sum = 0.0;
    std::array<double, SOREL_TEST_FIR_TAPS> lowPass {};
    for (int n = 0; n < SOREL_TEST_FIR_TAPS; ++n) {
        const double x = n - centre;
        const double sinc = 2.0 * fc * (x == 0.0 ? 1.0 : std::sin(2.0 * std::numbers::pi * fc * x) / (2.0 * std::numbers::pi * fc * x));
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (SOREL_TEST_FIR_TAPS - 1));
        lowPass[static_cast<std::size_t>(n)] = sinc * window;
        sum += sinc * window;
    }
    for (int n = 0; n < SOREL_TEST_FIR_TAPS; ++n) {
        const double unity = lowPass[static_cast<std::size_t>(n)] / sum; // gain 1 at DC
        // An even tap count has no centre tap: the impulse sits just before it.
        const double impulse = n == SOREL_TEST_FIR_TAPS / 2 - 1 ? 1.0 : 0.0;
        taps[static_cast<std::size_t>(n)] = static_cast<float>(highPass ? impulse - unity : unity);
    }
    return taps;
}

// Peaking equalisers at 40 Hz and half-octave steps above, `gainDb`
// alternating in sign, Q 2.
SorelTestIir peakingSet(double gainDb)
{
    SorelTestIir values {};
    for (int k = 0; k < SOREL_TEST_BIQUADS; ++k) {
        const double f = 40.0 * std::pow(2.0, k / 2.0);
        const double a = std::pow(10.0, (k % 2 == 0 ? gainDb : -gainDb) / 40.0);
        const double w = 2.0 * std::numbers::pi * f / kRate;
        const double alpha = std::sin(w) / (2.0 * 2.0);
        const double a0 = 1.0 + alpha / a;
        const double coefficients[5] = {
            -2.0 * std::cos(w) / a0, // a1
            (1.0 - alpha / a) / a0, // a2
            (1.0 + alpha * a) / a0, // b0
            -2.0 * std::cos(w) / a0, // b1
            (1.0 - alpha * a) / a0, // b2
        };
        for (std::size_t i = 0; i < 5; ++i) {
            values[5 * static_cast<std::size_t>(k) + i] = static_cast<float>(coefficients[i]);
        }
    }
    return values;
}

} // namespace

const SorelTestFir testSorelLfFir = windowedSinc(80.0, true);
const SorelTestFir testSorelRfFir = windowedSinc(100.0, true);
const SorelTestFir testSorelSubFir = windowedSinc(80.0, false);
const SorelTestIir testSorelLfIir = peakingSet(1.5);
const SorelTestIir testSorelRfIir = peakingSet(2.0);
const SorelTestIir testSorelSubIir = peakingSet(3.0);
