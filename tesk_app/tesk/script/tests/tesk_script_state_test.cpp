// The guard around script code: the memory cap, stopping scripts that never
// yield within the bound while the shutdown handlers still run, and closing.
#include "script_fixture.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

extern "C" {
#include <luv/luv.h>
}

namespace {

using scripttest::ScriptState;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stop ends a script within TESK__SCRIPT_STOP_BOUND_MS of work, but a
// loaded machine can stall any thread for longer than that, so the tests
// hold a stop to ten times as much: one that failed to interrupt the script
// would never end, and a deadline counted in the wrong unit would come
// a thousand times late.
constexpr auto stop_bound = 10 * milliseconds(TESK__SCRIPT_STOP_BOUND_MS);

TEST(ScriptMemory, AScriptGetsAMemoryErrorAtTheCap)
{
    ScriptState state;
    EXPECT_EQ(state.run(R"lua(
        local t, i = {}, 0
        while true do i = i + 1 t[i] = string.rep("x", 4096) .. i end
    )lua"),
        "not enough memory");
    EXPECT_EQ(state.run("collectgarbage()"), "");
    EXPECT_LT(std::stod(state.eval("collectgarbage('count')")), 4096.0);
    EXPECT_EQ(state.eval("#string.rep('x', 1000000)"), "1000000");
}

TEST(ScriptMemory, AMemoryErrorInACallbackReachesTheErrorPath)
{
    ScriptState state;
    ASSERT_EQ(state.run(R"lua(
        uv.new_timer():start(1, 0, function()
          local t = {}
          while true do t[#t + 1] = string.rep("y", 65536) .. #t end
        end)
        uv.new_timer():start(20, 0, function() after = true finish() end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_EQ(state.eval("after"), "true");
    // Lua's own memory error, or the one of a string function's buffer.
    ASSERT_EQ(state.errors().size(), 1u);
    EXPECT_NE(state.errors()[0].find("not enough memory"), std::string::npos) << state.errors()[0];
}

bool globalTrue(lua_State* L, const char* name)
{
    // Read without running script code: a stopped state runs none.
    lua_getglobal(L, name);
    bool value = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return value;
}

// The same for a number; 0 when unset.
lua_Number globalNumber(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    lua_Number value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

std::atomic<bool> entered {false};

int markEntered(lua_State*)
{
    entered = true;
    return 0;
}

// What a session's stop callback does: begin the shutdown, run the
// shutdown handler, stop the loop.
void onStop(uv_async_t* async)
{
    auto* L = static_cast<lua_State*>(async->data);
    TESK__script_begin_shutdown(L);
    lua_getglobal(L, "on_shutdown");
    if (TESK__script_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_pop(L, 1);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(async), nullptr);
    uv_stop(luv_loop(L));
}

TEST(ScriptStop, ScriptsThatNeverYieldEndWithinTheBound)
{
    struct Case {
        const char* name;
        const char* callback;
        const char* shutdown;
    };
    const Case cases[] = {
        {"a plain loop", "while true do end", ""},
        {"pcall in a loop", "while true do pcall(function() while true do end end) end", ""},
        {"an xpcall whose handler loops",
            "while true do xpcall(function() while true do end end, function() while true do end end) end",
            ""},
        {"a loop in a coroutine", "coroutine.wrap(function() while true do end end)()", ""},
        {"coroutines resumed in a loop",
            "while true do coroutine.resume(coroutine.create(function() while true do end end)) end", ""},
        {"pcall inside a coroutine inside pcall",
            "while true do pcall(coroutine.wrap(function() while true do pcall(error, 'x') end end)) end",
            ""},
        {"a loop in a string function's callback",
            "while true do pcall(string.gsub, 'aaaa', 'a', function() while true do end end) end", ""},
        // Lua's own matcher backtracks inside one C call for hours here,
        // out of the hook's reach; ours checks the stop request.
        {"a pattern that backtracks for hours", "string.find(string.rep('a', 30) .. 'b', string.rep('a*', 30) .. 'c')",
            ""},
        {"the same in match, gmatch and gsub",
            "local s, p = string.rep('a', 30) .. 'b', string.rep('a-', 30) .. 'c' "
            "string.match(s, p) for _ in s:gmatch(p) do end s:gsub(p, '')",
            ""},
        {"a shutdown handler that backtracks", "while true do end",
            "string.find(string.rep('a', 30) .. 'b', string.rep('a*', 30) .. 'c')"},
        {"a shutdown handler that loops as well", "while true do end", "while true do end"},
        {"a shutdown handler that loops under pcall", "while true do end",
            "while true do pcall(function() while true do end end) end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uv_async_t stop_async;
        ScriptState state;
        lua_State* L = state.L();
        lua_register(L, "mark_entered", markEntered);
        ASSERT_EQ(
            state.run(std::string("function on_shutdown() shutdown_ran = true ") + c.shutdown + " end"), "");
        ASSERT_EQ(state.run(std::string("uv.new_timer():start(0, 0, function() mark_entered() ") + c.callback
                      + " end)"),
            "");
        ASSERT_EQ(uv_async_init(luv_loop(L), &stop_async, onStop), 0);
        stop_async.data = L;
        entered = false;
        std::thread session([L] { TESK__script_run_loop(L); });
        for (auto until = Clock::now() + std::chrono::seconds(60); !entered && Clock::now() < until;) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_TRUE(entered);
        // What the deleting thread does.
        auto start = Clock::now();
        TESK__script_request_stop(L);
        uv_async_send(&stop_async);
        session.join();
        EXPECT_LT(Clock::now() - start, stop_bound);
        EXPECT_TRUE(globalTrue(L, "shutdown_ran"));
        // Being stopped is not a script error.
        EXPECT_TRUE(state.errors().empty()) << state.errors().front();
    }
}

TEST(ScriptStop, PhasesThroughTheDirectInterface)
{
    ScriptState state;
    lua_State* L = state.L();
    EXPECT_FALSE(TESK__script_is_stopping(L));
    // Without a request, the shutdown handlers run unbounded.
    TESK__script_begin_shutdown(L);
    EXPECT_TRUE(TESK__script_is_stopping(L));
    EXPECT_EQ(state.run("for i = 1, 1000000 do end"), "");

    // A request sets the deadline; the shutdown goes on until it.
    auto start = Clock::now();
    TESK__script_request_stop(L);
    EXPECT_EQ(state.run("x = 1"), "");
    EXPECT_EQ(state.run("while true do end"), TESK__SCRIPT_STOP_MESSAGE);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(TESK__SCRIPT_SHUTDOWN_DEADLINE_MS));
    EXPECT_LT(elapsed, stop_bound);
    // Past it, script code ends at once.
    EXPECT_EQ(state.run("x = 2"), TESK__SCRIPT_STOP_MESSAGE);
    EXPECT_TRUE(state.errors().empty());
}

TEST(ScriptStop, APendingStopEndsEveryGuardedCallAtOnce)
{
    ScriptState state;
    TESK__script_request_stop(state.L());
    // The loops count their rounds rather than the time: a call that went on
    // until the shutdown deadline would count hundreds of thousands of them
    // however slow the run, one ended at once hardly any.
    EXPECT_EQ(state.run("while true do rounds = (rounds or 0) + 1 end"), TESK__SCRIPT_STOP_MESSAGE);
    EXPECT_EQ(state.run("local ok = pcall(function() while true do rounds = (rounds or 0) + 1 end end) "
                        "while true do rounds = (rounds or 0) + 1 end"),
        TESK__SCRIPT_STOP_MESSAGE);
    EXPECT_LT(globalNumber(state.L(), "rounds"), 1000);
}

TEST(ScriptStop, ClosingTheStateInterruptsItsCloseCallbacks)
{
    ScriptState state;
    ASSERT_EQ(state.run(R"lua(
        local t = uv.new_timer()
        t:start(100000, 0, function() end)
        t:close(function() while true do end end)
        local u = uv.new_tcp()
        u:close(function() error("not reported") end)
    )lua"),
        "");
    auto start = Clock::now();
    state.close();
    EXPECT_LT(Clock::now() - start, stop_bound);
    EXPECT_TRUE(state.errors().empty());
}

} // namespace
