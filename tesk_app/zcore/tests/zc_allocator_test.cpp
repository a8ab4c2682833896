/*
 * Tests the allocator helpers: the default for a null allocator, formatting, resizing, duplication
 * and zeroed or overflowing arrays. Where the number of allocations or frees matters, a counting
 * allocator is passed in and its counts are compared before and after, because its counters are
 * shared by the whole process.
 */
#include "counting_allocator.h"
#include "zcore/zc_allocator.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Allocator, NullMeansTheDefaultAllocator)
{
    EXPECT_EQ(ZC__allocator_default(nullptr), ZC__ALLOCATOR_DEFAULT);
    EXPECT_EQ(ZC__allocator_default(zctest::countingAllocator()), zctest::countingAllocator());
    EXPECT_EQ(ZC__ALLOCATOR_DEFAULT->alloc, &ZC__allocator_malloc_impl);
    EXPECT_EQ(ZC__ALLOCATOR_DEFAULT->free, &ZC__allocator_free_impl);
}

TEST(Allocator, SprintfReturnsTextOfAnyLength)
{
    // A text of 1023 characters fills 1024 bytes with its terminator, so lengths on both sides of
    // that are tried, along with the empty text and a much longer one.
    for (size_t length : {0, 1, 1021, 1022, 1023, 1024, 5000}) {
        std::string expected(length, 'x');
        auto before = zctest::counts();
        char* text = ZC__allocator_sprintf(zctest::countingAllocator(), "%s", expected.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), expected) << length;
        // Short texts are formatted on the stack and copied once.
        EXPECT_EQ(zctest::counts().allocs - before.allocs, 1) << length;
        ZC__allocator_free(zctest::countingAllocator(), text);
    }
}

TEST(Allocator, ResizeKeepsTheCommonPrefixAndFreesTheOldBlock)
{
    ZC__Allocator* a = zctest::countingAllocator();
    auto* block = static_cast<char*>(ZC__alloc(a, 4));
    std::memcpy(block, "abcd", 4);
    auto* grown = static_cast<char*>(ZC__resize0(a, block, 4, 8));
    ASSERT_NE(grown, nullptr);
    // Bytes 4 to 7 are new, and the zeroing variant must clear them.
    EXPECT_EQ(std::memcmp(grown, "abcd\0\0\0\0", 8), 0);
    auto* shrunk = static_cast<char*>(ZC__resize(a, grown, 8, 2));
    EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
    auto before = zctest::counts();
    // Resizing to 0 acts as a free and returns NULL.
    EXPECT_EQ(ZC__resize(a, shrunk, 2, 0), nullptr);
    EXPECT_EQ(zctest::counts().frees - before.frees, 1);

    // A failed resize still frees the old block, as callers rely on.
    block = static_cast<char*>(ZC__alloc(a, 4));
    before = zctest::counts();
    // Armed after the block was allocated, so the request refused is the one inside the resize.
    zctest::failAllocation(1);
    EXPECT_EQ(ZC__resize(a, block, 4, 16), nullptr);
    EXPECT_EQ(zctest::counts().frees - before.frees, 1);
}

TEST(Allocator, DupFunctions)
{
    EXPECT_EQ(ZC__allocator_strdup(nullptr, nullptr), nullptr);
    char* copy = ZC__allocator_strdup(nullptr, "text");
    EXPECT_STREQ(copy, "text");
    ZC__free(nullptr, copy);
    char* path = ZC__allocator_pathdup(nullptr, "/var/lib/verdane");
    EXPECT_STREQ(path, "/var/lib/verdane");
    ZC__free(nullptr, path);
    auto* bytes = static_cast<unsigned char*>(ZC__allocator_memdup(nullptr, "\x01\x00\x02", 3));
    // The last byte lies behind a zero byte, which shows that the copy goes by length and does not
    // stop as a string copy would.
    EXPECT_EQ(bytes[2], 2);
    ZC__free(nullptr, bytes);
}

TEST(Allocator, NewRefusesAnOverflowingCount)
{
    // Eight-byte elements times SIZE_MAX / 4 come to about twice what size_t can hold.
    EXPECT_EQ(ZC__new(nullptr, uint64_t, SIZE_MAX / 4), nullptr);
    auto* zeroed = ZC__new0(nullptr, uint32_t, 4);
    ASSERT_NE(zeroed, nullptr);
    // The combined value is zero only if all four elements are.
    EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3], 0u);
    ZC__free(nullptr, zeroed);
}

} // namespace
