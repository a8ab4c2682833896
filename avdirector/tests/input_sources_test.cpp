// Input sources: the console's input words, their prefix rules, and the
// display texts of every value, out-of-range ones included.
#include "AvCtrl.h"
#include "CaseName.h"
#include "SysUi.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// The friend PrintTo is found by googletest through the argument's type, so a failing case is
// shown by its name. Being a function, it takes no part in the brace initialisation, which fills
// name, word and expected in that order.
struct WordCase {
    const char* name;
    friend void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }
    const char* word;
    SysInputSource_t expected;
};

class InputWordTest : public testing::TestWithParam<WordCase> { };

TEST_P(InputWordTest, ParsesTheConsoleWord)
{
    EXPECT_EQ(SysUiClass::strToSysInputSource(GetParam().word), GetParam().expected);
}

// Words match as prefixes, with exceptions. "usbx" is still USB, and "h10" is taken as "h1" and
// gives HDMI1, but "bt" must be the whole word. An unknown or empty word gives
// SysInputSource_Count, and case matters.
INSTANTIATE_TEST_SUITE_P(Words, InputWordTest,
    testing::Values(WordCase {"Bt", "bt", SysInputSource_BLUETOOTH},
        WordCase {"BtMustStandAlone", "btx", SysInputSource_Count},
        WordCase {"UsbIsAPrefix", "usbx", SysInputSource_USB}, WordCase {"Aes2IsAes1", "aes2", SysInputSource_AES1},
        WordCase {"Aes1", "aes1", SysInputSource_AES1}, WordCase {"Spdif3", "spdif3", SysInputSource_SPDIF3},
        WordCase {"Spdif4IsUnknown", "spdif4", SysInputSource_Count},
        WordCase {"Optical2", "optical2", SysInputSource_OPTICAL2},
        WordCase {"H10IsHdmi1", "h10", SysInputSource_HDMI1}, WordCase {"H9", "h9", SysInputSource_HDMI9},
        WordCase {"A2", "a2", SysInputSource_ANALOG2}, WordCase {"Zaph", "zaph", SysInputSource_ZAPH},
        WordCase {"None", "none", SysInputSource_NONE}, WordCase {"Empty", "", SysInputSource_Count},
        WordCase {"CaseMatters", "USB", SysInputSource_Count}),
    CaseName {});

// The value is a plain int, cast only at the call, so that numbers outside the enum can be listed
// as well.
struct NameCase {
    const char* name;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
    int value;
    const char* text;
};

class InputNameTest : public testing::TestWithParam<NameCase> { };

TEST_P(InputNameTest, GivesTheDisplayText)
{
    // A buffer wider than needed, filled, shows that the text is terminated.
    char buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), 'X');
    const char* text = AvCtrlClass::toStr(static_cast<SysInputSource_t>(GetParam().value), buffer);
    EXPECT_EQ(text, buffer);
    EXPECT_STREQ(text, GetParam().text);
}

// The numbers are written out, so the table also fixes the enum's numbering: an entry inserted in
// the middle would shift the later ones and fail here. Within a run the text follows the offset,
// as A1 is 39 and A3 is 39 + 2 = 41.
INSTANTIATE_TEST_SUITE_P(Values, InputNameTest,
    testing::Values(NameCase {"Hdmi1", 0, "HDMI1"}, NameCase {"Hdmi16", 15, "HDMI16"},
        NameCase {"Earc", 16, "EARC"}, NameCase {"HdmiDirect", 17, "HDMI_DIR"}, NameCase {"Spdif", 18, "SPDIF"},
        NameCase {"Spdif1", 19, "SPDIF1"}, NameCase {"Spdif6", 24, "SPDIF6"}, NameCase {"Aes2", 26, "AES2"},
        NameCase {"Spdif01Mfr256", 30, "SPDIF01_MFR_256"}, NameCase {"Analog8_192", 38, "ANALOG8_192"},
        NameCase {"A1", 39, "A1"}, NameCase {"A3", 41, "A3"}, NameCase {"A6", 44, "A6"},
        NameCase {"AnalogBypass", 45, "ANALOG_BYPASS"}, NameCase {"Sng", 47, "SNG"}, NameCase {"Arc", 48, "ARC"},
        NameCase {"I2s", 52, "I2S"}, NameCase {"Opt1", 53, "OPT1"}, NameCase {"Opt6", 58, "OPT6"},
        NameCase {"ClocksOnly", 59, "CLOCKS_ONLY"}, NameCase {"None", 60, "NONE"}, NameCase {"Count", 61, "??"},
        NameCase {"Negative", -1, "??"}, NameCase {"Hundred", 100, "??"}),
    CaseName {});

TEST(InputClassTest, TheTvReturnIsAudioOnlyAndFromTheHdmiModule)
{
    // The loop goes one step past the valid values at both ends. Values 0 to 15 are HDMI1 to
    // HDMI16; both out-of-range ends must count as audio only and not from the HDMI subsystem.
    for (int v = -1; v <= SysInputSource_Count; ++v) {
        const auto input = static_cast<SysInputSource_t>(v);
        const bool hdmiInput = v >= 0 && v <= 15;
        EXPECT_EQ(AvCtrlClass::isAudioOnlyInput(input), !hdmiInput) << v;
        // SysInputSource_HDMI_TV is the one value for which both functions return true.
        EXPECT_EQ(AvCtrlClass::isAudioFromHdmiSubsystem(input), hdmiInput || v == SysInputSource_HDMI_TV) << v;
    }
}

} // namespace
