/* zc_list: a doubly linked list of void* elements.
 *
 * The list never owns its elements; it allocates and frees only its nodes,
 * through the allocator given to ZC__list_init. The record is the caller's:
 * initialise it in place, destroy it when done. */
#ifndef ZC_LIST_H
#define ZC_LIST_H

#include "zcore/zc_allocator.h"

ZC__BEGIN_DECLS

typedef struct ZC__ListNode {
    struct ZC__ListNode* next;
    struct ZC__ListNode* prev;
    void* data;
} ZC__ListNode;

typedef struct ZC__List {
    ZC__ListNode* head;
    ZC__ListNode* tail;
    size_t length;
    ZC__Allocator* allocator;
} ZC__List;

/* A position in a list; the end is NULL. */
typedef ZC__ListNode* ZC__ListIter;

/* Each callback gets the element first and the caller's user data second. */
typedef bool (*ZC__ListForeachCallback)(void* data, void* userdata); /* true stops */
typedef void* (*ZC__ListMapCallback)(void* data, void* userdata);
typedef bool (*ZC__ListPredicateCallback)(void* data, void* userdata);
typedef void (*ZC__ListDestroyNodeCallback)(void* data, void* userdata);

static inline ZC__ListIter ZC__list_begin(const ZC__List* self)
{
    ZC__ASSERT(self != NULL);
    return self->head;
}

static inline ZC__ListIter ZC__list_end(const ZC__List* self)
{
    (void)self;
    return NULL; // NOLINT(modernize-use-nullptr): a C header
}

static inline ZC__ListIter ZC__listiter_next(ZC__ListIter iter)
{
    ZC__ASSERT(iter);
    return iter->next;
}

static inline void* ZC__listiter_data(ZC__ListIter iter)
{
    ZC__ASSERT(iter);
    return iter->data;
}

void ZC__list_init(ZC__List* self, ZC__Allocator* allocator);
/* Frees every node, empties the list and clears its allocator. */
void ZC__list_destroy(ZC__List* self);

/* The adding functions return false when a node cannot be allocated; the
 * list is then unchanged. */
bool ZC__list_push(ZC__List* self, void* data);
bool ZC__list_prepend(ZC__List* self, void* data);
/* Before iter; at the end when iter is the end. */
bool ZC__list_insert_before(ZC__List* self, ZC__ListIter iter, void* data);
/* After iter; at the head when iter is the end. */
bool ZC__list_insert_after(ZC__List* self, ZC__ListIter iter, void* data);

bool ZC__list_pop_full(ZC__List* self, void** out_data);
bool ZC__list_shift_full(ZC__List* self, void** out_data);
void* ZC__list_pop(ZC__List* self);
void* ZC__list_shift(ZC__List* self);

void ZC__list_remove(ZC__List* self, ZC__ListIter iter);
bool ZC__list_remove_by_data(ZC__List* self, void* data);
ZC__ListIter ZC__list_find(const ZC__List* self, const void* data);
void* ZC__list_get_nth_data(const ZC__List* self, size_t n);

/* The callback may remove the element it is given. */
void ZC__list_foreach(ZC__List* self, ZC__ListForeachCallback callback, void* userdata);
/* Calls the callback (when not NULL) on each element and frees every node;
 * the list stays usable. */
void ZC__list_foreach_remove(ZC__List* self, ZC__ListDestroyNodeCallback callback, void* userdata);
/* The same, and clears the allocator as ZC__list_destroy does. */
void ZC__list_foreach_destroy(ZC__List* self, ZC__ListDestroyNodeCallback callback, void* userdata);

void ZC__list_reverse(ZC__List* self);
bool ZC__list_contains(const ZC__List* self, ZC__ListPredicateCallback predicate, void* userdata);
void ZC__list_map(ZC__List* self, ZC__ListMapCallback map, void* userdata);
/* Keeps the elements for which the predicate holds. */
void ZC__list_filter(ZC__List* self, ZC__ListPredicateCallback predicate, void* userdata);

/* Append to out_list; false when a node could not be allocated. */
bool ZC__list_copy(const ZC__List* self, ZC__List* out_list);
bool ZC__list_map_copy(const ZC__List* self, ZC__List* out_list, ZC__ListMapCallback map, void* userdata);
bool ZC__list_filter_copy(
    const ZC__List* self, ZC__List* out_list, ZC__ListPredicateCallback predicate, void* userdata);

ZC__END_DECLS

#endif
