// The readers of every number typed at the controller (console words, the
// service menus and the test shell): a table of tokens each reader takes or
// refuses, and where on a line it looks.
#include "ConsoleNumbers.h"
#include "menus/MenuWords.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace consolenumbers;

// For a refused token the value column is only a filler 0 and is not compared; the test then
// expects its own starting value instead.
struct DecimalCase {
    const char* token;
    bool taken;
    long long value;
};

TEST(ConsoleNumbers, DecimalIsTheWholeTokenWithinItsRange)
{
    // The rows go in pairs around each limit: 2147483647 is taken and 2147483648 refused, and
    // likewise at the negative end. Leading zeros stay decimal, so "007" is 7 and not an octal
    // reading.
    const DecimalCase cases[] = {
        {"0", true, 0},
        {"70", true, 70},
        {"-30", true, -30},
        {"+5", true, 5},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        // What sscanf's "%d" took in part or wrapped.
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"-99999999999", false, 0},
        {"99999999999999999999", false, 0},
        {"12ab", false, 0},
        {"12.5", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"--1", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"x", false, 0},
    };
    for (const DecimalCase& c : cases) {
        // No taken row expects -1, so a reader that never writes its result fails the taken rows,
        // and one that stores 12 before it meets the "a" of "12ab" fails the refused ones.
        long long value = -1;
        EXPECT_EQ(decimal(c.token, INT_MIN, INT_MAX, value), c.taken) << '"' << c.token << '"';
        EXPECT_EQ(value, c.taken ? c.value : -1) << '"' << c.token << "\" is left alone when refused";
    }
}

TEST(ConsoleNumbers, DecimalOfAGivenTypeIsThatTypesRange)
{
    unsigned period = 7;
    // strtoul accepts a minus sign and would turn this into 4294967295, so the sign has to be
    // refused before any such conversion.
    EXPECT_FALSE(decimalToken("-1", &period)) << "no unsigned wrap";
    EXPECT_TRUE(decimalToken("4294967295", &period));
    EXPECT_EQ(period, 4294967295U);
    EXPECT_FALSE(decimalToken("4294967296", &period));
    // The pointer's type sets the limit: 65535 is the most a uint16_t holds, and 65536 cut to 16
    // bits would read as 0.
    std::uint16_t mhz = 0;
    EXPECT_TRUE(decimalToken("600", &mhz));
    EXPECT_EQ(mhz, 600);
    EXPECT_FALSE(decimalToken("65536", &mhz));
    int channel = 0;
    // The same digits fit an unsigned but are one more than INT_MAX.
    EXPECT_FALSE(decimalToken("2147483648", &channel));
}

struct HexCase {
    const char* token;
    bool taken;
    std::uint32_t value;
};

TEST(ConsoleNumbers, HexadecimalIsTheWholeTokenOfAtMost32Bits)
{
    // The limit is on the value, not on the count of digits: "000000001" has nine digits and is 1,
    // while "100000000" has nine and needs 33 bits. Signs are refused, and a prefix needs at least
    // one digit after it.
    const HexCase cases[] = {
        {"0", true, 0},
        {"7f", true, 0x7F},
        {"7F", true, 0x7F},
        {"0x2500", true, 0x2500},
        {"0XfF", true, 0xFF},
        {"ffffffff", true, 0xFFFFFFFF},
        {"000000001", true, 1},
        {"100000000", false, 0},
        {"1FFFFFFFFF", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"0x", false, 0},
        {"x1", false, 0},
        {"12g", false, 0},
        {"", false, 0},
    };
    for (const HexCase& c : cases) {
        // No row has the value 5, so it shows both a missing write and an unwanted one.
        std::uint32_t value = 5;
        EXPECT_EQ(hex32(c.token, value), c.taken) << '"' << c.token << '"';
        EXPECT_EQ(value, c.taken ? c.value : 5U) << '"' << c.token << '"';
    }
    unsigned long long byte = 0;
    // The upper limit is inclusive: ff is 255 and passes, 1ff is 511 and does not.
    EXPECT_TRUE(hexadecimal("ff", 0xFF, byte));
    EXPECT_FALSE(hexadecimal("1ff", 0xFF, byte)) << "beyond the field's range";
}

struct FiniteCase {
    const char* token;
    bool taken;
    float value;
};

TEST(ConsoleNumbers, FiniteIsADecimalFractionAFloatHolds)
{
    // strtof alone would take "nan", "inf" and "0x1p3", so these rows pin the narrower form. The
    // largest float is about 3.4e38, hence 1e+20 fits and 1e39 would become infinity. A point
    // needs a digit on at least one side, and an "e" needs digits after it.
    const FiniteCase cases[] = {
        {"-30", true, -30.0F},
        {"-30.0", true, -30.0F},
        {"2.5", true, 2.5F},
        {"+3", true, 3.0F},
        {".5", true, 0.5F},
        {"5.", true, 5.0F},
        {"1e-05", true, 1e-5F},
        {"-1.5E2", true, -150.0F},
        // What "%.10g" of a large volume writes.
        {"1e+20", true, 1e20F},
        {"1e39", false, 0.0F},
        {"-1e39", false, 0.0F},
        {"nan", false, 0.0F},
        {"inf", false, 0.0F},
        {"-infinity", false, 0.0F},
        {"0x1p3", false, 0.0F},
        {"1e", false, 0.0F},
        {"1e+", false, 0.0F},
        {".", false, 0.0F},
        {"-", false, 0.0F},
        {"3dB", false, 0.0F},
        {"1.2.3", false, 0.0F},
        {"", false, 0.0F},
    };
    for (const FiniteCase& c : cases) {
        float value = 99.0F;
        EXPECT_EQ(finite(c.token, value), c.taken) << '"' << c.token << '"';
        EXPECT_FLOAT_EQ(value, c.taken ? c.value : 99.0F) << '"' << c.token << '"';
    }
}

TEST(ConsoleNumbers, TheTokenAtAPlaceSkipsBlanksAndEndsAtTheNext)
{
    // The place is an offset into the line, normally the length of the command word: "pdelay"
    // fills 0 to 5, so the search starts at 6.
    EXPECT_EQ(tokenAt("pdelay 70", 6), "70");
    EXPECT_EQ(tokenAt("pdelay   70  9", 6), "70");
    // No blank is required between word and number; the token may start right at the place.
    EXPECT_EQ(tokenAt("dtest5", 5), "5");
    EXPECT_EQ(tokenAt("mv -30\n", 3), "-30");
    EXPECT_EQ(tokenAt("pdelay", 6), "");
    EXPECT_EQ(tokenAt("pdelay \r\n", 6), "");
    // Offset 6 lies beyond this line's terminator, so the line's length has to be checked before
    // anything is read there.
    EXPECT_EQ(tokenAt("pd", 6), "") << "a line shorter than the place";
    EXPECT_TRUE(absentAt("trigger ", 7));
    EXPECT_FALSE(absentAt("trigger x", 7));

    int value = 0;
    EXPECT_TRUE(decimalAt("pdelay 70", 6, &value));
    EXPECT_EQ(value, 70);
    EXPECT_FALSE(decimalAt("pdelay 99999999999", 6, &value));
    EXPECT_FALSE(decimalAt("pdelay 70x", 6, &value));
    // This is still the 70 from the first call; the out-of-range token has not overwritten it.
    EXPECT_EQ(value, 70);

    // nextDecimal moves the caller's pointer past what it read, which is how the same call gives 1
    // first and -2 next.
    const char* cursor = " 1 -2 x";
    int active = 0;
    int slot = 0;
    EXPECT_TRUE(nextDecimal(cursor, &active));
    EXPECT_TRUE(nextDecimal(cursor, &slot));
    EXPECT_EQ(active, 1);
    EXPECT_EQ(slot, -2);
    EXPECT_FALSE(nextDecimal(cursor, &slot));
    EXPECT_FALSE(nextDecimal(cursor, &slot)) << "nothing left";
}

TEST(ConsoleNumbers, ChipRegisterPairsReadNoneWhenEitherIsNoNumber)
{
    unsigned reg = 0;
    unsigned data = 0;
    // The result is the count of numbers read, and the digits are hexadecimal without a prefix:
    // "12" is 0x12, or 18.
    EXPECT_EQ(hexadecimalPairAt("vc 12 2", 3, &reg, &data), 2);
    EXPECT_EQ(reg, 0x12U);
    EXPECT_EQ(data, 2U);
    EXPECT_EQ(hexadecimalPairAt("cs 80", 3, &reg, &data), 1);
    EXPECT_EQ(reg, 0x80U);
    EXPECT_EQ(hexadecimalPairAt("vc 12 2 5", 3, &reg, &data), 2) << "a third number is not looked at";
    // The 13 is valid by itself, but a bad second token voids the pair: the result is 0 rather
    // than 1, and reg must not become 0x13.
    EXPECT_EQ(hexadecimalPairAt("vc 13 zz", 3, &reg, &data), 0);
    EXPECT_EQ(hexadecimalPairAt("vc 100000000 1", 3, &reg, &data), 0);
    EXPECT_EQ(hexadecimalPairAt("vc", 3, &reg, &data), 0);
    // The 0x12 comes from the "vc 12 2 5" call, which replaced the 0x80 of "cs 80"; the three
    // failing calls since then must not touch it. Keep this order when adding cases.
    EXPECT_EQ(reg, 0x12U) << "nothing written when nothing is read";

    float dB = 0.0F;
    EXPECT_TRUE(finiteAt("dac2v -10", 5, &dB));
    EXPECT_FLOAT_EQ(dB, -10.0F);
    EXPECT_FALSE(finiteAt("dac2v nan", 5, &dB));
}

// The service menus read their numbers with the same readers.
TEST(ConsoleNumbers, TheMenusShareTheReaders)
{
    long long value = 0;
    // The lower bound itself is accepted.
    EXPECT_TRUE(vazmenu::decimal(std::string("-5"), -5, 300, value));
    // Even the widest bounds do not help: LLONG_MAX has 19 digits and this token 20.
    EXPECT_FALSE(vazmenu::decimal(std::string("99999999999999999999"), LLONG_MIN, LLONG_MAX, value));
    UINT32 hex = 0;
    EXPECT_TRUE(vazmenu::hex32(std::string("0x1F"), hex));
    EXPECT_EQ(hex, 0x1FU);
    // A number beyond its command's range is a bad value; one beyond any
    // number is not the command's form.
    EXPECT_EQ(vazmenu::numberArg(vazmenu::split("in 99999999999"), 2, 1, 0, 9, value), ErrorCode_INVALID_PARAMETER);
    // The 11-digit number above still fits a long long and is merely outside 0 to 9; these 20
    // digits fit no long long, so the error differs.
    EXPECT_EQ(vazmenu::numberArg(vazmenu::split("in 99999999999999999999"), 2, 1, 0, 9, value),
        ErrorCode_INVALID_NUM_PARAMETERS);
}

} // namespace
