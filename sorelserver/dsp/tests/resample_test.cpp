// FIR decimator, FIR interpolator and the rate table with its stage filters.
#include "builder.h"
#include "sdsp/sdsp.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

// Runs the setup a decimator needs before its first process call: create takes memory from the
// heap builder, init binds the taps, reset clears the history. The taps are copied into the struct
// so that they live as long as the decimator that points at them.
struct Decimator {
    HeapBuilder heap;
    std::vector<float> taps; // the decimator binds them
    sdsp_fir_decimator* d = nullptr;
    Decimator(const std::vector<float>& coefficients, int factor, int block)
        : taps(coefficients)
    {
        sdsp_fir_decimate_create(heap.get(), &d, static_cast<int>(taps.size()), factor, block);
        // A fatal ASSERT returns from the function it is in, which a constructor does not allow,
        // so failures are only recorded here.
        EXPECT_TRUE(heap.ok());
        EXPECT_EQ(sdsp_fir_decimate_init(d, static_cast<int>(taps.size()), factor, taps.data(), block), 0);
        sdsp_fir_decimate_reset(d);
    }
};

// Same setup order as Decimator, but block counts input samples, so one call writes up to block *
// factor outputs. The tap count must be a multiple of the factor.
struct Interpolator {
    HeapBuilder heap;
    std::vector<float> taps; // the interpolator binds them
    sdsp_fir_interpolator* p = nullptr;
    Interpolator(const std::vector<float>& coefficients, int factor, int block)
        : taps(coefficients)
    {
        sdsp_fir_interpolate_create(heap.get(), &p, static_cast<int>(taps.size()), factor, block);
        EXPECT_TRUE(heap.ok());
        EXPECT_EQ(sdsp_fir_interpolate_init(p, static_cast<int>(taps.size()), factor, taps.data(), block), 0);
        sdsp_fir_interpolate_reset(p);
    }
};

TEST(Decimator, KeepsEveryMthFilteredSample)
{
    struct Case {
        std::vector<float> taps;
        int factor;
        std::vector<float> expected;
    };
    // Taps are given last coefficient first. {0, 1} therefore means h[0] = 1 and passes x[0] and
    // x[2], which are 1 and 3. {1, 0} delays by one sample, so the outputs are the zero before the
    // start and x[1] = 2.
    const std::vector<Case> cases = {
        {{0, 1}, 2, {1, 3}},
        {{1, 0}, 2, {0, 2}},
        {{1}, 2, {1, 3}},
        {{1}, 4, {1}},
    };
    for (const Case& c : cases) {
        Decimator dec(c.taps, c.factor, 8);
        const float in[4] = {1, 2, 3, 4};
        float out[4] = {};
        ASSERT_EQ(sdsp_fir_decimate_process(dec.d, in, out, 4, SDSP_MODE_WRITE), 0);
        EXPECT_EQ(std::vector<float>(out, out + c.expected.size()), c.expected);
    }
}

// y[j] = sum_i h[i] x[jM - i], across calls of different lengths.
TEST(Decimator, MatchesTheDefinitionAcrossCalls)
{
    const auto h = white_noise(23, 4);
    // The library wants the coefficients reversed, while the check below uses h in its natural
    // order.
    const std::vector<float> taps(h.rbegin(), h.rend());
    Decimator dec(taps, 4, 64);
    const auto x = white_noise(512, 5);
    // Starting from 2 shows that the add mode keeps what was in the output; the comparison expects
    // the same offset.
    std::vector<float> y(x.size() / 4, 2.0f);
    size_t done = 0;
    // Each piece is a multiple of the factor 4 and at most the block of 64. 23 taps need 22
    // earlier samples, so the runs of 4 and 8 only work if the history survives several short
    // calls.
    for (int piece : {64, 8, 4, 60, 64, 64, 64, 64, 64, 8, 4, 4, 40}) {
        ASSERT_EQ(
            sdsp_fir_decimate_process(dec.d, x.data() + done, y.data() + done / 4, piece, SDSP_MODE_ADD), 0);
        done += static_cast<size_t>(piece);
    }
    ASSERT_EQ(done, x.size());
    for (size_t j = 0; j < y.size(); ++j) {
        double acc = 0.0;
        // Samples before the start count as zero, as after a reset. Output 5 reads x[20] down to
        // x[0], and from output 6 on all 23 taps take part.
        for (size_t i = 0; i < h.size() && i <= 4 * j; ++i) {
            acc += static_cast<double>(h[i]) * x[4 * j - i];
        }
        EXPECT_NEAR(y[j], acc + 2.0, 1e-5) << j;
    }
}

TEST(Decimator, RefusesMisalignedBlocksAndCalls)
{
    {
        HeapBuilder heap;
        sdsp_fir_decimator* d = nullptr;
        // 30 is no multiple of the factor 4, so create fails and leaves the pointer null.
        sdsp_fir_decimate_create(heap.get(), &d, 4, 4, 30);
        EXPECT_FALSE(heap.ok());
        EXPECT_EQ(d, nullptr);
        EXPECT_STREQ(sdsp_last_error(), "Decimate: Block size not aligned");
    }
    Decimator dec({1, 1, 1, 1}, 4, 8);
    float in[12] = {}, out[3] = {7, 7, 7};
    // 6 is no multiple of 4, while 12 is one but exceeds the block of 8. Both are refused before
    // any output is written, so the 7 stays.
    EXPECT_EQ(sdsp_fir_decimate_process(dec.d, in, out, 6, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(sdsp_fir_decimate_process(dec.d, in, out, 12, SDSP_MODE_WRITE), 3) << "longer than the block";
    EXPECT_EQ(out[0], 7.0f);
}

TEST(Interpolator, ZeroStuffsAndFilters)
{
    // The input becomes 1, 0, 2, 0 after zero stuffing, and adding each sample to the one before
    // gives 1, 1, 2, 2.
    Interpolator up({1, 1}, 2, 4);
    const float in[2] = {1, 2};
    float out[4];
    ASSERT_EQ(sdsp_fir_interpolate_process(up.p, in, out, 2, SDSP_MODE_WRITE), 0);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float> {1, 1, 2, 2}));
}

// y[m] = sum_i h[i] u[m - i] with u[iM] = x[i].
TEST(Interpolator, MatchesTheDefinitionAcrossCalls)
{
    const int factor = 4;
    const auto h = white_noise(24, 6);
    const std::vector<float> taps(h.rbegin(), h.rend());
    Interpolator up(taps, factor, 16);
    const auto x = white_noise(61, 7);
    std::vector<float> y(x.size() * factor, -1.0f);
    size_t done = 0;
    // Input pieces may have any length up to the block, since each sample yields four outputs.
    // Each output uses 24 / 4 = 6 taps on real samples, so a piece of 3 is shorter than the
    // history of 5.
    for (int piece : {16, 3, 16, 5, 16, 5}) {
        ASSERT_EQ(sdsp_fir_interpolate_process(
                      up.p, x.data() + done, y.data() + done * factor, piece, SDSP_MODE_ADD),
            0);
        done += static_cast<size_t>(piece);
    }
    ASSERT_EQ(done, x.size());
    for (size_t m = 0; m < y.size(); ++m) {
        double acc = 0.0;
        for (size_t i = 0; i < h.size() && i <= m; ++i) {
            // Only every fourth position of the stuffed signal holds an input. For m = 5 the terms
            // left are h[1] * x[1] and h[5] * x[0].
            if ((m - i) % factor == 0) {
                acc += static_cast<double>(h[i]) * x[(m - i) / factor];
            }
        }
        EXPECT_NEAR(y[m], acc - 1.0, 1e-5) << m;
    }
}

TEST(Interpolator, RefusesTapCountsThatAreNotAMultipleOfTheFactor)
{
    HeapBuilder heap;
    sdsp_fir_interpolator* p = nullptr;
    sdsp_fir_interpolate_create(heap.get(), &p, 30, 4, 16);
    EXPECT_FALSE(heap.ok());
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(sdsp_last_error(), "Interpolate: Num taps not a multiple of factor");

    Interpolator up({1, 1, 1, 1}, 4, 4);
    const float taps[30] = {};
    // init checks the tap count again and refuses with code 4, whereas the process call below
    // refuses 5 samples against a block of 4 with code 3.
    EXPECT_EQ(sdsp_fir_interpolate_init(up.p, 30, 4, taps, 4), 4);
    float in[5] = {}, out[20] = {3};
    EXPECT_EQ(sdsp_fir_interpolate_process(up.p, in, out, 5, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(out[0], 3.0f);
}

TEST(RateTable, FactorsAndRoundTripDelays)
{
    const int factors[] = {2, 4, 16, 16, 16};
    // The first delay follows from its 40-tap filter: one leading zero and symmetry about tap 20
    // put the centre at 19 in reversed order, passed twice, so 38. The second adds a 16-tap stage
    // with centre 7 and runs the 40-tap one at half rate: 2 * (7 + 2 * 19) = 90.
    const int delays[] = {38, 90, 298, 370, 318};
    for (int i = 0; i < SDSP_RATE_CONFIGS; ++i) {
        EXPECT_EQ(sdsp_rate_table_value(i), factors[i]) << i;
        EXPECT_EQ(sdsp_rate_table_latency(i), delays[i]) << i;
    }
    EXPECT_EQ(sdsp_rate_table_entry(5), nullptr);
    EXPECT_EQ(sdsp_rate_table_entry(-1), nullptr);
    EXPECT_EQ(sdsp_rate_table_value(5), 0);
    // Compares addresses, so both entries must point at one array, not at equal copies.
    EXPECT_EQ(sdsp_rate_table_entry(0)->stages[0].taps, sdsp_rate_table_entry(1)->stages[1].taps)
        << "the 40-tap stage is shared";
    EXPECT_EQ(sdsp_rate_table_entry(3)->stages[1].taps, sdsp_rate_table_entry(4)->stages[1].taps);
}

// Magnitude of the filter's frequency response, with the frequency in cycles per sample at the
// stage's high rate, so 0.5 is Nyquist. Reading the taps reversed does not matter: for real taps
// it changes the phase only.
double gain_at(const sdsp_rate_stage& s, double cycles)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < s.count; ++i) {
        sum += static_cast<double>(s.reversed[i]) * std::polar(1.0, -2.0 * std::numbers::pi * cycles * i);
    }
    return std::abs(sum);
}

TEST(RateTable, StageFiltersAreLinearPhaseLowPasses)
{
    struct Shape {
        int config, stage, count, zeros;
        bool main; // flat to a quarter of the low band, zero at its Nyquist
    };
    // In each row count - zeros is odd, for example 40 - 1 = 39, so the symmetric part has a
    // middle tap and the delay is a whole number of samples.
    const Shape shapes[] = {
        {0, 0, 40, 1, true},
        {1, 0, 16, 1, false},
        {2, 0, 304, 5, true},
        {3, 0, 76, 1, true},
        {4, 0, 24, 1, false},
    };
    for (const Shape& shape : shapes) {
        const sdsp_rate_stage& s = sdsp_rate_table_entry(shape.config)->stages[shape.stage];
        ASSERT_EQ(s.count, shape.count);
        double sum = 0.0;
        for (int i = 0; i < s.count; ++i) {
            EXPECT_EQ(s.reversed[i], s.taps[s.count - 1 - i]);
            sum += s.taps[i];
        }
        // With factor 4 the taps sum to 2. Decimation then has gain 2, and interpolation 2 / 4
        // because of the stuffed zeros, so the pair has gain 1.
        EXPECT_NEAR(sum, std::sqrt(s.factor), 1e-5) << s.count;
        for (int i = 0; i < shape.zeros; ++i) {
            EXPECT_EQ(s.taps[i], 0.0f) << s.count;
        }
        EXPECT_NE(s.taps[shape.zeros], 0.0f);
        for (int i = shape.zeros; i < s.count; ++i) {
            // Mirrors the taps after the leading zeros. With 40 taps and one zero, tap 1 pairs
            // with tap 39, and tap 20 with itself.
            EXPECT_EQ(s.taps[i], s.taps[s.count - 1 - (i - shape.zeros)]) << s.count << " tap " << i;
        }
        if (shape.main) {
            // Nyquist of the decimated signal in cycles of the high rate: 0.25 for factor 2. The
            // gain must be flat at a quarter of that and nearly zero at it.
            const double low_nyquist = 0.5 / s.factor;
            const double dc = gain_at(s, 0.0);
            EXPECT_NEAR(gain_at(s, low_nyquist / 4) / dc, 1.0, 1e-3) << s.count;
            EXPECT_LT(gain_at(s, low_nyquist) / dc, 1e-3) << s.count;
        }
    }
}

// An impulse decimated through every stage and interpolated back peaks at
// exactly the table's round-trip delay, with unit gain.
TEST(RateTable, RoundTripPeaksAtTheTableDelay)
{
    for (int c = 0; c < SDSP_RATE_CONFIGS; ++c) {
        const sdsp_rate_config* config = sdsp_rate_table_entry(c);
        const int length = 2048;
        std::vector<float> signal(length, 0.0f);
        // The impulse sits at index 0, so the index of the output peak is the delay itself.
        signal[0] = 1.0f;
        HeapBuilder heap;
        int rate = length;
        // rate is the length of the signal at the current stage and also serves as the block, so
        // each stage handles the whole signal in one call. 2048 stays divisible down to the
        // largest factor, 16.
        for (int s = 0; s < config->stage_count; ++s) {
            const sdsp_rate_stage& st = config->stages[s];
            sdsp_fir_decimator* d = nullptr;
            sdsp_fir_decimate_create(heap.get(), &d, st.count, st.factor, rate);
            ASSERT_EQ(sdsp_fir_decimate_init(d, st.count, st.factor, st.taps, rate), 0);
            sdsp_fir_decimate_reset(d);
            std::vector<float> out(static_cast<size_t>(rate / st.factor));
            ASSERT_EQ(sdsp_fir_decimate_process(d, signal.data(), out.data(), rate, SDSP_MODE_WRITE), 0);
            signal = out;
            rate /= st.factor;
        }
        // The stages are undone last first, because the signal is now at the lowest rate and each
        // interpolator must match the decimator that produced its input.
        for (int s = config->stage_count - 1; s >= 0; --s) {
            const sdsp_rate_stage& st = config->stages[s];
            sdsp_fir_interpolator* p = nullptr;
            sdsp_fir_interpolate_create(heap.get(), &p, st.count, st.factor, rate);
            ASSERT_EQ(sdsp_fir_interpolate_init(p, st.count, st.factor, st.taps, rate), 0);
            sdsp_fir_interpolate_reset(p);
            std::vector<float> out(static_cast<size_t>(rate * st.factor));
            ASSERT_EQ(sdsp_fir_interpolate_process(p, signal.data(), out.data(), rate, SDSP_MODE_WRITE), 0);
            signal = out;
            rate *= st.factor;
        }
        ASSERT_TRUE(heap.ok());
        int peak = -1;
        sdsp_vmax_abs(signal.data(), length, &peak);
        EXPECT_EQ(peak, sdsp_rate_table_latency(c)) << "configuration " << c;
        // A constant passes with unit gain: the sum of the response is 1.
        double sum = 0.0;
        for (float v : signal) {
            sum += v;
        }
        // For a stage of factor 4, decimating the impulse keeps about a quarter of the tap sum 2,
        // so 0.5, and interpolation multiplies it by 2. The quarter is not exact, hence the wider
        // tolerance.
        EXPECT_NEAR(sum, 1.0, 1e-3) << "configuration " << c;
    }
}

} // namespace
