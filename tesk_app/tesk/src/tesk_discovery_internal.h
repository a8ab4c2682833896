/* Discovery's records and its packet codec, shared by its source files, the
 * fuzz target and the tests. */
#ifndef TESK_DISCOVERY_INTERNAL_H
#define TESK_DISCOVERY_INTERNAL_H

#include "tesk/tesk_discovery.h"
#include "zcore/zc_dict.h"
#include "zcore/zc_guid.h"
#include "zcore/zc_list.h"

#include <netinet/in.h>

ZC__BEGIN_DECLS

/* How long a query waits for responses. */
#define TESK__DISCOVERY_TRANSACTION_LIFETIME_MS 10000
/* Slow destinations go out one per this many milliseconds. */
#define TESK__DISCOVERY_SLOW_SEND_INTERVAL_MS 15
#define TESK__DISCOVERY_MULTICAST_TTL 2

#define TESK__DISCOVERY_KEY_TID "_tid"
#define TESK__DISCOVERY_KEY_REPLYADDR "_replyaddr"
#define TESK__DISCOVERY_KEY_REPLYPORT "_replyport"

/* A record's key is at most this long; a value length of
 * TESK__DISCOVERY_NULL_VALUE marks a key without value, which has no
 * value bytes. */
#define TESK__DISCOVERY_MAX_KEY_LEN 255
#define TESK__DISCOVERY_MAX_VALUE_LEN 65534
#define TESK__DISCOVERY_NULL_VALUE 65535
/* Magic, version and type. */
#define TESK__DISCOVERY_HEADER_SIZE 6
#define TESK__DISCOVERY_VERSION 2

typedef enum DiscoveryMessageType {
    QUERY_MESSAGE = 0,
    RESPONSE_MESSAGE = 1,
} DiscoveryMessageType;

struct TESK__DiscoveryMessage {
    ZC__Allocator* alloc;
    DiscoveryMessageType type;
    struct sockaddr_storage source_addr;
    struct sockaddr_storage dest_addr;
    ZC__Guid transactionid;
    ZC__Dict values; /* owned text keys; owned text values, NULL for a received null */
};

/* One UDP handle of discovery and what its callbacks need. */
typedef struct DiscoverySocket {
    uv_udp_t handle;
    TESK__Discovery* discovery;
    char iface[INET_ADDRSTRLEN]; /* the interface address, for logs; empty for the unicast pair */
} DiscoverySocket;

struct TESK__Discovery {
    ZC__Allocator* alloc;
    TESK__Log* log;
    uv_loop_t* loop;
    DiscoverySocket* unicast_recv;
    DiscoverySocket* unicast_send;
    bool is_running;
    int start_seq;
    ZC__List broadcast_ops; /* BroadcastOp */
    ZC__List message_cbs; /* ZC__CallbackRecord */
    ZC__List pending_transactions; /* PendingTransaction */
    ZC__List multicast_recv_interfaces; /* DiscoverySocket */
    ZC__List multicast_send_interfaces; /* DiscoverySocket */
    DiscoverySocket* localhost_send_sock;
    /* Its port (network order; 0 when unknown): our own re-sent copies
     * come back from it and are not answered again. */
    uint16_t localhost_send_port;

    /* This host's IPv4 addresses at start (network byte order): a reply
     * address is taken only from a datagram sent from one of them or from
     * loopback. */
    uint32_t* local_addrs;
    size_t local_addr_count;
    /* TESK__DISCOVERY_TRANSACTION_LIFETIME_MS; tests shorten it. */
    uint64_t transaction_lifetime_ms;
    /* Sockets, broadcasts, transactions and single sends whose handles
     * are not yet closed; a deleted discovery is freed when none is left. */
    int outstanding;
    bool deleted;
};

typedef enum BroadcastOpState {
    STATE_FAST_SEND = 0,
    STATE_SLOW_SEND = 1,
    STATE_SLOW_SEND_TIMER_WAIT = 2,
} BroadcastOpState;

/* One packet on its way to every destination: the next destination's
 * datagrams go out once the previous one's have completed. */
typedef struct BroadcastOp {
    TESK__Discovery* discovery;
    BroadcastOpState state;
    uint8_t buf[TESK__DISCOVERY_PACKET_MAX_SIZE];
    size_t len;
    int sends_active;
    bool timer_active;
    uv_timer_t timer;
    int start_seq;
    ZC__List slow_ips; /* IPv4 addresses in network byte order, as pointers */
    ZC__List fast_ips;
    bool dispose_deferred;
} BroadcastOp;

typedef struct BroadcastSend {
    uv_udp_send_t req;
    BroadcastOp* op;
} BroadcastSend;

typedef struct PendingTransaction {
    TESK__Discovery* discovery;
    TESK__DiscoveryMessageCallback cb;
    void* userdata;
    ZC__Guid transactionid;
    uv_timer_t timer;
} PendingTransaction;

/* Sets how long queries started from now on wait for responses. */
void TESK__discovery_set_transaction_lifetime(TESK__Discovery* discovery, uint64_t milliseconds);

/* Writes the message's records after the header into buf. 0 with the
 * packet's length, TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE for a key
 * or value too long to encode, TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE
 * when the records do not fit. */
ZC__Status TESK__discovery_serialize_packet(const TESK__DiscoveryMessage* message,
    uint8_t buf[TESK__DISCOVERY_PACKET_MAX_SIZE], size_t* out_len) ZC__MUST_CHECK;

typedef enum DiscoveryPacketVerdict {
    /* Nothing usable: a wrong header, a record past the end, keys the
     * dictionary cannot hold, or no memory. No message is returned. */
    DISCOVERY_PACKET_DROPPED,
    /* A message whose transaction id is not a GUID: it may be re-sent on
     * loopback but is not dispatched. */
    DISCOVERY_PACKET_BAD,
    DISCOVERY_PACKET_GOOD,
} DiscoveryPacketVerdict;

/* Reads one datagram from sender, logging why it is dropped. The message
 * (for BAD and GOOD) is the caller's to delete; *out_resend tells whether
 * it is a query to re-send on the loopback group. sender_is_local: the
 * datagram came from loopback or from one of this host's addresses, which
 * is what lets "_replyaddr" move the answers elsewhere. */
DiscoveryPacketVerdict TESK__discovery_read_packet(ZC__Allocator* allocator, TESK__Log* log,
    const uint8_t* data, size_t length, const struct sockaddr_in* sender, bool sender_is_local,
    TESK__DiscoveryMessage** out_message, bool* out_resend);

ZC__END_DECLS

#endif
