// The partitioned convolver against direct convolution, and its rules for
// geometry, filter loading, commits, swaps and flushing.
#include "builder.h"
#include "processor_support.h"
#include "sdsp/sdsp.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Signal = std::vector<float>;

// Reference result by the defining sum, y[n] = sum of h[j] x[n - delay - j], cut to the length of
// x. Samples before the delay stay zero. Summing in double keeps the reference's own rounding well
// below the tolerances it is compared with.
Signal convolve(const Signal& x, const Signal& h, size_t delay = 0)
{
    Signal y(x.size(), 0.0f);
    for (size_t n = delay; n < x.size(); ++n) {
        double acc = 0.0;
        const size_t m = n - delay;
        for (size_t j = 0; j < h.size() && j <= m; ++j) {
            acc += static_cast<double>(h[j]) * x[m - j];
        }
        y[n] = static_cast<float>(acc);
    }
    return y;
}

// For input within [-1, 1] no output sample can exceed this sum, so the tests scale their error
// tolerance by it.
double abs_sum(const Signal& h)
{
    double sum = 0.0;
    for (float v : h) {
        sum += std::fabs(v);
    }
    return sum;
}

// The hop is n / 2. The last field holds that hop for an aligned convolver, which takes calls of
// whole hops, and 0 for a buffered one, which takes other call sizes at the cost of latency.
sdsp_fdl_config make_config(
    int n, int length, int inputs, int outputs, int filters, bool aligned, bool two_sets = false)
{
    return {two_sets ? 1 : 0, n, length, inputs, outputs, filters, aligned ? n / 2 : 0};
}

// A convolver together with the heap it was built on, so its memory lasts as long as the fixture.
// Creation and init are checked here, but filters still have to be loaded and committed before run
// can succeed.
struct Convolver {
    HeapBuilder heap;
    sdsp_fdl_convolver* c = nullptr;
    sdsp_fdl_config config;
    explicit Convolver(const sdsp_fdl_config& cfg)
        : config(cfg)
    {
        sdsp_fdl_convolver_create(heap.get(), &c, &config);
        EXPECT_TRUE(heap.ok()) << sdsp_last_error();
        if (c != nullptr) {
            EXPECT_EQ(sdsp_fdl_convolver_init(c, &config), 0);
        }
    }

    // Runs `x` (per input) through the convolver in calls of `call` samples.
    std::vector<Signal> run(
        const std::vector<Signal>& x, int call, int mode = SDSP_MODE_WRITE, float start = 0.0f)
    {
        std::vector<Signal> y = dsptest::run(
            [this](const float* const* in, int in_count, float* const* out, int out_count, int n, int m) {
                return sdsp_fdl_convolver_process(c, in, in_count, out, out_count, n, m);
            },
            x, config.outputs, call, mode, start);
        EXPECT_FALSE(y.empty()) << "a call failed";
        // An empty result means a call returned an error. Silence of the right shape is put in its
        // place, so tests that index the outputs report mismatches instead of reading outside a
        // vector.
        if (y.empty()) {
            y.assign(static_cast<size_t>(config.outputs), Signal(x.front().size(), 0.0f));
        }
        return y;
    }
};

struct Geometry {
    int n;
    int length;
    int channels;
    bool diagonal;
    bool aligned;
};

// Becomes part of the test name, so it must be unique per geometry and use just letters, digits
// and underscores. {64, 1000, 2, false, true} gives N64_L1000_2ch_matrix_aligned.
std::string describe(const Geometry& g)
{
    return "N" + std::to_string(g.n) + "_L" + std::to_string(g.length) + "_" + std::to_string(g.channels)
        + "ch_" + (g.diagonal ? "diagonal" : "matrix") + (g.aligned ? "_aligned" : "_buffered");
}

// GoogleTest finds this by argument type and uses it to print the parameter in failure messages.
void PrintTo(const Geometry& g, std::ostream* os)
{
    *os << describe(g);
}

std::string name(const testing::TestParamInfo<Geometry>& info)
{
    return describe(info.param);
}

class ConvolverMatchesDirect : public testing::TestWithParam<Geometry> { };

// Diagonal: filter j from input j to output j. Matrix: every input feeds
// output (i + 1) mod channels, and input 0 also feeds output 0, so outputs
// sum several filters.
TEST_P(ConvolverMatchesDirect, OnWhiteNoise)
{
    const Geometry g = GetParam();
    const int ch = g.channels;
    // The matrix case needs one filter more than there are channels, for the extra route from
    // input 0 to output 0.
    const int filters = g.diagonal ? ch : ch + 1;
    Convolver conv(make_config(g.n, g.length, ch, ch, filters, g.aligned));
    ASSERT_NE(conv.c, nullptr);
    std::vector<Signal> h;
    std::vector<Signal> x;
    // More than three filter lengths, rounded to whole blocks of N so that aligned calls of N / 2
    // come out even. N 64 and L 1000 give (46 + 2) x 64 = 3072 samples.
    const size_t samples = (static_cast<size_t>(g.length) * 3 / g.n + 2) * static_cast<size_t>(g.n);
    for (int i = 0; i < ch; ++i) {
        h.push_back(white_noise(static_cast<size_t>(g.length), 100 + i));
        x.push_back(white_noise(samples, 200 + i));
    }
    struct Route {
        int in, out;
    };
    std::vector<Route> routes;
    for (int i = 0; i < ch; ++i) {
        // With eight channels the ring sends input 7 to output 0, which the extra route then
        // shares with input 0. With one channel both routes are 0 to 0, so two filters on the same
        // pair must add up.
        routes.push_back(g.diagonal ? Route {i, i} : Route {i, (i + 1) % ch});
    }
    if (!g.diagonal) {
        routes.push_back({0, 0});
    }
    for (size_t r = 0; r < routes.size(); ++r) {
        // There is one response per channel, so the extra matrix route wraps round and reuses the
        // first.
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(
                      conv.c, routes[r].in, routes[r].out, h[r % h.size()].data(), g.length),
            0);
    }
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    const int latency = sdsp_fdl_convolver_get_latency(conv.c);
    EXPECT_EQ(latency, g.aligned ? 0 : g.n / 2);
    // Buffered convolvers get calls of 100 samples, which is no multiple of either hop (32 or
    // 512), so hop boundaries fall inside calls.
    const auto y = conv.run(x, g.aligned ? g.n / 2 : 100);

    std::vector<Signal> expected(static_cast<size_t>(ch), Signal(samples, 0.0f));
    double tolerance_scale = 0.0;
    for (size_t r = 0; r < routes.size(); ++r) {
        // Each route is convolved separately and delayed by the reported latency, so a wrong
        // latency shows up as a sample mismatch.
        const Signal part
            = convolve(x[static_cast<size_t>(routes[r].in)], h[r % h.size()], static_cast<size_t>(latency));
        for (size_t i = 0; i < samples; ++i) {
            expected[static_cast<size_t>(routes[r].out)][i] += part[i];
        }
        tolerance_scale = std::max(tolerance_scale, abs_sum(h[r % h.size()]));
    }
    for (int j = 0; j < ch; ++j) {
        double worst = 0.0;
        for (size_t i = 0; i < samples; ++i) {
            worst = std::max(worst,
                static_cast<double>(
                    std::fabs(y[static_cast<size_t>(j)][i] - expected[static_cast<size_t>(j)][i])));
        }
        // The matrix tolerance is doubled because output 0 sums two filters, each with its own
        // rounding error.
        EXPECT_LE(worst, 1e-5 * tolerance_scale * (g.diagonal ? 1 : 2)) << "output " << j;
    }
}

// Every combination of one hop per partition pair (N 1024, L 1024: P = 2) and
// many (N 64, L 1024: P = 32), one and eight channels, matrix and diagonal,
// aligned and buffered; and a length that is not a whole number of hops.
std::vector<Geometry> geometries()
{
    std::vector<Geometry> all;
    for (int n : {1024, 64}) {
        for (int channels : {1, 8}) {
            for (bool diagonal : {true, false}) {
                for (bool aligned : {true, false}) {
                    all.push_back({n, 1024, channels, diagonal, aligned});
                }
            }
        }
    }
    // With a hop of 32, 1000 taps fill 31 partitions and leave 8 taps for the last.
    all.push_back({64, 1000, 2, false, true});
    all.push_back({64, 1000, 2, true, false});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Geometries, ConvolverMatchesDirect, testing::ValuesIn(geometries()), name);

TEST(Convolver, PartitionCountIsLimited)
{
    HeapBuilder heap;
    sdsp_fdl_convolver* c = nullptr;
    // 4200 taps at a hop of 32 make 131.25 partitions, rounded up to the 132 in the message. The
    // bare builder is used because the fixture would report the expected failure as an error.
    const sdsp_fdl_config config = make_config(64, 4200, 1, 1, 1, true);
    sdsp_fdl_convolver_create(heap.get(), &c, &config);
    EXPECT_FALSE(heap.ok());
    EXPECT_EQ(c, nullptr);
    EXPECT_STREQ(sdsp_last_error(), "FDL: Too many partitions (132)");

    // 4096 taps are exactly 128 partitions and are accepted. The fit query answers 0 for yes and 1
    // for no: one tap too many fails, and so does a third input, however short the filter.
    Convolver fits(make_config(64, 4096, 2, 3, 6, true));
    EXPECT_EQ(sdsp_fdl_convolver_fits(fits.c, 2, 3, 4096), 0);
    EXPECT_EQ(sdsp_fdl_convolver_fits(fits.c, 2, 3, 4097), 1);
    EXPECT_EQ(sdsp_fdl_convolver_fits(fits.c, 3, 1, 10), 1);
}

TEST(Convolver, ProcessingBeforeACommitLeavesOutputsAlone)
{
    Convolver conv(make_config(16, 32, 1, 1, 1, true));
    float in[8] = {1}, out[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    const float* ins[] = {in};
    float* outs[] = {out};
    // Code 1 means not ready. The 5s placed in the output show that a refused call writes nothing,
    // not even silence.
    EXPECT_EQ(sdsp_fdl_convolver_process(conv.c, ins, 1, outs, 1, 8, SDSP_MODE_WRITE), 1);
    EXPECT_EQ(out[0], 5.0f);
    const float tap = 1.0f;
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, &tap, 1), 0);
    EXPECT_EQ(sdsp_fdl_convolver_process(conv.c, ins, 1, outs, 1, 8, SDSP_MODE_WRITE), 1)
        << "loaded, not committed";
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    // A commit with nothing loaded is refused but leaves the active filter in place, as the
    // successful call further down shows.
    EXPECT_EQ(sdsp_fdl_convolver_commit(conv.c), 1) << "nothing pending";
    // The hop is 8 here, so 7 samples are a bad argument (3) and not a matter of readiness (1).
    EXPECT_EQ(sdsp_fdl_convolver_process(conv.c, ins, 1, outs, 1, 7, SDSP_MODE_WRITE), 3)
        << "aligned needs H";
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(sdsp_fdl_convolver_process(conv.c, ins, 1, outs, 1, 8, SDSP_MODE_WRITE), 0);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    // Deactivating returns the convolver to the not-ready state, although a filter was committed.
    sdsp_fdl_convolver_deactivate(conv.c);
    EXPECT_EQ(sdsp_fdl_convolver_process(conv.c, ins, 1, outs, 1, 8, SDSP_MODE_WRITE), 1);
}

// Position of the first largest magnitude. Silence also gives 0, so a caller expecting a peak
// there should check its value as well.
int first_peak(const Signal& y)
{
    int index = 0;
    sdsp_vmax_abs(y.data(), static_cast<int>(y.size()), &index);
    return index;
}

TEST(Convolver, ImpulseLatencyOfEachOperation)
{
    for (bool aligned : {true, false}) {
        Convolver conv(make_config(64, 64, 1, 1, 1, aligned));
        const float tap = 1.0f;
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, &tap, 1), 0);
        ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
        Signal x(256, 0.0f);
        x[5] = 1.0f;
        const auto y = conv.run({x}, 32);
        // An impulse at sample 5 through a single unit tap comes out at 5 when aligned, and one
        // hop later, at 37, when buffered.
        EXPECT_EQ(first_peak(y[0]), aligned ? 5 : 5 + 32);
        EXPECT_NEAR(y[0][static_cast<size_t>(first_peak(y[0]))], 1.0f, 1e-6);
    }
}

// In a matrix convolver a shorter filter is paired from the oldest slot on,
// so one partition in a P = 2 convolver comes H samples later.
TEST(Convolver, ShortFilterInAMatrixConvolverComesOneHopLater)
{
    const int n = 64, hop = 32;
    Convolver full(make_config(n, 2 * hop, 1, 2, 2, true));
    Convolver shortened(make_config(n, 2 * hop, 1, 2, 2, true));
    Signal h(2 * hop, 0.0f);
    h[3] = 1.0f;
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(full.c, 0, 0, h.data(), 2 * hop), 0);
    // Just the first partition is loaded, and it contains the tap at 3. The full filter therefore
    // peaks at 3 and the short one at 3 + 32 = 35.
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(shortened.c, 0, 0, h.data(), hop), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(full.c), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(shortened.c), 0);
    Signal x(8 * hop, 0.0f);
    x[0] = 1.0f;
    EXPECT_EQ(first_peak(full.run({x}, hop)[0]), 3);
    EXPECT_EQ(first_peak(shortened.run({x}, hop)[0]), 3 + hop);
}

// In a diagonal convolver every partition p meets the block of p hops ago,
// so a filter shorter than the maximum keeps its timing.
TEST(Convolver, DiagonalFiltersShorterThanTheMaximumKeepTheirTiming)
{
    const int n = 64, hop = 32;
    // One, two and three partitions in a convolver built for four, each compared with direct
    // convolution at no delay.
    for (int length : {hop, 2 * hop, 3 * hop}) {
        Convolver conv(make_config(n, 4 * hop, 1, 1, 1, true));
        const auto h = white_noise(static_cast<size_t>(length), 9);
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, h.data(), length), 0);
        ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
        const auto x = white_noise(16 * hop, 10);
        const auto y = conv.run({x}, hop);
        const auto expected = convolve(x, h);
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(y[0][i], expected[i], 1e-5 * abs_sum(h)) << "length " << length << " sample " << i;
        }
    }
}

// With L <= H the diagonal delay line has no slots at all.
TEST(Convolver, DiagonalWithASinglePartition)
{
    // 20 taps against a hop of 32. The two channels get different filters and signals, so mixing
    // them up would fail the comparison.
    Convolver conv(make_config(64, 20, 2, 2, 2, true));
    const auto h0 = white_noise(20, 11), h1 = white_noise(20, 12);
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, h0.data(), 20), 0);
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 1, 1, h1.data(), 20), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    const auto x0 = white_noise(320, 13), x1 = white_noise(320, 14);
    const auto y = conv.run({x0, x1}, 32);
    const auto e0 = convolve(x0, h0), e1 = convolve(x1, h1);
    for (size_t i = 0; i < x0.size(); ++i) {
        ASSERT_NEAR(y[0][i], e0[i], 1e-5 * abs_sum(h0)) << i;
        ASSERT_NEAR(y[1][i], e1[i], 1e-5 * abs_sum(h1)) << i;
    }
}

TEST(Convolver, DiagonalFiltersComeInOrder)
{
    Convolver conv(make_config(64, 64, 2, 2, 2, true));
    const float tap = 1.0f;
    // In the diagonal form the k-th filter loaded must go from input k to output k. Starting with
    // 1, 1 or leaving the diagonal gives 1, and neither attempt uses up a place, since 0, 0 is
    // still accepted afterwards.
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 1, 1, &tap, 1), 1);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 1, &tap, 1), 1);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, &tap, 1), 0);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 1, 1, &tap, 1), 0);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 1, 1, &tap, 1), 3) << "set is full";
}

TEST(Convolver, SetFilterRefusesBadArguments)
{
    // Three filters for two channels make this a matrix convolver, so the ordering rule of the
    // diagonal form plays no part and code 3 comes from the arguments themselves.
    Convolver conv(make_config(64, 64, 2, 2, 3, true));
    const float taps[65] = {1.0f};
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 2, 0, taps, 1), 3);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, -1, 0, taps, 1), 3);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 2, taps, 1), 3);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, nullptr, 1), 3);
    EXPECT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, taps, 65), 3) << "longer than L";
}

// After a swap the delay line restarts empty: the output is built from new
// input only, and with two sets the old filter plays until the commit.
TEST(Convolver, SwapStartsFromAnEmptyDelayLine)
{
    const int n = 64, hop = 32;
    // The last argument asks for two filter sets, so one can be loaded while the other plays.
    Convolver conv(make_config(n, 4 * hop, 1, 1, 1, true, true));
    Signal h(4 * hop, 0.0f);
    h[2 * hop] = 1.0f; // two hops of delay
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, h.data(), static_cast<int>(h.size())), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    Signal ones(4 * hop, 1.0f);
    auto y = conv.run({ones}, hop);
    // The tap at 64 makes this output sample, 96, equal to input sample 32.
    EXPECT_NEAR(y[0][3 * hop], 1.0f, 1e-6);
    // Loading into the second set leaves the first playing.
    Signal identity(1, 2.0f);
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, identity.data(), 1), 0);
    y = conv.run({ones}, hop);
    // The run carries on from the previous one, so the two-hop delay still finds ones in the line.
    // Had the pending filter been playing, its gain would have given 2.
    EXPECT_NEAR(y[0][0], 1.0f, 1e-6);
    sdsp_fdl_convolver_discard(conv.c);
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 1) << "discarded";
    // The same filter again after a commit: the two-hop delay sees an empty
    // line, so the first two hops after the swap are silent.
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, h.data(), static_cast<int>(h.size())), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    // Without the restart the ones of the earlier runs would appear at once. With it, samples 0 to
    // 63 are silent and sample 64 is the first to carry new input.
    y = conv.run({ones}, hop);
    EXPECT_NEAR(y[0][0], 0.0f, 1e-6);
    EXPECT_NEAR(y[0][2 * hop - 1], 0.0f, 1e-6);
    EXPECT_NEAR(y[0][2 * hop], 1.0f, 1e-6);
}

TEST(Convolver, ModesWriteAddOrLeaveTheOutputs)
{
    Convolver conv(make_config(64, 32, 1, 2, 1, false)); // one partition: no short-filter delay
    Signal h(1, 3.0f);
    const float* const* rows[1];
    // Rows are indexed by input and entries by output; a null entry means no filter on that route.
    const float* row[2] = {h.data(), nullptr};
    rows[0] = row;
    // The matrix call also commits, so the runs below need no separate commit.
    ASSERT_EQ(sdsp_fdl_convolver_set_matrix(conv.c, rows, 1, 2, 1), 0);
    Signal x = white_noise(256, 20);
    auto y = conv.run({x}, 50, SDSP_MODE_ADD, 1.0f);
    // Outputs start at 1 and the filter adds three times the input, 32 samples late. The
    // comparison begins after that latency and ends at 250, which is five whole calls of 50.
    for (size_t i = 32; i < 250; ++i) {
        ASSERT_NEAR(y[0][i], 1.0f + 3.0f * x[i - 32], 1e-5) << i;
        ASSERT_EQ(y[1][i], 1.0f) << "no filter to output 1, mode 1 adds nothing";
    }
    y = conv.run({x}, 50, SDSP_MODE_NONE, 4.0f);
    // Mode none leaves even a routed output at its starting value.
    EXPECT_EQ(y[0][100], 4.0f);
    y = conv.run({x}, 50, SDSP_MODE_WRITE, 4.0f);
    EXPECT_EQ(y[1][100], 0.0f) << "mode 0 writes silence to an unused output";
}

TEST(Convolver, SetMatrixDiscardsOnTheFirstError)
{
    Convolver conv(make_config(64, 64, 2, 2, 2, true));
    const Signal h(64, 0.5f);
    const float* diagonal_rows[2][2] = {{h.data(), nullptr}, {nullptr, h.data()}};
    const float* const* rows[2] = {diagonal_rows[0], diagonal_rows[1]};
    const sdsp_filter_matrix matrix {rows, 2, 2};
    // This succeeds and commits, so the refused commit at the end can come just from the set that
    // failed.
    EXPECT_EQ(sdsp_fdl_convolver_set_matrix_from(conv.c, &matrix, 64), 0);
    // The sole filter goes from input 0 to output 1, which a diagonal convolver does not accept.
    const float* crossed[2][2] = {{nullptr, h.data()}, {nullptr, nullptr}};
    const float* const* crossed_rows[2] = {crossed[0], crossed[1]};
    EXPECT_EQ(sdsp_fdl_convolver_set_matrix(conv.c, crossed_rows, 2, 2, 64), 1) << "off-diagonal";
    EXPECT_EQ(sdsp_fdl_convolver_commit(conv.c), 1) << "the failed set was discarded";
}

TEST(Convolver, FlushSilencesTheSignalButKeepsTheFilters)
{
    Convolver conv(make_config(64, 128, 1, 1, 1, false));
    const auto h = white_noise(128, 30);
    ASSERT_EQ(sdsp_fdl_convolver_set_filter(conv.c, 0, 0, h.data(), 128), 0);
    ASSERT_EQ(sdsp_fdl_convolver_commit(conv.c), 0);
    const auto x = white_noise(320, 31);
    // This run fills the delay line and the buffers. Without the flush, the 128-tap response would
    // ring on into the silence that follows.
    conv.run({x}, 32);
    EXPECT_EQ(sdsp_fdl_convolver_flush(conv.c), 0);
    const Signal silence(320, 0.0f);
    auto y = conv.run({silence}, 32);
    // Exactly zero is required, not a small value: after a flush nothing of the old signal may
    // remain.
    EXPECT_EQ(sdsp_vmax_abs(y[0].data(), 320, nullptr), 0.0f);
    y = conv.run({x}, 32);
    // The filter still works without a new commit, and the output matches a fresh start delayed by
    // the hop of 32.
    const auto expected = convolve(x, h, 32);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(y[0][i], expected[i], 1e-5 * abs_sum(h)) << i;
    }
}

TEST(Convolver, InitRefusesAnotherGeometry)
{
    Convolver conv(make_config(64, 128, 2, 2, 2, true));
    // Three inputs against the two the convolver was created with; init has to match the geometry
    // its memory was sized for.
    sdsp_fdl_config bigger = make_config(64, 128, 3, 2, 2, true);
    EXPECT_EQ(sdsp_fdl_convolver_init(conv.c, &bigger), 3);
}

// The two-pass build (sizing, then arenas) gives a working convolver whose
// scratch is shared with a sibling built at the same level.
TEST(Convolver, TwoPassBuildInArenas)
{
    const sdsp_fdl_config config = make_config(128, 512, 2, 2, 2, true, true);
    // Both passes run this same function, because the arenas are sized from the requests of the
    // first pass and the second must repeat them.
    auto build = [&](const sdsp_allocator& allocator, sdsp_fdl_convolver** a, sdsp_fdl_convolver** b) {
        sdsp_desc_writer w;
        sdsp_desc_writer_init(&allocator, &w);
        sdsp_fdl_convolver_create(&w, a, &config);
        sdsp_fdl_convolver_create(&w, b, &config);
        return sdsp_builder_ok(&w);
    };
    sdsp_allocator sizing_allocator;
    sdsp_sizing sizing;
    sdsp_sizing_allocator_create(&sizing_allocator, &sizing, 0);
    sdsp_fdl_convolver *a = nullptr, *b = nullptr;
    ASSERT_TRUE(build(sizing_allocator, &a, &b));
    sdsp_memory_report(&sizing, 0);
    EXPECT_GT(sdsp_sizing_get(&sizing, SDSP_KIND_SCRATCH, 0), 0);
    // The total counts the scratch of both convolvers, while the level's own figure is what one of
    // them needs. A ratio of 2 shows that the siblings share it.
    EXPECT_EQ(sizing.scratch_total, 2 * sdsp_sizing_get(&sizing, SDSP_KIND_SCRATCH, 0));

    sdsp_allocator arena_allocator;
    sdsp_state state;
    ASSERT_EQ(sdsp_state_create(&arena_allocator, &sizing, &state), 0);
    // The second pass overwrites the pointers of the sizing pass, which was there to measure and
    // not to process.
    ASSERT_TRUE(build(arena_allocator, &a, &b));
    ASSERT_EQ(sdsp_fdl_convolver_init(a, &config), 0);
    ASSERT_EQ(sdsp_fdl_convolver_init(b, &config), 0);
    const auto h = white_noise(512, 40);
    for (sdsp_fdl_convolver* c : {a, b}) {
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(c, 0, 0, h.data(), 512), 0);
        // Channel 1 gets a shorter filter, and its output goes to a spare buffer that is not
        // compared.
        ASSERT_EQ(sdsp_fdl_convolver_set_filter(c, 1, 1, h.data(), 256), 0);
        ASSERT_EQ(sdsp_fdl_convolver_commit(c), 0);
    }
    const auto x = white_noise(64 * 20, 41);
    const auto expected = convolve(x, h);
    Signal ya(x.size()), yb(x.size()), unused(64);
    for (size_t done = 0; done < x.size(); done += 64) {
        const float* in[2] = {x.data() + done, x.data() + done};
        float* out_a[2] = {ya.data() + done, unused.data()};
        float* out_b[2] = {yb.data() + done, unused.data()};
        // The two convolvers alternate block by block, so each overwrites the shared scratch
        // between the other's calls. Anything one of them wrongly kept there from call to call
        // would spoil its next block.
        ASSERT_EQ(sdsp_fdl_convolver_process(a, in, 2, out_a, 2, 64, SDSP_MODE_WRITE), 0);
        ASSERT_EQ(sdsp_fdl_convolver_process(b, in, 2, out_b, 2, 64, SDSP_MODE_WRITE), 0);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(ya[i], expected[i], 1e-5 * abs_sum(h)) << i;
        // Both run the same arithmetic on the same input, so they must agree bit for bit and not
        // just within the tolerance.
        ASSERT_EQ(ya[i], yb[i]) << i;
    }
    // The convolvers live in these arenas, so this has to follow their last use.
    sdsp_state_destroy(&state);
}

} // namespace
