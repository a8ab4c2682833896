// A layout request against both stand-ins: avDirector answers with its
// listening mode, and the controller-state service says which height
// groups are Dolby speakers.
#include "StandInTest.h"
#include "endpoint/qelSupport.h"
#include "mso_client.h"
#include "msoservice_harness.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// Not the unit's port 80, so the client's port setting is in use.
constexpr int kServicePort = 8091;

TEST(DolbyHeights, ControllerStateMarksHeightGroups)
{
    standin::AvDirectorStandIn controller;
    controller.setLayout("lm 7.1.4");

    setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
    msoservice::harness::StandIn::Options options;
    options.port = kServicePort;
    options.config
        = R"({"document": {"speakers": {"groups": {"lrtf": {"size": "d"}, "lrtr": {"size": 2}}}}})";
    msoservice::harness::StandIn service(options);

    // The client connects on its first use and then fetches the document.
    ASSERT_TRUE(msoservice::harness::eventually(
        [] {
            char* value = mso_get("/speakers/groups/lrtf/size");
            std::free(value);
            return value != nullptr;
        },
        std::chrono::seconds(10)));

    ASSERT_EQ(getDeviceInfoFromController(), 0);
    std::lock_guard lock(sorelInfoMutex());
    EXPECT_THAT(my_SorelInfoStruct.long_names,
        ElementsAre("Left Front", "Center", "Right Front", "Right Surround", "Right Back", "Left Back",
            "Left Surround", "Left Top Front (Dolby enabled)", "Right Top Front (Dolby enabled)",
            "Right Top Rear", "Left Top Rear", "Subwoofer 1"));
    EXPECT_THAT(my_SorelInfoStruct.types, ElementsAre(1, 1, 1, 1, 1, 1, 1, 101, 101, 1, 1, 4));
}

} // namespace
