// Writes never keep their caller waiting: one made after a long quiet spell
// reaches the service promptly, and one made while holding a lock that a
// running change callback wants goes through at once (the order an output
// and its controller-state callbacks take locks in).
#include "client_test_support.h"
#include "msoservice_harness.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace msoservice::harness;
using mso::testing::clientValue;

class Writes : public testing::Test {
protected:
    static void SetUpTestSuite() { standIn = new StandIn; }
    static void TearDownTestSuite() { delete standIn; }

    static void waitForDocument()
    {
        ASSERT_TRUE(eventually([] { return clientValue("") != "<none>"; }, 60s));
    }

    static StandIn* standIn;
};

StandIn* Writes::standIn = nullptr;

TEST_F(Writes, ReachTheServicePromptlyAfterAQuietSpell)
{
    waitForDocument();
    std::this_thread::sleep_for(5s); // the quiet spell itself

    const std::string expected = R"(changemso [{"op":"replace","path":"/volume","value":-29.000000}])";
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([] { mso_set_number("/volume", -29, true); });
    writer.join();
    ASSERT_TRUE(standIn->waitFor(eventWithText("ws-rx", expected), 60s));
    // Delivery takes a few milliseconds, a slow run's at most a fraction of
    // a second; a write left waiting through a quiet spell like the one
    // above would not beat half of it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

std::mutex gOutputLock;
std::atomic<bool> gInsideCallback {false};

// Stands for an output's callback that takes the output's lock.
void lockingCallback(const char* /*value*/, void* /*opaque*/)
{
    gInsideCallback = true;
    const std::lock_guard<std::mutex> guard(gOutputLock);
}

TEST_F(Writes, NeverWaitForACallbackInProgress)
{
    waitForDocument();
    mso_set_cb("/volume", lockingCallback, nullptr);

    std::unique_lock<std::mutex> outputLock(gOutputLock);
    standIn->control(R"(send msoupdate [{"op":"add","path":"/volume","value":-10}])");
    ASSERT_TRUE(eventually([] { return gInsideCallback.load(); }, 60s));

    // The service thread now waits for the lock held here; writing with the
    // lock held must not wait for the service thread, which would wait here
    // for as long as the lock is held: the writes return, however slowly.
    auto writes = std::async(std::launch::async, [] {
        mso_set_number("/volume", -11, true);
        mso_set_bool("/muted", true, true);
    });
    const bool returned = writes.wait_for(60s) == std::future_status::ready;
    outputLock.unlock();
    EXPECT_TRUE(returned) << "a write waited for the service thread";
    writes.wait();

    EXPECT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/volume","value":-11.000000}])")));
    EXPECT_TRUE(standIn->waitFor(
        eventWithText("ws-rx", R"(changemso [{"op":"replace","path":"/muted","value":true}])")));
    mso_unset_cb(lockingCallback);
}

TEST_F(Writes, RemovalWaitsForTheRunningCallback)
{
    waitForDocument();
    gInsideCallback = false;
    mso_set_cb("/volume", lockingCallback, nullptr);

    std::unique_lock<std::mutex> outputLock(gOutputLock);
    standIn->control(R"(send msoupdate [{"op":"add","path":"/volume","value":-12}])");
    ASSERT_TRUE(eventually([] { return gInsideCallback.load(); }, 60s));

    // Removal from another thread returns only once the callback is done,
    // so whatever it uses may be released afterwards.
    auto removal = std::async(std::launch::async, [] { mso_unset_cb(lockingCallback); });
    EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout);
    outputLock.unlock();
    EXPECT_EQ(removal.wait_for(60s), std::future_status::ready);
}

} // namespace
