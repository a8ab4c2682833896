/*
 * A doubly linked list of data pointers that owns its nodes but not what they point to. Insertions
 * go through link_between, which allocates a node and keeps head, tail and length in step; single
 * removals go through ZC__list_remove, and emptying the list through free_nodes. An iterator is
 * simply a node pointer, valid until that node is removed. Data that needs freeing is handed to a
 * callback or released by the caller.
 */
#include "zcore/zc_list.h"

void ZC__list_init(ZC__List* self, ZC__Allocator* allocator)
{
    ZC__ASSERT(self != NULL);
    self->head = NULL;
    self->tail = NULL;
    self->length = 0;
    self->allocator = ZC__allocator_default(allocator);
}

/* The list is reset only after the walk, so head still points to freed nodes meanwhile and the
   callback must not touch the list. */
static void free_nodes(ZC__List* self, ZC__ListDestroyNodeCallback callback, void* userdata)
{
    ZC__ListNode* node = self->head;
    while (node) {
        ZC__ListNode* next = node->next;
        if (callback) {
            callback(node->data, userdata);
        }
        ZC__allocator_free(self->allocator, node);
        node = next;
    }
    self->head = NULL;
    self->tail = NULL;
    self->length = 0;
}

/* Frees the nodes alone; the data stays with the caller. */
void ZC__list_destroy(ZC__List* self)
{
    ZC__list_foreach_destroy(self, NULL, NULL);
}

void ZC__list_foreach_remove(ZC__List* self, ZC__ListDestroyNodeCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    free_nodes(self, callback, userdata);
}

void ZC__list_foreach_destroy(ZC__List* self, ZC__ListDestroyNodeCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    free_nodes(self, callback, userdata);
    /* ZC__list_foreach_remove keeps the allocator and leaves the list ready for use; after this
       one, call ZC__list_init before using the list again. */
    self->allocator = NULL;
}

/* Links a new node between prev and next (either may be NULL at the ends). */
static bool link_between(ZC__List* self, ZC__ListNode* prev, ZC__ListNode* next, void* data)
{
    /* Allocated before a link changes, so a failure leaves the list intact. */
    ZC__ListNode* node = ZC__new(self->allocator, ZC__ListNode, 1);
    if (!node) {
        return false;
    }
    node->data = data;
    node->prev = prev;
    node->next = next;
    /* Without a prev the node is the new head, and without a next the new tail; in an empty list
       it becomes both. */
    if (prev) {
        prev->next = node;
    } else {
        self->head = node;
    }
    if (next) {
        next->prev = node;
    } else {
        self->tail = node;
    }
    self->length++;
    return true;
}

bool ZC__list_push(ZC__List* self, void* data)
{
    ZC__ASSERT(self != NULL);
    return link_between(self, self->tail, NULL, data);
}

bool ZC__list_prepend(ZC__List* self, void* data)
{
    ZC__ASSERT(self != NULL);
    return link_between(self, NULL, self->head, data);
}

bool ZC__list_insert_before(ZC__List* self, ZC__ListIter iter, void* data)
{
    ZC__ASSERT(self != NULL);
    /* A NULL iterator stands for the position past the last node, so inserting before it appends. */
    if (!iter) {
        return ZC__list_push(self, data);
    }
    return link_between(self, iter->prev, iter, data);
}

bool ZC__list_insert_after(ZC__List* self, ZC__ListIter iter, void* data)
{
    ZC__ASSERT(self != NULL);
    /* Here NULL stands for the position ahead of the first node, so inserting after it prepends. */
    if (!iter) {
        return ZC__list_prepend(self, data);
    }
    return link_between(self, iter, iter->next, data);
}

/* iter must be a node of this very list, since head, tail and length are adjusted on self. It is
   freed here, so read its next or data beforehand. */
void ZC__list_remove(ZC__List* self, ZC__ListIter iter)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(iter);
    if (iter->prev) {
        iter->prev->next = iter->next;
    } else {
        self->head = iter->next;
    }
    if (iter->next) {
        iter->next->prev = iter->prev;
    } else {
        self->tail = iter->prev;
    }
    self->length--;
    ZC__allocator_free(self->allocator, iter);
}

static bool take(ZC__List* self, ZC__ListNode* node, void** out_data)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out_data != NULL);
    if (!node) {
        *out_data = NULL;
        return false;
    }
    *out_data = node->data;
    /* The data had to be copied out first, because this frees the node. */
    ZC__list_remove(self, node);
    return true;
}

bool ZC__list_pop_full(ZC__List* self, void** out_data)
{
    ZC__ASSERT(self != NULL);
    return take(self, self->tail, out_data);
}

bool ZC__list_shift_full(ZC__List* self, void** out_data)
{
    ZC__ASSERT(self != NULL);
    return take(self, self->head, out_data);
}

/* Returns NULL for an empty list and for a stored NULL alike; ZC__list_pop_full tells them apart. */
void* ZC__list_pop(ZC__List* self)
{
    void* data;
    ZC__list_pop_full(self, &data);
    return data;
}

void* ZC__list_shift(ZC__List* self)
{
    void* data;
    ZC__list_shift_full(self, &data);
    return data;
}

/* Compares pointers, not contents, and returns the first match from the head. */
ZC__ListIter ZC__list_find(const ZC__List* self, const void* data)
{
    ZC__ASSERT(self != NULL);
    for (ZC__ListNode* node = self->head; node; node = node->next) {
        if (node->data == data) {
            return node;
        }
    }
    return NULL;
}

/* Removes one node only, even if the same pointer was added several times. */
bool ZC__list_remove_by_data(ZC__List* self, void* data)
{
    ZC__ListIter iter = ZC__list_find(self, data);
    if (!iter) {
        return false;
    }
    ZC__list_remove(self, iter);
    return true;
}

/* Counts from 0 at the head; an n past the end gives NULL. */
void* ZC__list_get_nth_data(const ZC__List* self, size_t n)
{
    ZC__ASSERT(self != NULL);
    ZC__ListNode* node = self->head;
    for (size_t i = 0; node && i < n; i++) {
        node = node->next;
    }
    return node ? node->data : NULL;
}

void ZC__list_foreach(ZC__List* self, ZC__ListForeachCallback callback, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ZC__ListNode* node = self->head;
    while (node) {
        /* Fetched first: the callback may remove the node it is given. */
        ZC__ListNode* next = node->next;
        /* The callback may remove its own node but not the one after it, which is already held in
           next. Returning true ends the walk. */
        if (callback(node->data, userdata)) {
            return;
        }
        node = next;
    }
}

/* Swaps the two links of each node, then head and tail: A B C becomes C B A. No node is moved or
   freed, so iterators stay valid. */
void ZC__list_reverse(ZC__List* self)
{
    ZC__ASSERT(self != NULL);
    ZC__ListNode* node = self->head;
    while (node) {
        /* Saved because the next line overwrites the way forward. */
        ZC__ListNode* next = node->next;
        node->next = node->prev;
        node->prev = next;
        node = next;
    }
    ZC__ListNode* head = self->head;
    self->head = self->tail;
    self->tail = head;
}

bool ZC__list_contains(const ZC__List* self, ZC__ListPredicateCallback predicate, void* userdata)
{
    ZC__ASSERT(self != NULL);
    for (ZC__ListNode* node = self->head; node; node = node->next) {
        if (predicate(node->data, userdata)) {
            return true;
        }
    }
    return false;
}

void ZC__list_map(ZC__List* self, ZC__ListMapCallback map, void* userdata)
{
    ZC__ASSERT(self != NULL);
    for (ZC__ListNode* node = self->head; node; node = node->next) {
        /* The former pointer is overwritten, not freed; releasing it is up to map. */
        node->data = map(node->data, userdata);
    }
}

/* Keeps the nodes the predicate accepts. The data of dropped nodes is not freed. */
void ZC__list_filter(ZC__List* self, ZC__ListPredicateCallback predicate, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ZC__ListNode* node = self->head;
    while (node) {
        ZC__ListNode* next = node->next;
        if (!predicate(node->data, userdata)) {
            ZC__list_remove(self, node);
        }
        node = next;
    }
}

/* Appends the elements of self that pass the predicate (all without one),
 * mapped when a map is given. */
static bool copy_into(const ZC__List* self, ZC__List* out_list, ZC__ListMapCallback map,
    ZC__ListPredicateCallback predicate, void* userdata)
{
    ZC__ASSERT(self != NULL);
    ZC__ASSERT(out_list != NULL);
    /* out_list must be a different list, or the walk would keep meeting the nodes it appends. */
    for (ZC__ListNode* node = self->head; node; node = node->next) {
        if (predicate && !predicate(node->data, userdata)) {
            continue;
        }
        if (!ZC__list_push(out_list, map ? map(node->data, userdata) : node->data)) {
            /* Elements appended before the failure remain in out_list. */
            return false;
        }
    }
    return true;
}

/* Copies the pointers only, so both lists then refer to the same data. out_list must be
   initialised, and what it already holds is kept. */
bool ZC__list_copy(const ZC__List* self, ZC__List* out_list)
{
    return copy_into(self, out_list, NULL, NULL, NULL);
}

bool ZC__list_map_copy(const ZC__List* self, ZC__List* out_list, ZC__ListMapCallback map, void* userdata)
{
    return copy_into(self, out_list, map, NULL, userdata);
}

bool ZC__list_filter_copy(
    const ZC__List* self, ZC__List* out_list, ZC__ListPredicateCallback predicate, void* userdata)
{
    return copy_into(self, out_list, NULL, predicate, userdata);
}
