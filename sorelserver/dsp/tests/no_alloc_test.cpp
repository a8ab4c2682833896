// Processing never allocates: a million samples through each processor
// make no heap call at all, neither through the library's installed
// allocator nor through malloc (the FFT library included).
#include "builder.h"
#include "sdsp/sdsp.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Counts heap calls at two levels while samples run through a processor. Replacements for the C
// allocation functions, or hooks in an address sanitizer build, report to g_heap_calls while the
// g_counting gate is open; a counting allocator installed by the fixture reports to
// g_library_calls. The processor tests create, initialize and load everything first and then hand
// a step to expect_no_heap_calls, which opens the gate, runs the step and closes the gate before
// checking. Setup belongs outside the step, since it may allocate.
std::atomic<bool> g_counting {false};
// Set to zero at the start of each measurement. Both atomics are constant-initialized, so an
// allocation made early in program startup already finds valid values.
std::atomic<long> g_heap_calls {0};

// Runs inside malloc itself, so it must not allocate, directly or through anything it calls.
// Relaxed order is enough for a plain tally.
void note_heap_call()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_heap_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; it reports every allocation to these hooks
// (its public interface, which GCC ships no header for).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*)(const volatile void*, size_t), void (*)(const volatile void*));
namespace {
void on_malloc(const volatile void*, size_t)
{
    note_heap_call();
}
void on_free(const volatile void*)
{
    note_heap_call();
}
// The variable exists for its initializer, which installs the hooks before main runs.
const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace
#else
// Every heap call of the process, C and C++ alike, lands here and is passed
// on to the C library's own allocator.
extern "C" {
// glibc's own entry points. The replacements below must forward to these, because calling malloc
// from malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t bytes)
{
    note_heap_call();
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t size)
{
    note_heap_call();
    return __libc_calloc(count, size);
}
// Counts as one heap call whether it grows, moves, allocates or releases the block.
void* realloc(void* block, size_t bytes)
{
    note_heap_call();
    return __libc_realloc(block, bytes);
}
void free(void* block)
{
    // Freeing null does no work on the heap, so it is passed on without being counted.
    if (block != nullptr) {
        note_heap_call();
    }
    __libc_free(block);
}
}
#endif

namespace {

constexpr int kMillion = 1'000'000;

// The library's installed allocator counts too.
std::atomic<long> g_library_calls {0};
// Counts whether or not the gate is open, so users compare the value before and after a stretch.
// The request itself goes to the library's default allocator.
void* counting_malloc(void* user, size_t bytes, int kind, int index)
{
    g_library_calls.fetch_add(1);
    return sdsp_default_malloc(user, bytes, kind, index);
}
void counting_free(void* user, void* block)
{
    g_library_calls.fetch_add(1);
    sdsp_default_free(user, block);
}

// Installs the counting allocator around each test and supplies memory, noise and output space.
// The members are built before SetUp and destroyed after TearDown, so a block may be taken and
// returned under different allocators. That works because the counting pair merely forwards to the
// default one.
class NoAllocation : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sdsp_set_allocator(counting_malloc, counting_free, nullptr), 0); }
    void TearDown() override { sdsp_reset_allocator(); }

    // Runs `step` until a million samples have passed and reports every heap
    // call made meanwhile.
    void expect_no_heap_calls(int block, const std::function<void(int)>& step)
    {
        // The library counter is not gated and has already counted the setup, so its growth is
        // what matters.
        const long library_before = g_library_calls.load();
        g_heap_calls = 0;
        // The step became a std::function when the caller passed it, before the gate opened, so
        // storing its captures is not counted.
        g_counting = true;
        // The last step may pass the million: with blocks of 256 it takes 3907 steps, or 1,000,192
        // samples.
        for (int done = 0; done < kMillion; done += block) {
            step(done);
        }
        // The gate closes before the checks, because the test framework may allocate when it
        // reports.
        g_counting = false;
        EXPECT_EQ(g_heap_calls.load(), 0);
        EXPECT_EQ(g_library_calls.load(), library_before);
    }

    HeapBuilder heap;
    std::vector<float> noise = white_noise(4096, 1);
    std::vector<float> out = std::vector<float>(4096 * 16);
    // Wraps the start so that a whole block fits: for 256 samples the start stays below 3840. The
    // block must be shorter than 4096, or the modulus would be zero or negative. It returns a
    // pointer into the noise and so costs no heap call during a measurement.
    const float* source(int done, int block) const { return noise.data() + (done % (4096 - block)); }
};

// Guards the other tests: a counter that is not hooked up would read zero and let them pass for
// nothing.
TEST_F(NoAllocation, CountersSeeHeapCalls)
{
    g_heap_calls = 0;
    g_counting = true;
    // The vector object and its buffer are separate blocks, giving two allocations and two
    // releases. The check asks for at least two of these calls.
    std::vector<float>* probe = new std::vector<float>(100);
    delete probe;
    g_counting = false;
    EXPECT_GE(g_heap_calls.load(), 2);
    HeapBuilder other;
    const long before = g_library_calls.load();
    // Asking the builder for memory must reach counting_malloc, which shows that the fixture's
    // allocator is in use.
    other->allocate(other->self, SDSP_KIND_PERSISTENT, 4, 4, 2, 0);
    EXPECT_GT(g_library_calls.load(), before);
}

TEST_F(NoAllocation, FirFilterAndBlockIterate)
{
    const auto taps = white_noise(64, 2);
    sdsp_fir_state* fir = nullptr;
    sdsp_fir_state_create(heap.get(), &fir, 64, 256);
    ASSERT_TRUE(heap.ok());
    sdsp_fir_state_init(fir, taps.data(), 64, 256);
    sdsp_fir_state_clear(fir);
    // 1000 samples in blocks of 256 end in a short piece of 232, so the partial block is measured
    // as well as the full one.
    expect_no_heap_calls(1000, [&](int done) {
        sdsp_block_iterate(sdsp_fir_filter_process, fir, source(done, 1000), out.data(), 1000, 256);
        sdsp_fir_filter_process(fir, source(done, 256), out.data(), 256, SDSP_MODE_ADD);
    });
}

TEST_F(NoAllocation, GainDelayAndBiquads)
{
    sdsp_gain_delay* line = nullptr;
    sdsp_biquad_bank* bank = nullptr;
    sdsp_gain_delay_create(heap.get(), &line, 300, 256);
    sdsp_biquad_bank_create(heap.get(), &bank, 8);
    ASSERT_TRUE(heap.ok());
    sdsp_gain_delay_init(line, 300, 256);
    sdsp_gain_delay_set_delay(line, 123);
    const float coefficients[8] = {-0.5f, 0.1f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f, 0.0f};
    sdsp_biquad_bank_load(bank, coefficients, 2);
    expect_no_heap_calls(256, [&](int done) {
        sdsp_gain_delay_process(line, source(done, 256), out.data(), 256, SDSP_MODE_WRITE);
        // The bank reads what the delay line has just written and adds into the next 256 samples,
        // so its input is not overwritten.
        sdsp_biquad_bank_process(bank, out.data(), out.data() + 256, 256, SDSP_MODE_ADD);
    });
}

TEST_F(NoAllocation, DecimatorAndInterpolatorCascade)
{
    const sdsp_rate_config* config = sdsp_rate_table_entry(4);
    sdsp_fir_decimator* down[2];
    sdsp_fir_interpolator* up[2];
    const int block = 256;
    int rate = block;
    // Decimator s takes the current rate and interpolator s the rate after dividing by the factor,
    // so the two mirror each other. Dividing between the two create calls is what gives both the
    // right block.
    for (int s = 0; s < 2; ++s) {
        const sdsp_rate_stage& st = config->stages[s];
        sdsp_fir_decimate_create(heap.get(), &down[s], st.count, st.factor, rate);
        sdsp_fir_decimate_init(down[s], st.count, st.factor, st.taps, rate);
        sdsp_fir_decimate_reset(down[s]);
        rate /= st.factor;
        sdsp_fir_interpolate_create(heap.get(), &up[s], st.count, st.factor, rate);
        sdsp_fir_interpolate_init(up[s], st.count, st.factor, st.taps, rate);
        sdsp_fir_interpolate_reset(up[s]);
    }
    ASSERT_TRUE(heap.ok());
    // Sized for two stages that each divide by 4: 256 to 64 to 16. A table entry with other
    // factors would need other sizes here and in the calls below.
    float stage1[64], stage2[16], back1[64];
    expect_no_heap_calls(block, [&](int done) {
        sdsp_fir_decimate_process(down[0], source(done, block), stage1, block, SDSP_MODE_WRITE);
        sdsp_fir_decimate_process(down[1], stage1, stage2, 64, SDSP_MODE_WRITE);
        // Going up uses the stages in reverse, 16 to 64 with up[1] and then 64 to 256 with up[0].
        sdsp_fir_interpolate_process(up[1], stage2, back1, 16, SDSP_MODE_WRITE);
        sdsp_fir_interpolate_process(up[0], back1, out.data(), 64, SDSP_MODE_ADD);
    });
}

TEST_F(NoAllocation, FiirProcessor)
{
    const sdsp_fiir_config config {1024, 1024, 30, 2, 256, 0};
    sdsp_fiir_processor* fiir = nullptr;
    sdsp_fiir_processor_create(heap.get(), &fiir, &config);
    ASSERT_TRUE(heap.ok());
    ASSERT_EQ(sdsp_fiir_processor_init(fiir, &config), 0);
    const auto taps = white_noise(1000, 4);
    const float sections[8] = {-0.5f, 0.1f, 1.0f, 0.2f, 0.3f, 0.0f, 0.5f, 0.0f};
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(sdsp_fiir_processor_set_filter(fiir, c, taps.data(), 1000, sections, 2), 0);
    }
    ASSERT_EQ(sdsp_fiir_processor_commit(fiir), 0);
    float* outs[2] = {out.data(), out.data() + 256};
    expect_no_heap_calls(256, [&](int done) {
        const float* in[2] = {source(done, 256), source(done + 7, 256)};
        // done grows by 256, which leaves remainder 1 when divided by 3, so successive blocks
        // cycle through the modes 0, 1 and 2.
        sdsp_fiir_processor_process(fiir, in, 2, outs, 2, 256, done % 3);
        // Rounding down to a multiple of the block gives 499,968, a value done really takes, so
        // the reset happens once, about halfway through the measured run.
        if (done == kMillion / 2 / 256 * 256) {
            sdsp_fiir_processor_reset(fiir);
        }
    });
}

TEST_F(NoAllocation, DualRateProcessorWithConvolvers)
{
    const sdsp_fdl_config high_config {0, 1024, 1024, 2, 2, 2, 0};
    const sdsp_fdl_config low_config {0, 64, 1024, 2, 2, 2, 0};
    sdsp_fdl_convolver* high = nullptr;
    sdsp_fdl_convolver* low = nullptr;
    sdsp_fdl_convolver_create(heap.get(), &high, &high_config);
    sdsp_fdl_convolver_create(heap.get(), &low, &low_config);
    ASSERT_EQ(sdsp_fdl_convolver_init(high, &high_config), 0);
    ASSERT_EQ(sdsp_fdl_convolver_init(low, &low_config), 0);
    const auto taps = white_noise(1024, 5);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(high, c, c, taps.data(), 1024), 0);
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(low, c, c, taps.data(), 1024), 0);
    }
    ASSERT_EQ(sdsp_fdl_convolver_commit(high), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(low), 0);
    const int32_t delays[2] = {40, 0};
    // The latency functions are left null here, whereas the modes test supplies them, so creation
    // and processing are exercised without them.
    const sdsp_dual_rate_config config {0, 2, 2, 256, delays, sdsp_fdl_convolver_process,
        sdsp_fdl_convolver_flush, nullptr, high, sdsp_fdl_convolver_process, sdsp_fdl_convolver_flush,
        nullptr, low};
    sdsp_dual_rate* dr = nullptr;
    sdsp_dual_rate_create(heap.get(), &dr, &config);
    ASSERT_TRUE(heap.ok());
    ASSERT_EQ(sdsp_dual_rate_init(dr, &config), 0);
    float* outs[2] = {out.data(), out.data() + 256};
    expect_no_heap_calls(256, [&](int done) {
        const float* in[2] = {source(done, 256), source(done + 7, 256)};
        sdsp_dual_rate_process(dr, in, 2, outs, 2, 256, done % 3);
        // Resets once near the middle, inside the measured step, so the reset may not touch the
        // heap either.
        if (done == kMillion / 2 / 256 * 256) {
            sdsp_dual_rate_reset(dr);
        }
    });
}

// One convolver shape together with the call length it is driven with.
struct ConvolverCase {
    int n;
    int length;
    int channels;
    // At least the channel count, since each channel gets a diagonal filter. One more than that
    // adds a filter from input 0 to the last output.
    int filters;
    // Passes half of n as the last config value; otherwise that value is 0. The aligned case
    // accordingly uses calls of 1024 / 2 = 512 samples.
    bool aligned;
    int call;
};

// Gives for example N1024_L2048_2ch_2filters_aligned_call512. It serves as test name too, so it
// may contain only letters, digits and underscores.
std::string describe(const ConvolverCase& c)
{
    return "N" + std::to_string(c.n) + "_L" + std::to_string(c.length) + "_" + std::to_string(c.channels)
        + "ch_" + std::to_string(c.filters) + "filters_" + (c.aligned ? "aligned" : "buffered") + "_call"
        + std::to_string(c.call);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConvolverCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConvolverCase& c, std::ostream* os)
{
    *os << describe(c);
}

// NoAllocation already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base.
class NoAllocationConvolver : public NoAllocation, public testing::WithParamInterface<ConvolverCase> { };

TEST_P(NoAllocationConvolver, ProcessesWithoutHeapCalls)
{
    const ConvolverCase c = GetParam();
    const sdsp_fdl_config config {
        1, c.n, c.length, c.channels, c.channels, c.filters, c.aligned ? c.n / 2 : 0};
    sdsp_fdl_convolver* conv = nullptr;
    sdsp_fdl_convolver_create(heap.get(), &conv, &config);
    ASSERT_TRUE(heap.ok());
    ASSERT_EQ(sdsp_fdl_convolver_init(conv, &config), 0);
    const auto h = white_noise(static_cast<size_t>(c.length), 3);
    for (int i = 0; i < c.channels; ++i) {
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv, i, i, h.data(), c.length), 0);
    }
    if (c.filters > c.channels) {
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv, 0, c.channels - 1, h.data(), c.length), 0);
    }
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv), 0);
    // Both pointer lists are allocated here, before counting starts; the step merely overwrites
    // their entries.
    std::vector<const float*> in(static_cast<size_t>(c.channels));
    std::vector<float*> outs(static_cast<size_t>(c.channels));
    for (int j = 0; j < c.channels; ++j) {
        // Channels lie 2048 samples apart, which is more than the longest call of 512. Four
        // channels take 8192 of the 65,536 samples available.
        outs[static_cast<size_t>(j)] = out.data() + static_cast<size_t>(j) * 2048;
    }
    expect_no_heap_calls(c.call, [&](int done) {
        for (auto& p : in) {
            p = source(done, c.call);
        }
        sdsp_fdl_convolver_process(
            conv, in.data(), c.channels, outs.data(), c.channels, c.call, SDSP_MODE_WRITE);
        // The halfway point is rounded to a multiple of the call, for example 6493 * 77 = 499,961,
        // so the branch is taken exactly once.
        if (done == kMillion / 2 / c.call * c.call) {
            // A swap and a flush on the way are processing too.
            sdsp_fdl_convolver_set_filter(conv, 0, 0, h.data(), c.length);
            // With an extra filter loaded this loop does not run and just filter (0, 0) is
            // replaced. Otherwise the whole diagonal is set again before the commit.
            for (int i = 1; i < c.channels && c.filters == c.channels; ++i) {
                sdsp_fdl_convolver_set_filter(conv, i, i, h.data(), c.length);
            }
            sdsp_fdl_convolver_commit(conv);
            sdsp_fdl_convolver_flush(conv);
        }
    });
}

// The buffered cases use calls of 100 and 77 samples, which do not divide their n of 256 and 128,
// so call and block boundaries keep shifting against each other.
INSTANTIATE_TEST_SUITE_P(Shapes, NoAllocationConvolver,
    testing::Values(ConvolverCase {1024, 2048, 2, 2, true, 512}, ConvolverCase {256, 4096, 2, 3, false, 100},
        ConvolverCase {128, 1024, 4, 4, false, 77}),
    [](const testing::TestParamInfo<ConvolverCase>& param) { return describe(param.param); });

} // namespace
