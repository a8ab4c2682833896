// Shared vocabulary of the sdsp_ kernel library: result codes, processing
// modes, memory kinds and the two process-function shapes that let one
// processor be plugged into another.
#pragma once

#include <cstdint>

// Result codes of every sdsp_ function that returns an int.
inline constexpr int SDSP_OK = 0;
inline constexpr int SDSP_ERR_NOT_READY = 1; // nothing committed yet, or not allowed now
inline constexpr int SDSP_ERR_NO_MEMORY = 2; // a build-time request failed
inline constexpr int SDSP_ERR_ARGUMENT = 3; // bad pointer, index, length or size
inline constexpr int SDSP_ERR_TAPS_NOT_MULTIPLE = 4; // interpolator taps vs factor
inline constexpr int SDSP_ERR_BLOCK_NOT_MULTIPLE = 6; // dual-rate block vs total factor
inline constexpr int SDSP_ERR_FFT_TYPE = 9; // unknown FFT plan type
inline constexpr int SDSP_ERR_FFT_WRONG_TYPE = 10; // FFT plan of the wrong type for the call

// Processing modes: write the result, add it to the output, or produce none.
inline constexpr int SDSP_MODE_WRITE = 0;
inline constexpr int SDSP_MODE_ADD = 1;
inline constexpr int SDSP_MODE_NONE = 2;

// Memory kinds (first index of every arena) and the arena grid.
inline constexpr int SDSP_KIND_PERSISTENT = 0;
inline constexpr int SDSP_KIND_CONST = 1;
inline constexpr int SDSP_KIND_SCRATCH = 2;
inline constexpr int SDSP_KINDS = 3;
inline constexpr int SDSP_ARENAS = 8;
// Builders put their persistent memory into this arena.
inline constexpr int SDSP_BUILD_ARENA = 2;

// A multichannel processor: (object, inputs, input count, outputs, output
// count, sample count, mode) -> result code.
using sdsp_process_fn = int (*)(
    void* object, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode);
using sdsp_flush_fn = int (*)(void* object);
using sdsp_latency_fn = int (*)(void* object);

// A single-channel processor: (object, input, output, sample count, mode).
using sdsp_mono_process_fn = int (*)(void* object, const float* in, float* out, int n, int mode);
