// Analysis of a processor by running it: impulse responses raised to a
// higher sample rate, what a decimate-and-interpolate round trip would pass
// taken out, and a short window of each response around its energy peak.
// The results are described in "subsampling" records (format 1, then per
// channel its index, offset and window taps), laid down by the writer as
// the filter images are.
//
// Everything here builds through a description writer and so allocates;
// none of it is for the audio path. Each function returns 0, 2 when the
// writer failed (its results are then not to be used) or 3 for a refused
// argument.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

#include <cstdint>

// Analysis parameters: probe length per channel, processing block, and
// the transform size of the rate raising.
inline constexpr int SDSP_SUBSAMPLING_PROBE = 16384;
inline constexpr int SDSP_SUBSAMPLING_BLOCK = 256;
inline constexpr int SDSP_SUBSAMPLING_FFT = 32768;

// The 8-byte format record {1, count}.
int sdsp_subsampling_desc_write_format(sdsp_desc_writer* writer, int count);
// The 12-byte record {index, offset, count}, then the count taps.
int sdsp_subsampling_desc_write_filter(
    sdsp_desc_writer* writer, int index, int offset, const float* taps, int count);

// Measures the channels processors' impulse responses (probes of 16384
// samples, calls of at most `block`), raises each to the total factor m of
// rate configuration `rate_config`, removes what its round trip passes,
// and keeps per channel a window of `window` taps (16 m when 0) in
// taps_out[c]; offsets_out[c] is its start minus m x the processor's
// latency (0 without a latency function). 3 for a missing process
// function or output array, an unknown configuration or a bad count.
int sdsp_subsampling_filters_create(sdsp_desc_writer* writer, float** taps_out, int32_t* offsets_out,
    sdsp_process_fn process, sdsp_latency_fn latency, void* object, int rate_config, int window, int channels,
    int block);

// Raises a response of `length` samples to m times its rate: its spectrum
// below the old Nyquist frequency is kept, and above it continues flat with
// the linear phase of a delay of the response's peak. *out gets m x 32768
// samples, of which *length_out = m x min(length, 32768) are the response.
// 3 for m not a power of two from 1 to 64 or a missing pointer.
int sdsp_fir_design_fft(
    sdsp_desc_writer* writer, float** out, int* length_out, const float* response, int length, int m);

// The window of `window` samples of source whose absolute sum is largest
// (first such), starting at least at min_start, tapered at both ends.
// 3 when the window does not fit the source from min_start on.
int sdsp_extract_energy_window(sdsp_desc_writer* writer, float** taps_out, int* start_out, int window,
    const float* source, int length, int min_start);

// The impulse response of a rate configuration's decimation followed by
// its interpolation: 4 L + 1 samples (L the configuration's one-way
// latency), centred on the round trip's delay.
int sdsp_rate_round_trip(sdsp_desc_writer* writer, float** response_out, int* length_out, int rate_config);

// -response, plus 1 at the index of its largest magnitude (first such).
int sdsp_complement_filter(sdsp_desc_writer* writer, float** out, const float* response, int count);

// The round trip's complement: what the round trip does not pass.
int sdsp_resampling_compensation(sdsp_desc_writer* writer, float** taps_out, int* count_out, int rate_config);

// Splits a full-rate response x of `length` samples for configurations 2
// to 4 (factor 16): `count` samples of its decimation (from its eleventh
// sample on) in *decimated_out, and a window of `window` taps of what the
// round trip leaves out in *taps_out, starting at *start_out.
int sdsp_resampling_chain_create(sdsp_desc_writer* writer, const float* x, int length, int rate_config,
    int count, int window, float** decimated_out, float** taps_out, int* start_out);

// The index of the largest magnitude in the response of a one-channel
// processor to an impulse, over a tenth of `length` samples in calls of at
// most `block`. 3 without a process function or out pointer.
int sdsp_impulse_peak(
    sdsp_desc_writer* writer, int* peak_out, sdsp_process_fn process, void* object, int length, int block);
