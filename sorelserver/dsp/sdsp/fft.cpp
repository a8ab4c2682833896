/*
 * Plans and runs power-of-two FFTs over KISS FFT without the library allocating memory of its own.
 * Create measures the transform state and requests room for it from the writer, init builds the
 * state in that room, and the run functions cast it back according to the plan's type. Create and
 * init therefore have to be given the same size, direction and type, and init has to succeed
 * before a transform runs.
 */
#include "sdsp/fft.h"

#include "sdsp/internal.h"
#include "sdsp/vector.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

struct sdsp_fft_plan {
    int32_t n;
    int32_t inverse;
    // Tells which KISS FFT state the untyped pointer below holds; it is checked before a run casts
    // that pointer.
    int32_t type;
    void* state;
};

namespace {

// The FFT library's state size for a plan, asked without memory, which only
// reports the bytes needed; 0 when it cannot make such a plan. Create and
// init ask the same question, so they agree exactly.
size_t state_bytes(int n, int inverse, int type)
{
    size_t bytes = 0;
    if (type == SDSP_FFT_COMPLEX) {
        kiss_fft_alloc(n, inverse, nullptr, &bytes);
    } else {
        kiss_fftr_alloc(n, inverse, nullptr, &bytes);
    }
    return bytes;
}

// A real transform is built on a half-size complex one, so it needs at
// least two points.
bool valid_size(int n, int type)
{
    return sdsp_internal::is_pow2(n) && (type != SDSP_FFT_REAL || n >= 2);
}

} // namespace

void sdsp_fft_create(sdsp_desc_writer* writer, sdsp_fft_plan** out, int n, int inverse, int type)
{
    if (!valid_size(n, type)) {
        sdsp_set_error(writer, "FFT: N not a power of 2");
        return;
    }
    auto* plan = sdsp_internal::request<sdsp_fft_plan>(writer, 1);
    if (type != SDSP_FFT_REAL && type != SDSP_FFT_COMPLEX) {
        sdsp_set_error(writer, "FFT: type not recognized");
        return;
    }
    plan->state = sdsp_internal::request<unsigned char>(writer, state_bytes(n, inverse, type), false);
    *out = plan;
}

int sdsp_fft_init(sdsp_fft_plan* plan, int n, int inverse, int type)
{
    plan->n = n;
    plan->inverse = inverse;
    plan->type = type;
    if (type != SDSP_FFT_REAL && type != SDSP_FFT_COMPLEX) {
        return SDSP_ERR_FFT_TYPE;
    }
    if (!valid_size(n, type)) {
        return SDSP_ERR_ARGUMENT;
    }
    // The library builds in the offered memory only if this count covers its need, and returns
    // null otherwise.
    size_t bytes = state_bytes(n, inverse, type);
    const void* built = type == SDSP_FFT_COMPLEX
        ? static_cast<const void*>(kiss_fft_alloc(n, inverse, plan->state, &bytes))
        : static_cast<const void*>(kiss_fftr_alloc(n, inverse, plan->state, &bytes));
    return built == nullptr ? SDSP_ERR_ARGUMENT : SDSP_OK;
}

int sdsp_fft_real_forward(const sdsp_fft_plan* plan, const float* in, float* out_bins)
{
    if (plan->type != SDSP_FFT_REAL) {
        return SDSP_ERR_FFT_WRONG_TYPE;
    }
    // The real transform works in a buffer inside the state, so even a const plan is written to
    // and two threads must not run it at once. Only the type is checked here: the plan has to have
    // been made with inverse 0.
    kiss_fftr(static_cast<kiss_fftr_cfg>(plan->state), in, reinterpret_cast<kiss_fft_cpx*>(out_bins));
    return SDSP_OK;
}

int sdsp_fft_real_inverse_unscaled(const sdsp_fft_plan* plan, const float* in_bins, float* out)
{
    if (plan->type != SDSP_FFT_REAL) {
        return SDSP_ERR_FFT_WRONG_TYPE;
    }
    kiss_fftri(static_cast<kiss_fftr_cfg>(plan->state), reinterpret_cast<const kiss_fft_cpx*>(in_bins), out);
    return SDSP_OK;
}

int sdsp_fft_real_inverse(const sdsp_fft_plan* plan, const float* in_bins, float* out)
{
    const int result = sdsp_fft_real_inverse_unscaled(plan, in_bins, out);
    if (result == SDSP_OK) {
        // The unscaled pass returns n times the signal: eight ones give 8 in bin 0 and come back
        // as 8 each, and 1/8 restores them.
        sdsp_vscale(out, out, plan->n, 1.0f / static_cast<float>(plan->n));
    }
    return result;
}

int sdsp_fft_complex_forward(const sdsp_fft_plan* plan, const float* in, float* out)
{
    if (plan->type != SDSP_FFT_COMPLEX) {
        return SDSP_ERR_FFT_WRONG_TYPE;
    }
    kiss_fft(static_cast<kiss_fft_cfg>(plan->state), reinterpret_cast<const kiss_fft_cpx*>(in),
        reinterpret_cast<kiss_fft_cpx*>(out));
    // The state fixed the direction at init, so this one function serves both; only the inverse is
    // scaled.
    if (plan->inverse != 0) {
        sdsp_cscale(out, plan->n, 1.0f / static_cast<float>(plan->n));
    }
    return SDSP_OK;
}
