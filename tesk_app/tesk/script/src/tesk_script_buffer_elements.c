/* The typed accessors of the byte buffer: eight operations (get, set, read,
 * write and their _array forms) for each of 22 element types, named
 * <op>_<type>[_array]. Each accessor is a closure over the index of its
 * element type, so the 176 functions share eight bodies.
 *
 * Elements move through a local 64-bit value, byte by byte in the element's
 * own order, so the host's byte order never matters. */
#include "tesk_script_buffer_internal.h"

#include <lauxlib.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

typedef enum ElementKind {
    ELEMENT_SIGNED,
    ELEMENT_UNSIGNED,
    ELEMENT_FLOAT,
} ElementKind;

typedef struct ElementType {
    const char* name;
    size_t size;
    ElementKind kind;
    bool big_endian;
} ElementType;

static const ElementType element_types[] = {
    {"int8", 1, ELEMENT_SIGNED, false},
    {"uint8", 1, ELEMENT_UNSIGNED, false},
    {"int16_le", 2, ELEMENT_SIGNED, false},
    {"uint16_le", 2, ELEMENT_UNSIGNED, false},
    {"int16_be", 2, ELEMENT_SIGNED, true},
    {"uint16_be", 2, ELEMENT_UNSIGNED, true},
    {"int32_le", 4, ELEMENT_SIGNED, false},
    {"uint32_le", 4, ELEMENT_UNSIGNED, false},
    {"int32_be", 4, ELEMENT_SIGNED, true},
    {"uint32_be", 4, ELEMENT_UNSIGNED, true},
    {"int64_le", 8, ELEMENT_SIGNED, false},
    {"uint64_le", 8, ELEMENT_UNSIGNED, false},
    {"int64_be", 8, ELEMENT_SIGNED, true},
    {"uint64_be", 8, ELEMENT_UNSIGNED, true},
    {"intptr_le", sizeof(void*), ELEMENT_SIGNED, false},
    {"uintptr_le", sizeof(void*), ELEMENT_UNSIGNED, false},
    {"intptr_be", sizeof(void*), ELEMENT_SIGNED, true},
    {"uintptr_be", sizeof(void*), ELEMENT_UNSIGNED, true},
    {"float32_le", 4, ELEMENT_FLOAT, false},
    {"float32_be", 4, ELEMENT_FLOAT, true},
    {"float64_le", 8, ELEMENT_FLOAT, false},
    {"float64_be", 8, ELEMENT_FLOAT, true},
};

static const ElementType* closure_type(lua_State* L)
{
    return &element_types[lua_tointeger(L, lua_upvalueindex(1))];
}

static uint64_t load_bits(const uint8_t* bytes, const ElementType* type)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < type->size; i++) {
        /* Most significant byte first. */
        bits = bits << 8 | bytes[type->big_endian ? i : type->size - 1 - i];
    }
    return bits;
}

static void store_bits(uint8_t* bytes, const ElementType* type, uint64_t bits)
{
    for (size_t i = 0; i < type->size; i++) {
        /* Least significant byte first; higher bits are cut off. */
        bytes[type->big_endian ? type->size - 1 - i : i] = (uint8_t)(bits >> (8 * i));
    }
}

/* The two's complement reading of 64 bits, without an implementation-defined
 * conversion. */
static lua_Integer as_signed(uint64_t bits)
{
    return bits <= (uint64_t)LUA_MAXINTEGER ? (lua_Integer)bits : -(lua_Integer)(UINT64_MAX - bits) - 1;
}

static void push_element(lua_State* L, const uint8_t* bytes, const ElementType* type)
{
    uint64_t bits = load_bits(bytes, type);
    switch (type->kind) {
    case ELEMENT_SIGNED:
        if (type->size < 8) {
            uint64_t sign = (uint64_t)1 << (type->size * 8 - 1);
            bits = (bits ^ sign) - sign;
        }
        lua_pushinteger(L, as_signed(bits));
        break;
    case ELEMENT_UNSIGNED:
        /* 64-bit values of 2^63 and above read back negative. */
        lua_pushinteger(L, as_signed(bits));
        break;
    case ELEMENT_FLOAT:
        if (type->size == 4) {
            uint32_t word = (uint32_t)bits;
            float value;
            memcpy(&value, &word, sizeof value);
            lua_pushnumber(L, (lua_Number)value);
        } else {
            double value;
            memcpy(&value, &bits, sizeof value);
            lua_pushnumber(L, (lua_Number)value);
        }
        break;
    }
}

static uint64_t number_bits(lua_Number number, const ElementType* type)
{
    if (type->size == 4) {
        float value = (float)number;
        uint32_t word;
        memcpy(&word, &value, sizeof word);
        return word;
    }
    double value = (double)number;
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* The value at index as the element's bits, by Lua's argument checks. */
static uint64_t checked_bits(lua_State* L, int index, const ElementType* type)
{
    if (type->kind == ELEMENT_FLOAT) {
        return number_bits(luaL_checknumber(L, index), type);
    }
    return (uint64_t)luaL_checkinteger(L, index);
}

/* A table element as the element's bits, unchecked: anything that is not a
 * number (a missing element included) is 0. */
static uint64_t element_bits(lua_State* L, int index, const ElementType* type)
{
    if (type->kind == ELEMENT_FLOAT) {
        return number_bits(lua_tonumberx(L, index, NULL), type);
    }
    return (uint64_t)lua_tointegerx(L, index, NULL);
}

/* Pushes a table of count elements (keys 1..count) read from offset at. The
 * table is sized before the elements are read, so nothing is allocated, and
 * so nothing can run, while the storage is read. */
static void push_elements(
    lua_State* L, const TESK__ScriptBuffer* buffer, size_t at, lua_Integer count, const ElementType* type)
{
    if (count > INT_MAX) {
        TESK__buffer_fail(L, TESK__BUFFER_ERR_ALLOC);
    }
    lua_createtable(L, (int)count, 0);
    for (lua_Integer i = 0; i < count; i++) {
        push_element(L, buffer->data + at + (size_t)i * type->size, type);
        lua_rawseti(L, -2, i + 1);
    }
}

/* Stores elements 1..count of the table at index from offset at. Elements
 * are read raw, so no script code runs while the storage is written. */
static void store_elements(lua_State* L, TESK__ScriptBuffer* buffer, size_t at, int table, lua_Integer count,
    const ElementType* type)
{
    for (lua_Integer i = 0; i < count; i++) {
        lua_rawgeti(L, table, i + 1);
        uint64_t bits = element_bits(L, -1, type);
        lua_pop(L, 1);
        store_bits(buffer->data + at + (size_t)i * type->size, type, bits);
    }
}

/* b:get_<type>(pos) */
static int element_get(lua_State* L)
{
    const ElementType* type = closure_type(L);
    const TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    size_t at = TESK__buffer_check_range(L, buffer, pos, 1, type->size);
    push_element(L, buffer->data + at, type);
    return 1;
}

/* b:set_<type>(pos, value) */
static int element_set(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    uint64_t bits = checked_bits(L, 3, type);
    TESK__buffer_check_count(L, 3);
    size_t at = TESK__buffer_check_range(L, buffer, pos, 1, type->size);
    store_bits(buffer->data + at, type, bits);
    return 0;
}

/* b:read_<type>() */
static int element_read(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    TESK__buffer_check_count(L, 1);
    size_t at = TESK__buffer_check_range(L, buffer, (lua_Integer)buffer->pos, 1, type->size);
    push_element(L, buffer->data + at, type);
    buffer->pos = at + type->size;
    return 1;
}

/* b:write_<type>(value): grows as needed; the length follows the cursor. */
static int element_write(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    uint64_t bits = checked_bits(L, 2, type);
    TESK__buffer_check_count(L, 2);
    size_t end = TESK__buffer_write_end(L, buffer, 1, type->size);
    TESK__buffer_reserve(L, buffer, end);
    store_bits(buffer->data + buffer->pos, type, bits);
    buffer->pos = end;
    buffer->len = ZC__max(buffer->len, end);
    return 0;
}

/* b:get_<type>_array(pos, count, any): the fourth argument is required and
 * not read. */
static int element_get_array(lua_State* L)
{
    const ElementType* type = closure_type(L);
    const TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    lua_Integer count = luaL_checkinteger(L, 3);
    TESK__buffer_check_count(L, 4);
    size_t at = TESK__buffer_check_range(L, buffer, pos, count, type->size);
    push_elements(L, buffer, at, count, type);
    return 1;
}

/* b:set_<type>_array(pos, table): #table elements, honouring __len. */
static int element_set_array(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer pos = luaL_checkinteger(L, 2);
    luaL_checktype(L, 3, LUA_TTABLE);
    TESK__buffer_check_count(L, 3);
    /* __len may run script code: the bounds are checked after it. */
    lua_Integer count = luaL_len(L, 3);
    size_t at = TESK__buffer_check_range(L, buffer, pos, count, type->size);
    store_elements(L, buffer, at, 3, count, type);
    return 0;
}

/* b:read_<type>_array(count) */
static int element_read_array(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    lua_Integer count = luaL_checkinteger(L, 2);
    TESK__buffer_check_count(L, 2);
    size_t at = TESK__buffer_check_range(L, buffer, (lua_Integer)buffer->pos, count, type->size);
    push_elements(L, buffer, at, count, type);
    buffer->pos = at + (size_t)count * type->size;
    return 1;
}

/* b:write_<type>_array(table): grows as needed; the length is not changed. */
static int element_write_array(lua_State* L)
{
    const ElementType* type = closure_type(L);
    TESK__ScriptBuffer* buffer = TESK__script_check_buffer(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    TESK__buffer_check_count(L, 2);
    lua_Integer count = luaL_len(L, 2);
    size_t end = TESK__buffer_write_end(L, buffer, count, type->size);
    TESK__buffer_reserve(L, buffer, end);
    store_elements(L, buffer, buffer->pos, 2, count, type);
    buffer->pos = end;
    return 0;
}

static const struct {
    const char* prefix;
    const char* suffix;
    lua_CFunction function;
} operations[] = {
    {"get_", "", element_get},
    {"set_", "", element_set},
    {"read_", "", element_read},
    {"write_", "", element_write},
    {"get_", "_array", element_get_array},
    {"set_", "_array", element_set_array},
    {"read_", "_array", element_read_array},
    {"write_", "_array", element_write_array},
};

void TESK__buffer_register_elements(lua_State* L)
{
    for (size_t t = 0; t < sizeof element_types / sizeof element_types[0]; t++) {
        for (size_t op = 0; op < sizeof operations / sizeof operations[0]; op++) {
            char name[32];
            int written = snprintf(name, sizeof name, "%s%s%s", operations[op].prefix, element_types[t].name,
                operations[op].suffix);
            ZC__ASSERT(written > 0 && (size_t)written < sizeof name);
            (void)written;
            lua_pushinteger(L, (lua_Integer)t);
            lua_pushcclosure(L, operations[op].function, 1);
            lua_setfield(L, -2, name);
        }
    }
}
