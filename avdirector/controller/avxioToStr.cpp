// The VRX module's code tables. Every lookup member is one table of
// {code, text} rows and the text of every code not listed.
#include "avxioToStr.h"

#include <cstdio>
#include <cstring>
#include <span>

namespace {

// One row of a code table. The code is wider than the 8-bit arguments of most lookups so that the
// same row type can hold the timing codes, which go past 255 (256 is "1080p24HzSSH", 0xFFFF is
// "----").
struct CodeText {
    unsigned code;
    const char* text;
};

// The caller's buffer holds the text (see the header).
char* put(char* str, const char* text)
{
    // The copy takes the terminator along, so the buffer needs the text's length plus one byte.
    // There is no size to check against: a longer text in a table asks more of the callers'
    // buffers.
    std::memcpy(str, text, std::strlen(text) + 1);
    return str;
}

// A plain scan from the first row, so tables need no order and may have gaps. If a code stood in
// two rows, the earlier one would win. Null means the code is not listed, which lets the callers
// choose between a fallback, a number or an untouched buffer.
const char* find(std::span<const CodeText> table, unsigned code)
{
    for (const CodeText& row : table) {
        if (row.code == code) {
            return row.text;
        }
    }
    return nullptr;
}

// The usual path of the lookup members: the row's text if there is one, else the fallback, written
// to the caller's buffer, which is returned so the call can stand directly in an expression. The
// fallback must not be null, as its length is taken.
char* lookup(std::span<const CodeText> table, unsigned code, const char* other, char* str)
{
    const char* text = find(table, code);
    return put(str, text != nullptr ? text : other);
}

// For the two tables whose unlisted codes leave the buffer as it was.
char* lookupOrKeep(std::span<const CodeText> table, unsigned code, char* str)
{
    // An unlisted code returns the buffer with its old content, so the caller has to put a
    // terminated text there before the call.
    const char* text = find(table, code);
    return text != nullptr ? put(str, text) : str;
}

// Appends the text of each set bit, lowest bit first.
char* bitTexts(std::span<const char* const> texts, UINT8 mask, char* str)
{
    // Marks where the next text goes. The pieces are copied without their terminators, and a
    // single one is written after the loop, so a mask of 0 gives an empty text.
    char* end = str;
    for (std::size_t bit = 0; bit < texts.size(); ++bit) {
        // The position in the table is the bit number. Bits beyond the table are ignored: with the
        // three bit depth texts, mask 0x0A writes only "20 " for bit 1, and bit 3 has no effect.
        if ((mask & (1U << bit)) != 0) {
            const std::size_t length = std::strlen(texts[bit]);
            std::memcpy(end, texts[bit], length);
            end += length;
        }
    }
    *end = '\0';
    return str;
}

// The full timing texts. Some codes share a text (1 and 128 are both "640x480p60Hz"), so a text
// cannot be turned back into its code. The longest ones, such as "3840x2160p21_50Hz_420", have 21
// characters and need 22 bytes.
constexpr CodeText kVideoTimings[] = {
    {0, " "},
    {1, "640x480p60Hz"}, {2, "480p"}, {3, "480pWide"}, {4, "720p60Hz"}, {5, "1080i60Hz"}, {6, "480i"},
    {7, "480iWide"}, {8, "240p"}, {9, "240pWide"}, {10, "480i4x"}, {11, "480i4xWide"}, {12, "240p4x"},
    {13, "240p4xWide"}, {14, "480p2x"}, {15, "480p2xWide"}, {16, "1080p60Hz"}, {17, "576p"}, {18, "576pWide"},
    {19, "720p50Hz"}, {20, "1080i50Hz"}, {21, "576i"}, {22, "576iWide"}, {23, "288p"}, {24, "288pWide"},
    {25, "576i4x"}, {26, "576i4xWide"}, {27, "288p4x"}, {28, "288p4xWide"}, {29, "576p2x"}, {30, "576p2xWide"},
    {31, "1080p50Hz"}, {32, "1080p24Hz"}, {33, "1080p25Hz"}, {34, "1080p30Hz"}, {35, "480p4x"},
    {36, "480p4xWide"}, {37, "576p4x"}, {38, "576p4xWide"}, {60, "720p24Hz"}, {61, "720p25Hz"},
    {62, "720p30Hz"},
    // PC timings.
    {128, "640x480p60Hz"}, {129, "800x600p60Hz"}, {130, "1152x960p60Hz"}, {131, "1024x768p60Hz"},
    {132, "1280x768p60Hz"}, {133, "1280x1024p60Hz"}, {134, "1360x768p60Hz"}, {135, "1400x1050p60Hz"},
    {136, "1600x1200p60Hz"}, {137, "1024x768p70Hz"}, {138, "640x480p72Hz"}, {139, "800x600p72Hz"},
    {140, "640x480p75Hz"}, {141, "1024x768p75Hz"}, {142, "800x600p75Hz"}, {143, "1024x864p75Hz"},
    {144, "1280x1024p75Hz"}, {145, "640x350p85Hz"}, {146, "640x400p85Hz"}, {147, "720x400p85Hz"},
    {148, "640x480p85Hz"}, {149, "800x600p85Hz"}, {150, "1024x768p85Hz"}, {151, "1152x864p85Hz"},
    {152, "1280x960p85Hz"}, {153, "1280x1024p85Hz"}, {154, "1024x768i87Hz"},
    // 4K timings: 3840 wide, then 4096 wide.
    {192, "2160p24Hz"}, {193, "2160p25Hz"}, {194, "2160p30Hz"}, {195, "2160p50Hz"}, {196, "2160p60Hz"},
    {197, "2160p4k24Hz"}, {198, "2160p4k25Hz"}, {199, "2160p4k30Hz"}, {200, "2160p4k50Hz"},
    {201, "2160p4k60Hz"},
    // 3D timings.
    {256, "1080p24HzSSH"}, {257, "1080p24HzTB"}, {258, "1080p30HzSSH"}, {259, "1080p30HzTB"},
    {260, "720p60HzSSH"}, {261, "720p60HzTB"}, {262, "720p50HzSSH"}, {263, "720p50HzTB"},
    {264, "1080i60HzSSH"}, {265, "1080i60HzTB"}, {266, "1080i50HzSSH"}, {267, "1080i50HzTB"},
    {268, "1080p60HzSSH"}, {269, "1080p60HzTB"}, {270, "1080p50HzSSH"}, {271, "1080p50HzTB"},
    {272, "1080p25HzSSH"}, {273, "1080p25HzTB"}, {274, "1080p24HzFP"}, {275, "720p50HzFP"},
    {276, "720p60HzFP"},
    // 4:2:0 timings.
    {288, "3840x2160p_50Hz_420"}, {289, "3840x2160p_60Hz_420"}, {290, "4096x2160p_50Hz_420"},
    {291, "4096x2160p_60Hz_420"}, {292, "3840x2160p21_50Hz_420"}, {293, "3840x2160p21_60Hz_420"},
    {0xFFFF, "----"},
};

// The parts of a short timing text, in the order they are written.
struct TimingParts {
    // The constants below fill these fields by position, so reordering the fields would silently
    // change the texts. The defaults give height, scan type and rate, as in "1080p60Hz".
    bool horizontal = false;
    bool vertical = true;
    bool widescreen = false;
    bool type = true;
    bool frequency = true;
    // Declared last but written ahead of all the other parts. In the rules that set it, "4k"
    // stands in for both width and height.
    bool prefix4k = false;
};

// Code ranges of the short timing texts; codes in no row show the
// horizontal resolution as well.
struct TimingRule {
    // Both ends are inclusive; a row for a single code repeats it.
    unsigned first;
    unsigned last;
    TimingParts parts;
};

// Height and scan type alone, such as "480p" or "480i".
constexpr TimingParts kNoFrequency {false, true, false, true, false, false};
// The "W" comes between height and scan type, so a 480 line progressive picture reads "480Wp".
constexpr TimingParts kWideNoFrequency {false, true, true, true, false, false};
constexpr TimingParts kWide {false, true, true, true, true, false};
// Takes the defaults of TimingParts, so changing those defaults also changes every row that uses
// this constant.
constexpr TimingParts kPlain {};
// Prefix and rate only: code 192 at 24 Hz reads "4k24Hz".
constexpr TimingParts k4k {false, false, false, false, true, true};
constexpr TimingParts k4kWide {false, false, true, false, true, true};
// Switches every part off, which leaves just the terminator in the buffer. It serves 0xFFFF, the
// code the full table shows as "----".
constexpr TimingParts kNothing {false, false, false, false, false, false};

// The first matching row decides. The rows do not overlap now, so their order is free; a widened
// range that covers another row's code would make the order matter. Codes between the ranges, such
// as 1 or 8, match nothing and keep the horizontal resolution.
constexpr TimingRule kTimingRules[] = {
    {2, 2, kNoFrequency}, {6, 6, kNoFrequency}, {10, 10, kNoFrequency}, {14, 14, kNoFrequency},
    {17, 17, kNoFrequency}, {21, 21, kNoFrequency}, {25, 25, kNoFrequency}, {29, 29, kNoFrequency},
    {35, 35, kNoFrequency}, {37, 37, kNoFrequency},
    {3, 3, kWideNoFrequency}, {7, 7, kWideNoFrequency}, {11, 11, kWideNoFrequency}, {15, 15, kWideNoFrequency},
    {18, 18, kWideNoFrequency}, {22, 22, kWideNoFrequency}, {26, 26, kWideNoFrequency},
    {30, 30, kWideNoFrequency}, {36, 36, kWideNoFrequency}, {38, 38, kWideNoFrequency},
    {43, 43, kWide}, {45, 45, kWide}, {49, 49, kWide}, {51, 51, kWide}, {53, 53, kWide}, {55, 55, kWide},
    {57, 57, kWide}, {59, 59, kWide}, {65, 78, kWide},
    {4, 5, kPlain}, {16, 16, kPlain}, {19, 20, kPlain}, {31, 34, kPlain}, {39, 42, kPlain}, {44, 44, kPlain},
    {46, 48, kPlain}, {50, 50, kPlain}, {52, 52, kPlain}, {54, 54, kPlain}, {56, 56, kPlain}, {58, 58, kPlain},
    {60, 64, kPlain},
    {192, 196, k4k}, {202, 206, k4kWide},
    {0xFFFF, 0xFFFF, kNothing},
};

constexpr CodeText kColorSpace[] = {{0, "Auto"}, {1, "RGB"}, {2, "YCbCr"}, {3, "xvYCC"}, {4, "sYCC"},
    {5, "AdobeYCC"}, {6, "AdobeRGB"}, {7, "BT2020_RGB"}, {8, "BT2020_YCC"}, {9, "BT2020_YCC_C"}, {255, "???"}};
// Coarser than the table above: the three BT2020 codes share one text, and the codes 0 and 255
// have no row, so they get the fallback of the member that reads it.
constexpr CodeText kConsColorSpace[] = {{1, "RGB"}, {2, "YCbCr"}, {3, "xvYCC"}, {4, "sYCC"}, {5, "opYCC"},
    {6, "opRGB"}, {7, "BT2020"}, {8, "BT2020"}, {9, "BT2020"}};
// These codes are numbered differently from the ones in kColorSpace: 3 is "YCbCr_709" here and
// "xvYCC" there. A value of one kind must not be looked up in the other table.
constexpr CodeText kColorSpaceDetail[] = {{0, "Auto"}, {1, "RGB_FULL"}, {2, "RGB_LIMITED"}, {3, "YCbCr_709"},
    {4, "YCbCr_601"}, {5, "xvYCC_709"}, {6, "xvYCC_601"}, {7, "sYCC_601"}, {8, "sYCC_601F"},
    {9, "AdobeYCC_601"}, {10, "AdobeYCC_601F"}, {11, "AdobeRGBL"}, {12, "AdobeRGBF"}, {13, "XVYCC_709F"},
    {14, "XVYCC_601F"}, {15, "YCbCr_709F"}, {16, "YCbCr_601F"}, {17, "BT2020_RGB"}, {18, "BT2020_YCC"},
    {19, "BT2020_YCC_C"}, {20, "BT2020_RGBF"}, {21, "BT2020_YCCF"}, {22, "BT2020_YCC_CF"}, {255, "???"}};
// The code is the depth itself, not an index, except for 254.
constexpr CodeText kColorDepth[] = {{8, "8"}, {10, "10"}, {12, "12"}, {16, "16"}, {254, "NA"}};
constexpr CodeText kConsColorDepth[] = {{8, "8"}, {10, "10"}, {12, "12"}, {16, "16"}};
constexpr CodeText kVideoMode[] = {{1, "656"}, {2, "4:4:4"}, {3, "4:2:2"}, {4, "4:2:0"}};
// The same codes as kVideoMode without 1, which therefore takes the fallback.
constexpr CodeText kConsVideoMode[] = {{2, "4:4:4"}, {3, "4:2:2"}, {4, "4:2:0"}};
constexpr CodeText kHighDynRange[] = {{0, "SD"}, {1, "HD"}, {2, "HDR10"}, {3, "HLG"}, {0xE0, "DLBVIS"},
    {0xE1, "DLBVIS1"}, {0xE2, "DLBVIS1LL"}, {0xEF, "HDR10+"}, {0xFE, "NO_HDR"}, {0xFF, "UNK"}};
// Only the high dynamic range formats have rows. The codes for SD, HD, no HDR and unknown are left
// out, and the three Dolby Vision codes, told apart in kHighDynRange, read the same.
constexpr CodeText kConsHighDynRange[] = {{2, "HDR10"}, {3, "HLG"}, {0xE0, "Dolby Vision"},
    {0xE1, "Dolby Vision"}, {0xE2, "Dolby Vision"}, {0xEF, "HDR10+"}};
// Structure 8 has no row because its text carries a number; get_hdmi_video_3d_struct handles it
// before it looks here.
constexpr CodeText k3dStruct[] = {{0, "FP"}, {6, "TB"}, {0xFE, "NO_3D"}};
constexpr UINT8 k3dSideBySide = 8;
// Here 8 is an ordinary row: the short text does not show the extension number, so no special case
// is needed.
constexpr CodeText kCons3dStruct[] = {{0, "3D"}, {6, "3D"}, {8, "3D"}};
constexpr CodeText kSync[] = {{0, "SyncLost"}, {1, "InSync"}, {2, "FreeRun"}, {3, "InTrans"}};
constexpr CodeText kSourceSinkType[] = {{1, "DVI"}, {2, "HDMI"}, {3, "COMP"}, {4, "VGA"}, {5, "CPST"},
    {6, "SVID"}, {7, "HDMI_2"}, {8, "MHL"}, {255, "UNK"}};
constexpr CodeText kCopyProtect[] = {{0, "NoCP"}, {1, "HDCP"}, {2, "MV"}, {3, "HDCP20"}, {4, "HDCP21"},
    {5, "HDCP22"}, {255, "???"}};
constexpr CodeText kAspectRatio[] = {{0, "Anamorphic"}, {1, "Panoramic"}, {2, "Letterbox"}, {3, "Extract"},
    {4, "Through"}};
constexpr CodeText kDisplayMode[] = {{0, "Off"}, {1, "Live"}, {2, "Freeze"}, {3, "Flat"}};
constexpr CodeText kCadence[] = {{0, "NP"}, {1, "3:2"}, {2, "2:2"}};
constexpr CodeText kSampleRate[] = {{0, "Rsrvd"}, {1, "32kHz"}, {2, "44.1kHz"}, {3, "48kHz"}, {4, "88.2kHz"},
    {5, "96kHz"}, {6, "176.4kHz"}, {7, "192kHz"}, {255, "UNK"}};
constexpr CodeText kSamplePacket[] = {{1, "PCMC"}, {2, "HBR"}, {3, "DSD"}, {4, "DST"}, {255, "UNK"}};
constexpr CodeText kAudioFormat[] = {{0, "SPDIF"}, {1, "I2S"}, {2, "DSD"}, {3, "DST"}, {4, "HBR"}, {255, "UNK"}};
constexpr CodeText kAudioLayout[] = {{0, "2-Ch"}, {1, "Multi-Ch"}, {255, "Unknown"}};
constexpr CodeText kAudioRouting[] = {{3, "Passthru"}, {4, "Extract-Insert"}, {5, "Extract_Only"},
    {6, "Extract-Passthru"}};
constexpr CodeText kAudioError[] = {{0, "No Error"}, {1, "FIFO Failure"}, {2, "No Video Sync"}, {3, "Muted"},
    {4, "No PLL Lock"}, {5, "No Audio"}, {255, "Unknown"}};
constexpr CodeText kMasterClock[] = {{0, "Auto"}, {1, "128x"}, {2, "64x"}, {3, "256x"}, {4, "384x"},
    {5, "512x"}, {255, "Unknown"}};
constexpr CodeText kUnmuteDelay[] = {{0, "NONE"}, {1, "SHORT"}, {2, "MEDIUM"}, {3, "LONG"}, {255, "UNK"}};
constexpr CodeText kAudioCoding[] = {{0, "RESERVED"}, {1, "LPCM"}, {2, "AC3"}, {3, "MPEG1"}, {4, "MP3"},
    {5, "MPEG2"}, {6, "AAC"}, {7, "DTS"}, {8, "ATRAC"}, {9, "DSD"}, {10, "DD+"}, {11, "DTSHD"},
    {12, "DOLBY_TRUEHD"}, {13, "DST"}, {14, "WMA_PRO"}, {20, "MPEG4_HE_AAC"}, {21, "MPEG4_HE_AAC_V2"},
    {22, "MPEG4_AAC_LC"}, {23, "DRA"}, {24, "MPEG4_HE_AAC_MPSUR"}, {26, "MPEG4_AAC_LC_MPSUR"},
    {27, "MPEG-H_3D"}, {28, "AC4"}, {29, "LPCM_3D"}};
constexpr CodeText kCsFormat[] = {{0, "PCM_NO_PRE"}, {1, "PCM_PRE"}, {2, "PCM_PRE_RSVD1"}, {3, "PCM_PRE_RSVD2"},
    {4, "NOTPCM"}, {5, "INV"}};
constexpr CodeText kCsCopyright[] = {{0, "PROTECTED"}, {1, "UNPROTECTED"}, {2, "INV"}};
constexpr CodeText kCsClockAccuracy[] = {{0, "LEVEL_II"}, {1, "LEVEL_I"}, {2, "LEVEL_III"}, {3, "NOT_MATCHED"},
    {4, "INV"}};
// The codes have gaps: 5 to 7, 11, 13 and 15 are not listed and take the fallback. The texts use
// an underscore for the decimal point, as in "44_1k".
constexpr CodeText kCsAfs[] = {{0, "44_1k"}, {1, "NOT_IND"}, {2, "48k"}, {3, "32k"}, {4, "22_05k"}, {8, "88_2k"},
    {9, "768k"}, {10, "96k"}, {12, "176_4k"}, {14, "192k"}};
constexpr CodeText kCsWordLength[] = {{0, "DEF_20"}, {1, "DEF_24"}, {2, "16"}, {4, "18"}, {5, "22"},
    {6, "RESVD2"}, {7, "RESVD1"}, {8, "19"}, {9, "23"}, {10, "20"}, {11, "24"}, {12, "17"}, {13, "21"},
    {14, "INV2"}, {15, "INV1"}};
// Not the same numbering as kCsAfs: 48 kHz is code 13 here and 2 there. A new row in one table
// says nothing about the other.
constexpr CodeText kCsOrigAfs[] = {{0, "NOT_IND"}, {1, "192k"}, {2, "12k"}, {3, "176_4k"}, {4, "RSVD1"},
    {5, "96k"}, {6, "8k"}, {7, "88_2k"}, {8, "16k"}, {9, "24k"}, {10, "11_025k"}, {11, "22_05k"}, {12, "32k"},
    {13, "48k"}, {14, "RSVD2"}, {15, "44_1k"}, {16, "INV"}};
// Entry n belongs to bit n, so entries cannot be dropped or reordered. The trailing space
// separates the texts and also stays at the end of the result. With all seven bits set the text
// takes 29 characters and a terminator.
constexpr const char* kFreqBits[] = {"32 ", "44.1 ", "48 ", "88.2 ", "96 ", "176.4 ", "192 "};
constexpr const char* kBitDepthBits[] = {"16 ", "20 ", "24 "};
// Covers the inputs below the HDMI range; the HDMI inputs are numbered by calculation in
// get_input_select_str.
constexpr CodeText kInputSelect[] = {{0, "LowPwr"}, {1, "Comp"}, {2, "VGA"}, {3, "Cpst:1"}, {4, "Cpst:2"},
    {5, "Cpst:3"}, {6, "Cpst:4"}, {7, "SVid"}, {8, "Ext"}};
// The first and last code of the HDMI inputs, both inclusive: 16 codes, shown as HDMI 1 to 16. The
// range must begin after the last code of kInputSelect, since it is tested first and would hide a
// row inside it.
constexpr UINT8 kFirstHdmiInput = 9;
constexpr UINT8 kLastHdmiInput = 24;
// The codes are not consecutive: 0x11 has no row and shows the fallback.
constexpr CodeText kOutputPort[] = {{0x10, "HDMI_1"}, {0x12, "HDMI_2"}};
constexpr CodeText kSinkDetect[] = {{0, "Not_Det"}, {1, "Detect"}, {2, "Sensed"}, {3, "Det_Sen"}};
constexpr CodeText kOutputState[] = {{0, "Low_Pwr"}, {1, "Idle"}, {2, "Video"}, {3, "AVmute"}, {4, "Auth"},
    {5, "Video_CP"}, {6, "CP_Err"}, {7, "Blocked"}};
constexpr CodeText kHdcpError[] = {{0, "NONE"}, {1, "BAD_BKSV"}, {2, "RI_MISMATCH"}, {3, "PJ_MISMATCH"},
    {4, "I2C_ERROR"}, {5, "REP_DONE_TIMEOUT"}, {6, "MAX_CASCADE"}, {7, "V_DASH"}, {8, "MAX_DEVICE"},
    {255, "UNKNOWN"}};
constexpr CodeText kRepeaterFunction[] = {{0, "Sink"}, {1, "Rptr"}, {2, "Src"}};
constexpr CodeText kRepeaterConfig[] = {{0, "PRIM_AUDIO_SEC_AUDIO"}, {1, "PRIM_AUDIO_SEC_MUTE"},
    {2, "PRIM_MUTE_SEC_AUDIO"}, {3, "PRIM_AUDIO_SEC_FOLLOW"}, {4, "PRIM_FOLLOW_SEC_AUDIO"}, {255, "UNKNOWN"}};
constexpr CodeText kPowerMode[] = {{0, "DEVICE_ON"}, {1, "SLEEP"}, {2, "DEEP_SLEEP"}, {3, "SLEEP_PWR_DWN"},
    {4, "DEEP_SLEEP_PWR_DWN"}};
constexpr CodeText kAmpPowerState[] = {{0, "On"}, {1, "Standby"}, {2, "StbyToOn"}, {3, "OnToStby"}};
// Rows are keyed by the enumerators, so renumbering the enum needs no change here, while a new
// state shows "UNKNOWN" until it gets a row.
constexpr CodeText kAvrPowerState[] = {{AvrPowerState_ON, "ON"}, {AvrPowerState_STANDBY, "STANDBY"},
    {AvrPowerState_STANDBY_to_ON, "STANDBY_to_ON"}, {AvrPowerState_ON_to_STANDBY, "ON_to_STANDBY"},
    {AvrPowerState_OVERTEMP, "OVERTEMP"}, {AvrPowerState_UPGRADING, "UPGRADE"}};
constexpr CodeText kInputEq[] = {{0, "Auto"}, {1, "LO"}, {2, "MED-LO"}, {3, "MED"}, {4, "MED-HI"}, {5, "HI"}};
constexpr CodeText kDebugMaskType[] = {{0, "All on"}, {1, "All off"}, {2, "All"}, {3, "Input device"},
    {4, "All input devices"}, {5, "All output devices"}, {6, "Output device #1"}, {7, "Output device #2"},
    {8, "Output device #3"}, {9, "HIB"}, {10, "HOB"}, {11, "EDID"}, {12, "MainApp"}};
constexpr CodeText kSosdMode[] = {{0, "Status"}, {1, "Menu-OSDFlash"}, {2, "Menu-OSDSpi"}, {3, "HostSpiToFlash"},
    {4, "FlashUpdate"}, {5, "Gen2"}, {255, "Unknown"}};
// Latency values that are not a time. All values below 251 are shown as milliseconds.
constexpr CodeText kEarcLatencySpecial[] = {{251, "INV"}, {252, "INV"}, {253, "INV"}, {254, "NoSync"},
    {255, "NoInfo"}};
constexpr CodeText kEarcLink[] = {{0, "TIMEOUT"}, {1, "DISCON"}, {2, "CONN"}, {255, "UNK"}};
constexpr CodeText kEarcMode[] = {{0, "NONE"}, {1, "ARC"}, {2, "EARC"}, {255, "UNK"}};

// Codes of 8 bits: every buffer below holds "%d" of one.
constexpr std::size_t kNumberText = 4;

} // namespace

// Any timing code gives a text: a listed one its name, another its decimal number, so 63 reads
// "63". The number needs at most 6 bytes, five digits of a 16-bit code and the terminator.
char* AvxioToStrClass::get_video_tmg_str(UINT16 videoTmg, char* tempStr)
{
    const char* text = find(kVideoTimings, videoTmg);
    if (text != nullptr) {
        return put(tempStr, text);
    }
    (void)std::snprintf(tempStr, 6, "%d", static_cast<int>(videoTmg));
    return tempStr;
}

// Builds the short text from the measured values; the code only selects which parts appear. Code
// 16 with 1080 lines, progressive, at 60 Hz gives "1080p60Hz", while code 2 with 480 lines gives
// "480p" whatever the rate.
char* AvxioToStrClass::get_cons_video_tmg_str(UINT16 videoTmg, UINT32 horizontalRes, UINT32 verticalRes,
    UINT8 interlaced, UINT32 verticalFreq, char* tempStr)
{
    // Used when no rule matches: everything but the "W" and the "4k" prefix. Code 1 with 640, 480,
    // progressive and 60 reads "640x480p60Hz".
    TimingParts parts {true, true, false, true, true, false};
    for (const TimingRule& rule : kTimingRules) {
        if (videoTmg >= rule.first && videoTmg <= rule.last) {
            parts = rule.parts;
            break;
        }
    }
    // Each part is at most "4294967295x" long; the caller's buffer holds
    // the whole text (see the header).
    char* end = tempStr;
    *end = '\0';
    // Limits one part, not the whole text. snprintf returns the length the part would have had, so
    // moving the end by it is right only while each part fits. The longest, "4294967295Hz", takes
    // 13 bytes with its terminator.
    constexpr std::size_t kPart = 16;
    // The order of these steps is the order of the text. Each part overwrites the terminator of
    // the one before and writes its own, so the buffer is terminated after every step, even when
    // all the rest are skipped.
    if (parts.prefix4k) {
        end += std::snprintf(end, kPart, "4k");
    }
    if (parts.horizontal) {
        end += std::snprintf(end, kPart, "%ux", static_cast<unsigned>(horizontalRes));
    }
    if (parts.vertical) {
        end += std::snprintf(end, kPart, "%u", static_cast<unsigned>(verticalRes));
    }
    if (parts.widescreen) {
        end += std::snprintf(end, kPart, "W");
    }
    // The letter follows the interlaced argument and not the code, so the same code can read
    // "480i" or "480p".
    if (parts.type) {
        end += std::snprintf(end, kPart, "%s", interlaced != 0 ? "i" : "p");
    }
    // The last part: nothing follows it, so the end is not moved on.
    if (parts.frequency) {
        (void)std::snprintf(end, kPart, "%uHz", static_cast<unsigned>(verticalFreq));
    }
    return tempStr;
}

char* AvxioToStrClass::get_color_space_str(UINT8 color_spc, char* str)
{
    return lookup(kColorSpace, color_spc, "ND", str);
}

char* AvxioToStrClass::get_cons_color_space_str(UINT8 color_spc, char* str)
{
    return lookup(kConsColorSpace, color_spc, "", str);
}

// The longest texts, such as "AdobeYCC_601F", need 14 bytes.
char* AvxioToStrClass::get_color_space_detail_str(UINT8 dtl_color_spc, char* str)
{
    return lookup(kColorSpaceDetail, dtl_color_spc, "ND", str);
}

char* AvxioToStrClass::get_color_depth_str(UINT8 color_depth, char* str)
{
    return lookup(kColorDepth, color_depth, "--", str);
}

char* AvxioToStrClass::get_cons_color_depth_str(UINT8 color_depth, UINT8 video_mode, char* str)
{
    // Must match the code for "4:2:2" in kVideoMode. In that mode the depth is not looked up,
    // whatever its value.
    constexpr UINT8 kVideoMode422 = 3;
    return video_mode == kVideoMode422 ? put(str, "") : lookup(kConsColorDepth, color_depth, "", str);
}

char* AvxioToStrClass::get_video_mode_str(UINT8 video_mode, char* str)
{
    return lookup(kVideoMode, video_mode, "-----", str);
}

char* AvxioToStrClass::get_cons_video_mode_str(UINT8 video_mode, char* str)
{
    return lookup(kConsVideoMode, video_mode, "", str);
}

char* AvxioToStrClass::get_hdrs_eotf_str(UINT8 /*eotf*/, char* str)
{
    return put(str, "HDRS??");
}

char* AvxioToStrClass::get_high_dyn_rng_str(UINT8 hdr, char* str)
{
    return lookup(kHighDynRange, hdr, "--", str);
}

char* AvxioToStrClass::get_cons_high_dyn_rng_str(UINT8 hdr, char* str)
{
    return lookup(kConsHighDynRange, hdr, "", str);
}

// The range matches the three codes that kConsHighDynRange shows as "Dolby Vision". A further code
// for it would need a row in both range tables and a wider test here; HDR10+ at 0xEF stays
// outside.
bool AvxioToStrClass::isDolbyVision(UINT8 hdr)
{
    return hdr >= 0xE0 && hdr <= 0xE2;
}

char* AvxioToStrClass::get_hdmi_video_3d_struct(UINT8 hdmi_video_3d_struct, UINT8 hdmi_video_3d_ext, char* str)
{
    // Tested before the lookup because k3dStruct has no row for it. The extension is appended as a
    // number: 3 gives "SSH_3", and the longest, "SSH_255", fills 8 bytes with its terminator.
    if (hdmi_video_3d_struct == k3dSideBySide) {
        (void)std::snprintf(str, 8, "SSH_%d", static_cast<int>(hdmi_video_3d_ext));
        return str;
    }
    return lookup(k3dStruct, hdmi_video_3d_struct, "??", str);
}

char* AvxioToStrClass::get_cons_hdmi_video_3d_struct(UINT8 hdmi_video_3d_struct, char* str)
{
    return lookup(kCons3dStruct, hdmi_video_3d_struct, "", str);
}

char* AvxioToStrClass::get_pixel_rep_status_str(UINT8 pixel_rep, char* str)
{
    // The code is one less than the factor shown: 0 reads "1x" and 10 reads "11x", which just
    // fills the 4 bytes allowed below. A higher limit would have to respect that size.
    constexpr UINT8 kMaxRepetition = 10;
    if (pixel_rep > kMaxRepetition) {
        return put(str, "---");
    }
    (void)std::snprintf(str, kNumberText, "%dx", pixel_rep + 1);
    return str;
}

char* AvxioToStrClass::get_source_sink_type_str(UINT8 type_id, char* str)
{
    return lookup(kSourceSinkType, type_id, "--", str);
}

char* AvxioToStrClass::get_copy_protect_str(UINT8 copy_protect, char* str)
{
    return lookup(kCopyProtect, copy_protect, "ND", str);
}

char* AvxioToStrClass::get_sync_str(UINT8 status, char* str)
{
    return lookup(kSync, status, "-------", str);
}

char* AvxioToStrClass::get_aspect_ratio_status_str(UINT8 aspect, char* str)
{
    return lookup(kAspectRatio, aspect, "Unknown", str);
}

char* AvxioToStrClass::get_display_mode_status_str(UINT8 disp_mode, char* str)
{
    return lookup(kDisplayMode, disp_mode, "???", str);
}

// A code outside 0 to 2 leaves the buffer untouched, unlike most members here; set it to a
// terminated text first.
char* AvxioToStrClass::get_cadence_str(UINT8 cadence_sts, char* str)
{
    return lookupOrKeep(kCadence, cadence_sts, str);
}

char* AvxioToStrClass::get_audio_coding_type_str(UINT8 audioCoding, UINT8 /*extension*/, char* str)
{
    return lookup(kAudioCoding, audioCoding, "ND", str);
}

char* AvxioToStrClass::get_hdmi_sample_rate_str(UINT8 sample_rate, char* str)
{
    return lookup(kSampleRate, sample_rate, "??", str);
}

char* AvxioToStrClass::get_sample_packet_str(UINT8 sample_pkt, char* str)
{
    return lookup(kSamplePacket, sample_pkt, "----", str);
}

char* AvxioToStrClass::get_audio_format_str(UINT8 audio_format, char* str)
{
    return lookup(kAudioFormat, audio_format, "----", str);
}

char* AvxioToStrClass::get_audio_layout_str(UINT8 audio_layout, char* str)
{
    return lookup(kAudioLayout, audio_layout, "-----", str);
}

char* AvxioToStrClass::get_audio_routing_str(UINT8 audio_routing, char* str)
{
    return lookup(kAudioRouting, audio_routing, "-----", str);
}

char* AvxioToStrClass::get_audio_aux_chan_cnt_str(UINT8 channel_cnt, char* str)
{
    // Zero has its own text; other values are shown plus one, so 1 reads "2". The sum is made as
    // an int and does not wrap: 255 reads "256", which still fits 4 bytes. "InStream" itself needs
    // 9.
    if (channel_cnt == 0) {
        return put(str, "InStream");
    }
    (void)std::snprintf(str, kNumberText, "%d", channel_cnt + 1);
    return str;
}

char* AvxioToStrClass::get_audio_error_str(UINT8 audio_error, char* str)
{
    return lookup(kAudioError, audio_error, "----", str);
}

char* AvxioToStrClass::get_master_clock_str(UINT8 master_clock, char* str)
{
    return lookup(kMasterClock, master_clock, "----", str);
}

char* AvxioToStrClass::get_unmute_delay_str(UINT8 unmute_delay, char* str)
{
    return lookup(kUnmuteDelay, unmute_delay, "----", str);
}

char* AvxioToStrClass::get_cs_format_str(UINT8 csFormat, char* str)
{
    return lookup(kCsFormat, csFormat, "ND", str);
}

char* AvxioToStrClass::get_cs_copyright_str(UINT8 csCopyright, char* str)
{
    return lookup(kCsCopyright, csCopyright, "ND", str);
}

char* AvxioToStrClass::get_cs_clockacc_str(UINT8 csClockAcc, char* str)
{
    return lookup(kCsClockAccuracy, csClockAcc, "ND", str);
}

char* AvxioToStrClass::get_cs_afs_str(UINT8 csAfs, char* str)
{
    return lookup(kCsAfs, csAfs, "ND", str);
}

char* AvxioToStrClass::get_cs_word_length_str(UINT8 csWordLength, char* str)
{
    return lookup(kCsWordLength, csWordLength, "ND", str);
}

char* AvxioToStrClass::get_cs_orig_afs_str(UINT8 csOrgiAfs, char* str)
{
    return lookup(kCsOrigAfs, csOrgiAfs, "ND", str);
}

// A mask of 0x05 reads "32 48 ", from bits 0 and 2. Bit 7 has no text and is ignored.
char* AvxioToStrClass::get_freq_bits_str(UINT8 freqMap, char* str)
{
    return bitTexts(kFreqBits, freqMap, str);
}

char* AvxioToStrClass::get_audio_bit_depth_bits_str(UINT8 bitDepthMap, char* str)
{
    return bitTexts(kBitDepthBits, bitDepthMap, str);
}

char* AvxioToStrClass::get_input_select_str(UINT8 input_sel, char* str)
{
    // Subtracting one less than the first code makes the numbering start at 1: code 9 reads
    // "HDMI:1 " and code 24 "HDMI:16". The number is padded on the right to two places, so each of
    // these texts has 7 characters and fills 8 bytes.
    if (input_sel >= kFirstHdmiInput && input_sel <= kLastHdmiInput) {
        (void)std::snprintf(str, 8, "HDMI:%-2d", input_sel - (kFirstHdmiInput - 1));
        return str;
    }
    return lookup(kInputSelect, input_sel, "??", str);
}

char* AvxioToStrClass::get_output_port_str(UINT8 port_num, char* str)
{
    return lookup(kOutputPort, port_num, "------", str);
}

char* AvxioToStrClass::get_output_sink_detect_str(UINT8 status, char* str)
{
    return lookup(kSinkDetect, status, "-------", str);
}

char* AvxioToStrClass::get_output_state_str(UINT8 status, char* str)
{
    return lookup(kOutputState, status, "-------", str);
}

char* AvxioToStrClass::get_hdcp_error_str(UINT8 error, char* str)
{
    return lookup(kHdcpError, error, "??", str);
}

char* AvxioToStrClass::get_repeater_function_str(UINT8 repeater_func, char* str)
{
    return lookup(kRepeaterFunction, repeater_func, "??", str);
}

// The longest texts, such as "PRIM_AUDIO_SEC_FOLLOW", need 22 bytes, more than those of the
// neighbouring members.
char* AvxioToStrClass::get_repeater_cfg_str(UINT8 cfg, char* str)
{
    return lookup(kRepeaterConfig, cfg, "-----", str);
}

char* AvxioToStrClass::get_power_mode_str(UINT8 power_mode, char* str)
{
    return lookup(kPowerMode, power_mode, "-----", str);
}

char* AvxioToStrClass::get_amp_power_state_str(UINT8 status, char* str)
{
    return lookup(kAmpPowerState, status, "--------", str);
}

// The enum value is converted to the unsigned code of the table. The longest texts, such as
// "STANDBY_to_ON", need 14 bytes.
char* AvxioToStrClass::get_avr_power_state_str(AvrPowerState_t powerState, char* str)
{
    return lookup(kAvrPowerState, powerState, "UNKNOWN", str);
}

char* AvxioToStrClass::get_input_eq_str(UINT8 status, char* str)
{
    return lookup(kInputEq, status, "??", str);
}

// A code above 12 leaves the buffer as it was, so it has to hold a terminated text before the
// call. The longest listed text, "All output devices", needs 19 bytes.
char* AvxioToStrClass::get_debug_mask_type_str(UINT8 status, char* str)
{
    return lookupOrKeep(kDebugMaskType, status, str);
}

char* AvxioToStrClass::get_sosd_mode_str(UINT8 sosd_mode, char* str)
{
    return lookup(kSosdMode, sosd_mode, "----", str);
}

char* AvxioToStrClass::get_earc_latency_str(UINT8 latency, char* str)
{
    // The special values must be looked up first, or 254 would read as a time. What remains is 0
    // to 250, and the longest result, such as "250msec", fills 8 bytes with its terminator.
    const char* text = find(kEarcLatencySpecial, latency);
    if (text != nullptr) {
        return put(str, text);
    }
    (void)std::snprintf(str, 8, "%dmsec", static_cast<int>(latency));
    return str;
}

char* AvxioToStrClass::get_earc_link_str(UINT8 link, char* str)
{
    return lookup(kEarcLink, link, "???", str);
}

char* AvxioToStrClass::get_earc_mode_str(UINT8 mode, char* str)
{
    return lookup(kEarcMode, mode, "???", str);
}
