// The client's first contact, a connection closed by the service, and the
// service going away and coming back, against the real stand-in on the
// default port.
#include "client_test_support.h"
#include "msoservice_harness.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <time.h>

namespace {

using namespace msoservice::harness;
using mso::testing::clientValue;
using mso::testing::Recorder;

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The first text the stand-in received on the connection of client id.
std::string firstText(const StandIn& standIn, int client)
{
    const auto received
        = standIn.waitFor([client](const LogEvent& e) { return e.event == "ws-rx" && e.client == client; });
    return received ? received->text : "<nothing>";
}

StandIn::Options withDocument(const std::string& document)
{
    StandIn::Options options;
    options.config = R"({"document":)" + document + "}";
    return options;
}

TEST(Reconnect, FirstContactClosedConnectionAndAbsentService)
{
    auto standIn = std::make_unique<StandIn>(withDocument(R"({"volume":-30})"));

    // The first call starts the client: nothing is known yet.
    EXPECT_EQ(clientValue("/volume"), "<none>");
    Recorder volume;
    mso_set_cb("/volume", Recorder::callback, &volume);
    const auto opened = standIn->waitFor(eventIs("ws-open"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->path, "/ws/controller");
    EXPECT_EQ(opened->protocol, "mso-verb-protocol");
    EXPECT_EQ(firstText(*standIn, opened->client), "getmso");
    ASSERT_TRUE(eventually([] { return clientValue("/volume") == "-30"; }, 60s));

    // The service closes the connection: the document goes, the client
    // connects again, asks again, and reports every path once more.
    volume.clear();
    const auto closing = std::chrono::steady_clock::now();
    standIn->control("close");
    ASSERT_TRUE(eventually([] { return clientValue("/volume") == "<none>"; }, 60s));
    // The client sees the close on its next pass, a fraction of a second
    // even on a slow run; one that noticed only when it next wrote, or by a
    // keep-alive, would not.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    const auto reopened = standIn->waitFor(
        [&](const LogEvent& e) { return e.event == "ws-open" && e.client > opened->client; });
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(firstText(*standIn, reopened->client), "getmso");
    ASSERT_TRUE(eventually([&] { return volume.count() == 1; }, 60s));
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-30"});
    EXPECT_EQ(clientValue("/volume"), "-30");

    // The service goes away: promptly nothing is known any more.
    ASSERT_EQ(standIn->stop(), 0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([] { return clientValue("/volume") == "<none>"; }, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
    standIn.reset();

    // While it is absent the client keeps trying, at next to no cost: this
    // thread sleeps, so the process's CPU time is the client's. A client
    // that tried again without pausing would keep a core busy, several CPU
    // seconds in these ten even on a loaded machine; one attempt a pass
    // costs a small fraction of one, even under a sanitizer.
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(10s);
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.15 * 10) << "CPU seconds used in 10 s";
    RecordProperty("cpu_seconds_in_10s", std::to_string(cpuUsed));

    // It comes back with another value: the client finds it and reports.
    volume.clear();
    standIn = std::make_unique<StandIn>(withDocument(R"({"volume":-20})"));
    ASSERT_TRUE(eventually([&] { return volume.count() == 1; }, 60s));
    EXPECT_EQ(volume.calls(), std::vector<std::string> {"-20"});
    const auto back = standIn->waitFor(eventIs("ws-open"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(firstText(*standIn, back->client), "getmso");
    mso_unset_cb(Recorder::callback);
}

} // namespace
