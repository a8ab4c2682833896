/* tesk_script: the common layer under every script binding of a session.
 *
 * Bindings find the C objects they serve through light pointers in the Lua
 * registry, read stream formats from script tables, and fill the platform
 * table. Script-facing errors raised here are plain message strings without
 * a position prefix, so that scripts can compare them. */
#ifndef TESK_SCRIPT_H
#define TESK_SCRIPT_H

#include "tesk/tesk_stream.h"

ZC__BEGIN_DECLS

/* Inside the C block: lua.h declares no linkage of its own. */
#include <lua.h>

/* Registry keys of the objects a session's bindings share. */
#define TESK__SCRIPT_REGISTRY_SESSION "tesk_session"
#define TESK__SCRIPT_REGISTRY_LOG "tesk_log"

/* Stores the pointer as a light pointer under key; NULL removes the entry. */
void TESK__script_set_registry(lua_State* L, const char* key, void* pointer);
/* The light pointer under key, or NULL when there is none. */
void* TESK__script_get_registry(lua_State* L, const char* key);

/* Fills out_format from the table at index: sample_type ("pcm" or "dsd"),
 * sample_rate, bits_per_sample, channels, sample_subtype (absent, "none",
 * "mqa" or "mqa_core") and mqa_original_sample_rate. A number field that is
 * missing or not an integer of the int range reads as 0. Raises "Invalid
 * sample type" or "Invalid sample subtype"; rates, depths and channel counts
 * are left for the stream and the output to judge. */
void TESK__unpack_stream_format(lua_State* L, int index, TESK__StreamFormat* out_format);

/* Sets tesk.platform = {os = "linux", uname = {...}} with the non-empty
 * fields of the kernel's identification. The global tesk must exist. */
void TESK__script_init_misc(lua_State* L);

/* Sets tesk[name] = {is_supported = false}: what a script sees of a plugin
 * the device does not have. The global tesk must exist. */
void TESK__script_init_unsupported_plugin(lua_State* L, const char* name);

ZC__END_DECLS

#endif
