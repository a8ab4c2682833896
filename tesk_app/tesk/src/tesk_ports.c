/* The reserved ports and the registry of script ports.
 *
 * Each set is a count per port number, so that sockets sharing a port
 * (address reuse) and several servers in one process each add and remove
 * their own claim. The counters are atomic: sessions run on threads of
 * their own and discovery on the device loop; a script's socket is counted
 * before it sends, so discovery, on another thread, never hears a datagram
 * of it before its port is known. Pages of the tables that no
 * port touches are never backed by memory. */
#include "tesk/tesk_ports.h"

#include "tesk/tesk_discovery.h"

#include <stdatomic.h>

/* Ports below this one are the system's. */
#define FIRST_UNPRIVILEGED_PORT 1024
#define PORT_COUNT 65536

/* What the unit's programs listen on at fixed ports. */
static const uint16_t unit_ports[] = {
    TESK__DISCOVERY_PORT, /* network-audio discovery */
    80, /* the controller-state service */
    1900, /* the room-correction server's SSDP */
    8080, /* the room-correction server's device description */
};

static _Atomic uint32_t held_ports[PORT_COUNT];
static _Atomic uint32_t script_ports[PORT_COUNT];

static void count_up(_Atomic uint32_t* counts, uint16_t port)
{
    atomic_fetch_add(&counts[port], 1);
}

/* Never below zero: a removal without its addition changes nothing. */
static void count_down(_Atomic uint32_t* counts, uint16_t port)
{
    uint32_t count = atomic_load(&counts[port]);
    while (count > 0 && !atomic_compare_exchange_weak(&counts[port], &count, count - 1)) {
        /* count now holds the value another thread left */
    }
}

static bool counted(_Atomic uint32_t* counts, uint16_t port)
{
    return atomic_load(&counts[port]) > 0;
}

bool TESK__port_is_reserved(uint16_t port)
{
    if (port == 0) {
        return false;
    }
    if (port < FIRST_UNPRIVILEGED_PORT) {
        return true;
    }
    for (size_t i = 0; i < sizeof unit_ports / sizeof unit_ports[0]; i++) {
        if (unit_ports[i] == port) {
            return true;
        }
    }
    return counted(held_ports, port);
}

void TESK__port_hold(uint16_t port)
{
    count_up(held_ports, port);
}

void TESK__port_release(uint16_t port)
{
    count_down(held_ports, port);
}

void TESK__script_port_add(uint16_t port)
{
    count_up(script_ports, port);
}

void TESK__script_port_remove(uint16_t port)
{
    count_down(script_ports, port);
}

bool TESK__script_port_in_use(uint16_t port)
{
    return counted(script_ports, port);
}
