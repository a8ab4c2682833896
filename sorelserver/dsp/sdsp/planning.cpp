/*
 * Implements the sdsp_allocator callbacks in three ways: counting bytes without reserving them,
 * carving pieces out of arenas reserved beforehand, and taking a tracked heap block per request.
 * The totals in sdsp_sizing become the arena capacities in sdsp_state, along with the alignment.
 * Counting and carving round offsets by the same rule, so a build that repeats its requests in the
 * same order fits exactly what was measured. Scratch reaches the totals only when a scope ends, so
 * scopes must be closed before sdsp_state_create reads them. Cleanups are recorded during a build
 * and run before the memory is released.
 */
#include "sdsp/planning.h"

#include "sdsp/alloc.h"
#include "sdsp/internal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using sdsp_internal::round_up;

namespace {

// Element sizes above this are refused: a single request must fit the dummy
// area, which is all a sizing pass (or a failed build) ever writes into.
constexpr size_t kMaxElementSize = 1024;

bool valid_slot(int kind, int index)
{
    return kind >= 0 && kind < SDSP_KINDS && index >= 0 && index < SDSP_ARENAS;
}

// count * size, or false when it does not fit the int32 bookkeeping.
bool request_bytes(size_t count, size_t size, size_t& bytes)
{
    // Dividing the limit keeps the test itself from overflowing; the product below is computed
    // only once it is known to fit. A size of 0 skips the division and yields 0 bytes.
    if (size != 0 && count > static_cast<size_t>(INT32_MAX) / size) {
        return false;
    }
    bytes = count * size;
    return true;
}

// grows `measure` (rounded up to the alignment) by `bytes`; false on overflow
bool grow(int32_t& measure, size_t bytes, int32_t alignment)
{
    // With alignment 16, a measure of 20 and a request of 12 bytes, the piece starts at 32 and the
    // measure becomes 44. The padding is counted because the arena allocator will skip it too. On
    // overflow the measure keeps its old value.
    const size_t start = round_up(static_cast<size_t>(measure), static_cast<size_t>(alignment));
    if (start + bytes > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    measure = static_cast<int32_t>(start + bytes);
    return true;
}

void* take_cleanup_slot(sdsp_cleanup* slots, void* argument, sdsp_cleanup_fn function)
{
    // A null argument is what marks a slot as free, so it cannot be stored as an entry. Slots fill
    // from the front without gaps, which sdsp_state_destroy relies on.
    if (argument == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < SDSP_CLEANUP_SLOTS; ++i) {
        if (slots[i].argument == nullptr) {
            slots[i] = {argument, function};
            return argument;
        }
    }
    return nullptr;
}

// ---- sizing allocator -------------------------------------------------------

void* sizing_allocate(void* user, int kind, size_t count, size_t size, int index, int)
{
    auto* s = static_cast<sdsp_sizing*>(user);
    if (size > kMaxElementSize) {
        return nullptr;
    }
    if (kind == SDSP_KIND_SCRATCH && (index < 0 || index >= SDSP_ARENAS)) {
        // Scratch is indexed by nesting level; a level past the last arena
        // is a build that cannot be planned at all.
        std::abort();
    }
    size_t bytes = 0;
    if (!valid_slot(kind, index) || !request_bytes(count, size, bytes)) {
        return nullptr;
    }
    // Scratch is added to the open scope, not to the arena size, which sizing_scope_end updates.
    // Two successive scopes at level 1 asking for 100 and 60 bytes give an arena of 100 but a
    // scratch_total of 160. Alignment padding is not part of scratch_total.
    if (kind == SDSP_KIND_SCRATCH) {
        if (!grow(s->scratch_current[index], bytes, s->alignment)
            || static_cast<size_t>(s->scratch_total) + bytes > static_cast<size_t>(INT32_MAX)) {
            return nullptr;
        }
        s->scratch_total += static_cast<int32_t>(bytes);
    } else if (!grow(s->size[kind][index], bytes, s->alignment)) {
        return nullptr;
    }
    // Successful requests all get this same address, so a builder cannot read back in the sizing
    // pass what it wrote to an earlier piece. The zero flag has no effect here.
    return sdsp_internal::dummy_area();
}

void* sizing_register_cleanup(void* user, void* argument, sdsp_cleanup_fn function)
{
    return take_cleanup_slot(static_cast<sdsp_sizing*>(user)->cleanups, argument, function);
}

int sizing_scope_begin(void* user, int level)
{
    auto* s = static_cast<sdsp_sizing*>(user);
    if (level >= 0 && level < SDSP_ARENAS) {
        // Restarts the count for this level, so scopes of one level must follow each other and not
        // nest. A level out of range is ignored and still reports success.
        s->scratch_current[level] = 0;
    }
    return 0;
}

int sizing_scope_end(void* user, int level)
{
    auto* s = static_cast<sdsp_sizing*>(user);
    if (level >= 0 && level < SDSP_ARENAS) {
        int32_t& arena = s->size[SDSP_KIND_SCRATCH][level];
        // Keeps the largest scope seen at this level, since successive scopes reuse the same arena
        // from its start.
        arena = std::max(arena, s->scratch_current[level]);
    }
    return 0;
}

// ---- arena allocator --------------------------------------------------------

void* arena_allocate(void* user, int kind, size_t count, size_t size, int index, int zero)
{
    auto* st = static_cast<sdsp_state*>(user);
    size_t bytes = 0;
    if (!valid_slot(kind, index) || !request_bytes(count, size, bytes)) {
        return nullptr;
    }
    if (bytes == 0) {
        // Nothing will be written; the arena may not even exist.
        return sdsp_internal::dummy_area();
    }
    // The same rounding as in grow, so each piece lands at the offset that was measured. Zero-byte
    // requests return above without moving the offset; the next real request does the rounding
    // they would have caused.
    const size_t offset
        = round_up(static_cast<size_t>(st->used[kind][index]), static_cast<size_t>(st->alignment));
    auto* arena = static_cast<unsigned char*>(st->arena[kind][index]);
    // A missing arena or one too small fails the request and leaves the used count unchanged.
    if (arena == nullptr || offset + bytes > static_cast<size_t>(st->capacity[kind][index])) {
        return nullptr;
    }
    st->used[kind][index] = static_cast<int32_t>(offset + bytes);
    if (zero != 0) {
        std::memset(arena + offset, 0, bytes);
    }
    return arena + offset;
}

void* arena_register_cleanup(void* user, void* argument, sdsp_cleanup_fn function)
{
    return take_cleanup_slot(static_cast<sdsp_state*>(user)->cleanups, argument, function);
}

int arena_scope_begin(void* user, int level)
{
    auto* st = static_cast<sdsp_state*>(user);
    if (level >= 0 && level < SDSP_ARENAS) {
        // Rewinds the level's scratch arena, so the next object overwrites the scratch contents of
        // the previous one. Persistent and constant arenas are never rewound.
        st->used[SDSP_KIND_SCRATCH][level] = 0;
    }
    return 0;
}

// Serves as the arena allocator's scope end, where the rewind waits for the next scope to begin,
// and as both scope callbacks of the heap allocator, whose scratch blocks stay separate until
// release.
int scope_nothing(void*, int)
{
    return 0;
}

} // namespace

void sdsp_sizing_allocator_create(sdsp_allocator* out, sdsp_sizing* sizing, int alignment)
{
    std::memset(sizing, 0, sizeof(*sizing));
    sizing->alignment = alignment == 0 ? sdsp_get_alignment() : alignment;
    uint32_t* dummy = sdsp_internal::dummy_area();
    // The fill pattern lets sdsp_memory_report see how far builders wrote into the area. It is
    // shared by the whole process, so starting another sizing pass erases the traces of the
    // previous one.
    std::fill(dummy, dummy + sdsp_internal::kDummyWords, sdsp_internal::kDummyFill);
    *out = {sizing, sizing_allocate, sizing_register_cleanup, sizing_scope_begin, sizing_scope_end};
}

void sdsp_memory_report(sdsp_sizing* sizing, int print)
{
    static const char* const kKindNames[SDSP_KINDS] = {"PERSISTENT", "CONST", "SCRATCH"};
    if (print != 0) {
        std::printf("%12s", "Index");
        for (int i = 0; i < SDSP_ARENAS; ++i) {
            std::printf("%8d", i);
        }
        std::printf("%8s\n", "TOTAL");
        int32_t total = 0;
        for (int kind = 0; kind < SDSP_KINDS; ++kind) {
            int32_t row = 0;
            std::printf("%12s", kKindNames[kind]);
            for (int i = 0; i < SDSP_ARENAS; ++i) {
                std::printf("%8d", sizing->size[kind][i]);
                row += sizing->size[kind][i];
            }
            std::printf("%8d\n", row);
            total += row;
        }
        // The last figure adds up the arena sizes, with scratch counted at its shared maximum;
        // scratch_total is shown beside it and is not included.
        std::printf("%12s%8d%*d\n", "SCRATCH TOT.", sizing->scratch_total, 64, total);
        const uint32_t* dummy = sdsp_internal::dummy_area();
        // Searches from the end for the highest word that lost the fill pattern: if that is word
        // 11, 48 bytes are reported. An untouched area prints nothing.
        for (int i = sdsp_internal::kDummyWords - 1; i >= 0; --i) {
            if (dummy[i] != sdsp_internal::kDummyFill) {
                std::printf("Largest allocation size: %d bytes\n", 4 * (i + 1));
                break;
            }
        }
    }
    // Slots stay filled after this loop, so a second report on the same record would run the
    // cleanups again.
    for (sdsp_cleanup& slot : sizing->cleanups) {
        if (slot.argument != nullptr && slot.function != nullptr) {
            slot.function(slot.argument);
        }
    }
    sizing->finished = 1;
}

int32_t sdsp_sizing_get(const sdsp_sizing* sizing, int kind, int index)
{
    if (sizing == nullptr || !valid_slot(kind, index)) {
        return 0;
    }
    return sizing->size[kind][index];
}

int32_t sdsp_stats_total(const sdsp_sizing* sizing)
{
    int32_t total = 0;
    // Sums the arena sizes only; scratch still held in an open scope is missing from the result.
    for (const auto& row : sizing->size) {
        for (int32_t bytes : row) {
            total += bytes;
        }
    }
    return total;
}

void sdsp_stats_clear(sdsp_sizing* sizing)
{
    // Only the arena sizes are cleared. The open scratch counts, scratch_total, the alignment and
    // the cleanups keep their values.
    std::memset(sizing->size, 0, sizeof(sizing->size));
}

int sdsp_state_create(sdsp_allocator* out, const sdsp_sizing* sizing, sdsp_state* state)
{
    // Overwrites any arena pointers held here, so a state in use must go through
    // sdsp_state_destroy before it is created again.
    std::memset(state, 0, sizeof(*state));
    state->alignment = sizing->alignment;
    int result = SDSP_OK;
    for (int kind = 0; kind < SDSP_KINDS; ++kind) {
        for (int i = 0; i < SDSP_ARENAS; ++i) {
            const int32_t bytes = sizing->size[kind][i];
            // An unused arena stays null with capacity 0.
            if (bytes <= 0) {
                continue;
            }
            state->arena[kind][i] = sdsp_alloc(state->alignment, static_cast<size_t>(bytes), kind, i);
            if (state->arena[kind][i] == nullptr) {
                // The loop goes on after a failure, and the allocator is filled in regardless. The
                // caller must therefore still destroy the state, which owns the arenas that were
                // obtained.
                result = SDSP_ERR_NO_MEMORY;
            } else {
                state->capacity[kind][i] = bytes;
            }
        }
    }
    *out = {state, arena_allocate, arena_register_cleanup, arena_scope_begin, scope_nothing};
    return result;
}

void* sdsp_state_arena(const sdsp_state* state, int kind, int index)
{
    if (state == nullptr || !valid_slot(kind, index)) {
        return nullptr;
    }
    return state->arena[kind][index];
}

void sdsp_state_destroy(sdsp_state* state)
{
    // Cleanups run first, in the order of registration, because their arguments may lie in the
    // arenas freed below. The first empty slot ends the list.
    for (sdsp_cleanup& slot : state->cleanups) {
        if (slot.argument == nullptr) {
            break;
        }
        if (slot.function != nullptr) {
            slot.function(slot.argument);
        }
        // Emptying the slot keeps a repeated destroy from running the cleanup twice.
        slot = {};
    }
    for (int kind = 0; kind < SDSP_KINDS; ++kind) {
        for (int i = 0; i < SDSP_ARENAS; ++i) {
            sdsp_free(state->arena[kind][i]);
            state->arena[kind][i] = nullptr;
            state->capacity[kind][i] = 0;
        }
    }
}

// ---- tracked heap allocator -------------------------------------------------

struct sdsp_malloc_node {
    void* block; // the block, or the cleanup argument
    int32_t kind; // 3 for a cleanup
    int32_t index;
    size_t size;
    sdsp_cleanup_fn function;
    sdsp_malloc_node* next;
};

namespace {

constexpr int32_t kCleanupKind = 3;

int tracked_alignment(const sdsp_malloc_allocator* record)
{
    return record->alignment == 0 ? sdsp_get_alignment() : record->alignment;
}

// List nodes hold pointers, so they get at least a pointer's alignment even
// when the blocks are only asked to be 4-aligned.
sdsp_malloc_node* new_node(const sdsp_malloc_allocator* record, int kind, int index)
{
    // For example, a tracked alignment of 4 is raised to 8 where the node's pointers need 8.
    const int alignment = std::max(tracked_alignment(record), static_cast<int>(alignof(sdsp_malloc_node)));
    return static_cast<sdsp_malloc_node*>(sdsp_calloc(alignment, 1, sizeof(sdsp_malloc_node), kind, index));
}

void append(sdsp_malloc_node*& head, sdsp_malloc_node*& last, sdsp_malloc_node* node)
{
    // Adding at the tail keeps the order of registration. The node's next pointer must be null
    // already, which the zeroed allocation in new_node provides.
    if (last == nullptr) {
        head = node;
    } else {
        last->next = node;
    }
    last = node;
}

void* tracked_allocate(void* user, int kind, size_t count, size_t size, int index, int zero)
{
    auto* record = static_cast<sdsp_malloc_allocator*>(user);
    // Rules out a wrapped count * size, which would yield a block smaller than the caller asked
    // for.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    // The node is obtained before the block, so a block is never handed out untracked; if the
    // block fails, only the node has to be undone.
    sdsp_malloc_node* node = new_node(record, kind, index);
    if (node == nullptr) {
        return nullptr;
    }
    const int alignment = tracked_alignment(record);
    void* block = zero != 0 ? sdsp_calloc(alignment, count, size, kind, index)
                            : sdsp_alloc(alignment, count * size, kind, index);
    if (block == nullptr) {
        sdsp_free(node);
        return nullptr;
    }
    node->block = block;
    node->kind = kind;
    node->index = index;
    node->size = count * size;
    append(record->allocations, record->last_allocation, node);
    return block;
}

void* tracked_register_cleanup(void* user, void* argument, sdsp_cleanup_fn function)
{
    auto* record = static_cast<sdsp_malloc_allocator*>(user);
    // Each cleanup gets its own node, so there is no fixed slot limit here; only a failed node
    // allocation prevents the registration.
    sdsp_malloc_node* node = new_node(record, kCleanupKind, 0);
    if (node == nullptr) {
        return nullptr;
    }
    node->block = argument;
    node->kind = kCleanupKind;
    node->function = function;
    append(record->cleanups, record->last_cleanup, node);
    return argument;
}

} // namespace

void sdsp_malloc_allocator_init(sdsp_allocator* out, int alignment, sdsp_malloc_allocator* record)
{
    *record = {alignment, nullptr, nullptr, nullptr, nullptr};
    *out = {record, tracked_allocate, tracked_register_cleanup, scope_nothing, scope_nothing};
}

void sdsp_malloc_allocator_release(sdsp_malloc_allocator* record)
{
    // Cleanups must finish before the blocks go, since their arguments may point into them. The
    // next pointer is read before its node is freed.
    for (sdsp_malloc_node* node = record->cleanups; node != nullptr;) {
        sdsp_malloc_node* next = node->next;
        if (node->function != nullptr) {
            node->function(node->block);
        }
        sdsp_free(node);
        node = next;
    }
    for (sdsp_malloc_node* node = record->allocations; node != nullptr;) {
        sdsp_malloc_node* next = node->next;
        sdsp_free(node->block);
        sdsp_free(node);
        node = next;
    }
    // Both heads and tails are reset, as append would otherwise link new nodes to a freed one. The
    // alignment stays, so the record can be used again.
    record->allocations = record->cleanups = nullptr;
    record->last_allocation = record->last_cleanup = nullptr;
}
