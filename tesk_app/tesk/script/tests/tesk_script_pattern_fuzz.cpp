// The scripts' pattern functions on patterns and subjects from the input,
// under the sanitizers: the results must be the same as Lua's own. Both
// backtrack without bound, so inputs are kept short enough that each run
// ends quickly.
#include "tesk/tesk_script_state.h"

#include <cstdint>
#include <cstdlib>
#include <lauxlib.h>
#include <lualib.h>
#include <string>

namespace {

// Renders every result of f(s, p) with its type, or the error text.
const char* const kRender = R"lua(
local f, s, p = ...
local packed = table.pack(pcall(f, s, p, "<%0%1>"))
if not packed[1] then return "error: " .. tostring(packed[2]) end
local out = {}
for i = 2, packed.n do
  local v = packed[i]
  if type(v) == "function" then
    local all, n = {}, 0
    for a, b in v do
      n = n + 1
      all[#all + 1] = tostring(a) .. "," .. tostring(b)
      if n > 64 then break end
    end
    v = table.concat(all, ";")
  end
  out[#out + 1] = type(packed[i]) .. ":" .. tostring(v)
end
return table.concat(out, " | ")
)lua";

std::string run(lua_State* L, const char* function, const std::string& s, const std::string& p)
{
    lua_getglobal(L, "render");
    lua_getglobal(L, "string");
    lua_getfield(L, -1, function);
    lua_remove(L, -2);
    lua_pushlstring(L, s.data(), s.size());
    lua_pushlstring(L, p.data(), p.size());
    if (lua_pcall(L, 3, 1, 0) != LUA_OK) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "outer: " + error;
    }
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* stock = [] {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, kRender) != LUA_OK) {
            abort();
        }
        lua_setglobal(L, "render");
        return L;
    }();
    static lua_State* ours = [] {
        lua_State* L = nullptr;
        if (TESK__script_state_new(nullptr, &L) != ZC__STATUS_SUCCESS || luaL_loadstring(L, kRender) != LUA_OK) {
            abort();
        }
        lua_setglobal(L, "render");
        return L;
    }();
    // First byte: where the pattern ends; the rest is pattern, then subject.
    if (size < 1) {
        return 0;
    }
    size_t split = 1 + data[0] % (size);
    std::string pattern(reinterpret_cast<const char*>(data + 1), split - 1);
    std::string subject(reinterpret_cast<const char*>(data + split), size - split);
    if (pattern.size() > 10 || subject.size() > 32) {
        return 0;
    }
    for (const char* function : {"find", "match", "gmatch", "gsub"}) {
        if (run(ours, function, subject, pattern) != run(stock, function, subject, pattern)) {
            abort();
        }
    }
    return 0;
}
