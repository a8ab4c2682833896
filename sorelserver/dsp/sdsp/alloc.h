// The library's global allocation functions. Every block the library takes
// from the system goes through the installed pair (by default the system
// heap), so an application can count, place or refuse the memory of its DSP
// objects in one place.
#pragma once

#include <cstddef>

using sdsp_malloc_fn = void* (*)(void* user, size_t bytes, int kind, int index);
using sdsp_free_fn = void (*)(void* user, void* block);

// Installs an allocation pair; 3 when either function is missing.
int sdsp_set_allocator(sdsp_malloc_fn allocate, sdsp_free_fn release, void* user);
// Back to sdsp_default_malloc and sdsp_default_free with null user data.
void sdsp_reset_allocator();

// The system heap; a failed request prints "Tried to malloc %d bytes failed!".
void* sdsp_default_malloc(void* user, size_t bytes, int kind, int index);
void sdsp_default_free(void* user, void* block);

// The global alignment (16 unless changed): powers of two from 4 to 128.
int sdsp_set_alignment(int alignment);
int sdsp_get_alignment();

// Aligned blocks from the installed allocator; null on failure or when the
// alignment is not a power of two from 4 to 128. Release with sdsp_free.
void* sdsp_alloc(int alignment, size_t bytes, int kind, int index);
void* sdsp_alloc_aligned(size_t bytes, int kind, int index);
void* sdsp_calloc(int alignment, size_t count, size_t size, int kind, int index);
void* sdsp_calloc_aligned(size_t count, size_t size, int kind, int index);
void sdsp_free(void* block);
