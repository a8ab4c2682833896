/* tesk_ports: the ports this process keeps from its scripts, and the ports
 * its scripts' datagram sockets use.
 *
 * Scripts come from any LAN peer. A script that binds a port the unit's own
 * programs listen on takes their traffic (with address reuse even while
 * they hold the port), so it may bind none of them: no port below 1024, no
 * fixed port of the unit's services, and no port that a listener of this
 * process holds (the control server's ephemeral port).
 *
 * A script's broadcast or multicast datagram comes back to this host, where
 * discovery would take it for a local sender's and let its reply keys aim
 * answers anywhere; discovery asks here whether the datagram's source port
 * is a script socket's.
 *
 * Ports are the host's, so both sets are process-wide. Any thread; nothing
 * here allocates or blocks. */
#ifndef TESK_PORTS_H
#define TESK_PORTS_H

#include "zcore/zc_base.h"

#include <stdint.h>

ZC__BEGIN_DECLS

/* Whether a script may not bind the port; 0 (an ephemeral port) is never
 * reserved. */
bool TESK__port_is_reserved(uint16_t port);
/* A listener of this process holds the port: reserved until released as
 * often as held. */
void TESK__port_hold(uint16_t port);
void TESK__port_release(uint16_t port);

/* The local port of a script-owned datagram socket, added once per socket
 * that has it and removed when that socket closes. */
void TESK__script_port_add(uint16_t port);
void TESK__script_port_remove(uint16_t port);
bool TESK__script_port_in_use(uint16_t port);

ZC__END_DECLS

#endif
