/* The script API's audio streams: the global stream, which is also the
 * metatable of the stream handles.
 *
 * Sizes come from scripts, so every one is checked before the stream sees
 * it: a sample count or capacity out of range, a format without channels
 * or bits, or a byte size that does not fit an int raises the status name
 * of an invalid argument instead of reaching an assertion. */
#include "tesk/tesk_script.h"
#include "tesk/tesk_script_buffer.h"
#include "tesk_session_internal.h"

#include <lauxlib.h>
#include <limits.h>

#define STREAM_METATABLE "TESK__Stream"

typedef struct StreamHandle {
    TESK__Stream* stream; /* NULL once released */
} StreamHandle;

static int raise_status(lua_State* L, ZC__Status status)
{
    const char* name = ZC__status_to_string(status);
    return luaL_error(L, "%s", name != NULL ? name : "unknown status");
}

/* The bytes of n samples in the format, or -1 when the format cannot hold
 * samples or the size does not fit an int. */
static int64_t checked_byte_size(const TESK__StreamFormat* format, int64_t n)
{
    int64_t bytes;
    if (n < 0 || format->channels < 1) {
        return -1;
    }
    if (format->sample_type == TESK__SAMPLE_TYPE_DSD) {
        if (__builtin_mul_overflow(n / 8, (int64_t)format->channels, &bytes)) {
            return -1;
        }
    } else {
        int64_t bits;
        if (format->bits_per_sample < 1 || __builtin_mul_overflow(n, (int64_t)format->channels, &bits)
            || __builtin_mul_overflow(bits, (int64_t)format->bits_per_sample, &bits)) {
            return -1;
        }
        bytes = bits / 8;
    }
    return bytes <= INT_MAX ? bytes : -1;
}

static TESK__Stream* check_stream(lua_State* L, int index)
{
    StreamHandle* handle = luaL_checkudata(L, index, STREAM_METATABLE);
    if (handle->stream == NULL) {
        luaL_error(L, "stream is released");
    }
    return handle->stream;
}

static int stream_new(lua_State* L)
{
    TESK__StreamFormat format;
    luaL_checktype(L, 1, LUA_TTABLE);
    TESK__unpack_stream_format(L, 1, &format);
    lua_Integer capacity = luaL_checkinteger(L, 2);
    if (capacity < 1 || capacity > INT_MAX || checked_byte_size(&format, capacity) < 0) {
        return raise_status(L, ZC__STATUS_INVALID_ARGUMENT);
    }
    StreamHandle* handle = lua_newuserdata(L, sizeof *handle);
    handle->stream = NULL;
    luaL_setmetatable(L, STREAM_METATABLE);
    ZC__Status status = TESK__stream_new(
        NULL, TESK__script_get_registry(L, TESK__SCRIPT_REGISTRY_LOG), &format, (int)capacity, &handle->stream);
    if (status != ZC__STATUS_SUCCESS) {
        return raise_status(L, status);
    }
    return 1;
}

/* The shared part of write and write_chmap. */
static int stream_write_common(lua_State* L, bool with_chmap)
{
    TESK__Stream* stream = check_stream(L, 1);
    int64_t sample = (int64_t)luaL_checkinteger(L, 2);
    double gain = luaL_checknumber(L, 3);
    double peak = luaL_checknumber(L, 4);
    const void* data;
    size_t len;
    TESK__ScriptBuffer* buffer = TESK__script_test_buffer(L, 5);
    if (buffer != NULL) {
        data = buffer->data;
        len = buffer->len;
    } else {
        data = luaL_checklstring(L, 5, &len);
    }
    lua_Integer nsamples = luaL_checkinteger(L, 6);
    uint32_t chmap = with_chmap ? (uint32_t)(luaL_checkinteger(L, 7) & 0xFFFFFFFF) : 0xFFFFFFFFu;
    int64_t bytes = nsamples > TESK__stream_get_sample_capacity(stream)
        ? -1
        : checked_byte_size(TESK__stream_format(stream), nsamples);
    if (bytes < 0) {
        return raise_status(L, ZC__STATUS_INVALID_ARGUMENT);
    }
    if ((uint64_t)bytes > len) {
        return luaL_error(L, "nsamples exceeds buffer size");
    }
    ZC__Status status = with_chmap ? TESK__stream_write_chmap(stream, sample, gain, peak, data, (int)nsamples, chmap)
                                   : TESK__stream_write(stream, sample, gain, peak, data, (int)nsamples);
    if (status != ZC__STATUS_SUCCESS) {
        return raise_status(L, status);
    }
    return 0;
}

static int stream_write(lua_State* L)
{
    return stream_write_common(L, false);
}

static int stream_write_chmap(lua_State* L)
{
    return stream_write_common(L, true);
}

static int stream_clear(lua_State* L)
{
    TESK__stream_clear(check_stream(L, 1));
    return 0;
}

static int stream_get_stats(lua_State* L)
{
    TESK__StreamStats stats;
    TESK__stream_get_stats(check_stream(L, 1), &stats);
    if (lua_istable(L, 2)) {
        lua_settop(L, 2);
    } else {
        lua_settop(L, 1);
        lua_newtable(L);
    }
    const struct {
        const char* name;
        int64_t value;
    } fields[] = {
        {"write_count", stats.write_count},
        {"read_count", stats.read_count},
        {"samples_in", stats.samples_in},
        {"samples_out", stats.samples_out},
        {"dropout_count", stats.dropout_count},
        {"samples_dropped", stats.samples_dropped},
        {"overrun_count", stats.overrun_count},
        {"samples_overrun", stats.samples_overrun},
        {"capacity_samples", stats.capacity_samples},
        {"fill_samples", stats.fill_samples},
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        lua_pushinteger(L, (lua_Integer)fields[i].value);
        lua_setfield(L, -2, fields[i].name);
    }
    return 1;
}

/* The metatable is the global stream, so a script can call __gc itself:
 * the handle forgets its stream so that a second release does nothing. */
static int stream_gc(lua_State* L)
{
    StreamHandle* handle = luaL_checkudata(L, 1, STREAM_METATABLE);
    if (handle->stream != NULL) {
        TESK__stream_decref(handle->stream);
        handle->stream = NULL;
    }
    return 0;
}

TESK__Stream* TESK__script_check_stream(lua_State* L, int index)
{
    return check_stream(L, index);
}

void TESK__script_init_stream(lua_State* L)
{
    static const luaL_Reg functions[] = {
        {"new", stream_new},
        {"write", stream_write},
        {"write_chmap", stream_write_chmap},
        {"clear", stream_clear},
        {"get_stats", stream_get_stats},
        {"__gc", stream_gc},
        {NULL, NULL},
    };
    luaL_newmetatable(L, STREAM_METATABLE);
    luaL_setfuncs(L, functions, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "has_write_chmap");
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "stream");
    lua_pop(L, 2);
    lua_setglobal(L, "stream");
}
