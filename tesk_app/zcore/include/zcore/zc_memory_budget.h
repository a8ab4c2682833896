/* zc_memory_budget: one limit on the bytes several owners hold together.
 *
 * Each owner still keeps its own count and cap; the budget only adds up
 * what they all hold, so that many owners each within their own cap cannot
 * together take the machine's memory. Any thread; lock-free. */
#ifndef ZC_MEMORY_BUDGET_H
#define ZC_MEMORY_BUDGET_H

#include "zcore/zc_allocator.h"

ZC__BEGIN_DECLS

typedef struct ZC__MemoryBudget ZC__MemoryBudget;

/* NULL when out of memory. */
ZC__MemoryBudget* ZC__memory_budget_new(ZC__Allocator* allocator, size_t limit);
/* Nothing may be counted against it any more. NULL does nothing. */
void ZC__memory_budget_delete(ZC__MemoryBudget* self);
void ZC__memory_budget_set_limit(ZC__MemoryBudget* self, size_t limit);
/* Counts bytes more. With enforce, refuses (false, nothing counted) when
 * they would take the total past the limit; without, always counts them
 * (for allocations that must not fail). */
bool ZC__memory_budget_take(ZC__MemoryBudget* self, size_t bytes, bool enforce);
/* Counts bytes less; they must have been taken. */
void ZC__memory_budget_give(ZC__MemoryBudget* self, size_t bytes);
size_t ZC__memory_budget_used(const ZC__MemoryBudget* self);
/* True while the total is past the limit (counted without enforce). */
bool ZC__memory_budget_is_exceeded(const ZC__MemoryBudget* self);

ZC__END_DECLS

#endif
