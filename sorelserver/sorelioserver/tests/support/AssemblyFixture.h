// The set-up every test of the address watch shares: the sandbox, the log,
// a device, the peer's SSDP listener, the watch on a clock the test moves,
// and a server started and seen running on the unit's address.
#pragma once

#include "sorelioserver/SorelIoServer.h"
#include "support/Assembly.h"
#include "support/Endpoint.h"
#include "support/Lan.h"
#include "support/ManualWatchClock.h"

#include <gtest/gtest.h>

namespace endpoint::testing {

class AddressWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan::inside_sandbox());
        sorel::log::setLogLevel(sorel::log::LogLevel::INFO);
        listener = lan::ssdp_listener();
        setAddressWatchClock(ManualWatchClock::now);
    }

    void TearDown() override
    {
        server.reset();
        setAddressWatchClock(nullptr);
    }

    // Moves the watch's clock on; returns once a check that came due is done.
    static void advance(std::chrono::system_clock::duration by)
    {
        ASSERT_TRUE(ManualWatchClock::advance(by)) << "the address watch did not read its clock";
    }

    // Starts the server and waits for its first full start.
    void start()
    {
        server = createServer(device.provider(), bare_service(), true, 0, 8080);
        firstPort = wait_for_start(log, {lan::sandbox().unit_address}, std::chrono::seconds(1));
        ASSERT_TRUE(firstPort.has_value());
    }

    // "<address> <NTS>" of what the peer hears from the unit within
    // duration.
    std::vector<std::string> announcements(std::chrono::milliseconds duration)
    {
        std::vector<std::string> result;
        for (const auto& datagram : listener->receive_for(duration)) {
            if (datagram.from != lan::sandbox().peer_address) {
                result.push_back(datagram.from + " " + lan::headers_of(datagram.text).at("NTS"));
            }
        }
        return result;
    }

    sorel::log::testing::LogWatch log;
    TestDevice device;
    std::unique_ptr<lan::PeerUdp> listener;
    std::unique_ptr<Server> server;
    std::optional<int> firstPort;
};

} // namespace endpoint::testing
