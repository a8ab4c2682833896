#include "sdsp/rate_table.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

// One stage filter: a linear-phase Kaiser-windowed low-pass of `count` taps
// whose first `zeros` taps are zero, so that the impulse response is
// symmetric about (count - zeros - 1) / 2 samples: that centre is the
// stage's whole delay, and the table's latencies are sums of these centres.
// Edges are in cycles per full-rate sample; the taps sum to sqrt(factor), so
// decimation followed by interpolation through the same stage has unit gain
// at low frequencies.
struct StageDesign {
    int count;
    int zeros;
    int factor;
    double pass; // flat up to here
    double stop; // no gain from here on
};

// The main stages are flat to a quarter of the low rate's band and reach
// zero gain at its Nyquist frequency. The first stages of the two-stage
// cascades are gentle pre-filters: they only keep what would alias into the
// final band out of it.
constexpr StageDesign kStage40x2 {40, 1, 2, 0.0625, 0.25};
constexpr StageDesign kStage16x2 {16, 1, 2, 0.03125, 0.375};
constexpr StageDesign kStage304x16 {304, 5, 16, 0.0078125, 0.03125};
constexpr StageDesign kStage76x4 {76, 1, 4, 0.03125, 0.125};
constexpr StageDesign kStage24x4 {24, 1, 4, 0.0078125, 0.21875};

double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

// Kaiser's estimate of the attenuation a window of this length reaches over
// the transition band, and the window shape that gives it.
double kaiser_beta(const StageDesign& d)
{
    const double width = 2.0 * std::numbers::pi * (d.stop - d.pass);
    const double attenuation = 8.0 + (d.count - d.zeros - 1) * 2.285 * width;
    if (attenuation > 50.0) {
        return 0.1102 * (attenuation - 8.7);
    }
    return 0.5842 * std::pow(attenuation - 21.0, 0.4) + 0.07886 * (attenuation - 21.0);
}

constexpr size_t kMaxStageTaps = 304;

struct Stage {
    std::array<float, kMaxStageTaps> reversed {};
    std::array<float, kMaxStageTaps> taps {};
};

Stage design(const StageDesign& d)
{
    const int length = d.count - d.zeros;
    const double centre = (length - 1) / 2.0;
    const double cutoff = (d.pass + d.stop) / 2.0;
    const double beta = kaiser_beta(d);
    std::array<double, kMaxStageTaps> h {};
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i - centre;
        const double arg = 2.0 * cutoff * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double ratio = t / centre;
        const double window = bessel_i0(beta * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(beta);
        h[static_cast<size_t>(i)] = 2.0 * cutoff * sinc * window;
        sum += h[static_cast<size_t>(i)];
    }
    const double scale = std::sqrt(static_cast<double>(d.factor)) / sum;
    Stage stage;
    for (int i = 0; i < length; ++i) {
        const auto value = static_cast<float>(h[static_cast<size_t>(i)] * scale);
        stage.reversed[static_cast<size_t>(i)] = value;
        stage.taps[static_cast<size_t>(d.count - 1 - i)] = value;
    }
    return stage;
}

struct Table {
    Stage s40x2 = design(kStage40x2);
    Stage s16x2 = design(kStage16x2);
    Stage s304x16 = design(kStage304x16);
    Stage s76x4 = design(kStage76x4);
    Stage s24x4 = design(kStage24x4);

    std::array<sdsp_rate_stage, 1> config0 {{link(s40x2, kStage40x2)}};
    std::array<sdsp_rate_stage, 2> config1 {{link(s16x2, kStage16x2), link(s40x2, kStage40x2)}};
    std::array<sdsp_rate_stage, 1> config2 {{link(s304x16, kStage304x16)}};
    std::array<sdsp_rate_stage, 2> config3 {{link(s76x4, kStage76x4), link(s76x4, kStage76x4)}};
    std::array<sdsp_rate_stage, 2> config4 {{link(s24x4, kStage24x4), link(s76x4, kStage76x4)}};

    std::array<sdsp_rate_config, SDSP_RATE_CONFIGS> configs {{
        {config0.data(), 1, 19},
        {config1.data(), 2, 45},
        {config2.data(), 1, 149},
        {config3.data(), 2, 185},
        {config4.data(), 2, 159},
    }};

    static sdsp_rate_stage link(const Stage& stage, const StageDesign& d)
    {
        return {stage.reversed.data(), stage.taps.data(), d.count, d.factor};
    }
};

// Designed once, on first use; building a processor is never on the audio
// path, and the table is read-only afterwards.
const Table& table()
{
    static const Table instance;
    return instance;
}

} // namespace

const sdsp_rate_config* sdsp_rate_table_entry(int index)
{
    if (index < 0 || index >= SDSP_RATE_CONFIGS) {
        return nullptr;
    }
    return &table().configs[static_cast<size_t>(index)];
}

int sdsp_rate_table_value(int index)
{
    const sdsp_rate_config* config = sdsp_rate_table_entry(index);
    if (config == nullptr) {
        return 0;
    }
    int factor = 1;
    for (int s = 0; s < config->stage_count; ++s) {
        factor *= config->stages[s].factor;
    }
    return factor;
}

int sdsp_rate_table_latency(int index)
{
    const sdsp_rate_config* config = sdsp_rate_table_entry(index);
    return config == nullptr ? 0 : 2 * config->latency;
}
