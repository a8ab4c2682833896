// Memory planning. Anything the library builds is built twice: a sizing pass
// runs the build code against the sizing allocator, which hands out a dummy
// area and only adds up what is asked for per kind and arena; an arena state
// then allocates each arena once from those totals, and the build pass runs
// the same code against the arena allocator, which hands out consecutive
// pieces. The tracked heap allocator is the one-pass alternative: every
// request becomes its own heap block, released together at the end.
#pragma once

#include "sdsp/types.h"

#include <cstddef>
#include <cstdint>

using sdsp_cleanup_fn = void (*)(void* argument);

// The allocation interface every builder is given (through a description
// writer). register_cleanup returns its argument, or null when no slot is
// free; scope_begin and scope_end bracket the objects of one nesting level.
struct sdsp_allocator {
    void* user;
    void* (*allocate)(void* user, int kind, size_t count, size_t size, int index, int zero);
    void* (*register_cleanup)(void* user, void* argument, sdsp_cleanup_fn function);
    int (*scope_begin)(void* user, int level);
    int (*scope_end)(void* user, int level);
};

inline constexpr int SDSP_CLEANUP_SLOTS = 64;

struct sdsp_cleanup {
    void* argument;
    sdsp_cleanup_fn function;
};

// What the sizing pass measured. Scratch is shared by every scope of one
// level, so size[SCRATCH][level] is the largest scope at that level, while
// scratch_total is what the same requests would cost unshared.
struct sdsp_sizing {
    int32_t alignment;
    int32_t size[SDSP_KINDS][SDSP_ARENAS];
    int32_t scratch_current[SDSP_ARENAS];
    int32_t scratch_total;
    sdsp_cleanup cleanups[SDSP_CLEANUP_SLOTS];
    int32_t finished;
};

// The arenas of a build pass. capacity holds the measured sizes, so a build
// pass that strays from its sizing pass gets a failed request instead of
// writing past an arena.
struct sdsp_state {
    int32_t alignment;
    int32_t used[SDSP_KINDS][SDSP_ARENAS];
    void* arena[SDSP_KINDS][SDSP_ARENAS];
    sdsp_cleanup cleanups[SDSP_CLEANUP_SLOTS];
    int32_t capacity[SDSP_KINDS][SDSP_ARENAS];
};

struct sdsp_malloc_node;

// The tracked heap allocator's record; alignment 0 means the global one.
struct sdsp_malloc_allocator {
    int32_t alignment;
    sdsp_malloc_node* allocations;
    sdsp_malloc_node* cleanups;
    sdsp_malloc_node* last_allocation;
    sdsp_malloc_node* last_cleanup;
};

// Sizing pass. Alignment 0 means the global alignment.
void sdsp_sizing_allocator_create(sdsp_allocator* out, sdsp_sizing* sizing, int alignment);
// Optionally prints the measured table, then runs the recorded cleanups and
// marks the record finished.
void sdsp_memory_report(sdsp_sizing* sizing, int print);
int32_t sdsp_sizing_get(const sdsp_sizing* sizing, int kind, int index);
int32_t sdsp_stats_total(const sdsp_sizing* sizing);
void sdsp_stats_clear(sdsp_sizing* sizing);

// Build pass. Returns 0, or 2 when an arena could not be obtained (requests
// from that arena then fail, so the writer reports the build as failed).
int sdsp_state_create(sdsp_allocator* out, const sdsp_sizing* sizing, sdsp_state* state);
void* sdsp_state_arena(const sdsp_state* state, int kind, int index);
void sdsp_state_destroy(sdsp_state* state);

// Tracked heap allocation.
void sdsp_malloc_allocator_init(sdsp_allocator* out, int alignment, sdsp_malloc_allocator* record);
void sdsp_malloc_allocator_release(sdsp_malloc_allocator* record);
