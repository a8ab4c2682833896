// The pieces of the subsampling analysis, on signals whose answer is known.
#include "builder.h"
#include "processor_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every sample but the one at `at` within 1e-4 of 0, that one within 1e-4
// of 1.
::testing::AssertionResult unit_impulse_at(const float* x, int length, int at)
{
    for (int i = 0; i < length; ++i) {
        const float want = i == at ? 1.0f : 0.0f;
        if (std::fabs(x[i] - want) > 1e-4f) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << x[i] << ", want " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(Subsampling, RaisingAnImpulseKeepsItAtTheSameTime)
{
    struct Case {
        int at;
        int m;
        int raised_at;
    };
    const Case cases[] = {{10, 2, 20}, {10, 4, 40}, {11, 2, 22}, {0, 2, 0}, {11, 4, 44}};
    for (const Case& c : cases) {
        HeapBuilder heap;
        std::vector<float> response(16384, 0.0f);
        response[static_cast<size_t>(c.at)] = 1.0f;
        float* raised = nullptr;
        int length = 0;
        ASSERT_EQ(sdsp_fir_design_fft(heap.get(), &raised, &length, response.data(), 16384, c.m), 0);
        EXPECT_EQ(length, c.m * 16384);
        EXPECT_TRUE(unit_impulse_at(raised, c.m * 32768, c.raised_at)) << c.at << " x" << c.m;
    }
    HeapBuilder heap;
    float* raised = nullptr;
    int length = 0;
    const float one = 1.0f;
    EXPECT_EQ(sdsp_fir_design_fft(heap.get(), &raised, &length, &one, 1, 3), 3);
    EXPECT_EQ(sdsp_fir_design_fft(heap.get(), &raised, &length, nullptr, 1, 2), 3);
}

TEST(Subsampling, ComplementAndEnergyWindow)
{
    HeapBuilder heap;
    const float response[3] = {0.25f, 0.5f, 0.25f};
    float* complement = nullptr;
    ASSERT_EQ(sdsp_complement_filter(heap.get(), &complement, response, 3), 0);
    EXPECT_EQ(std::vector<float>(complement, complement + 3), (std::vector<float> {-0.25f, 0.5f, -0.25f}));

    // Weights: 0, eighteen times 1, 0 for W = 20; the window ends one
    // sample before the end of the run of greatest absolute sum.
    std::vector<float> source(200, 0.01f);
    for (int i = 100; i < 120; ++i) {
        source[static_cast<size_t>(i)] = (i % 2 != 0) ? -2.0f : 2.0f;
    }
    float* taps = nullptr;
    int start = -1;
    ASSERT_EQ(sdsp_extract_energy_window(heap.get(), &taps, &start, 20, source.data(), 200, 0), 0);
    EXPECT_EQ(start, 99); // the run ends at 119: q = 119, start = q - W
    EXPECT_EQ(taps[0], 0.0f);
    for (int i = 1; i < 19; ++i) {
        EXPECT_EQ(taps[i], source[static_cast<size_t>(start + i)]) << i;
    }
    EXPECT_EQ(taps[19], 0.0f);

    ASSERT_EQ(sdsp_extract_energy_window(heap.get(), &taps, &start, 20, source.data(), 200, 150), 0);
    EXPECT_EQ(start, 150) << "never before the minimum start";
    EXPECT_EQ(sdsp_extract_energy_window(heap.get(), &taps, &start, 20, source.data(), 200, 181), 3);
    EXPECT_EQ(sdsp_extract_energy_window(heap.get(), &taps, &start, 201, source.data(), 200, 0), 3);
}

TEST(Subsampling, RoundTripPeaksAtItsDelayAndTheCompensationRemovesIt)
{
    for (int c = 0; c < 5; ++c) {
        HeapBuilder heap;
        float* round_trip = nullptr;
        int length = 0;
        ASSERT_EQ(sdsp_rate_round_trip(heap.get(), &round_trip, &length, c), 0);
        const sdsp_rate_config* rates = sdsp_rate_table_entry(c);
        EXPECT_EQ(length, 4 * rates->latency + 1);
        int peak = -1;
        sdsp_vmax_abs(round_trip, length, &peak);
        EXPECT_EQ(peak, sdsp_rate_table_latency(c)) << "configuration " << c;

        float* compensation = nullptr;
        int count = 0;
        ASSERT_EQ(sdsp_resampling_compensation(heap.get(), &compensation, &count, c), 0);
        ASSERT_EQ(count, length);
        // Round trip plus compensation is a pure delay.
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(round_trip[i] + compensation[i], i == peak ? 1.0f : 0.0f, 1e-6f) << c << " " << i;
        }
    }
    HeapBuilder heap;
    float* round_trip = nullptr;
    int length = 0;
    EXPECT_EQ(sdsp_rate_round_trip(heap.get(), &round_trip, &length, 5), 3);
}

int delay37(void*, const float* const* in, int, float* const* out, int, int n, int)
{
    static float line[37 + 4096] = {};
    static int filled = 0;
    for (int i = 0; i < n; ++i) {
        line[filled + 37 + i] = in[0][i];
    }
    for (int i = 0; i < n; ++i) {
        out[0][i] = line[filled + i];
    }
    filled += n;
    return SDSP_OK;
}

TEST(Subsampling, ImpulsePeakAndResamplingChain)
{
    HeapBuilder heap;
    int peak = -1;
    ASSERT_EQ(sdsp_impulse_peak(heap.get(), &peak, delay37, nullptr, 1000, 16), 0);
    EXPECT_EQ(peak, 37);
    EXPECT_EQ(sdsp_impulse_peak(heap.get(), &peak, nullptr, nullptr, 1000, 16), 3);
    EXPECT_EQ(sdsp_impulse_peak(heap.get(), nullptr, delay37, nullptr, 1000, 16), 3);

    const std::vector<float> x = white_noise(4096, 9);
    float* decimated = nullptr;
    float* taps = nullptr;
    int start = -1;
    EXPECT_EQ(
        sdsp_resampling_chain_create(heap.get(), x.data(), 4096, 1, 8, 48, &decimated, &taps, &start), 3);
    for (const int c : {2, 3, 4}) {
        ASSERT_EQ(
            sdsp_resampling_chain_create(heap.get(), x.data(), 4096, c, 8, 48, &decimated, &taps, &start), 0)
            << c;
        EXPECT_GE(start, c == 3 ? 52 : 0);
        EXPECT_LE(start, 4096 - 48);
    }
    // A constant signal: the unit-sum low-pass scaled by 16 keeps 16 x the
    // level once its 336 taps (21 decimated samples) are full; the kept
    // samples start at the eleventh.
    const std::vector<float> ones(4096, 1.0f);
    ASSERT_EQ(
        sdsp_resampling_chain_create(heap.get(), ones.data(), 4096, 2, 30, 48, &decimated, &taps, &start), 0);
    EXPECT_LT(std::fabs(decimated[0]), 15.0f);
    for (int i = 11; i < 30; ++i) {
        EXPECT_NEAR(decimated[i], 16.0f, 1e-3f) << i;
    }
}

// The filters of a processor that delays channel c by 100 + 64 c samples
// and reports a latency of 5: windows 64 c x m apart, offsets net of m x 5.
int delay_channels(void*, const float* const* in, int in_count, float* const* out, int, int n, int)
{
    static std::vector<std::vector<float>> lines;
    static int done = 0;
    if (lines.empty()) {
        lines.assign(static_cast<size_t>(in_count), std::vector<float>(20000, 0.0f));
    }
    for (int c = 0; c < in_count; ++c) {
        const int delay = 100 + 64 * c;
        for (int i = 0; i < n; ++i) {
            auto& line = lines[static_cast<size_t>(c)];
            line[static_cast<size_t>(done) + static_cast<size_t>(i) + static_cast<size_t>(delay)] = in[c][i];
            out[c][i] = line[static_cast<size_t>(done) + static_cast<size_t>(i)];
        }
    }
    done += n;
    return SDSP_OK;
}

int latency5(void*)
{
    return 5;
}

TEST(Subsampling, FiltersOfAProcessorFollowItsResponses)
{
    HeapBuilder heap;
    float* taps[2] = {};
    int32_t offsets[2] = {};
    ASSERT_EQ(sdsp_subsampling_filters_create(
                  heap.get(), taps, offsets, delay_channels, latency5, nullptr, 0, 24, 2, 256),
        0);
    EXPECT_EQ(offsets[1] - offsets[0], 128);
    // Channel 0's raised peak is at 200, and the compensation filter (its
    // 1 at the round trip's delay, 38) moves it to 238; the window of 24
    // ends at most 23 samples after it, less 2 x 5 for the latency.
    EXPECT_GE(offsets[0], 238 - 24 - 10);
    EXPECT_LE(offsets[0], 238 - 10);
    for (int i = 0; i < 24; ++i) {
        EXPECT_NEAR(taps[0][i], taps[1][i], 1e-5f) << i;
    }
    EXPECT_EQ(
        sdsp_subsampling_filters_create(heap.get(), taps, offsets, nullptr, nullptr, nullptr, 0, 24, 2, 256),
        3);
    EXPECT_EQ(sdsp_subsampling_filters_create(
                  heap.get(), taps, offsets, delay_channels, nullptr, nullptr, 9, 24, 2, 256),
        3);
}

TEST(Subsampling, AnalysisRefusesASizingPass)
{
    sdsp_allocator sizing_allocator {};
    sdsp_sizing sizing {};
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 4);
    sdsp_desc_writer writer {};
    sdsp_desc_writer_init(&sizing_allocator, &writer);
    const float response[3] = {0.25f, 0.5f, 0.25f};
    float* out = nullptr;
    EXPECT_EQ(sdsp_complement_filter(&writer, &out, response, 3), 2)
        << "the dummy area is not memory to compute in";
    sdsp_memory_report(&sizing, 0);
}

} // namespace
