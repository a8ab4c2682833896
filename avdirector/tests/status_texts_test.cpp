// The status texts: rate codes, channel layouts of both QDM generations,
// the decoder's programme and surround texts, and the playback-mode
// helpers' channel count.
#include "AvCtrl.h"
#include "Qdm.h"
#include "StatusSummary.h"
#include "mso/msoStatus.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Sets the global gQdmVersion, which picks the layout that getAudioFormatString decodes by, and
// leaves it set, so a test that calls this has to put the default back. The result is a
// std::string copy, because the buffer ends with the call.
std::string format(int model, UINT32 mask, UINT16 flags)
{
    gQdmVersion = model;
    char text[AUDIO_FORMAT_STRING_SIZE];
    return getAudioFormatString(mask, flags, text);
}

// Builds a channel mask from bit numbers, which must lie between 0 and 31 for the shift to be
// defined. For example {0, 1, 2, 8, 9, 12} gives 0x1307; a repeated number changes nothing.
UINT32 bits(std::initializer_list<int> list)
{
    UINT32 mask = 0;
    for (const int b : list) {
        mask |= 1U << b;
    }
    return mask;
}

TEST(StatusTexts, RateCodes)
{
    // Codes inside and past the table: 0, 11 and 255 have no rate and must give the dashes rather
    // than read beyond the entries.
    const std::pair<UINT8, const char*> cases[] = {{2, "32 kHz"}, {3, "44.1 kHz"}, {4, "48 kHz"}, {7, "192 kHz"},
        {8, "64 kHz"}, {10, "176.4 kHz"}, {0, "------"}, {11, "------"}, {255, "------"}};
    for (const auto& [code, text] : cases) {
        char out[AUDIO_FORMAT_STRING_SIZE];
        // The cast makes a failure print the code as a number; a UINT8 would be streamed as a
        // character.
        EXPECT_STREQ(getAudioSampleRateString(code, out), text) << static_cast<int>(code);
    }
    EXPECT_EQ(getAudioSampleRate(9), 128000);
    EXPECT_EQ(getAudioSampleRate(11), -1);
}

TEST(StatusTexts, ChannelLayouts)
{
    // Several rows share a mask and differ only in flags, to show what the flag does. With bits 0,
    // 1, 2, 30 and 31, flag 0x20 moves the last pair from the second number to the first: "3.2.0"
    // becomes "5.0.0". In the newer layout 0x1FF7 has twelve bits set for 7 + 1 + 4 channels, and
    // adding 0x0400 to the flags appends the "A".
    const struct {
        int model;
        UINT32 mask;
        UINT16 flags;
        const char* text;
    } cases[] = {
        // The older layout.
        {8000, bits({0, 1, 2, 8, 9, 12}), 1, "5.1.0"},
        {8000, bits({0, 1, 2, 8, 9, 10, 11, 12}), 1, "7.1.0"},
        {8000, bits({0, 1, 2, 8, 9, 10, 11, 12, 14, 15}), 1, "7.1.2t"},
        {8000, bits({0, 1, 2, 3, 8, 9, 10, 11, 12, 22}), 1, "7.1.2h"},
        {8899, bits({0, 1, 2, 4, 5, 8, 12}), 0, "6.1.0w"},
        {8000, bits({0, 1, 2, 8, 9, 12, 24}), 0, "5.1.1a"},
        {8000, bits({0, 1, 2, 8, 9, 12, 24, 25}), 0x40, "7.1.0a"},
        {8000, bits({0, 1, 2, 30, 31}), 0x20, "5.0.0"},
        {8000, bits({0, 1, 2, 30, 31}), 0, "3.2.0"},
        {8000, bits({0, 1, 2, 28, 29}), 0, "5.0.0"},
        {8000, bits({0, 1, 2, 28}), 0, "3.0.1"},
        {8000, bits({0, 1, 2, 3, 20, 6, 7, 26}), 0, "3.0.5h"},
        {8000, bits({0, 1, 2, 14, 20, 6, 7}), 0x400, "3.0.4a"},
        {8000, bits({0, 1, 2, 3, 6, 14, 15}), 0x400, "3.0.4a"},
        {8000, bits({0, 1, 2, 7, 15, 21, 22}), 0x400, "3.0.4A"},
        // The newer layout.
        {9101, 0x1FF7, 0x0109, "7.1.4"},
        {9101, 0x1FF7, 0x0509, "7.1.4A"},
        {9101, bits({0, 1, 2, 8, 9, 10, 11, 13}), 0, "7.2.0"},
        {9101, bits({0, 1, 2, 3, 12}), 0, "3.3.0"},
        {9101, 0x40000, 0, "0.0.0 with high bits set."},
        {9101, 0x80000007, 0, "3.0.0 with high bits set."},
        {9101, 0x3DAF7, 1, "Object Audio"},
        {9101, 0x3DAF7, 0, "9.1.6"},
    };
    for (const auto& c : cases) {
        // The model is streamed before std::hex, which stays in force for what follows, so it
        // prints in decimal and the mask in hexadecimal.
        EXPECT_EQ(format(c.model, c.mask, c.flags), c.text) << c.model << " 0x" << std::hex << c.mask;
    }
    // Reached even after a mismatch, since EXPECT_EQ does not leave the test; otherwise the last
    // model would leak into later tests.
    gQdmVersion = QDM_DEFAULT_MODEL;
}

TEST(StatusTexts, DecoderProgrammesAndSurroundModes)
{
    streamInfo_t s {};
    const struct {
        int type;
        UINT8 flags;
        const char* text;
    } programmes[] = {{25, 0x09, "Dolby TrueHD (ATMOS, decoded as legacy)"}, {25, 0x08, "Dolby TrueHD (ATMOS)"},
        {23, 0x01, "Dolby Digital Plus"}, {44, 0, "DTS: Game"}, {49, 0, "Dolby MAT/PCM"}, {0, 0, "unknown"},
        {1, 0, "none"}, {50, 0, "unknown"}};
    for (const auto& p : programmes) {
        // One structure serves all rows, so both the type and the flags are written each time. For
        // type 25, flags 0x08 give the ATMOS text and 0x09 adds "decoded as legacy".
        s.streamType = static_cast<char>(p.type);
        s.u.dolbyLegacySI.flags = p.flags;
        EXPECT_STREQ(getDECSourceProgram(&s), p.text) << p.type;
    }
    const std::pair<UINT8, const char*> modes[] = {
        {0, "Direct"}, {14, "MultiChannel Stereo"}, {24, "Auro3D"}, {33, "AuroMatic"}, {1, "unrecognized"}};
    for (const auto& [upmix, text] : modes) {
        s.u.dolbyLegacySI.upmixer = upmix;
        EXPECT_STREQ(getSurroundMode(&s), text) << static_cast<int>(upmix);
    }
}

TEST(StatusTexts, ChannelCountOfAProgrammeFormat)
{
    // A bit may stand for more than one channel: 0x0207 has four bits set but counts 5. The upper
    // sixteen bits add nothing.
    EXPECT_EQ(AvCtrlClass::getChannelCount(0x0207), 5);
    EXPECT_EQ(AvCtrlClass::getChannelCount(0x3F07), 12);
    EXPECT_EQ(AvCtrlClass::getChannelCount(0xFFFF0000), 0);
    EXPECT_EQ(AvCtrlClass::detectSysStreamType(8, 2), SysStreamtype_unknown);
    SysStreamConfig_t a {};
    SysStreamConfig_t b {};
    EXPECT_FALSE(AvCtrlClass::diffSysStreamConfig(a, b));
    // One differing field is enough to make two otherwise zeroed configurations unequal.
    b.dtsHDMaster = SysPlaybackMode_dtsX;
    EXPECT_TRUE(AvCtrlClass::diffSysStreamConfig(a, b));
}

} // namespace
