/* tesk_base: the SDK's version and its one-time static initialisation. */
#ifndef TESK_BASE_H
#define TESK_BASE_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

#define TESK__VERSION "1.1.37"
#define TESK__PROTOCOL_VERSION 3

/* Registers the status-code ranges of every SDK module so that
 * ZC__status_to_string names their codes. Safe to call any number of
 * times from any thread. */
void TESK__static_init(void);

ZC__END_DECLS

#endif
