/*
 * Runs a bank of second-order sections in parallel: each section filters the same input and their
 * outputs are summed. A bank is created with a fixed capacity, loaded with coefficients and then
 * processed block by block, with the filter state carried between calls. Loading leaves that state
 * alone, so a fresh start needs a reset as well.
 */
#include "sdsp/biquad.h"

#include "sdsp/internal.h"

namespace {

// s0 is the part of the next output already known from past samples; s1 is a2 times the latest
// output.
struct Section {
    float a1, a2, b0, b1;
    float s0, s1;
};

// Added to every input against denormal numbers; its sign flips after each
// call, so it averages out.
constexpr float kDenormalOffset = 1e-20f;

} // namespace

struct sdsp_biquad_bank {
    Section* sections;
    int32_t count;
    float offset;
    int32_t capacity;
};

void sdsp_biquad_bank_create(sdsp_desc_writer* writer, sdsp_biquad_bank** out, int max_sections)
{
    if (max_sections < 0) {
        sdsp_set_error(writer, "Biquad: Bad section count %d", max_sections);
        return;
    }
    auto* bank = sdsp_internal::request<sdsp_biquad_bank>(writer, 1);
    bank->capacity = max_sections;
    bank->sections = sdsp_internal::request<Section>(writer, static_cast<size_t>(max_sections));
    *out = bank;
}

int sdsp_biquad_bank_load(sdsp_biquad_bank* bank, const float* coefficients, int count)
{
    // A count of 0 is valid even with null coefficients; the bank then outputs zeros.
    if (bank == nullptr || count < 0 || count > bank->capacity || (count > 0 && coefficients == nullptr)) {
        return SDSP_ERR_ARGUMENT;
    }
    for (int k = 0; k < count; ++k) {
        Section& s = bank->sections[k];
        s.a1 = coefficients[4 * k];
        s.a2 = coefficients[4 * k + 1];
        s.b0 = coefficients[4 * k + 2];
        s.b1 = coefficients[4 * k + 3];
    }
    bank->count = count;
    bank->offset = kDenormalOffset;
    return SDSP_OK;
}

int sdsp_biquad_bank_reset(sdsp_biquad_bank* bank)
{
    // Clears up to the capacity, so sections outside the current count hold no old state if a
    // later load brings them in.
    for (int k = 0; k < bank->capacity; ++k) {
        bank->sections[k].s0 = 0.0f;
        bank->sections[k].s1 = 0.0f;
    }
    return SDSP_OK;
}

int sdsp_biquad_bank_process(sdsp_biquad_bank* bank, const float* in, float* out, int n, int mode)
{
    const float offset = bank->offset;
    for (int i = 0; i < n; ++i) {
        const float x = in[i] + offset;
        float sum = 0.0f;
        for (int k = 0; k < bank->count; ++k) {
            Section& s = bank->sections[k];
            // With b0 = 0.5, a1 = -0.5 and the rest 0, an impulse of 1 gives 0.5, 0.25, 0.125,
            // leaving the tiny offset aside.
            const float y = s.b0 * x + s.s0;
            s.s0 = s.b1 * x - s.a1 * y - s.s1;
            s.s1 = s.a2 * y;
            sum += y;
        }
        // In any other mode the state still advances but nothing is written.
        if (mode == SDSP_MODE_WRITE) {
            out[i] = sum;
        } else if (mode == SDSP_MODE_ADD) {
            out[i] += sum;
        }
    }
    bank->offset = -offset;
    return SDSP_OK;
}
