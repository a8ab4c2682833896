// A ZC__Allocator that counts its allocations and frees, for tests that
// check who allocates when. The allocator callbacks carry no user data, so
// the counters are process-wide.
#pragma once

#include "zcore/zc_allocator.h"

#include <atomic>
#include <cstdlib>

namespace zctest {

struct AllocationCounts {
    long allocs;
    long frees;
    long live;
};

inline std::atomic<long> g_allocs {0};
inline std::atomic<long> g_frees {0};
// When positive, the allocation with this number (counting from 1 after
// failAllocation) returns NULL.
inline std::atomic<long> g_fail_at {0};

inline void* countingAlloc(size_t bytes)
{
    long n = ++g_allocs;
    long fail = g_fail_at.load();
    if (fail > 0 && n == fail) {
        --g_allocs;
        g_fail_at = 0;
        return nullptr;
    }
    return std::malloc(bytes);
}

inline void countingFree(void* ptr)
{
    if (ptr) {
        ++g_frees;
    }
    std::free(ptr);
}

inline ZC__Allocator* countingAllocator()
{
    static ZC__Allocator allocator {countingAlloc, countingFree};
    return &allocator;
}

inline AllocationCounts counts()
{
    long a = g_allocs.load();
    long f = g_frees.load();
    return {a, f, a - f};
}

// Makes the n-th allocation from now on fail.
inline void failAllocation(long n)
{
    g_fail_at = g_allocs.load() + n;
}

inline void disarmFailure()
{
    g_fail_at = 0;
}

} // namespace zctest
