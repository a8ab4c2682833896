// Discovery on real sockets, between the unit and the stand-in for the
// platform's core on the LAN peer (and, where a test needs one, a second
// process on the unit). Runs inside the sandbox's namespaces.
//
// On Linux a datagram to the group, or a broadcast, reaches every socket
// bound to 0.0.0.0:9003: the endpoint has three (the receive sockets of
// the loopback and the LAN interface, and the unicast receive socket).
// Queries are therefore sent to the unit's address, which one socket
// takes, and its re-send on the loopback group is heard by all three.
#include "discovery_net.h"
#include "tesk/tesk_ports.h"

#include <gtest/gtest.h>

namespace {

using namespace tesktest;
using teskpeer::Datagram;
using teskpeer::Records;
using teskpeer::UdpOptions;

const char* const kQueryTid = "0123abcd-0000-1111-2222-33334444aaaa";
const char* const kQueryTidUpper = "0123ABCD-0000-1111-2222-33334444AAAA";

// The destinations in the order they were reached, each with the source
// ports of its datagrams. A destination's datagrams leave together and
// their order among themselves is libuv's (a socket busy completing a send
// sends on its next turn), so the ports are sorted.
using Visits = std::vector<std::pair<std::string, std::vector<int>>>;

Visits visits(const std::vector<Datagram>& datagrams)
{
    Visits out;
    for (const auto& d : datagrams) {
        if (out.empty() || out.back().first != d.dst) {
            out.push_back({d.dst, {}});
        }
        out.back().second.push_back(d.srcPort);
    }
    for (auto& [dst, ports] : out) {
        std::sort(ports.begin(), ports.end());
    }
    return out;
}

std::vector<int> sorted(std::vector<int> ports)
{
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::vector<int> operator+(std::vector<int> a, int b)
{
    a.push_back(b);
    return a;
}

std::vector<Datagram> operator+(std::vector<Datagram> a, const std::vector<Datagram>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DiscoveryNetTest, StartOpensEveryInterfacesSocketsAndStopClosesThem)
{
    start();
    EXPECT_EQ(TESK__discovery_start(discovery), TESK__DISCOVERY_START_STATUS_ALREADY_RUNNING);
    // lo and veth-unit: a receive and a send socket each.
    EXPECT_EQ(discovery->multicast_recv_interfaces.length, 2u);
    ASSERT_EQ(discovery->multicast_send_interfaces.length, 2u);
    ASSERT_NE(discovery->localhost_send_sock, nullptr);
    EXPECT_STREQ(discovery->localhost_send_sock->iface, "127.0.0.1");
    EXPECT_EQ(port(discovery->unicast_recv), TESK__DISCOVERY_PORT);
    auto trace = lines(TESK__LOG_LEVEL_TRACE);
    for (const char* line : {"[discovery] starting",
             "[discovery] [iface:127.0.0.1] multicast recv socket is bound to 0.0.0.0:9003",
             "[discovery] [iface:198.51.100.2] multicast recv socket is bound to 0.0.0.0:9003",
             "[discovery] unicast socket is bound to 0.0.0.0:9003"}) {
        EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
    }
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_ERROR).empty());
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_WARNING).empty());

    EXPECT_EQ(TESK__discovery_stop(discovery), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_stop(discovery), TESK__DISCOVERY_STOP_STATUS_NOT_RUNNING);
    EXPECT_EQ(discovery->multicast_recv_interfaces.length, 0u);
    EXPECT_EQ(discovery->localhost_send_sock, nullptr);
    ASSERT_TRUE(runUntil([&] { return discovery->outstanding == 0; }, 1s)) << "sockets left open";
    // It starts again, on the same port.
    start();
    EXPECT_EQ(port(discovery->unicast_recv), TESK__DISCOVERY_PORT);
}

TEST_F(DiscoveryNetTest, QueryReachesTheCallbacksAndTheResponseItsSourcePort)
{
    start();
    struct Responder {
        int calls = 0;
        ZC__Status status = -1;
    } responder;
    auto respond = [](TESK__Discovery* d, TESK__DiscoveryMessage* query, void* arg) {
        auto* r = static_cast<Responder*>(arg);
        r->calls++;
        r->status = answer(d, query, {{"tcp_port", "37001"}});
    };
    recordQueries();
    ASSERT_EQ(TESK__discovery_add_message_callback(discovery, respond, &responder), ZC__STATUS_SUCCESS);

    int peerPort = lan->udpOpen("core", {});
    lan->udpSend("core", kUnitAddr, TESK__DISCOVERY_PORT, 'Q',
        {{"service_id", kServiceId}, {"_tid", kQueryTid}, {"bare", std::nullopt}});
    // The query only: its loopback copy, which every receive socket hears,
    // is our own and not dispatched again (each copy once drew an answer
    // with an id nobody asked for).
    ASSERT_TRUE(runUntil([&] { return !queries.empty(); }, 2s));
    runUntil(Clock::now() + 300ms);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(responder.calls, 1) << "callbacks run in order, every one";

    const std::string peer = std::string(kLanAddr) + ":" + std::to_string(peerPort);
    EXPECT_EQ(queries[0].type, QUERY_MESSAGE);
    EXPECT_EQ(queries[0].tid, kQueryTidUpper);
    EXPECT_EQ(queries[0].keys, (Contents {{"service_id", kServiceId}, {"bare", std::nullopt}}));
    EXPECT_EQ(queries[0].source, peer);

    EXPECT_EQ(responder.status, ZC__STATUS_SUCCESS);
    auto got = lan->udpRecv("core", 2, 0.5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].srcAddr, kUnitAddr);
    EXPECT_EQ(got[0].srcPort, port(discovery->unicast_send));
    EXPECT_EQ(got[0].type, 'R');
    EXPECT_EQ(got[0].records, (Records {{"tcp_port", "37001"}, {"_tid", kQueryTidUpper}}))
        << "records in dictionary order";

    // Removing takes the first registration of the pair only.
    EXPECT_TRUE(TESK__discovery_remove_message_callback(discovery, respond, &responder));
    EXPECT_FALSE(TESK__discovery_remove_message_callback(discovery, respond, &responder));
    EXPECT_FALSE(TESK__discovery_remove_message_callback(discovery, onQuery, &responder));
}

TEST_F(DiscoveryNetTest, LanQueriesAreResentOnLoopbackAndReplyAddressesAreHonouredFromThisHostOnly)
{
    UdpOptions group;
    group.addr = TESK__MULTICAST_ADDR;
    group.port = TESK__DISCOVERY_PORT;
    group.reuse = true;
    group.join = {"127.0.0.1"};
    unitPeer().udpOpen("loopback-group", group);
    start();
    struct Answers {
        int count = 0;
    } answers;
    // Answers every query that carries "answer".
    auto respond = [](TESK__Discovery* d, TESK__DiscoveryMessage* query, void* arg) {
        if (TESK__discovery_message_get(query, "answer")) {
            static_cast<Answers*>(arg)->count++;
            EXPECT_EQ(answer(d, query), ZC__STATUS_SUCCESS);
        }
    };
    recordQueries();
    ASSERT_EQ(TESK__discovery_add_message_callback(discovery, respond, &answers), ZC__STATUS_SUCCESS);
    int peerPort = lan->udpOpen("core", {});

    // A LAN query without reply keys: re-sent on the loopback group, with
    // where its answers go and no transaction id or null keys.
    lan->udpSend("core", kUnitAddr, TESK__DISCOVERY_PORT, 'Q',
        {{"service_id", kServiceId}, {"_tid", kQueryTid}, {"bare", std::nullopt}});
    ASSERT_TRUE(runUntil([&] { return !queries.empty(); }, 2s));
    auto resent = unitPeer().udpRecv("loopback-group", 2, 0.5);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].srcAddr, "127.0.0.1");
    EXPECT_EQ(resent[0].srcPort, port(discovery->localhost_send_sock));
    EXPECT_EQ(resent[0].dst, TESK__MULTICAST_ADDR);
    EXPECT_EQ(resent[0].type, 'Q');
    EXPECT_FALSE(resent[0].has("_tid"));
    EXPECT_EQ(resent[0].records.size(), 3u);
    EXPECT_EQ(resent[0].value("service_id"), kServiceId);
    EXPECT_EQ(resent[0].value("_replyaddr"), kLanAddr);
    EXPECT_EQ(resent[0].value("_replyport"), std::to_string(peerPort));

    // A LAN query naming a third host: answered to its own source, and not
    // re-sent.
    runUntil(Clock::now() + 100ms);
    queries.clear();
    lan->udpSend("core", kUnitAddr, TESK__DISCOVERY_PORT, 'Q',
        {{"answer", "1"}, {"_replyaddr", "198.51.100.77"}, {"_tid", kQueryTid}});
    ASSERT_TRUE(runUntil([&] { return answers.count == 1; }, 2s));
    EXPECT_EQ(queries[0].source, std::string(kLanAddr) + ":" + std::to_string(peerPort));
    EXPECT_EQ(queries[0].keys.count("_replyaddr"), 1u) << "the reply address stays in the keys";
    auto answered = lan->udpRecv("core", 1, 1.0);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].type, 'R');
    EXPECT_EQ(answered[0].value("_tid"), kQueryTidUpper);
    EXPECT_TRUE(unitPeer().udpRecv("loopback-group", 1, 0.3).empty())
        << "a query with _replyaddr was re-sent";

    // A query from this host may send the answers to the LAN peer, at the
    // port it names.
    int otherPort = lan->udpOpen("other", {});
    unitPeer().udpOpen("neighbour", {});
    unitPeer().udpSend("neighbour", kUnitAddr, TESK__DISCOVERY_PORT, 'Q',
        {{"answer", "2"}, {"_replyaddr", kLanAddr}, {"_replyport", std::to_string(otherPort)}});
    ASSERT_TRUE(runUntil([&] { return answers.count == 2; }, 2s));
    auto redirected = lan->udpRecv("other", 1, 1.0);
    ASSERT_EQ(redirected.size(), 1u);
    EXPECT_EQ(redirected[0].type, 'R');
}

// A script's datagram that the host loops back to discovery comes from a
// local address, where reply keys are honoured: it drew answers to loopback
// and to third hosts. From a script socket's port on this host nothing is
// answered, dispatched or re-sent; the same port elsewhere is a peer's.
TEST_F(DiscoveryNetTest, NothingFromAScriptSocketOnThisHostIsAnsweredOrResent)
{
    UdpOptions group;
    group.addr = TESK__MULTICAST_ADDR;
    group.port = TESK__DISCOVERY_PORT;
    group.reuse = true;
    group.join = {"127.0.0.1"};
    unitPeer().udpOpen("loopback-group", group);
    start();
    struct Answers {
        int count = 0;
    } answers;
    auto respond = [](TESK__Discovery* d, TESK__DiscoveryMessage* query, void* arg) {
        static_cast<Answers*>(arg)->count++;
        EXPECT_EQ(answer(d, query), ZC__STATUS_SUCCESS);
    };
    recordQueries();
    ASSERT_EQ(TESK__discovery_add_message_callback(discovery, respond, &answers), ZC__STATUS_SUCCESS);
    const int otherPort = lan->udpOpen("other", {});
    const int scriptPort = unitPeer().udpOpen("script", {});
    const Records redirected {{"service_id", kServiceId}, {"_replyaddr", kLanAddr},
        {"_replyport", std::to_string(otherPort)}, {"_tid", kQueryTid}};
    const Records plain {{"service_id", kServiceId}, {"_tid", kQueryTid}};

    TESK__script_port_add(static_cast<uint16_t>(scriptPort));
    unitPeer().udpSend("script", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', redirected);
    unitPeer().udpSend("script", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', plain);
    const std::string from = std::string(kUnitAddr) + ":" + std::to_string(scriptPort);
    const std::string ignored = "[discovery] ignoring a script's datagram from " + from;
    ASSERT_TRUE(runUntil(
        [&] {
            auto debug = lines(TESK__LOG_LEVEL_DEBUG);
            return std::count(debug.begin(), debug.end(), ignored) == 2;
        },
        2s));
    runUntil(Clock::now() + 300ms);
    EXPECT_TRUE(queries.empty());
    EXPECT_TRUE(lan->udpRecv("other", 1, 0.3).empty());
    EXPECT_TRUE(unitPeer().udpRecv("script", 1, 0.3).empty());
    EXPECT_TRUE(unitPeer().udpRecv("loopback-group", 1, 0.3).empty()) << "re-sent";

    // Once the script's socket has closed, its port is anyone's again.
    TESK__script_port_remove(static_cast<uint16_t>(scriptPort));
    unitPeer().udpSend("script", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', redirected);
    ASSERT_TRUE(runUntil([&] { return answers.count == 1; }, 2s));
    EXPECT_EQ(queries[0].source, std::string(kLanAddr) + ":" + std::to_string(otherPort));
    EXPECT_EQ(lan->udpRecv("other", 1, 1.0).size(), 1u);

    // A LAN peer's port that a script socket here also has: answered.
    const int lanPort = lan->udpOpen("core", {});
    TESK__script_port_add(static_cast<uint16_t>(lanPort));
    lan->udpSend("core", kUnitAddr, TESK__DISCOVERY_PORT, 'Q', plain);
    EXPECT_TRUE(runUntil([&] { return answers.count == 2; }, 2s));
    TESK__script_port_remove(static_cast<uint16_t>(lanPort));
    EXPECT_EQ(lan->udpRecv("core", 1, 1.0).size(), 1u);
    EXPECT_EQ(unitPeer().udpRecv("loopback-group", 1, 1.0).size(), 1u) << "and re-sent";
}

TEST_F(DiscoveryNetTest, BroadcastGoesToEachDestinationThroughEverySendSocketInTurn)
{
    listenOnLan("lan");
    UdpOptions localhost;
    localhost.addr = "127.0.0.1";
    localhost.port = TESK__DISCOVERY_PORT;
    localhost.reuse = true;
    unitPeer().udpOpen("localhost", localhost);
    start();

    auto message = newQuery();
    EXPECT_EQ(TESK__discovery_message_set(message.get(), "service_id", kServiceId), ZC__STATUS_SUCCESS);
    ASSERT_EQ(TESK__discovery_broadcast(discovery, message.get()), ZC__STATUS_SUCCESS);
    const std::string tid = tidText(message.get());
    EXPECT_EQ(TESK__discovery_message_get(message.get(), "_tid"), tid) << "_tid was put into the message";
    finishBroadcasts();
    auto trace = lines(TESK__LOG_LEVEL_TRACE);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "[discovery] broadcast op is complete"), trace.end());

    const int unicast = port(discovery->unicast_send);
    // The LAN hears the group through the LAN interface's socket and the
    // unicast one (the loopback socket's group datagram stays on lo), then
    // the subnet broadcast through every socket.
    auto onLan = lan->udpRecv("lan", 10, 0.5);
    EXPECT_EQ(visits(onLan),
        (Visits {{TESK__MULTICAST_ADDR, sorted(multicastSendPorts(false) + unicast)},
            {kSubnetBroadcast, sorted(multicastSendPorts() + unicast)}}));
    auto onLocalhost = unitPeer().udpRecv("localhost", 10, 0.3);
    EXPECT_EQ(visits(onLocalhost), (Visits {{"127.0.0.1", sorted(multicastSendPorts() + unicast)}}));
    for (const auto& d : onLan + onLocalhost) {
        EXPECT_EQ(d.type, 'Q');
        EXPECT_EQ(d.records, (Records {{"service_id", kServiceId}, {"_tid", tid}}));
    }
}

TEST_F(DiscoveryNetTest, StoppingDuringABroadcastSendsNothingMoreOfIt)
{
    listenOnLan("lan");
    // Stops discovery when it hears its own query on the group: by then
    // the group's datagrams have gone out and the next destination's are
    // under way.
    auto stopOnHearing = [](TESK__Discovery* d, TESK__DiscoveryMessage*, void*) {
        ZC__status_ignore(TESK__discovery_stop(d));
    };
    ASSERT_EQ(TESK__discovery_add_message_callback(discovery, stopOnHearing, nullptr), ZC__STATUS_SUCCESS);
    enum class When { RightAway, BetweenDestinations, DuringTheLastWait };
    for (When when : {When::RightAway, When::BetweenDestinations, When::DuringTheLastWait}) {
        SCOPED_TRACE(static_cast<int>(when));
        start();
        capture.clear();
        auto message = newQuery();
        ASSERT_EQ(TESK__discovery_broadcast(discovery, message.get()), ZC__STATUS_SUCCESS);
        auto* op = static_cast<BroadcastOp*>(ZC__list_get_nth_data(&discovery->broadcast_ops, 0));
        if (when == When::RightAway) {
            ASSERT_EQ(TESK__discovery_stop(discovery), ZC__STATUS_SUCCESS);
        } else if (when == When::DuringTheLastWait) {
            TESK__discovery_remove_message_callback(discovery, stopOnHearing, nullptr);
            ASSERT_TRUE(runUntil([&] { return op->state == STATE_SLOW_SEND && op->timer_active; }, 1s));
            ASSERT_EQ(TESK__discovery_stop(discovery), ZC__STATUS_SUCCESS);
        }
        finishBroadcasts();
        ASSERT_TRUE(runUntil([&] { return discovery->outstanding == 0; }, 1s));
        EXPECT_FALSE(discovery->is_running);

        auto onLan = lan->udpRecv("lan", 10, 0.3);
        if (when != When::DuringTheLastWait) {
            for (const auto& d : onLan) {
                EXPECT_EQ(d.dst, TESK__MULTICAST_ADDR) << "sent after the stop";
            }
        }
        auto debug = lines(TESK__LOG_LEVEL_DEBUG);
        auto has
            = [&](const char* line) { return std::find(debug.begin(), debug.end(), line) != debug.end(); };
        EXPECT_TRUE(has("[discovery] broadcast op canceled, deleting it"));
        EXPECT_EQ(has("[discovery] broadcast op canceled, deferring dispose until sends/timers are done"),
            when != When::DuringTheLastWait);
        auto trace = lines(TESK__LOG_LEVEL_TRACE);
        EXPECT_EQ(std::find(trace.begin(), trace.end(), "[discovery] broadcast op is complete"), trace.end());
    }
}

TEST_F(DiscoveryNetTest, APortHeldWithoutReuseLeavesTheUnicastSocketsWhichStillGetResponses)
{
    UdpOptions holder;
    holder.port = TESK__DISCOVERY_PORT;
    holder.join = {"127.0.0.1", kUnitAddr};
    unitPeer().udpOpen("holder", holder);
    listenOnLan("lan");
    start();

    EXPECT_EQ(lines(TESK__LOG_LEVEL_ERROR),
        (std::vector<std::string> {"[discovery] [iface:127.0.0.1] uv_udp_bind failed: address already in use",
            "[discovery] [iface:198.51.100.2] uv_udp_bind failed: address already in use"}));
    EXPECT_EQ(lines(TESK__LOG_LEVEL_WARNING),
        std::vector<std::string> {
            "couldn't bind to 9003. someone else has it. Counting on localhost rebroadcasts."});
    EXPECT_EQ(discovery->multicast_recv_interfaces.length, 0u);
    EXPECT_EQ(discovery->multicast_send_interfaces.length, 0u);
    int unicastRecv = port(discovery->unicast_recv);
    EXPECT_NE(unicastRecv, TESK__DISCOVERY_PORT);
    EXPECT_NE(unicastRecv, 0);

    auto message = newQuery();
    EXPECT_EQ(TESK__discovery_message_set(message.get(), "service_id", kServiceId), ZC__STATUS_SUCCESS);
    ASSERT_EQ(queryRecordingResponses(message.get()), ZC__STATUS_SUCCESS);
    finishBroadcasts();
    const std::string tid = tidText(message.get());
    const int unicast = port(discovery->unicast_send);

    // The holder, the one socket of port 9003 here, hears every destination
    // in turn.
    auto held = unitPeer().udpRecv("holder", 10, 0.3);
    EXPECT_EQ(visits(held),
        (Visits {
            {TESK__MULTICAST_ADDR, {unicast}}, {"127.0.0.1", {unicast}}, {kSubnetBroadcast, {unicast}}}));

    auto onLan = lan->udpRecv("lan", 10, 0.3);
    ASSERT_EQ(onLan.size(), 2u);
    ASSERT_EQ(onLan[0].value("_tid"), tid);
    lan->udpSend("lan", kUnitAddr, onLan[0].srcPort, 'R', {{"tcp_port", "37001"}, {"_tid", tid}});
    ASSERT_TRUE(runUntil([&] { return !responses.empty(); }, 2s)) << "the response did not arrive";
    EXPECT_EQ(responses[0].type, RESPONSE_MESSAGE);
    EXPECT_EQ(responses[0].keys, (Contents {{"tcp_port", "37001"}}));
    EXPECT_EQ(responses[0].source, std::string(kLanAddr) + ":9003");
}

TEST_F(DiscoveryNetTest, APortHeldWithReuseIsShared)
{
    UdpOptions holder;
    holder.port = TESK__DISCOVERY_PORT;
    holder.reuse = true;
    unitPeer().udpOpen("holder", holder);
    start();
    EXPECT_EQ(port(discovery->unicast_recv), TESK__DISCOVERY_PORT);
    EXPECT_EQ(discovery->multicast_recv_interfaces.length, 2u);
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_WARNING).empty());
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_ERROR).empty());
}

// The window, shortened here; tesk_discovery_window_test.cpp keeps the
// product's 10 s.
TEST_F(DiscoveryNetTest, ResponsesReachTheQueryWithinItsWindowOnly)
{
    const auto window = 2000ms;
    TESK__discovery_set_transaction_lifetime(discovery, window.count());
    auto message = newQuery();
    auto [sent, replyTo] = queryHeardOnLan(message.get());
    ASSERT_NE(replyTo, 0);
    const std::string tid = tidText(message.get());
    auto respond = [&, port = replyTo](const std::string& withTid) {
        lan->udpSend("lan", kUnitAddr, port, 'R', {{"_tid", withTid}});
    };

    respond(tid);
    ASSERT_TRUE(runUntil([&] { return responses.size() == 1; }, 1s));
    // An unknown transaction id is dropped without a word.
    capture.clear();
    respond("00000000-0000-0000-0000-000000000001");
    runUntil(Clock::now() + 200ms);
    EXPECT_EQ(responses.size(), 1u);
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_WARNING).empty());
    EXPECT_TRUE(lines(TESK__LOG_LEVEL_ERROR).empty());

    runUntil(sent + window * 9 / 10);
    respond(tid);
    ASSERT_TRUE(runUntil([&] { return responses.size() == 2; }, 1s))
        << "a response within the window was lost";
    for (const auto& r : responses) {
        EXPECT_EQ(r.tid, tid);
    }

    runUntil(sent + window * 105 / 100);
    respond(tid);
    runUntil(Clock::now() + 300ms);
    EXPECT_EQ(responses.size(), 2u) << "a response after the window reached the query";
    EXPECT_EQ(discovery->pending_transactions.length, 0u);
}

TEST_F(DiscoveryNetTest, MalformedDatagramsFromTheLanAreDroppedWithTheirReason)
{
    start();
    recordQueries();
    lan->udpOpen("core", {});
    auto sendRaw
        = [&](const std::string& bytes) { lan->udpSendRaw("core", kUnitAddr, TESK__DISCOVERY_PORT, bytes); };
    auto waitFor = [&](TESK__LogLevel level, const std::string& line) {
        return runUntil(
            [&] {
                auto got = lines(level);
                return std::find(got.begin(), got.end(), line) != got.end();
            },
            2s);
    };

    sendRaw(header() + record("k", std::string(4990, 'v')));
    EXPECT_TRUE(waitFor(TESK__LOG_LEVEL_WARNING, "[discovery] discarding partial packet"));
    sendRaw("SOOE\x02Q");
    EXPECT_TRUE(waitFor(TESK__LOG_LEVEL_TRACE, "missing sood header"));
    std::string colliding = header() + record("PPPPPPPPPPPPPPPPPPPPPPPP", "")
        + record("OPRPPPOPPPNPRPPPQPPPNPQP", "") + record("POPRPPPOPPPNPRPPPQPPPNPQ", "");
    sendRaw(colliding);
    sendRaw(header() + record("k", "v")
        + "\x09"
          "abc");
    sendRaw(header() + record("_tid", "0123ABCD-0000-1111-2222-33334444AAA"));
    EXPECT_TRUE(waitFor(TESK__LOG_LEVEL_WARNING,
        "[discovery] packet has invalid transaction id: '0123ABCD-0000-1111-2222-33334444AAA'"));
    runUntil(Clock::now() + 300ms);
    auto warnings = lines(TESK__LOG_LEVEL_WARNING);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "[discovery] ignoring bad packet"), 3);
    // Nothing is dispatched: the bad transaction id's packet is re-sent on
    // loopback, but that copy is our own and not answered either.
    EXPECT_TRUE(queries.empty());
}

TEST_F(DiscoveryNetTest, AResponseMayFillTheWholePacket)
{
    start();
    int peerPort = lan->udpOpen("core", {});
    auto query = newQuery();
    sockaddr_in peer = ipv4(kLanAddr, peerPort);
    memcpy(&query->source_addr, &peer, sizeof peer);
    TESK__DiscoveryMessage* response = nullptr;
    ASSERT_EQ(TESK__discovery_message_new_response(nullptr, query.get(), &response), ZC__STATUS_SUCCESS);
    MessagePtr owned(response);
    // Header 6, "_tid" record 3 + 4 + 36, this record 3 + 1 + v.
    EXPECT_EQ(TESK__discovery_message_set(response, "x", std::string(4096 - 6 - 43 - 4, 'v').c_str()),
        ZC__STATUS_SUCCESS);
    ASSERT_EQ(TESK__discovery_respond(discovery, response), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_message_set(response, "y", ""), ZC__STATUS_SUCCESS);
    EXPECT_EQ(TESK__discovery_respond(discovery, response), TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE);
    runUntil(Clock::now() + 50ms);
    auto got = lan->udpRecv("core", 2, 0.5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes.size(), 4096u);
    EXPECT_EQ(got[0].type, 'R');
}

TEST_F(DiscoveryNetTest, AQueryThatCannotBeWrittenSendsNothingAndKeepsNoTransaction)
{
    listenOnLan("lan");
    start();
    struct Case {
        std::string key;
        std::string value;
        ZC__Status status;
    };
    const Case cases[] = {
        {std::string(256, 'k'), "v", TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE},
        {"k", std::string(4096, 'v'), TESK__DISCOVERY_STATUS_PACKET_TOO_LARGE},
    };
    for (const auto& c : cases) {
        auto message = newQuery();
        EXPECT_EQ(
            TESK__discovery_message_set(message.get(), c.key.c_str(), c.value.c_str()), ZC__STATUS_SUCCESS);
        EXPECT_EQ(queryRecordingResponses(message.get()), c.status);
        EXPECT_EQ(discovery->pending_transactions.length, 0u);
        EXPECT_EQ(discovery->broadcast_ops.length, 0u);
    }
    EXPECT_TRUE(lan->udpRecv("lan", 1, 0.2).empty());
}

TEST_F(DiscoveryNetTest, DeletingWithOperationsUnderWayReleasesEverythingOnceTheLoopRuns)
{
    start();
    auto message = newQuery();
    ASSERT_EQ(TESK__discovery_broadcast(discovery, message.get()), ZC__STATUS_SUCCESS);
    auto query = newQuery();
    ASSERT_EQ(TESK__discovery_query(
                  discovery, query.get(), [](TESK__Discovery*, TESK__DiscoveryMessage*, void*) {}, nullptr),
        ZC__STATUS_SUCCESS);
    // TearDown deletes it and runs the loop; the sanitizer build checks
    // that nothing leaks and uv_loop_close that no handle stays.
}

} // namespace
