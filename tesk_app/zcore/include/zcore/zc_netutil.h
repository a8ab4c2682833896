/* zc_netutil: network helpers of the core library: address text, the
 * network-change watcher and the ARP-table address list. */
#ifndef ZC_NETUTIL_H
#define ZC_NETUTIL_H

#include "zcore/zc_allocator.h"
#include "zcore/zc_status.h"

#include <sys/socket.h>
#include <uv.h>

ZC__BEGIN_DECLS

#define ZC__MAX_ADDR_LEN 128

/* "address:port" for IPv4 and IPv6 (no brackets), "unknown" for any other
 * family; buffer holds ZC__MAX_ADDR_LEN bytes. */
void ZC__sockaddr_to_string(const struct sockaddr* addr, char buffer[ZC__MAX_ADDR_LEN]);

/* How long after a change of links or IPv4 addresses the watcher calls
 * back: a link coming up brings its addresses a moment later, and the
 * device's discovery sockets should see both. */
#define ZC__NETWORKSTATUS_DELAY_MS 2000

typedef struct ZC__NetworkStatus ZC__NetworkStatus;

typedef void (*ZC__NetworkStatusCallback)(void* userdata);

/* Watches the kernel's routing notifications for link and IPv4-address
 * changes on a thread of its own; ZC__NETWORKSTATUS_DELAY_MS after each
 * datagram that reports one, the callback runs on the loop's thread. Call
 * it on the loop's thread or before the loop runs: it adds a wake-up handle
 * to the loop, which keeps the loop running until the watch has ended.
 * NULL allocator: the default one. NULL when the watch cannot be started. */
ZC__NetworkStatus* ZC__networkstatus_begin_watch(
    ZC__Allocator* allocator, uv_loop_t* loop, ZC__NetworkStatusCallback callback, void* userdata);

/* Stops the watcher thread and releases the watcher; any thread may call
 * it, and it returns as soon as the thread has ended. Changes detected
 * before still call back on the loop, and the loop's next turn closes the
 * wake-up handle. */
void ZC__networkstatus_end_watch(ZC__NetworkStatus* watcher);

/* The IPv4 addresses (network byte order) of the ARP table, which this
 * platform does not read: always 0 with no address (count 0, array NULL).
 * A non-empty array would be the caller's to free through the allocator. */
ZC__Status ZC__get_arp_ips(ZC__Allocator* alloc, uint32_t** out_ips, size_t* out_count) ZC__MUST_CHECK;

ZC__END_DECLS

#endif
