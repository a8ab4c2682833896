// A running device (loop on a thread of its own) inside the sandbox, with
// the stand-in for the platform's core on the LAN peer. Sessions are the
// stand-ins of fake_session.cpp.
#pragma once

#include "control_connection.h"
#include "fake_session.h"
#include "log_capture.h"
#include "peer_client.h"
#include "tesk/tesk_device.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace tesktest {

using namespace std::chrono_literals;
using teskpeer::Records;

inline const char* const kUnitAddr = "198.51.100.2";
inline const char* const kLanAddr = "198.51.100.1";

// SetUp creates the device without running it, so a test can still configure it before calling
// run(). A test may call stop() itself; the call in TearDown then finds no joinable thread and
// does nothing.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem = teskpeer::sandboxProblem();
        if (!problem.empty()) {
            // Returns from SetUp before a device or peer exists, and googletest then skips the
            // test body.
            GTEST_FAIL() << problem;
        }
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        TESK__device_set_session_ops(device, tesktest::fakeSessionOps());
        lan = std::make_unique<teskpeer::PeerProcess>(teskpeer::PeerProcess::Host::Lan);
    }

    void TearDown() override
    {
        // The loop thread uses the device, so it must have ended before the delete. Destroying a
        // thread that is still joinable would also terminate the process.
        stop();
        TESK__device_delete(device);
    }

    // Phase 0 here, the loop on a thread of its own.
    void run()
    {
        // A failed assertion here leaves only run(), not the test: no thread is started, and
        // stop() has nothing to do.
        ASSERT_EQ(TESK__device_run_phase0(device), ZC__STATUS_SUCCESS);
        // Read before the loop thread starts, while this thread is the only one using the device.
        ASSERT_EQ(TESK__server_get_bound_port(TESK__device_get_server(device), &port), ZC__STATUS_SUCCESS);
        loopThread = std::thread([this] { runStatus = TESK__device_run_phase1(device); });
    }

    void stop()
    {
        if (loopThread.joinable()) {
            // join() waits for phase 1 to return, so the stop request has to come first. The join
            // also makes the thread's write to runStatus visible to the check after it.
            EXPECT_EQ(TESK__device_stop(device), ZC__STATUS_SUCCESS);
            loopThread.join();
            EXPECT_EQ(runStatus, ZC__STATUS_SUCCESS);
        }
    }

    // With discoveryPort the socket shares the discovery port and joins multicast on the LAN
    // address; without it the default options apply.
    int openOnLan(const std::string& name, bool discoveryPort)
    {
        teskpeer::UdpOptions options;
        if (discoveryPort) {
            options.port = TESK__DISCOVERY_PORT;
            options.reuse = true;
            options.join = {kLanAddr};
        }
        return lan->udpOpen(name, options);
    }

    bool logged(TESK__LogLevel level, const std::string& text, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The messages are searched at least once, even with a zero timeout, and then about every
        // 5 ms until the deadline.
        do {
            for (const auto& line : capture.messages(level)) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    std::unique_ptr<teskpeer::PeerProcess> lan;
    std::thread loopThread;
    ZC__Status runStatus = -1;
    int port = 0;
};

} // namespace tesktest
