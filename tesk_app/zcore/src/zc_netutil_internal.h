/* The network-change watcher's datagram check, for the tests. */
#ifndef ZC_NETUTIL_INTERNAL_H
#define ZC_NETUTIL_INTERNAL_H

#include "zcore/zc_netutil.h"

ZC__BEGIN_DECLS

/* Multicast groups of the watch: RTMGRP_LINK | RTMGRP_IPV4_IFADDR. */
#define ZC__NETWORKSTATUS_GROUPS 17u
/* Bytes read from the routing socket at a time. */
#define ZC__NETWORKSTATUS_RECV_SIZE 4096

/* True when one of the routing messages in the datagram adds or removes a
 * link or an address. Reads only within length. */
bool ZC__netlink_datagram_reports_change(const uint8_t* data, size_t length);

ZC__END_DECLS

#endif
