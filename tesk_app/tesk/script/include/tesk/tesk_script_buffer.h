/* tesk_script_buffer: the byte buffer of session scripts.
 *
 * A growable byte array with a length and a read/write cursor, and typed
 * accessors for 8- to 64-bit integers, pointer-size integers and floats in
 * either byte order, one at a time or as tables. Scripts use it to build and
 * parse protocol messages and sample blocks; the bindings accept it wherever
 * they take bytes.
 *
 * The buffer is a full userdata. Its metatable, registered as
 * "TESK__ScriptBuffer", stays private: __index and __metatable both name the
 * library table (the global buffer), so a script can neither reach nor call
 * __gc itself. The storage is allocated only through the state's allocator,
 * so it counts against the state's memory cap.
 *
 * Sizes follow the machine's size_t, and the intptr element types its
 * pointer width (buffer.pointer_size). */
#ifndef TESK_SCRIPT_BUFFER_H
#define TESK_SCRIPT_BUFFER_H

#include "zcore/zc_base.h"

ZC__BEGIN_DECLS

/* Inside the C block: lua.h declares no linkage of its own. */
#include <lua.h>

#define TESK__SCRIPT_BUFFER_METATABLE "TESK__ScriptBuffer"

typedef struct TESK__ScriptBuffer {
    size_t len; /* valid bytes; every position check is made against it */
    size_t pos; /* cursor of the read and write operations; may pass len */
    size_t capacity; /* bytes of storage */
    uint8_t* data; /* NULL when capacity is 0 */
} TESK__ScriptBuffer;

/* Creates the library as the global buffer and package.loaded.buffer. */
void TESK__script_init_buffer(lua_State* L);

/* The buffer at index, or NULL when the value is none. */
TESK__ScriptBuffer* TESK__script_test_buffer(lua_State* L, int index);
/* The buffer at index; raises Lua's argument error otherwise. */
TESK__ScriptBuffer* TESK__script_check_buffer(lua_State* L, int index);

ZC__END_DECLS

#endif
