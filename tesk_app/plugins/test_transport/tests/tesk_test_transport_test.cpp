// The test transport through its plugin interface, on a real device object.
#include "log_capture.h"
#include "tesk_test_transport.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh log capture, device and transport. The capture is a member, so it is
// destroyed only after TearDown has deleted the objects that log to it.
class TestTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        json_t* config = json_pack("{ss}", "type", "test");
        ASSERT_EQ(TESK__test_transport_plugin_new(nullptr, device, config, &transport), ZC__STATUS_SUCCESS);
        // The plugin holds its own reference by now, so dropping this one leaves the configuration
        // readable through get_info.
        json_decref(config);
    }

    void TearDown() override
    {
        // Before the device, whose log the transport uses. If SetUp stopped early, transport is
        // still NULL and the delete does nothing.
        TESK__test_transport_plugin_delete(transport);
        TESK__device_delete(device);
    }

    std::vector<std::string> trace() const { return capture.messages(TESK__LOG_LEVEL_TRACE); }

    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__TransportPlugin* transport = nullptr;
};

TEST_F(TestTransportTest, InfoHoldsTheConfigurationItWasCreatedWith)
{
    json_t* info = nullptr;
    ASSERT_EQ(transport->get_info(transport, &info), ZC__STATUS_SUCCESS);
    char* text = json_dumps(info, JSON_COMPACT | JSON_SORT_KEYS);
    EXPECT_STREQ(text, R"({"config":{"type":"test"}})");
    free(text);
    json_decref(info);
    // Checked fatally first, as back() on an empty vector is undefined.
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().back(), "[transport/test] initialized");
}

TEST_F(TestTransportTest, EveryUpdateLogsOneTraceLineAndSucceeds)
{
    // Drops the lines logged during construction, so that the comparison starts from nothing.
    capture.clear();
    json_t* status = json_pack("{ss}", "title", "A Song");
    const uint8_t image[] = {0xff, 0xd8, 0xff};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(transport->update_status(transport, status), ZC__STATUS_SUCCESS);
        expected.push_back("[transport/test] got update status");
        EXPECT_EQ(
            transport->update_artwork(transport, "image/jpeg", image, sizeof image), ZC__STATUS_SUCCESS);
        expected.push_back("[transport/test] got update artwork");
    }
    // Empty artwork counts like any other: three rounds of two updates and this one make seven
    // expected lines.
    EXPECT_EQ(transport->update_artwork(transport, nullptr, nullptr, 0), ZC__STATUS_SUCCESS);
    expected.push_back("[transport/test] got update artwork");
    EXPECT_EQ(trace(), expected);
    // trace() shows a single level; the total count also catches a line logged at another one.
    EXPECT_EQ(capture.lines().size(), expected.size()) << "nothing but the trace lines";
    EXPECT_EQ(status->refcount, 1u) << "the metadata is not kept";
    json_decref(status);
}

TEST_F(TestTransportTest, ControlListenersAreAddedAndRemovedButNeverCalled)
{
    int calls = 0;
    auto cb = [](void* userdata, json_t*) { ++*static_cast<int*>(userdata); };
    EXPECT_EQ(transport->add_control_listener(transport, cb, &calls), ZC__STATUS_SUCCESS);
    json_t* status = json_object();
    EXPECT_EQ(transport->update_status(transport, status), ZC__STATUS_SUCCESS);
    json_decref(status);
    // The same callback and userdata pair as in the add, taken out before calls goes out of scope.
    EXPECT_EQ(transport->remove_control_listener(transport, cb, &calls), ZC__STATUS_SUCCESS);
    EXPECT_EQ(calls, 0);
}

} // namespace
