/* The byte buffer: construction, size, cursor, strings and block copies. The
 * typed accessors are in tesk_script_buffer_elements.c.
 *
 * Every function checks its argument types first (Lua's own argument
 * errors), then the argument count, then the bounds; no check sums or
 * multiplies positions in a way that can wrap. A failed check leaves the
 * buffer as it was. */
#include "tesk/tesk_script_buffer.h"

#include "tesk_script_buffer_internal.h"
#include "tesk_script_internal.h"

#include <lauxlib.h>
#include <stdlib.h>
#include <string.h>

#define BUFFER_MIN_GROWTH 64
#define TRANSFORM_MAX_STRIDE 4096

#if SIZE_MAX < LUA_MAXINTEGER
#define FITS_SIZE(n) ((lua_Unsigned)(n) <= SIZE_MAX)
#else
#define FITS_SIZE(n) true
#endif

noreturn void TESK__buffer_fail(lua_State* L, const char* message)
{
    lua_pushstring(L, message);
    lua_error(L);
    abort(); /* lua_error does not return */
}

void TESK__buffer_check_count(lua_State* L, int count)
{
    if (lua_gettop(L) != count) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_COUNT);
    }
}

size_t TESK__buffer_check_range(
    lua_State* L, const TESK__ScriptBuffer* buffer, lua_Integer pos, lua_Integer count, size_t size)
{
    if (pos < 0 || count < 0 || (lua_Unsigned)pos > buffer->len) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    size_t room = buffer->len - (size_t)pos;
    if (size > 0 && (lua_Unsigned)count > room / size) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    return (size_t)pos;
}

size_t TESK__buffer_write_end(lua_State* L, const TESK__ScriptBuffer* buffer, lua_Integer count, size_t size)
{
    ZC__ASSERT(size > 0);
    if (count < 0) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    if ((lua_Unsigned)count > (SIZE_MAX - buffer->pos) / size) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    return buffer->pos + (size_t)count * size;
}

/* Resizes the storage to exactly size bytes through the state's allocator;
 * false (buffer unchanged) when the allocator refuses. Bytes gained read
 * zero: the allocator hands out memory that earlier sessions' scripts
 * held, and a script must never read another's data. */
static bool resize_storage(lua_State* L, TESK__ScriptBuffer* buffer, size_t size)
{
    if (size == 0) {
        if (buffer->data) {
            (void)lua_alloc(L, buffer->data, buffer->capacity, 0);
        }
        buffer->data = NULL;
        buffer->capacity = 0;
        return true;
    }
    const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
    if (rt && size > rt->mem_cap) {
        return false;
    }
    void* block = lua_alloc(L, buffer->data, buffer->capacity, size);
    if (!block) {
        /* Lua's collector does not see buffer storage, so buffers that are
         * already garbage may still hold the memory this needs. */
        lua_gc(L, LUA_GCCOLLECT, 0);
        block = lua_alloc(L, buffer->data, buffer->capacity, size);
        if (!block) {
            return false;
        }
    }
    if (size > buffer->capacity) {
        memset((uint8_t*)block + buffer->capacity, 0, size - buffer->capacity);
    }
    buffer->data = block;
    buffer->capacity = size;
    return true;
}

void TESK__buffer_reserve(lua_State* L, TESK__ScriptBuffer* buffer, size_t required)
{
    size_t target = ZC__max(buffer->capacity, (size_t)BUFFER_MIN_GROWTH);
    while (target < required) {
        if (target > SIZE_MAX / 2) {
            TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
        }
        target *= 2;
    }
    if (target != buffer->capacity && !resize_storage(L, buffer, target)) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
}

TESK__ScriptBuffer* TESK__script_test_buffer(lua_State* L, int index)
{
    return luaL_testudata(L, index, TESK__SCRIPT_BUFFER_METATABLE);
}

TESK__ScriptBuffer* TESK__script_check_buffer(lua_State* L, int index)
{
    return luaL_checkudata(L, index, TESK__SCRIPT_BUFFER_METATABLE);
}

/* Pushes a new buffer with storage of capacity bytes and length 0. */
static TESK__ScriptBuffer* push_buffer(lua_State* L, size_t capacity)
{
    TESK__ScriptBuffer* buffer = lua_newuserdata(L, sizeof *buffer);
    memset(buffer, 0, sizeof *buffer);
    luaL_setmetatable(L, TESK__SCRIPT_BUFFER_METATABLE);
    if (capacity > 0 && !resize_storage(L, buffer, capacity)) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    return buffer;
}

static void push_copy(lua_State* L, size_t capacity, const void* bytes, size_t length)
{
    TESK__ScriptBuffer* buffer = push_buffer(L, capacity);
    if (length > 0) {
        memcpy(buffer->data, bytes, length);
    }
    buffer->len = length;
}

/* buffer.new(), buffer.new(size), buffer.new(string), buffer.new(buffer) */
static int buffer_new(lua_State* L)
{
    int top = lua_gettop(L);
    if (top > 1) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_COUNT);
    }
    if (top == 0) {
        push_buffer(L, BUFFER_MIN_GROWTH);
        return 1;
    }
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, 1)) {
            lua_Integer size = lua_tointeger(L, 1);
            if (size < 0 || !FITS_SIZE(size)) {
                TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
            }
            push_buffer(L, (size_t)size)->len = (size_t)size;
            return 1;
        }
        /* A float stands for its text, as the number would in a string. */
        /* fall through */
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        push_copy(L, length, text, length);
        return 1;
    }
    default: {
        const TESK__ScriptBuffer* source = TESK__script_test_buffer(L, 1);
        if (!source) {
            TESK__buffer_fail(L, "invalid argument to buffer.new");
        }
        push_copy(L, source->capacity, source->data, source->len);
        return 1;
    }
    }
}

static int buffer_position(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    if (lua_gettop(L) < 2) {
        lua_pushinteger(L, (lua_Integer)buffer->pos);
        return 1;
    }
    lua_Integer pos = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    if (pos < 0 || (lua_Unsigned)pos > buffer->len) {
        TESK__buffer_fail(L, "position out of bounds");
    }
    buffer->pos = (size_t)pos;
    return 0;
}

static int buffer_length(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    if (lua_gettop(L) < 2) {
        lua_pushinteger(L, (lua_Integer)buffer->len);
        return 1;
    }
    lua_Integer length = luaL_checkinteger(L, 2);
    if (length < 0) {
        TESK__buffer_fail(L, "length must be non-negative");
    }
    if (!FITS_SIZE(length)) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    if ((size_t)length > buffer->len) {
        TESK__buffer_reserve(L, buffer, (size_t)length);
    }
    buffer->len = (size_t)length;
    return 0;
}

/* Resizes the storage to exactly n bytes (shrinking too) and pulls the
 * cursor and the length in. */
static void set_capacity(lua_State* L, TESK__ScriptBuffer* buffer, lua_Integer n)
{
    if (n < 0) {
        TESK__buffer_fail(L, "capacity must be non-negative");
    }
    if (!FITS_SIZE(n)) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    size_t size = (size_t)n;
    if (size != buffer->capacity && !resize_storage(L, buffer, size)) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    buffer->pos = ZC__min(buffer->pos, size);
    buffer->len = ZC__min(buffer->len, size);
}

static int buffer_capacity(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    if (lua_gettop(L) < 2) {
        lua_pushinteger(L, (lua_Integer)buffer->capacity);
        return 1;
    }
    lua_Integer n = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    set_capacity(L, buffer, n);
    return 0;
}

static int buffer_ensure_capacity(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer n = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    set_capacity(L, buffer, n);
    return 0;
}

static int buffer_to_string(lua_State* L)
{
    const TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_pushlstring(L, (const char*)TESK__buffer_at(buffer, 0), buffer->len);
    return 1;
}

static int buffer_get_string(lua_State* L)
{
    const TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    lua_Integer count = luaL_checkinteger(L, 3);
    TESK__buffer_check_count(L, 3);
    size_t at = TESK__buffer_check_range(L, buffer, pos, count, 1);
    lua_pushlstring(L, (const char*)TESK__buffer_at(buffer, at), (size_t)count);
    return 1;
}

static int buffer_read_string(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer count = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    size_t at = TESK__buffer_check_range(L, buffer, (lua_Integer)buffer->pos, count, 1);
    lua_pushlstring(L, (const char*)TESK__buffer_at(buffer, at), (size_t)count);
    buffer->pos = at + (size_t)count;
    return 1;
}

/* The count bytes at offset of the source at index: a string (or number),
 * or the pointer of the no-copy read whose callback runs now, within the
 * length that read reported. NULL when nothing is to be copied. */
static const uint8_t* source_bytes(lua_State* L, int index, lua_Integer offset, lua_Integer count)
{
    if (offset < 0 || count < 0) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    size_t length = 0;
    const uint8_t* bytes = NULL;
    switch (lua_type(L, index)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
        bytes = (const uint8_t*)lua_tolstring(L, index, &length);
        break;
    case LUA_TLIGHTUSERDATA: {
        bytes = lua_touserdata(L, index);
        if (bytes == NULL) {
            /* What a datagram callback reports when nothing was received. */
            break;
        }
        const TESK__ScriptRuntime* rt = TESK__script_runtime(L);
        if (!rt || rt->delivery == NULL || (const void*)bytes != rt->delivery) {
            TESK__buffer_fail(L, "invalid source pointer");
        }
        length = rt->delivery_len;
        break;
    }
    default:
        if (count > 0) {
            TESK__buffer_fail(L, "invalid source");
        }
        return NULL;
    }
    if ((lua_Unsigned)offset > length || (lua_Unsigned)count > length - (size_t)offset) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    return count > 0 ? bytes + offset : NULL;
}

/* Of the source at index, how many bytes set_string copies when no count
 * is given: a string's length; nothing from a pointer. */
static lua_Integer default_count(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING) {
        return (lua_Integer)lua_rawlen(L, index);
    }
    if (lua_type(L, index) == LUA_TNUMBER) {
        size_t length = 0;
        (void)lua_tolstring(L, index, &length);
        return (lua_Integer)length;
    }
    return 0;
}

/* b:set_string(pos, src [, count]) and b:set_string(pos, src, offset, count) */
static int buffer_set_string(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    int top = lua_gettop(L);
    lua_Integer offset = 0;
    lua_Integer count;
    if (top >= 5) {
        offset = luaL_checkinteger(L, 4);
        count = luaL_checkinteger(L, 5);
    } else if (top == 4) {
        count = luaL_checkinteger(L, 4);
    } else {
        count = default_count(L, 3);
    }
    if (top < 3 || top > 5) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_COUNT);
    }
    size_t at = TESK__buffer_check_range(L, buffer, pos, count, 1);
    const uint8_t* bytes = source_bytes(L, 3, offset, count);
    if (bytes) {
        memcpy(buffer->data + at, bytes, (size_t)count);
    }
    return 0;
}

/* b:write_string(src [, offset [, count]]): without a count, the rest of the
 * string from offset. */
static int buffer_write_string(lua_State* L)
{
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    int top = lua_gettop(L);
    lua_Integer offset = top >= 3 ? luaL_checkinteger(L, 3) : 0;
    lua_Integer count = top >= 4 ? luaL_checkinteger(L, 4) : 0;
    if (top > 4) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_COUNT);
    }
    if (offset < 0 || (lua_Unsigned)offset > length) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    size_t rest = length - (size_t)offset;
    if (top < 4) {
        count = (lua_Integer)rest;
    } else if (count < 0 || (lua_Unsigned)count > rest) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_BOUNDS);
    }
    size_t end = TESK__buffer_write_end(L, buffer, count, 1);
    TESK__buffer_reserve(L, buffer, end);
    if (count > 0) {
        memcpy(buffer->data + buffer->pos, text + offset, (size_t)count);
    }
    buffer->pos = end;
    return 0;
}

/* buffer.copy(src, src_offset, dst, dst_offset, count) */
static int buffer_copy(lua_State* L)
{
    const TESK__ScriptBuffer* src = TESK__script_check_buffer(L, 1);
    lua_Integer src_offset = luaL_checkinteger(L, 2);
    TESK__ScriptBuffer* dst = TESK__script_check_buffer(L, 3);
    lua_Integer dst_offset = luaL_checkinteger(L, 4);
    lua_Integer count = luaL_checkinteger(L, 5);
    TESK__buffer_check_count(L, 5);
    size_t from = TESK__buffer_check_range(L, src, src_offset, count, 1);
    size_t to = TESK__buffer_check_range(L, dst, dst_offset, count, 1);
    if (count > 0) {
        memmove(dst->data + to, src->data + from, (size_t)count);
    }
    return 0;
}

/* Reads the map of transform_copy into slots: for each destination byte j of
 * a frame, the source byte it copies, or -1 for a zero. */
static void read_transform_map(
    lua_State* L, int map, lua_Integer dst_stride, lua_Integer src_stride, int16_t* slots)
{
    for (lua_Integer j = 0; j < dst_stride; j++) {
        lua_geti(L, map, j);
        int isint = 0;
        lua_Integer source = lua_tointegerx(L, -1, &isint);
        lua_pop(L, 1);
        if (!isint) {
            slots[j] = -1;
        } else if (source < 0 || source >= src_stride) {
            TESK__buffer_fail(L, "invalid mapping (src offset exceeds src stride)");
        } else {
            slots[j] = (int16_t)source;
        }
    }
}

/* buffer.transform_copy(src, src_offset, src_stride, dst, dst_offset,
 * dst_stride, count, map): copies count frames byte by byte through the map
 * (zero-based keys). The map is read before any bounds are checked, since
 * reading it may run script code; no script code runs while bytes move. */
static int buffer_transform_copy(lua_State* L)
{
    const TESK__ScriptBuffer* src = TESK__script_check_buffer(L, 1);
    lua_Integer src_offset = luaL_checkinteger(L, 2);
    lua_Integer src_stride = luaL_checkinteger(L, 3);
    TESK__ScriptBuffer* dst = TESK__script_check_buffer(L, 4);
    lua_Integer dst_offset = luaL_checkinteger(L, 5);
    lua_Integer dst_stride = luaL_checkinteger(L, 6);
    lua_Integer count = luaL_checkinteger(L, 7);
    TESK__buffer_check_count(L, 8);
    if (dst_stride < 0 || dst_stride > TRANSFORM_MAX_STRIDE) {
        TESK__buffer_fail(L, "dst_stride must be >= 0, <= 4096");
    }
    if (src_stride < 0 || src_stride > TRANSFORM_MAX_STRIDE) {
        TESK__buffer_fail(L, "src_stride must be >= 0, <= 4096");
    }
    int16_t slots[TRANSFORM_MAX_STRIDE];
    read_transform_map(L, 8, dst_stride, src_stride, slots);
    size_t from = TESK__buffer_check_range(L, src, src_offset, count, (size_t)src_stride);
    size_t to = TESK__buffer_check_range(L, dst, dst_offset, count, (size_t)dst_stride);
    if (count == 0 || dst_stride == 0) {
        return 0;
    }
    /* Offsets rather than pointers: the source storage may be empty when
     * every slot writes zero. A slot that reads implies a source of at
     * least count * src_stride bytes. */
    size_t frames = (size_t)count;
    size_t in_stride = (size_t)src_stride;
    size_t out_stride = (size_t)dst_stride;
    for (size_t frame = 0; frame < frames; frame++) {
        size_t in = from + frame * in_stride;
        uint8_t* out = dst->data + to + frame * out_stride;
        for (size_t j = 0; j < out_stride; j++) {
            out[j] = slots[j] < 0 ? 0 : src->data[in + (size_t)slots[j]];
        }
    }
    return 0;
}

static int buffer_gc(lua_State* L)
{
    TESK__ScriptBuffer* buffer = lua_touserdata(L, 1);
    if (buffer->data) {
        (void)lua_alloc(L, buffer->data, buffer->capacity, 0);
    }
    /* A finalized buffer may still be reached by another finalizer: leave it
     * empty. */
    memset(buffer, 0, sizeof *buffer);
    return 0;
}

static int buffer_len(lua_State* L)
{
    const TESK__ScriptBuffer* buffer = lua_touserdata(L, 1);
    lua_pushinteger(L, (lua_Integer)buffer->len);
    return 1;
}

static const luaL_Reg buffer_functions[] = {
    {"new", buffer_new},
    {"position", buffer_position},
    {"length", buffer_length},
    {"capacity", buffer_capacity},
    {"ensure_capacity", buffer_ensure_capacity},
    {"to_string", buffer_to_string},
    {"get_string", buffer_get_string},
    {"read_string", buffer_read_string},
    {"set_string", buffer_set_string},
    {"write_string", buffer_write_string},
    {"copy", buffer_copy},
    {"transform_copy", buffer_transform_copy},
    {NULL, NULL},
};

void TESK__script_init_buffer(lua_State* L)
{
    luaL_newlib(L, buffer_functions);
    TESK__buffer_register_elements(L);
    lua_pushboolean(L, ZC__IS_LITTLE_ENDIAN);
    lua_setfield(L, -2, "is_little_endian");
    lua_pushboolean(L, !ZC__IS_LITTLE_ENDIAN);
    lua_setfield(L, -2, "is_big_endian");
    lua_pushinteger(L, (lua_Integer)sizeof(void*));
    lua_setfield(L, -2, "pointer_size");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "has_working_copy_method");
    /* What getmetatable(b) gives a script may look up its methods there. */
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");

    luaL_newmetatable(L, TESK__SCRIPT_BUFFER_METATABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, buffer_gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, buffer_len);
    lua_setfield(L, -2, "__len");
    lua_pushcfunction(L, buffer_to_string);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);

    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "buffer");
    lua_pop(L, 1);
    lua_setglobal(L, "buffer");
}
