// The FIR-plus-IIR processor against a double-precision model of its
// head and tail, and its rules for arguments, commits and modes.
#include "builder.h"
#include "processor_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using dsptest::Signal;

// Owns the processor, its heap and its own copy of the config, because the tests pass a temporary.
// No filter is loaded here: a test calls set_filter and then commit before it expects output. The
// Process from process() captures this and must not outlive the object.
struct Fiir {
    HeapBuilder heap;
    sdsp_fiir_processor* p = nullptr;
    sdsp_fiir_config config;

    explicit Fiir(const sdsp_fiir_config& cfg)
        : config(cfg)
    {
        sdsp_fiir_processor_create(heap.get(), &p, &config);
        EXPECT_TRUE(heap.ok()) << sdsp_last_error();
        EXPECT_EQ(sdsp_fiir_processor_init(p, &config), 0);
    }

    dsptest::Process process()
    {
        return [this](const float* const* in, int ic, float* const* out, int oc, int n, int mode) {
            return sdsp_fiir_processor_process(p, in, ic, out, oc, n, mode);
        };
    }
};

// Three stable sections (poles at radius 0.9, 0.8, 0.95).
struct Tail {
    std::vector<float> coefficients;
};

Tail stable_tail(int seed)
{
    const double radius[] = {0.9, 0.8, 0.95};
    Tail t;
    for (int k = 0; k < 3; ++k) {
        // The angle shifts with the section and with the seed, so no two sections of a channel
        // match and each channel gets a different tail.
        const double theta = 0.3 + 0.7 * k + 0.1 * seed;
        // A section is stored as four floats: a1, a2, b0, b1. The poles r e^(+-i theta) give a1 =
        // -2 r cos(theta) and a2 = r x r, so the first section has a2 = 0.81. A radius below 1 is
        // what keeps the tail decaying.
        t.coefficients.push_back(static_cast<float>(-2.0 * radius[k] * std::cos(theta)));
        t.coefficients.push_back(static_cast<float>(radius[k] * radius[k]));
        t.coefficients.push_back(static_cast<float>(0.05 * (k + 1)));
        t.coefficients.push_back(static_cast<float>(-0.02 * (seed + 1)));
    }
    return t;
}

// y = FIR(x) + sum of the sections over x delayed by T, all delayed by
// the latency.
Signal model(const Signal& x, const std::vector<float>& taps, const Tail& tail, size_t latency)
{
    Signal y = dsptest::convolve(x, Signal(taps.begin(), taps.end()), latency);
    // The tail takes over where the head ends. A head of 100 taps starts it at sample 100 with no
    // latency, and at 228 with a latency of 128.
    const Signal late = dsptest::delayed(x, taps.size() + latency);
    for (size_t k = 0; k * 4 < tail.coefficients.size(); ++k) {
        // The sections run in parallel: each filters the same late input and the results are
        // added, rather than one feeding the next.
        const Signal part = dsptest::section(late, tail.coefficients.data() + 4 * k);
        for (size_t n = 0; n < y.size(); ++n) {
            y[n] += part[n];
        }
    }
    return y;
}

struct FiirCase {
    const char* name;
    bool aligned;
    int block;
};

class FiirMatchesModel : public testing::TestWithParam<FiirCase> { };

TEST_P(FiirMatchesModel, HeadAndTailOnWhiteNoise)
{
    const FiirCase& c = GetParam();
    // The second to fourth values are the longest head, the most sections per channel and the
    // channel count, here 1024, 3 and 3.
    Fiir fiir({256, 1024, 3, 3, c.block, c.aligned ? 1 : 0});
    // A different head length per channel puts each tail at a different start, so a start shared
    // between channels would fail the comparison.
    const int lengths[] = {100, 300, 1000};
    std::vector<std::vector<float>> taps;
    std::vector<Tail> tails;
    for (int ch = 0; ch < 3; ++ch) {
        taps.push_back(white_noise(static_cast<size_t>(lengths[ch]), 10u + ch));
        // Scaled through a reference, so the processor and the model both work from the same
        // reduced taps.
        for (float& v : taps.back()) {
            v *= 0.05f;
        }
        tails.push_back(stable_tail(ch));
        // Channels are loaded in ascending order from 0, and the set takes effect with the commit
        // after the loop.
        ASSERT_EQ(sdsp_fiir_processor_set_filter(
                      fiir.p, ch, taps[ch].data(), lengths[ch], tails[ch].coefficients.data(), 3),
            0);
    }
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);
    const int latency = sdsp_fiir_processor_get_latency(fiir.p);
    // The aligned case must add no delay; the buffered one, whose block of 100 is not a multiple
    // of the 128-sample hop, comes out one hop late. The value is also passed to the model, so a
    // wrong report would misalign the comparison too.
    EXPECT_EQ(latency, c.aligned ? 0 : 128);

    const std::vector<std::vector<float>> x
        = {white_noise(5120, 20), white_noise(5120, 21), white_noise(5120, 22)};
    const auto y = dsptest::run(fiir.process(), x, 3, c.block);
    ASSERT_EQ(y.size(), 3u);
    for (size_t ch = 0; ch < 3; ++ch) {
        const Signal want
            = model(dsptest::to_double(x[ch]), taps[ch], tails[ch], static_cast<size_t>(latency));
        EXPECT_LT(dsptest::worst_error(y[ch], want), 1e-5 * dsptest::peak(want)) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FiirMatchesModel,
    testing::Values(FiirCase {"aligned_B128", true, 128}, FiirCase {"buffered_B100", false, 100}),
    [](const testing::TestParamInfo<FiirCase>& param_info) { return std::string(param_info.param.name); });

TEST(Fiir, AUnitHeadPassesTheInputOnTimeOrOneHopLate)
{
    for (const bool aligned : {true, false}) {
        const int block = aligned ? 128 : 100;
        Fiir fiir({256, 1024, 2, 1, block, aligned ? 1 : 0});
        const float one[] = {1.0f};
        // No section is loaded, yet the pointer must still be valid: a null one is refused even
        // with a count of 0.
        const float none[4] = {};
        ASSERT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, one, 1, none, 0), 0);
        ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);
        const std::vector<float> x = white_noise(1280, 3);
        const auto y = dsptest::run(fiir.process(), {x}, 1, block);
        ASSERT_EQ(y.size(), 1u);
        const Signal want = dsptest::delayed(dsptest::to_double(x), aligned ? 0 : 128);
        EXPECT_LT(dsptest::worst_error(y[0], want), 1e-6) << (aligned ? "aligned" : "buffered");
    }
}

TEST(Fiir, ZeroHeadAndOneSectionDelayByTheHeadLength)
{
    Fiir fiir({256, 1024, 2, 1, 128, 1});
    // Zero taps still count towards the head length, and that length alone decides when the tail
    // begins.
    const std::vector<float> zeros(100, 0.0f);
    const float pass[] = {0.0f, 0.0f, 1.0f, 0.0f}; // b0 = 1
    ASSERT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, zeros.data(), 100, pass, 1), 0);
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);
    const std::vector<float> x = white_noise(1024, 4);
    const auto y = dsptest::run(fiir.process(), {x}, 1, 128);
    ASSERT_EQ(y.size(), 1u);
    // Exact but for the bank's alternating 1e-20 against denormals.
    EXPECT_LT(dsptest::worst_error(y[0], dsptest::delayed(dsptest::to_double(x), 100)), 1e-19);
}

TEST(Fiir, AnEmptyHeadLoadsAsOneZeroTap)
{
    Fiir fiir({256, 1024, 2, 1, 128, 1});
    const float pass[] = {0.0f, 0.0f, 1.0f, 0.0f};
    // Supplies a non-null address for a head of length 0.
    const float unused = 0.0f;
    ASSERT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, &unused, 0, pass, 1), 0);
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);
    const std::vector<float> x = white_noise(512, 5);
    const auto y = dsptest::run(fiir.process(), {x}, 1, 128);
    ASSERT_EQ(y.size(), 1u);
    EXPECT_LT(dsptest::worst_error(y[0], dsptest::to_double(x)), 1e-19) << "the tail starts at once";
}

TEST(Fiir, ArgumentsThatWouldOverrunAreRefused)
{
    Fiir fiir({256, 1024, 2, 2, 128, 1});
    const float one[] = {1.0f};
    std::vector<float> sections(12, 0.0f); // three sections
    // One section over the maximum: refused, and nothing loaded, so
    // channel 0 is still the one to load next.
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, one, 1, sections.data(), 3), 3);
    // One tap more than the configured maximum of 1024.
    const std::vector<float> longer(1025, 0.0f);
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, longer.data(), 1025, sections.data(), 0), 3);
    // Two channels are configured, so index 2 is the first one out of range.
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 2, one, 1, sections.data(), 0), 3);
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, nullptr, 1, sections.data(), 0), 3);
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, one, 1, nullptr, 0), 3);
    // Succeeds with exactly the maximum of two sections, which also shows that the refused calls
    // before it left no partial load behind.
    EXPECT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, one, 1, sections.data(), 2), 0);

    // Before a commit: 1, and mode 0 writes silence.
    std::vector<float> a(128, 5.0f), b(128, 5.0f), c(128, 5.0f);
    const std::vector<float> x(128, 1.0f);
    const float* in[3] = {x.data(), x.data(), x.data()};
    float* out[3] = {a.data(), b.data(), c.data()};
    EXPECT_EQ(sdsp_fiir_processor_process(fiir.p, in, 2, out, 2, 128, SDSP_MODE_WRITE), 1);
    EXPECT_EQ(a, std::vector<float>(128, 0.0f));
    // Only channel 0 has been loaded, and the commit still succeeds.
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);

    // The call before the commit wrote silence, so the marker value is put back before checking
    // that refused calls write nothing.
    a.assign(128, 5.0f);
    b.assign(128, 5.0f);
    c.assign(128, 5.0f);
    const std::vector<float> untouched(128, 5.0f);
    // Too many outputs, then too many inputs and outputs, then a count of 256 on a block of 128.
    // The buffers hold 128 samples, so the last call must be refused before it touches them.
    EXPECT_EQ(sdsp_fiir_processor_process(fiir.p, in, 2, out, 3, 128, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(sdsp_fiir_processor_process(fiir.p, in, 3, out, 3, 128, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(sdsp_fiir_processor_process(fiir.p, in, 2, out, 2, 256, SDSP_MODE_WRITE), 3);
    EXPECT_EQ(a, untouched);
    EXPECT_EQ(b, untouched);
    EXPECT_EQ(c, untouched);
}

TEST(Fiir, ResetSilencesHeadAndTail)
{
    Fiir fiir({256, 1024, 2, 1, 100, 0});
    const std::vector<float> taps = white_noise(300, 6);
    const Tail tail = stable_tail(1);
    ASSERT_EQ(sdsp_fiir_processor_set_filter(fiir.p, 0, taps.data(), 300, tail.coefficients.data(), 2), 0);
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir.p), 0);
    // Whole hops: the convolver's flush keeps the fill position (its hop
    // buffers' input side is refilled before it is used again).
    const std::vector<float> x = white_noise(1280, 7);
    const auto first = dsptest::run(fiir.process(), {x}, 1, 100);
    ASSERT_EQ(sdsp_fiir_processor_reset(fiir.p), 0);
    const auto again = dsptest::run(fiir.process(), {x}, 1, 100);
    ASSERT_EQ(again.size(), 1u);
    // Without a full reset, the ringing of the head's 300 taps and of the two sections would carry
    // over into the start of the second run.
    EXPECT_LT(dsptest::worst_error(again[0], dsptest::to_double(first[0])), 1e-6);
}

} // namespace
