/* What the byte buffer's core and its typed accessors share: argument and
 * bounds checks and growth, each raising the buffer's exact error texts. */
#ifndef TESK_SCRIPT_BUFFER_INTERNAL_H
#define TESK_SCRIPT_BUFFER_INTERNAL_H

#include "tesk/tesk_script_buffer.h"

#include <stdnoreturn.h>

#define TESK__BUFFER_ERR_COUNT "invalid argument count"
#define TESK__BUFFER_ERR_BOUNDS "buffer index out of bounds"
#define TESK__BUFFER_ERR_ALLOC "buffer allocation failure"

/* Raises message as a plain string, without Lua's position prefix. */
noreturn void TESK__buffer_fail(lua_State* L, const char* message);

/* Raises "invalid argument count" unless exactly count arguments were given. */
void TESK__buffer_check_count(lua_State* L, int count);

/* Checks that count elements of size bytes at pos lie within the length
 * (pos >= 0, count >= 0, pos + count * size <= len, computed without
 * wrapping) and returns pos; "buffer index out of bounds" otherwise. */
size_t TESK__buffer_check_range(
    lua_State* L, const TESK__ScriptBuffer* buffer, lua_Integer pos, lua_Integer count, size_t size);

/* The cursor plus count elements of size bytes, for a write at the cursor;
 * "buffer index out of bounds" for a negative count, "buffer allocation
 * failure" when the sum does not fit a size. */
size_t TESK__buffer_write_end(lua_State* L, const TESK__ScriptBuffer* buffer, lua_Integer count, size_t size);

/* Grows the storage by doubling from max(capacity, 64) until it holds
 * required bytes; "buffer allocation failure" (buffer unchanged) when that
 * size cannot be reached or allocated. */
void TESK__buffer_reserve(lua_State* L, TESK__ScriptBuffer* buffer, size_t required);

/* The address of byte offset; NULL for an empty storage (offset 0). */
static inline uint8_t* TESK__buffer_at(const TESK__ScriptBuffer* buffer, size_t offset)
{
    return buffer->data ? buffer->data + offset : NULL;
}

/* Adds the typed accessors to the library table on top of the stack. */
void TESK__buffer_register_elements(lua_State* L);

#endif
