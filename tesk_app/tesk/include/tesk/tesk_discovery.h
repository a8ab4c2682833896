/* tesk_discovery: finding and being found on the LAN with "SOOD" packets.
 *
 * A packet is a query or a response carrying text key/value pairs; it
 * travels in one UDP datagram on port 9003, to the multicast group
 * 239.255.90.90, to the host itself and to each attached subnet's
 * broadcast address. The discovery object owns the sockets (a receive and
 * a send socket per IPv4 interface address, and a unicast pair), answers
 * nothing by itself: received queries go to the message callbacks, and
 * responses to the query that asked for them, within a 10 s window.
 *
 * Everything here runs on the loop given to TESK__discovery_new. */
#ifndef TESK_DISCOVERY_H
#define TESK_DISCOVERY_H

#include "tesk/tesk_log.h"
#include "zcore/zc_string.h"

#include <sys/socket.h>
#include <uv.h>

ZC__BEGIN_DECLS

#define TESK__DISCOVERY_PORT 9003
#define TESK__MULTICAST_ADDR "239.255.90.90"
#define TESK__DISCOVERY_PACKET_MAX_SIZE 4096

typedef struct TESK__Discovery TESK__Discovery;
typedef struct TESK__DiscoveryMessage TESK__DiscoveryMessage;

/* Called on the loop for a received query (message callbacks) or for a
 * response to a pending query (query callbacks). The message is deleted
 * when the callback returns: copy what is needed later. A callback may
 * remove its own registration, but must not delete the discovery. */
typedef void (*TESK__DiscoveryMessageCallback)(
    TESK__Discovery* discovery, TESK__DiscoveryMessage* message, void* userdata);

/* A stopped discovery with no callbacks; ZC__STATUS_OUT_OF_MEMORY when it
 * cannot be allocated. The log is the caller's and may be NULL. */
ZC__Status TESK__discovery_new(ZC__Allocator* allocator, TESK__Log* log, uv_loop_t* loop,
    TESK__Discovery** out_discovery) ZC__MUST_CHECK;
/* Opens every socket; an interface whose sockets cannot be set up is left
 * out. TESK__DISCOVERY_START_STATUS_ALREADY_RUNNING, or
 * TESK__DISCOVERY_STATUS_NETWORK_ERROR when the interface list or a unicast
 * socket cannot be had (nothing is left open then). */
ZC__Status TESK__discovery_start(TESK__Discovery* discovery) ZC__MUST_CHECK;
/* Closes every socket and cancels the broadcasts under way;
 * TESK__DISCOVERY_STOP_STATUS_NOT_RUNNING when stopped. Pending queries
 * keep their window. */
ZC__Status TESK__discovery_stop(TESK__Discovery* discovery) ZC__MUST_CHECK;
/* Stops, then releases everything once the loop has closed the handles
 * still busy (so the loop must run once more when any were). NULL does
 * nothing. */
void TESK__discovery_delete(TESK__Discovery* discovery);

/* Only while running. Each puts "_tid" into the message and sends it.
 * Query and broadcast send to every destination and return 0,
 * ZC__STATUS_OUT_OF_MEMORY, TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE,
 * TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE, or
 * ZC__STATUS_UNEXPECTED_ERROR when the interface list cannot be read. With
 * a callback, a query passes it every response with its transaction id
 * that arrives within 10 s. */
ZC__Status TESK__discovery_query(TESK__Discovery* discovery, TESK__DiscoveryMessage* message,
    TESK__DiscoveryMessageCallback callback, void* userdata) ZC__MUST_CHECK;
ZC__Status TESK__discovery_broadcast(
    TESK__Discovery* discovery, TESK__DiscoveryMessage* message) ZC__MUST_CHECK;
/* Sends the response once to its destination; the same statuses but the
 * last. */
ZC__Status TESK__discovery_respond(
    TESK__Discovery* discovery, TESK__DiscoveryMessage* response) ZC__MUST_CHECK;

/* Received queries go to every callback in the order of registration. */
ZC__Status TESK__discovery_add_message_callback(
    TESK__Discovery* discovery, TESK__DiscoveryMessageCallback callback, void* userdata) ZC__MUST_CHECK;
/* Removes the first registration of the pair; false when there was none. */
bool TESK__discovery_remove_message_callback(
    TESK__Discovery* discovery, TESK__DiscoveryMessageCallback callback, void* userdata);

/* An empty query with a random transaction id. */
ZC__Status TESK__discovery_message_new(
    ZC__Allocator* allocator, TESK__DiscoveryMessage** out_message) ZC__MUST_CHECK;
/* An empty response with the query's transaction id, addressed to where
 * the query asked its answers to go. */
ZC__Status TESK__discovery_message_new_response(ZC__Allocator* allocator, const TESK__DiscoveryMessage* query,
    TESK__DiscoveryMessage** out_message) ZC__MUST_CHECK;
/* Stores copies, replacing the key's old value; a NULL value removes the
 * key. 0, or ZC__STATUS_OUT_OF_MEMORY. */
ZC__Status TESK__discovery_message_set(
    TESK__DiscoveryMessage* message, const char* key, const char* value) ZC__MUST_CHECK;
/* NULL when the key is absent or has no value. */
const char* TESK__discovery_message_get(const TESK__DiscoveryMessage* message, const char* key);
/* For a received message, where answers go: the sender, or the address a
 * reply key named. */
const struct sockaddr_storage* TESK__discovery_message_get_source_addr(const TESK__DiscoveryMessage* message);
/* For a response, where it is sent. */
const struct sockaddr_storage* TESK__discovery_message_get_dest_addr(const TESK__DiscoveryMessage* message);
/* Appends a readable form for logs. */
void TESK__discovery_message_append_to_string(const TESK__DiscoveryMessage* message, ZC__String* out);
void TESK__discovery_message_delete(TESK__DiscoveryMessage* message);

ZC__END_DECLS

#endif
