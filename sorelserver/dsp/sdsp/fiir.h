// The FIR-plus-IIR (FIIR) processor: per channel a long correction filter
// as a finite head and a recursive tail. The first T taps of the response
// run in the partitioned convolver; the rest is a bank of parallel
// second-order sections fed with the input delayed by exactly T samples
// plus the convolver's latency, so the tail starts T samples after the
// head. Diagonal: channel c's input feeds only channel c's output.
//
// Modes follow the caller: 0 writes both parts, 1 adds both, 2 touches no
// output while every inner step still runs, so the next call goes on as if
// the block had been played.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

#include <cstdint>

struct sdsp_fiir_config {
    int32_t fft_size; // N of the convolver (partitions of N/2 taps)
    int32_t max_length; // L, FIR taps per channel
    int32_t max_biquads; // per channel
    int32_t channels; // 1 .. 64
    int32_t block; // B, samples per call at most
    int32_t aligned; // non-zero: calls of exactly N/2 = B samples, no latency
};

struct sdsp_fiir_processor;

void sdsp_fiir_processor_create(
    sdsp_desc_writer* writer, sdsp_fiir_processor** out, const sdsp_fiir_config* config);
// Binds the configuration it was created with: delay lines at gain 1 and
// delay 0, sections and signal state silent; 0 or the convolver's code.
int sdsp_fiir_processor_init(sdsp_fiir_processor* processor, const sdsp_fiir_config* config);

// Loads channel's head (T taps; none loads one zero tap) and tail (K sets
// of a1, a2, b0, b1). Channels load in order 0, 1, ... after a commit (the
// convolver is diagonal). 3, loading nothing, for a bad channel, K outside
// 0 .. max_biquads or T above L.
int sdsp_fiir_processor_set_filter(sdsp_fiir_processor* processor, int channel, const float* taps,
    int tap_count, const float* biquads, int biquad_count);
// Makes the loaded heads current; 1 when nothing was loaded.
int sdsp_fiir_processor_commit(sdsp_fiir_processor* processor);
// 0 aligned, N/2 buffered.
int sdsp_fiir_processor_get_latency(void* processor);
// The library's process signature: 3 when the input and output counts
// differ or exceed the channels, or n exceeds the block; 1 before a
// commit. On a failure in mode 0 the outputs are zeroed.
int sdsp_fiir_processor_process(
    void* processor, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode);
int sdsp_fiir_processor_reset(sdsp_fiir_processor* processor);
