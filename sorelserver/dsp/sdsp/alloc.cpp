/*
 * Hands out aligned blocks from a replaceable pair of allocation functions held in one
 * process-wide record. Each request is enlarged, aligned inside the raw block and tagged with the
 * raw address, which sdsp_free reads back. The zeroing and default-alignment variants all end in
 * sdsp_alloc. Nothing here locks the record, so changing it while other threads allocate needs
 * outside synchronisation.
 */
#include "sdsp/alloc.h"

#include "sdsp/internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Allocation {
    sdsp_malloc_fn allocate = sdsp_default_malloc;
    sdsp_free_fn release = sdsp_default_free;
    void* user = nullptr;
    int alignment = 16;
};

Allocation g_allocation;

bool valid_alignment(int alignment)
{
    return alignment >= 4 && alignment <= 128 && sdsp_internal::is_pow2(alignment);
}

} // namespace

int sdsp_set_allocator(sdsp_malloc_fn allocate, sdsp_free_fn release, void* user)
{
    if (allocate == nullptr || release == nullptr) {
        return SDSP_ERR_ARGUMENT;
    }
    // Blocks still held must be freed before the pair is changed, because sdsp_free calls
    // whichever release function is installed at that moment.
    g_allocation.allocate = allocate;
    g_allocation.release = release;
    g_allocation.user = user;
    return SDSP_OK;
}

// The alignment set by sdsp_set_alignment is kept.
void sdsp_reset_allocator()
{
    g_allocation.allocate = sdsp_default_malloc;
    g_allocation.release = sdsp_default_free;
    g_allocation.user = nullptr;
}

void* sdsp_default_malloc(void*, size_t bytes, int, int)
{
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        std::printf("Tried to malloc %zu bytes failed!\n", bytes);
    }
    return block;
}

void sdsp_default_free(void*, void* block)
{
    std::free(block);
}

int sdsp_set_alignment(int alignment)
{
    if (!valid_alignment(alignment)) {
        return SDSP_ERR_ARGUMENT;
    }
    g_allocation.alignment = alignment;
    return SDSP_OK;
}

int sdsp_get_alignment()
{
    return g_allocation.alignment;
}

// The raw address is kept just before the block. There is always a whole
// pointer's room for it, whatever the alignment and wherever the installed
// allocator's block starts, so sdsp_free can hand the raw address back.
void* sdsp_alloc(int alignment, size_t bytes, int kind, int index)
{
    if (!valid_alignment(alignment)) {
        return nullptr;
    }
    const size_t extra = sizeof(void*) + static_cast<size_t>(alignment) - 1;
    // Refuses sizes whose enlarged total would wrap round to a small request.
    if (bytes > SIZE_MAX - extra) {
        return nullptr;
    }
    void* raw = g_allocation.allocate(g_allocation.user, bytes + extra, kind, index);
    if (raw == nullptr) {
        return nullptr;
    }
    // With 8-byte pointers and alignment 16, 23 extra bytes are requested. A raw address of 0x1000
    // gives first 0x1008 and a block at 0x1010, with the raw address stored at 0x1008.
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    const uintptr_t aligned
        = (first + static_cast<uintptr_t>(alignment) - 1) & ~static_cast<uintptr_t>(alignment - 1);
    auto* block = reinterpret_cast<unsigned char*>(aligned);
    // With an alignment below a pointer's the slot may be misaligned for a
    // pointer store, so it is copied bytewise.
    std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
    return block;
}

void* sdsp_alloc_aligned(size_t bytes, int kind, int index)
{
    return sdsp_alloc(g_allocation.alignment, bytes, kind, index);
}

void* sdsp_calloc(int alignment, size_t count, size_t size, int kind, int index)
{
    // The product must not wrap, or the block would be smaller than the caller expects; testing
    // size first avoids dividing by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void* block = sdsp_alloc(alignment, count * size, kind, index);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

void* sdsp_calloc_aligned(size_t count, size_t size, int kind, int index)
{
    return sdsp_calloc(g_allocation.alignment, count, size, kind, index);
}

void sdsp_free(void* block)
{
    if (block == nullptr) {
        return;
    }
    void* raw = nullptr;
    // Works only for blocks from sdsp_alloc and its variants, since other memory has no stored
    // address in front.
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    g_allocation.release(g_allocation.user, raw);
}
