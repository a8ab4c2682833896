// Helpers shared by the library's own sources; not part of its interface.
#pragma once

#include "sdsp/types.h"
#include "sdsp/writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sdsp_internal {

// The process-wide dummy area: the sizing allocator hands it out for every
// request and a failed writer for every request after the failure.
inline constexpr int kDummyWords = 256;
inline constexpr uint32_t kDummyFill = 0xdeadbeefu;
uint32_t* dummy_area();

inline bool is_pow2(long long n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

inline size_t round_up(size_t value, size_t alignment)
{
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Persistent memory of a builder, in the builders' arena.
template<typename T> T* request(sdsp_desc_writer* w, size_t count, bool zero = true)
{
    return static_cast<T*>(
        w->allocate(w->self, SDSP_KIND_PERSISTENT, count, sizeof(T), SDSP_BUILD_ARENA, zero));
}

// An array of object pointers (all of one size), in the builders' arena.
template<typename T> T** request_pointers(sdsp_desc_writer* w, size_t count)
{
    return static_cast<T**>(
        w->allocate(w->self, SDSP_KIND_PERSISTENT, count, sizeof(void*), SDSP_BUILD_ARENA, 1));
}

// Tap arrays go in requests of at most this many words: a failed writer
// hands out its dummy area for each request, which must hold it.
inline constexpr int kTapPiece = 32;

// Copies count floats into the build arena, in pieces of kTapPiece words;
// with 4-byte placement the pieces are contiguous.
void request_floats(sdsp_desc_writer* w, const float* values, int count);

// Scratch memory, shared by everything built at the writer's nesting level.
template<typename T> T* request_scratch(sdsp_desc_writer* w, size_t count)
{
    return static_cast<T*>(w->allocate(w->self, SDSP_KIND_SCRATCH, count, sizeof(T), w->level, 0));
}

// Writes (mode 0) or adds (mode 1) n samples; mode 2 leaves out alone.
void emit(float* out, const float* src, int n, int mode);

// One call of a filter that keeps its input history: the n new samples go
// after the `keep` samples kept from before, kernel(history, y) computes
// `outputs` samples into y (the caller's output in mode 0, the work
// buffer in mode 1, which is then added), and the last `keep` samples move to
// the front for the next call. The caller handles mode 2.
template<typename Kernel>
void run_on_history(float* history, int keep, const float* in, int n, float* out, float* work, int outputs,
    int mode, Kernel kernel)
{
    std::memmove(history + keep, in, static_cast<size_t>(n) * sizeof(float));
    kernel(history, mode == SDSP_MODE_WRITE ? out : work);
    if (mode == SDSP_MODE_ADD) {
        emit(out, work, outputs, SDSP_MODE_ADD);
    }
    std::memmove(history, history + n, static_cast<size_t>(keep) * sizeof(float));
}

} // namespace sdsp_internal
