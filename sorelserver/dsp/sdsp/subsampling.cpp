/*
 * Derives FIR taps for running a response or a processor at a decimated rate, and writes small
 * filter records. The base is the impulse response of a decimate-and-interpolate round trip; its
 * complement, a unit impulse less that response, is what resampling loses. One path decimates a
 * given response and cuts a window from its complement-filtered form. Another probes a live
 * processor, raises each channel's response to the full rate and cuts a window from it. Scratch
 * and results alike are requested from the caller's writer, so returned pointers refer to the
 * writer's memory.
 */
#include "sdsp/subsampling.h"

#include "sdsp/fft.h"
#include "sdsp/fir.h"
#include "sdsp/internal.h"
#include "sdsp/rate_table.h"
#include "sdsp/resample.h"
#include "sdsp/vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Length of the round-trip probe. The 4 x latency + 1 samples taken from it must fit, so the
// longest latency is 255 (1021 samples).
constexpr int kRoundTripLength = 1024;
constexpr int kEnergyBlock = 512;
// Bounds the raised transform and its buffers to 64 x SDSP_SUBSAMPLING_FFT samples.
constexpr int kMaxRaise = 64;

// The analysis computes in what it requests, so it needs real memory: a
// failed writer, and a sizing pass, hand out the shared dummy area, which
// must never be written at these lengths.
class Requests {
public:
    explicit Requests(sdsp_desc_writer* writer)
        : writer_(writer)
    {
    }

    // The block is returned even when it is the dummy area, so the caller has to ask ok() before
    // the first write. A failure sticks: one dummy block keeps ok() false for the life of this
    // object.
    template<typename T> T* take(size_t count, bool zero = true)
    {
        T* block = sdsp_internal::request<T>(writer_, count, zero);
        if (static_cast<void*>(block) == static_cast<void*>(sdsp_internal::dummy_area())) {
            failed_ = true;
        }
        return block;
    }

    // True when every request so far gave memory of its own.
    bool ok() const { return !failed_ && sdsp_builder_ok(writer_); }

private:
    sdsp_desc_writer* writer_;
    bool failed_ = false;
};

// Position of the largest magnitude, so a negative peak counts as well.
int first_peak(const float* x, int n)
{
    int index = 0;
    sdsp_vmax_abs(x, n, &index);
    return index;
}

// FIR taps are stored time-reversed; a response is the impulse response.
float* as_taps(Requests& requests, const float* response, int count)
{
    // {a, b, c} becomes {c, b, a}. After a failed request the copy is left out, and the caller
    // learns of it through the same requests object.
    float* taps = requests.take<float>(static_cast<size_t>(count));
    if (requests.ok()) {
        std::reverse_copy(response, response + count, taps);
    }
    return taps;
}

// Filters n samples of in into out (which may be in) with the FIR of the
// given response, in calls of at most block.
int filter_with(
    sdsp_desc_writer* writer, const float* response, int count, const float* in, float* out, int n, int block)
{
    // The FIR is created through the writer, not through requests; ok() still notices a failure
    // there because it also asks the writer. The state is cleared before the run, so filtering
    // starts from silence, and output stops at n samples: the ringing after the end of the input
    // is cut off.
    Requests requests(writer);
    sdsp_fir_state* fir = nullptr;
    sdsp_fir_state_create(writer, &fir, count, block);
    float* taps = as_taps(requests, response, count);
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    int result = sdsp_fir_state_init(fir, taps, count, block);
    if (result == SDSP_OK) {
        result = sdsp_fir_state_clear(fir);
    }
    if (result == SDSP_OK) {
        result = sdsp_block_iterate(sdsp_fir_filter_process, fir, in, out, n, block);
    }
    return result;
}

// I0 by the fixed polynomial approximations of Abramowitz and Stegun
// (9.8.1 and 9.8.2).
double bessel_i0_polynomial(double x)
{
    // The window below uses both branches: for beta 5 the centre tap has x = 5 and takes the
    // exponential form, while the end taps have x = 0 and take the power series, which gives
    // exactly 1 there.
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0
            + t
            * (3.5156229
                + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax))
        * (0.39894228
            + t
                * (0.01328592
                    + t
                        * (0.00225319
                            + t
                                * (-0.00157565
                                    + t
                                        * (0.00916281
                                            + t
                                                * (-0.02057706
                                                    + t
                                                        * (0.02635537
                                                            + t * (-0.01647633 + t * 0.00392377))))))));
}

// The low-pass of the resampling chain: h taps of a sinc with cutoff 1/f
// under a Kaiser window (beta 5), unit sum, scaled by f.
void chain_low_pass(float* h, int count, int factor)
{
    // For factor 4 the caller asks for 81 taps: centre is 40, the sinc is zero at every 4th sample
    // from it, and 10 such zeros lie on each side. count must be above 1, since t is divided by
    // centre.
    const double beta = 5.0;
    const double centre = (count - 1) / 2.0;
    const double inverse = 1.0 / factor;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double t = i - centre;
        const double arg = t * std::numbers::pi * inverse;
        // At t = 0 the quotient would be 0 / 0, so its limit 1/f is used; an odd count meets this
        // case at the middle tap.
        const double sinc = t == 0.0 ? inverse : inverse * std::sin(arg) / arg;
        const double ratio = t / centre;
        const double window = bessel_i0_polynomial(beta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio)))
            / bessel_i0_polynomial(beta);
        h[i] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    // Dividing by the sum takes out the window's effect on the gain at zero frequency; the taps
    // then add up to f.
    for (int i = 0; i < count; ++i) {
        h[i] = static_cast<float>(h[i] / sum * factor);
    }
}

} // namespace

int sdsp_subsampling_desc_write_format(sdsp_desc_writer* writer, int count)
{
    // request gives a place to write even when the writer has failed, so the outcome is read from
    // the writer at the end.
    auto* record = sdsp_internal::request<int32_t>(writer, 2);
    record[0] = 1;
    record[1] = count;
    return sdsp_builder_ok(writer) ? SDSP_OK : SDSP_ERR_NO_MEMORY;
}

int sdsp_subsampling_desc_write_filter(
    sdsp_desc_writer* writer, int index, int offset, const float* taps, int count)
{
    // An empty filter is allowed: count 0 may come with null taps.
    if (count < 0 || (count > 0 && taps == nullptr)) {
        return SDSP_ERR_ARGUMENT;
    }
    // The order of the requests is the layout of the record: index, offset and count go before the
    // taps, so the count is known before the floats are read.
    auto* record = sdsp_internal::request<int32_t>(writer, 3);
    record[0] = index;
    record[1] = offset;
    record[2] = count;
    sdsp_internal::request_floats(writer, taps, count);
    return sdsp_builder_ok(writer) ? SDSP_OK : SDSP_ERR_NO_MEMORY;
}

// Raises the rate of a response by m. Its spectrum fills the lower bins of a transform m times as
// long, the bins above get magnitude 1 and a straight phase that follows the response's peak, and
// the inverse transform gives the raised response. The added band thus acts as a pure delay
// aligned with the peak. Of a longer response only the first SDSP_SUBSAMPLING_FFT samples count.
int sdsp_fir_design_fft(
    sdsp_desc_writer* writer, float** out, int* length_out, const float* response, int length, int m)
{
    if (writer == nullptr || out == nullptr || length_out == nullptr || response == nullptr || length < 1
        || !sdsp_internal::is_pow2(m) || m > kMaxRaise) {
        return SDSP_ERR_ARGUMENT;
    }
    constexpr int size = SDSP_SUBSAMPLING_FFT;
    constexpr int half = size / 2;
    const int raised = m * size;
    Requests requests(writer);
    float* y = requests.take<float>(static_cast<size_t>(raised));
    // Real and imaginary parts interleaved for bins 0 .. m x half, hence the extra pair; the
    // forward transform supplies the part up to bin half.
    float* bins = requests.take<float>(2 * (static_cast<size_t>(m) * half + 1));
    float* time = requests.take<float>(static_cast<size_t>(size));
    sdsp_fft_plan* forward = nullptr;
    sdsp_fft_plan* inverse = nullptr;
    sdsp_fft_create(writer, &forward, size, 0, SDSP_FFT_REAL);
    sdsp_fft_create(writer, &inverse, raised, 1, SDSP_FFT_REAL);
    if (!requests.ok() || sdsp_fft_init(forward, size, 0, SDSP_FFT_REAL) != SDSP_OK
        || sdsp_fft_init(inverse, raised, 1, SDSP_FFT_REAL) != SDSP_OK) {
        return SDSP_ERR_NO_MEMORY;
    }

    // An odd peak cannot be a whole number of raised samples' phase turns
    // per bin; the response is taken one sample early and the result moved
    // back by m samples.
    const int take = std::min(length, size);
    // For m = 4 the added band is 3 x half bins wide, and a peak at p turns the phase p x 3 / 2
    // times across it: 9 whole turns for p = 6 but 10.5 for p = 7, which is therefore treated as 6
    // and moved back by 4 samples.
    int peak = first_peak(response, take);
    const bool dropped = peak % 2 != 0;
    const int skip = dropped ? 1 : 0;
    // The rest of time keeps the zeros it was requested with, which pads a short response.
    std::memcpy(time, response + skip, static_cast<size_t>(take - skip) * sizeof(float));
    peak -= skip;
    sdsp_fft_real_forward(forward, time, bins);

    // Bin half of a real signal's transform is real, so start is a multiple of pi, and the new
    // band joins the old one without a jump in phase.
    const double start
        = std::atan2(bins[2 * static_cast<size_t>(half) + 1], bins[2 * static_cast<size_t>(half)]);
    const int span = m * half - half;
    // Whole turns bring the last bin, m x half, back to the phase of start, so it is real, as the
    // inverse to a real signal needs. With m = 1 the span is 0, the division is skipped and the
    // loop below touches bin half alone.
    const double step = span > 0
        ? 2.0 * std::numbers::pi * std::round(-static_cast<double>(peak) * span / size) / span
        : 0.0;
    for (int k = half; k <= m * half; ++k) {
        const double phase = start + (k - half) * step;
        bins[2 * static_cast<size_t>(k)] = static_cast<float>(std::cos(phase));
        bins[2 * static_cast<size_t>(k) + 1] = static_cast<float>(std::sin(phase));
    }
    sdsp_fft_real_inverse(inverse, bins, y);
    // One input sample is m raised ones. Source and target overlap, hence memmove, and the last m
    // samples fall off the end.
    if (dropped) {
        std::memmove(y + m, y, static_cast<size_t>(raised - m) * sizeof(float));
        std::memset(y, 0, static_cast<size_t>(m) * sizeof(float));
    }
    *out = y;
    *length_out = m * take;
    return SDSP_OK;
}

// Cuts a window out of source, placed by the largest moving absolute sum, and fades its ends. The
// result is in impulse-response order, not reversed for the FIR, and the outputs are set only on
// success.
int sdsp_extract_energy_window(sdsp_desc_writer* writer, float** taps_out, int* start_out, int window,
    const float* source, int length, int min_start)
{
    if (writer == nullptr || taps_out == nullptr || start_out == nullptr || source == nullptr || window < 1
        || min_start < 0 || length < window || min_start > length - window) {
        return SDSP_ERR_ARGUMENT;
    }
    Requests requests(writer);
    float* weight = requests.take<float>(static_cast<size_t>(window));
    float* magnitude = requests.take<float>(static_cast<size_t>(length));
    float* energy = requests.take<float>(static_cast<size_t>(length));
    float* ones = requests.take<float>(static_cast<size_t>(window));
    float* taps = requests.take<float>(static_cast<size_t>(window));
    sdsp_fir_state* sum = nullptr;
    sdsp_fir_state_create(writer, &sum, window, kEnergyBlock);
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }

    // A raised-cosine taper over about 5 % of the window at each end; the
    // last weight is 0.
    const int taper = static_cast<int>(std::lround((window - 1) * 0.1 * 0.5));
    // For window 401 the taper is 20: the weight is 0 at i = 0, 0.5 at 10 and 1 from 20 on. A
    // window of 10 or fewer rounds to a taper of 0; all weights are then 1 and the division by
    // taper is not reached.
    for (int i = 0; i < window; ++i) {
        weight[i]
            = i < taper ? static_cast<float>((1.0 - std::cos(i * std::numbers::pi / taper)) / 2.0) : 1.0f;
    }
    for (int t = 0; t <= taper && window - 1 - t >= 0; ++t) {
        weight[window - 1 - t] = weight[t];
    }

    // The moving absolute sum over window samples; its peak q ends the
    // window that holds the most.
    for (int i = 0; i < length; ++i) {
        magnitude[i] = std::fabs(source[i]);
    }
    // Equal taps read the same in either direction, so as_taps is not needed. Output i is the sum
    // of magnitude[i - window + 1 .. i], with zeros standing in before the first sample.
    std::fill(ones, ones + window, 1.0f);
    int result = sdsp_fir_state_init(sum, ones, window, kEnergyBlock);
    if (result == SDSP_OK) {
        result = sdsp_fir_state_clear(sum);
    }
    if (result == SDSP_OK) {
        result = sdsp_block_iterate(sdsp_fir_filter_process, sum, magnitude, energy, length, kEnergyBlock);
    }
    if (result != SDSP_OK) {
        return result;
    }
    // With window 4 and the peak at q = 9, the run measured is 6 .. 9 and start becomes 5. With q
    // = 2 the difference is -2 and start is raised to min_start; the other bound, length - window,
    // keeps the last read inside source.
    const int q = first_peak(energy, length);
    // q - window, not q - window + 1: the window starts one sample before
    // the run it measured.
    const int start = std::min(std::max(q - window, min_start), length - window);
    for (int i = 0; i < window; ++i) {
        taps[i] = source[start + i] * weight[i];
    }
    *taps_out = taps;
    *start_out = start;
    return SDSP_OK;
}

// Sends a unit impulse down through the decimators and back up through the interpolators. The
// round trip delays by twice the latency, so 4 x latency + 1 samples have that point in their
// middle: for a latency of 10, sample 20 of 41.
int sdsp_rate_round_trip(sdsp_desc_writer* writer, float** response_out, int* length_out, int rate_config)
{
    const sdsp_rate_config* rates = sdsp_rate_table_entry(rate_config);
    if (writer == nullptr || response_out == nullptr || length_out == nullptr || rates == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    constexpr int block = SDSP_SUBSAMPLING_BLOCK;
    const int count = 4 * rates->latency + 1;
    if (count > kRoundTripLength) {
        return SDSP_ERR_ARGUMENT;
    }
    Requests requests(writer);
    float* a = requests.take<float>(kRoundTripLength);
    float* b = requests.take<float>(kRoundTripLength);
    float* response = requests.take<float>(static_cast<size_t>(count));
    sdsp_fir_decimator* down[2] = {};
    sdsp_fir_interpolator* up[2] = {};
    // Held to the two places that down and up have.
    const int stages = std::min(rates->stage_count, 2);
    for (int s = 0; s < stages; ++s) {
        sdsp_fir_decimate_create(writer, &down[s], rates->stages[s].count, rates->stages[s].factor, block);
        sdsp_fir_interpolate_create(writer, &up[s], rates->stages[s].count, rates->stages[s].factor, block);
    }
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    for (int s = 0; s < stages; ++s) {
        const sdsp_rate_stage& stage = rates->stages[s];
        if (sdsp_fir_decimate_init(down[s], stage.count, stage.factor, stage.taps, block) != SDSP_OK
            || sdsp_fir_interpolate_init(up[s], stage.count, stage.factor, stage.taps, block) != SDSP_OK) {
            return SDSP_ERR_ARGUMENT;
        }
        sdsp_fir_decimate_reset(down[s]);
        sdsp_fir_interpolate_reset(up[s]);
    }
    a[0] = 1.0f;
    float* current = a;
    float* next = b;
    int length = kRoundTripLength;
    // a and b trade places after each stage, so current holds the latest signal. With two stages
    // of factor 4 its length goes 1024, 256, 64. block is a multiple of each factor, as
    // decimate_create demands, so done / factor is exact.
    for (int s = 0; s < stages; ++s) {
        const int factor = rates->stages[s].factor;
        for (int done = 0; done < length; done += block) {
            const int piece = std::min(block, length - done);
            sdsp_fir_decimate_process(down[s], current + done, next + done / factor, piece, SDSP_MODE_WRITE);
        }
        length /= factor;
        std::swap(current, next);
    }
    // The interpolators run in the reverse order of the decimators, so each one undoes the rate
    // change of its counterpart: 64, 256, 1024 in the same example. The length never passes that
    // of the probe, so both buffers are long enough.
    for (int s = stages - 1; s >= 0; --s) {
        const int factor = rates->stages[s].factor;
        for (int done = 0; done < length; done += block) {
            const int piece = std::min(block, length - done);
            sdsp_fir_interpolate_process(
                up[s], current + done, next + static_cast<ptrdiff_t>(done) * factor, piece, SDSP_MODE_WRITE);
        }
        length *= factor;
        std::swap(current, next);
    }
    std::memcpy(response, current, static_cast<size_t>(count) * sizeof(float));
    *response_out = response;
    *length_out = count;
    return SDSP_OK;
}

// Added to the response, the complement gives a pure delay to the response's peak: {0.25, 0.5,
// 0.25} yields {-0.25, 0.5, -0.25}, and the two sum to {0, 1, 0}.
int sdsp_complement_filter(sdsp_desc_writer* writer, float** out, const float* response, int count)
{
    if (writer == nullptr || out == nullptr || response == nullptr || count < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    Requests requests(writer);
    float* complement = requests.take<float>(static_cast<size_t>(count));
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    for (int i = 0; i < count; ++i) {
        complement[i] = -response[i];
    }
    complement[first_peak(response, count)] += 1.0f;
    *out = complement;
    return SDSP_OK;
}

int sdsp_resampling_compensation(sdsp_desc_writer* writer, float** taps_out, int* count_out, int rate_config)
{
    if (taps_out == nullptr || count_out == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    float* round_trip = nullptr;
    int count = 0;
    // The taps come out in impulse-response order, which is what filter_with expects.
    int result = sdsp_rate_round_trip(writer, &round_trip, &count, rate_config);
    if (result == SDSP_OK) {
        result = sdsp_complement_filter(writer, taps_out, round_trip, count);
    }
    if (result == SDSP_OK) {
        *count_out = count;
    }
    return result;
}

// Splits x in two: decimated_out gets count low-passed samples at the low rate, and taps_out a
// full-rate window of x filtered with the complement, beginning at start_out. The window is the
// last step that can fail, so the three outputs are set together or not at all.
int sdsp_resampling_chain_create(sdsp_desc_writer* writer, const float* x, int length, int rate_config,
    int count, int window, float** decimated_out, float** taps_out, int* start_out)
{
    if (writer == nullptr || x == nullptr || length < 1 || rate_config < 2 || rate_config > 4 || count < 0
        || window < 1 || decimated_out == nullptr || taps_out == nullptr || start_out == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    constexpr int block = SDSP_SUBSAMPLING_BLOCK;
    const int factor = sdsp_rate_table_value(rate_config);
    const int taps = 20 * factor + 1;
    Requests requests(writer);
    float* low_pass = requests.take<float>(static_cast<size_t>(taps));
    sdsp_tap_buffer* buffer = nullptr;
    sdsp_tap_buffer_create(writer, &buffer, taps, factor);
    // Rounds the tap count up to a multiple of the factor: 81 becomes 84 for factor 4, and 321
    // becomes 336 for factor 16.
    const int padded = (taps + factor - 1) / factor * factor;
    sdsp_fir_decimator* decimator = nullptr;
    sdsp_fir_decimate_create(writer, &decimator, padded, factor, block);
    // Samples after the last whole block are not decimated. The extra float requested below keeps
    // the buffer from being empty when x is shorter than a block.
    const int whole = length / block * block;
    float* decimated = requests.take<float>(static_cast<size_t>(whole / factor) + 1);
    float* kept = requests.take<float>(static_cast<size_t>(count) + 1);
    float* filtered = requests.take<float>(static_cast<size_t>(length));
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    chain_low_pass(low_pass, taps, factor);
    if (sdsp_tap_buffer_load(buffer, low_pass, taps, factor, 1) != SDSP_OK
        || sdsp_fir_decimate_init(decimator, padded, factor, sdsp_tap_buffer_data(buffer), block)
            != SDSP_OK) {
        return SDSP_ERR_ARGUMENT;
    }
    sdsp_fir_decimate_reset(decimator);
    for (int done = 0; done < whole; done += block) {
        sdsp_fir_decimate_process(decimator, x + done, decimated + done / factor, block, SDSP_MODE_WRITE);
    }
    // The low-pass is centred on tap 10 x factor, which is 10 samples at the low rate (40 / 4 for
    // factor 4); these are skipped. If fewer than count samples remain, the rest of kept stays at
    // 0.
    const int available = std::max(0, whole / factor - 10);
    std::memcpy(kept, decimated + 10, static_cast<size_t>(std::min(count, available)) * sizeof(float));

    float* compensation = nullptr;
    int compensation_count = 0;
    int result = sdsp_resampling_compensation(writer, &compensation, &compensation_count, rate_config);
    if (result == SDSP_OK) {
        // Applied to x at the full rate, the complement leaves in filtered what the round trip
        // would lose.
        result = filter_with(writer, compensation, compensation_count, x, filtered, length, block);
    }
    // Configuration 3's round trip is longer than 4's by this much.
    const int min_start = rate_config == 3 ? (sdsp_rate_table_latency(3) - sdsp_rate_table_latency(4)) : 0;
    if (result == SDSP_OK) {
        result = sdsp_extract_energy_window(writer, taps_out, start_out, window, filtered, length, min_start);
    }
    if (result == SDSP_OK) {
        *decimated_out = kept;
    }
    return result;
}

// Nothing here resets the object, so any state it comes in with is part of the measured response.
int sdsp_impulse_peak(
    sdsp_desc_writer* writer, int* peak_out, sdsp_process_fn process, void* object, int length, int block)
{
    if (writer == nullptr || peak_out == nullptr || process == nullptr || block < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    // A tenth of length, computed in long long so that the product cannot overflow: 48000 gives
    // 4800 samples. A length under 10 gives none and is refused.
    const int probe_length = static_cast<int>(static_cast<long long>(length) * 100 / 1000);
    if (probe_length < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    Requests requests(writer);
    float* probe = requests.take<float>(static_cast<size_t>(probe_length));
    float* response = requests.take<float>(static_cast<size_t>(probe_length));
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    probe[0] = 1.0f;
    for (int done = 0; done < probe_length; done += block) {
        const int piece = std::min(block, probe_length - done);
        const float* in[1] = {probe + done};
        float* out[1] = {response + done};
        const int result = process(object, in, 1, out, 1, piece, SDSP_MODE_WRITE);
        if (result != SDSP_OK) {
            return result;
        }
    }
    *peak_out = first_peak(response, probe_length);
    return SDSP_OK;
}

// Makes one filter per channel; taps_out and offsets_out need room for channels entries each. A
// failure at a later channel leaves the entries of the earlier ones already set.
int sdsp_subsampling_filters_create(sdsp_desc_writer* writer, float** taps_out, int32_t* offsets_out,
    sdsp_process_fn process, sdsp_latency_fn latency, void* object, int rate_config, int window, int channels,
    int block)
{
    const int m = sdsp_rate_table_value(rate_config);
    if (writer == nullptr || taps_out == nullptr || offsets_out == nullptr || process == nullptr || m < 1
        || window < 0 || channels < 1 || block < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    constexpr int probe_length = SDSP_SUBSAMPLING_PROBE;
    const auto count = static_cast<size_t>(channels);
    Requests requests(writer);
    auto** probes = requests.take<float*>(count);
    auto** responses = requests.take<float*>(count);
    auto** in = requests.take<const float*>(count);
    auto** out = requests.take<float*>(count);
    // ok() is asked before each round because the pointer arrays themselves may be the dummy area,
    // which must not be written.
    for (size_t c = 0; c < count && requests.ok(); ++c) {
        probes[c] = requests.take<float>(probe_length);
        responses[c] = requests.take<float>(probe_length);
    }
    if (!requests.ok()) {
        return SDSP_ERR_NO_MEMORY;
    }
    for (size_t c = 0; c < count; ++c) {
        probes[c][0] = 1.0f;
    }
    for (int done = 0; done < probe_length; done += block) {
        const int piece = std::min(block, probe_length - done);
        for (size_t c = 0; c < count; ++c) {
            in[c] = probes[c] + done;
            out[c] = responses[c] + done;
        }
        const int result = process(object, in, channels, out, channels, piece, SDSP_MODE_WRITE);
        if (result != SDSP_OK) {
            return result;
        }
    }

    float* compensation = nullptr;
    int compensation_count = 0;
    int result = sdsp_resampling_compensation(writer, &compensation, &compensation_count, rate_config);
    if (result != SDSP_OK) {
        return result;
    }
    const int lambda = latency != nullptr ? latency(object) : 0;
    // Without a given window the taps cover 16 low-rate samples: 64 taps for m = 4.
    const int taps = window > 0 ? window : 16 * m;
    for (size_t c = 0; c < count; ++c) {
        float* raised = nullptr;
        int raised_length = 0;
        // The responses were probed at the low rate; raising them by m makes start below a
        // position in full-rate samples.
        result = sdsp_fir_design_fft(writer, &raised, &raised_length, responses[c], probe_length, m);
        if (result == SDSP_OK) {
            result
                = filter_with(writer, compensation, compensation_count, raised, raised, probe_length, block);
        }
        int start = 0;
        if (result == SDSP_OK) {
            result = sdsp_extract_energy_window(writer, &taps_out[c], &start, taps, raised, raised_length, 0);
        }
        if (result != SDSP_OK) {
            return result;
        }
        // The latency is in low-rate samples, so it counts m times: start 70 with m = 4 and a
        // latency of 16 gives 70 - 64 = 6. A start smaller than that product gives a negative
        // offset.
        offsets_out[c] = start - m * lambda;
    }
    return SDSP_OK;
}
