/*
 * Formats socket addresses and watches the system for network changes. A watch owns a thread that
 * sleeps in poll on a netlink socket and a stop pipe. A datagram that reports a link or address
 * change becomes a heap-allocated notification, is queued for the loop's thread, and there starts
 * a one-shot timer whose expiry runs the user's callback. Begin and end must be paired, and the
 * loop must keep running after the end for the remaining handles to close and free their memory.
 */
#define _GNU_SOURCE
#include "zcore/zc_netutil.h"

#include "zc_netutil_internal.h"
#include "zcore/zc_log.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void ZC__sockaddr_to_string(const struct sockaddr* addr, char buffer[ZC__MAX_ADDR_LEN])
{
    ZC__ASSERT(addr != NULL);
    char text[INET6_ADDRSTRLEN];
    unsigned port;
    if (addr->sa_family == AF_INET) {
        const struct sockaddr_in* in4 = (const struct sockaddr_in*)addr;
        (void)inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        port = ntohs(in4->sin_port);
    } else if (addr->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
        (void)inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        (void)snprintf(buffer, ZC__MAX_ADDR_LEN, "unknown");
        return;
    }
    (void)snprintf(buffer, ZC__MAX_ADDR_LEN, "%s:%u", text, port);
}

/* --- The network-change watcher -----------------------------------------
 *
 * The watcher thread only reads the routing socket and the stop pipe. What
 * it detects travels to the loop's thread through the relay: a queue under
 * a mutex and a wake-up handle, which is the one libuv call that is safe
 * from another thread. The relay outlives the watcher until the loop has
 * taken the last notification and closed the handle. */

typedef struct ZC__NetworkStatusNotification {
    ZC__Allocator* alloc;
    ZC__NetworkStatusCallback cb;
    void* userdata;
    uv_loop_t* loop;
    /* Embedded in the notification, so the notification may be freed only from this timer's close
       callback. */
    uv_timer_t timer;
    struct ZC__NetworkStatusNotification* next;
} ZC__NetworkStatusNotification;

typedef struct NotificationRelay {
    ZC__Allocator* alloc;
    uv_async_t wakeup;
    uv_mutex_t lock;
    ZC__NetworkStatusNotification* head;
    ZC__NetworkStatusNotification* tail;
    /* Set once the watcher thread has been joined, so nothing is queued after it; guarded by lock,
       like head and tail. */
    bool watcher_ended;
} NotificationRelay;

struct ZC__NetworkStatus {
    ZC__Allocator* alloc;
    int sock;
    int pipe_read_fd;
    int pipe_write_fd;
    uv_thread_t tid;
    uv_loop_t* loop;
    ZC__NetworkStatusCallback cb;
    void* userdata;
    /* Not freed with this struct: it belongs to the loop once its wake-up handle is set up, and is
       freed when that handle has closed. */
    NotificationRelay* relay;
};

/* Walks the netlink messages packed into one datagram. A malformed header ends the walk, but a
   change found before it still counts. */
bool ZC__netlink_datagram_reports_change(const uint8_t* data, size_t length)
{
    ZC__ASSERT(data != NULL || length == 0);
    const size_t header_size = sizeof(struct nlmsghdr);
    bool change = false;
    size_t pos = 0;
    /* pos never exceeds length, so the subtraction cannot wrap. */
    while (length - pos >= header_size) {
        struct nlmsghdr header;
        memcpy(&header, data + pos, header_size);
        /* A length below the header size would advance too little, and a length of 0 would keep
           the loop on the same message forever. */
        if (header.nlmsg_len < header_size || header.nlmsg_len > length - pos
            || header.nlmsg_type == NLMSG_DONE) {
            break;
        }
        switch (header.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
            change = true;
            break;
        default:
            break;
        }
        /* Messages start on 4-byte boundaries, but the last may lack its padding. With 18 bytes
           left and nlmsg_len 18, the aligned step would be 20; the minimum makes it 18, so pos
           lands exactly on length. */
        pos += ZC__min((size_t)NLMSG_ALIGN(header.nlmsg_len), length - pos);
    }
    return change;
}

static void notification_closed(uv_handle_t* handle)
{
    ZC__NetworkStatusNotification* notification = handle->data;
    ZC__free(notification->alloc, notification);
}

static void notification_fired(uv_timer_t* timer)
{
    ZC__NetworkStatusNotification* notification = timer->data;
    notification->cb(notification->userdata);
    /* libuv still uses the timer until the close callback, so the memory is released there and not
       here. */
    uv_close((uv_handle_t*)timer, notification_closed);
}

static void relay_closed(uv_handle_t* handle)
{
    NotificationRelay* relay = handle->data;
    uv_mutex_destroy(&relay->lock);
    ZC__free(relay->alloc, relay);
}

/* On the loop's thread: every queued change gets its own timer. */
static void relay_woken(uv_async_t* wakeup)
{
    NotificationRelay* relay = wakeup->data;
    uv_mutex_lock(&relay->lock);
    /* Several wake-ups can merge into one call, so the whole list is taken at once. Reading the
       end flag under the same lock means that no notification can remain queued when it is seen
       set. */
    ZC__NetworkStatusNotification* notification = relay->head;
    relay->head = relay->tail = NULL;
    bool ended = relay->watcher_ended;
    uv_mutex_unlock(&relay->lock);

    while (notification) {
        /* Read before the timer is started, since from then on the notification belongs to its
           timer. */
        ZC__NetworkStatusNotification* next = notification->next;
        uv_timer_init(notification->loop, &notification->timer);
        notification->timer.data = notification;
        uv_timer_start(&notification->timer, notification_fired, ZC__NETWORKSTATUS_DELAY_MS, 0);
        notification = next;
    }
    /* The handle closes only after the last batch has its timers; those timers do not refer to the
       relay. */
    if (ended) {
        uv_close((uv_handle_t*)wakeup, relay_closed);
    }
}

static void hand_over_change(ZC__NetworkStatus* self)
{
    ZC__NetworkStatusNotification* notification = ZC__new0(self->alloc, ZC__NetworkStatusNotification, 1);
    if (!notification) {
        ZC__ERROR("[netstatus] no memory for a network-change notification");
        return;
    }
    /* Everything the callback needs is copied, because the watch may be ended and freed before the
       timer fires. */
    notification->alloc = self->alloc;
    notification->cb = self->cb;
    notification->userdata = self->userdata;
    notification->loop = self->loop;

    NotificationRelay* relay = self->relay;
    uv_mutex_lock(&relay->lock);
    if (relay->tail) {
        relay->tail->next = notification;
    } else {
        relay->head = notification;
    }
    relay->tail = notification;
    uv_mutex_unlock(&relay->lock);
    /* No lock is needed for this send: the relay cannot be retired before end_watch has joined
       this thread. */
    uv_async_send(&relay->wakeup);
}

static void watch_thread(void* arg)
{
    ZC__NetworkStatus* self = arg;
    uint8_t buffer[ZC__NETWORKSTATUS_RECV_SIZE];
    for (;;) {
        struct pollfd fds[2]
            = {{.fd = self->sock, .events = POLLIN}, {.fd = self->pipe_read_fd, .events = POLLIN}};
        if (poll(fds, 2, -1) < 0) {
            /* A signal only interrupts the wait; other poll errors end the thread, which end_watch
               still joins. */
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        /* The stop pipe is checked first, so a steady stream of routing messages cannot delay the
           end. */
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        ssize_t received = recv(self->sock, buffer, sizeof buffer, 0);
        /* The socket is non-blocking, so a read that finds nothing returns here and the thread
           goes back to poll. */
        if (received <= 0) {
            continue;
        }
        if (ZC__netlink_datagram_reports_change(buffer, (size_t)received)) {
            hand_over_change(self);
        }
    }
}

static int open_routing_socket(void)
{
    int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) {
        return -1;
    }
    struct sockaddr_nl local = {.nl_family = AF_NETLINK, .nl_groups = ZC__NETWORKSTATUS_GROUPS};
    if (bind(sock, (struct sockaddr*)&local, sizeof local) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

/* Until uv_async_init succeeds, the relay can be freed directly. Afterwards it must go through
   uv_close and relay_closed, because the loop holds the handle. */
static NotificationRelay* relay_new(ZC__Allocator* allocator, uv_loop_t* loop)
{
    NotificationRelay* relay = ZC__new0(allocator, NotificationRelay, 1);
    if (!relay) {
        return NULL;
    }
    relay->alloc = allocator;
    if (uv_mutex_init(&relay->lock) != 0) {
        ZC__free(allocator, relay);
        return NULL;
    }
    if (uv_async_init(loop, &relay->wakeup, relay_woken) != 0) {
        uv_mutex_destroy(&relay->lock);
        ZC__free(allocator, relay);
        return NULL;
    }
    relay->wakeup.data = relay;
    return relay;
}

/* Must be called on the loop's thread, since uv_async_init is not thread-safe. Returns NULL on
   failure, with the descriptors closed. */
ZC__NetworkStatus* ZC__networkstatus_begin_watch(
    ZC__Allocator* allocator, uv_loop_t* loop, ZC__NetworkStatusCallback callback, void* userdata)
{
    ZC__ASSERT(loop != NULL);
    ZC__ASSERT(callback != NULL);
    allocator = ZC__allocator_default(allocator);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return NULL;
    }
    int sock = open_routing_socket();
    ZC__NetworkStatus* self = sock < 0 ? NULL : ZC__new0(allocator, ZC__NetworkStatus, 1);
    if (!self) {
        goto failed;
    }
    *self
        = (ZC__NetworkStatus) {allocator, sock, pipe_fds[0], pipe_fds[1], 0, loop, callback, userdata, NULL};
    self->relay = relay_new(allocator, loop);
    if (!self->relay) {
        goto failed;
    }
    /* Started last, because the thread reads the relay and the descriptors from self. */
    if (uv_thread_create(&self->tid, watch_thread, self) != 0) {
        /* The relay's handle belongs to the loop now: its next turn closes it. */
        uv_close((uv_handle_t*)&self->relay->wakeup, relay_closed);
        goto failed;
    }
    return self;

failed:
    if (self) {
        ZC__free(allocator, self);
    }
    if (sock >= 0) {
        close(sock);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return NULL;
}

/* Notifications already queued or waiting on a timer are not cancelled, so the callback can still
   run after this returns; its userdata must live until then. */
void ZC__networkstatus_end_watch(ZC__NetworkStatus* self)
{
    ZC__ASSERT(self != NULL);
    const char stop = 1;
    /* Retried after a signal, because the thread polls without a timeout and the join below relies
       on this byte to wake it. */
    while (write(self->pipe_write_fd, &stop, 1) < 0 && errno == EINTR) { }
    /* The descriptors are closed only after the join, while no thread can still be polling them. */
    uv_thread_join(&self->tid);
    close(self->sock);
    close(self->pipe_read_fd);
    close(self->pipe_write_fd);

    /* The wake-up is sent under the lock: once the loop's thread has seen
     * the end, it closes the handle and frees the relay. */
    NotificationRelay* relay = self->relay;
    uv_mutex_lock(&relay->lock);
    relay->watcher_ended = true;
    uv_async_send(&relay->wakeup);
    uv_mutex_unlock(&relay->lock);
    ZC__free(self->alloc, self);
}

ZC__Status ZC__get_arp_ips(ZC__Allocator* alloc, uint32_t** out_ips, size_t* out_count)
{
    ZC__ASSERT(alloc != NULL);
    ZC__ASSERT(out_ips != NULL);
    ZC__ASSERT(out_count != NULL);
    (void)alloc;
    *out_ips = NULL;
    *out_count = 0;
    return ZC__STATUS_SUCCESS;
}
