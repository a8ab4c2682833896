// A discovery object on a loop of the test's own, run by the test's thread,
// with the stand-in for the platform's core on the LAN peer. Only inside the
// sandbox's namespaces: unit 198.51.100.2 on veth-unit, LAN peer
// 198.51.100.1.
#pragma once

#include "discovery_helpers.h"
#include "log_capture.h"
#include "peer_client.h"
#include "test_loop.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tesktest {

using Clock = zctest::TestLoop::Clock;
using namespace std::chrono_literals;

inline const char* const kUnitAddr = "198.51.100.2";
inline const char* const kLanAddr = "198.51.100.1";
inline const char* const kSubnetBroadcast = "198.51.100.255";
inline const char* const kServiceId = "5e2042ad-9bc5-4508-be92-ff68f19bdc93";

// What a message callback saw of one message.
struct Seen {
    DiscoveryMessageType type;
    std::string tid;
    Contents keys;
    std::string source;
};

inline Seen seen(const TESK__DiscoveryMessage* message)
{
    return {message->type, tidText(message), contents(message), addrText(message->source_addr)};
}

class DiscoveryNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem = teskpeer::sandboxProblem();
        if (!problem.empty()) {
            FAIL() << problem;
        }
        ASSERT_TRUE(loop_.ready());
        ASSERT_EQ(TESK__discovery_new(nullptr, capture.log(), loop_.get(), &discovery), ZC__STATUS_SUCCESS);
        lan = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Lan);
    }

    void TearDown() override
    {
        lan.reset();
        unit.reset();
        TESK__discovery_delete(discovery);
        // Whatever discovery left closes and is freed here.
        EXPECT_EQ(loop_.close(), 0);
    }

    void start() { ASSERT_EQ(TESK__discovery_start(discovery), ZC__STATUS_SUCCESS); }

    // A peer on the unit itself, beside the endpoint.
    teskpeer::PeerProcess& unitPeer()
    {
        if (!unit) {
            unit = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Unit);
        }
        return *unit;
    }

    bool runUntil(const std::function<bool()>& done, Clock::duration timeout)
    {
        return loop_.runUntil(done, timeout);
    }

    void runUntil(Clock::time_point deadline) { loop_.runUntil(deadline); }

    // Runs until every broadcast under way has ended.
    void finishBroadcasts()
    {
        ASSERT_TRUE(runUntil([&] { return discovery->broadcast_ops.length == 0; }, 2s));
    }

    static int port(const DiscoverySocket* sock)
    {
        sockaddr_storage bound {};
        int length = sizeof bound;
        uv_udp_getsockname(&sock->handle, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }

    std::vector<int> multicastSendPorts(bool withLoopback = true) const
    {
        std::vector<int> out;
        for (ZC__ListIter it = ZC__list_begin(&discovery->multicast_send_interfaces); it;
             it = ZC__listiter_next(it)) {
            auto* sock = static_cast<DiscoverySocket*>(ZC__listiter_data(it));
            if (withLoopback || sock != discovery->localhost_send_sock) {
                out.push_back(port(sock));
            }
        }
        return out;
    }

    // Records every query the discovery dispatches.
    void recordQueries()
    {
        ASSERT_EQ(TESK__discovery_add_message_callback(discovery, onQuery, this), ZC__STATUS_SUCCESS);
    }

    static void onQuery(TESK__Discovery*, TESK__DiscoveryMessage* message, void* self)
    {
        static_cast<DiscoveryNetTest*>(self)->queries.push_back(seen(message));
    }

    // Sends the message as a query whose responses are recorded.
    ZC__Status queryRecordingResponses(TESK__DiscoveryMessage* message)
    {
        return TESK__discovery_query(discovery, message, onResponse, this);
    }

    static void onResponse(TESK__Discovery*, TESK__DiscoveryMessage* message, void* self)
    {
        static_cast<DiscoveryNetTest*>(self)->responses.push_back(seen(message));
    }

    // Starts discovery and sends the message as a query whose responses are
    // recorded; the LAN peer hears it on its socket "lan". Gives the time
    // it was sent and the unit's port that the LAN peer heard it from.
    struct QueryOnLan {
        Clock::time_point sent;
        int replyPort = 0;
    };
    QueryOnLan queryHeardOnLan(TESK__DiscoveryMessage* message)
    {
        QueryOnLan out;
        listenOnLan("lan");
        start();
        EXPECT_EQ(queryRecordingResponses(message), ZC__STATUS_SUCCESS);
        out.sent = Clock::now();
        finishBroadcasts();
        auto heard = lan->udpRecv("lan", 1, 1.0);
        EXPECT_EQ(heard.size(), 1u);
        out.replyPort = heard.empty() ? 0 : heard[0].srcPort;
        return out;
    }

    // Answers a query, from a message callback, with the given keys.
    static ZC__Status answer(
        TESK__Discovery* d, const TESK__DiscoveryMessage* query, const Contents& keys = {})
    {
        TESK__DiscoveryMessage* response = nullptr;
        ZC__Status status = TESK__discovery_message_new_response(nullptr, query, &response);
        MessagePtr owned(response);
        for (const auto& [key, value] : keys) {
            if (status == ZC__STATUS_SUCCESS) {
                status = TESK__discovery_message_set(response, key.c_str(), value ? value->c_str() : nullptr);
            }
        }
        return status == ZC__STATUS_SUCCESS ? TESK__discovery_respond(d, response) : status;
    }

    // Opens a LAN socket that hears what discovery sends to port 9003.
    void listenOnLan(const std::string& name)
    {
        teskpeer::UdpOptions options;
        options.port = TESK__DISCOVERY_PORT;
        options.join = {kLanAddr};
        lan->udpOpen(name, options);
    }

    std::vector<std::string> lines(TESK__LogLevel level) const { return capture.messages(level); }

    tesktest::LogCapture capture;
    zctest::TestLoop loop_;
    TESK__Discovery* discovery = nullptr;
    std::unique_ptr<teskpeer::PeerProcess> lan;
    std::unique_ptr<teskpeer::PeerProcess> unit;
    std::vector<Seen> queries;
    std::vector<Seen> responses;
};

} // namespace tesktest
