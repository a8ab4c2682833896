/* tesk_script_json: JSON that a script hands the bindings is the script's
 * memory.
 *
 * A JSON text parses into many small values, sixteen times its size and
 * more, which jansson allocates with its own functions, outside the Lua
 * state. Between begin and end, every jansson allocation on the calling
 * thread is counted against the state's cap and its device's budget, as an
 * allocation of the state's scripts: one that does not fit fails, and
 * jansson reports no memory. What the scope's allocations still hold at its
 * end is counted back then, so values a plugin keeps past the call are the
 * plugin's. Jansson's allocation functions are process-wide; they are
 * installed when the program loads, before any thread runs, and stay
 * malloc and free, so memory jansson hands out may still be released with
 * free. */
#ifndef TESK_SCRIPT_JSON_H
#define TESK_SCRIPT_JSON_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

#include <lua.h>

typedef struct TESK__ScriptJsonCharge {
    lua_State* L;
    size_t held; /* bytes counted and not yet counted back */
    bool refused; /* an allocation did not fit */
    struct TESK__ScriptJsonCharge* outer;
} TESK__ScriptJsonCharge;

/* On the state's thread; no Lua error may be raised before the end. */
void TESK__script_json_charge_begin(TESK__ScriptJsonCharge* charge, lua_State* L);
/* Ends the scope; false when an allocation in it did not fit. */
bool TESK__script_json_charge_end(TESK__ScriptJsonCharge* charge);

ZC__END_DECLS

#endif
