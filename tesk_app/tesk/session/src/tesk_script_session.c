/* The script API's log, info and session tables. */
#include "tesk/tesk_device.h"
#include "tesk/tesk_script.h"
#include "tesk/tesk_script_buffer.h"
#include "tesk_control.h"
#include "tesk_session_internal.h"

#include <lauxlib.h>
#include <string.h>
#include <uv.h>

/* The longest log line a script writes, in characters. */
#define SCRIPT_LOG_LINE_MAX 1023

/* Script functions look the session up on each call, which is why TESK__script_init_session can
   ignore its session argument. */
static TESK__Session* registry_session(lua_State* L)
{
    return TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_SESSION);
}

/* tesk.log.<level>(...): the level is the closure's upvalue. */
static int script_log(lua_State* L)
{
    TESK__LogLevel level = (TESK__LogLevel)lua_tointeger(L, lua_upvalueindex(1));
    TESK__Log* log = TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_LOG);
    TESK__Session* session = registry_session(L);
    char line[SCRIPT_LOG_LINE_MAX + 1];
    int used = snprintf(line, sizeof line, "[lua@%p] [%s] ", (void*)L,
        session != NULL ? TESK__session_get_display_addr(session) : "");
    /* snprintf returns the length it wanted, not what it wrote. A prefix of 1100 characters was
       cut, so len becomes 1023; a negative result starts the line empty. */
    size_t len = used < 0 ? 0 : (size_t)used < sizeof line ? (size_t)used : SCRIPT_LOG_LINE_MAX;
    int nargs = lua_gettop(L);
    for (int i = 1; i <= nargs; ++i) {
        /* Uses the global tostring, so a script's replacement for it takes effect. An error raised
           in it leaves through lua_call, and the line is not logged. */
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        if (text == NULL) {
            text = "";
        }
        /* One space, then the text up to an embedded zero byte. */
        const char* pieces[2] = {" ", text};
        for (int p = 0; p < 2 && len < SCRIPT_LOG_LINE_MAX; ++p) {
            size_t n = strlen(pieces[p]);
            /* Clips to the room left. With len at 1020 and a text of 10 characters, the space
               brings it to 1021 and only 2 characters of the text follow. */
            if (n > SCRIPT_LOG_LINE_MAX - len) {
                n = SCRIPT_LOG_LINE_MAX - len;
            }
            memcpy(line + len, pieces[p], n);
            len += n;
        }
        /* Popped only after the copy, because text points into the string this stack slot keeps
           alive. */
        lua_pop(L, 1);
    }
    line[len] = '\0';
    if (log != NULL) {
        /* The line goes in as an argument, so percent signs written by a script are not read as
           format directives. */
        TESK__log_writef(log, level, "%s", line);
    }
    return 0;
}

void TESK__script_init_log(lua_State* L)
{
    static const struct {
        const char* name;
        TESK__LogLevel level;
    } levels[] = {
        {"critical", TESK__LOG_LEVEL_CRITICAL},
        {"error", TESK__LOG_LEVEL_ERROR},
        {"warning", TESK__LOG_LEVEL_WARNING},
        {"info", TESK__LOG_LEVEL_INFO},
        {"trace", TESK__LOG_LEVEL_TRACE},
        {"debug", TESK__LOG_LEVEL_DEBUG},
    };
    /* The global tesk table must already exist, since the finished table is stored into it below. */
    lua_getglobal(L, "tesk");
    lua_newtable(L);
    for (size_t i = 0; i < sizeof levels / sizeof levels[0]; ++i) {
        lua_pushinteger(L, levels[i].level);
        /* Takes the level off the stack as upvalue 1, so one C function serves all six names. */
        lua_pushcclosure(L, script_log, 1);
        lua_setfield(L, -2, levels[i].name);
    }
    lua_setfield(L, -2, "log");
    lua_pop(L, 1);
}

/* Expects the target table on top of the stack. The value is pushed above it, hence index -2, and
   the stack ends as it began, ready for the next pair. */
static void set_info_field(const char* key, const char* value, void* userdata)
{
    lua_State* L = userdata;
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void TESK__script_init_info(lua_State* L, TESK__Session* session)
{
    lua_getglobal(L, "tesk");
    lua_newtable(L);
    /* The values are copied into Lua once, so later changes to the device's info do not show in
       this table. */
    TESK__info_foreach(TESK__device_get_info(TESK__session_get_device(session)), set_info_field, L);
    lua_setfield(L, -2, "info");
    lua_pop(L, 1);
}

/* tesk.session.send_message(type, data) */
static int script_send_message(lua_State* L)
{
    /* Keeps the low 32 bits: -1 becomes 4294967295, and 4294967301 becomes 5. */
    uint32_t type = (uint32_t)(luaL_checkinteger(L, 1) & 0xFFFFFFFF);
    const void* data;
    size_t len;
    TESK__ScriptBuffer* buffer = TESK__script_test_buffer(L, 2);
    if (buffer != NULL) {
        data = buffer->data;
        len = buffer->len;
    } else {
        data = luaL_checklstring(L, 2, &len);
    }
    /* A frame holds at most this much: a longer message could never be
     * sent whole. */
    if (len > TESK__LL_MAX_MESSAGE_LEN) {
        return luaL_error(L, "message too long");
    }
    TESK__SessionMessage* message = NULL;
    /* All argument checks come before this point, because a Lua error jumps out of the function
       and would leave a message created earlier behind. */
    if (TESK__session_message_new(NULL, type, (void*)data, (uint32_t)len, false, &message) != ZC__STATUS_SUCCESS) {
        return luaL_error(L, "Failed to instantiate message");
    }
    TESK__session_send_message(registry_session(L), message);
    return 0;
}

/* tesk.session.set_client_type(name) */
static int script_set_client_type(lua_State* L)
{
    TESK__session_set_client_type(registry_session(L), luaL_checkstring(L, 1));
    return 0;
}

void TESK__script_init_session(lua_State* L, TESK__Session* session, const struct sockaddr* addr)
{
    (void)session;
    lua_getglobal(L, "tesk");
    lua_newtable(L);
    lua_pushcfunction(L, script_send_message);
    lua_setfield(L, -2, "send_message");
    lua_pushcfunction(L, script_set_client_type);
    lua_setfield(L, -2, "set_client_type");
    lua_newtable(L);
    lua_setfield(L, -2, "message_handlers");
    lua_newtable(L);
    lua_setfield(L, -2, "shutdown_handlers");

    char ip[64] = "";
    int port = 0;
    /* Any family other than AF_INET6 is read as IPv4, so addr must hold one of these two. If the
       conversion to text fails, ip may stay empty. */
    if (addr->sa_family == AF_INET6) {
        const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
        uv_ip6_name(in6, ip, sizeof ip);
        /* The port is stored in network byte order: the bytes 0x1F 0x90 give 8080 on any host. */
        port = ntohs(in6->sin6_port);
    } else {
        const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
        uv_ip4_name(in, ip, sizeof ip);
        port = ntohs(in->sin_port);
    }
    lua_newtable(L);
    lua_pushstring(L, addr->sa_family == AF_INET6 ? "inet6" : "inet");
    lua_setfield(L, -2, "family");
    lua_pushstring(L, ip);
    lua_setfield(L, -2, "ip");
    lua_pushinteger(L, port);
    lua_setfield(L, -2, "port");
    /* The stack unwinds from here: the address table goes into the session table, that one into
       tesk, and the pop removes tesk. */
    lua_setfield(L, -2, "remote_address");
    lua_setfield(L, -2, "session");
    lua_pop(L, 1);
}
