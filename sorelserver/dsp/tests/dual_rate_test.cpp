// The dual-rate processor against a double-precision model of its two
// paths (the stage filters of the rate table, decimation and
// interpolation as polyphase FIR), with inner processors that copy.
#include "builder.h"
#include "processor_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using dsptest::Signal;

// y[j] = sum_i h[i] x[jM - i] with h[i] = taps[T - 1 - i]
Signal decimate(const Signal& x, const sdsp_rate_stage& s)
{
    // The integer division drops a tail shorter than the factor, so 10 samples at factor 4 give 2.
    // The lengths survive a decimate and interpolate round trip only when the input is a multiple
    // of the factor.
    Signal y(x.size() / static_cast<size_t>(s.factor), 0.0);
    for (size_t j = 0; j < y.size(); ++j) {
        const long long at = static_cast<long long>(j) * s.factor;
        // Stopping at i = at treats everything before sample 0 as silence, which is how a freshly
        // initialised processor has to behave. For factor 4 and j = 2, at is 8 and the sum reads
        // x[8] back to x[0], or fewer samples if the taps run out first.
        for (int i = 0; i < s.count && i <= at; ++i) {
            y[j] += s.taps[s.count - 1 - i] * x[static_cast<size_t>(at - i)];
        }
    }
    return y;
}

// y[m] = sum_i h[i] u[m - i] with u[iM] = x[i]
Signal interpolate(const Signal& x, const sdsp_rate_stage& s)
{
    // Zero stuffing spreads the energy of one sample over factor samples, and no gain is applied
    // here to make up for it. The level of the result therefore rests on the taps alone.
    Signal u(x.size() * static_cast<size_t>(s.factor), 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        u[i * static_cast<size_t>(s.factor)] = x[i];
    }
    Signal h(static_cast<size_t>(s.count));
    for (int i = 0; i < s.count; ++i) {
        h[static_cast<size_t>(i)] = s.taps[s.count - 1 - i];
    }
    return dsptest::convolve(u, h);
}

// Both inner processors copy: output c is input c delayed by its delay,
// plus input c decimated and interpolated back.
Signal model(const Signal& x, int rate_config, int delay, bool low_rate = true)
{
    const sdsp_rate_config* rates = sdsp_rate_table_entry(rate_config);
    Signal y = dsptest::delayed(x, static_cast<size_t>(delay));
    if (!low_rate) {
        return y;
    }
    Signal low = x;
    // Down through the stages in table order, then up in reverse, so that each interpolation
    // multiplies the length by the factor its own stage divided out. The same taps serve both
    // directions.
    for (int s = 0; s < rates->stage_count; ++s) {
        low = decimate(low, rates->stages[s]);
    }
    for (int s = rates->stage_count - 1; s >= 0; --s) {
        low = interpolate(low, rates->stages[s]);
    }
    // This indexes low by the length of y, so the length of x must be a multiple of the total
    // factor. With 5121 samples at factor 4, low would end at 5120 and the last read would run
    // past it.
    for (size_t n = 0; n < y.size(); ++n) {
        y[n] += low[n];
    }
    return y;
}

// The two latency callbacks ignore their user pointer and return distinct constants, so the
// expected sums show which path each one was counted in.
int latency_100(void*)
{
    return 100;
}
int latency_10(void*)
{
    return 10;
}

// Owns one processor together with the heap and the delay values behind it. The config points into
// the delays member and process() captures this, so copying or moving an instance would leave
// pointers to the old one.
struct DualRate {
    HeapBuilder heap;
    sdsp_dual_rate* p = nullptr;
    std::vector<int32_t> delays;
    sdsp_dual_rate_config config {};

    DualRate(
        int rate_config, int channels, int block, std::vector<int32_t> delay_values, bool low_rate = true)
        : delays(std::move(delay_values))
    {
        // The pointer is taken from the member, since delay_values has already been moved from. An
        // empty list becomes a null pointer, which means no delay lines at all, and low_rate =
        // false leaves the low-rate processor null.
        config = {rate_config, channels, channels, block, delays.empty() ? nullptr : delays.data(),
            dsptest::copy_process, nullptr, nullptr, nullptr, low_rate ? dsptest::copy_process : nullptr,
            nullptr, nullptr, nullptr};
        sdsp_dual_rate_create(heap.get(), &p, &config);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and gtest
        // does not allow that in a constructor. A failed create is therefore reported but does not
        // stop the init below.
        EXPECT_TRUE(heap.ok()) << sdsp_last_error();
        EXPECT_EQ(sdsp_dual_rate_init(p, &config), 0);
    }

    dsptest::Process process()
    {
        // The lambda holds a bare pointer to this object, so the DualRate must outlive the Process
        // made from it.
        return [this](const float* const* in, int ic, float* const* out, int oc, int n, int mode) {
            return sdsp_dual_rate_process(p, in, ic, out, oc, n, mode);
        };
    }
};

// Every block the library takes from the system arrives full of 0x7F, so
// whatever init leaves unset shows.
void* garbage_malloc(void* user, size_t bytes, int kind, int index)
{
    void* block = sdsp_default_malloc(user, bytes, kind, index);
    // A failed allocation is passed on as null. Otherwise four such bytes read as a float of about
    // 3.4e38, far outside the model tolerance if they ever reach an output.
    if (block != nullptr) {
        std::memset(block, 0x7f, bytes);
    }
    return block;
}

class DualRateMatchesModel : public testing::TestWithParam<int> {
protected:
    // Installed before the test body builds its DualRate, so the fill covers the processor's own
    // memory. TearDown runs after the body's locals are destroyed, and also when this assertion
    // fails, so later tests get the default allocator back.
    void SetUp() override { ASSERT_EQ(sdsp_set_allocator(garbage_malloc, sdsp_default_free, nullptr), 0); }
    void TearDown() override { sdsp_reset_allocator(); }
};

TEST_P(DualRateMatchesModel, OnWhiteNoiseFromTheFirstBlockAndAfterASecondInit)
{
    const int rate_config = GetParam();
    // Different delays and different noise per channel make a swap or a shared history visible,
    // where identical channels would hide it.
    DualRate dr(rate_config, 2, 256, {10, 0});
    const std::vector<std::vector<float>> x = {white_noise(5120, 1), white_noise(5120, 2)};
    for (int pass = 0; pass < 2; ++pass) {
        const auto y = dsptest::run(dr.process(), x, 2, 256);
        ASSERT_EQ(y.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            const Signal want = model(dsptest::to_double(x[c]), rate_config, c == 0 ? 10 : 0);
            // The bound scales with the loudest expected sample: for a peak of 2 the error must
            // stay below 2e-5.
            EXPECT_LT(dsptest::worst_error(y[c], want), 1e-5 * dsptest::peak(want))
                << "channel " << c << ", pass " << pass;
        }
        // Initialised again without a reset: nothing of the first pass
        // may reach the second.
        ASSERT_EQ(sdsp_dual_rate_init(dr.p, &dr.config), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(RateConfigurations, DualRateMatchesModel, testing::Values(1, 4),
    [](const testing::TestParamInfo<int>& param_info) {
        // gtest accepts only letters, digits and underscores in these names, hence configuration_4
        // rather than something with spaces.
        return "configuration_" + std::to_string(param_info.param);
    });

TEST(DualRate, WithoutTheLowRatePathChannelZeroIsItsInputLateExactly)
{
    DualRate dr(1, 2, 256, {10, 0}, false);
    const std::vector<std::vector<float>> x = {white_noise(1024, 3), white_noise(1024, 4)};
    const auto y = dsptest::run(dr.process(), x, 2, 256);
    ASSERT_EQ(y.size(), 2u);
    // Zero error can be demanded because the high-rate path only copies and delays, and float
    // converts to double without rounding.
    EXPECT_EQ(dsptest::worst_error(y[0], dsptest::delayed(dsptest::to_double(x[0]), 10)), 0.0);
    EXPECT_EQ(dsptest::worst_error(y[1], dsptest::to_double(x[1])), 0.0);
}

TEST(DualRate, BlockMustBeAMultipleOfTheTotalFactor)
{
    HeapBuilder heap;
    sdsp_dual_rate* p = nullptr;
    // Configuration 2 has a total factor of 16, and 200 = 12 x 16 + 8, so create must refuse it,
    // mark the heap as failed and leave p null.
    sdsp_dual_rate_config config {2, 1, 1, 200, nullptr, dsptest::copy_process, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr};
    sdsp_dual_rate_create(heap.get(), &p, &config);
    EXPECT_FALSE(heap.ok());
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(sdsp_last_error(), "DR: Block 200 size not aligned");

    // Configuration 1 (factor 4): 6 samples are refused and nothing is
    // written; 512 on a block of 256 too.
    DualRate dr(1, 1, 256, {});
    std::vector<float> out(512, 5.0f);
    const std::vector<float> x(512, 1.0f);
    const float* in[1] = {x.data()};
    float* outs[1] = {out.data()};
    // The first 6 is the sample count and the last one the code returned. A misaligned count and
    // one beyond the configured block have separate codes, 6 and 3.
    EXPECT_EQ(sdsp_dual_rate_process(dr.p, in, 1, outs, 1, 6, SDSP_MODE_WRITE), 6);
    EXPECT_EQ(sdsp_dual_rate_process(dr.p, in, 1, outs, 1, 512, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(out, std::vector<float>(512, 5.0f));
}

TEST(DualRate, LatencyIsTheLargerPathPlusTheRoundTrip)
{
    struct Case {
        sdsp_latency_fn high;
        sdsp_latency_fn low;
        int rate_config;
        int latency;
    };
    // The low-rate callback counts in low-rate samples, so its value is multiplied by the total
    // factor before the two paths are compared. A null callback counts as zero. The rows let the
    // low path win, then neither, then the high path, then the low path alone.
    const Case cases[] = {
        {latency_100, latency_10, 2, 458}, // max(100, 10 x 16) + 298
        {nullptr, nullptr, 3, 370}, // the round trip alone
        {latency_100, latency_10, 1, 190}, // max(100, 40) + 90
        {nullptr, latency_10, 0, 58}, // 10 x 2 + 38
    };
    for (const Case& c : cases) {
        HeapBuilder heap;
        sdsp_dual_rate* p = nullptr;
        sdsp_dual_rate_config config {c.rate_config, 1, 1, 256, nullptr, dsptest::copy_process, nullptr,
            c.high, nullptr, dsptest::copy_process, nullptr, c.low, nullptr};
        sdsp_dual_rate_create(heap.get(), &p, &config);
        ASSERT_TRUE(heap.ok());
        ASSERT_EQ(sdsp_dual_rate_init(p, &config), 0);
        EXPECT_EQ(sdsp_dual_rate_get_latency(p), c.latency) << "configuration " << c.rate_config;
    }
}

TEST(DualRate, DelaysOnlyOnChannelsThatHaveALine)
{
    DualRate dr(0, 2, 256, {10, 20});
    // A line accepts 0 up to the delay it was configured with, inclusive, so 10 passes on channel
    // 0 and 11 does not.
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, 0, 10), 0);
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, 1, 0), 0);
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, 0, 11), 3) << "beyond the line's maximum";
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, 0, -1), 3);
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, 2, 0), 3);
    EXPECT_EQ(sdsp_dual_rate_set_delay(dr.p, -1, 0), 3);
    DualRate none(0, 2, 256, {});
    EXPECT_EQ(sdsp_dual_rate_set_delay(none.p, 0, 0), 3) << "no delay lines at all";

    // A changed delay moves only the high-rate part.
    DualRate moved(0, 1, 256, {30}, false);
    ASSERT_EQ(sdsp_dual_rate_set_delay(moved.p, 0, 7), 0);
    const std::vector<float> x = white_noise(768, 5);
    const auto y = dsptest::run(moved.process(), {x}, 1, 256);
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(dsptest::worst_error(y[0], dsptest::delayed(dsptest::to_double(x), 7)), 0.0);
}

TEST(DualRate, ResetSilencesEveryHistory)
{
    DualRate dr(4, 1, 256, {5});
    const std::vector<float> x = white_noise(1536, 6);
    const auto first = dsptest::run(dr.process(), {x}, 1, 256);
    ASSERT_EQ(sdsp_dual_rate_reset(dr.p), 0);
    const auto again = dsptest::run(dr.process(), {x}, 1, 256);
    ASSERT_EQ(again.size(), 1u);
    // Bit equality holds only if the delay line, the decimators and the interpolators all return
    // to their starting state, since one leftover sample would alter the first block.
    EXPECT_EQ(again[0], first[0]);
}

TEST(DualRate, WithoutInnerProcessorsTheOutputsAreLeftAlone)
{
    HeapBuilder heap;
    sdsp_dual_rate* p = nullptr;
    // Both process callbacks are null. The call still succeeds, but even in write mode it does not
    // clear the outputs, so a caller cannot count on silence.
    sdsp_dual_rate_config config {
        0, 1, 1, 256, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    sdsp_dual_rate_create(heap.get(), &p, &config);
    ASSERT_EQ(sdsp_dual_rate_init(p, &config), 0);
    std::vector<float> out(256, 5.0f);
    const std::vector<float> x(256, 1.0f);
    const float* in[1] = {x.data()};
    float* outs[1] = {out.data()};
    EXPECT_EQ(sdsp_dual_rate_process(p, in, 1, outs, 1, 256, SDSP_MODE_WRITE), 0);
    EXPECT_EQ(out, std::vector<float>(256, 5.0f));
}

} // namespace
