/* Our extension of the luv binding, written against luv's public headers:
 * pooled receive blocks, the no-copy reads, shared datagram flag tables, the
 * callback routine that runs every callback guarded, running the loop, and
 * the local ports of the scripts' datagram sockets.
 *
 * A replaced read_start or udp_recv_start keeps its callback where luv keeps
 * it (the handle's callbacks[LUV_READ] registry reference) and calls it
 * through the context's cb_pcall, exactly as luv's own would. The pool and
 * the counted port of a handle hang off luv_handle_t.extra; luv itself only
 * ever calls extra_gc when it frees the handle, and an extra that someone
 * else set first is kept and released after ours. */
#include "tesk/tesk_script_luv.h"

#include "tesk/tesk_ports.h"
#include "tesk_script_internal.h"

#include <lauxlib.h>
#include <luv/lhandle.h>
#include <luv/luv.h>

/* Our state of one handle. */
typedef struct HandleState {
    ZC__Allocator* alloc;
    /* The spare receive block, or NULL. */
    void* mempool;
    size_t mempool_size;
    /* A datagram handle's local port, counted as a script socket's while
     * the handle lives; 0 while none is counted. */
    uint16_t script_port;
    /* What luv_handle_t.extra held before. */
    void* chained_extra;
    luv_handle_extra_gc chained_gc;
} HandleState;

/* Registry keys of the two shared flag tables. */
static const char partial_flags_key = 0;
static const char no_flags_key = 0;

static void release_port(HandleState* state)
{
    if (state->script_port != 0) {
        TESK__script_port_remove(state->script_port);
        state->script_port = 0;
    }
}

static void state_gc(void* extra)
{
    HandleState* state = extra;
    release_port(state);
    if (state->mempool) {
        ZC__free(state->alloc, state->mempool);
    }
    if (state->chained_gc) {
        state->chained_gc(state->chained_extra);
    }
    ZC__free(state->alloc, state);
}

/* Our state of the handle, attached on first use. */
static HandleState* handle_state(lua_State* L, luv_handle_t* data)
{
    if (data->extra_gc == state_gc) {
        return data->extra;
    }
    const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    ZC__Allocator* alloc = ZC__allocator_default(rt ? rt->alloc : NULL);
    HandleState* state = ZC__new0(alloc, HandleState, 1);
    if (!state) {
        luaL_error(L, "not enough memory");
    }
    state->alloc = alloc;
    state->chained_extra = data->extra;
    state->chained_gc = data->extra_gc;
    data->extra = state;
    data->extra_gc = state_gc;
    return state;
}

/* Hands out the pooled block when it is large enough, else a new one. When
 * no block can be had, libuv reports UV_ENOBUFS to the read callback. */
static void pool_alloc_cb(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf)
{
    HandleState* pool = ((luv_handle_t*)handle->data)->extra;
    if (pool->mempool && pool->mempool_size >= suggested_size) {
        buf->base = pool->mempool;
        buf->len = pool->mempool_size;
        pool->mempool = NULL;
        pool->mempool_size = 0;
        return;
    }
    buf->base = ZC__alloc(pool->alloc, suggested_size);
    buf->len = buf->base ? suggested_size : 0;
}

/* A block back from libuv becomes the spare one, or is freed when there is
 * a spare already. */
static void pool_return(HandleState* pool, const uv_buf_t* buf)
{
    if (!buf || !buf->base) {
        return;
    }
    if (!pool->mempool) {
        pool->mempool = buf->base;
        pool->mempool_size = buf->len;
    } else {
        ZC__free(pool->alloc, buf->base);
    }
}

/* Calls the handle's read or receive callback with the nargs values on top
 * of the stack, as luv calls its own. */
static void call_read_callback(lua_State* L, luv_handle_t* data, int nargs)
{
    int ref = data->callbacks[LUV_READ];
    if (ref == LUA_NOREF || ref == LUA_REFNIL) {
        lua_pop(L, nargs);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_insert(L, -1 - nargs);
    (void)data->ctx->cb_pcall(L, nargs, 0, 0);
}

/* The same for a no-copy callback: while it runs, bytes is the one pointer
 * a buffer accepts as a source, for length bytes. */
static void call_noalloc_callback(
    lua_State* L, luv_handle_t* data, int nargs, const void* bytes, size_t length)
{
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (!rt || !bytes) {
        call_read_callback(L, data, nargs);
        return;
    }
    const void* outer = rt->delivery;
    size_t outer_len = rt->delivery_len;
    rt->delivery = bytes;
    rt->delivery_len = length;
    call_read_callback(L, data, nargs);
    rt->delivery = outer;
    rt->delivery_len = outer_len;
}

static void push_error_name(lua_State* L, ssize_t status)
{
    lua_pushstring(L, uv_err_name((int)status));
}

/* Stream reads: (nil, data), the error's name, or nothing at the end. */
static void read_cb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    luv_handle_t* data = stream->data;
    lua_State* L = data->ctx->L;
    int nargs = 0;
    if (nread > 0) {
        lua_pushnil(L);
        lua_pushlstring(L, buf->base, (size_t)nread);
        nargs = 2;
    } else if (nread < 0 && nread != UV_EOF) {
        push_error_name(L, nread);
        nargs = 1;
    }
    pool_return(data->extra, buf);
    if (nread != 0) {
        call_read_callback(L, data, nargs);
    }
}

/* No-copy stream reads: (nil, pointer, length), the error's name, or
 * nothing at the end. The block goes back to the pool only after the
 * callback, so it cannot be handed out again while the script reads it. */
static void read_noalloc_cb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    luv_handle_t* data = stream->data;
    lua_State* L = data->ctx->L;
    if (nread > 0) {
        lua_pushnil(L);
        lua_pushlightuserdata(L, buf->base);
        lua_pushinteger(L, (lua_Integer)nread);
        call_noalloc_callback(L, data, 3, buf->base, (size_t)nread);
    } else if (nread == UV_EOF) {
        call_read_callback(L, data, 0);
    } else if (nread < 0) {
        push_error_name(L, nread);
        call_read_callback(L, data, 1);
    }
    pool_return(data->extra, buf);
}

static void push_sockaddr(lua_State* L, const struct sockaddr* addr)
{
    char ip[INET6_ADDRSTRLEN] = "";
    int port = 0;
    const char* family = NULL;
    if (addr->sa_family == AF_INET) {
        const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
        (void)uv_ip4_name(in, ip, sizeof ip);
        port = ntohs(in->sin_port);
        family = "inet";
    } else if (addr->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
        (void)uv_ip6_name(in6, ip, sizeof ip);
        port = ntohs(in6->sin6_port);
        family = "inet6";
    }
    lua_createtable(L, 0, 3);
    if (family) {
        lua_pushstring(L, ip);
        lua_setfield(L, -2, "ip");
        lua_pushinteger(L, port);
        lua_setfield(L, -2, "port");
        lua_pushstring(L, family);
        lua_setfield(L, -2, "family");
    }
}

/* One of the state's two flag tables, made on first use. */
static void push_flags(lua_State* L, unsigned flags)
{
    bool partial = (flags & UV_UDP_PARTIAL) != 0;
    const void* key = partial ? &partial_flags_key : &no_flags_key;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) {
        return;
    }
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    if (partial) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "partial");
    }
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

/* Datagrams. A block that libuv filled with several datagrams at once
 * (recvmmsg) comes back once more, flagged UV_UDP_MMSG_FREE, after its
 * chunks; only then does it return to the pool. */
static void deliver_datagram(uv_udp_t* udp, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr,
    unsigned flags, bool no_copy)
{
    luv_handle_t* data = udp->data;
    lua_State* L = data->ctx->L;
    if (flags & UV_UDP_MMSG_FREE) {
        pool_return(data->extra, buf);
        return;
    }
    bool owns_block = (flags & UV_UDP_MMSG_CHUNK) == 0;
    if (nread < 0) {
        push_error_name(L, nread);
    } else {
        lua_pushnil(L);
    }
    const void* bytes = nread > 0 ? buf->base : NULL;
    size_t length = nread > 0 ? (size_t)nread : 0;
    if (no_copy) {
        lua_pushlightuserdata(L, (void*)bytes);
        lua_pushinteger(L, (lua_Integer)length);
    } else if (bytes) {
        lua_pushlstring(L, bytes, length);
    } else if (nread == 0 && addr) {
        lua_pushliteral(L, "");
    } else {
        lua_pushnil(L);
    }
    if (!no_copy && owns_block) {
        pool_return(data->extra, buf);
    }
    if (addr) {
        push_sockaddr(L, addr);
    } else {
        lua_pushnil(L);
    }
    push_flags(L, flags);
    if (no_copy) {
        call_noalloc_callback(L, data, 5, bytes, length);
        if (owns_block) {
            pool_return(data->extra, buf);
        }
    } else {
        call_read_callback(L, data, 4);
    }
}

static void recv_cb(
    uv_udp_t* udp, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned flags)
{
    deliver_datagram(udp, nread, buf, addr, flags, false);
}

static void recv_noalloc_cb(
    uv_udp_t* udp, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned flags)
{
    deliver_datagram(udp, nread, buf, addr, flags, true);
}

/* The handle inside a luv handle userdata of one of the named types. */
static uv_handle_t* test_handle(lua_State* L, int index, const char* const* types)
{
    for (; *types; types++) {
        uv_handle_t** slot = luaL_testudata(L, index, *types);
        if (slot) {
            return *slot && (*slot)->data ? *slot : NULL;
        }
    }
    return NULL;
}

static uv_stream_t* check_stream(lua_State* L, int index)
{
    static const char* const stream_types[] = {"uv_tcp", "uv_pipe", "uv_tty", NULL};
    uv_handle_t* handle = test_handle(L, index, stream_types);
    luaL_argcheck(L, handle != NULL, index, "Expected uv_stream userdata");
    return (uv_stream_t*)handle;
}

static const char* const udp_types[] = {"uv_udp", NULL};

static uv_udp_t* check_udp(lua_State* L, int index)
{
    uv_handle_t* handle = test_handle(L, index, udp_types);
    luaL_argcheck(L, handle != NULL, index, "Expected uv_udp_t");
    return (uv_udp_t*)handle;
}

/* The local port of the datagram handle's socket, 0 when it has none yet;
 * the socket's family, 0 when there is no socket yet. */
static uint16_t local_port(const uv_udp_t* udp, int* family)
{
    struct sockaddr_storage bound;
    int length = (int)sizeof bound;
    *family = 0;
    if (uv_udp_getsockname(udp, (struct sockaddr*)&bound, &length) != 0) {
        return 0;
    }
    *family = bound.ss_family;
    if (bound.ss_family == AF_INET) {
        return ntohs(((const struct sockaddr_in*)&bound)->sin_port);
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(((const struct sockaddr_in6*)&bound)->sin6_port);
    }
    return 0;
}

/* Binds the wildcard address of the family (the socket's own, when it has
 * one) at an ephemeral port, as libuv and the kernel would at the first
 * send. */
static int bind_ephemeral(uv_udp_t* udp, int family)
{
    if (family == AF_INET6) {
        struct sockaddr_in6 any6;
        (void)uv_ip6_addr("::", 0, &any6);
        return uv_udp_bind(udp, (const struct sockaddr*)&any6, 0);
    }
    struct sockaddr_in any4;
    (void)uv_ip4_addr("0.0.0.0", 0, &any4);
    return uv_udp_bind(udp, (const struct sockaddr*)&any4, 0);
}

int TESK__script_udp_claim_port(lua_State* L, int index, int family)
{
    uv_udp_t* udp = (uv_udp_t*)test_handle(L, index, udp_types);
    if (!udp || uv_is_closing((const uv_handle_t*)udp)) {
        return 0; /* luv answers that */
    }
    HandleState* state = handle_state(L, udp->data);
    if (state->script_port != 0) {
        return 0;
    }
    int socket_family;
    uint16_t port = local_port(udp, &socket_family);
    if (port == 0) {
        int err = bind_ephemeral(udp, socket_family != 0 ? socket_family : family);
        if (err != 0) {
            return err;
        }
        port = local_port(udp, &socket_family);
    }
    if (port != 0) {
        TESK__script_port_add(port);
        state->script_port = port;
    }
    return 0;
}

void TESK__script_udp_release_port(lua_State* L, int index)
{
    const uv_handle_t* handle = test_handle(L, index, udp_types);
    const luv_handle_t* data = handle ? handle->data : NULL;
    if (data && data->extra_gc == state_gc) {
        release_port(data->extra);
    }
}

void TESK__script_check_callable(lua_State* L, int index)
{
    bool callable = lua_type(L, index) == LUA_TFUNCTION;
    if (!callable && luaL_getmetafield(L, index, "__call") != LUA_TNIL) {
        callable = lua_type(L, -1) == LUA_TFUNCTION;
        lua_pop(L, 1);
    }
    if (!callable) {
        luaL_argerror(L, index,
            lua_pushfstring(L, "function or callable table expected, got %s", luaL_typename(L, index)));
    }
}

/* Keeps the callback at index as the handle's read callback and attaches
 * the pool. */
static void set_read_callback(lua_State* L, luv_handle_t* data, int index)
{
    TESK__script_check_callable(L, index);
    (void)handle_state(L, data);
    luaL_unref(L, LUA_REGISTRYINDEX, data->callbacks[LUV_READ]);
    data->callbacks[LUV_READ] = LUA_NOREF;
    lua_pushvalue(L, index);
    data->callbacks[LUV_READ] = luaL_ref(L, LUA_REGISTRYINDEX);
}

/* luv's results: 0, or nil, "NAME: message", "NAME". */
static int push_result(lua_State* L, int status)
{
    if (status < 0) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: %s", uv_err_name(status), uv_strerror(status));
        lua_pushstring(L, uv_err_name(status));
        return 3;
    }
    lua_pushinteger(L, status);
    return 1;
}

static int start_stream(lua_State* L, uv_read_cb cb)
{
    uv_stream_t* stream = check_stream(L, 1);
    set_read_callback(L, stream->data, 2);
    return push_result(L, uv_read_start(stream, pool_alloc_cb, cb));
}

static int start_udp(lua_State* L, uv_udp_recv_cb cb)
{
    uv_udp_t* udp = check_udp(L, 1);
    set_read_callback(L, udp->data, 2);
    return push_result(L, uv_udp_recv_start(udp, pool_alloc_cb, cb));
}

static int ext_read_start(lua_State* L)
{
    return start_stream(L, read_cb);
}

static int ext_read_start_noalloc(lua_State* L)
{
    return start_stream(L, read_noalloc_cb);
}

static int ext_udp_recv_start(lua_State* L)
{
    return start_udp(L, recv_cb);
}

static int ext_udp_recv_start_noalloc(lua_State* L)
{
    return start_udp(L, recv_noalloc_cb);
}

static void set_methods(lua_State* L, const char* type, const luaL_Reg* methods)
{
    luaL_getmetatable(L, type);
    if (lua_getfield(L, -1, "__index") == LUA_TTABLE) {
        luaL_setfuncs(L, methods, 0);
    }
    lua_pop(L, 2);
}

void TESK__script_luv_extend(lua_State* L, int index)
{
    static const luaL_Reg functions[] = {
        {"read_start", ext_read_start},
        {"read_start_noalloc", ext_read_start_noalloc},
        {"udp_recv_start", ext_udp_recv_start},
        {"udp_recv_start_noalloc", ext_udp_recv_start_noalloc},
        {NULL, NULL},
    };
    static const luaL_Reg stream_methods[] = {
        {"read_start", ext_read_start},
        {"read_start_noalloc", ext_read_start_noalloc},
        {NULL, NULL},
    };
    static const luaL_Reg udp_methods[] = {
        {"recv_start", ext_udp_recv_start},
        {NULL, NULL},
    };
    index = lua_absindex(L, index);
    lua_pushvalue(L, index);
    luaL_setfuncs(L, functions, 0);
    lua_pop(L, 1);
    set_methods(L, "uv_tcp", stream_methods);
    set_methods(L, "uv_pipe", stream_methods);
    set_methods(L, "uv_tty", stream_methods);
    set_methods(L, "uv_udp", udp_methods);
}

int TESK__script_luv_callback(lua_State* L, int nargs, int nresults, int flags)
{
    (void)flags; /* the routine never ends the process, whatever luv asks */
    if (!lua_checkstack(L, 2)) {
        lua_pop(L, nargs + 1);
        return -LUA_ERRMEM;
    }
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, TESK__script_traceback);
    lua_insert(L, base);
    int status = TESK__script_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    if (status != LUA_OK) {
        TESK__script_report_error(L);
        lua_pop(L, 1);
        return -status;
    }
    return nresults == LUA_MULTRET ? lua_gettop(L) - base + 1 : nresults;
}

int TESK__script_run_loop_mode(lua_State* L, int mode)
{
    luv_ctx_t* ctx = luv_context(L);
    ZC__ASSERT(ctx->loop != NULL);
    if (ctx->mode != -1) {
        return UV_EBUSY;
    }
    /* The loop runs outside any guard, whatever called it: a memory error
     * or a stop must never unwind through libuv, and each callback gets a
     * guard of its own. */
    TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    int depth = rt ? rt->guard_depth : 0;
    if (rt) {
        rt->guard_depth = 0;
    }
    ctx->mode = mode;
    int result = uv_run(ctx->loop, (uv_run_mode)mode);
    ctx->mode = -1;
    if (rt) {
        rt->guard_depth = depth;
    }
    return result;
}

int TESK__script_run_loop(lua_State* L)
{
    return TESK__script_run_loop_mode(L, UV_RUN_DEFAULT);
}
