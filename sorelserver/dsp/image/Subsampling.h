// The subsampling analysis of a filter slot's live section: the section's
// real processor (FIIR or dual-rate) is built and run, each channel's
// impulse response is raised by the factor, what the decimate-and-
// interpolate round trip passes is taken out, and a short window around
// each response's energy peak is kept with its position. Nothing in the
// server calls this yet.
//
// The description: format record {1, n}, then per channel {index, offset
// (samples at the raised rate), W} and W floats, little-endian words. W is
// 24 for factor 2, else 48.
#pragma once

#include "dsp/image/DescriptionBuild.h"
#include "filter_slot.pb.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace filter::sldsp_rt {

// The description and the filter latency (the offsets' sum over n x
// factor). Throws std::runtime_error: "factor is not a power of 2" (0 and
// negative factors too), "No LIVE section in filter", "No cells in LIVE
// section", "filter type not supported atm", "cell does not fit the
// analysis processor" (more than 1024 taps or 30 sections, a delay_hi
// outside 0 .. 16383, a load it refuses), "subsampling analysis failed"
// (the processor or the analysis could not be built or run); and
// SampleRateNotFoundException. Whatever way it ends, nothing it allocated
// stays allocated. Not for two threads at once (the kernel library's state
// is process-wide).
std::pair<std::vector<uint8_t>, int32_t> getSubsamplingDataAndFilterLatency(
    const sio::endpoint::FilterSlot& slot, int32_t rate, int32_t factor);

// The description; the latency goes to *latency when it is not null.
std::vector<uint8_t> getSubsamplingData(
    const sio::endpoint::FilterSlot& slot, int32_t rate, int32_t factor, int32_t* latency);

} // namespace filter::sldsp_rt
