// FFT plans against a double-precision reference, and the vector helpers.
#include "builder.h"
#include "sdsp/sdsp.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

using Spectrum = std::vector<std::complex<double>>;

// Plain DFT: the reference for the reference.
Spectrum direct_dft(const std::vector<double>& x)
{
    const size_t n = x.size();
    Spectrum out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // The product k * t is reduced modulo n before it becomes an angle. The phase repeats
            // every n steps, and keeping the angle below one turn avoids losing precision for
            // large products.
            sum += x[t] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * t % n) / n);
        }
        out[k] = sum;
    }
    return out;
}

// Double-precision radix-2 DFT, fast enough for 32768 points.
void reference_fft(Spectrum& a)
{
    // The length must be a power of two; the permutation and the butterflies below both rely on
    // it.
    const size_t n = a.size();
    // Bit-reversal permutation: j counts in reversed bit order, with the carry running from the
    // top bit down. For n = 8 it goes 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j moves each
    // pair once (1 with 4, 3 with 6); without that test the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each round merges neighbouring half-length transforms into transforms of length len, working
    // in place on the permuted data.
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                // Every twiddle is computed afresh instead of by repeated multiplication, so
                // rounding errors do not build up along k.
                const auto w = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / len);
                // Both inputs of the butterfly are taken into u and v first, because the two
                // writes below overwrite them.
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

Spectrum reference_of(const std::vector<float>& x)
{
    Spectrum a(x.begin(), x.end());
    reference_fft(a);
    return a;
}

// A forward and an inverse plan of one size and type, sharing a heap that must live as long as
// they do. The argument after n picks the direction, 0 or 1, and init is given the same values as
// create.
struct Plans {
    HeapBuilder heap;
    sdsp_fft_plan* forward = nullptr;
    sdsp_fft_plan* inverse = nullptr;
    Plans(int n, int type)
    {
        sdsp_fft_create(heap.get(), &forward, n, 0, type);
        sdsp_fft_create(heap.get(), &inverse, n, 1, type);
        EXPECT_TRUE(heap.ok());
        EXPECT_EQ(sdsp_fft_init(forward, n, 0, type), 0);
        EXPECT_EQ(sdsp_fft_init(inverse, n, 1, type), 0);
    }
};

TEST(ReferenceFft, AgreesWithThePlainDft)
{
    const auto x = white_noise(64, 1);
    const Spectrum fast = reference_of(x);
    const Spectrum slow = direct_dft(std::vector<double>(x.begin(), x.end()));
    for (size_t k = 0; k < x.size(); ++k) {
        // Checks the fast reference on 64 points, where the quadratic sum is still cheap. The
        // larger sizes below lean on this result.
        EXPECT_NEAR(std::abs(fast[k] - slow[k]), 0.0, 1e-12);
    }
}

TEST(FftPlan, UnitImpulseHasAFlatSpectrumAndComesBack)
{
    Plans plans(8, SDSP_FFT_REAL);
    const float impulse[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // A real transform of n points yields n / 2 + 1 complex bins as interleaved pairs: for n = 8
    // that is 5 bins, or 10 floats.
    float bins[10];
    ASSERT_EQ(sdsp_fft_real_forward(plans.forward, impulse, bins), 0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(bins[2 * k], 1.0f) << k;
        EXPECT_FLOAT_EQ(bins[2 * k + 1], 0.0f) << k;
    }
    float back[8];
    ASSERT_EQ(sdsp_fft_real_inverse(plans.inverse, bins, back), 0);
    for (int i = 0; i < 8; ++i) {
        // The impulse returns at its own height without a division by 8 here, so the inverse
        // already includes the 1 / n scaling.
        EXPECT_NEAR(back[i], impulse[i], 1e-7) << i;
    }
}

class RealFft : public testing::TestWithParam<int> { };

TEST_P(RealFft, MatchesDoublePrecisionAndRoundTrips)
{
    const int n = GetParam();
    Plans plans(n, SDSP_FFT_REAL);
    const auto x = white_noise(static_cast<size_t>(n), 7);
    std::vector<float> bins(static_cast<size_t>(n) + 2);
    ASSERT_EQ(sdsp_fft_real_forward(plans.forward, x.data(), bins.data()), 0);
    const Spectrum reference = reference_of(x);
    double max_bin = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
        // Bins above n / 2 mirror the lower ones as conjugates for real input, so half the
        // reference is enough. The largest magnitude sets the scale of the error bound, as bin
        // values grow with n.
        max_bin = std::max(max_bin, std::abs(reference[static_cast<size_t>(k)]));
    }
    double worst = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
        const std::complex<double> ours(
            bins[2 * static_cast<size_t>(k)], bins[2 * static_cast<size_t>(k) + 1]);
        worst = std::max(worst, std::abs(ours - reference[static_cast<size_t>(k)]));
    }
    EXPECT_LE(worst, 1e-6 * max_bin);
    // The first and last bins of a real signal have no imaginary part. They must be exactly zero,
    // not merely small, and both slots must be written.
    EXPECT_EQ(bins[1], 0.0f);
    EXPECT_EQ(bins[static_cast<size_t>(n) + 1], 0.0f);

    std::vector<float> back(static_cast<size_t>(n));
    ASSERT_EQ(sdsp_fft_real_inverse(plans.inverse, bins.data(), back.data()), 0);
    const float max_x = sdsp_vmax_abs(x.data(), n, nullptr);
    float worst_back = 0.0f;
    for (int i = 0; i < n; ++i) {
        worst_back
            = std::max(worst_back, std::fabs(back[static_cast<size_t>(i)] - x[static_cast<size_t>(i)]));
    }
    EXPECT_LE(worst_back, 1e-6f * max_x);
}

// Size 2 is the edge case in which the first and last bins are the only ones, 4 floats in all.
INSTANTIATE_TEST_SUITE_P(Sizes, RealFft, testing::Values(2, 64, 1024, 32768));

TEST(FftPlan, ComplexTransformAndItsScaledInverse)
{
    const int n = 256;
    Plans plans(n, SDSP_FFT_COMPLEX);
    const auto x = white_noise(2 * static_cast<size_t>(n), 3);
    std::vector<float> spectrum(x.size()), back(x.size());
    ASSERT_EQ(sdsp_fft_complex_forward(plans.forward, x.data(), spectrum.data()), 0);
    Spectrum reference(static_cast<size_t>(n));
    for (size_t i = 0; i < reference.size(); ++i) {
        reference[i] = {x[2 * i], x[2 * i + 1]};
    }
    reference_fft(reference);
    for (size_t k = 0; k < reference.size(); ++k) {
        EXPECT_NEAR(spectrum[2 * k], reference[k].real(), 1e-4);
        EXPECT_NEAR(spectrum[2 * k + 1], reference[k].imag(), 1e-4);
    }
    // The call has forward in its name, but the direction and the scaling come from the plan, so
    // the inverse plan turns the spectrum back into x.
    ASSERT_EQ(sdsp_fft_complex_forward(plans.inverse, spectrum.data(), back.data()), 0);
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(back[i], x[i], 1e-6);
    }
}

TEST(FftPlan, RefusesBadSizesTypesAndPlanKinds)
{
    {
        HeapBuilder heap;
        sdsp_fft_plan* plan = nullptr;
        sdsp_fft_create(heap.get(), &plan, 1000, 0, SDSP_FFT_REAL);
        EXPECT_FALSE(heap.ok());
        EXPECT_EQ(plan, nullptr);
        EXPECT_STREQ(sdsp_last_error(), "FFT: N not a power of 2");
    }
    {
        HeapBuilder heap;
        sdsp_fft_plan* plan = nullptr;
        sdsp_fft_create(heap.get(), &plan, 1024, 0, 2);
        EXPECT_FALSE(heap.ok());
        EXPECT_EQ(plan, nullptr);
        EXPECT_STREQ(sdsp_last_error(), "FFT: type not recognized");
    }
    Plans complex(16, SDSP_FFT_COMPLEX);
    // 34 floats cover the real layout at n = 16 (18 floats) and the complex one (32), so a call
    // that wrongly went ahead would stay inside the arrays.
    float in[34] = {1.0f}, out[34];
    std::fill(std::begin(out), std::end(out), 42.0f);
    EXPECT_EQ(sdsp_fft_real_forward(complex.forward, in, out), 10);
    EXPECT_EQ(sdsp_fft_real_inverse(complex.inverse, in, out), 10);
    EXPECT_EQ(out[0], 42.0f);
    Plans real(16, SDSP_FFT_REAL);
    EXPECT_EQ(sdsp_fft_complex_forward(real.forward, in, out), 10);
    // Init validates its arguments again, even on a plan that is already set up: an unknown type
    // returns 9 and a size that is no power of two returns 3.
    EXPECT_EQ(sdsp_fft_init(real.forward, 16, 0, 5), 9);
    EXPECT_EQ(sdsp_fft_init(real.forward, 12, 0, SDSP_FFT_REAL), 3);
}

TEST(Scalars, PowersLogsAndDecibels)
{
    EXPECT_EQ(sdsp_next_pow2(0), 0);
    EXPECT_EQ(sdsp_next_pow2(1), 1);
    EXPECT_EQ(sdsp_next_pow2(5), 8);
    EXPECT_EQ(sdsp_next_pow2(1024), 1024);
    // The exponent is rounded to the nearest integer: log2(1000) is about 9.97 and gives 10.
    EXPECT_EQ(sdsp_log2_round(1000), 10);
    EXPECT_EQ(sdsp_log2_round(1024), 10);
    // Despite its name the function returns decibels, 20 x log10(x), so 10 gives 20.
    EXPECT_FLOAT_EQ(sdsp_log10f(10.0f), 20.0f);
    EXPECT_TRUE(std::isnan(sdsp_log10f(-1.0f)));
    EXPECT_TRUE(std::isinf(sdsp_log10f(0.0f)));
    EXPECT_NEAR(sdsp_db_to_gain(-6.0206f), 0.5f, 1e-5);
}

TEST(Vectors, ElementWiseOperations)
{
    const float a[4] = {1, -3, 3, 0.5f};
    const float b[4] = {2, 2, -1, 4};
    float d[4];
    int index = -1;
    // With three elements, -3 and 3 tie in magnitude; the first one wins, hence index 1. A count
    // of zero returns 0 and also sets the index back to 0.
    EXPECT_EQ(sdsp_vmax_abs(a, 3, &index), 3.0f);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(sdsp_vmax_abs(a, 0, &index), 0.0f);
    EXPECT_EQ(index, 0);
    sdsp_vadd(d, a, b, 4);
    EXPECT_EQ(d[1], -1.0f);
    sdsp_vsub(d, a, b, 4);
    EXPECT_EQ(d[2], 4.0f);
    sdsp_vmul(d, a, b, 4);
    EXPECT_EQ(d[3], 2.0f);
    // Adds a[3] x b[3] = 2 to the 2 left by the multiplication above, which makes 4.
    sdsp_vmac(d, a, b, 4); // in place on the destination
    EXPECT_EQ(d[3], 4.0f);
    sdsp_vscale(d, a, 4, 2.0f);
    EXPECT_EQ(d[1], -6.0f);
    sdsp_vadd_scalar(d, d, 4, 1.0f);
    EXPECT_EQ(d[1], -5.0f);
    sdsp_vclamp(d, a, 4, -1.0f, 1.0f);
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(d[1], -1.0f);
    EXPECT_EQ(d[3], 0.5f);

    const float x[4] = {1, 2, 3, -4}; // 1 + 2i, 3 - 4i
    const float y[4] = {0, 1, 2, 0}; // i, 2
    float z[4] = {10, 10, 10, 10};
    // The count is in complex values, not floats. (1 + 2i) x i = -2 + i and (3 - 4i) x 2 = 6 - 8i,
    // each added to 10 + 10i, give 8 + 11i and 16 + 2i.
    sdsp_cmul_accumulate(z, x, y, 2);
    EXPECT_EQ(z[0], 8.0f);
    EXPECT_EQ(z[1], 11.0f);
    EXPECT_EQ(z[2], 16.0f);
    EXPECT_EQ(z[3], 2.0f);
    sdsp_cmul(z, x, y, 2);
    EXPECT_EQ(z[0], -2.0f);
    // The destination is also the numerator: (-2 + i) / i = 1 + 2i, which recovers the first value
    // of x.
    sdsp_cdiv(z, z, y, 2);
    EXPECT_FLOAT_EQ(z[0], 1.0f);
    EXPECT_FLOAT_EQ(z[1], 2.0f);
    // Writes one float per complex value, so |3 - 4i| = 5 lands in z[1], not z[2].
    sdsp_cabs(z, x, 2);
    EXPECT_FLOAT_EQ(z[1], 5.0f);
    float w[4] = {1, 2, 3, 4};
    sdsp_cscale(w, 2, 0.5f);
    EXPECT_EQ(w[3], 2.0f);
    sdsp_cadd(w, w, x, 2);
    EXPECT_EQ(w[3], -2.0f);
}

TEST(Matrix, RowsComeZeroFilled)
{
    // Deliberately left uninitialised: the allocation has to set the counts, the row pointers and
    // the samples itself.
    sdsp_matrix m;
    ASSERT_EQ(sdsp_alloc_matrix(&m, 3, 5), 0);
    EXPECT_EQ(m.row_count, 3);
    EXPECT_EQ(m.row_length, 5);
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(m.rows[r][i], 0.0f);
        }
    }
    EXPECT_EQ(sdsp_free_matrix(&m), 0);
    EXPECT_EQ(m.rows, nullptr);
}

} // namespace
