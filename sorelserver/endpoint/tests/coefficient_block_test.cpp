// The "sorelx" block is read byte for byte by the QDM module: its header,
// little-endian fields and float encoding must be exact, and the checksum
// must equal the XOR of the bytes sent.
#include "endpoint/CoefficientBlock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(CoefficientBlock, EmptyBlockIsTheBareHeader)
{
    EXPECT_THAT(qel::makeCoefficientBlock({}, 0),
        ElementsAre(0x73, 0x6f, 0x72, 0x65, 0x6c, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00));
}

TEST(CoefficientBlock, CountOffsetAndValuesAreLittleEndian)
{
    const std::vector<float> values {1.0F, -2.5F};
    EXPECT_THAT(qel::makeCoefficientBlock(values, 500),
        ElementsAreArray(std::vector<std::uint8_t> {0x73, 0x6f, 0x72, 0x65, 0x6c, 0x78, 0x00, 0x00, // tag
            0x02, 0x00, 0xf4, 0x01, // count, offset
            0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
}

TEST(CoefficientBlock, FullBlockIs1012BytesAndLongerListsAreRefused)
{
    const std::vector<float> values(251, 0.5F);
    EXPECT_EQ(qel::makeCoefficientBlock(std::span(values).first(250), 0).size(), qel::kMaxBlockSize);
    EXPECT_EQ(qel::kMaxBlockSize, 1012U);
    EXPECT_THROW(qel::makeCoefficientBlock(values, 0), std::length_error);
}

TEST(CoefficientBlock, ChecksumIsTheXorOfAllBytes)
{
    struct Case {
        std::vector<float> values;
        unsigned checksum;
    };
    const Case cases[] = {
        {{}, 0x00},
        {{1.0F}, 0x3f ^ 0x80},
        {{1.0F, 1.0F}, 0x00},
        {{1.0F, -2.5F}, 0x3f ^ 0x80 ^ 0x20 ^ 0xc0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qel::coefficientChecksum(qel::coefficientBytes(c.values)), c.checksum) << c.values.size();
    }
    // Bytes after the last whole word count as well.
    const std::vector<std::uint8_t> odd {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
    EXPECT_EQ(qel::coefficientChecksum(odd), 0x7f);
}

} // namespace
