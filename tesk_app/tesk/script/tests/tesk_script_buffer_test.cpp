// The byte buffer of session scripts, driven by Lua chunks as scripts use
// it: sizes and cursor, strings and copies, the typed accessors, and checks
// that hold against hostile arithmetic.
#include "script_fixture.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptState;

// hex() passes its argument through tostring, so it takes a buffer as well as a string, and its
// outer parentheses drop the match count that gsub returns second. allZero() gives false when a
// byte is not zero and otherwise the length, so an expected "3000" checks the contents and the
// size at once.
const char* const hex = R"lua(
function hex(s)
  return (tostring(s):gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
function allZero(b)
  local s = b:to_string()
  return s == string.rep("\0", #s) and #s
end
)lua";

// Each case runs setup, then evaluates an expression; the value (through
// tostring) or the error text must match.
struct Case {
    // Runs after b is set to nil. A local made here is gone by the time the expression runs, so
    // what is needed later goes into b.
    const char* setup;
    // A setter returns nothing, so "b:position(4) or b:position()" calls it and then yields what
    // the getter reads.
    const char* expression;
    // The whole text, not a part: Lua's argument errors include their position, "test:1:", which
    // holds as long as the chunk is a single line.
    const char* expected;
};

void check(ScriptState& state, const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.setup) + " => " + c.expression);
        std::string error = state.run(std::string("b = nil ") + c.setup);
        // A failing setup skips the expression and takes the same "error: " form that eval()
        // gives, so a row that expects an error keeps the failing call in its expression.
        std::string value = error.empty() ? state.eval(c.expression) : "error: " + error;
        EXPECT_EQ(value, c.expected);
    }
}

// Each test gets a new object and so a new script state; only the rows within a test share one.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(state.run(hex), ""); }
    ScriptState state;
};

TEST_F(BufferTest, SizesAndCursor)
{
    // The type of the argument decides: the integer 10 is a size, while '12' and the float 16.0
    // become text. Capacity starts at 64, and a length of 100 takes it to 128. Lowering the
    // capacity to 2 pulls length 10 and cursor 5 down to 2, and ensure_capacity(8) likewise
    // shrinks a buffer of 100. A buffer made from another keeps length 3 and capacity 32, but its
    // cursor starts at 0 instead of 2.
    const Case cases[] = {
        {"b = buffer.new()", "b:length() .. ' ' .. b:capacity() .. ' ' .. b:position()", "0 64 0"},
        {"b = buffer.new(0)", "b:length() .. ' ' .. b:capacity()", "0 0"},
        {"b = buffer.new(10)", "b:length() .. ' ' .. b:capacity()", "10 10"},
        {"", "buffer.new(-1)", "error: buffer allocation failure"},
        {"b = buffer.new('abc')", "b:length() .. ' ' .. b:capacity() .. ' ' .. b:to_string()", "3 3 abc"},
        {"b = buffer.new(16.0)", "b:to_string()", "16.0"},
        {"b = buffer.new('12')", "b:to_string()", "12"},
        {"b = buffer.new('a\\0b')", "hex(b:to_string())", "610062"},
        {"local a = buffer.new(32) a:length(3) a:set_string(0, 'xyz') a:position(2) b = buffer.new(a)",
            "b:length() .. ' ' .. b:capacity() .. ' ' .. b:position() .. ' ' .. b:to_string()", "3 32 0 xyz"},
        {"", "buffer.new(1, 2)", "error: invalid argument count"},
        {"", "buffer.new(true)", "error: invalid argument to buffer.new"},
        {"", "buffer.new({})", "error: invalid argument to buffer.new"},
        {"", "buffer.new(nil)", "error: invalid argument to buffer.new"},
        {"b = buffer.new(4)", "b:position(4) or b:position()", "4"},
        {"b = buffer.new(4)", "b:position(5)", "error: position out of bounds"},
        {"b = buffer.new(4)", "b:position(-1)", "error: position out of bounds"},
        {"b = buffer.new(4)", "b:position(1, 2)", "error: invalid argument count"},
        {"b = buffer.new()", "b:length(100) or b:capacity()", "128"},
        {"b = buffer.new(10)", "b:length(4) or b:length() .. ' ' .. b:capacity()", "4 10"},
        {"b = buffer.new()", "b:length(-1)", "error: length must be non-negative"},
        {"b = buffer.new(10) b:position(5)", "b:capacity(2) or b:length() .. ' ' .. b:position()", "2 2"},
        {"b = buffer.new(10)", "b:capacity(0) or b:capacity() .. ' ' .. b:length()", "0 0"},
        {"b = buffer.new(10) b:capacity(0) b:write_uint8(1)", "b:capacity() .. ' ' .. b:length()", "64 1"},
        {"b = buffer.new()", "b:capacity(-1)", "error: capacity must be non-negative"},
        {"b = buffer.new()", "b:capacity(1, 2)", "error: invalid argument count"},
        {"b = buffer.new(100)", "b:ensure_capacity(8) or b:capacity() .. ' ' .. b:length()", "8 8"},
        {"b = buffer.new()", "b:ensure_capacity(8, 1)", "error: invalid argument count"},
        {"b = buffer.new(5)", "#b == b:length() and tostring(b) == b:to_string()", "true"},
        {"b = buffer.new()", "getmetatable(b) == buffer and package.loaded.buffer == buffer", "true"},
        {"b = buffer.new()", "buffer.__gc", "nil"},
        {"", "buffer.has_working_copy_method and buffer.is_little_endian and not buffer.is_big_endian",
            "true"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
    // The host's pointer width, not the 32-bit target's 4.
    EXPECT_EQ(state.eval("buffer.pointer_size"), std::to_string(sizeof(void*)));
    // Only part of the message is matched, as a position may stand before it. In this plain
    // function call the buffer itself is argument #1.
    std::string error = state.run("buffer.get_uint8(nil, 0)");
    EXPECT_NE(error.find("bad argument #1 to 'get_uint8' (TESK__ScriptBuffer expected, got nil)"),
        std::string::npos)
        << error;
    // In a method call Lua does not count the object, so the offset, second on the stack, is
    // argument #1 here.
    error = state.run("buffer.new():get_uint8('x')");
    EXPECT_NE(error.find("bad argument #1 to 'get_uint8' (number expected, got string)"), std::string::npos)
        << error;
}

// New bytes read zero wherever they appear: a session once read another's
// freed data through buffer.new(n). The first case frees a block full of
// 0x55 of the same size class, which the allocator hands out again.
TEST_F(BufferTest, NewBytesReadZero)
{
    // New bytes come from a fresh buffer, a longer length, a larger capacity and a buffer that had
    // no storage. In the third row the two bytes 'U' (0x55) must survive, so the first four read
    // 55550000, and the 64 after them is the full length.
    const Case cases[] = {
        {"local f = buffer.new(string.rep('\\x55', 4096)) f = nil collectgarbage() b = buffer.new(4096)", "allZero(b)", "4096"},
        {"b = buffer.new(2) b:length(3000)", "allZero(b)", "3000"},
        {"b = buffer.new('UU') b:capacity(64) b:length(64)", "hex(b:get_string(0, 4)) .. ' ' .. #b:to_string()",
            "55550000 64"},
        {"b = buffer.new(0) b:ensure_capacity(100) b:length(100)", "allZero(b)", "100"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
}

// Access by offset leaves the cursor alone, while read_string and write_string start at it and
// advance it: from 2, three bytes end at 5, hence "cde5". An offset equal to the length is valid
// for zero bytes, yet 4 + 3 = 7 is past the 6 bytes of abcdef. A nil source writes nothing, but
// leaving it out is an error.
TEST_F(BufferTest, StringsAndCopies)
{
    // A single number after the source has two meanings: set_string(1, 'XYZ', 2) takes it as the
    // count and writes XY, while write_string('abcdef', 2) takes it as the source offset and
    // writes cdef. With two numbers both read offset, then count. write_string moves the cursor
    // but not the length, so rows set the length from the cursor before looking at the bytes. copy
    // names its source first, and overlap must work: abcd moved up by one gives aabc, where a
    // plain forward byte loop would give aaaa.
    const Case cases[] = {
        {"b = buffer.new('abcdef')", "b:get_string(1, 3)", "bcd"},
        {"b = buffer.new('abcdef')", "b:get_string(4, 3)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef')", "b:get_string(6, 0)", ""},
        {"b = buffer.new('abcdef')", "b:get_string(1, 2, 3)", "error: invalid argument count"},
        {"b = buffer.new('abcdef')", "b:get_string(1)",
            "error: test:1: bad argument #2 to 'get_string' (number expected, got no value)"},
        {"b = buffer.new('abcdef') b:position(2)", "b:read_string(3) .. b:position()", "cde5"},
        {"b = buffer.new('abcdef') b:position(4)", "b:read_string(3)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef') b:set_string(1, 'XY')", "b:to_string() .. b:position()", "aXYdef0"},
        {"b = buffer.new('abcdef') b:set_string(1, 'XYZ', 2)", "b:to_string()", "aXYdef"},
        {"b = buffer.new('abcdef') b:set_string(1, 'XYZ', 1, 2)", "b:to_string()", "aYZdef"},
        {"b = buffer.new('abcdef') b:set_string(0, 42)", "b:to_string()", "42cdef"},
        {"b = buffer.new('abcdef')", "b:set_string(5, 'XY')", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef')", "b:set_string(0, 'XY', 1, 2)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef')", "b:set_string(0, 'XY', 3)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef')", "b:set_string(0, 'XY', -1, 1)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcdef')", "b:set_string(0, nil) or b:to_string()", "abcdef"},
        {"b = buffer.new('abcdef')", "b:set_string(0, {}, 1)", "error: invalid source"},
        {"b = buffer.new('abcdef')", "b:set_string(0)", "error: invalid argument count"},
        {"b = buffer.new('abcdef')", "b:set_string(0, 'x', 0, 1, 2)", "error: invalid argument count"},
        {"b = buffer.new()", "b:write_string('abc') or b:position() .. ' ' .. b:length()", "3 0"},
        {"b = buffer.new() b:write_string('abc') b:length(b:position())", "b:to_string()", "abc"},
        {"b = buffer.new(0) b:write_string('abcdef', 2) b:length(b:position())", "b:to_string()", "cdef"},
        {"b = buffer.new(0) b:write_string('abcdef', 1, 2) b:length(b:position())", "b:to_string()", "bc"},
        {"b = buffer.new(0) b:write_string(123) b:length(b:position())", "b:to_string()", "123"},
        {"b = buffer.new()", "b:write_string('abc', 4)", "error: buffer index out of bounds"},
        {"b = buffer.new()", "b:write_string('abc', 1, 3)", "error: buffer index out of bounds"},
        {"b = buffer.new()", "b:write_string('abc', 0, 1, 2)", "error: invalid argument count"},
        {"b = buffer.new() b:write_string(string.rep('x', 300))", "b:capacity() .. ' ' .. b:position()",
            "512 300"},
        {"b = buffer.new('abcd') buffer.copy(b, 0, b, 1, 3)", "b:to_string()", "aabc"},
        {"b = buffer.new('abcd') b:copy(1, b, 0, 3)", "b:to_string()", "bcdd"},
        {"b = buffer.new('abcd') local d = buffer.new(2) b:copy(2, d, 0, 2) b = d", "b:to_string()", "cd"},
        {"b = buffer.new('abcd')", "buffer.copy(b, 2, b, 0, 3)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcd')", "buffer.copy(b, 0, b, 2, 3)", "error: buffer index out of bounds"},
        {"b = buffer.new('abcd')", "buffer.copy(b, 0, b, 2, 1, 1)", "error: invalid argument count"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(BufferTest, EveryElementTypeInBothByteOrders)
{
    // Two hex digits for each byte a pointer has beyond four: 2 * (8 - 4) = 8 digits on a 64-bit
    // host, none on a 32-bit one. The pointer rows put it after the value in little-endian and
    // before it in big-endian, with f in place of 0 for a negative value.
    std::string pad(2 * (sizeof(void*) - 4), '0');
    struct Element {
        std::string type;
        std::string value;
        // In hex, so the element's width is half the length of this text.
        std::string bytes;
        // What tostring makes of the value read, which can look different from what was written:
        // 0x1234 comes back as 4660.
        std::string read_back;
    };
    // The values make a wrong byte order or sign show: 0x1234 is stored as 3412 or 1234, and
    // 0xfedcba98 has its top bit set yet must read as 4275878552. An unsigned 64-bit value has no
    // such room, since Lua's integers are signed, so all bits set read as -1.
    const Element elements[] = {
        {"int8", "-2", "fe", "-2"},
        {"uint8", "200", "c8", "200"},
        {"int16_le", "-2", "feff", "-2"},
        {"uint16_le", "0x1234", "3412", "4660"},
        {"int16_be", "-2", "fffe", "-2"},
        {"uint16_be", "0x1234", "1234", "4660"},
        {"int32_le", "-2", "feffffff", "-2"},
        {"uint32_le", "0xfedcba98", "98badcfe", "4275878552"},
        {"int32_be", "-2", "fffffffe", "-2"},
        {"uint32_be", "0x12345678", "12345678", "305419896"},
        {"int64_le", "-2", "feffffffffffffff", "-2"},
        {"uint64_le", "0x0102030405060708", "0807060504030201", "72623859790382856"},
        {"int64_be", "math.mininteger", "8000000000000000", "-9223372036854775808"},
        {"uint64_be", "-1", "ffffffffffffffff", "-1"},
        {"intptr_le", "-2", "feffffff" + std::string(pad.size(), 'f'), "-2"},
        {"uintptr_le", "0x01020304", "04030201" + pad, "16909060"},
        {"intptr_be", "-2", std::string(pad.size(), 'f') + "fffffffe", "-2"},
        {"uintptr_be", "0x01020304", pad + "01020304", "16909060"},
        {"float32_le", "1.0", "0000803f", "1.0"},
        {"float32_be", "-2.5", "c0200000", "-2.5"},
        {"float64_le", "1.0", "000000000000f03f", "1.0"},
        {"float64_be", "0.1", "3fb999999999999a", "0.1"},
    };
    for (const Element& e : elements) {
        SCOPED_TRACE(e.type);
        // write, at the cursor
        ASSERT_EQ(state.run("b = buffer.new(0) b:write_" + e.type + "(" + e.value + ")"), "");
        // The buffer started at length 0, so the bytes are visible only because a single write
        // raises the length too.
        EXPECT_EQ(state.eval("hex(b)"), e.bytes);
        EXPECT_EQ(state.eval("b:position() == #b and #b"), std::to_string(e.bytes.size() / 2));
        // get, set and read
        EXPECT_EQ(state.eval("b:get_" + e.type + "(0)"), e.read_back);
        // Writing 0 first makes sure the value read next was put there by set and not left by the
        // write above.
        ASSERT_EQ(
            state.run("b:set_" + e.type + "(0, 0) b:set_" + e.type + "(0, " + e.value + ") b:position(0)"),
            "");
        EXPECT_EQ(state.eval("b:read_" + e.type + "()"), e.read_back);
        EXPECT_EQ(state.eval("b:position() == #b"), "true");
        // The buffer holds just one element, so a second read starts at its end, and a get from
        // offset 1 needs 1 + n of n bytes. Both must be refused.
        EXPECT_EQ(state.eval("b:read_" + e.type + "()"), "error: buffer index out of bounds");
        EXPECT_EQ(state.eval("b:get_" + e.type + "(1)"), "error: buffer index out of bounds");
        // the four array forms
        ASSERT_EQ(state.run("b = buffer.new(0) b:write_" + e.type + "_array({" + e.value + ", 0, " + e.value
                      + "}) b:length(b:position())"),
            "");
        // Three elements make #b / 3 the width. Lua's division gives a float, 12 / 3 = 4.0 for an
        // int32, which passes as an offset or count because it has an exact integer value.
        EXPECT_EQ(state.eval("hex(b:get_string(0, #b / 3))"), e.bytes);
        // The middle zero prints as 0.0 for the float types, told by their name prefix, because
        // Lua keeps floats and integers apart in text.
        EXPECT_EQ(state.eval("table.concat(b:get_" + e.type + "_array(0, 3, nil), ' ')"),
            e.read_back + " " + (e.type.rfind("float", 0) == 0 ? "0.0" : "0") + " " + e.read_back);
        // Overwrites the middle zero and sets the cursor there, so of the two elements read next
        // one comes from set and one from the earlier write.
        ASSERT_EQ(state.run("b:set_" + e.type + "_array(#b / 3, {" + e.value + "}) b:position(#b / 3)"), "");
        EXPECT_EQ(
            state.eval("table.concat(b:read_" + e.type + "_array(2), ' ')"), e.read_back + " " + e.read_back);
        EXPECT_EQ(state.eval("b:position() == #b"), "true");
    }
}

// Integers are cut to the element's width: 261 in a uint8 gives 261 - 256 = 5, and 255 in an int8
// reads as -1. A float32 rounds 0.1 to 0.10000000149012 and turns 1e300 into inf. 258 is 0x0102,
// so its big-endian bytes 01 02 read as little-endian are 0x0201 = 513.
TEST_F(BufferTest, ElementEdgeCases)
{
    // A single accessor refuses 7.5, but the array forms let a bad element pass: '2' is converted,
    // while 'x' and 3.5 are written as zero and keep their slot. Unlike a single write, an array
    // write leaves the length alone: from cursor 1 three bytes end at 4 while the length stays 2.
    const Case cases[] = {
        {"b = buffer.new(0) b:write_uint16_be(258)", "hex(b) .. ' ' .. b:position() .. ' ' .. #b",
            "0102 2 2"},
        {"b = buffer.new(0) b:write_uint16_be(258)", "b:get_uint16_le(0)", "513"},
        {"b = buffer.new(4)", "b:get_uint8(b:length())", "error: buffer index out of bounds"},
        {"b = buffer.new(4)", "b:get_uint8(-1)", "error: buffer index out of bounds"},
        {"b = buffer.new(string.rep('\\255', 8))", "b:get_uint64_le(0)", "-1"},
        {"b = buffer.new(string.rep('\\255', 4))", "b:get_uint32_le(0)", "4294967295"},
        {"b = buffer.new('\\63\\128\\0\\0')", "b:get_float32_be(0)", "1.0"},
        {"b = buffer.new(4) b:set_float32_le(0, 0.1)", "b:get_float32_le(0)", "0.10000000149012"},
        {"b = buffer.new(4) b:set_float32_le(0, 1e300)", "b:get_float32_le(0)", "inf"},
        {"b = buffer.new(1) b:set_uint8(0, 261)", "b:get_uint8(0)", "5"},
        {"b = buffer.new(1) b:set_int8(0, 255)", "b:get_int8(0)", "-1"},
        {"b = buffer.new(2) b:set_int16_le(0, -1)", "b:get_uint16_le(0)", "65535"},
        {"b = buffer.new(1) b:set_uint8(0, 7.0)", "b:get_uint8(0)", "7"},
        {"b = buffer.new(1)", "b:set_uint8(0, 7.5)",
            "error: test:1: bad argument #2 to 'set_uint8' (number has "
            "no integer representation)"},
        {"b = buffer.new(1)", "b:set_uint8(0)",
            "error: test:1: bad argument #2 to 'set_uint8' (number expected, "
            "got no value)"},
        {"b = buffer.new(1)", "b:set_uint8(0, 1, 2)", "error: invalid argument count"},
        {"b = buffer.new(1)", "b:get_uint8(0, 1)", "error: invalid argument count"},
        {"b = buffer.new(1)", "b:read_uint8(1)", "error: invalid argument count"},
        {"b = buffer.new(1)", "b:write_uint8(1, 2)", "error: invalid argument count"},
        {"b = buffer.new(4)", "b:get_uint8_array(0, 2)", "error: invalid argument count"},
        {"b = buffer.new('\\1\\2')", "table.concat(b:get_uint8_array(0, 2, nil), ',')", "1,2"},
        {"b = buffer.new('\\1\\2')", "#b:get_uint8_array(2, 0, nil)", "0"},
        {"b = buffer.new(3) b:set_uint8_array(0, {1, 2, 3})", "hex(b)", "010203"},
        {"b = buffer.new(3)", "b:set_uint8_array(1, {1, 2, 3})", "error: buffer index out of bounds"},
        {"b = buffer.new(2) b:position(1) b:write_uint8_array({1, 2, 3})", "#b .. ' ' .. b:position()",
            "2 4"},
        {"b = buffer.new(0) b:write_int16_be_array({1, '2', 'x', 3.5, 4.0}) b:length(10)", "hex(b)",
            "00010002000000000004"},
        {"b = buffer.new(0) b:write_float32_be_array({1, '2.5', 'x', {}}) b:length(16)", "hex(b)",
            "3f80000040200000"
            "0000000000000000"},
        // Elements are read raw; only the count honours __len.
        {"b = buffer.new(3) b:set_uint8_array(0, setmetatable({9}, {__len = function() return 3 end, "
         "__index = function() return 7 end}))",
            "hex(b)", "090000"},
        {"b = buffer.new(3)", "b:set_uint8_array(0, 5)",
            "error: test:1: bad argument #2 to 'set_uint8_array' "
            "(table expected, got number)"},
        {"b = buffer.new(3)", "b:read_uint8_array(4)", "error: buffer index out of bounds"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
}

// For byte j of each destination frame, counted from 0, map[j] names the byte of the source frame
// to take; without a usable integer there the byte becomes zero. So {[0] = 2, 3, 0, 1} turns the
// frame 01 02 03 04 into 03 04 01 02.
TEST_F(BufferTest, TransformCopy)
{
    // A map entry must be below the source stride, so 2 is refused for a stride of 2. With both
    // strides wrong the destination's is reported, which pins the order of the checks. Strides of
    // 0 touch no bytes, so even a huge count with a nil map succeeds. The map is looked up through
    // __index, unlike array elements: a raw lookup would find nothing and write zeros instead of
    // abcd.
    const Case cases[] = {
        // Swap the two 16-bit channels of each 4-byte frame.
        {"b = buffer.new(8) local s = buffer.new('\\1\\2\\3\\4\\5\\6\\7\\8') "
         "buffer.transform_copy(s, 0, 4, b, 0, 4, 2, {[0] = 2, 3, 0, 1})",
            "hex(b)", "0304010207080506"},
        // Widen 2-byte frames to 3 bytes, the new byte zero.
        {"b = buffer.new(6) local s = buffer.new('\\1\\2\\3\\4') "
         "buffer.transform_copy(s, 0, 2, b, 0, 3, 2, {[1] = 0, [2] = 1})",
            "hex(b)", "000102000304"},
        {"b = buffer.new('\\9\\9\\9\\9') buffer.transform_copy(b, 0, 1, b, 0, 2, 2, {})", "hex(b)",
            "00000000"},
        {"b = buffer.new('\\9\\9\\9\\9') b:transform_copy(0, 1, b, 0, 1, 4, {[0] = 1.5})", "hex(b)",
            "00000000"},
        {"b = buffer.new('\\1\\2\\3\\4') b:transform_copy(0, 2, b, 0, 2, 2, {[0] = '1', [1] = 'x'})",
            "hex(b)", "02000400"},
        // Later frames see what earlier ones wrote.
        {"b = buffer.new('abcd') buffer.transform_copy(b, 0, 1, b, 1, 1, 3, {[0] = 0})", "b:to_string()",
            "aaaa"},
        {"b = buffer.new('abcd') buffer.transform_copy(b, 0, 1, b, 0, 1, 4, setmetatable({}, {__index = "
         "function(t, j) return 0 end}))",
            "b:to_string()", "abcd"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 1, b, 0, 4097, 1, {})",
            "error: dst_stride must be >= 0, <= 4096"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 4097, b, 0, -1, 1, {})",
            "error: dst_stride must be >= 0, <= 4096"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, -1, b, 0, 1, 1, {})",
            "error: src_stride must be >= 0, <= 4096"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 2, b, 0, 1, 1, {[0] = 2})",
            "error: invalid mapping (src offset exceeds src stride)"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 2, b, 0, 1, 1, {[0] = -1})",
            "error: invalid mapping (src offset exceeds src stride)"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 2, b, 0, 2, 3, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 1, b, 1, 1, 4, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 1, b, 0, 1, 4)", "error: invalid argument count"},
        {"b = buffer.new(4)", "buffer.transform_copy(b, 0, 0, b, 0, 0, math.maxinteger, nil) or 'done'",
            "done"},
        {"b = buffer.new(0)", "buffer.transform_copy(b, 0, 0, buffer.new(2), 0, 1, 2, {}) or 'done'", "done"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
}

// Positions and counts near the integer limits must be refused before any
// arithmetic on them can wrap; run under the sanitizers too.
TEST_F(BufferTest, HostileArithmetic)
{
    // Products can wrap: 2^61 elements of 8 bytes are 2^64, which becomes 0 and would seem to fit,
    // as would 4096 * 2^62 = 2^74. So can sums: maxinteger - 7 plus 8 bytes passes the limit by
    // one. A size too large to grow to reports the allocation, while a bad offset or a negative
    // count reports the index. A destination stride of 0 needs no bytes there, so the source's
    // check alone has to refuse.
    const Case cases[] = {
        {"b = buffer.new(16)", "b:get_uint8_array(0, math.maxinteger, nil)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:get_uint64_le_array(0, 2^61, nil)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:get_uint64_le_array(8, 2^61 + 2^60, nil)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:get_int8_array(0, -1, nil)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:read_uint8_array(-1)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:set_uint32_le(math.maxinteger - 1, 1)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:set_float64_be_array(math.maxinteger - 7, {1})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:get_uint8(math.mininteger)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:get_string(1, math.maxinteger)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:read_string(math.maxinteger)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:position(math.mininteger)", "error: position out of bounds"},
        {"", "buffer.new(math.maxinteger)", "error: buffer allocation failure"},
        {"", "buffer.new(math.mininteger)", "error: buffer allocation failure"},
        {"b = buffer.new(16)", "b:length(math.maxinteger)", "error: buffer allocation failure"},
        {"b = buffer.new(16)", "b:capacity(math.maxinteger)", "error: buffer allocation failure"},
        {"b = buffer.new(16)", "b:ensure_capacity(2^62)", "error: buffer allocation failure"},
        {"b = buffer.new(16)",
            "b:write_uint64_le_array(setmetatable({}, {__len = function() return 2^61 end}))",
            "error: buffer allocation failure"},
        {"b = buffer.new(16)", "b:write_uint8_array(setmetatable({}, {__len = function() return 2^62 end}))",
            "error: buffer allocation failure"},
        {"b = buffer.new(16)", "b:write_uint8_array(setmetatable({}, {__len = function() return -1 end}))",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)",
            "b:set_uint16_le_array(0, setmetatable({}, {__len = function() return math.maxinteger end}))",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:set_uint8_array(math.maxinteger, {})", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:set_string(0, 'abc', math.maxinteger, 1)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:set_string(0, 'abc', 1, math.maxinteger)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "b:write_string('abc', math.maxinteger)", "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.copy(b, 0, b, 0, math.maxinteger)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.copy(b, math.maxinteger, b, 0, 1)",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 1, b, 0, 1, 2^62, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 4096, b, 0, 4096, 2^62, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 2, b, 0, 1, 2^62, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 1, b, 0, 0, 2^62, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, math.maxinteger, 1, b, 0, 1, 1, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 1, b, -1, 1, 1, {})",
            "error: buffer index out of bounds"},
        {"b = buffer.new(16)", "buffer.transform_copy(b, 0, 1, b, 0, 1, -1, {})",
            "error: buffer index out of bounds"},
        // The buffer is as it was after each refusal.
        {"b = buffer.new('abcd') pcall(b.write_uint8_array, b, setmetatable({}, {__len = function() return "
         "2^62 "
         "end}))",
            "b:capacity() .. ' ' .. b:to_string() .. ' ' .. b:position()", "4 abcd 0"},
    };
    check(state, cases, sizeof cases / sizeof cases[0]);
    // A length of 2^61 is a float with an exact integer value and gets through to the size check,
    // but 1.5 has none, and Lua's own length call raises the error.
    std::string error
        = state.run("buffer.new(1):write_uint8_array(setmetatable({}, {__len = function() return 1.5 end}))");
    EXPECT_NE(error.find("object length is not an integer"), std::string::npos) << error;
}

// Needs a cap that holds 40 MiB but not three buffers of 24, 72 MiB together. The global held
// keeps its buffers from being collected, so filling up has to fail; ten rounds of 40 MiB ask for
// 400 MiB in all and pass only if dead buffers give their storage back in time.
TEST_F(BufferTest, StorageCountsAgainstTheMemoryCap)
{
    // One byte over the cap is refused for its size alone. run() returns the bare message, without
    // the "error: " that eval() adds.
    EXPECT_EQ(state.run("buffer.new(" + std::to_string(TESK__SCRIPT_MEMORY_CAP + 1) + ")"),
        "buffer allocation failure");
    // Held buffers fill the cap...
    EXPECT_EQ(state.run("held = {} for i = 1, 3 do held[i] = buffer.new(24 * 1024 * 1024) end"),
        "buffer allocation failure");
    // ... and garbage ones are collected to make room.
    EXPECT_EQ(state.run("held = nil for i = 1, 10 do local b = buffer.new(40 * 1024 * 1024) end"), "");
}

} // namespace
