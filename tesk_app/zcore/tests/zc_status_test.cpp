/*
 * Checks how status codes turn into text: generic codes by fixed names, user codes through
 * registered naming functions, and the rest as a fallback that prints the number. A naming
 * function returns null for a code it doesn't know, which leads to that fallback. Registrations
 * are counted against a starting value, so ranges registered earlier don't matter.
 */
#include "zc_status_internal.h"
#include "zcore/zc_status.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const char* userNames(ZC__Status status)
{
    return status == ZC__USER_STATUS_BASE + 1 ? "APP_STATUS_ONE" : nullptr;
}

const char* otherUserNames(ZC__Status status)
{
    return status == ZC__USER_STATUS_BASE + 1 ? "SHADOWED" : nullptr;
}

TEST(Status, GenericNamesAndMacros)
{
    EXPECT_STREQ(ZC__status_to_string(ZC__STATUS_SUCCESS), "ZC__STATUS_SUCCESS");
    EXPECT_STREQ(ZC__status_to_string(ZC__STATUS_INVALID_ARGUMENT), "ZC__STATUS_INVALID_ARGUMENT");
    EXPECT_STREQ(ZC__status_to_string(ZC__STATUS_NOT_FOUND), "ZC__STATUS_NOT_FOUND");
    EXPECT_STREQ(ZC__status_to_string(8), "unknown status 8");
    EXPECT_STREQ(ZC__status_to_string(-3), "unknown status -3");
    EXPECT_TRUE(ZC__STATUS_IS_GENERIC(998));
    // 998 is the last generic code.
    EXPECT_FALSE(ZC__STATUS_IS_GENERIC(999));
    EXPECT_TRUE(ZC__STATUS_IS_SUCCESS(0));
    EXPECT_FALSE(ZC__STATUS_IS_SUCCESS(2));
}

TEST(Status, ARangeIsNamedByTheFirstRegistrationOfItsFunction)
{
    size_t before = ZC__status_registered_range_count();
    ZC__status_register(ZC__USER_STATUS_BASE, ZC__USER_STATUS_BASE + 999, userNames);
    // Registering the same function again adds no range, so the count rises by one, not two.
    ZC__status_register(ZC__USER_STATUS_BASE + 1000, ZC__USER_STATUS_BASE + 1999, userNames);
    EXPECT_EQ(ZC__status_registered_range_count(), before + 1);
    // A later range that overlaps does not take over codes already named.
    ZC__status_register(ZC__USER_STATUS_BASE, ZC__USER_STATUS_BASE + 9, otherUserNames);
    EXPECT_STREQ(ZC__status_to_string(ZC__USER_STATUS_BASE + 1), "APP_STATUS_ONE");
    // Both functions cover this code but return null, so the number is printed: 10000000 + 2.
    EXPECT_STREQ(ZC__status_to_string(ZC__USER_STATUS_BASE + 2), "unknown status 10000002");
    EXPECT_STREQ(ZC__status_to_string(ZC__USER_STATUS_BASE + 1001), "unknown status 10001001");
}

} // namespace
