// FIR filter, tap buffer, block iteration, gain-delay line and biquad bank.
#include "builder.h"
#include "sdsp/sdsp.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Direct convolution with the impulse response h (h[j] = taps[T - 1 - j]).
std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    // The reference the filter is measured against. With x = 1, 2, 3 and h = {0, 1, 2}, sample 2
    // is 0*3 + 1*2 + 2*1 = 4.
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) {
        // Summing in double keeps the rounding of the reference well below the tolerance of the
        // comparison.
        double acc = 0.0;
        // The bound j <= n treats the samples before the start as zero, which matches a filter
        // whose history has been cleared.
        for (size_t j = 0; j < h.size() && j <= n; ++j) {
            acc += static_cast<double>(h[j]) * x[n - j];
        }
        y[n] = static_cast<float>(acc);
    }
    return y;
}

// Bundles a filter with the memory and the taps it depends on. The state is created from the heap,
// then initialized with the taps, then cleared, and it stays usable for as long as this object
// lives.
struct Fir {
    HeapBuilder heap;
    std::vector<float> taps; // the filter binds them
    sdsp_fir_state* filter = nullptr;
    Fir(const std::vector<float>& coefficients, int block)
        : taps(coefficients)
    {
        sdsp_fir_state_create(heap.get(), &filter, static_cast<int>(taps.size()), block);
        EXPECT_TRUE(heap.ok());
        // Binds the member copy and not the constructor argument, which may be a temporary, as in
        // Fir fir({1.0f}, 4).
        EXPECT_EQ(sdsp_fir_state_init(filter, taps.data(), static_cast<int>(taps.size()), block), 0);
        sdsp_fir_state_clear(filter);
    }
};

TEST(FirFilter, TapsAreTheReversedImpulseResponse)
{
    // The taps are listed as passed to the library, oldest sample first. For {2, 1, 0} the last
    // output is 2*3 + 1*4 + 0*5 = 10.
    struct Case {
        std::vector<float> taps;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {{1, 0}, {0, 1, 2, 3, 4}}, // one sample of delay
        {{0, 1}, {1, 2, 3, 4, 5}}, // passes unchanged
        {{2, 1, 0}, {0, 1, 4, 7, 10}}, // h = {0, 1, 2}
    };
    for (const Case& c : cases) {
        Fir fir(c.taps, 8);
        const float in[5] = {1, 2, 3, 4, 5};
        float out[5];
        ASSERT_EQ(sdsp_fir_filter_process(fir.filter, in, out, 5, SDSP_MODE_WRITE), 0);
        EXPECT_EQ(std::vector<float>(out, out + 5), c.expected);
    }
}

TEST(FirFilter, MatchesDirectConvolutionAcrossCallsAndModes)
{
    const auto h = white_noise(37, 2); // not a multiple of four
    // The library wants the taps reversed, while convolve takes h itself.
    std::vector<float> taps(h.rbegin(), h.rend());
    Fir fir(taps, 64);
    const auto x = white_noise(1000, 3);
    const auto expected = convolve(x, h);
    // Starting from ones shows whether the add mode really adds: the result must be the
    // convolution plus one.
    std::vector<float> y(x.size(), 1.0f);
    // Uneven pieces, written with mode 1 on top of ones.
    for (size_t done = 0; done < x.size();) {
        // Pieces run 13, 26, 52 and so on. The largest possible is 13 + 49 = 62, within the block
        // of 64 the filter was made for.
        const int piece = static_cast<int>(std::min<size_t>(x.size() - done, 13 + done % 50));
        ASSERT_EQ(
            sdsp_fir_filter_process(fir.filter, x.data() + done, y.data() + done, piece, SDSP_MODE_ADD), 0);
        done += static_cast<size_t>(piece);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(y[i], expected[i] + 1.0f, 1e-5) << i;
    }
}

TEST(FirFilter, RefusesCallsLongerThanItsBlockAndWritesNothing)
{
    Fir fir({1.0f}, 4);
    const float in[5] = {1, 2, 3, 4, 5};
    float out[5] = {9, 9, 9, 9, 9};
    // Five samples against a block of four return 3, and the 9 already in the output shows that
    // nothing was written before the refusal.
    EXPECT_EQ(sdsp_fir_filter_process(fir.filter, in, out, 5, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(out[0], 9.0f);
    // A call of exactly the block size is accepted, and in this mode the output is still left
    // alone.
    EXPECT_EQ(sdsp_fir_filter_process(fir.filter, in, out, 4, SDSP_MODE_NONE), 0);
    EXPECT_EQ(out[0], 9.0f);
}

TEST(BlockIterate, FeedsPiecesOfAtMostTheBlock)
{
    // These taps delay by one sample. Ten samples in blocks of four run as 4, 4 and 2, so outputs
    // 4 and 8 are right only if the history carries over from one piece to the next.
    Fir fir({1.0f, 0.0f}, 4);
    std::vector<float> in(10), out(10, -1.0f);
    for (int i = 0; i < 10; ++i) {
        in[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    }
    ASSERT_EQ(sdsp_block_iterate(sdsp_fir_filter_process, fir.filter, in.data(), out.data(), 10, 4), 0);
    EXPECT_EQ(out, (std::vector<float> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sdsp_block_iterate(sdsp_fir_filter_process, fir.filter, in.data(), out.data(), 0, 4), 0);
    // Pieces of 5 exceed the filter's block of 4, and the filter's own code 3 comes back through
    // the iteration.
    EXPECT_EQ(sdsp_block_iterate(sdsp_fir_filter_process, fir.filter, in.data(), out.data(), 10, 5), 3);
}

TEST(TapBuffer, PadsToTheFactorAndReverses)
{
    HeapBuilder heap;
    sdsp_tap_buffer* buffer = nullptr;
    // Room is made for 5 taps rounded up to a multiple of 4, which is 8.
    sdsp_tap_buffer_create(heap.get(), &buffer, 5, 4);
    ASSERT_TRUE(heap.ok());
    const float source[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(sdsp_tap_buffer_load(buffer, source, 5, 4, 1), 0);
    EXPECT_EQ(sdsp_tap_buffer_length(buffer), 8);
    const float* data = sdsp_tap_buffer_data(buffer);
    // The three padding zeros come first and the reversed taps after them. With reversed taps,
    // leading zeros stand for the oldest samples, so padding does not shift the response.
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float> {0, 0, 0, 5, 4, 3, 2, 1}));
    // A factor of 1 adds no padding and the last argument 0 keeps the order. The data pointer
    // taken earlier shows the new contents, so a reload reuses the storage.
    ASSERT_EQ(sdsp_tap_buffer_load(buffer, source, 3, 1, 0), 0);
    EXPECT_EQ(sdsp_tap_buffer_length(buffer), 3);
    EXPECT_EQ(data[2], 3.0f);
    // Five taps padded to a multiple of 16 need 16 places, and the buffer has 8.
    EXPECT_EQ(sdsp_tap_buffer_load(buffer, source, 5, 16, 0), 3) << "more than the buffer holds";
    sdsp_tap_buffer_clear(buffer);
    EXPECT_EQ(sdsp_tap_buffer_length(buffer), 0);
}

// A gain-delay line with its memory, ready to process after construction. The tests rely on a
// fresh line having unit gain, and those that need a delay set one.
struct Line {
    HeapBuilder heap;
    sdsp_gain_delay* line = nullptr;
    Line(int max_delay, int block)
    {
        sdsp_gain_delay_create(heap.get(), &line, max_delay, block);
        EXPECT_TRUE(heap.ok());
        EXPECT_EQ(sdsp_gain_delay_init(line, max_delay, block), 0);
    }
};

TEST(GainDelay, DelaysAndScalesAcrossCallsThatWrapTheBuffer)
{
    Line l(10, 4);
    sdsp_gain_delay* line = l.line;
    ASSERT_EQ(sdsp_gain_delay_set_delay(line, 3), 0);
    sdsp_set_gain(line, 0.5f);
    std::vector<float> out;
    float x = 1.0f;
    for (int call = 0; call < 12; ++call) { // 48 samples through a 16-sample ring
        float in[4], y[4];
        for (float& v : in) {
            v = x++;
        }
        ASSERT_EQ(sdsp_gain_delay_process(line, in, y, 4, SDSP_MODE_WRITE), 0);
        out.insert(out.end(), y, y + 4);
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Input i has the value i + 1, so after a delay of 3 output i is (i - 2) * 0.5. The first
        // three outputs come from before the input and must be zero.
        const float expected = i < 3 ? 0.0f : 0.5f * static_cast<float>(i - 2);
        EXPECT_EQ(out[i], expected) << i;
    }
    int delay = -1;
    float gain = 0.0f;
    EXPECT_EQ(sdsp_gain_delay_get_delay(line, &delay), 0);
    EXPECT_EQ(delay, 3);
    EXPECT_EQ(sdsp_gain_delay_get_gain(line, &gain), 0);
    EXPECT_EQ(gain, 0.5f);
    EXPECT_EQ(sdsp_gain_delay_get_max_delay(line), 10);
}

TEST(GainDelay, UnzeroedBufferPlaysSilenceAfterInit)
{
    // Make the heap hand out dirty memory for the buffer.
    struct Dirty {
        static void* allocate(void*, size_t bytes, int, int)
        {
            auto* p = static_cast<unsigned char*>(std::malloc(bytes));
            // A float made of 0x7f bytes is a huge number, so reading a single sample that init
            // failed to zero would break the comparison below.
            std::memset(p, 0x7f, bytes);
            return p;
        }
    };
    sdsp_set_allocator(Dirty::allocate, sdsp_default_free, nullptr);
    {
        // The inner scope ends this line before the allocator is reset, so its cleanup still runs
        // under the pair that was installed when it was built.
        Line l(10, 4);
        // With a delay of 10 and just 8 samples played, each output comes from before the input
        // began.
        ASSERT_EQ(sdsp_gain_delay_set_delay(l.line, 10), 0);
        const float in[4] = {1, 1, 1, 1};
        float out[4];
        for (int call = 0; call < 2; ++call) {
            ASSERT_EQ(sdsp_gain_delay_process(l.line, in, out, 4, SDSP_MODE_WRITE), 0);
            for (float v : out) {
                EXPECT_EQ(v, 0.0f);
            }
        }
    }
    sdsp_reset_allocator();
}

TEST(GainDelay, SettersAndResetKeepTheirLimits)
{
    Line l(10, 4);
    ASSERT_EQ(sdsp_gain_delay_set_delay(l.line, 4), 0);
    // 11 is above the maximum of 10. The refusal must leave the earlier delay of 4 in place, which
    // the read-back checks.
    EXPECT_EQ(sdsp_gain_delay_set_delay(l.line, 11), 3);
    int delay = 0;
    sdsp_gain_delay_get_delay(l.line, &delay);
    EXPECT_EQ(delay, 4);
    EXPECT_EQ(sdsp_gain_delay_set_delay(nullptr, 1), 3);
    EXPECT_EQ(sdsp_gain_delay_get_delay(l.line, nullptr), 3);
    EXPECT_EQ(sdsp_gain_delay_get_gain(nullptr, nullptr), 3);
    EXPECT_EQ(sdsp_gain_delay_init(nullptr, 1, 1), 3);

    const float ones[4] = {1, 1, 1, 1};
    float out[4];
    sdsp_gain_delay_process(l.line, ones, out, 4, SDSP_MODE_WRITE);
    sdsp_gain_delay_process(l.line, ones, out, 4, SDSP_MODE_WRITE);
    // The first call filled the four-sample delay with ones, and the second plays them.
    EXPECT_EQ(out[0], 1.0f);
    sdsp_delay_reset(l.line);
    sdsp_gain_delay_process(l.line, ones, out, 4, SDSP_MODE_WRITE);
    EXPECT_EQ(out[3], 0.0f) << "the reset line starts silent";
    float added[4] = {5, 5, 5, 5};
    sdsp_gain_delay_process(l.line, ones, added, 4, SDSP_MODE_ADD);
    // The ones from the call after the reset arrive now, 5 + 1 = 6. The reset dropped the samples
    // but kept the delay of 4.
    EXPECT_EQ(added[0], 6.0f);
}

TEST(GainDelay, WithoutABufferItOnlyScales)
{
    // A maximum delay of 0 still gives a working line with unit gain. At gain 2 the add mode then
    // makes 3 + 2*3 = 9.
    Line l(0, 4);
    const float in[3] = {1, 2, 3};
    float out[3] = {1, 1, 1};
    sdsp_gain_delay_process(l.line, in, out, 3, SDSP_MODE_WRITE);
    EXPECT_EQ(out[2], 3.0f);
    sdsp_set_gain(l.line, 2.0f);
    sdsp_gain_delay_process(l.line, in, out, 3, SDSP_MODE_ADD);
    EXPECT_EQ(out[2], 9.0f);
    sdsp_gain_delay_process(l.line, in, out, 3, SDSP_MODE_NONE);
    EXPECT_EQ(out[2], 9.0f);
}

TEST(GainDelay, WithoutInputItReplaysWhatItHolds)
{
    Line l(8, 4);
    ASSERT_EQ(sdsp_gain_delay_set_delay(l.line, 2), 0);
    const float in[4] = {1, 2, 3, 4};
    float out[4];
    sdsp_gain_delay_process(l.line, in, out, 4, SDSP_MODE_WRITE);
    // Reading starts delay + n behind the write index: two zeros, then 1, 2.
    sdsp_gain_delay_process(l.line, nullptr, out, 4, SDSP_MODE_WRITE);
    // The call without input stores nothing and does not move on, so it returns what the first
    // call returned. An ordinary next call would have started with 3, 4.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float> {0, 0, 1, 2}));
}

// A biquad bank with its memory and room for the given number of sections. Coefficients are loaded
// separately, and fewer sections than the capacity may be loaded.
struct Bank {
    HeapBuilder heap;
    sdsp_biquad_bank* bank = nullptr;
    explicit Bank(int sections)
    {
        sdsp_biquad_bank_create(heap.get(), &bank, sections);
        EXPECT_TRUE(heap.ok());
    }
};

TEST(BiquadBank, SectionsRunInParallelAndSum)
{
    // The denominator is 1 + a1 z^-1 + a2 z^-2, so a1 = -0.5 feeds back +0.5 and gives 1, 0.5,
    // 0.25. Two pass-through sections give 2 because their outputs are summed; run in series they
    // would give 1.
    struct Case {
        std::vector<float> coefficients; // a1, a2, b0, b1 per section
        std::vector<float> expected; // response to a unit impulse
    };
    const std::vector<Case> cases = {
        {{-0.5f, 0, 1, 0}, {1, 0.5f, 0.25f, 0.125f, 0.0625f}}, {{0, 0, 1, 0}, {1, 0, 0, 0, 0}},
        {{0, 0, 1, 0, 0, 0, 1, 0}, {2, 0, 0, 0, 0}}, {{0, 0, 0, 1}, {0, 1, 0, 0, 0}}, // b1 delays by one
        {{0, -0.25f, 1, 0}, {1, 0, 0.25f, 0, 0.0625f}}, // 1 / (1 - 0.25 z^-2)
    };
    for (const Case& c : cases) {
        Bank b(4);
        ASSERT_EQ(
            sdsp_biquad_bank_load(b.bank, c.coefficients.data(), static_cast<int>(c.coefficients.size() / 4)),
            0);
        const float impulse[5] = {1, 0, 0, 0, 0};
        float out[5];
        ASSERT_EQ(sdsp_biquad_bank_process(b.bank, impulse, out, 5, SDSP_MODE_WRITE), 0);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(out[i], c.expected[i], 1e-12) << i;
        }
    }
}

TEST(BiquadBank, ResetClearsStateAndModesCombine)
{
    Bank b(2);
    const float coefficients[4] = {-0.5f, 0, 1, 0};
    ASSERT_EQ(sdsp_biquad_bank_load(b.bank, coefficients, 1), 0);
    // Three sections do not fit a bank of two. The section loaded before stays in use, as the 10.5
    // below shows: 10 from the buffer plus 0.5 of decay.
    EXPECT_EQ(sdsp_biquad_bank_load(b.bank, coefficients, 3), 3);
    const float impulse[2] = {1, 0};
    float out[2] = {10, 10};
    sdsp_biquad_bank_process(b.bank, impulse, out, 2, SDSP_MODE_ADD);
    EXPECT_NEAR(out[1], 10.5f, 1e-6);
    sdsp_biquad_bank_reset(b.bank);
    const float zeros[2] = {0, 0};
    sdsp_biquad_bank_process(b.bank, zeros, out, 2, SDSP_MODE_WRITE);
    // Without the reset the decay would go on with 0.25 here.
    EXPECT_NEAR(out[0], 0.0f, 1e-18);
    out[0] = 7;
    sdsp_biquad_bank_process(b.bank, impulse, out, 1, SDSP_MODE_NONE);
    EXPECT_EQ(out[0], 7.0f);
}

} // namespace
