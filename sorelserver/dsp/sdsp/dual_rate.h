// The dual-rate processor: a high-rate processor with short filters runs
// the full band, a low-rate processor runs long filters on the input
// decimated by 2, 4 or 16 (a rate configuration of the rate table), and
// the low-rate result is interpolated back and added. Each channel's
// high-rate part can be delayed by its own number of samples so that the
// two parts line up. The inner processors are plugged in as function
// records; a null process function means the path is absent.
//
// Modes follow the caller: 0 writes both parts, 1 adds both, 2 touches no
// output while every inner step (decimators, inner processors, delay
// lines, interpolators) still runs into the work buffers, so the next call
// goes on as if the block had been played. Inputs and outputs must not
// alias: the high-rate part may be written before the decimators read.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

#include <cstdint>

struct sdsp_dual_rate_config {
    int32_t rate_config; // index into the rate table, 0 .. 4
    int32_t inputs;
    int32_t outputs;
    int32_t block; // high-rate samples per call at most; a multiple of the total factor
    // One per channel below min(inputs, outputs): the maximum and initial
    // delay of that channel's high-rate part; null for no delay lines.
    const int32_t* delays;
    sdsp_process_fn hi_process;
    sdsp_flush_fn hi_flush;
    sdsp_latency_fn hi_latency;
    void* hi_object;
    sdsp_process_fn lo_process;
    sdsp_flush_fn lo_flush;
    sdsp_latency_fn lo_latency; // in low-rate samples
    void* lo_object;
};

struct sdsp_dual_rate;

// A block that is not a multiple of the total factor: "DR: Block %d size
// not aligned" and no processor.
void sdsp_dual_rate_create(
    sdsp_desc_writer* writer, sdsp_dual_rate** out, const sdsp_dual_rate_config* config);
// Binds the configuration it was created with; every decimator and
// interpolator history is zeroed and every delay line silenced and set to
// its configured delay, so a processor initialised again after use starts
// afresh.
int sdsp_dual_rate_init(sdsp_dual_rate* processor, const sdsp_dual_rate_config* config);
// 3 for a channel without a delay line (none configured, or not below
// min(inputs, outputs)) or a delay outside 0 .. that line's maximum.
int sdsp_dual_rate_set_delay(sdsp_dual_rate* processor, int channel, int delay);
// Silences every history and delay line and flushes the inner processors.
int sdsp_dual_rate_reset(sdsp_dual_rate* processor);
// max(high-rate latency, low-rate latency x total factor) plus the rate
// configuration's round trip; a missing latency function counts 0.
int sdsp_dual_rate_get_latency(void* processor);
// The library's process signature: 6 when n is not a multiple of the total
// factor, 3 when it exceeds the block; nothing is written then.
int sdsp_dual_rate_process(
    void* processor, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode);
