// Until the controller reports its layout, commands name the speakers of
// the default table, and no slot is in transfer or requested.
#include "endpoint/SorelInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(SpeakerRecord, StartsWithTheDefaultTable)
{
    const qel_sorel_info_s& record = my_SorelInfoStruct;
    EXPECT_EQ(record.system_name, "QEL QDM-11X Test System");
    ASSERT_EQ(record.long_names.size(), 24U);
    EXPECT_EQ(record.short_names.size(), 24U);
    EXPECT_EQ(record.types.size(), 24U);
    EXPECT_EQ(record.groups.size(), 24U);
    EXPECT_EQ(record.trims, std::vector<float>(24, 0.0F));
    EXPECT_EQ(record.sample_rate, 48000);
    EXPECT_EQ(record.slot_name, "slot name not set");
    EXPECT_EQ(record.current_slot, -1);
    EXPECT_EQ(record.requested_slot, -1);

    EXPECT_THAT(record.short_names,
        ::testing::ElementsAre("lf", "c", "rf", "sub", "rw", "rs", "rb", "lb", "ls", "lw", "ltf", "rtf",
            "rtm", "rtr", "ltr", "ltm", "sub2", "sub3", "sub4", "sub5", "lhf", "rhf", "rhr", "lhr"));
    EXPECT_EQ(record.long_names[3], "Subwoofer");
    EXPECT_EQ(record.types[3], 4);
    EXPECT_EQ(record.groups[3], 3);
    EXPECT_EQ(record.long_names[22], "Right High Rear");
    EXPECT_EQ(record.groups[22], 9);
}

} // namespace
