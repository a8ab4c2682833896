/* zc_netutil: network helpers of the core library. */
#ifndef ZC_NETUTIL_H
#define ZC_NETUTIL_H

#include "zcore/zc_base.h"

#include <sys/socket.h>

ZC__BEGIN_DECLS

#define ZC__MAX_ADDR_LEN 128

/* "address:port" for IPv4 and IPv6 (no brackets), "unknown" for any other
 * family; buffer holds ZC__MAX_ADDR_LEN bytes. */
void ZC__sockaddr_to_string(const struct sockaddr* addr, char buffer[ZC__MAX_ADDR_LEN]);

ZC__END_DECLS

#endif
