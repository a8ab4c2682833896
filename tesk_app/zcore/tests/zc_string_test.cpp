/*
 * Follows a string buffer from init through appends to destroy, checking that its capacity doubles
 * when the text plus its terminating NUL no longer fits.
 */
#include "counting_allocator.h"
#include "zcore/zc_string.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(String, AppendsGrowTheBufferByDoubling)
{
    ZC__String s;
    ZC__string_init(&s, zctest::countingAllocator());
    EXPECT_EQ(s.capacity, static_cast<size_t>(ZC__STRING_DEFAULT_SIZE));
    EXPECT_STREQ(s.str, "");
    ZC__string_append(&s, "ab");
    // Null adds nothing, so the length ends at 2 + 1 + 3 = 6.
    ZC__string_append(&s, nullptr);
    ZC__string_append_c(&s, 'c');
    ZC__string_append_len(&s, "d\0e", 3);
    EXPECT_EQ(s.length, 6u);
    EXPECT_EQ(std::string(s.str, s.length), std::string("abcd\0e", 6));
    std::string big(200, 'x');
    // 208 characters and the NUL need 209 bytes, more than 128, so capacity reaches 256.
    ZC__string_append_printf(&s, "[%s]", big.c_str());
    EXPECT_EQ(s.length, 6u + 202);
    EXPECT_EQ(s.capacity, 256u);
    EXPECT_EQ(s.str[s.length], '\0');
    ZC__string_destroy(&s);
    EXPECT_EQ(s.str, nullptr);
    ZC__string_destroy(nullptr);
}

TEST(String, ExactFitNeedsRoomForTheTerminator)
{
    ZC__String s;
    ZC__string_init(&s, nullptr);
    ZC__string_append(&s, std::string(63, 'y').c_str());
    EXPECT_EQ(s.capacity, 64u);
    // 64 characters and the NUL need 65 bytes, one more than the buffer holds.
    ZC__string_append_c(&s, 'z');
    EXPECT_EQ(s.capacity, 128u);
    EXPECT_EQ(std::string(s.str), std::string(63, 'y') + "z");
    ZC__string_destroy(&s);
}

} // namespace
