// Ten simulated minutes of playback from a peer whose clock runs faster or
// slower than the local one: the peer delivers samples at its own rate, the
// output reads 50 ms buffers at the local rate through the drift-correction
// functions, and the samples waiting in the stream must stay where they
// started.
#include "tesk/tesk_dsp.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBuffer = kRate / 20; // 50 ms
constexpr int kLead = kRate / 2; // the peer keeps 500 ms queued
constexpr int64_t kBufferNs = 50000000;
constexpr int kBuffers = 10 * 60 * 20; // ten minutes
constexpr int kReportEvery = 20; // the peer's clock is reported once a second
constexpr int kWarmUpBuffers = 30 * 20; // 20 s of measurement and some settling

struct Outcome {
    int64_t start_fill = 0;
    int64_t max_deviation_after_warm_up = 0;
    int64_t final_deviation = 0;
    TESK__StreamStats stats {};
};

Outcome simulate(double ppm, bool correct)
{
    const TESK__StreamFormat format {TESK__SAMPLE_TYPE_PCM, kRate, 16, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};
    TESK__Stream* stream = nullptr;
    EXPECT_EQ(TESK__stream_new(nullptr, nullptr, &format, 4 * kRate, &stream), ZC__STATUS_SUCCESS);
    TESK__DriftCorrection drift;
    TESK__drift_correction_init(&drift, nullptr, &format);

    std::mt19937 rng(static_cast<unsigned>(ppm + 1000));
    std::uniform_int_distribution<int64_t> jitter(
        -500000, 500000); // offset measurements are off by up to 0.5 ms
    std::vector<uint8_t> packet(static_cast<size_t>(4 * kRate) * 4, 0x11), out(kBuffer * 4);
    const double speed = 1.0 + ppm * 1e-6;
    int64_t written = 0, position = 0;
    Outcome outcome;
    for (int k = 0; k < kBuffers; k++) {
        const int64_t local = k * kBufferNs;
        const auto remote = static_cast<int64_t>(static_cast<double>(local) * speed);
        // What the peer has sent by now, at its own clock's pace.
        const int64_t due = remote * kRate / 1000000000 + kLead;
        if (due > written) {
            EXPECT_EQ(
                TESK__stream_write(stream, written, 1.0, 0.0, packet.data(), static_cast<int>(due - written)),
                ZC__STATUS_SUCCESS);
            written = due;
        }
        if (k % kReportEvery == 0) {
            TESK__drift_correction_set_remote_time(
                &drift, local, remote - local + (k ? jitter(rng) : 0), k == 0);
        }
        const int64_t fill = written - position;
        if (k == 0) {
            outcome.start_fill = fill;
        } else if (k >= kWarmUpBuffers) {
            outcome.max_deviation_after_warm_up
                = std::max(outcome.max_deviation_after_warm_up, std::abs(fill - outcome.start_fill));
        }
        outcome.final_deviation = fill - outcome.start_fill;
        int c = correct ? TESK__drift_correction_compute_correction(&drift, kBuffer) : 0;
        EXPECT_EQ(TESK__read_stream_with_drift_correction(
                      stream, position, out.data(), kBuffer, c, nullptr, nullptr),
            ZC__STATUS_SUCCESS);
        position += kBuffer + c;
    }
    TESK__stream_get_stats(stream, &outcome.stats);
    TESK__stream_decref(stream);
    return outcome;
}

class DriftSimulation : public ::testing::TestWithParam<double> { };

TEST_P(DriftSimulation, CorrectionHoldsTheFill)
{
    const double ppm = GetParam();
    Outcome corrected = simulate(ppm, true);
    EXPECT_EQ(corrected.start_fill, kLead);
    EXPECT_LE(corrected.max_deviation_after_warm_up, 500) << ppm << " ppm";
    EXPECT_EQ(corrected.stats.overrun_count, 0);
    EXPECT_EQ(corrected.stats.dropout_count, 0);

    // The same run without correction drifts by the clocks' difference:
    // 200 ppm of ten minutes at 48 kHz is 5,760 samples.
    Outcome uncorrected = simulate(ppm, false);
    EXPECT_NEAR(static_cast<double>(uncorrected.final_deviation), ppm * 1e-6 * 600 * kRate, 100);
}

INSTANTIATE_TEST_SUITE_P(PeerClock, DriftSimulation, ::testing::Values(200.0, -200.0));

} // namespace
