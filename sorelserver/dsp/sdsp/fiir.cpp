/*
 * Runs a long filter per channel as a convolved FIR head plus a bank of recursive sections for the
 * tail, and lines the two up with a delay line. A processor is created, initialised, given its
 * filters and committed before it processes. In a process call the shared convolver handles all
 * channels first; then each input goes through its own delay line into one work buffer and on
 * through its bank into the output.
 */
#include "sdsp/fiir.h"

#include "sdsp/biquad.h"
#include "sdsp/convolver.h"
#include "sdsp/gain_delay.h"
#include "sdsp/internal.h"

#include <cstring>

struct sdsp_fiir_processor {
    sdsp_fdl_convolver* convolver;
    sdsp_gain_delay** delays; // per channel
    sdsp_biquad_bank** banks; // per channel
    int32_t fft_size;
    int32_t block;
    int32_t channels;
    int32_t max_biquads;
    float* work; // B floats (scratch): the delayed input of one channel
    // 1 while the signal state is silent, so that a repeated reset can return at once; a process
    // call sets it to 0.
    int32_t flushed;
    int32_t max_length;
    int32_t aligned;
};

namespace {

constexpr int kMaxChannels = 64; // the convolver's masks

bool valid_config(const sdsp_fiir_config* c)
{
    // The null test comes first because the rest reads through the pointer. Aligned operation
    // needs calls of half the transform: with fft_size 512 the block has to be 256.
    return c != nullptr && sdsp_internal::is_pow2(c->fft_size) && c->fft_size >= 2 && c->max_length >= 1
        && c->max_biquads >= 0 && c->channels >= 1 && c->channels <= kMaxChannels && c->block >= 1
        && (c->aligned == 0 || c->block == c->fft_size / 2);
}

// Buffered operation must not hand the convolver a call length of N/2,
// which would select aligned operation.
sdsp_fdl_config convolver_config(const sdsp_fiir_config* c)
{
    return {0, c->fft_size, c->max_length, c->channels, c->channels, c->channels,
        c->aligned != 0 ? c->fft_size / 2 : 0};
}

// The tail's delay reaches T plus the convolver's latency.
int max_delay(const sdsp_fiir_config* c)
{
    // With fft_size 512 and max_length 1000 this is 1000 aligned and 1256 buffered, the largest
    // delay that loading a filter can ask for.
    return c->aligned != 0 ? c->max_length : c->max_length + c->fft_size / 2;
}

bool same_geometry(const sdsp_fiir_processor* p, const sdsp_fiir_config* c)
{
    // Init requests no memory, so it may accept only the sizes the buffers were made with. The
    // stored aligned flag is 0 or 1, hence the caller's value is reduced the same way before the
    // comparison.
    return valid_config(c) && p->fft_size == c->fft_size && p->max_length == c->max_length
        && p->max_biquads == c->max_biquads && p->channels == c->channels && p->block == c->block
        && p->aligned == (c->aligned != 0 ? 1 : 0);
}

} // namespace

void sdsp_fiir_processor_create(
    sdsp_desc_writer* writer, sdsp_fiir_processor** out, const sdsp_fiir_config* config)
{
    if (!valid_config(config)) {
        sdsp_set_error(writer, "FIIR: Bad configuration");
        return;
    }
    sdsp_desc_writer child;
    sdsp_builder_enter(writer, &child);
    auto* p = sdsp_internal::request<sdsp_fiir_processor>(&child, 1);
    // Every request of a sizing pass returns the same dummy area: the
    // record is assembled here and stored last.
    sdsp_fiir_processor g {};
    g.fft_size = config->fft_size;
    g.max_length = config->max_length;
    g.max_biquads = config->max_biquads;
    g.channels = config->channels;
    g.block = config->block;
    g.aligned = config->aligned != 0 ? 1 : 0;
    const sdsp_fdl_config fdl = convolver_config(config);
    sdsp_fdl_convolver_create(&child, &g.convolver, &fdl);
    const auto channels = static_cast<size_t>(config->channels);
    g.delays = sdsp_internal::request_pointers<sdsp_gain_delay>(&child, channels);
    g.banks = sdsp_internal::request_pointers<sdsp_biquad_bank>(&child, channels);
    g.work = sdsp_internal::request_scratch<float>(&child, static_cast<size_t>(config->block));
    for (size_t c = 0; c < channels; ++c) {
        sdsp_biquad_bank* bank = nullptr;
        sdsp_biquad_bank_create(&child, &bank, config->max_biquads);
        // Starts null because a create that reports an error leaves its output unset.
        sdsp_gain_delay* line = nullptr;
        sdsp_gain_delay_create(&child, &line, max_delay(config), config->block);
        g.banks[c] = bank;
        g.delays[c] = line;
    }
    *p = g;
    sdsp_builder_leave(writer, &child);
    *out = p;
}

int sdsp_fiir_processor_init(sdsp_fiir_processor* p, const sdsp_fiir_config* config)
{
    if (p == nullptr || !same_geometry(p, config)) {
        return SDSP_ERR_ARGUMENT;
    }
    const sdsp_fdl_config fdl = convolver_config(config);
    const int result = sdsp_fdl_convolver_init(p->convolver, &fdl);
    if (result != SDSP_OK) {
        return result;
    }
    // Initialising a line puts its delay back to 0, so filters have to be set after this, not
    // before.
    for (int c = 0; c < p->channels; ++c) {
        const int line = sdsp_gain_delay_init(p->delays[c], max_delay(config), p->block);
        if (line != SDSP_OK) {
            return line;
        }
        sdsp_biquad_bank_reset(p->banks[c]);
    }
    p->flushed = 1;
    return SDSP_OK;
}

int sdsp_fiir_processor_set_filter(sdsp_fiir_processor* p, int channel, const float* taps, int tap_count,
    const float* biquads, int biquad_count)
{
    // Both arrays must be non-null even when their counts are 0. The ranges are tested before
    // anything is loaded, so a refusal here leaves the old filter whole.
    if (p == nullptr || taps == nullptr || biquads == nullptr || channel < 0 || channel >= p->channels
        || biquad_count < 0 || biquad_count > p->max_biquads || tap_count < 0 || tap_count > p->max_length) {
        return SDSP_ERR_ARGUMENT;
    }
    // The convolver refuses a filter without taps; a single zero tap is
    // the same head.
    static constexpr float kNoHead[1] = {0.0f};
    const int loaded = sdsp_fdl_convolver_set_filter(
        p->convolver, channel, channel, tap_count > 0 ? taps : kNoHead, tap_count > 0 ? tap_count : 1);
    if (loaded != SDSP_OK) {
        return loaded;
    }
    // The head already comes out late by the convolver's latency, so the tail's input waits for
    // that and T samples more. With 300 taps and a latency of 256 the delay is 556, and the tail
    // starts 300 samples after the head, just where the taps end. With no taps only the latency
    // remains.
    const int delayed = sdsp_gain_delay_set_delay(
        p->delays[channel], tap_count + sdsp_fdl_convolver_get_latency(p->convolver));
    if (delayed != SDSP_OK) {
        return delayed;
    }
    return sdsp_biquad_bank_load(p->banks[channel], biquads, biquad_count);
}

int sdsp_fiir_processor_commit(sdsp_fiir_processor* p)
{
    return sdsp_fdl_convolver_commit(p->convolver);
}

int sdsp_fiir_processor_get_latency(void* object)
{
    return sdsp_fdl_convolver_get_latency(static_cast<sdsp_fiir_processor*>(object)->convolver);
}

int sdsp_fiir_processor_process(
    void* object, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode)
{
    auto* p = static_cast<sdsp_fiir_processor*>(object);
    // The delay lines and banks are indexed by the input count and the work
    // buffer holds one block: anything larger would run past them.
    if (p == nullptr || in_count != out_count || in_count < 0 || in_count > p->channels || n < 0
        || n > p->block) {
        return SDSP_ERR_ARGUMENT;
    }
    // Cleared before the convolver runs, so that a reset after a failed call still does its work.
    p->flushed = 0;
    const int result = sdsp_fdl_convolver_process(p->convolver, in, in_count, out, out_count, n, mode);
    if (result != SDSP_OK) {
        if (mode == SDSP_MODE_WRITE) {
            // Only write mode owns the outputs; in add mode zeroing would wipe what the caller had
            // already put there.
            for (int c = 0; c < out_count; ++c) {
                std::memset(out[c], 0, static_cast<size_t>(n) * sizeof(float));
            }
        }
        return result;
    }
    // The convolver has written (or added) the head; the tail is added.
    const int tail_mode = mode == SDSP_MODE_NONE ? SDSP_MODE_NONE : SDSP_MODE_ADD;
    // The inputs are read again here, after the convolver has written the outputs, so the two must
    // not share memory. One work buffer is enough because each channel's tail is finished before
    // the next one begins.
    for (int c = 0; c < in_count; ++c) {
        // Write mode whatever the caller asked for: the line stores its input only in a writing or
        // adding call, so passing mode 2 on would leave this block out of the later tail.
        sdsp_gain_delay_process(p->delays[c], in[c], p->work, n, SDSP_MODE_WRITE);
        sdsp_biquad_bank_process(p->banks[c], p->work, out[c], n, tail_mode);
    }
    return SDSP_OK;
}

int sdsp_fiir_processor_reset(sdsp_fiir_processor* p)
{
    if (p->flushed != 0) {
        return SDSP_OK;
    }
    sdsp_fdl_convolver_flush(p->convolver);
    for (int c = 0; c < p->channels; ++c) {
        // This keeps the line's delay, so the loaded filters stay lined up after a reset.
        sdsp_delay_reset(p->delays[c]);
        sdsp_biquad_bank_reset(p->banks[c]);
    }
    p->flushed = 1;
    return SDSP_OK;
}
