/* Registry introspection for the tests. */
#ifndef ZC_STATUS_INTERNAL_H
#define ZC_STATUS_INTERNAL_H

#include "zcore/zc_status.h"

ZC__BEGIN_DECLS

size_t ZC__status_registered_range_count(void);

ZC__END_DECLS

#endif
