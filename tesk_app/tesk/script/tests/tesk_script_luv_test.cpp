// Our extension of the event-loop binding, over loopback sockets: pooled
// receive blocks, the no-copy reads and what a script may do with their
// pointers, the shared datagram flag tables, and errors in callbacks.
#include "script_fixture.h"
#include "tesk/tesk_ports.h"
#include "tesk/tesk_script_luv.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// These tests exercise the binding over loopback, which sessions may not
// reach (the sandbox tests check that refusal).
bool anyPeer(const char*)
{
    return true;
}

// The check is set on one Lua state, so each test calls this on its own state, before it runs a
// script that connects or sends.
void allowLoopback(scripttest::ScriptState& state)
{
    TESK__script_set_peer_check(state.L(), anyPeer);
}

using scripttest::ScriptState;

// Counts what the runtime allocates through its allocator: its own record,
// the per-handle pools and their receive blocks (the only large blocks).
std::atomic<long> live_blocks {0};
// This only goes up: countingFree gets no size and so cannot take a block off again. Tests compare
// two readings instead of expecting an absolute value.
std::atomic<long> receive_blocks {0};

void* countingAlloc(size_t bytes)
{
    live_blocks++;
    // 16384 bytes is the line between a receive block and the small records. A smaller receive
    // block would go uncounted here, though live_blocks would still see it.
    if (bytes >= 16384) {
        receive_blocks++;
    }
    return malloc(bytes);
}

void countingFree(void* ptr)
{
    // Freeing null is legal and releases nothing, so it must not lower the count, or the
    // comparisons with a baseline would drift.
    if (ptr) {
        live_blocks--;
    }
    free(ptr);
}

ZC__Allocator countingAllocator()
{
    ZC__Allocator allocator;
    // Init comes first, then the two setters replace just the allocate and free functions;
    // whatever else init sets up stays as it is.
    ZC__allocator_init(&allocator);
    ZC__allocator_set_alloc(&allocator, countingAlloc);
    ZC__allocator_set_free(&allocator, countingFree);
    return allocator;
}

// A loopback TCP pair: the server side reads with the function named by
// `start` (method form) and `on_data(ptr_or_string, len)` handles each read;
// `client` writes, `conn` is the server's end.
const char* const tcp_pair = R"lua(
server = uv.new_tcp()
assert(server:bind("127.0.0.1", 0))
assert(server:listen(4, function(err)
  assert(not err, err)
  conn = uv.new_tcp()
  assert(server:accept(conn))
  conn[start](conn, function(err, data, len)
    assert(not err, err)
    if data then on_data(data, len) end
  end)
end))
client = uv.new_tcp()
client:connect("127.0.0.1", server:getsockname().port, function(err)
  assert(not err, err)
  client:write(first_write)
end)
function close_all()
  conn:close() client:close() server:close()
  conn, client, server = nil, nil, nil
end
)lua";

TEST(ScriptLuv, NoCopyStreamReadsReuseOneBlock)
{
    // The exchange goes in lock step: "first" arrives, the callback copies it out and writes
    // "second", and the second callback closes all three handles and ends the loop. The second
    // read therefore cannot start before the first callback has run.
    ScriptState state;
    allowLoopback(state);
    ASSERT_EQ(state.run(R"lua(
        start = "read_start_noalloc"
        first_write = "first"
        pointers, received = {}, {}
        function on_data(ptr, len)
          assert(type(ptr) == "userdata" and math.type(len) == "integer")
          pointers[#pointers + 1] = ptr
          local b = buffer.new(len)
          b:set_string(0, ptr, len)
          received[#received + 1] = b:to_string()
          if #pointers == 1 then client:write("second") else close_all() finish() end
        end
    )lua"),
        "");
    // The pair only looks up `start`, `first_write` and `on_data` in its callbacks, so these
    // globals have to be set before the loop runs.
    ASSERT_EQ(state.run(tcp_pair), "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(state.errors().empty()) << state.errors().front();
    EXPECT_EQ(state.eval("table.concat(received, ' ')"), "first second");
    // The kept pointers are compared, not read. Equal addresses show that the block went back
    // after the first callback and was handed out again for the second read.
    EXPECT_EQ(state.eval("pointers[1] == pointers[2]"), "true");
}

TEST(ScriptLuv, CopyingReadsAllocateNoBlockPerReadAndClosingReleasesThePool)
{
    // Declared outside the inner block so that it outlives the state that is given its address.
    ZC__Allocator allocator = countingAllocator();
    long baseline;
    {
        ScriptState state(&allocator);
        allowLoopback(state);
        // Taken once the state exists, so it already includes the runtime's own record, but before
        // a socket has made a pool.
        baseline = live_blocks.load();
        long blocks_before = receive_blocks.load();
        // Each write waits for the read before it, so the payloads cannot merge into one read: "0"
        // makes count 1, which sends "1", and so on until "19" makes count 20 and closes. The
        // timer then gives the close callbacks time to run, and the second collection frees what
        // the first one only finalized.
        ASSERT_EQ(state.run(R"lua(
            start = "read_start"
            first_write = "0"
            count = 0
            function on_data(data)
              assert(type(data) == "string")
              count = count + 1
              if count < 20 then
                client:write(tostring(count))
              else
                close_all()
                -- The pool goes with the handle, once it is closed and collected.
                uv.new_timer():start(10, 0, function()
                  collectgarbage() collectgarbage()
                  finish()
                end)
              end
            end
        )lua"),
            "");
        ASSERT_EQ(state.run(tcp_pair), "");
        state.runLoop();
        EXPECT_FALSE(state.timedOut());
        EXPECT_TRUE(state.errors().empty());
        EXPECT_EQ(state.eval("count"), "20");
        // Twenty reads on one socket, one receive block.
        EXPECT_EQ(receive_blocks.load() - blocks_before, 1);
        // Checked while the state is still alive, so it is the collected handle that gave the pool
        // back, not the teardown of the state.
        EXPECT_EQ(live_blocks.load(), baseline);
    }
    EXPECT_EQ(live_blocks.load(), baseline - 1); // the runtime's own record
}

TEST(ScriptLuv, NoCopyPointersAreValidOnlyInTheirCallbackAndLength)
{
    ScriptState state;
    allowLoopback(state);
    // With "abcdef" len is 6. Offset 2 with count 4 ends at 6 and passes; count 7, or offset 1
    // with count 6, ends at 7 and fails. The buffer holds 16 bytes, so those errors come from the
    // source length and not from the destination. The timer runs after the read callback has
    // returned, and by then even a count of 0 is refused.
    ASSERT_EQ(state.run(R"lua(
        start = "read_start_noalloc"
        first_write = "abcdef"
        results = {}
        local function try(...)
          local ok, err = pcall(...)
          results[#results + 1] = ok and "ok" or err
        end
        function on_data(ptr, len)
          local b = buffer.new(16)
          try(b.set_string, b, 0, ptr, len)
          try(b.set_string, b, 0, ptr, 2, len - 2)
          try(b.set_string, b, 0, ptr, len + 1)
          try(b.set_string, b, 0, ptr, 1, len)
          try(b.set_string, b, 0, ptr)  -- no count: nothing is copied
          local kept = ptr
          uv.new_timer():start(0, 0, function()
            try(b.set_string, b, 0, kept, 1)
            try(b.set_string, b, 0, kept, 0)
            close_all()
            finish()
          end)
        end
    )lua"),
        "");
    ASSERT_EQ(state.run(tcp_pair), "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    EXPECT_TRUE(state.errors().empty());
    // Seven results in call order: five from inside the read callback, two from the timer.
    EXPECT_EQ(state.eval("table.concat(results, ', ')"),
        "ok, ok, buffer index out of bounds, buffer index out of bounds, ok, "
        "invalid source pointer, invalid source pointer");
}

// Datagrams over loopback: `on_datagram(err, data, len, addr, flags)` sees
// each; the sender sends the strings of `datagrams` in order.
const char* const udp_pair = R"lua(
receiver = uv.new_udp(receiver_flags)
assert(receiver:bind("127.0.0.1", 0))
sender = uv.new_udp()
assert(sender:bind("127.0.0.1", 0))
sender_port = sender:getsockname().port
local port = receiver:getsockname().port
local function send(i)
  if datagrams[i] then
    sender:send(datagrams[i], "127.0.0.1", port, function(err)
      assert(not err, err)
      send(i + 1)
    end)
  end
end
send(1)
function close_all()
  receiver:close() sender:close()
  receiver, sender = nil, nil
end
)lua";

TEST(ScriptLuv, NoCopyDatagrams)
{
    ScriptState state;
    allowLoopback(state);
    // The 100 bytes start 0, 37, 74, 111, 148, so they include a zero byte and values above 127. A
    // copy that stopped at a terminator would fail the comparison below.
    ASSERT_EQ(state.run(R"lua(
        local bytes = {}
        for i = 0, 99 do bytes[#bytes + 1] = string.char((i * 37) % 256) end
        datagrams = {table.concat(bytes), "x"}
        seen = {}
    )lua"),
        "");
    // Unlike the TCP pair, this script reads `receiver_flags` and `datagrams` as it runs, so they
    // must be set first. Its first send may go out before receiving starts; the bound socket
    // queues the datagram until then.
    ASSERT_EQ(state.run(udp_pair), "");
    // A length of 0 is skipped because libuv also calls back when there is nothing left to read;
    // no empty datagram is sent in this test.
    ASSERT_EQ(state.run(R"lua(
        uv.udp_recv_start_noalloc(receiver, function(err, ptr, len, addr, flags)
          assert(not err, err)
          if len == 0 then return end
          local b = buffer.new(100)
          b:set_string(0, ptr, len)
          seen[#seen + 1] = {data = b:get_string(0, len), len = len, addr = addr, flags = flags}
          if #seen == 2 then close_all() finish() end
        end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    EXPECT_TRUE(state.errors().empty());
    EXPECT_EQ(state.eval("seen[1].len"), "100");
    EXPECT_EQ(state.eval("seen[1].data == datagrams[1]"), "true");
    EXPECT_EQ(state.eval("seen[2].data"), "x");
    EXPECT_EQ(state.eval("seen[1].addr.ip .. ' ' .. seen[1].addr.family"), "127.0.0.1 inet");
    EXPECT_EQ(state.eval("seen[1].addr.port == sender_port"), "true");
    // Checks two things at once: different tables would give "false", and a shared table with an
    // entry would give its key. Only one shared, empty table gives "nil".
    EXPECT_EQ(state.eval("seen[1].flags == seen[2].flags and next(seen[1].flags)"), "nil");
    // The no-copy datagram read is reached through the uv table only, not as a method on the
    // handle.
    EXPECT_EQ(state.eval("uv.new_udp().recv_start_noalloc"), "nil");
}

TEST(ScriptLuv, CopyingDatagramsShareTheFlagTables)
{
    ScriptState state;
    allowLoopback(state);
    ASSERT_EQ(state.run("datagrams = {'one', '', 'three'} seen = {}"), "");
    ASSERT_EQ(state.run(udp_pair), "");
    // Here the address, not the length, tells the calls apart: the empty second datagram carries a
    // sender address, while a call with nothing to read has none.
    ASSERT_EQ(state.run(R"lua(
        receiver:recv_start(function(err, data, addr, flags)
          assert(not err, err)
          if not addr then return end
          seen[#seen + 1] = {data = data, flags = flags}
          if #seen == 3 then close_all() finish() end
        end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    EXPECT_TRUE(state.errors().empty());
    EXPECT_EQ(state.eval("seen[1].data .. '|' .. seen[2].data .. '|' .. seen[3].data"), "one||three");
    // Lua compares tables by identity, so this holds only if all three callbacks were given the
    // same table.
    EXPECT_EQ(state.eval("seen[1].flags == seen[2].flags and seen[2].flags == seen[3].flags"), "true");
}

// With recvmmsg libuv fills one block with several datagrams and hands the
// block back once more when done; it goes to the pool only then.
TEST(ScriptLuv, BatchedDatagrams)
{
    ScriptState state;
    allowLoopback(state);
    // Datagram i is the i-th letter repeated i times: "A", "BB", up to twelve times "L". Since
    // length and content both differ, a wrong offset into the shared block would show. Twelve
    // datagrams do not fit in one batch of four.
    ASSERT_EQ(state.run("receiver_flags = {family = 'inet', mmsgs = 4} datagrams = {} seen = {}"
                        "for i = 1, 12 do datagrams[i] = string.rep(string.char(64 + i), i) end"),
        "");
    ASSERT_EQ(state.run(udp_pair), "");
    // The call that hands the block back has no address and no data, so it returns before touching
    // the pointer.
    ASSERT_EQ(state.run(R"lua(
        uv.udp_recv_start_noalloc(receiver, function(err, ptr, len, addr)
          assert(not err, err)
          if not addr then return end
          local b = buffer.new(len)
          b:set_string(0, ptr, len)
          seen[#seen + 1] = b:to_string()
          if #seen == #datagrams then close_all() finish() end
        end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_FALSE(state.timedOut());
    EXPECT_TRUE(state.errors().empty());
    EXPECT_EQ(state.eval("table.concat(seen, ',') == table.concat(datagrams, ',')"), "true");
}

TEST(ScriptLuv, StartingChecksItsArguments)
{
    ScriptState state;
    allowLoopback(state);
    // run() returns the error text, or an empty string on success. Each of the three calls passes
    // a wrong handle type or callback.
    std::string error = state.run("uv.read_start(uv.new_timer(), function() end)");
    EXPECT_NE(error.find("Expected uv_stream userdata"), std::string::npos) << error;
    error = state.run("uv.udp_recv_start_noalloc(uv.new_tcp(), function() end)");
    EXPECT_NE(error.find("Expected uv_udp_t"), std::string::npos) << error;
    error = state.run("uv.new_udp():recv_start(42)");
    EXPECT_NE(error.find("function or callable table expected, got number"), std::string::npos) << error;
    // A stream that is not connected: libuv's error, in luv's form.
    EXPECT_EQ(state.eval("select('#', uv.new_tcp():read_start_noalloc(function() end))"), "3");
    // The three values are nil, a message and the error name; the name is the one compared.
    EXPECT_EQ(state.eval("select(3, uv.new_tcp():read_start_noalloc(function() end))"), "ENOTCONN");
}

TEST(ScriptLuv, ErrorsInCallbacksReachTheErrorPath)
{
    ScriptState state;
    allowLoopback(state);
    // The timers fire at 1, 5 and 10 ms, so `after` is set only if the loop goes on past both
    // errors.
    ASSERT_EQ(state.run(R"lua(
        uv.new_timer():start(1, 0, function() error("boom") end)
        uv.new_timer():start(5, 0, function() error(setmetatable({}, {__tostring = function() return "x" end})) end)
        uv.new_timer():start(10, 0, function() after = true finish() end)
    )lua"),
        "");
    state.runLoop();
    EXPECT_EQ(state.eval("after"), "true");
    ASSERT_EQ(state.errors().size(), 2u);
    EXPECT_NE(state.errors()[0].find("test:2: boom"), std::string::npos) << state.errors()[0];
    EXPECT_NE(state.errors()[0].find("stack traceback:"), std::string::npos) << state.errors()[0];
    // The table's __tostring is not called, otherwise the text would start with "x". rfind from
    // position 0 tests the prefix only, leaving room for text after it.
    EXPECT_EQ(state.errors()[1].rfind("(error object is a table value)", 0), 0u) << state.errors()[1];
}

// Discovery tells a script's looped-back datagram by its source port: a
// datagram socket's port is counted from its bind, or from before its first
// send when the send binds it, until the socket closes or the state does.
TEST(ScriptLuv, ADatagramSocketsPortIsCountedWhileItIsOpen)
{
    ScriptState state;
    allowLoopback(state);
    // Four ways to get a port: an explicit bind, a first send, a try_send on a socket created with
    // its family, and a connect followed by a send without an address.
    ASSERT_EQ(state.run(R"lua(
        sockets = {bound = uv.new_udp(), unbound = uv.new_udp(), early = uv.new_udp("inet"), connected = uv.new_udp()}
        assert(sockets.bound:bind("127.0.0.1", 0) == 0)
        function port(name) return sockets[name]:getsockname().port end
        nothing_bound = select(3, sockets.unbound:getsockname())
        assert(sockets.unbound:send("x", "127.0.0.1", port("bound"), function() end) == 0)
        assert(sockets.unbound:send("y", "127.0.0.1", port("bound"), function() end) == 0)
        assert(sockets.early:try_send("x", "127.0.0.1", port("bound")))
        assert(sockets.connected:connect("127.0.0.1", port("bound")) == 0)
        assert(sockets.connected:send("x", nil, nil, function() end) == 0)
    )lua"),
        "");
    // getsockname failed before the send and gave an error name as its third value, so the port
    // found later came from the send.
    EXPECT_NE(state.eval("nothing_bound"), "nil") << "the send bound it";
    std::map<std::string, uint16_t> ports;
    for (const char* name : {"bound", "unbound", "early", "connected"}) {
        // Ports are saved while the sockets are open, since a closed one can no longer be asked
        // for its port.
        ports[name] = static_cast<uint16_t>(std::stoi(state.eval(std::string("port('") + name + "')")));
        EXPECT_TRUE(TESK__script_port_in_use(ports[name])) << name;
    }
    // One socket closes by method and one by function. The loop is not run before the checks, so
    // the count must drop in the close call itself.
    EXPECT_EQ(state.run("sockets.bound:close() uv.close(sockets.unbound)"), "");
    EXPECT_FALSE(TESK__script_port_in_use(ports["bound"]));
    // Had each send counted the port, this single close would leave it marked as in use.
    EXPECT_FALSE(TESK__script_port_in_use(ports["unbound"])) << "counted once for its two sends";
    EXPECT_TRUE(TESK__script_port_in_use(ports["early"]));
    // A TCP socket's port is no datagram socket's.
    std::string tcpPort = state.eval("(function() local t = uv.new_tcp() t:bind('127.0.0.1', 0) "
                                     "return t:getsockname().port end)()");
    EXPECT_FALSE(TESK__script_port_in_use(static_cast<uint16_t>(std::stoi(tcpPort))));
    // The early and connected sockets are still open here, so closing the state has to release
    // both ports.
    state.close();
    EXPECT_FALSE(TESK__script_port_in_use(ports["early"]));
    EXPECT_FALSE(TESK__script_port_in_use(ports["connected"]));
}

} // namespace
