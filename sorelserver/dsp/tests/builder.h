// Helpers of the tests and the benchmark: a description writer on the
// tracked heap allocator, released at the end of its scope, and noise.
#pragma once

#include "sdsp/sdsp.h"

#include <cstdint>
#include <vector>

struct HeapBuilder {
    sdsp_allocator allocator {};
    sdsp_malloc_allocator record {};
    sdsp_desc_writer writer {};

    HeapBuilder()
    {
        sdsp_malloc_allocator_init(&allocator, 0, &record);
        sdsp_desc_writer_init(&allocator, &writer);
    }
    ~HeapBuilder() { sdsp_malloc_allocator_release(&record); }
    HeapBuilder(const HeapBuilder&) = delete;
    HeapBuilder& operator=(const HeapBuilder&) = delete;

    sdsp_desc_writer* operator->() { return &writer; }
    sdsp_desc_writer* get() { return &writer; }
    bool ok() const { return sdsp_builder_ok(&writer); }
};

// A reproducible white-noise signal in [-1, 1).
inline std::vector<float> white_noise(size_t n, unsigned seed)
{
    std::vector<float> x(n);
    uint32_t state = seed * 2654435761u + 1u;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}
