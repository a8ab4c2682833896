// The common layer of the bindings: registry entries, stream formats read
// from script tables, the platform table and the tables of absent plugins.
#include "script_fixture.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

namespace {

using scripttest::ScriptState;

TEST(ScriptRegistry, StoresAndRemovesLightPointers)
{
    ScriptState state;
    int object = 0;
    EXPECT_EQ(TESK__script_get_registry(state.L(), TESK__SCRIPT_REGISTRY_SESSION), nullptr);
    TESK__script_set_registry(state.L(), TESK__SCRIPT_REGISTRY_SESSION, &object);
    EXPECT_EQ(TESK__script_get_registry(state.L(), TESK__SCRIPT_REGISTRY_SESSION), &object);
    // Entries are separate by key: storing the session must not make the log entry appear.
    EXPECT_EQ(TESK__script_get_registry(state.L(), TESK__SCRIPT_REGISTRY_LOG), nullptr);
    TESK__script_set_registry(state.L(), TESK__SCRIPT_REGISTRY_SESSION, nullptr);
    EXPECT_EQ(TESK__script_get_registry(state.L(), TESK__SCRIPT_REGISTRY_SESSION), nullptr);
    // The bindings call these with a half-built table on top of the stack, where a leftover value
    // would shift the index of the next lua_setfield.
    EXPECT_EQ(lua_gettop(state.L()), 0);
}

// Exposes TESK__unpack_stream_format to scripts as unpack(t), returning the
// six fields.
int unpackForScript(lua_State* L)
{
    // Not initialised here, so the unpack call has to write all six fields, also those the table
    // omits. A bad table raises inside that call and the pushes below never run.
    TESK__StreamFormat format;
    TESK__unpack_stream_format(L, 1, &format);
    lua_pushinteger(L, format.sample_type);
    lua_pushinteger(L, format.sample_rate);
    lua_pushinteger(L, format.bits_per_sample);
    lua_pushinteger(L, format.channels);
    lua_pushinteger(L, format.sample_subtype);
    lua_pushinteger(L, format.mqa_original_sample_rate);
    return 6;
}

TEST(ScriptStreamFormat, ReadsTablesAsTheStreamAndOutputsNeedThem)
{
    ScriptState state;
    lua_register(state.L(), "unpack", unpackForScript);
    struct Case {
        const char* table;
        const char* fields; // type rate bits channels subtype mqa_rate, or the error
    };
    // The expected numbers follow the names: pcm 0, dsd 1; none 0, mqa 1, mqa_core 2. Names match
    // by case and full length: the doubled backslash reaches Lua as an escape, making a four-byte
    // string that must not pass as pcm. A missing subtype reads as 0, while false is an error.
    const Case cases[] = {
        {"{sample_type = 'pcm', sample_rate = 44100, bits_per_sample = 16, channels = 2}",
            "0 44100 16 2 0 0"},
        {"{sample_type = 'dsd', sample_rate = 2822400, bits_per_sample = 1, channels = 2}",
            "1 2822400 1 2 0 0"},
        {"{sample_type = 'DSD', sample_rate = 2822400}", "Invalid sample type"},
        {"{sample_rate = 44100}", "Invalid sample type"},
        {"{sample_type = 1}", "Invalid sample type"},
        {"{sample_type = 'pcm\\0'}", "Invalid sample type"},
        {"{sample_type = 'pcm', sample_rate = 352800, sample_subtype = 'mqa_core', mqa_original_sample_rate "
         "= "
         "352800}",
            "0 352800 0 0 2 352800"},
        {"{sample_type = 'pcm', sample_subtype = 'mqa'}", "0 0 0 0 1 0"},
        {"{sample_type = 'pcm', sample_subtype = 'none'}", "0 0 0 0 0 0"},
        {"{sample_type = 'pcm', sample_subtype = 'x'}", "Invalid sample subtype"},
        {"{sample_type = 'pcm', sample_subtype = false}", "Invalid sample subtype"},
        // Lua's usual conversions; anything that is not an integer of the
        // int range reads as 0.
        {"{sample_type = 'pcm', sample_rate = '48000', bits_per_sample = 24.0, channels = '2'}",
            "0 48000 24 2 0 0"},
        {"{sample_type = 'pcm', sample_rate = 44100.5, bits_per_sample = 'x', channels = {}}", "0 0 0 0 0 0"},
        {"{sample_type = 'pcm', sample_rate = 2^40, channels = -1}", "0 0 0 -1 0 0"},
        {"setmetatable({}, {__index = {sample_type = 'pcm', channels = 6}})", "0 0 0 6 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // result is a global so that the later eval can see it; t stays local to the chunk.
        std::string chunk = std::string("local t = ") + c.table + " result = table.concat({unpack(t)}, ' ')";
        std::string error = state.run(chunk);
        // After an error, result still holds an earlier case's value, so the error text is
        // compared instead. The match is exact: a position prefix would fail the case.
        EXPECT_EQ(error.empty() ? state.eval("result") : error, c.fields);
    }
    // The table stays where it was, and nothing is left on the stack.
    lua_newtable(state.L());
    // A valid sample_type is needed because the call below runs outside any protected call, where
    // a raised error would end in Lua's panic function.
    lua_pushliteral(state.L(), "pcm");
    lua_setfield(state.L(), -2, "sample_type");
    TESK__StreamFormat format;
    TESK__unpack_stream_format(state.L(), -1, &format);
    EXPECT_EQ(lua_gettop(state.L()), 1);
    lua_pop(state.L(), 1);
}

TEST(ScriptPlatform, DescribesTheKernel)
{
    ScriptState state;
    EXPECT_EQ(state.eval("tesk.platform.os"), "linux");
    EXPECT_EQ(state.eval("type(tesk.platform.uname)"), "table");
    // Each assert carries the key as its message, so a failure shows which field was wrong when
    // the error is compared with the empty string.
    EXPECT_EQ(state.run(R"lua(
        local known = {sysname = true, nodename = true, release = true, version = true, machine = true}
        for k, v in pairs(tesk.platform.uname) do
          assert(known[k], k)
          assert(type(v) == "string" and #v > 0, k)
        end
        assert(tesk.platform.uname.sysname == "Linux")
    )lua"),
        "");
}

TEST(ScriptPlugins, AbsentPluginsAreUnsupported)
{
    ScriptState state;
    for (const char* name : {"output", "volume", "source_selection", "transport"}) {
        SCOPED_TRACE(name);
        std::string table = std::string("tesk.") + name;
        EXPECT_EQ(state.eval(table + ".is_supported"), "false");
        // next returns nil when no key follows the given one, as in a table that holds
        // is_supported alone.
        EXPECT_EQ(state.eval("next(" + table + ", 'is_supported')"), "nil");
    }
}

} // namespace
