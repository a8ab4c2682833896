/* The event-loop binding a session's scripts get: luv with our extension,
 * cut down to an allowed set. Everything not listed here (processes,
 * threads and work queues, the file system, pipes and terminals, raw
 * descriptors, signals, process-wide settings, blocking calls) is absent
 * from the function table and from the handle methods. */
#include "tesk/tesk_ports.h"
#include "tesk/tesk_script_luv.h"
#include "tesk_script_internal.h"

#include <arpa/inet.h>
#include <lauxlib.h>
#include <luv/luv.h>
#include <string.h>

static const char* const allowed_functions[] = {
    /* the loop and the clock */
    "run", "stop", "loop_alive", "loop_mode", "now", "update_time", "hrtime",
    /* any handle */
    "is_active", "is_closing", "close", "ref", "unref", "has_ref", "send_buffer_size", "recv_buffer_size",
    "handle_get_type",
    /* timers, idle, prepare and check handles */
    "new_timer", "timer_start", "timer_stop", "timer_again", "timer_set_repeat", "timer_get_repeat",
    "timer_get_due_in", "new_idle", "idle_start", "idle_stop", "new_prepare", "prepare_start", "prepare_stop",
    "new_check", "check_start", "check_stop",
    /* streams (TCP only, since nothing else can be created) */
    "shutdown", "listen", "accept", "read_start", "read_start_noalloc", "read_stop", "write", "try_write",
    "is_readable", "is_writable", "stream_get_write_queue_size",
    /* TCP */
    "new_tcp", "tcp_nodelay", "tcp_keepalive", "tcp_simultaneous_accepts", "tcp_bind", "tcp_getpeername",
    "tcp_getsockname", "tcp_connect", "tcp_write_queue_size", "tcp_close_reset",
    /* UDP */
    "new_udp", "udp_get_send_queue_size", "udp_get_send_queue_count", "udp_bind", "udp_connect",
    "udp_getsockname", "udp_getpeername", "udp_set_membership", "udp_set_source_membership",
    "udp_set_multicast_loop", "udp_set_multicast_ttl", "udp_set_multicast_interface", "udp_set_broadcast",
    "udp_set_ttl", "udp_send", "udp_try_send", "udp_recv_start", "udp_recv_start_noalloc", "udp_recv_stop",
    /* name look-ups (with a callback) and their requests */
    "getaddrinfo", "getnameinfo", "cancel", "req_get_type",
    /* plain data */
    "constants", "version", "version_string", NULL};

static const char* const handle_methods[]
    = {"close", "get_type", "has_ref", "is_active", "is_closing", "ref", "unref", NULL};
static const char* const socket_methods[] = {"send_buffer_size", "recv_buffer_size", NULL};
static const char* const tcp_methods[]
    = {"accept", "bind", "close_reset", "connect", "get_write_queue_size", "getpeername", "getsockname",
        "is_readable", "is_writable", "keepalive", "listen", "nodelay", "read_start", "read_start_noalloc",
        "read_stop", "shutdown", "simultaneous_accepts", "try_write", "write", "write_queue_size", NULL};
static const char* const udp_methods[]
    = {"bind", "connect", "get_send_queue_count", "get_send_queue_size", "getpeername", "getsockname",
        "recv_start", "recv_stop", "send", "set_broadcast", "set_membership", "set_multicast_interface",
        "set_multicast_loop", "set_multicast_ttl", "set_source_membership", "set_ttl", "try_send", NULL};
static const char* const timer_methods[]
    = {"again", "get_due_in", "get_repeat", "set_repeat", "start", "stop", NULL};
static const char* const start_stop_methods[] = {"start", "stop", NULL};
static const char* const request_methods[] = {"cancel", "get_type", NULL};

/* The methods each kind of handle keeps; every other kind keeps none. */
static const struct {
    const char* type;
    const char* const* lists[3];
} allowed_methods[] = {
    {"uv_tcp", {handle_methods, socket_methods, tcp_methods}},
    {"uv_udp", {handle_methods, socket_methods, udp_methods}},
    {"uv_timer", {handle_methods, timer_methods, NULL}},
    {"uv_idle", {handle_methods, start_stop_methods, NULL}},
    {"uv_prepare", {handle_methods, start_stop_methods, NULL}},
    {"uv_check", {handle_methods, start_stop_methods, NULL}},
    {"uv_req", {request_methods, NULL, NULL}},
};

/* The method lists of a kind of handle; none for a kind not listed. */
static const char* const* const* methods_of(const char* type, size_t* count)
{
    for (size_t i = 0; type && i < sizeof allowed_methods / sizeof allowed_methods[0]; i++) {
        if (strcmp(allowed_methods[i].type, type) == 0) {
            *count = 3;
            return allowed_methods[i].lists;
        }
    }
    *count = 0;
    return NULL;
}

/* --- Reaching the unit itself ------------------------------------------- */

/* Scripts come from any LAN peer, and the unit's own services (the
 * controller-state service first) trust the host: a script may reach
 * peers, never this host. Loopback, the unspecified addresses (which
 * Linux connects to the host itself), their IPv4-mapped forms and every
 * address of the unit's interfaces are refused with EACCES. So are binds
 * to the ports the unit's programs listen on (tesk_ports.h), which would
 * take their traffic. */

static bool ipv4_is_this_host(const struct in_addr* addr, const uv_interface_address_t* ifaces, int count)
{
    uint32_t host = ntohl(addr->s_addr);
    if ((host >> 24) == 127 || (host >> 24) == 0) {
        return true;
    }
    for (int i = 0; i < count; i++) {
        if (ifaces[i].address.address4.sin_family == AF_INET
            && ifaces[i].address.address4.sin_addr.s_addr == addr->s_addr) {
            return true;
        }
    }
    return false;
}

static bool ipv6_is_this_host(const struct in6_addr* addr, const uv_interface_address_t* ifaces, int count)
{
    if (IN6_IS_ADDR_LOOPBACK(addr) || IN6_IS_ADDR_UNSPECIFIED(addr)) {
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(addr)) {
        struct in_addr v4;
        memcpy(&v4, &addr->s6_addr[12], sizeof v4);
        return ipv4_is_this_host(&v4, ifaces, count);
    }
    for (int i = 0; i < count; i++) {
        if (ifaces[i].address.address6.sin6_family == AF_INET6
            && memcmp(&ifaces[i].address.address6.sin6_addr, addr, sizeof *addr) == 0) {
            return true;
        }
    }
    return false;
}

typedef union IpAddress {
    struct in_addr v4;
    struct in6_addr v6;
} IpAddress;

/* The family of the address text (AF_INET or AF_INET6) with the address,
 * or 0 for text that is no address. */
static int parse_address(const char* text, IpAddress* addr)
{
    if (uv_inet_pton(AF_INET, text, &addr->v4) == 0) {
        return AF_INET;
    }
    /* luv's parser takes a zone after '%'; the address is before it. */
    char v6text[INET6_ADDRSTRLEN];
    size_t length = strcspn(text, "%");
    if (length >= sizeof v6text) {
        return 0;
    }
    memcpy(v6text, text, length);
    v6text[length] = '\0';
    return uv_inet_pton(AF_INET6, v6text, &addr->v6) == 0 ? AF_INET6 : 0;
}

/* Whether the address text names a peer rather than this host. Text that is no address is
 * left to luv, which refuses it. When the interfaces cannot be listed,
 * every address counts as this host's. */
bool TESK__script_peer_is_allowed(const char* text)
{
    IpAddress addr;
    int family = parse_address(text, &addr);
    if (family == 0) {
        return true;
    }
    uv_interface_address_t* ifaces = NULL;
    int count = 0;
    if (uv_interface_addresses(&ifaces, &count) != 0) {
        return false;
    }
    bool mine = family == AF_INET ? ipv4_is_this_host(&addr.v4, ifaces, count)
                                  : ipv6_is_this_host(&addr.v6, ifaces, count);
    uv_free_interface_addresses(ifaces, count);
    return !mine;
}

void TESK__script_set_peer_check(lua_State* L, TESK__ScriptPeerCheck check)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__ASSERT(rt != NULL);
    rt->peer_check = check;
}

/* Answers as luv answers a failed call: nil, "NAME: message", "NAME". */
static int push_failure(lua_State* L, int err)
{
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", uv_err_name(err), uv_strerror(err));
    lua_pushstring(L, uv_err_name(err));
    return 3;
}

/* Whether the host argument at index names this host. A nil host (a
 * connected UDP socket's send, or a disconnect) passes: connecting checked
 * it. */
static bool names_this_host(lua_State* L, int index)
{
    const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    TESK__ScriptPeerCheck allowed
        = rt != NULL && rt->peer_check != NULL ? rt->peer_check : TESK__script_peer_is_allowed;
    return lua_type(L, index) == LUA_TSTRING && !allowed(lua_tostring(L, index));
}

/* tcp_connect(tcp, host, ...), udp_connect(udp, host, ...) */
static int host_second(lua_State* L)
{
    return names_this_host(L, 2) ? push_failure(L, UV_EACCES) : TESK__script_call_wrapped(L);
}

/* udp_send(udp, data, host, ...), udp_try_send(udp, data, host, ...). The
 * socket's port is counted as a script's before anything leaves it, so
 * that discovery knows the datagram when the host loops it back. */
static int datagram_send(lua_State* L)
{
    if (names_this_host(L, 3)) {
        return push_failure(L, UV_EACCES);
    }
    IpAddress addr;
    int family = lua_type(L, 3) == LUA_TSTRING ? parse_address(lua_tostring(L, 3), &addr) : 0;
    int err = TESK__script_udp_claim_port(L, 1, family == AF_INET6 ? AF_INET6 : AF_INET);
    return err != 0 ? push_failure(L, err) : TESK__script_call_wrapped(L);
}

/* Whether the port argument at index, taken as luv takes it (an integer
 * cut to 16 bits), is one scripts may not bind. The address does not
 * matter: every one a bind can name is this host's, or a group or
 * broadcast address, which receives the same traffic. */
static bool port_is_reserved(lua_State* L, int index)
{
    int is_integer = 0;
    lua_Integer port = lua_tointegerx(L, index, &is_integer);
    return is_integer && TESK__port_is_reserved((uint16_t)(port & 0xFFFF));
}

/* tcp_bind(tcp, host, port, ...) */
static int stream_bind(lua_State* L)
{
    return port_is_reserved(L, 3) ? push_failure(L, UV_EACCES) : TESK__script_call_wrapped(L);
}

/* udp_bind(udp, host, port, ...): a bound socket's port is counted as a
 * script's at once. */
static int datagram_bind(lua_State* L)
{
    if (port_is_reserved(L, 3)) {
        return push_failure(L, UV_EACCES);
    }
    int results = TESK__script_call_wrapped(L);
    if (results == 1 && lua_isinteger(L, -1)) {
        (void)TESK__script_udp_claim_port(L, 1, AF_INET); /* bound: binds nothing */
    }
    return results;
}

/* close(handle, ...): a closed datagram socket's port is free for others. */
static int handle_close(lua_State* L)
{
    TESK__script_udp_release_port(L, 1);
    return TESK__script_call_wrapped(L);
}

/* The calls that name a peer or a local port, or end a socket's use of
 * one, as functions and as methods. */
static const struct {
    const char* type;
    const char* method;
    const char* function;
    lua_CFunction guard;
} guarded_calls[] = {
    {"uv_tcp", "connect", "tcp_connect", host_second},
    {"uv_udp", "connect", "udp_connect", host_second},
    {"uv_udp", "send", "udp_send", datagram_send},
    {"uv_udp", "try_send", "udp_try_send", datagram_send},
    {"uv_tcp", "bind", "tcp_bind", stream_bind},
    {"uv_udp", "bind", "udp_bind", datagram_bind},
    {"uv_udp", "close", "close", handle_close},
};

/* Replaces the guarded calls in the method table on top (of a handle type). */
static void guard_methods(lua_State* L, const char* type)
{
    int methods = lua_gettop(L);
    for (size_t i = 0; type && i < sizeof guarded_calls / sizeof guarded_calls[0]; i++) {
        if (strcmp(guarded_calls[i].type, type) == 0) {
            TESK__script_push_wrapper(L, methods, guarded_calls[i].method, guarded_calls[i].guard);
            lua_setfield(L, methods, guarded_calls[i].method);
        }
    }
}

/* Cuts the method table of the metatable on top down to its allowed set,
 * and protects the metatable: getmetatable gives a script the method table,
 * so it can neither call __gc on a live handle nor remove it. */
static void restrict_metatable(lua_State* L)
{
    lua_getfield(L, -1, "__name");
    const char* type = lua_tostring(L, -1);
    if (lua_getfield(L, -2, "__index") != LUA_TTABLE) {
        lua_pop(L, 2);
        return;
    }
    size_t count = 0;
    const char* const* const* lists = methods_of(type, &count);
    TESK__script_keep_only(L, -1, lists, count);
    guard_methods(L, type);
    lua_setfield(L, -3, "__metatable");
    lua_pop(L, 1);
}

/* Every handle metatable (the keys of luv's registry table "uv_handle")
 * and the request metatable. */
static void restrict_methods(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, "uv_handle");
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushvalue(L, -1);
            restrict_metatable(L);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    luaL_getmetatable(L, "uv_req");
    if (lua_type(L, -1) == LUA_TTABLE) {
        restrict_metatable(L);
    }
    lua_pop(L, 1);
}

/* uv.run([mode]): runs a loop that does not run yet; raises "loop is already
 * running" otherwise, since a nested run would break the loop under the
 * callback that asked for it. */
static int sandbox_run(lua_State* L)
{
    static const char* const modes[] = {"default", "once", "nowait", NULL};
    int mode = luaL_checkoption(L, 1, "default", modes);
    int result = TESK__script_run_loop_mode(L, mode);
    if (result == UV_EBUSY) {
        lua_pushliteral(L, "loop is already running");
        return lua_error(L);
    }
    lua_pushboolean(L, result);
    return 1;
}

/* luv looks names up synchronously, blocking the loop, when no callback is
 * given; the sandbox demands one. */
static int sandbox_getaddrinfo(lua_State* L)
{
    TESK__script_check_callable(L, 4);
    return TESK__script_call_wrapped(L);
}

static int sandbox_getnameinfo(lua_State* L)
{
    TESK__script_check_callable(L, 2);
    return TESK__script_call_wrapped(L);
}

static void push_allowed_set(lua_State* L, int luv)
{
    lua_createtable(L, 0, sizeof allowed_functions / sizeof allowed_functions[0]);
    for (const char* const* name = allowed_functions; *name; name++) {
        lua_getfield(L, luv, *name);
        lua_setfield(L, -2, *name);
    }
    lua_pushcfunction(L, sandbox_run);
    lua_setfield(L, -2, "run");
    TESK__script_push_wrapper(L, luv, "getaddrinfo", sandbox_getaddrinfo);
    lua_setfield(L, -2, "getaddrinfo");
    TESK__script_push_wrapper(L, luv, "getnameinfo", sandbox_getnameinfo);
    lua_setfield(L, -2, "getnameinfo");
    for (size_t i = 0; i < sizeof guarded_calls / sizeof guarded_calls[0]; i++) {
        TESK__script_push_wrapper(L, luv, guarded_calls[i].function, guarded_calls[i].guard);
        lua_setfield(L, -2, guarded_calls[i].function);
    }
}

int TESK__script_open_luv(lua_State* L)
{
    /* luv takes its callback routine only before it opens. */
    luv_set_callback(L, TESK__script_luv_callback);
    luaopen_luv(L);
    int luv = lua_gettop(L);
    /* luv keeps its loop alive through the _loop field of the table it made
     * first; the scripts' table has no such field, so the registry holds the
     * loop instead. Opened again, luv makes no new loop. */
    if (lua_getfield(L, LUA_REGISTRYINDEX, "uv_loop") == LUA_TNIL) {
        lua_getfield(L, luv, "_loop");
        lua_setfield(L, LUA_REGISTRYINDEX, "uv_loop");
    }
    lua_pop(L, 1);
    /* Callbacks always run on the main thread, even when a coroutine opened
     * the binding first. */
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    luv_context(L)->L = lua_tothread(L, -1);
    lua_pop(L, 1);

    TESK__script_luv_extend(L, luv);
    /* Opening luv again resets its method tables, so the cut is made at
     * every open. */
    restrict_methods(L);
    push_allowed_set(L, luv);
    return 1;
}
