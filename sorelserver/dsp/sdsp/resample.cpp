/*
 * Changes the rate of float streams by a power-of-two factor M with FIR filters. Create requests
 * an object's memory from the writer and fixes its shape, init binds the caller's taps and the
 * kernel, reset zeroes the history, and process then runs block after block. Process joins the new
 * input to the samples kept from earlier calls and hands that run to a kernel, so the kernels hold
 * no state. The bound taps must outlive the object.
 */
#include "sdsp/resample.h"

#include "sdsp/internal.h"

#include <cstring>

namespace {

constexpr int kMaxTaps = 0xffff;
constexpr int kMaxFactor = 128; // the largest power of two in 8 bits

// Only for a power of two is the mask factor - 1 used below a true remainder test: with factor 4,
// n = 6 gives 6 & 3 = 2 and is refused, while n = 8 gives 0.
bool valid_shape(int taps, int factor, int block)
{
    return taps >= 1 && taps <= kMaxTaps && factor >= 1 && factor <= kMaxFactor
        && sdsp_internal::is_pow2(factor) && block >= 1;
}

using DecimateKernel
    = void (*)(const float* taps, int tap_count, int factor, const float* x, float* y, int outputs);
using InterpolateKernel
    = void (*)(const float* taps, int per_phase, int factor, const float* x, float* y, int inputs);

// Output j reads x[jM .. jM + T - 1]; four outputs per pass over the taps.
void decimate_kernel(const float* taps, int tap_count, int factor, const float* x, float* y, int outputs)
{
    // With T = 5 and M = 2, output 1 reads x[2 .. 6]. The reversed taps put h[0] on the newest
    // sample, x[jM + T - 1], which is input jM of the current block once T - 1 old samples lie
    // before it.
    int j = 0;
    for (; j + 4 <= outputs; j += 4) {
        const float* x0 = x + static_cast<ptrdiff_t>(j) * factor;
        const float* x1 = x0 + factor;
        const float* x2 = x1 + factor;
        const float* x3 = x2 + factor;
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
        for (int k = 0; k < tap_count; ++k) {
            const float t = taps[k];
            y0 += t * x0[k];
            y1 += t * x1[k];
            y2 += t * x2[k];
            y3 += t * x3[k];
        }
        y[j] = y0;
        y[j + 1] = y1;
        y[j + 2] = y2;
        y[j + 3] = y3;
    }
    for (; j < outputs; ++j) {
        const float* xj = x + static_cast<ptrdiff_t>(j) * factor;
        float acc = 0.0f;
        for (int k = 0; k < tap_count; ++k) {
            acc += taps[k] * xj[k];
        }
        y[j] = acc;
    }
}

// Input i (at x[i + L - 1]) gives outputs iM .. iM + M - 1; phase p uses the
// taps (M - 1 - p) + kM against x[i + k].
void interpolate_one(const float* taps, int per_phase, int factor, const float* xi, float* yi)
{
    // With M = 4 and L = 2, phase 0 uses taps 3 and 7, which are h[4] and h[0], and phase 3 uses
    // taps 0 and 4. Stepping by M skips the taps that would only meet the zeros between inputs.
    for (int p = 0; p < factor; ++p) {
        const float* phase = taps + (factor - 1 - p);
        float acc = 0.0f;
        for (int k = 0; k < per_phase; ++k) {
            acc += phase[static_cast<ptrdiff_t>(k) * factor] * xi[k];
        }
        yi[p] = acc;
    }
}

void interpolate_kernel(const float* taps, int per_phase, int factor, const float* x, float* y, int inputs)
{
    int i = 0;
    // Four neighbouring inputs share each tap load. Their outputs lie M apart: for M = 4, phase 1
    // of inputs 0 .. 3 goes to y[1], y[5], y[9] and y[13].
    for (; i + 4 <= inputs; i += 4) {
        for (int p = 0; p < factor; ++p) {
            const float* phase = taps + (factor - 1 - p);
            float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
            for (int k = 0; k < per_phase; ++k) {
                const float t = phase[static_cast<ptrdiff_t>(k) * factor];
                y0 += t * x[i + k];
                y1 += t * x[i + k + 1];
                y2 += t * x[i + k + 2];
                y3 += t * x[i + k + 3];
            }
            y[static_cast<ptrdiff_t>(i) * factor + p] = y0;
            y[static_cast<ptrdiff_t>(i + 1) * factor + p] = y1;
            y[static_cast<ptrdiff_t>(i + 2) * factor + p] = y2;
            y[static_cast<ptrdiff_t>(i + 3) * factor + p] = y3;
        }
    }
    for (; i < inputs; ++i) {
        interpolate_one(taps, per_phase, factor, x + i, y + static_cast<ptrdiff_t>(i) * factor);
    }
}

} // namespace

struct sdsp_fir_decimator {
    const float* taps;
    float* history; // the last T - 1 inputs, then the current block
    uint16_t tap_count;
    // Holds the factor itself, not its logarithm, which is why kMaxFactor stops at 128.
    uint8_t factor_bits;
    DecimateKernel kernel;
    float* work; // B / M outputs for mode 1
    int32_t history_length; // T + B
    int32_t factor;
    int32_t block;
};

struct sdsp_fir_interpolator {
    const float* taps;
    float* history; // the last L - 1 inputs, then the current block
    uint16_t per_phase; // L = T / M
    uint8_t factor_bits;
    InterpolateKernel kernel;
    float* work; // M x B outputs for mode 1
    int32_t factor;
    int32_t history_length; // B + L
    int32_t block;
};

void sdsp_fir_decimate_create(
    sdsp_desc_writer* writer, sdsp_fir_decimator** out, int taps, int factor, int block)
{
    if (!valid_shape(taps, factor, block)) {
        sdsp_set_error(writer, "Decimate: Bad taps %d or factor %d", taps, factor);
        return;
    }
    // Process keeps no decimation phase between calls, so a block has to hold whole groups of M
    // inputs: 64 fits factor 16, 40 does not.
    if ((block & (factor - 1)) != 0) {
        sdsp_set_error(writer, "Decimate: Block size not aligned");
        return;
    }
    auto* d = sdsp_internal::request<sdsp_fir_decimator>(writer, 1);
    d->tap_count = static_cast<uint16_t>(taps);
    d->factor_bits = static_cast<uint8_t>(factor);
    d->factor = factor;
    d->block = block;
    d->history = sdsp_internal::request<float>(writer, static_cast<size_t>(taps) + block);
    d->work = sdsp_internal::request<float>(writer, static_cast<size_t>(block / factor));
    *out = d;
}

int sdsp_fir_decimate_init(sdsp_fir_decimator* d, int taps, int factor, const float* coefficients, int block)
{
    // taps and factor must repeat what create was given, since the history was sized by them;
    // block may be smaller. Process needs a successful init, which sets the taps and the kernel.
    if (d == nullptr || coefficients == nullptr || taps != d->tap_count || factor != d->factor
        || block > d->block) {
        return SDSP_ERR_ARGUMENT;
    }
    d->taps = coefficients;
    d->kernel = decimate_kernel;
    d->history_length = taps + block;
    return SDSP_OK;
}

int sdsp_fir_decimate_reset(sdsp_fir_decimator* d)
{
    // Sized by the created block rather than by history_length, so the whole buffer is cleared
    // even after init was given a shorter block.
    std::memset(d->history, 0, (static_cast<size_t>(d->tap_count) + d->block) * sizeof(float));
    return SDSP_OK;
}

int sdsp_fir_decimate_process(void* object, const float* in, float* out, int n, int mode)
{
    auto* d = static_cast<sdsp_fir_decimator*>(object);
    if (n < 0 || (n & (d->factor - 1)) != 0 || n > d->block) {
        return SDSP_ERR_ARGUMENT;
    }
    // Any other mode succeeds without output, and the input does not enter the history either.
    if (mode != SDSP_MODE_WRITE && mode != SDSP_MODE_ADD) {
        return SDSP_OK;
    }
    const int outputs = n / d->factor;
    sdsp_internal::run_on_history(d->history, d->tap_count - 1, in, n, out, d->work, outputs, mode,
        [d, outputs](
            const float* x, float* y) { d->kernel(d->taps, d->tap_count, d->factor, x, y, outputs); });
    return SDSP_OK;
}

void sdsp_fir_interpolate_create(
    sdsp_desc_writer* writer, sdsp_fir_interpolator** out, int taps, int factor, int block)
{
    if (!valid_shape(taps, factor, block)) {
        sdsp_set_error(writer, "Interpolate: Bad taps %d or factor %d", taps, factor);
        return;
    }
    // Each phase needs the same number of taps: 24 taps at factor 4 make four phases of 6.
    if (taps % factor != 0) {
        sdsp_set_error(writer, "Interpolate: Num taps not a multiple of factor");
        return;
    }
    auto* p = sdsp_internal::request<sdsp_fir_interpolator>(writer, 1);
    p->per_phase = static_cast<uint16_t>(taps / factor);
    p->factor_bits = static_cast<uint8_t>(factor);
    p->factor = factor;
    p->block = block;
    p->history = sdsp_internal::request<float>(writer, static_cast<size_t>(block) + taps / factor);
    p->work = sdsp_internal::request<float>(writer, static_cast<size_t>(block) * factor);
    *out = p;
}

int sdsp_fir_interpolate_init(
    sdsp_fir_interpolator* p, int taps, int factor, const float* coefficients, int block)
{
    // The factor is checked first because the next test divides by it.
    if (p == nullptr || factor < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    if (taps % factor != 0) {
        return SDSP_ERR_TAPS_NOT_MULTIPLE;
    }
    if (coefficients == nullptr || taps / factor != p->per_phase || factor != p->factor || block > p->block) {
        return SDSP_ERR_ARGUMENT;
    }
    p->taps = coefficients;
    p->kernel = interpolate_kernel;
    p->history_length = block + p->per_phase;
    return SDSP_OK;
}

int sdsp_fir_interpolate_reset(sdsp_fir_interpolator* p)
{
    std::memset(p->history, 0, (static_cast<size_t>(p->block) + p->per_phase) * sizeof(float));
    return SDSP_OK;
}

int sdsp_fir_interpolate_process(void* object, const float* in, float* out, int n, int mode)
{
    auto* p = static_cast<sdsp_fir_interpolator*>(object);
    if (n < 0 || n > p->block) {
        return SDSP_ERR_ARGUMENT;
    }
    if (mode != SDSP_MODE_WRITE && mode != SDSP_MODE_ADD) {
        return SDSP_OK;
    }
    // The history keeps L - 1 inputs, not T - 1, because at the input rate the filter spans only L
    // samples. For T = 24 and M = 4, 5 old inputs are enough, and n = 8 gives 32 outputs.
    sdsp_internal::run_on_history(p->history, p->per_phase - 1, in, n, out, p->work, n * p->factor, mode,
        [p, n](const float* x, float* y) { p->kernel(p->taps, p->per_phase, p->factor, x, y, n); });
    return SDSP_OK;
}
