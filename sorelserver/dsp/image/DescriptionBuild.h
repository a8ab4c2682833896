// What the conversions of a filter slot share: the two-pass build that
// lays records down in one contiguous arena, and the exception for a rate
// the slot does not carry.
#pragma once

#include "sdsp/writer.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace filter::sldsp_rt {

// "sample rate not found: " and the rate.
class SampleRateNotFoundException : public std::runtime_error {
public:
    explicit SampleRateNotFoundException(int32_t rate);
};

// The arenas of a description could not be had, or its build pass failed.
class DescriptionNoMemory : public std::runtime_error {
public:
    DescriptionNoMemory();
};

// Runs describe twice: against a sizing allocator (alignment 4), then
// against the arenas of the measured sizes, and returns the bytes of
// persistent arena 2, where the record writers put their records. What
// describe throws passes through; nothing stays allocated.
std::vector<uint8_t> buildDescription(const std::function<void(sdsp_desc_writer*)>& describe);

} // namespace filter::sldsp_rt
