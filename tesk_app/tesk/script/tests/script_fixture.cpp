/*
 * Gives the tests a script state and runs Lua text in it. run() makes a guarded call and returns
 * the error as text; eval() builds on it, passing its value through the global __result. runLoop()
 * arms a Lua watchdog before it enters the event loop, and what reaches the state's error callback
 * collects in errors_.
 */
#include "script_fixture.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

namespace scripttest {

namespace {

// Globals the event-loop tests share: finish() ends a runLoop, and the
// watchdog ends one that would otherwise hang.
const char* const helpers = R"lua(
function start_watchdog(ms)
  timed_out = false
  watchdog = uv.new_timer()
  watchdog:start(ms, 0, function() timed_out = true; uv.stop() end)
end
function finish()
  if watchdog then watchdog:close(); watchdog = nil end
  uv.stop()
end
)lua";

// Message handler that returns the error value it was given, so no traceback is added.
int plainError(lua_State*)
{
    return 1;
}

} // namespace

ScriptState::ScriptState(ZC__Allocator* allocator)
{
    if (TESK__script_state_new(allocator, &L_) != ZC__STATUS_SUCCESS) {
        ADD_FAILURE() << "no script state";
        return;
    }
    TESK__script_set_error_callback(L_, onError, this);
    lua_newtable(L_);
    lua_setglobal(L_, "tesk");
    TESK__script_init_misc(L_);
    TESK__script_init_buffer(L_);
    for (const char* plugin : {"output", "volume", "source_selection", "transport"}) {
        TESK__script_init_unsupported_plugin(L_, plugin);
    }
    EXPECT_EQ(run("uv = require('luv')"), "");
    EXPECT_EQ(run(helpers), "");
}

ScriptState::~ScriptState()
{
    close();
}

void ScriptState::close()
{
    // Deleting a null state does nothing, so the destructor may follow an explicit close.
    TESK__script_state_delete(L_);
    L_ = nullptr;
}

std::string ScriptState::run(const std::string& chunk)
{
    int top = lua_gettop(L_);
    lua_pushcfunction(L_, plainError);
    std::string result;
    // The handler sits at top + 1, below the chunk, where the guarded call expects it.
    if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=test") != LUA_OK
        || TESK__script_pcall(L_, 0, 0, top + 1) != LUA_OK) {
        const char* text = lua_tostring(L_, -1);
        // A table as error value has no text and comes back as "(table)".
        result = text ? text : std::string("(") + luaL_typename(L_, -1) + ")";
    }
    lua_settop(L_, top);
    return result;
}

std::string ScriptState::eval(const std::string& expression)
{
    // Lua's tostring turns even nil into a string, so the read below gets text.
    std::string error = run("__result = tostring(" + expression + ")");
    if (!error.empty()) {
        return "error: " + error;
    }
    lua_getglobal(L_, "__result");
    std::string result = lua_tostring(L_, -1);
    lua_pop(L_, 1);
    return result;
}

void ScriptState::runLoop(int watchdog_ms)
{
    EXPECT_EQ(run("start_watchdog(" + std::to_string(watchdog_ms) + ")"), "");
    EXPECT_GE(TESK__script_run_loop(L_), 0);
}

bool ScriptState::timedOut()
{
    return eval("timed_out") == "true";
}

void ScriptState::onError(lua_State*, const char* message, void* self)
{
    static_cast<ScriptState*>(self)->errors_.emplace_back(message);
}

} // namespace scripttest
