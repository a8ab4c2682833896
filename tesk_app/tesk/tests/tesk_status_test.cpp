/*
 * Turns status codes into names before and after the SDK registers its ranges, and checks that
 * registering is idempotent. A shared lookup finds the range a number belongs to and asks that
 * range's own function, which returns null for a number without a name; the lookup then describes
 * it as unknown. The registry is global to the process, so the order of the steps matters.
 */
#include "tesk/tesk_base.h"
#include "tesk/tesk_status.h"
#include "zc_status_internal.h"

#include <gtest/gtest.h>

namespace {

// One test: the first checks must run before anything initialises the SDK.
TEST(TeskStatus, NamesBeforeAndAfterStaticInit)
{
    // The general codes have names from the start. 2003 is still unknown here and gets its name in
    // the table below, after the init.
    EXPECT_STREQ(ZC__status_to_string(0), "ZC__STATUS_SUCCESS");
    EXPECT_STREQ(ZC__status_to_string(7), "ZC__STATUS_NOT_FOUND");
    EXPECT_STREQ(ZC__status_to_string(2003), "unknown status 2003");
    size_t before = ZC__status_registered_range_count();

    // Two calls may add the 11 ranges only once, and registering one of them again by hand adds
    // nothing.
    TESK__static_init();
    TESK__static_init();
    EXPECT_EQ(ZC__status_registered_range_count(), before + 11);
    ZC__status_register(TESK__INFO_STATUS_BASE, TESK__INFO_STATUS_MAX, TESK__info_status_to_string);
    EXPECT_EQ(ZC__status_registered_range_count(), before + 11);

    struct Case {
        ZC__Status code;
        const char* name;
    };
    // Gaps inside a range count as unknown too: 2000 and 2002 have names, 2001 has none. The
    // volume plugin constant yields an output plugin name because both share one number and the
    // lookup sees only that.
    const Case cases[] = {
        {0, "ZC__STATUS_SUCCESS"},
        {2, "ZC__STATUS_OUT_OF_MEMORY"},
        {7, "ZC__STATUS_NOT_FOUND"},
        {2000, "TESK__DEVICE_RUN_STATUS_ALREADY_RUNNING"},
        {2002, "TESK__DEVICE_RUN_STATUS_PRECONDITION_NOT_MET"},
        {2003, "TESK__DEVICE_STOP_STATUS_NOT_RUNNING"},
        {3004, "TESK__DISCOVERY_STATUS_INVALID_KEY_OR_VALUE"},
        {4004, "TESK__SERVER_REBIND_STATUS_NOT_RUNNING"},
        {5000, "TESK__INFO_SET_STATUS_INVALID_VALUE"},
        {5001, "TESK__INFO_SET_STATUS_INVALID_KEY"},
        {6002, "TESK__CLIENT_STATUS_CANCELED"},
        {7002, "TESK__SESSION_STATUS_PRECONDITION_NOT_MET"},
        {8003, "TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED"},
        {TESK__VOLUME_PLUGIN_STATUS_VOLUME_NOT_SUPPORTED, "TESK__OUTPUT_PLUGIN_STATUS_DEVICE_IN_USE"},
        {9002, "TESK__VOLUME_PLUGIN_STATUS_INVALID_CONFIG"},
        {10001, "TESK__SOURCE_SELECTION_PLUGIN_STATUS_TIMEOUT"},
        // Codes of a range that have no name are described, not fatal.
        {1000, "unknown status 1000"},
        {2001, "unknown status 2001"},
        {5002, "unknown status 5002"},
        {11000, "unknown status 11000"},
        {12000, "unknown status 12000"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ZC__status_to_string(c.code), c.name) << c.code;
    }
    // Called directly, the range functions return null.
    EXPECT_EQ(TESK__transport_plugin_status_to_string(11000), nullptr);
    EXPECT_EQ(TESK__log_status_to_string(1500), nullptr);
    EXPECT_EQ(TESK__volume_plugin_status_to_string(9003), nullptr);
}

} // namespace
