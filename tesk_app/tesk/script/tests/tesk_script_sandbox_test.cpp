// What a downloaded script can reach in a session's state: the library set,
// and the allowed set of the event-loop binding wherever it can be found.
#include "script_fixture.h"

#include "tesk/tesk_ports.h"
#include "tesk/tesk_script_luv.h"

#include <gtest/gtest.h>
#include <string>
#include <uv.h>
#include <vector>

namespace {

using scripttest::ScriptState;

TEST(ScriptSandbox, LibrarySet)
{
    ScriptState state;
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"io", "nil"},
        {"os.execute", "nil"},
        {"os.tmpname", "nil"},
        {"os.exit", "nil"},
        {"os.remove", "nil"},
        {"os.rename", "nil"},
        {"os.setlocale", "nil"},
        {"package.loadlib", "nil"},
        {"package.searchpath", "nil"},
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"debug.sethook", "nil"},
        {"debug.getregistry", "nil"},
        {"debug.getupvalue", "nil"},
        {"debug.setmetatable", "nil"},
        {"require('os') == os", "true"},
        {"require('debug') == debug", "true"},
        {"package.loaded._G == _G", "true"},
        {"type(os.time())", "number"},
        {"type(os.clock()) .. type(os.date()) .. type(os.difftime(2, 1)) .. type(os.getenv)",
            "numberstringnumberfunction"},
        // The environment is not the peer's: every name answers nil.
        {"tostring(os.getenv('PATH')) .. tostring(os.getenv('HOME'))", "nilnil"},
        {"select(2, pcall(os.getenv))", "bad argument #1 to 'os.getenv' (string expected, got no value)"},
        {"string.pack('>I2', 258)", "\x01\x02"},
        {"utf8.char(72, 105)", "Hi"},
        {"type(debug.traceback)", "function"},
        {"debug.getinfo(1, 'S').source", "=test"},
        {"#package.searchers", "1"},
        {"type(coroutine.wrap) .. type(table.concat) .. type(math.floor)", "functionfunctionfunction"},
        {"load('return 1 + 1')()", "2"},
        {"load(string.dump(function() return 1 end))", "nil"},
        {"select(2, load(string.dump(function() return 1 end)))",
            "attempt to load a binary chunk (mode is 't')"},
        {"select(2, load(string.dump(function() return 1 end), 'x', 'b'))",
            "attempt to load a binary chunk (mode is 't')"},
        {"load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('7') end))()", "7"},
        {"load('return x', 'chunk', 't', {x = 5})()", "5"},
        {"select(2, load('return +'))", "[string \"return +\"]:1: unexpected symbol near '+'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state.eval(c.expression), c.value) << c.expression;
    }
}

TEST(ScriptSandbox, RequireSearchesThePreloadTableOnly)
{
    ScriptState state;
    EXPECT_EQ(state.run("package.preload.mine = function(name) return {name = name} end"), "");
    EXPECT_EQ(state.eval("require('mine').name"), "mine");
    std::string error = state.run("require('string_that_is_a_file')");
    EXPECT_NE(error.find("no field package.preload['string_that_is_a_file']"), std::string::npos) << error;
    EXPECT_EQ(error.find(".lua"), std::string::npos) << error;
    EXPECT_EQ(error.find(".so"), std::string::npos) << error;
}

// setmetatable keeps the metatable, __gc included, but registers no
// finalizer: Lua would run it with debug hooks off, beyond any stop.
TEST(ScriptSandbox, TablesGetNoFinalizer)
{
    ScriptState state;
    EXPECT_EQ(state.run(R"lua(
        finalized = false
        local mt = {__gc = function() finalized = true end, __index = {x = 1}}
        local t = setmetatable({}, mt)
        assert(getmetatable(t) == mt and mt.__gc and t.x == 1)
        t = nil
        collectgarbage() collectgarbage()
    )lua"),
        "");
    EXPECT_EQ(state.eval("finalized"), "false");
    EXPECT_EQ(state.eval("getmetatable(setmetatable({}, {__metatable = 'locked'}))"), "locked");
    EXPECT_EQ(state.run("setmetatable(setmetatable({}, {__metatable = 1}), {})"),
        "test:1: cannot change a protected metatable");
    EXPECT_EQ(state.eval("getmetatable(setmetatable(setmetatable({}, {}), nil))"), "nil");
    // A metatable that has a metatable of its own runs no script code.
    EXPECT_EQ(state.run(R"lua(
        local touched = false
        local mt = setmetatable({}, {__index = function() touched = true end,
                                     __newindex = function() touched = true end})
        setmetatable({}, mt)
        assert(not touched)
    )lua"),
        "");
    // Closing the state with such a table calls nothing either.
    EXPECT_EQ(state.run("keep = setmetatable({}, {__gc = function() while true do end end})"), "");
}

// The allowed set of the binding, exactly: any name added later must be
// judged and listed here.
const char* const allowed_luv
    = "accept cancel check_start check_stop close constants getaddrinfo getnameinfo "
      "handle_get_type has_ref hrtime idle_start idle_stop is_active is_closing "
      "is_readable is_writable listen loop_alive loop_mode new_check new_idle "
      "new_prepare new_tcp new_timer new_udp now prepare_start prepare_stop "
      "read_start read_start_noalloc read_stop recv_buffer_size ref req_get_type run "
      "send_buffer_size shutdown stop stream_get_write_queue_size tcp_bind "
      "tcp_close_reset tcp_connect tcp_getpeername tcp_getsockname tcp_keepalive "
      "tcp_nodelay tcp_simultaneous_accepts tcp_write_queue_size timer_again "
      "timer_get_due_in timer_get_repeat timer_set_repeat timer_start timer_stop "
      "try_write udp_bind udp_connect udp_get_send_queue_count "
      "udp_get_send_queue_size udp_getpeername udp_getsockname udp_recv_start "
      "udp_recv_start_noalloc udp_recv_stop udp_send udp_set_broadcast "
      "udp_set_membership udp_set_multicast_interface udp_set_multicast_loop "
      "udp_set_multicast_ttl udp_set_source_membership udp_set_ttl udp_try_send unref "
      "update_time version version_string write";

const char* const keys = R"lua(
function keys(t)
  local names = {}
  for k in pairs(t) do names[#names + 1] = tostring(k) end
  table.sort(names)
  return table.concat(names, " ")
end
)lua";

TEST(ScriptSandbox, TheBindingOffersTheAllowedSetWhereverItIsFound)
{
    ScriptState state;
    ASSERT_EQ(state.run(keys), "");
    EXPECT_EQ(state.eval("keys(uv)"), allowed_luv);
    EXPECT_EQ(state.eval("package.loaded.luv == uv"), "true");
    // Opened again, directly or through require.
    EXPECT_EQ(state.eval("keys(package.preload.luv())"), allowed_luv);
    EXPECT_EQ(state.run("package.loaded.luv = nil again = require('luv')"), "");
    EXPECT_EQ(state.eval("again ~= uv and keys(again)"), allowed_luv);
    EXPECT_EQ(state.eval("uv.spawn"), "nil");
    EXPECT_EQ(state.eval("package.loaded.luv.spawn"), "nil");
    EXPECT_EQ(state.eval("package.preload.luv().spawn"), "nil");
    // The methods of a handle made before the binding was opened again are
    // cut down again too.
    EXPECT_EQ(state.eval("keys(getmetatable(uv.new_tcp()))"),
        "accept bind close close_reset connect get_type get_write_queue_size getpeername getsockname "
        "has_ref is_active is_closing is_readable is_writable keepalive listen nodelay read_start "
        "read_start_noalloc read_stop recv_buffer_size ref send_buffer_size shutdown "
        "simultaneous_accepts try_write unref write write_queue_size");
    EXPECT_EQ(state.eval("keys(getmetatable(uv.new_udp()))"),
        "bind close connect get_send_queue_count get_send_queue_size get_type getpeername getsockname "
        "has_ref is_active is_closing recv_buffer_size recv_start recv_stop ref send send_buffer_size "
        "set_broadcast set_membership set_multicast_interface set_multicast_loop set_multicast_ttl "
        "set_source_membership set_ttl try_send unref");
    EXPECT_EQ(state.eval("keys(getmetatable(uv.new_timer()))"),
        "again close get_due_in get_repeat get_type has_ref is_active is_closing ref set_repeat start "
        "stop unref");
    EXPECT_EQ(state.eval("keys(getmetatable(uv.new_idle()))"),
        "close get_type has_ref is_active is_closing ref start stop unref");
    EXPECT_EQ(state.eval("uv.new_tcp().open"), "nil");
    EXPECT_EQ(state.eval("uv.new_udp().open"), "nil");
    EXPECT_EQ(state.eval("uv.new_tcp().fileno"), "nil");
    // A handle's real metatable, and so its __gc, stays out of reach.
    EXPECT_EQ(state.eval("getmetatable(uv.new_timer()).__gc"), "nil");
    EXPECT_EQ(state.run("setmetatable(uv.new_timer(), {})"),
        "test:1: bad argument #1 to 'setmetatable' (table expected, got uv_timer)");
}

TEST(ScriptSandbox, TheLoopOutlivesTheBindingTables)
{
    ScriptState state;
    // luv keeps its loop alive through its own table; the scripts never see
    // that table, so dropping theirs must not close the loop.
    EXPECT_EQ(state.run("uv = nil package.loaded.luv = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(state.run("uv = require('luv')"), "");
    EXPECT_EQ(
        state.run("fired = false uv.new_timer():start(1, 0, function() fired = true finish() end)"), "");
    state.runLoop();
    EXPECT_EQ(state.eval("fired"), "true");
}

TEST(ScriptSandbox, TheLoopDoesNotRunInsideItself)
{
    ScriptState state;
    EXPECT_EQ(state.run(R"lua(
        uv.new_timer():start(1, 0, function()
          nested = {pcall(uv.run, "nowait")}
          finish()
        end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_EQ(state.eval("nested[1]"), "false");
    EXPECT_EQ(state.eval("nested[2]"), "loop is already running");
    // From a script while it does not run, it runs: each callback then gets
    // a guard of its own.
    EXPECT_EQ(state.run("ran = false uv.new_timer():start(1, 0, function() ran = true end) uv.run()"), "");
    EXPECT_EQ(state.eval("ran"), "true");
    EXPECT_TRUE(state.errors().empty());
}

TEST(ScriptSandbox, NameLookUpsNeedACallback)
{
    ScriptState state;
    EXPECT_EQ(state.run("uv.getaddrinfo('localhost', nil, nil)"),
        "test:1: bad argument #4 to 'getaddrinfo' (function or callable table expected, got no value)");
    EXPECT_EQ(state.run("uv.getnameinfo({ip = '127.0.0.1'}, 'sync')"),
        "test:1: bad argument #2 to 'getnameinfo' (function or callable table expected, got string)");
    EXPECT_EQ(state.run(R"lua(
        uv.getnameinfo({ip = "127.0.0.1", port = 80}, function(err, host, service)
          looked_up = err or host
          finish()
        end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    EXPECT_NE(state.eval("looked_up"), "nil");
}

// A script once opened TCP to the unit's own controller-state service on
// 127.0.0.1:80 and set the volume. Every way to name this host is refused
// with EACCES, by TCP connect, UDP connect, send and try_send, as function
// and as method; binding stays allowed.
TEST(ScriptSandbox, ScriptsCannotReachThisHost)
{
    std::vector<std::string> hosts
        = {"127.0.0.1", "127.3.4.5", "0.0.0.0", "0.1.2.3", "::1", "::", "::ffff:127.0.0.1", "::ffff:0.0.0.0"};
    uv_interface_address_t* ifaces = nullptr;
    int count = 0;
    ASSERT_EQ(uv_interface_addresses(&ifaces, &count), 0);
    for (int i = 0; i < count; i++) {
        char text[64];
        if (ifaces[i].address.address4.sin_family == AF_INET) {
            uv_ip4_name(&ifaces[i].address.address4, text, sizeof text);
        } else {
            uv_ip6_name(&ifaces[i].address.address6, text, sizeof text);
        }
        hosts.emplace_back(text);
    }
    uv_free_interface_addresses(ifaces, count);

    ScriptState state;
    ASSERT_EQ(state.run(R"lua(
        function attempts(host)
          local results = {}
          local function note(...) results[#results + 1] = select(3, ...) or "allowed" end
          local tcp = uv.new_tcp()
          note(tcp:connect(host, 80, function() end))
          note(uv.tcp_connect(uv.new_tcp(), host, 80, function() end))
          local udp = uv.new_udp()
          note(udp:send("x", host, 9, function() end))
          note(uv.udp_send(udp, "x", host, 9, function() end))
          note(udp:try_send("x", host, 9))
          note(uv.udp_try_send(udp, "x", host, 9))
          note(udp:connect(host, 9))
          note(uv.udp_connect(udp, host, 9))
          return table.concat(results, " ")
        end
    )lua"),
        "");
    const std::string refused = "EACCES EACCES EACCES EACCES EACCES EACCES EACCES EACCES";
    for (const std::string& host : hosts) {
        EXPECT_EQ(state.eval("attempts('" + host + "')"), refused) << host;
    }
    EXPECT_EQ(state.eval("select(2, uv.new_tcp():connect('127.0.0.1', 80, print))"), "EACCES: permission denied");
    // Binding is unchanged: a socket of its own on loopback is the script's.
    EXPECT_EQ(state.eval("uv.new_udp():bind('127.0.0.1', 0)"), "0");
    EXPECT_EQ(state.eval("uv.new_tcp():bind('0.0.0.0', 0)"), "0");
    // Text that is no address is left to luv, which refuses it.
    EXPECT_EQ(state.eval("select(2, pcall(uv.new_tcp().connect, uv.new_tcp(), 'localhost', 80, print))"),
        "Invalid IP address or port [localhost:80]");

    for (const char* peer : {"198.51.100.1", "192.0.2.7", "2001:db8::1", "::ffff:198.51.100.1", "fe80::1%lo"}) {
        EXPECT_TRUE(TESK__script_peer_is_allowed(peer)) << peer;
    }
    for (const std::string& host : hosts) {
        EXPECT_FALSE(TESK__script_peer_is_allowed(host.c_str())) << host;
    }
}

// A script once bound 0.0.0.0:9003 with address reuse and took the unit's
// discovery over. No port below 1024, none of the unit's services and none
// a listener of this process holds can be bound, TCP or UDP, as function
// or method, on any address, with or without reuse.
TEST(ScriptSandbox, ScriptsCannotBindTheUnitsPorts)
{
    ScriptState state;
    ASSERT_EQ(state.run(R"lua(
        function binds(host, port)
          local results = {}
          local function note(...) results[#results + 1] = select(3, ...) or "allowed" end
          note(uv.new_tcp():bind(host, port))
          note(uv.tcp_bind(uv.new_tcp(), host, port))
          note(uv.new_udp():bind(host, port))
          note(uv.udp_bind(uv.new_udp(), host, port, {reuseaddr = true}))
          return table.concat(results, " ")
        end
    )lua"),
        "");
    const std::string refused = "EACCES EACCES EACCES EACCES";
    // Ports as luv takes them: integers (also from text) cut to 16 bits.
    for (const char* port : {"9003", "80", "1900", "8080", "1", "1023", "9003 + 65536", "9003 - 65536", "'9003'"}) {
        for (const char* host : {"0.0.0.0", "127.0.0.1", "::", "::1", "239.255.90.90", "198.51.100.2"}) {
            EXPECT_EQ(state.eval(std::string("binds('") + host + "', " + port + ")"), refused) << host << " " << port;
        }
    }
    EXPECT_EQ(state.eval("binds('127.0.0.1', 0)"), "allowed allowed allowed allowed");
    EXPECT_EQ(state.eval("uv.new_tcp():bind('127.0.0.1', 1024)"), "0");
    EXPECT_EQ(state.eval("select(2, uv.new_udp():bind('0.0.0.0', 9003))"), "EACCES: permission denied");

    // The control server's port, while it listens; a probe with address
    // reuse keeps the port from anyone else meanwhile.
    ASSERT_EQ(state.run("probe = uv.new_udp() assert(probe:bind('127.0.0.1', 0, {reuseaddr = true}) == 0)"), "");
    const std::string held = state.eval("probe:getsockname().port");
    TESK__port_hold(static_cast<uint16_t>(std::stoi(held)));
    EXPECT_EQ(state.eval("binds('0.0.0.0', " + held + ")"), refused);
    TESK__port_release(static_cast<uint16_t>(std::stoi(held)));
    EXPECT_EQ(state.eval("uv.new_udp():bind('127.0.0.1', " + held + ", {reuseaddr = true})"), "0");
    // A port that is no integer is left to luv, which refuses it.
    EXPECT_NE(state.eval("select(2, pcall(uv.tcp_bind, uv.new_tcp(), '0.0.0.0', 9003.5))"), "0");
}

} // namespace
