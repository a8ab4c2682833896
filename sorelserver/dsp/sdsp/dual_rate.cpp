/*
 * Splits each multichannel block between two caller-supplied processors, one at the full rate and
 * one at a rate lowered by cascaded FIR decimators, and sums their results in the caller's
 * outputs. sdsp_dual_rate_process checks the length, then runs high_rate_path before
 * low_rate_path: both use the same two work buffers, and the low path must know whether the
 * outputs already hold the high part. The filters and delay lines carry signal state from call to
 * call. Create lays out the memory; init must then succeed with a config of the same geometry
 * before processing, as it binds the processors and the filter taps.
 */
#include "sdsp/dual_rate.h"

#include "sdsp/gain_delay.h"
#include "sdsp/internal.h"
#include "sdsp/rate_table.h"
#include "sdsp/resample.h"

#include <algorithm>
#include <cstring>

struct sdsp_dual_rate {
    sdsp_fir_decimator** decimators; // inputs x stages: stage j of input i at i x stages + j
    sdsp_fir_interpolator** interpolators; // outputs x stages
    sdsp_gain_delay** delays; // per channel below min(inputs, outputs), or null
    int32_t rate_config;
    int32_t inputs;
    int32_t outputs;
    // The length has to match kMaxStages, because create fills one entry per stage.
    int32_t factors[2]; // of stages 0 and 1
    int32_t stages;
    // Must equal the product of the stage factors: low_rate_path divides n by it for the low-rate
    // length, while the cascades scale the length factor by factor.
    int32_t total_factor;
    // A null process pointer turns that path off. Null flush pointers are skipped, and a null
    // latency pointer counts as 0.
    sdsp_process_fn hi_process;
    sdsp_flush_fn hi_flush;
    sdsp_latency_fn hi_latency;
    void* hi_object;
    sdsp_process_fn lo_process;
    sdsp_flush_fn lo_flush;
    sdsp_latency_fn lo_latency;
    void* lo_object;
    float* work_a; // block x max(inputs, outputs) floats (scratch)
    float* work_b; // the same
    const float** decimated; // per input: the low-rate processor's inputs
    // Shared by both paths: high_rate_path points the entries into work_a, and low_rate_path later
    // repoints them into work_b.
    float** channel_out; // per output: pointers into a work buffer
    int32_t block;
    int32_t delay_lines; // how many delays points to
};

namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxStages = 2;

bool valid_config(const sdsp_dual_rate_config* c)
{
    // The null test comes first so that the fields can be read; init relies on it too, through
    // same_geometry, when its config is null.
    if (c == nullptr || c->inputs < 1 || c->inputs > kMaxChannels || c->outputs < 1
        || c->outputs > kMaxChannels || c->block < 1) {
        return false;
    }
    const sdsp_rate_config* rates = sdsp_rate_table_entry(c->rate_config);
    return rates != nullptr && rates->stage_count >= 1 && rates->stage_count <= kMaxStages;
}

int line_count(const sdsp_dual_rate_config* c)
{
    return c->delays != nullptr ? std::min(c->inputs, c->outputs) : 0;
}

// The stride is the length of the current call, not the block size: with n = 64, channel 2 starts
// at float 128. Since process refuses n above block, the channels stay inside the buffer.
float* channel(float* buffer, int index, int n)
{
    return buffer + static_cast<size_t>(index) * n;
}

// Returns a reference so that create can store through it. With 2 stages, stage 1 of input 3 is
// entry 3 x 2 + 1 = 7.
sdsp_fir_decimator*& decimator(sdsp_dual_rate* p, int input, int stage)
{
    return p->decimators[input * p->stages + stage];
}

sdsp_fir_interpolator*& interpolator(sdsp_dual_rate* p, int output, int stage)
{
    return p->interpolators[output * p->stages + stage];
}

// The processors are left out of the comparison, so a repeated init may bind different ones.
bool same_geometry(const sdsp_dual_rate* p, const sdsp_dual_rate_config* c)
{
    return valid_config(c) && p->rate_config == c->rate_config && p->inputs == c->inputs
        && p->outputs == c->outputs && p->block == c->block && p->delay_lines == line_count(c);
}

void zero(float* out, int n)
{
    std::memset(out, 0, static_cast<size_t>(n) * sizeof(float));
}

// The full-band part of output c, written to the caller in mode 0, added in
// mode 1; in mode 2 a delay line still takes its input (into spare, which
// nobody reads) so that it goes on as if the block had been played.
void emit_high_rate(sdsp_dual_rate* p, int c, const float* part, float* out, float* spare, int n, int mode)
{
    // With 2 inputs and 6 outputs there are at most 2 lines, so outputs 2 to 5 skip this branch
    // and are emitted undelayed.
    if (c < p->delay_lines) {
        if (mode == SDSP_MODE_NONE) {
            sdsp_gain_delay_process(p->delays[c], part, spare, n, SDSP_MODE_WRITE);
        } else {
            sdsp_gain_delay_process(p->delays[c], part, out, n, mode);
        }
        return;
    }
    sdsp_internal::emit(out, part, n, mode);
}

// Runs the high-rate processor into work buffer A (channel j at j x n) and
// emits each output's part. True when the outputs now hold it in mode 0.
bool high_rate_path(
    sdsp_dual_rate* p, const float* const* in, int inputs, float* const* out, int outputs, int n, int mode)
{
    if (p->hi_process == nullptr) {
        return false;
    }
    for (int j = 0; j < outputs; ++j) {
        p->channel_out[j] = channel(p->work_a, j, n);
    }
    // A failing processor is replaced by silence instead of ending the call, so the delay lines
    // still advance by n samples and the low-rate path still runs. The caller gets SDSP_OK all the
    // same.
    if (p->hi_process(p->hi_object, in, inputs, p->channel_out, outputs, n, SDSP_MODE_WRITE) != SDSP_OK) {
        for (int j = 0; j < outputs; ++j) {
            zero(p->channel_out[j], n);
        }
    }
    // work_b is free to serve as the spare area, because the low-rate path writes it before
    // reading it.
    for (int j = 0; j < outputs; ++j) {
        emit_high_rate(p, j, p->channel_out[j], out[j], channel(p->work_b, j, n), n, mode);
    }
    return mode == SDSP_MODE_WRITE;
}

// Decimates each input through the cascade into work buffer A, runs the
// low-rate processor into work buffer B and interpolates each output back
// (last stage first, alternating between the buffers); the result is added
// to the output, or written when the high-rate path did not write it.
void low_rate_path(sdsp_dual_rate* p, const float* const* in, int inputs, float* const* out, int outputs,
    int n, int mode, bool outputs_written)
{
    if (p->lo_process == nullptr) {
        return;
    }
    // With two stages of factor 2, 480 samples become 240 and then 120; the interpolators bring
    // 120 back to 240 and 480.
    const int low = n / p->total_factor;
    // The inputs are read here after high_rate_path may have written the outputs, so the two must
    // not share memory.
    for (int i = 0; i < inputs; ++i) {
        const float* source = in[i];
        int length = n;
        for (int s = 0; s < p->stages; ++s) {
            // An intermediate result can sit at the start of work_b for every input, as the next
            // stage consumes it before the next input begins. The last stage's result needs its
            // own channel in work_a, because it must last until lo_process has run.
            float* target = s + 1 == p->stages ? channel(p->work_a, i, n) : p->work_b;
            sdsp_fir_decimate_process(decimator(p, i, s), source, target, length, SDSP_MODE_WRITE);
            length /= p->factors[s];
            source = target;
        }
        p->decimated[i] = source;
    }
    for (int j = 0; j < outputs; ++j) {
        p->channel_out[j] = channel(p->work_b, j, n);
    }
    if (p->lo_process(p->lo_object, p->decimated, inputs, p->channel_out, outputs, low, SDSP_MODE_WRITE)
        != SDSP_OK) {
        // The interpolators read just the first low samples of each channel, so clearing those is
        // enough to turn a failure into silence.
        for (int j = 0; j < outputs; ++j) {
            zero(p->channel_out[j], low);
        }
    }
    // Once the high part is in the outputs, writing would erase it, so the low part is added. If
    // no high part was written in mode 0, this path must overwrite whatever the caller's buffer
    // held.
    const int final_mode = mode == SDSP_MODE_WRITE && !outputs_written ? SDSP_MODE_WRITE : SDSP_MODE_ADD;
    for (int j = 0; j < outputs; ++j) {
        float* source = channel(p->work_b, j, n);
        // The decimated inputs in work_a are finished with once lo_process has returned, so the
        // buffer can be reused here.
        float* other = channel(p->work_a, j, n);
        int length = low;
        for (int s = p->stages - 1; s >= 0; --s) {
            sdsp_fir_interpolate_process(interpolator(p, j, s), source, other, length, SDSP_MODE_WRITE);
            length *= p->factors[s];
            // After the swap, source is the newest result, so the emit below is right for one
            // stage or two.
            std::swap(source, other);
        }
        // In mode 2 the interpolators have still run, which keeps their state in step with the
        // signal.
        if (mode != SDSP_MODE_NONE) {
            sdsp_internal::emit(out[j], source, n, final_mode);
        }
    }
}

} // namespace

void sdsp_dual_rate_create(
    sdsp_desc_writer* writer, sdsp_dual_rate** out, const sdsp_dual_rate_config* config)
{
    if (!valid_config(config)) {
        sdsp_set_error(writer, "DR: Bad configuration");
        return;
    }
    const int factor = sdsp_rate_table_value(config->rate_config);
    // The mask tests for a multiple when the factor is a power of two: with factor 4, 480 & 3 is 0
    // and passes, while 10 & 3 is 2 and is refused.
    if ((config->block & (factor - 1)) != 0) {
        sdsp_set_error(writer, "DR: Block %d size not aligned", config->block);
        return;
    }
    const sdsp_rate_config* rates = sdsp_rate_table_entry(config->rate_config);
    sdsp_desc_writer child;
    sdsp_builder_enter(writer, &child);
    auto* p = sdsp_internal::request<sdsp_dual_rate>(&child, 1);
    // Every request of a sizing pass returns the same dummy area: the
    // record is assembled here and stored last.
    sdsp_dual_rate g {};
    g.rate_config = config->rate_config;
    g.inputs = config->inputs;
    g.outputs = config->outputs;
    g.block = config->block;
    g.stages = rates->stage_count;
    g.total_factor = factor;
    g.delay_lines = line_count(config);
    for (int s = 0; s < g.stages; ++s) {
        g.factors[s] = rates->stages[s].factor;
    }
    // work_a holds decimated inputs at one time and output channels at another, so the larger
    // count sets the size.
    const auto widest = static_cast<size_t>(std::max(config->inputs, config->outputs));
    g.decimators = sdsp_internal::request_pointers<sdsp_fir_decimator>(
        &child, static_cast<size_t>(g.inputs) * g.stages);
    g.interpolators = sdsp_internal::request_pointers<sdsp_fir_interpolator>(
        &child, static_cast<size_t>(g.outputs) * g.stages);
    g.decimated = sdsp_internal::request<const float*>(&child, static_cast<size_t>(g.inputs));
    g.channel_out = sdsp_internal::request<float*>(&child, static_cast<size_t>(g.outputs));
    g.work_a = sdsp_internal::request_scratch<float>(&child, widest * static_cast<size_t>(g.block));
    g.work_b = sdsp_internal::request_scratch<float>(&child, widest * static_cast<size_t>(g.block));
    for (int i = 0; i < g.inputs; ++i) {
        for (int s = 0; s < g.stages; ++s) {
            // A local receives the new handle, so the pointer array in requested memory is written
            // here but not read back.
            sdsp_fir_decimator* d = nullptr;
            sdsp_fir_decimate_create(&child, &d, rates->stages[s].count, rates->stages[s].factor, g.block);
            decimator(&g, i, s) = d;
        }
    }
    for (int j = 0; j < g.outputs; ++j) {
        for (int s = 0; s < g.stages; ++s) {
            sdsp_fir_interpolator* q = nullptr;
            sdsp_fir_interpolate_create(&child, &q, rates->stages[s].count, rates->stages[s].factor, g.block);
            interpolator(&g, j, s) = q;
        }
    }
    if (g.delay_lines > 0) {
        g.delays
            = sdsp_internal::request_pointers<sdsp_gain_delay>(&child, static_cast<size_t>(g.delay_lines));
        for (int c = 0; c < g.delay_lines; ++c) {
            sdsp_gain_delay* line = nullptr;
            sdsp_gain_delay_create(&child, &line, config->delays[c], g.block);
            g.delays[c] = line;
        }
    }
    *p = g;
    sdsp_builder_leave(writer, &child);
    *out = p;
}

int sdsp_dual_rate_init(sdsp_dual_rate* p, const sdsp_dual_rate_config* config)
{
    if (p == nullptr || !same_geometry(p, config)) {
        return SDSP_ERR_ARGUMENT;
    }
    const sdsp_rate_config* rates = sdsp_rate_table_entry(config->rate_config);
    p->hi_process = config->hi_process;
    p->hi_flush = config->hi_flush;
    p->hi_latency = config->hi_latency;
    p->hi_object = config->hi_object;
    p->lo_process = config->lo_process;
    p->lo_flush = config->lo_flush;
    p->lo_latency = config->lo_latency;
    p->lo_object = config->lo_object;
    for (int s = 0; s < p->stages; ++s) {
        const sdsp_rate_stage& stage = rates->stages[s];
        for (int i = 0; i < p->inputs; ++i) {
            const int result
                = sdsp_fir_decimate_init(decimator(p, i, s), stage.count, stage.factor, stage.taps, p->block);
            // A failure returns at once, with the new processors already bound and the later
            // filters and delay lines not yet set up.
            if (result != SDSP_OK) {
                return result;
            }
            sdsp_fir_decimate_reset(decimator(p, i, s));
        }
        for (int j = 0; j < p->outputs; ++j) {
            const int result = sdsp_fir_interpolate_init(
                interpolator(p, j, s), stage.count, stage.factor, stage.taps, p->block);
            if (result != SDSP_OK) {
                return result;
            }
            sdsp_fir_interpolate_reset(interpolator(p, j, s));
        }
    }
    for (int c = 0; c < p->delay_lines; ++c) {
        int result = sdsp_gain_delay_init(p->delays[c], config->delays[c], p->block);
        if (result == SDSP_OK) {
            result = sdsp_gain_delay_set_delay(p->delays[c], config->delays[c]);
        }
        if (result != SDSP_OK) {
            return result;
        }
    }
    return SDSP_OK;
}

int sdsp_dual_rate_set_delay(sdsp_dual_rate* p, int channel, int delay)
{
    // Without configured delays delay_lines is 0, so every channel is refused.
    if (p == nullptr || channel < 0 || channel >= p->delay_lines) {
        return SDSP_ERR_ARGUMENT;
    }
    return sdsp_gain_delay_set_delay(p->delays[channel], delay);
}

int sdsp_dual_rate_reset(sdsp_dual_rate* p)
{
    for (int i = 0; i < p->inputs * p->stages; ++i) {
        sdsp_fir_decimate_reset(p->decimators[i]);
    }
    for (int j = 0; j < p->outputs * p->stages; ++j) {
        sdsp_fir_interpolate_reset(p->interpolators[j]);
    }
    for (int c = 0; c < p->delay_lines; ++c) {
        sdsp_delay_reset(p->delays[c]);
    }
    if (p->hi_flush != nullptr) {
        p->hi_flush(p->hi_object);
    }
    if (p->lo_flush != nullptr) {
        p->lo_flush(p->lo_object);
    }
    return SDSP_OK;
}

int sdsp_dual_rate_get_latency(void* object)
{
    auto* p = static_cast<sdsp_dual_rate*>(object);
    const int high = p->hi_latency != nullptr ? p->hi_latency(p->hi_object) : 0;
    // One low-rate sample spans total_factor output samples: with factor 4, a low latency of 32
    // counts as 128 and outweighs a high latency of 100. The delay line settings do not enter the
    // result.
    const int low = p->lo_latency != nullptr ? p->lo_latency(p->lo_object) * p->total_factor : 0;
    return std::max(high, low) + sdsp_rate_table_latency(p->rate_config);
}

int sdsp_dual_rate_process(
    void* object, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode)
{
    auto* p = static_cast<sdsp_dual_rate*>(object);
    if (p == nullptr || n < 0) {
        return SDSP_ERR_ARGUMENT;
    }
    // This uses the same mask as create and lets n = 0 through. It comes before any filter runs,
    // so a refused call leaves the state as it was.
    if ((n & (p->total_factor - 1)) != 0) {
        return SDSP_ERR_BLOCK_NOT_MULTIPLE;
    }
    // The work buffers hold one block per channel.
    if (n > p->block) {
        return SDSP_ERR_ARGUMENT;
    }
    // Surplus channels are ignored. When fewer are given, the filters of the missing ones do not
    // advance in this call.
    const int inputs = std::clamp(in_count, 0, p->inputs);
    const int outputs = std::clamp(out_count, 0, p->outputs);
    const bool written = high_rate_path(p, in, inputs, out, outputs, n, mode);
    low_rate_path(p, in, inputs, out, outputs, n, mode, written);
    return SDSP_OK;
}
