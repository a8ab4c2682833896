// Drives the byte buffer with operations and numbers taken from the input,
// in a sandboxed state as scripts reach it, so that every bounds check meets
// hostile values under the sanitizers. After each input the buffers must
// still keep their invariants.
#include "tesk/tesk_script_buffer.h"
#include "tesk/tesk_script_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lauxlib.h>
#include <string>

namespace {

// Reads the fuzzer's bytes in order without owning them. Past the end byte() yields 0, so an
// operation begun on the last byte still gets all its arguments, and integer() then picks the
// first edge, 0.
class Input {
public:
    Input(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // Mostly values at the edges of the checks, sometimes raw ones.
    lua_Integer integer()
    {
        static const lua_Integer edges[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 63, 64, 65, -1, -2, 4095, 4096, 4097,
            LUA_MAXINTEGER, LUA_MININTEGER, LUA_MAXINTEGER - 1, LUA_MAXINTEGER - 7, (lua_Integer)1 << 31,
            (lua_Integer)1 << 32, (lua_Integer)1 << 61, (lua_Integer)1 << 62, 3 * ((lua_Integer)1 << 61)};
        // Picks 0 to 199 choose an edge, so 43 gives 43 % 26 = 17, LUA_MAXINTEGER; 200 to 255 take
        // eight more bytes. Edges such as 1 << 61 matter because times an element size of 8 they
        // wrap to 0.
        uint8_t pick = byte();
        if (pick < 200) {
            return edges[pick % (sizeof edges / sizeof edges[0])];
        }
        uint64_t raw = 0;
        for (int i = 0; i < 8; i++) {
            raw = raw << 8 | byte();
        }
        lua_Integer value;
        // Copies the bit pattern, so values with the top bit set become negative without an
        // out-of-range conversion.
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

const char* const element_types[] = {"int8", "uint8", "int16_le", "uint16_be", "int32_le", "uint32_be",
    "int64_le", "uint64_be", "intptr_le", "uintptr_be", "float32_le", "float64_be"};

int lyingLength(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// A table of up to 7 elements, or an empty one whose __len lies.
void pushTable(lua_State* L, Input& in)
{
    // The top bit selects the lying table and the other bits are then unused; otherwise the low
    // three give the element count, so 0x05 makes five and 0x08 none.
    uint8_t shape = in.byte();
    lua_newtable(L);
    if (shape & 0x80) {
        lua_newtable(L);
        lua_pushinteger(L, in.integer());
        lua_pushcclosure(L, lyingLength, 1);
        lua_setfield(L, -2, "__len");
        lua_setmetatable(L, -2);
        return;
    }
    for (int i = 1; i <= (shape & 7); i++) {
        lua_pushinteger(L, in.integer());
        lua_rawseti(L, -2, i);
    }
}

void pushBuffer(lua_State* L, Input& in)
{
    // With only two buffers to choose from, a copy can get the same one as source and destination,
    // which exercises overlap.
    lua_getglobal(L, (in.byte() & 1) ? "a" : "b");
}

// Pushes the function and its arguments for one operation; returns the
// argument count.
int pushOperation(lua_State* L, Input& in)
{
    struct Operation {
        const char* name;
        bool typed; // an accessor: <name>_<type>[_array]
        bool array;
    };
    static const Operation operations[] = {{"get", true, false}, {"set", true, false}, {"read", true, false},
        {"write", true, false}, {"get", true, true}, {"set", true, true}, {"read", true, true},
        {"write", true, true}, {"position", false, false}, {"length", false, false},
        {"capacity", false, false}, {"ensure_capacity", false, false}, {"get_string", false, false},
        {"read_string", false, false}, {"set_string", false, false}, {"write_string", false, false},
        {"copy", false, false}, {"transform_copy", false, false}, {"new", false, false}};
    const Operation& operation = operations[in.byte() % (sizeof operations / sizeof operations[0])];
    std::string op = operation.name;
    // name is the Lua field to call, such as write_int32_le_array, while op drops the type and
    // stays write_array, since the argument list depends on the shape alone.
    std::string name = op;
    if (operation.typed) {
        name
            += std::string("_") + element_types[in.byte() % (sizeof element_types / sizeof element_types[0])];
        if (operation.array) {
            name += "_array";
            op += "_array";
        }
    }
    lua_getglobal(L, "buffer");
    lua_getfield(L, -1, name.c_str());
    lua_remove(L, -2);
    if (op == "new") {
        // Masked to 0..65535, so an edge of -1 asks for 65535 bytes rather than failing. The
        // result is dropped, and a and b keep their buffers.
        lua_pushinteger(L, in.integer() & 0xFFFF);
        return 1;
    }
    pushBuffer(L, in);
    if (op == "read") {
        return 1;
    }
    if (op == "write" || op == "read_array" || op == "read_string" || op == "position" || op == "length"
        || op == "capacity" || op == "ensure_capacity") {
        lua_pushinteger(L, in.integer());
        return 2;
    }
    if (op == "write_array") {
        pushTable(L, in);
        return 2;
    }
    if (op == "write_string") {
        lua_pushstring(L, "0123456789");
        lua_pushinteger(L, in.integer());
        lua_pushinteger(L, in.integer());
        return 4;
    }
    // Every operation still left takes an offset right after the first buffer.
    lua_pushinteger(L, in.integer());
    if (op == "get") {
        return 2;
    }
    if (op == "set" || op == "get_string") {
        lua_pushinteger(L, in.integer());
        return 3;
    }
    if (op == "get_array") {
        lua_pushinteger(L, in.integer());
        // The array getter wants this trailing nil: a call without it is refused for its argument
        // count.
        lua_pushnil(L);
        return 4;
    }
    if (op == "set_array") {
        pushTable(L, in);
        return 3;
    }
    if (op == "set_string") {
        lua_pushstring(L, "abcdefgh");
        lua_pushinteger(L, in.integer());
        lua_pushinteger(L, in.integer());
        return 5;
    }
    if (op == "copy") {
        pushBuffer(L, in);
        lua_pushinteger(L, in.integer());
        lua_pushinteger(L, in.integer());
        return 5;
    }
    // transform_copy(src, src_offset, src_stride, dst, dst_offset, dst_stride, count, map)
    lua_pushinteger(L, in.integer());
    pushBuffer(L, in);
    lua_pushinteger(L, in.integer());
    lua_pushinteger(L, in.integer());
    lua_pushinteger(L, in.integer());
    pushTable(L, in);
    return 8;
}

void checkInvariants(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    const TESK__ScriptBuffer* buffer = TESK__script_test_buffer(L, -1);
    // The cursor is held to the capacity, not the length, since a string write can move it past
    // the length. Storage must exist exactly when the capacity is above zero.
    if (!buffer || buffer->len > buffer->capacity || buffer->pos > buffer->capacity
        || (buffer->capacity > 0) != (buffer->data != nullptr)) {
        std::abort();
    }
    lua_pop(L, 1);
}

lua_State* makeState()
{
    lua_State* L = nullptr;
    if (TESK__script_state_new(nullptr, &L) != ZC__STATUS_SUCCESS) {
        std::abort();
    }
    TESK__script_init_buffer(L);
    return L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One state serves all inputs, so each run replaces a and b and clears the stack before it
    // returns.
    static lua_State* L = makeState();
    Input in(data, size);
    luaL_dostring(L, "a = buffer.new(16) b = buffer.new('abcdefghijklmnopqrstuvwxyz')");
    for (int step = 0; step < 64 && !in.empty(); step++) {
        int nargs = pushOperation(L, in);
        // Refused calls are expected: each leaves just its error value, and popping that keeps the
        // stack level over the steps.
        if (TESK__script_pcall(L, nargs, 0, 0) != LUA_OK) {
            lua_pop(L, 1);
        }
    }
    checkInvariants(L, "a");
    checkInvariants(L, "b");
    lua_settop(L, 0);
    // Collects the buffers and tables this run dropped; a and b stay until the next input replaces
    // them.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
