/*
 * Exercises the sample-level audio functions: PCM gain and dither, packing of DSD bits into PCM
 * frames, and drift correction, which follows a peer's clock by taking slightly more or fewer
 * samples from a stream than a buffer holds. Drift correction is tested in two halves joined by
 * one signed count. First, clock offsets go into a TESK__DriftCorrection, which yields a count
 * once a warm-up has passed. Then fixed counts go into the corrected stream read, positive to drop
 * samples and negative to insert them, and the output is matched against the known input to locate
 * the edits.
 */
#include "tesk/tesk_dsp.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

TESK__StreamFormat pcm(int bits, int channels, int rate = 48000)
{
    return {TESK__SAMPLE_TYPE_PCM, rate, bits, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

TESK__StreamFormat dsd(int channels, int rate = 2822400)
{
    // A DSD sample is one bit, so sample counts in the DSD tests are bits per channel and eight of
    // them fill a byte.
    return {TESK__SAMPLE_TYPE_DSD, rate, 1, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

TEST(Gain, DbToLinearNeverAmplifies)
{
    // The gain is 10^(dB / 20), so -20 dB gives 0.1. Positive input is clamped to 1.0.
    EXPECT_NEAR(TESK__db_attenuation_to_linear_gain(-6.0), 0.501187, 1e-6);
    EXPECT_NEAR(TESK__db_attenuation_to_linear_gain(-20.0), 0.1, 1e-12);
    EXPECT_EQ(TESK__db_attenuation_to_linear_gain(6.0), 1.0);
    EXPECT_EQ(TESK__db_attenuation_to_linear_gain(0.0), 1.0);
}

TEST(Gain, UnityLeavesEveryWidthUntouched)
{
    std::vector<uint8_t> data(4 * 64);
    std::mt19937 rng(1);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    auto copy = data;
    // The three widths run in turn over the same 256 bytes, so a change made by one of them still
    // shows at the end. 85 samples of 24 bits cover 255 bytes; the last byte lies outside that
    // call.
    TESK__pcm_gain_16(data.data(), 1.0, 128);
    TESK__pcm_gain_24(data.data(), 1.0, 85);
    TESK__pcm_gain_32(data.data(), 1.0, 64);
    EXPECT_EQ(data, copy);
}

TEST(Gain, ZeroGainLeavesOnlyDitherAndRounding)
{
    std::vector<int16_t> s16(1000, 30000);
    TESK__pcm_gain_16(reinterpret_cast<uint8_t*>(s16.data()), 0.0, 1000);
    std::set<int16_t> values(s16.begin(), s16.end());
    for (int16_t v : values) {
        EXPECT_TRUE(v >= -1 && v <= 1) << v;
    }
    std::vector<int32_t> s32(1000, 0x40000000);
    TESK__pcm_gain_32(reinterpret_cast<uint8_t*>(s32.data()), 0.0, 1000);
    for (int32_t v : s32) {
        EXPECT_TRUE(v >= -1 && v <= 1) << v;
    }
}

int32_t read24(const uint8_t* p)
{
    // The three bytes go into the top of a 32-bit word so that the shift back down carries the
    // sign: 00 00 80 becomes 0x80000000, then -8388608.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16
               | static_cast<uint32_t>(p[2]) << 24)
        >> 8;
}

TEST(Gain, HalfGainHalvesWithinTheDitherStep)
{
    struct Case {
        int width;
        int64_t value;
    };
    for (const Case c : {Case {16, 20000}, Case {16, -32768}, Case {24, 4000000}, Case {24, -8388608},
             Case {32, 2000000000}, Case {32, -2147483647 - 1}}) {
        // A hundred copies of one value let the dither take many different values against the same
        // expected result.
        std::vector<uint8_t> data(c.width / 8 * 100);
        for (int i = 0; i < 100; i++) {
            for (int b = 0; b < c.width / 8; b++) {
                // Samples are stored low byte first. Shifting the unsigned form keeps the two's
                // complement bytes of negative values: -32768 at 16 bits is stored as 00 80.
                data[i * c.width / 8 + b] = static_cast<uint8_t>(static_cast<uint64_t>(c.value) >> (8 * b));
            }
        }
        if (c.width == 16) {
            TESK__pcm_gain_16(data.data(), 0.5, 100);
        } else if (c.width == 24) {
            TESK__pcm_gain_24(data.data(), 0.5, 100);
        } else {
            TESK__pcm_gain_32(data.data(), 0.5, 100);
        }
        for (int i = 0; i < 100; i++) {
            const uint8_t* p = &data[i * c.width / 8];
            int64_t got = c.width == 16 ? static_cast<int16_t>(p[0] | p[1] << 8)
                : c.width == 24
                ? read24(p)
                : static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
            // Dither and rounding give one step; at 32 bits the truncated
            // 1.31 factor costs up to one more at full scale.
            EXPECT_LE(std::llabs(got - c.value / 2), c.width == 32 ? 2 : 1) << c.width << " " << c.value;
        }
    }
}

TEST(Dither, StaysInRangeAndIsCentred)
{
    double sum = 0;
    for (int i = 0; i < 1000000; i++) {
        int64_t d = TESK__dither();
        ASSERT_GT(d, -(int64_t {1} << 31));
        ASSERT_LT(d, int64_t {1} << 31);
        sum += static_cast<double>(d);
    }
    // The bound is wide enough for random draws: even a uniform spread over the whole range would
    // give the mean of a million independent values a standard error of about 1.2e6.
    EXPECT_LT(std::abs(sum / 1000000), 1e7);
}

TEST(DsdOverPcm, DopFramesAlternateTheirMarkerAcrossCalls)
{
    auto format = dsd(2);
    // 32 samples per channel: two frames, each the earlier byte of both
    // channels then the later byte.
    const uint8_t in[8] = {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23};
    uint8_t out[12];
    bool marker = true;
    // Each channel of a frame takes 16 samples and becomes three bytes: the later data byte, the
    // earlier one, then the marker. Channel 0 starts with 0x10, 0x11 and comes out as 0x11, 0x10,
    // 0x05. The marker is shared by the channels of a frame and flips between frames, so two
    // frames bring the flag back to true.
    TESK__pack_dop_samples(&format, in, out, 32, &marker);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
        (std::vector<uint8_t> {0x11, 0x10, 0x05, 0x21, 0x20, 0x05, 0x13, 0x12, 0xFA, 0x23, 0x22, 0xFA}));
    EXPECT_TRUE(marker);

    // A single frame leaves the flag flipped, and the next call must continue from there, or the
    // alternation would break at the boundary between calls.
    TESK__pack_dop_samples(&format, in, out, 16, &marker);
    EXPECT_EQ(out[2], 0x05);
    EXPECT_FALSE(marker);
    TESK__pack_dop_samples(&format, in, out, 16, &marker);
    EXPECT_EQ(out[2], 0xFA);
    EXPECT_EQ(out[5], 0xFA);
    EXPECT_TRUE(marker);

    // An incomplete frame is not packed.
    TESK__pack_dop_samples(&format, in, out, 15, &marker);
    EXPECT_TRUE(marker);

    auto mono = dsd(1);
    // With one channel the two bytes of a frame are neighbours in the input, so 0x10, 0x20 are
    // packed in swapped order.
    TESK__pack_dop_samples(&mono, in, out, 16, &marker);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t> {0x20, 0x10, 0x05}));
}

TEST(DsdOverPcm, DcsMarksEveryFrame)
{
    auto format = dsd(6);
    std::vector<uint8_t> in(6 * 2 * 10, 0x96), out(6 * 3 * 10);
    // 160 samples make ten frames of 16 bits per channel. Unlike the alternating marker above,
    // this one is constant, so no state is passed between calls.
    TESK__pack_dcs_samples(&format, in.data(), out.data(), 160);
    for (size_t i = 0; i < out.size(); i++) {
        EXPECT_EQ(out[i], i % 3 == 2 ? 0xAA : 0x96) << i;
    }
}

// ---- drift correction ----

TEST(Drift, InactiveAndWarmingUpGiveNoCorrection)
{
    auto format = pcm(16, 2, 48000);
    TESK__DriftCorrection drift;
    TESK__drift_correction_init(&drift, nullptr, &format);
    EXPECT_EQ(TESK__drift_correction_compute_correction(&drift, 2400), 0);
    TESK__drift_correction_set_remote_time(&drift, 1000, 0, true);
    // The offset moves by 50 ms, or 2400 samples, in a minute. That is far past the correction
    // threshold, so a zero result can come only from the warm-up.
    TESK__drift_correction_set_remote_time(&drift, 1000 + 60000000000, -50000000, false);
    // 20 s of 50 ms buffers.
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(TESK__drift_correction_compute_correction(&drift, 2400), 0) << i;
    }
    EXPECT_NE(TESK__drift_correction_compute_correction(&drift, 2400), 0);

    // Short buffers: the warm-up ends after 1000 of them.
    TESK__drift_correction_set_remote_time(&drift, 1000, 0, true);
    TESK__drift_correction_set_remote_time(&drift, 1000 + 60000000000, -50000000, false);
    // 1000 buffers of 48 samples are just one second of audio, so here the number of buffers ends
    // the warm-up, not the 20 s of samples.
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(TESK__drift_correction_compute_correction(&drift, 48), 0) << i;
    }
    EXPECT_NE(TESK__drift_correction_compute_correction(&drift, 48), 0);
}

// error_ns: how far the local clock ran ahead of the remote one.
int correctionFor(const TESK__StreamFormat& format, int64_t error_ns, int samples_per_buffer)
{
    TESK__DriftCorrection drift;
    TESK__drift_correction_init(&drift, nullptr, &format);
    // The nonzero starting offset shows that the change since the first report counts, not the
    // offset itself.
    TESK__drift_correction_set_remote_time(&drift, 0, 777, true);
    TESK__drift_correction_set_remote_time(&drift, 100000000000, 777 - error_ns, false);
    // Uses up the warm-up, which ends at whichever limit comes first, the buffer count or 20 s of
    // samples. Buffers of 2400 at 48 kHz take 400 calls. The call after the loop is the first that
    // may correct.
    while (drift.error_count < TESK__MAX_ERROR_SAMPLES
        && drift.error_sample_count_accum < 20 * static_cast<int64_t>(format.sample_rate)) {
        EXPECT_EQ(TESK__drift_correction_compute_correction(&drift, samples_per_buffer), 0);
    }
    return TESK__drift_correction_compute_correction(&drift, samples_per_buffer);
}

// The cases lie on either side of the limit: 2020834 ns is 97 samples at 48 kHz, rounded up to a
// whole nanosecond, against the 96 that are still tolerated.
TEST(DriftThreshold, TheThresholdItselfGivesNoCorrection)
{
    auto format = pcm(16, 2, 48000);
    // Threshold: 96 samples at 48 kHz, 2,000,000 ns.
    EXPECT_EQ(correctionFor(format, 2000000, 2400), 0);
    EXPECT_EQ(correctionFor(format, -2000000, 2400), 0);
    // One sample beyond: the peer lags, so samples are inserted.
    EXPECT_LT(correctionFor(format, 2020834, 2400), 0);
    // The peer runs ahead: samples are dropped.
    int drop = correctionFor(format, -2020834, 2400);
    EXPECT_GE(drop, 1);
    // A drift of 1e-6 is far below one sample per buffer: the amount is 1.
    EXPECT_EQ(drop, 1);

    auto d = dsd(2, 2822400);
    // DSD is corrected in whole bytes. 3 ms over 100 s is about 4 samples per buffer of 141120,
    // yet the result is 8.
    EXPECT_EQ(correctionFor(d, -3000000, 2822400 / 20), 8);
    EXPECT_EQ(correctionFor(d, 3000000, 2822400 / 20), -8);
}

TEST(DriftThreshold, WildClockReportsStayWithinWhatABufferCanAbsorb)
{
    auto format = pcm(16, 2, 48000);
    struct Reports {
        int64_t first, second;
    };
    // The difference between the two extreme offsets does not fit in 64 bits, so these pairs also
    // test the arithmetic for overflow.
    for (auto r : {Reports {INT64_MAX, INT64_MIN}, Reports {INT64_MIN, INT64_MAX},
             Reports {90000000000, -90000000000}}) {
        TESK__DriftCorrection drift;
        TESK__drift_correction_init(&drift, nullptr, &format);
        TESK__drift_correction_set_remote_time(&drift, 0, r.first, true);
        TESK__drift_correction_set_remote_time(&drift, 1000, r.second, false);
        // The warm-up covers the first 1000 calls, so the rest of the loop tests real corrections.
        // A quarter of the buffer is also the most that the corrected read accepts.
        for (int i = 0; i < 2000; i++) {
            int c = TESK__drift_correction_compute_correction(&drift, 512);
            ASSERT_LE(std::abs(c), 512 / 4);
        }
    }
}

// ---- corrected reads ----

// A stream of mono 16-bit samples that count up from 0 (times 4, so that
// an inserted average lies strictly between its neighbours).
class CorrectedReadTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        auto format = pcm(16, 1);
        ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, 20000, &stream), ZC__STATUS_SUCCESS);
        std::vector<int16_t> data(5000);
        for (int i = 0; i < 5000; i++) {
            // The largest value is 4 * 4999 = 19996, which fits in 16 bits, so the ramp never
            // wraps and a value identifies its source position.
            data[i] = static_cast<int16_t>(4 * i);
        }
        ASSERT_EQ(TESK__stream_write(stream, 0, 1, 0, data.data(), 5000), ZC__STATUS_SUCCESS);
    }
    void TearDown() override { TESK__stream_decref(stream); }
    TESK__Stream* stream = nullptr;
};

TEST_P(CorrectedReadTest, PlusOneDropsExactlyOneSample)
{
    const int n = GetParam();
    std::vector<int16_t> out(n);
    ASSERT_EQ(TESK__read_stream_with_drift_correction(stream, 0, out.data(), n, 1, nullptr, nullptr),
        ZC__STATUS_SUCCESS);
    int skipped = -1;
    for (int i = 0, expected = 0; i < n; i++, expected++) {
        // If source sample 10 was dropped, out[10] is 44 instead of 40; expected then moves on to
        // 11 and the rest must match again.
        if (out[i] != 4 * expected) {
            ASSERT_EQ(skipped, -1) << "second gap at " << i;
            skipped = expected;
            expected++;
            ASSERT_EQ(out[i], 4 * expected) << i;
        }
    }
    // A drop at the very start fails here, and so does one at the very end, which leaves no gap to
    // see.
    ASSERT_GT(skipped, 0);
    TESK__StreamStats s;
    TESK__stream_get_stats(stream, &s);
    // The statistics count the samples taken from the stream, including the dropped one, not the n
    // delivered.
    EXPECT_EQ(s.samples_out, n + 1);
}

TEST_P(CorrectedReadTest, MinusOneInsertsOneAverage)
{
    const int n = GetParam();
    std::vector<int16_t> out(n);
    ASSERT_EQ(TESK__read_stream_with_drift_correction(stream, 0, out.data(), n, -1, nullptr, nullptr),
        ZC__STATUS_SUCCESS);
    int inserted = -1;
    for (int i = 0, source = 0; i < n; i++, source++) {
        // An average inserted before source sample 10 is about 38, between 36 and 40. If dither
        // makes it exactly 40, the mismatch appears one output later, which the tolerance below
        // still accepts.
        if (out[i] != 4 * source) {
            ASSERT_EQ(inserted, -1) << "second insertion at " << i;
            inserted = i;
            // The dithered average of its neighbours: 4 * source - 2, give or
            // take the dither's LSB and a rounding bias of a few LSBs.
            EXPECT_NEAR(out[i], 4 * source - 2, 6) << i;
            // The inserted value used up no input, so the same source sample is expected at the
            // next output.
            source--;
        }
    }
    ASSERT_GT(inserted, 0);
}

TEST_P(CorrectedReadTest, TheLargestCorrectionStaysInBounds)
{
    const int n = GetParam();
    // The extra element is a guard: it must keep its pattern after both reads. At n = 4096 the
    // first read spans 5120 samples, more than the 5000 written, and must still succeed.
    std::vector<int16_t> out(n + 1, 0x5555);
    ASSERT_EQ(TESK__read_stream_with_drift_correction(stream, 0, out.data(), n, n / 4, nullptr, nullptr),
        ZC__STATUS_SUCCESS);
    ASSERT_EQ(
        TESK__read_stream_with_drift_correction(stream, 4000, out.data(), n, -(n / 4), nullptr, nullptr),
        ZC__STATUS_SUCCESS);
    EXPECT_EQ(out[n], 0x5555);
    // Beyond: refused, and the output is silence.
    EXPECT_EQ(TESK__read_stream_with_drift_correction(stream, 0, out.data(), n, n / 4 + 1, nullptr, nullptr),
        ZC__STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    BlockSizes, CorrectedReadTest, ::testing::Values(32, 33, 100, 480, 1024, 2400, 4096));

// ---- DSD corrected reads ----

std::vector<int> bitsOf(const std::vector<uint8_t>& bytes, int channels, int channel)
{
    std::vector<int> bits;
    for (size_t i = channel; i < bytes.size(); i += channels) {
        // The high bit of a byte is the earliest sample. Channels are interleaved by byte, hence
        // the stride.
        for (int b = 7; b >= 0; b--) {
            bits.push_back(bytes[i] >> b & 1);
        }
    }
    return bits;
}

bool sameBits(const std::vector<int>& a, size_t at, const std::vector<int>& b, size_t from, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        // Only b is checked for its end; the caller must keep at + count within a.
        if (from + i >= b.size() || a[at + i] != b[from + i]) {
            return false;
        }
    }
    return true;
}

// Whether the output can be made from the input by copying bytes and, at
// `edits` places, stuffing ("10" then the next six input bits) or dropping
// (one byte standing for sixteen input bits).
bool explainable(const std::vector<int>& out, const std::vector<int>& in, int edits, bool stuff)
{
    // Each state pairs an input position with the edits used so far. Several are followed at once
    // because a stuffed byte can look like a plain copy, and the set merges paths that meet.
    std::set<std::pair<size_t, int>> states {{0, 0}};
    for (size_t o = 0; o + 8 <= out.size(); o += 8) {
        std::set<std::pair<size_t, int>> next;
        for (auto [pos, used] : states) {
            if (sameBits(out, o, in, pos, 8)) {
                next.insert({pos + 8, used});
            }
            if (used < edits) {
                if (stuff && out[o] == 1 && out[o + 1] == 0 && sameBits(out, o + 2, in, pos, 6)) {
                    // Two of the eight output bits are new, so the input advances by six.
                    next.insert({pos + 6, used + 1});
                }
                if (!stuff && pos + 16 <= in.size()) {
                    // The content of the output byte is not compared here; a drop is judged by
                    // whether the bytes after it line up.
                    next.insert({pos + 16, used + 1});
                }
            }
        }
        states = next;
    }
    // The input must be used up exactly, with exactly the given number of edits.
    return states.count({in.size(), edits}) == 1;
}

class DsdCorrectedReadTest : public ::testing::TestWithParam<int> { };

TEST_P(DsdCorrectedReadTest, StuffingAndDroppingKeepTheBitstream)
{
    const int n = GetParam();
    auto format = dsd(2);
    for (int c : {8, -8, 16, -16}) {
        // The largest correction grows with the block, in whole bytes: 72 samples give 144 / 17 =
        // 8, so 16 is skipped, while 136 give 16.
        if (std::abs(c) > 2 * n / 17 / 8 * 8) {
            continue;
        }
        TESK__Stream* stream = nullptr;
        ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &format, 8192, &stream), ZC__STATUS_SUCCESS);
        std::mt19937 rng(n + c);
        // The stream holds just the n + c samples that the read should consume, so the search can
        // demand that none are left over.
        std::vector<uint8_t> data((n + c) / 8 * 2);
        for (auto& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(TESK__stream_write(stream, 0, 1, 0, data.data(), n + c), ZC__STATUS_SUCCESS);
        std::vector<uint8_t> out(n / 8 * 2 + 1, 0x5A);
        ASSERT_EQ(TESK__read_stream_with_drift_correction(stream, 0, out.data(), n, c, nullptr, nullptr),
            ZC__STATUS_SUCCESS);
        EXPECT_EQ(out.back(), 0x5A);
        // The guard byte has to go before the bits are split by channel, or channel 0 would gain
        // eight bits.
        out.pop_back();
        for (int ch = 0; ch < 2; ch++) {
            // Stuffing adds two bits per edit, so c = -8 needs four edits. Dropping turns 16 bits
            // into 8, so c = 8 needs one.
            EXPECT_TRUE(explainable(bitsOf(out, 2, ch), bitsOf(data, 2, ch), c < 0 ? -c / 2 : c / 8, c < 0))
                << "n=" << n << " c=" << c << " channel " << ch;
        }
        TESK__stream_decref(stream);
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DsdCorrectedReadTest, ::testing::Values(72, 136, 512, 1024, 4096));

} // namespace
