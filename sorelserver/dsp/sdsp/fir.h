// Direct-form FIR filter, the padded tap buffer and the block iterator.
// Taps are stored time-reversed: h[j] = taps[T - 1 - j].
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

struct sdsp_fir_state;
struct sdsp_tap_buffer;

// A filter of T taps for calls of at most `block` samples.
void sdsp_fir_state_create(sdsp_desc_writer* writer, sdsp_fir_state** out, int taps, int block);
// Binds the taps (not copied: the caller keeps them alive).
int sdsp_fir_state_init(sdsp_fir_state* filter, const float* taps, int count, int block);
int sdsp_fir_state_clear(sdsp_fir_state* filter);
// Mode 0 writes, 1 adds, 2 does nothing; 3 when n exceeds the block length.
int sdsp_fir_filter_process(void* filter, const float* in, float* out, int n, int mode);

// Runs `process` in mode 0 over consecutive pieces of at most `block`
// samples; returns the first failure.
int sdsp_block_iterate(
    sdsp_mono_process_fn process, void* object, const float* in, float* out, int n, int block);

// Room for `count` values padded to a multiple of `factor` (below 2: none).
void sdsp_tap_buffer_create(sdsp_desc_writer* writer, sdsp_tap_buffer** out, int count, int factor);
// reversed != 0 stores source[i] at (padded length - 1 - i) after zeros.
int sdsp_tap_buffer_load(sdsp_tap_buffer* buffer, const float* source, int count, int factor, int reversed);
int sdsp_tap_buffer_clear(sdsp_tap_buffer* buffer);
float* sdsp_tap_buffer_data(sdsp_tap_buffer* buffer);
int sdsp_tap_buffer_length(const sdsp_tap_buffer* buffer);
