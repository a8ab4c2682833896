/* zc_status: the SDK's integer status codes and the registry of their names.
 *
 * 0 is success, codes below 1000 are failures any module can have, and each
 * module owns a range of 1000 whose names its own function supplies. The
 * numbers stay inside the process; their names reach log lines, script
 * errors and control answers. */
#ifndef ZC_STATUS_H
#define ZC_STATUS_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

typedef int ZC__Status;

#define ZC__STATUS_SUCCESS 0
#define ZC__STATUS_UNEXPECTED_ERROR 1
#define ZC__STATUS_OUT_OF_MEMORY 2
#define ZC__STATUS_NOT_IMPLEMENTED 3
#define ZC__STATUS_NOT_SUPPORTED 4
#define ZC__STATUS_INVALID_ARGUMENT 5
#define ZC__STATUS_CANCELED 6
#define ZC__STATUS_NOT_FOUND 7

#define ZC__STATUS_GENERIC_MAX 999
/* Ranges of an application's own start here. */
#define ZC__USER_STATUS_BASE 10000000

#define ZC__STATUS_IS_SUCCESS(status) ((status) == ZC__STATUS_SUCCESS)
#define ZC__STATUS_IS_GENERIC(status) ((status) < ZC__STATUS_GENERIC_MAX)

/* A module's name function: the name of a defined code of its range, NULL
 * for a code of the range that has no name. */
typedef const char* (*ZC__StatusToString)(ZC__Status status);

/* Drops a status on purpose; the caller says why beside it. GCC keeps
 * warning about a result of a ZC__MUST_CHECK function even when it is cast
 * to void, so a deliberate discard goes through here. */
static inline void ZC__status_ignore(ZC__Status status)
{
    (void)status;
}

/* Registers [min, max] with its name function; a name function that is
 * already registered is not added again. */
void ZC__status_register(ZC__Status min, ZC__Status max, ZC__StatusToString fn);

/* The code's name. A code nobody names gives "unknown status N", held in a
 * buffer of the calling thread that the next such call overwrites. */
const char* ZC__status_to_string(ZC__Status status);

ZC__END_DECLS

#endif
