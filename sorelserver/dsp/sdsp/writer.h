// The description writer: what every builder and record writer takes first.
// It wraps an allocation interface, tracks the nesting level that selects the
// scratch arena, and latches the first failure: after one, every request gets
// the dummy area, so a build runs to its end and the caller checks
// sdsp_builder_ok once.
#pragma once

#include "sdsp/planning.h"

#include <cstddef>
#include <cstdint>

struct sdsp_desc_writer {
    sdsp_desc_writer* self;
    void* (*allocate)(void* user, int kind, size_t count, size_t size, int index, int zero);
    void* (*register_cleanup)(void* user, void* argument, sdsp_cleanup_fn function);
    sdsp_allocator inner;
    int32_t level;
    int32_t error;
};

// Fills the writer from an allocation interface (level -1, no error) and
// empties the last-error text.
void sdsp_desc_writer_init(const sdsp_allocator* allocator, sdsp_desc_writer* writer);
// Opens a child scope one level deeper than the parent.
void sdsp_builder_enter(sdsp_desc_writer* parent, sdsp_desc_writer* child);
// Closes the child scope and carries its error into the parent.
int sdsp_builder_leave(sdsp_desc_writer* parent, sdsp_desc_writer* child);
bool sdsp_builder_ok(const sdsp_desc_writer* writer);

// Marks the writer failed; the first text after sdsp_desc_writer_init is kept.
void sdsp_set_error(sdsp_desc_writer* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* sdsp_last_error();

// The channel-topology helper asks this before changing its configuration;
// this system never locks it.
int sdsp_config_locked();
