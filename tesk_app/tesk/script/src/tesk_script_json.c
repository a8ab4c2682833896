#include "tesk/tesk_script_json.h"

#include "tesk_script_internal.h"

#include <jansson.h>
#include <malloc.h>
#include <stdlib.h>

/* What the system allocator spends on a block beyond its usable bytes. */
#define BLOCK_OVERHEAD sizeof(size_t)

/* The scope of the calling thread; each session runs on its own thread. */
static _Thread_local TESK__ScriptJsonCharge* current;

static size_t block_cost(void* block)
{
    return malloc_usable_size(block) + BLOCK_OVERHEAD;
}

static void* charged_malloc(size_t size)
{
    void* block = malloc(size);
    TESK__ScriptJsonCharge* charge = current;
    if (charge == NULL || block == NULL) {
        return block;
    }
    TESK__ScriptRuntime* rt = TESK__script_runtime(charge->L);
    size_t cost = block_cost(block);
    if (rt != NULL && !TESK__script_runtime_take(rt, cost, cost)) {
        free(block);
        charge->refused = true;
        return NULL;
    }
    charge->held += cost;
    return block;
}

static void charged_free(void* block)
{
    TESK__ScriptJsonCharge* charge = current;
    if (charge != NULL && block != NULL) {
        /* A block from before the scope may be freed in it: never count
         * back more than the scope counted. */
        size_t cost = ZC__min(block_cost(block), charge->held);
        TESK__ScriptRuntime* rt = TESK__script_runtime(charge->L);
        if (rt != NULL) {
            TESK__script_runtime_give(rt, cost);
        }
        charge->held -= cost;
    }
    free(block);
}

/* At load, so that no thread can be inside jansson while the functions
 * change. */
__attribute__((constructor)) static void install_charged_allocation(void)
{
    json_set_alloc_funcs(charged_malloc, charged_free);
}

void TESK__script_json_charge_begin(TESK__ScriptJsonCharge* charge, lua_State* L)
{
    *charge = (TESK__ScriptJsonCharge) {.L = L, .outer = current};
    current = charge;
}

bool TESK__script_json_charge_end(TESK__ScriptJsonCharge* charge)
{
    current = charge->outer;
    TESK__ScriptRuntime* rt = TESK__script_runtime(charge->L);
    if (rt != NULL) {
        TESK__script_runtime_give(rt, charge->held);
    }
    charge->held = 0;
    return !charge->refused;
}
