/* zc_callback_list: (callback, user data) registrations kept in a ZC__List.
 *
 * The logs and the plugins' listener lists all keep such pairs in the order
 * added, identify a registration by the pair, and call them under their own
 * lock; these functions are that common part. They take no lock: the owner
 * holds its own around them. Callbacks are stored as a generic function
 * pointer and cast back to their real type by the owner before the call. */
#ifndef ZC_CALLBACK_LIST_H
#define ZC_CALLBACK_LIST_H

#include "zcore/zc_list.h"
#include "zcore/zc_status.h"

ZC__BEGIN_DECLS

typedef void (*ZC__GenericCallback)(void);

typedef struct ZC__CallbackRecord {
    ZC__GenericCallback cb;
    void* userdata;
} ZC__CallbackRecord;

/* Appends a registration (the same pair may be added twice); 0 or
 * ZC__STATUS_OUT_OF_MEMORY. */
ZC__Status ZC__callback_list_add(ZC__List* list, ZC__GenericCallback cb, void* userdata) ZC__MUST_CHECK;
/* Removes the first registration of the pair; false when there was none. */
bool ZC__callback_list_remove(ZC__List* list, ZC__GenericCallback cb, void* userdata);
/* Removes every registration; the list stays usable. */
void ZC__callback_list_clear(ZC__List* list);

ZC__END_DECLS

#endif
