/* The part that the four plugin listener lists share: each list is an
 * allocator, a mutex and a ZC__List of (callback, user data) records, and
 * only the callback's type and argument differ. The typed functions of each
 * kind pass their fields here. */
#ifndef TESK_LISTENERS_H
#define TESK_LISTENERS_H

#include "zcore/zc_callback_list.h"

#include <uv.h>

ZC__BEGIN_DECLS

/* Calls one listener with its real callback type. */
typedef void (*TESK__ListenerCall)(ZC__GenericCallback cb, void* userdata, void* argument);

ZC__Status TESK__listeners_init(
    ZC__Allocator** alloc, uv_mutex_t* lock, ZC__List* listeners, ZC__Allocator* allocator) ZC__MUST_CHECK;
ZC__Status TESK__listeners_add(
    uv_mutex_t* lock, ZC__List* listeners, ZC__GenericCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__listeners_remove(
    uv_mutex_t* lock, ZC__List* listeners, ZC__GenericCallback cb, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__listeners_invoke(
    uv_mutex_t* lock, ZC__List* listeners, TESK__ListenerCall call, void* argument) ZC__MUST_CHECK;
void TESK__listeners_destroy(uv_mutex_t* lock, ZC__List* listeners);

/* Defines the five typed functions of one kind of list: prefix_init, _add,
 * _remove, _invoke and _destroy, for list type List whose callbacks have
 * type Callback and take an argument of type Argument. The arguments are
 * types, which cannot be parenthesised. */
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TESK__DEFINE_LISTENER_LIST(prefix, List, Callback, Argument)                                         \
    ZC__Status prefix##_init(List* list, ZC__Allocator* allocator)                                           \
    {                                                                                                        \
        return TESK__listeners_init(&list->alloc, &list->lock, &list->listeners, allocator);                 \
    }                                                                                                        \
    ZC__Status prefix##_add(List* list, Callback cb, void* userdata)                                         \
    {                                                                                                        \
        return TESK__listeners_add(&list->lock, &list->listeners, (ZC__GenericCallback)cb, userdata);        \
    }                                                                                                        \
    ZC__Status prefix##_remove(List* list, Callback cb, void* userdata)                                      \
    {                                                                                                        \
        return TESK__listeners_remove(&list->lock, &list->listeners, (ZC__GenericCallback)cb, userdata);     \
    }                                                                                                        \
    static void prefix##_call(ZC__GenericCallback cb, void* userdata, void* argument)                        \
    {                                                                                                        \
        ((Callback)cb)(userdata, (Argument)argument);                                                        \
    }                                                                                                        \
    ZC__Status prefix##_invoke(List* list, Argument argument)                                                \
    {                                                                                                        \
        return TESK__listeners_invoke(&list->lock, &list->listeners, prefix##_call, (void*)argument);        \
    }                                                                                                        \
    void prefix##_destroy(List* list)                                                                        \
    {                                                                                                        \
        TESK__listeners_destroy(&list->lock, &list->listeners);                                              \
    }
// NOLINTEND(bugprone-macro-parentheses)

ZC__END_DECLS

#endif
