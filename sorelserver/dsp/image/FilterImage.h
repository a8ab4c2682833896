// The runtime filter images the DSP module loads, made from a filter slot
// one sample rate at a time: the live-filter image (the slot's live FIIR or
// dual-rate section) and the bass-control image (all bass-management
// sections). The byte layout is the record layout of "sdsp/image_records.h";
// an image carries no length, rate or checksum of its own.
//
// "First" and "in map order" mean ascending section number, so that one
// slot always gives the same bytes.
//
// Conversions are serialised by conversionMutex(): the kernel library's
// error text, sizing scratch and allocation functions are process-wide.
#pragma once

#include "dsp/image/DescriptionBuild.h"
#include "filter_slot.pb.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace filter::sldsp_rt {

// Describes one image through a description writer: (writer, slot, rate,
// tag). Throws std::runtime_error on a slot it cannot describe.
using SectionWriter
    = std::function<void(sdsp_desc_writer*, const sio::endpoint::FilterSlot&, int32_t, int32_t)>;

// Held by every conversion that builds through the kernel library.
std::mutex& conversionMutex();

// The slot's section numbers, ascending.
std::vector<int32_t> sectionNumbers(const sio::endpoint::FilterSlot& slot);

// The lowest-numbered live section; throws "No LIVE section in filter".
const sio::endpoint::FilterSection& firstLiveSection(const sio::endpoint::FilterSlot& slot);

bool hasSectionWithDisposition(
    const sio::endpoint::FilterSlot& slot, sio::endpoint::SectionDisposition disposition);

// The rate keys of the lowest-numbered section, ascending; empty for a
// slot without sections.
std::vector<int32_t> getSlotSampleRates(const sio::endpoint::FilterSlot& slot);

// The slot's (gain_db, delay_ms) pairs in the order of its gain_delay list.
std::vector<std::pair<float, float>> getGainDelay(const sio::endpoint::FilterSlot& slot);

// The two passes over a section writer; throws what the writer throws, and
// "cannot allocate filter image" when the arenas cannot be had.
std::vector<uint8_t> buildFilterImage(
    const sio::endpoint::FilterSlot& slot, int32_t rate, int32_t tag, const SectionWriter& write);

// Throws "No LIVE section in filter", SampleRateNotFoundException, "filter
// type not supported atm", "off diagonal element not supported for FIIR",
// "FIIR empty coeffs" or "empty coeffs".
void writeLiveSection(
    sdsp_desc_writer* writer, const sio::endpoint::FilterSlot& slot, int32_t rate, int32_t tag);

// Throws "filter doesn't have bass control data", SampleRateNotFoundException,
// "Error adding IIR section header", "Error adding DG section header" or
// "Unknown filter type <n>".
void writeBassControlSection(sdsp_desc_writer* writer, const sio::endpoint::FilterSlot& slot, int32_t rate);

std::vector<uint8_t> makeLiveFilter(const sio::endpoint::FilterSlot& slot, int32_t rate, int32_t tag);
std::vector<uint8_t> makeBassControlFilter(const sio::endpoint::FilterSlot& slot, int32_t rate);

} // namespace filter::sldsp_rt
