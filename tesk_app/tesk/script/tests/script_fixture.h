// A sandboxed script state built as a session builds it, and helpers to run
// Lua chunks in it from the tests.
#pragma once

#include "tesk/tesk_script.h"
#include "tesk/tesk_script_buffer.h"
#include "tesk/tesk_script_luv.h"
#include "tesk/tesk_script_state.h"

#include <string>
#include <vector>

namespace scripttest {

class ScriptState {
public:
    // The allocator (NULL: the default) is handed to the runtime.
    explicit ScriptState(ZC__Allocator* allocator = nullptr);
    ~ScriptState();
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    lua_State* L() const { return L_; }

    // Runs the chunk as a guarded call. Returns "" on success, else the
    // error value as text (exactly, with no traceback).
    std::string run(const std::string& chunk);
    // The result of "return <expression>" through tostring, or the error.
    std::string eval(const std::string& expression);
    // Runs the state's loop from C until a script calls finish() or the
    // watchdog of the given milliseconds fires (then timedOut() is true).
    void runLoop(int watchdog_ms = 5000);
    bool timedOut();

    // What reached the state's error callback.
    const std::vector<std::string>& errors() const { return errors_; }

    // Closes the state now (the destructor then does nothing).
    void close();

private:
    static void onError(lua_State* L, const char* message, void* self);

    lua_State* L_ = nullptr;
    std::vector<std::string> errors_;
};

} // namespace scripttest
