// Both composite processors follow the caller's mode: 1 adds everything
// they would write, 2 touches no output yet goes on as if the block had
// been played.
#include "builder.h"
#include "processor_support.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Plays the same noise through several copies of one processor and compares their outputs across
// modes. A recipe builds a Rig, which holds the memory, the taps and a process callback with one
// common signature, so a single parameterized test drives both the FIIR and the dual-rate
// processor. The fixture's block method fills the outputs with a known ramp, points the inputs at
// the requested stretch and makes the call. The processors keep history between calls, so two rigs
// compare only if they came from the same recipe and were fed the same blocks in the same order.
constexpr int kChannels = 2;

// One processor with its memory; made twice from one recipe to compare.
struct Rig {
    // The processor behind the process callback is built in this heap, so the callback may be used
    // only while the rig exists.
    HeapBuilder heap;
    std::vector<std::vector<float>> filters; // kept alive: the library binds taps
    int block = 0;
    std::function<int(const float* const*, int, float* const*, int, int, int)> process;
};

using Recipe = std::function<std::unique_ptr<Rig>()>;

// Pairs a test name with a recipe. The recipe is a function and not a finished rig because the
// test needs several fresh copies without shared history.
struct ModeCase {
    const char* name;
    Recipe make;
};

std::unique_ptr<Rig> fiir(bool aligned)
{
    auto rig = std::make_unique<Rig>();
    // The flag changes the block length along with the config, so the buffered variant is driven
    // with 100 samples per call and the aligned one with 128.
    rig->block = aligned ? 128 : 100;
    const sdsp_fiir_config config {256, 512, 2, kChannels, rig->block, aligned ? 1 : 0};
    sdsp_fiir_processor* p = nullptr;
    sdsp_fiir_processor_create(rig->heap.get(), &p, &config);
    EXPECT_EQ(sdsp_fiir_processor_init(p, &config), 0);
    // Two sections of four values each, matching the count of 2 passed with them.
    const float sections[] = {-1.2f, 0.5f, 0.1f, 0.05f, 0.3f, 0.2f, -0.1f, 0.0f};
    for (int c = 0; c < kChannels; ++c) {
        // Growing the outer vector moves the inner ones but leaves their buffers in place, so taps
        // bound for channel 0 stay valid when channel 1 is added. Each channel gets its own seed,
        // so mixed-up channels would not cancel out. Two rigs get equal filters because the seeds
        // are fixed.
        rig->filters.push_back(white_noise(300, 40u + static_cast<unsigned>(c)));
        EXPECT_EQ(sdsp_fiir_processor_set_filter(p, c, rig->filters.back().data(), 300, sections, 2), 0);
    }
    EXPECT_EQ(sdsp_fiir_processor_commit(p), 0);
    rig->process = [p](const float* const* in, int ic, float* const* out, int oc, int n, int mode) {
        return sdsp_fiir_processor_process(p, in, ic, out, oc, n, mode);
    };
    return rig;
}

// The inner processors are diagonal convolvers with their own filters, so
// each path has a state that a skipped block would disturb.
std::unique_ptr<Rig> dual_rate(bool delays)
{
    auto rig = std::make_unique<Rig>();
    rig->block = 256;
    // Static storage keeps the delays valid after this function returns, for as long as the rig
    // may be played.
    static const int32_t delay_values[kChannels] = {10, 3};
    sdsp_fdl_convolver* high = nullptr;
    sdsp_fdl_convolver* low = nullptr;
    const sdsp_fdl_config high_config {0, 256, 256, kChannels, kChannels, kChannels, 0};
    const sdsp_fdl_config low_config {0, 64, 256, kChannels, kChannels, kChannels, 0};
    sdsp_fdl_convolver_create(rig->heap.get(), &high, &high_config);
    sdsp_fdl_convolver_create(rig->heap.get(), &low, &low_config);
    EXPECT_EQ(sdsp_fdl_convolver_init(high, &high_config), 0);
    EXPECT_EQ(sdsp_fdl_convolver_init(low, &low_config), 0);
    // One filter per channel from input c to output c. The two paths use different seeds, so they
    // are distinct filters and not copies of each other.
    for (int c = 0; c < kChannels; ++c) {
        rig->filters.push_back(white_noise(200, 50u + static_cast<unsigned>(c)));
        EXPECT_EQ(sdsp_fdl_convolver_set_filter(high, c, c, rig->filters.back().data(), 200), 0);
        rig->filters.push_back(white_noise(256, 60u + static_cast<unsigned>(c)));
        EXPECT_EQ(sdsp_fdl_convolver_set_filter(low, c, c, rig->filters.back().data(), 256), 0);
    }
    // Both inner convolvers are loaded and committed before the outer processor is created around
    // them.
    EXPECT_EQ(sdsp_fdl_convolver_commit(high), 0);
    EXPECT_EQ(sdsp_fdl_convolver_commit(low), 0);
    // Each path is described by its process, flush and latency functions followed by the object
    // they act on, high rate first. Without delays a null pointer goes in, not an array of zeros,
    // so that case is covered too.
    const sdsp_dual_rate_config config {1, kChannels, kChannels, 256, delays ? delay_values : nullptr,
        sdsp_fdl_convolver_process, sdsp_fdl_convolver_flush, sdsp_fdl_convolver_get_latency, high,
        sdsp_fdl_convolver_process, sdsp_fdl_convolver_flush, sdsp_fdl_convolver_get_latency, low};
    sdsp_dual_rate* p = nullptr;
    sdsp_dual_rate_create(rig->heap.get(), &p, &config);
    EXPECT_TRUE(rig->heap.ok()) << sdsp_last_error();
    EXPECT_EQ(sdsp_dual_rate_init(p, &config), 0);
    rig->process = [p](const float* const* in, int ic, float* const* out, int oc, int n, int mode) {
        return sdsp_dual_rate_process(p, in, ic, out, oc, n, mode);
    };
    return rig;
}

class Modes : public testing::TestWithParam<ModeCase> {
protected:
    // One block of n samples per channel, starting at sample `at`.
    std::vector<std::vector<float>> block(Rig& rig, int at, int mode, float start, int* result = nullptr)
    {
        std::vector<std::vector<float>> y(
            kChannels, std::vector<float>(static_cast<size_t>(rig.block), start));
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < rig.block; ++i) {
                // Channel 1, sample 5 with a start of 0.5 holds 1005.5. A distinct value per place
                // shows a write to the wrong channel or index, which a constant fill could hide.
                y[c][i] = start + static_cast<float>(c * 1000 + i); // distinct previous contents
            }
        }
        const float* in[kChannels];
        float* out[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            // The largest offset plus block used is 6 * 256 = 1536, well inside the 4096 samples
            // of noise.
            in[c] = x[c].data() + at;
            out[c] = y[c].data();
        }
        const int r = rig.process(in, kChannels, out, kChannels, rig.block, mode);
        // The result is optional because most callers check just the samples.
        if (result != nullptr) {
            *result = r;
        }
        return y;
    }

    // Shared by the rigs of one test, so the same offset means the same input for each of them.
    std::vector<std::vector<float>> x = {white_noise(4096, 70), white_noise(4096, 71)};
};

TEST_P(Modes, AddAddsWhatWriteWritesAndNoneTouchesNothingButPlays)
{
    auto writing = GetParam().make();
    auto adding = GetParam().make();
    auto skipping = GetParam().make();
    const int n = writing->block;
    for (int b = 0; b < 6; ++b) {
        const int at = b * n;
        const auto written = block(*writing, at, SDSP_MODE_WRITE, 0.0f);
        const auto added = block(*adding, at, SDSP_MODE_ADD, 0.5f);
        int result = -1;
        const auto before = block(*skipping, at, SDSP_MODE_WRITE, 0.5f, &result); // contents only
        (void)before;
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < n; ++i) {
                // Repeats the ramp formula of block with the start passed there, 0.5. The two must
                // be changed together.
                const float previous = 0.5f + static_cast<float>(c * 1000 + i);
                // The previous contents go above 1000, where neighbouring floats are about 1e-4
                // apart, so the tolerance is wider than for the plain outputs below.
                ASSERT_NEAR(added[c][i], previous + written[c][i], 1e-3f)
                    << "block " << b << " channel " << c;
            }
        }
    }
    // A mode-2 block: outputs byte-identical; the block after it is the
    // one two mode-0 blocks give.
    auto reference = GetParam().make();
    auto skipped = GetParam().make();
    const auto first = block(*reference, 0, SDSP_MODE_WRITE, 0.0f);
    (void)first;
    int result = -1;
    // The outputs start from the ramp at 0.25, so a processor that cleared or rewrote them would
    // be noticed even where its own signal is small.
    const auto untouched = block(*skipped, 0, SDSP_MODE_NONE, 0.25f, &result);
    EXPECT_EQ(result, 0);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < n; ++i) {
            const float previous = 0.25f + static_cast<float>(c * 1000 + i);
            // The same bits, not only the same value.
            ASSERT_EQ(std::bit_cast<uint32_t>(untouched[c][i]), std::bit_cast<uint32_t>(previous))
                << c << " " << i;
        }
    }
    // Both rigs have consumed block 0, one audibly and one not, so the comparison starts at block
    // 1. Several blocks are compared because delays and filter tails can bring out a difference
    // later than the next block.
    for (int b = 1; b < 4; ++b) {
        const auto want = block(*reference, b * n, SDSP_MODE_WRITE, 0.0f);
        const auto got = block(*skipped, b * n, SDSP_MODE_WRITE, 0.0f);
        for (int c = 0; c < kChannels; ++c) {
            for (int i = 0; i < n; ++i) {
                ASSERT_NEAR(got[c][i], want[c][i], 1e-5f) << "block " << b << " channel " << c;
            }
        }
    }
}

// The last lambda turns the name of each case into part of the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Processors, Modes,
    testing::Values(ModeCase {"fiir_aligned", [] { return fiir(true); }},
        ModeCase {"fiir_buffered", [] { return fiir(false); }},
        ModeCase {"dual_rate_with_delays", [] { return dual_rate(true); }},
        ModeCase {"dual_rate_without_delays", [] { return dual_rate(false); }}),
    [](const testing::TestParamInfo<ModeCase>& param_info) { return std::string(param_info.param.name); });

} // namespace
