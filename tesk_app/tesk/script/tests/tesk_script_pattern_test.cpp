// The scripts' string.find, match, gmatch and gsub against Lua's own: the
// same results and the same errors, case by case, in a stock state and a
// session state.
#include "script_fixture.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lualib.h>
#include <string>

namespace {

using scripttest::ScriptState;

// Runs the expression in a protected call and renders every result with
// its type, or the error text.
const char* const kRender = R"lua(
function render(f)
  local packed = table.pack(pcall(f))
  if not packed[1] then return "error: " .. tostring(packed[2]) end
  local out = {}
  for i = 2, packed.n do
    local v = packed[i]
    if type(v) == "function" then
      local all = {}
      for a, b, c in v do all[#all + 1] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(c) end
      v = "iter{" .. table.concat(all, ";") .. "}"
    end
    out[#out + 1] = type(packed[i]) .. ":" .. tostring(v)
  end
  return table.concat(out, " | ")
end
)lua";

// Evaluates one Lua expression in L and returns its results as a single line of text, so two
// states can be compared by comparing strings. The global render must already be defined in L. The
// stack is left as it was found on both return paths.
std::string renderIn(lua_State* L, const std::string& expression)
{
    // The expression sits inside a function so that render's pcall evaluates it, arguments
    // included, and an error it raises becomes an "error: ..." text. All of its results are passed
    // on: string.find('hello world', 'o w') gives "number:5 | number:7". luaL_loadstring names the
    // chunk after its own text, so a position in an error message reads the same in both states.
    std::string chunk = "return render(function() return " + expression + " end)";
    // If loading fails, the call is skipped; either way exactly one error value is on top of the
    // stack. This branch sees syntax errors and errors raised in render outside its pcall, for
    // example by a gmatch iterator while render steps through it.
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        // Copied before the pop, since Lua may free the string once it is off the stack.
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "chunk failed: " + error;
    }
    // render returns a string on each of its paths, an empty one when the expression has no
    // results.
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
}

// No expected values are written down: the stock library's answer is the expected one. A case must
// therefore render alike in any two states, so it must not return a table, whose tostring contains
// an address. Both states live through all the cases, so a global set by one would be seen by
// those after it.
TEST(ScriptPatterns, GiveTheStockFunctionsResults)
{
    lua_State* stock = luaL_newstate();
    luaL_openlibs(stock);
    // Fatal on failure, because every case calls render.
    ASSERT_EQ(luaL_dostring(stock, kRender), LUA_OK);
    ScriptState session;
    ASSERT_EQ(session.run(kRender), "");

    // Escapes are doubled so that Lua, not C++, decodes them: the chunk is passed as a C string
    // and could not hold a real zero byte. Positions at the edges matter: in 'hello' an init of -2
    // means 4, -100 is raised to 1, 6 still matches the empty pattern just past the end, and 10
    // gives nil. The string.rep cases go beyond Lua's default limits of 32 captures and 200 nested
    // match calls.
    const char* const cases[] = {
        // find: plain and with patterns, init, anchors, captures
        "string.find('hello world', 'o w')",
        "string.find('hello world', 'o', 6)",
        "string.find('hello', 'l', -2)",
        "string.find('hello', 'l', -100)",
        "string.find('hello', '', 10)",
        "string.find('hello', '', 6)",
        "string.find('', '')",
        "string.find('a.b', '.', 1, true)",
        "string.find('a+b', '+', 1, true)",
        "string.find('a\\0b', '\\0')",
        "string.find('a\\0b', '%z')",
        "string.find('hello', '^h')",
        "string.find('hello', '^e')",
        "string.find('hello', 'o$')",
        "string.find('he$llo', '$l')",
        "string.find('hello', '(l)(l)')",
        "string.find('hello', '()ll()')",
        "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
        "string.find('aaa', 'a-', 2)",
        "string.find('THE (quick) fox', '%((%a+)%)')",
        "string.find('x = [[a]] y', '%[(=*)%[.-%]%1%]')",
        // match: classes and sets
        "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.match('2024-01-31', '(%d+)-(%d+)-(%d+)')",
        "string.match('abc123', '%a+')",
        "string.match('abc123', '%A+')",
        "string.match('Hello', '%u%l+')",
        "string.match('tab\\there', '%c')",
        "string.match('a,b;c', '%p')",
        "string.match('0x1F', '0x(%x+)')",
        "string.match('word_1', '[%w_]+')",
        "string.match('abc]def', '[]]')",
        "string.match('abc-def', '[a-c-]+', 3)",
        "string.match('abc^', '[^a-c]')",
        "string.match('a^b', '[b^]')",
        "string.match('x-y', '[%-]')",
        "string.match('hello', '.-l')",
        "string.match('hello', '.*l')",
        "string.match('hello', 'l+')",
        "string.match('hello', 'x?h')",
        "string.match('hello', 'he?l')",
        "string.match('f(a(b)c)d', '%b()')",
        "string.match('if ((x)', '%b()')",
        "string.match('THE (quick) fox', '%f[%a]%a+%f[%A]')",
        "string.match('hello world', '%f[%w]%w+$')",
        "string.match('hello hello', '(h%a+) %1')",
        "string.match('abab', '(ab)%1')",
        "string.match('aaa', '()a*()')",
        "string.match('', '()')",
        "string.match('abc', '((a)(b))')",
        "string.match('\\xff\\x80', '[\\x80-\\xff]+')",
        "string.match('\\0\\1', '%c+')",
        // gmatch: iteration, empty matches, anchors are characters in 5.3
        "string.gmatch('one two three', '%a+')",
        "string.gmatch('k1=v1, k2=v2', '(%w+)=(%w+)')",
        "string.gmatch('abc', '')",
        "string.gmatch('abc', '%a*')",
        "string.gmatch('a,,b', '([^,]*)')",
        "string.gmatch('^a^a', '^a')",
        "string.gmatch('hello', '()l')",
        // gsub: strings, captures, tables, functions, counts
        "string.gsub('hello world', 'o', '0')",
        "string.gsub('hello world', '(%w+)', '<%1>')",
        "string.gsub('hello world', '%w+', '%0 %0', 1)",
        "string.gsub('hello', '', '-')",
        "string.gsub('abc', '%w*', '-')",
        "string.gsub('abc', 'b*', '-')",
        "string.gsub('hello', 'l', '%%')",
        "string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 7})",
        "string.gsub('$name is $x', '%$(%w+)', {name = false})",
        "string.gsub('a b', '%w', function(c) return c:upper() end)",
        "string.gsub('a b', '%w', function(c) return nil end)",
        "string.gsub('abc', '()', '%1')",
        "string.gsub('abc', 'b', 42)",
        "string.gsub('abc', '^a', 'x')",
        "string.gsub('aaa', '^a', 'x')",
        "string.gsub('abc', 'x*', '-', 2)",
        "string.gsub('abc', '.', {a = 1, b = true})",
        "string.gsub('hello', '(l)(l)', '%2%1')",
        "string.gsub('abc', '.', '%0%0', 0)",
        "string.gsub('abc', '.', '%0', -1)",
        // errors the patterns and arguments raise
        "string.find('a', '%')",
        "string.find('a', '[a')",
        "string.find('a', '[]')",
        "string.find('a', '[^]')",
        "string.find('a', '(a')",
        "string.find('a', 'a)')",
        "string.find('a', '%1')",
        "string.find('aa', '(a)%2')",
        "string.find('a', '%b')",
        "string.find('a', '%bx')",
        "string.find('a', '%f')",
        "string.find('a', '%fa')",
        "string.match('a', (string.rep('(', 33) .. 'a' .. string.rep(')', 33)))",
        "string.match(string.rep('a', 300), string.rep('a?', 300) .. string.rep('a', 300))",
        "string.gsub('a', 'a', '%2')",
        "string.gsub('a', 'a', '%x')",
        "string.gsub('a', 'a', '%')",
        "string.gsub('a', '(a)', function() return {} end)",
        "string.gsub('a', 'a')",
        "string.gsub('a', 'a', true)",
        "string.find(nil, 'a')",
        "string.find('a')",
        "string.gmatch('a')",
        "string.match('a', 'a', 'x')",
        "string.gsub('abc', '.', 'x', 'y')",
        // numbers are strings here
        "string.find(12345, 34)",
        "string.gsub(100, 0, 1)",
        // methods reach the same functions
        "('a1b2'):gsub('%d', '#')",
        "('key=val'):match('^(%w+)=(%w*)$')",
    };
    for (const char* expression : cases) {
        // A mismatch does not end the loop, so one run reports every differing expression.
        EXPECT_EQ(renderIn(session.L(), expression), renderIn(stock, expression)) << expression;
    }
    // luaL_newstate handed this state to the test, which has to close it; the session's state
    // comes from the fixture.
    lua_close(stock);
}

} // namespace
