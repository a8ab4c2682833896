// The delay bookkeeping: the total delay and the signal-path text.
#include "delaycalc.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string signalPath()
{
    // setSignalPath gets no size, so the buffer must have the module's full QDM_SIGNAL_PATH_SIZE.
    char buffer[QDM_SIGNAL_PATH_SIZE];
    setSignalPath(buffer);
    return buffer;
}

class DelayCalcTest : public ::testing::Test {
protected:
    // The module keeps process-wide values: every test starts from the
    // initial ones.
    void SetUp() override
    {
        setQdmSurroundDelays(0, 0, 0);
        setQdmSorelDelays(0);
        // Both rates get the same text, as only differing texts put SRC into the path.
        setQdmDecSRate("none");
        setQdmEncSRate("none");
        setQdmZaphActive(false);
    }
};

TEST_F(DelayCalcTest, InitialValuesGiveTheModuleDelayAndTheShortestText)
{
    // With every stage delay at 0, the module's own 55 ms is what remains.
    EXPECT_EQ(getQdmDelayMs(), 55);
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit Analog Output ");
    EXPECT_EQ(signalPath().size(), 44u);
    EXPECT_FALSE(getQdmZaphActive());
}

TEST_F(DelayCalcTest, DelaysAddUpAndNameTheirStages)
{
    setQdmSurroundDelays(10, 20, 30);
    setQdmSorelDelays(40);
    // 55 + 10 + 20 + 30 + 40 = 155.
    EXPECT_EQ(getQdmDelayMs(), 155);
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit AuroMatic Dolby Surround Sorel RC Analog Output ");
    setQdmSurroundDelays(0, 20, 0);
    setQdmSorelDelays(0);
    // 55 + 20 = 75: the middle surround delay still counts although it adds no text.
    EXPECT_EQ(getQdmDelayMs(), 75);
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit Analog Output ") << "DTS adds no piece";
}

TEST_F(DelayCalcTest, DifferentRateTextsAddSrcAndEqualOnesRemoveIt)
{
    // The encoder rate is still "none" from SetUp, so the two texts differ.
    setQdmDecSRate("48 kHz");
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit SRC Analog Output ");
    setQdmEncSRate("48 kHz");
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit Analog Output ");
    // Only the first 24 characters are kept and compared.
    setQdmDecSRate("123456789012345678901234 decoder");
    // The texts differ only from the 25th character on, so they count as equal and SRC stays out.
    setQdmEncSRate("123456789012345678901234 encoder");
    EXPECT_EQ(signalPath(), "Zaph Timed Endpoint Sound Kit Analog Output ");
}

TEST_F(DelayCalcTest, TheLongestTextFillsTheBufferExactly)
{
    setQdmSurroundDelays(1, 1, 1);
    setQdmSorelDelays(1);
    // This differs from the encoder's "none" and so brings in SRC, the last optional piece.
    setQdmDecSRate("44.1 kHz");
    std::string text = signalPath();
    EXPECT_EQ(text, "Zaph Timed Endpoint Sound Kit AuroMatic SRC Dolby Surround Sorel RC Analog Output ");
    // The 1 is for the terminating NUL, which the size constant includes; a longer piece of text
    // would need a larger constant.
    EXPECT_EQ(text.size() + 1, size_t {QDM_SIGNAL_PATH_SIZE});
}

TEST_F(DelayCalcTest, ZaphActiveIsStoredAndRead)
{
    setQdmZaphActive(true);
    EXPECT_TRUE(getQdmZaphActive());
    setQdmZaphActive(false);
    EXPECT_FALSE(getQdmZaphActive());
}

} // namespace
