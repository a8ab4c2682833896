// The built-in rate configurations of the dual-rate processor: decimation
// cascades by 2, 4 or 16 with their stage filters and latencies.
#pragma once

#include <cstdint>

struct sdsp_rate_stage {
    const float* reversed; // the taps in reversed order (the impulse response)
    const float* taps; // what the decimators and interpolators are given
    int32_t count;
    int32_t factor;
};

struct sdsp_rate_config {
    const sdsp_rate_stage* stages; // in decimation order
    int32_t stage_count;
    int32_t latency; // one direction, in full-rate samples
};

inline constexpr int SDSP_RATE_CONFIGS = 5;

// Null for an index outside 0 .. 4.
const sdsp_rate_config* sdsp_rate_table_entry(int index);
// The total factor (product of the stage factors); 0 for an unknown index.
int sdsp_rate_table_value(int index);
// The decimate-and-interpolate round trip's delay, twice the latency; 0 for
// an unknown index.
int sdsp_rate_table_latency(int index);
