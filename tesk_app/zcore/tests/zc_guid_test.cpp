/*
 * Converts ids between their dashed, compact, byte and serial-number forms and checks the exact
 * results. The small helpers turn an id back into a std::string, so most checks compare text.
 * Other tests cover refused input, which must leave the id untouched, and the uniqueness of random
 * ids.
 */
#include "zcore/zc_guid.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::string text(const ZC__Guid& g)
{
    char buffer[ZC__GUID_STRLEN + 1];
    ZC__guid_tostring(&g, buffer);
    return buffer;
}

std::string compact(const ZC__Guid& g)
{
    char buffer[ZC__GUID_COMPACT_STRLEN + 1];
    ZC__guid_tostring_compact(&g, buffer);
    return buffer;
}

// Stores the serial in an id and reads it back, so the result shows what survives: letter case may
// change and long input is cut.
std::string serialRoundTrip(const char* serial)
{
    ZC__Guid g;
    ZC__guid_init_serial_string(&g, serial);
    char buffer[ZC__GUID_SERIAL_STRLEN + 1];
    ZC__guid_serial_tostring(&g, buffer);
    return buffer;
}

TEST(Guid, TextFormsAndByteForm)
{
    ZC__Guid g;
    ASSERT_EQ(ZC__guid_init_string(&g, "5e2042ad-9bc5-4508-be92-ff68f19bdc93"), 0);
    EXPECT_EQ(text(g), "5E2042AD-9BC5-4508-BE92-FF68F19BDC93");
    EXPECT_EQ(compact(g), "5E2042AD9BC54508BE92FF68F19BDC93");

    uint8_t bytes[16];
    ZC__guid_tobytes(&g, bytes);
    // The first three fields are stored low byte first, so 5E2042AD becomes AD 42 20 5E and 9BC5
    // becomes C5 9B. The last eight bytes keep the order of the text.
    const uint8_t expected[16]
        = {0xAD, 0x42, 0x20, 0x5E, 0xC5, 0x9B, 0x08, 0x45, 0xBE, 0x92, 0xFF, 0x68, 0xF1, 0x9B, 0xDC, 0x93};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
    ZC__Guid back;
    ZC__guid_init_bytes(&back, bytes);
    EXPECT_TRUE(ZC__guid_equals(&g, &back));

    ZC__Guid fromCompact;
    ASSERT_EQ(ZC__guid_init_string(&fromCompact, "5e2042ad9bc54508be92ff68f19bdc93"), 0);
    EXPECT_TRUE(ZC__guid_equals(&g, &fromCompact));
}

// Anything but hex digits in the two forms is refused and leaves the id as
// it was ("zzzz..." once parsed).
TEST(Guid, OnlyHexDigitsInTheTwoFormsAreAccepted)
{
    ZC__Guid g;
    // Distinct non-zero fields let the checks after the loop notice a parser that writes the first
    // or last field before it refuses the text.
    ZC__guid_init(&g, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    for (const char* bad : {"", "5e2042ad-9bc5-4508-be92-ff68f19bdc9", "5e2042ad-9bc5-4508-be92-ff68f19bdc933",
             "5e2042ad9bc54508be92ff68f19bdc9", "zzzzzzzz-0000-0000-0000-000000000000",
             "5e2042zz-9bc5-4508-be92-ff68f19bdc93", "5e2042ad-9bc5-4508-be92-ff68f19bdc9g",
             "5e2042ad 9bc5-4508-be92-ff68f19bdc93", "5e2042ad-9bc5-4508-be92ff-68f19bdc93",
             "+e2042ad-9bc5-4508-be92-ff68f19bdc93", " 5e2042ad9bc54508be92ff68f19bdc9",
             "5e2042ad9bc54508be92ff68f19bdc9-", "0x2042ad9bc54508be92ff68f19bdc93"}) {
        EXPECT_EQ(ZC__guid_init_string(&g, bad), ZC__STATUS_INVALID_ARGUMENT) << bad;
    }
    EXPECT_EQ(g.a, 1u);
    EXPECT_EQ(g.k, 11u);
}

TEST(Guid, SerialRoundTrips)
{
    EXPECT_EQ(serialRoundTrip("A1B2C3D4E5F6"), "A1B2C3D4E5F6");
    EXPECT_EQ(serialRoundTrip("a1b2c3d4e5f6"), "A1B2C3D4E5F6");
    EXPECT_EQ(serialRoundTrip("SN12345678"), "SN12345678");
    EXPECT_EQ(serialRoundTrip("0123456789ABCDEF"), "0123456789ABCDEF");
    // An id has room for 16 characters, so the last four of these 20 are dropped without an error.
    EXPECT_EQ(serialRoundTrip("0123456789ABCDEFGHIJ"), "0123456789ABCDEF");
    EXPECT_EQ(serialRoundTrip(""), "");

    ZC__Guid g;
    // A serial shorter than 16 characters is followed by 0xFF bytes. "SN1" fills bytes 0 to 2, so
    // bytes 3 to 15 are filler.
    ZC__guid_init_serial_string(&g, "SN1");
    uint8_t bytes[16];
    ZC__guid_tobytes(&g, bytes);
    EXPECT_EQ(bytes[2], '1');
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[15], 0xFF);
}

// Ids made back to back (many within one microsecond) once repeated.
TEST(Guid, RandomGuidsMadeBackToBackAllDiffer)
{
    std::set<std::string> seen;
    for (int n = 0; n < 10000; n++) {
        ZC__Guid g;
        ZC__guid_init_random(&g);
        seen.insert(text(g));
    }
    // The set keeps one copy of equal texts, so a single repeat would leave it below 10000.
    EXPECT_EQ(seen.size(), 10000u);
}

} // namespace
