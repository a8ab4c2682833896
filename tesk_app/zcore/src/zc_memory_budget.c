/*
 * Keeps a shared count of bytes in use against a limit, without a lock. Callers take bytes before
 * using memory and give the same number back afterwards; the budget itself allocates nothing for
 * them. Both numbers are atomics, so takes, gives and limit changes may come from several threads.
 */
#include "zcore/zc_memory_budget.h"

#include <stdatomic.h>

struct ZC__MemoryBudget {
    ZC__Allocator* alloc;
    _Atomic size_t used;
    _Atomic size_t limit;
};

ZC__MemoryBudget* ZC__memory_budget_new(ZC__Allocator* allocator, size_t limit)
{
    allocator = ZC__allocator_default(allocator);
    ZC__MemoryBudget* self = ZC__new0(allocator, ZC__MemoryBudget, 1);
    if (self != NULL) {
        self->alloc = allocator;
        atomic_init(&self->used, 0);
        atomic_init(&self->limit, limit);
    }
    return self;
}

void ZC__memory_budget_delete(ZC__MemoryBudget* self)
{
    if (self != NULL) {
        ZC__ASSERT(atomic_load(&self->used) == 0);
        ZC__free(self->alloc, self);
    }
}

void ZC__memory_budget_set_limit(ZC__MemoryBudget* self, size_t limit)
{
    atomic_store(&self->limit, limit);
}

bool ZC__memory_budget_take(ZC__MemoryBudget* self, size_t bytes, bool enforce)
{
    /* An unenforced take can push used past the limit; enforced takes are then refused until
       enough has been given back. */
    if (!enforce) {
        atomic_fetch_add(&self->used, bytes);
        return true;
    }
    size_t limit = atomic_load(&self->limit);
    size_t used = atomic_load(&self->used);
    do {
        /* With limit 100 and used 90, 10 more bytes fit and 11 do not. Testing used > limit first
           keeps the subtraction from wrapping, and subtracting avoids an overflow in used + bytes.
           A failed exchange reloads used, so the test is repeated on the fresh value. */
        if (used > limit || bytes > limit - used) {
            return false;
        }
    } while (!atomic_compare_exchange_weak(&self->used, &used, used + bytes));
    return true;
}

void ZC__memory_budget_give(ZC__MemoryBudget* self, size_t bytes)
{
    /* Giving back more than was taken would wrap the unsigned count to a huge value. */
    atomic_fetch_sub(&self->used, bytes);
}

size_t ZC__memory_budget_used(const ZC__MemoryBudget* self)
{
    return atomic_load(&((ZC__MemoryBudget*)self)->used);
}

bool ZC__memory_budget_is_exceeded(const ZC__MemoryBudget* self)
{
    return ZC__memory_budget_used(self) > atomic_load(&((ZC__MemoryBudget*)self)->limit);
}
