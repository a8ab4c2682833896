/* tesk_script_luv: the event-loop binding as a session gets it.
 *
 * luv as packaged, extended through its public headers:
 * - read_start and udp_recv_start take their receive blocks from a pool of
 *   one block per handle, so a busy socket allocates nothing per read;
 * - read_start_noalloc (function and stream method) and
 *   udp_recv_start_noalloc (function) hand the callback a light pointer and
 *   a length instead of a string. The pointer may only be passed to a byte
 *   buffer's set_string, within that length, while the callback runs;
 * - datagram callbacks get one of two shared flag tables ({partial = true}
 *   or {}) instead of a new table each time;
 * - every callback runs as a guarded call (tesk_script_state.h), and an
 *   error in it goes to the state's error callback instead of ending the
 *   process.
 *
 * In a session the binding is restricted to an allowed set: the loop (run,
 * which refuses to run a loop that already runs, stop, loop_alive,
 * loop_mode), now, update_time, hrtime, timers, idle, prepare and check
 * handles, TCP and UDP handles without open, DNS with a callback, and the
 * no-copy reads. The same set applies to the handle methods and to any copy
 * opened again through package.preload.
 *
 * Sockets: connecting or sending to this host (below) and binding a port
 * that tesk_ports.h reserves, on any address, fail with EACCES as luv
 * reports failures. A datagram socket's local port is counted as a script
 * socket's (tesk_ports.h) from its bind or before its first send until it
 * closes, so that discovery can tell its datagrams apart. */
#ifndef TESK_SCRIPT_LUV_H
#define TESK_SCRIPT_LUV_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

/* Inside the C block: lua.h declares no linkage of its own. */
#include <lua.h>

/* The opener to set as package.preload.luv: opens luv with the callback
 * routine of the sandbox (on first use it creates the state's loop), adds
 * the extension and returns the allowed set. */
int TESK__script_open_luv(lua_State* L);

/* Runs the state's loop until it stops (uv.stop, or no more active handles),
 * from C, with no Lua frame below it; the callbacks run guarded. Returns
 * libuv's result, or UV_EBUSY when the loop already runs. */
int TESK__script_run_loop(lua_State* L);

/* Decides whether a script may connect or send to an address (the text a
 * script gave, an IP literal). The default refuses this host: loopback,
 * the unspecified addresses, their IPv4-mapped forms and every address of
 * the host's interfaces, which a call then answers with EACCES. */
typedef bool (*TESK__ScriptPeerCheck)(const char* address);
bool TESK__script_peer_is_allowed(const char* address);
/* Before scripts run; NULL restores the default. Tests of the binding
 * itself, which talk over loopback, are the only other user. */
void TESK__script_set_peer_check(lua_State* L, TESK__ScriptPeerCheck check);

ZC__END_DECLS

#endif
