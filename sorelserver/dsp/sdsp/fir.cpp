/*
 * Filters blocks with a direct-form FIR, cuts long runs into blocks, and stores taps padded and,
 * if asked, reversed. A filter is created for a tap count and a block size, then bound to a tap
 * array that stays the caller's. Each call runs the kernel over the last T - 1 inputs followed by
 * the new ones. The kernel expects time-reversed taps, the order that a reversed load into a tap
 * buffer produces.
 */
#include "sdsp/fir.h"

#include "sdsp/internal.h"

#include <cstring>

struct sdsp_fir_state {
    int32_t taps; // T
    float* history; // the last T - 1 inputs, then the current block
    const float* coefficients;
    float* work; // mode 1 computes here and adds
    int32_t history_length; // T + B
    int32_t block; // B: the largest call the filter was built for
};

struct sdsp_tap_buffer {
    int32_t length; // padded
    float* data;
    int32_t capacity;
};

namespace {

int padded(int count, int factor)
{
    // Rounds up by integer division: 10 with factor 4 gives 13 / 4 * 4 = 12, and 12 stays 12.
    return factor < 2 ? count : (count + factor - 1) / factor * factor;
}

// y[j] = sum_k taps[k] * x[j + k], four outputs per pass over the taps.
void fir_kernel(const float* taps, int tap_count, const float* x, float* y, int n)
{
    int j = 0;
    // Over the whole call x is read up to index n + T - 2: with 3 taps and n = 4, y[3] needs x[3]
    // to x[5]. The last tap meets the newest sample, which is why the taps have to be reversed.
    for (; j + 4 <= n; j += 4) {
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
        for (int k = 0; k < tap_count; ++k) {
            const float t = taps[k];
            y0 += t * x[j + k];
            y1 += t * x[j + k + 1];
            y2 += t * x[j + k + 2];
            y3 += t * x[j + k + 3];
        }
        y[j] = y0;
        y[j + 1] = y1;
        y[j + 2] = y2;
        y[j + 3] = y3;
    }
    // The one to three outputs left when n is not a multiple of four.
    for (; j < n; ++j) {
        float acc = 0.0f;
        for (int k = 0; k < tap_count; ++k) {
            acc += taps[k] * x[j + k];
        }
        y[j] = acc;
    }
}

} // namespace

void sdsp_fir_state_create(sdsp_desc_writer* writer, sdsp_fir_state** out, int taps, int block)
{
    if (taps < 1 || block < 1) {
        sdsp_set_error(writer, "FIR: Bad tap count %d or block %d", taps, block);
        return;
    }
    auto* filter = sdsp_internal::request<sdsp_fir_state>(writer, 1);
    filter->taps = taps;
    filter->block = block;
    filter->history = sdsp_internal::request<float>(writer, static_cast<size_t>(taps) + block);
    filter->work = sdsp_internal::request<float>(writer, static_cast<size_t>(block));
    *out = filter;
}

int sdsp_fir_state_init(sdsp_fir_state* filter, const float* taps, int count, int block)
{
    if (filter == nullptr || taps == nullptr || count != filter->taps || block > filter->block) {
        return SDSP_ERR_ARGUMENT;
    }
    // Only the pointer is kept, and the history is left as it is; clearing is a separate call. The
    // block given here may be smaller than the one at create, which remains the limit for a call.
    filter->coefficients = taps;
    filter->history_length = count + block;
    return SDSP_OK;
}

int sdsp_fir_state_clear(sdsp_fir_state* filter)
{
    std::memset(filter->history, 0, (static_cast<size_t>(filter->taps) + filter->block) * sizeof(float));
    return SDSP_OK;
}

int sdsp_fir_filter_process(void* object, const float* in, float* out, int n, int mode)
{
    auto* filter = static_cast<sdsp_fir_state*>(object);
    if (n < 0 || n > filter->block) {
        return SDSP_ERR_ARGUMENT;
    }
    // Returns before the history takes the input, so the samples of such a call do not enter later
    // outputs.
    if (mode != SDSP_MODE_WRITE && mode != SDSP_MODE_ADD) {
        return SDSP_OK;
    }
    // The first output needs T - 1 earlier inputs and one new one, so a filter of one tap uses no
    // history.
    sdsp_internal::run_on_history(filter->history, filter->taps - 1, in, n, out, filter->work, n, mode,
        [filter, n](const float* x, float* y) { fir_kernel(filter->coefficients, filter->taps, x, y, n); });
    return SDSP_OK;
}

int sdsp_block_iterate(
    sdsp_mono_process_fn process, void* object, const float* in, float* out, int n, int block)
{
    if (process == nullptr || block < 1) {
        return SDSP_ERR_ARGUMENT;
    }
    // A run of 100 with block 48 becomes 48, 48 and 4, so the process function has to accept a
    // shorter last piece. After a failure the pieces already done stay written.
    for (int done = 0; done < n;) {
        const int piece = n - done < block ? n - done : block;
        const int result = process(object, in + done, out + done, piece, SDSP_MODE_WRITE);
        if (result != SDSP_OK) {
            return result;
        }
        done += piece;
    }
    return SDSP_OK;
}

void sdsp_tap_buffer_create(sdsp_desc_writer* writer, sdsp_tap_buffer** out, int count, int factor)
{
    if (count < 0) {
        sdsp_set_error(writer, "Taps: Bad count %d", count);
        return;
    }
    auto* buffer = sdsp_internal::request<sdsp_tap_buffer>(writer, 1);
    const int capacity = padded(count, factor);
    buffer->capacity = capacity;
    buffer->data = sdsp_internal::request<float>(writer, static_cast<size_t>(capacity), false);
    *out = buffer;
}

int sdsp_tap_buffer_load(sdsp_tap_buffer* buffer, const float* source, int count, int factor, int reversed)
{
    const int length = padded(count, factor);
    // The padded length, not the count, has to fit the capacity.
    if (buffer == nullptr || source == nullptr || count < 0 || length > buffer->capacity) {
        return SDSP_ERR_ARGUMENT;
    }
    buffer->length = length;
    if (reversed == 0) {
        std::memcpy(buffer->data, source, static_cast<size_t>(count) * sizeof(float));
        return SDSP_OK;
    }
    // Three values with factor 4 become 0, source[2], source[1], source[0]. The zeros go in front,
    // where the kernel meets the oldest inputs, so the response still begins with source[0].
    std::memset(buffer->data, 0, static_cast<size_t>(length - count) * sizeof(float));
    for (int i = 0; i < count; ++i) {
        buffer->data[length - 1 - i] = source[i];
    }
    return SDSP_OK;
}

int sdsp_tap_buffer_clear(sdsp_tap_buffer* buffer)
{
    // The memory and its capacity stay, so the buffer can be loaded again.
    buffer->length = 0;
    return SDSP_OK;
}

float* sdsp_tap_buffer_data(sdsp_tap_buffer* buffer)
{
    return buffer->data;
}

int sdsp_tap_buffer_length(const sdsp_tap_buffer* buffer)
{
    return buffer->length;
}
