// The audio and video status summaries: the QDM's stream status and the
// HDMI input's video status as console text and as controller-state
// messages, and the texts of rate codes and channel layouts.
#include "StatusSummary.h"

#include "EventTimer.h"
#include "Qdm.h"
#include "SysUi.h"
#include "avxioToStr.h"
#include "mso/msoStatus.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace {

using CodeText = StatusCodeText;

// The codes do not follow the order of the rates: 7 is 192 kHz while 8 is 64 kHz. They must be
// looked up by value and never compared to tell which rate is higher. A code without a row, such
// as 0 or 1, is shown as "------".
constexpr CodeText kRateTexts[] = {
    {2, "32 kHz"},
    {3, "44.1 kHz"},
    {4, "48 kHz"},
    {5, "88.2 kHz"},
    {6, "96 kHz"},
    {7, "192 kHz"},
    {8, "64 kHz"},
    {9, "128 kHz"},
    {10, "176.4 kHz"},
};

// The shift is unsigned so that bit 31, which the old layout uses, can be tested too. `n` must lie
// in 0 to 31.
bool bit(UINT32 mask, int n)
{
    return (mask & (1U << n)) != 0;
}

int countBits(UINT32 mask, std::span<const int> bits)
{
    int count = 0;
    for (const int n : bits) {
        count += bit(mask, n) ? 1 : 0;
    }
    return count;
}

// A stereo pair's bit counts two channels, else its single bit one.
int pairOrSingle(UINT32 mask, int pair, int single)
{
    // The pair bit wins when both are set, so bits 8 and 9 together still count two channels, not
    // three.
    if (bit(mask, pair)) {
        return 2;
    }
    return bit(mask, single) ? 1 : 0;
}

// The QDM models from this number on have the newer channel layout.
constexpr int kNewLayoutModel = 8900;

// A layout as it is printed, mains.subs.heights plus a letter. A modifier of '\0' means no letter,
// and heightModifier() may replace one that oldLayout() chose.
struct Layout {
    int mains = 0;
    int subs = 0;
    int heights = 0;
    char modifier = '\0';
};

// Bits 3, 12 and 13. Bit 3 belongs to the subs only in the new layout; the old layout counts it as
// a height.
constexpr UINT32 kSubMask = 0x3008;
constexpr UINT32 kSub1 = 0x1000;
constexpr UINT32 kSub2 = 0x2000;
// Bits 0 to 17 all set. A larger mask holds bits that newLayout() does not count, and
// getAudioFormatString() says so in its text.
constexpr UINT32 kLargestNewMask = 0x3FFFF;

// Counts channels by the newer bit assignment, in which bits 4 and 5 are heights while the old
// layout has them as mains. For example 0x1FF7 has bits 0 to 2 and both pairs (3 + 2 + 2 = 7
// mains), bit 12 (1 sub) and bits 4 to 7 (4 heights), which prints as 7.1.4.
Layout newLayout(UINT32 m)
{
    static constexpr int kMains[] = {0, 1, 2, 16, 17};
    static constexpr int kHeights[] = {4, 5, 6, 7, 14, 15};
    Layout l;
    l.mains = countBits(m, kMains) + pairOrSingle(m, 9, 8) + pairOrSingle(m, 11, 10);
    l.heights = countBits(m, kHeights);
    const UINT32 subs = m & kSubMask;
    // The sub bits are matched as a value, not counted: bit 12 alone gives 1, bit 13 alone gives
    // 2, and any other mix, such as 0x3000, gives 3.
    l.subs = subs == 0 ? 0 : (subs == kSub1 ? 1 : (subs == kSub2 ? 2 : 3));
    return l;
}

// Counts channels by the older bit assignment, where bits 24, 25 and 28 to 31 change group with
// other bits or with the event flags. For example 0xC00DFF7 gives 9 mains (bits 0, 1, 2, 4, 5 and
// two pairs), 1 sub (bit 12) and 6 heights (bits 6, 7, 14, 15, 26, 27), so 9.1.6.
Layout oldLayout(UINT32 m, UINT16 flags)
{
    static constexpr int kMains[] = {0, 1, 2, 4, 5, 16, 17, 18, 19, 23};
    static constexpr int kHeights[] = {3, 6, 7, 14, 15, 20, 21, 22, 26, 27};
    static constexpr int kSubs[] = {12, 13};
    Layout l;
    l.mains = countBits(m, kMains) + pairOrSingle(m, 9, 8) + pairOrSingle(m, 11, 10);
    l.heights = countBits(m, kHeights);
    l.subs = countBits(m, kSubs);
    // Bit 28 depends on bit 29: both together are two mains, bit 29 alone is one main, and bit 28
    // alone is one height.
    if (bit(m, 29)) {
        l.mains += 1 + (bit(m, 28) ? 1 : 0);
    } else if (bit(m, 28)) {
        ++l.heights;
    }
    // With the flag, bits 24 and 25 are both mains. Without it, bit 25 is a sub and bit 24 a
    // height, so the same mask can give two different layouts.
    if ((flags & EVENT_FLAGS_CENTER_SURROUND_19_CHAN_ACTIVE) != 0) {
        l.mains += (bit(m, 25) ? 1 : 0) + (bit(m, 24) ? 1 : 0);
    } else {
        l.subs += bit(m, 25) ? 1 : 0;
        l.heights += bit(m, 24) ? 1 : 0;
    }
    const int screen = (bit(m, 30) ? 1 : 0) + (bit(m, 31) ? 1 : 0);
    ((flags & EVENT_FLAGS_SCREEN_15_CHAN_ACTIVE) != 0 ? l.mains : l.subs) += screen;
    // The letters depend on the final count of mains, so this must stay below all the additions
    // above. For example 0x1337 has 7 mains with bit 4 set and reads 7.1.0w.
    if (l.mains < 9 && bit(m, 4)) {
        l.modifier = 'w';
    }
    // Tested after 'w' so that 'a' replaces it when both apply.
    if (l.mains < 13 && bit(m, 24)) {
        l.modifier = 'a';
    }
    return l;
}

// The letter for where the height speakers sit, in the order tried.
struct HeightPair {
    int first;
    int second;
    char modifier;
};
// The first matching row wins, so a mask with bits 3, 20 and 26 gets 'h' and not '/'. With four
// heights, bits 3, 20, 21 and 22 give 'h', while bits 3, 22, 26 and 27 give '/'.
constexpr HeightPair kHeightPairs[] = {{3, 20, 'h'}, {14, 20, '\\'}, {3, 26, '/'}};
constexpr HeightPair kMiddlePairs[] = {{3, 6, 'm'}, {14, 6, 'm'}};

// Sets the letter from the height bits and needs l.heights already counted. When nothing matches,
// the letter that the layout function chose stays. Layouts with fewer than four heights, other
// than two, or with more than six are left alone.
void heightModifier(UINT32 m, UINT16 flags, Layout& l)
{
    // Two heights are told apart by a single bit, 14 before 3, and return before the CVH flag is
    // looked at.
    if (l.heights == 2) {
        if (bit(m, 14)) {
            l.modifier = 't';
        } else if (bit(m, 3)) {
            l.modifier = 'h';
        }
        return;
    }
    if (l.heights < 4 || l.heights > 6) {
        return;
    }
    const auto first = [m](std::span<const HeightPair> pairs) -> char {
        for (const HeightPair& p : pairs) {
            if (bit(m, p.first) && bit(m, p.second)) {
                return p.modifier;
            }
        }
        return '\0';
    };
    char found = first(kHeightPairs);
    // The middle pairs are tried only for exactly four heights, because with five or six bit 6 can
    // be set alongside front and rear heights and would not tell the layouts apart.
    if (found == '\0' && l.heights == 4) {
        found = first(kMiddlePairs);
    }
    if (found != '\0') {
        l.modifier = found;
    }
    // Runs last because it depends on whether a letter was found: 'a' replaces an existing letter,
    // 'A' stands where there was none.
    if ((flags & EVENT_FLAGS_TS_CVH_ACTIVE) != 0) {
        l.modifier = l.modifier != '\0' ? 'a' : 'A';
    }
}


// The activity value of a stable stream. It is compared as a whole byte, so any other value counts
// as transient.
constexpr UINT8 kStable = 15;
// Listening formats that are not published; displayStableAudioStatus() asks for the status again
// instead.
constexpr UINT32 kUntrustedFormats[] = {0xFAFF, 0xDAFF};
constexpr UINT32 kStatusRetryMs = 2000;

// The texts of the stream types: the console summary's and the controller
// state's.
struct StreamTypeRow {
    int code;
    StreamTypeTexts texts;
};
// A DTS code added here must also fall within isDtsStreamType(), or its dialog control and DTS:X
// notes are not printed.
constexpr StreamTypeRow kStreamTypes[] = {
    {0, {"unknown", "unknown"}},
    {1, {"none", "none"}},
    {8, {"PCM", "PCM"}},
    {10, {"Dolby AC3", "Dolby Digital"}},
    {11, {"DTS", "DTS"}},
    {14, {"DTS12", "DTS12"}},
    {15, {"DTS13", "DTS13"}},
    {16, {"DTS14", "DTS14"}},
    {17, {"DTS16", "DTS16"}},
    {24, {"DTS HD", "DTS-HD"}},
    {33, {"DTS Legacy", "DTS Legacy"}},
    {34, {"DTS Matrix", "DTS Matrix"}},
    {35, {"DTS Discrete", "DTS Discrete"}},
    {36, {"DTS 9624", "DTS 9624"}},
    {37, {"DTS 8 channel discrete", "DTS 8 channel discrete"}},
    {38, {"DTS HiRes", "DTS HiRes"}},
    {39, {"DTS MA", "DTS MA"}},
    {40, {"DTS Low Bit Rate", "DTS Low Bit Rate"}},
    {41, {"DTS Lossless", "DTS Lossless"}},
    {42, {"DTS:X", "DTS:X"}},
    {43, {"DTS:X MA", "DTS:X MA"}},
    {44, {"DTS Game", "DTS: Game"}},
    {48, {"Dolby MAT/PCM", "Dolby MAT/PCM"}},
    {49, {"Dolby MAT/PCM", "Dolby MAT/PCM"}},
};
constexpr StreamTypeTexts kUnknownStreamType = {"Unknown", "unknown"};

// The Dolby streams that may carry objects, by the Atmos and
// decoded-as-legacy flags.
struct AtmosStreamRow {
    int code;
    StreamTypeTexts legacy;
    StreamTypeTexts atmos;
    StreamTypeTexts atmosAsLegacy;
};
// Codes 23 and 25 have no row in kStreamTypes because their text depends on the stream's flags as
// well as its code.
constexpr AtmosStreamRow kAtmosStreams[] = {
    {23, {"Dolby Digital Plus (Legacy)", "Dolby Digital Plus"},
        {"Dolby Digital Plus (ATMOS)", "Dolby Digital Plus (ATMOS)"},
        {"Dolby Digital Plus (ATMOS, decoded as  legacy)", "Dolby Digital Plus (ATMOS, decoded as legacy)"}},
    {25, {"Dolby TrueHD (Legacy)", "Dolby TrueHD"}, {"Dolby TrueHD (ATMOS)", "Dolby TrueHD (ATMOS)"},
        {"Dolby TrueHD (ATMOS decoded as legacy)", "Dolby TrueHD (ATMOS, decoded as legacy)"}},
};

// The notes a stable stream's type line carries, in order.
struct FlagNote {
    bool second; // a bit of flags2 rather than flags
    // A mask to be ANDed with the flags, not a bit position as the function bit() takes.
    UINT8 bit;
    const char* text;
};
constexpr FlagNote kTypeNotes[] = {
    {false, STREAM_INFO_FLAGS_AURO3D_ENCODED, " : Auro3D"},
    {true, STREAM_INFO_FLAGS2_HEADPHONE_ENCODED, " : LhRh"},
    {true, STREAM_INFO_FLAGS2_MATRIX_ENCODED, " : LtRt"},
    {true, STREAM_INFO_FLAGS2_DDEX_ENCODED, " : DDEX"},
    {true, STREAM_INFO_FLAGS2_DRC_ENCODED, " : DRC"},
};

// The upmixer's modes as 22-character texts.
constexpr CodeText kUpmixTexts[] = {
    {0, "None.                 "},
    {3, "None.                 "},
    {2, "MultiChannel Stereo.  "},
    {14, "MultiChannel Stereo.  "},
    {4, "MultiChannel Mono.    "},
    {15, "MultiChannel Mono.    "},
    {22, "Dolby Surround.       "},
    {29, "Dolby Surround.       "},
    {23, "DTS Neural:X.         "},
    {30, "DTS Neural:X.         "},
    {25, "Native.               "},
    {26, "Native Dolby.         "},
    {27, "Native DTS.           "},
    {28, "Wide Synth.           "},
    {31, "Native Dolby ATMOS.   "},
    {32, "Native DTS:X.         "},
    {33, "AuroMatic upmixed.    "},
};
// Kept out of the table because its text depends on the Auro3D flag.
constexpr int kUpmixAuro = 24;

// Copies as much of `text` as the field holds, always terminated.
template<size_t N> void copyText(char (&field)[N], const char* text)
{
    // Leaves room for the terminator, so a longer text is cut to N - 1 characters. `text` must not
    // be null.
    const size_t n = strnlen(text, N - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

void rawDump(const streamInfo_t& s)
{
    // The flags are read through this one union member whatever the stream type, as the summaries
    // below do too.
    const auto& u = s.u.dtsLegacySI;
    qelTrace(qelTrace_CONTROL, "\033[35m  strm 0x%02x.  iRate 0x%02x.  oRate 0x%02x.  act 0x%02x.\n",
        static_cast<UINT8>(s.streamType), s.inputSampleRate, s.outputSampleRate, static_cast<UINT8>(s.activity));
    qelTrace(qelTrace_CONTROL, "  DPF 0x%08x.  ELF 0x%08x.  Active %d.  Upmix %d.\n", s.decProgramFormat,
        s.encListeningFormat, u.activeImage, u.upmixer);
    qelTrace(qelTrace_CONTROL, "  flags 0x%02x.  flags2 0x%02x.  comp 0x%02x.\n\n", u.flags, u.flags2,
        static_cast<UINT8>(u.analogCompHalfDb));
    qelTrace(qelTrace_CONTROL, "\033[0m");
}

} // namespace

// Returns the text of the first row with this code. `otherwise` comes back untouched and may be
// null, which lets a caller tell a missing code from a known one.
const char* statusText(std::span<const StatusCodeText> table, int code, const char* otherwise)
{
    for (const StatusCodeText& row : table) {
        if (row.code == code) {
            return row.text;
        }
    }
    return otherwise;
}

StreamTypeTexts streamTypeTexts(int type, UINT8 flags)
{
    for (const AtmosStreamRow& a : kAtmosStreams) {
        if (a.code == type) {
            // The "can't decode" flag matters only together with the Atmos flag. Without Atmos the
            // plain legacy text is used whatever the other flag says.
            if ((flags & STREAM_INFO_FLAGS_DA_ATMOS) == 0) {
                return a.legacy;
            }
            return (flags & STREAM_INFO_FLAGS_DD_CANT_DECODE_ATMOS) != 0 ? a.atmosAsLegacy : a.atmos;
        }
    }
    for (const StreamTypeRow& row : kStreamTypes) {
        if (row.code == type) {
            return row.texts;
        }
    }
    return kUnknownStreamType;
}

bool isDtsStreamType(int type)
{
    return type == 11 || (type >= 14 && type <= 17) || type == 24 || (type >= 33 && type <= 44);
}

// `str` must hold AUDIO_FORMAT_STRING_SIZE characters. It is also the return value, so the call
// can stand among a trace's arguments, but two such calls in one trace need separate buffers.
char* getAudioSampleRateString(UINT8 rate, char* str)
{
    std::snprintf(str, AUDIO_FORMAT_STRING_SIZE, "%s", statusText(kRateTexts, rate, "------"));
    return str;
}

// Turns a channel mask into text such as "7.1.4/", choosing the bit assignment by the QDM's model
// number. `str` must hold AUDIO_FORMAT_STRING_SIZE characters and is returned.
char* getAudioFormatString(UINT32 format, UINT16 eventFlags, char* str)
{
    const bool newLayout_ = gQdmVersion >= kNewLayoutModel;
    Layout l = newLayout_ ? newLayout(format) : oldLayout(format, eventFlags);
    // Bits above 17 have no place in the new layout, so the text gives the counts of the known
    // bits and a note, without a letter.
    if (newLayout_ && (bit(format, 31) || format > kLargestNewMask)) {
        std::snprintf(str, AUDIO_FORMAT_STRING_SIZE, "%d.%d.%d with high bits set.", l.mains, l.subs, l.heights);
        return str;
    }
    heightModifier(format, eventFlags, l);
    // Only the exact 9.1.6 count is renamed; an object stream with any other layout keeps its
    // numbers.
    if ((eventFlags & EVENT_FLAGS_OBJECT_AUDIO) != 0 && l.mains == 9 && l.subs == 1 && l.heights == 6) {
        std::snprintf(str, AUDIO_FORMAT_STRING_SIZE, "Object Audio");
        return str;
    }
    const char letter[2] = {l.modifier, '\0'};
    std::snprintf(str, AUDIO_FORMAT_STRING_SIZE, "%d.%d.%d%s", l.mains, l.subs, l.heights, letter);
    return str;
}

// Compares only some of the fields. A change in the source type, pixel repetition, copy
// protection, HDCP type, detailed colour space or HDR descriptor alone does not count, although
// the summary prints them.
bool SysUiClass::isVideoStatusChanged(const AVXIO_VideoInputInfo_s& o, const AVXIO_VideoInputInfo_s& n)
{
    return o.sync != n.sync || o.timing != n.timing || o.video_mode != n.video_mode || o.color_space != n.color_space
        || o.color_depth != n.color_depth || o.hdmi_video_3d_struct != n.hdmi_video_3d_struct || o.hdr != n.hdr
        || o.vres != n.vres || o.hres != n.hres || o.frame_rate != n.frame_rate || o.interlaced != n.interlaced;
}

// The common end of an audio summary: it prints the closing line, passes on the decoding state
// and, when nothing is decoded, enables the timer that clears the published status. It does not
// disable that timer when decoding; displayStableAudioStatus() does so once it has published a
// format.
void SysUiClass::closeAudioSummary(const char* closing, bool decoding)
{
    qelTrace(qelTrace_CONSOLE, "%s", closing);
    _avCtrl->setQdmDecodingActive(decoding);
    if (!decoding) {
        enableAudioMsoStatusClearTimer();
    }
}

// Checks the stream in steps and stops at the first that fails: HDMI audio present and unmuted, a
// known type and rate, a supported decoder, a stable stream. Only a stream that passes them all
// reaches displayStableAudioStatus(), where the status is published.
void SysUiClass::displaySysAudioStatusSummary(streamInfo_t* pStreamInfo)
{
    const streamInfo_t& s = *pStreamInfo;
    const auto& u = s.u.dtsLegacySI;
    if (AvCtrlClass::isAudioFromHdmiSubsystem(_avCtrl->getAudioInput())) {
        AVXIO_AudioInputInfo_s hdmi {};
        (void)_avCtrl->getHdmiAudioInputStatus(0, hdmi); // a copy: always 0
        // This exit prints nothing and leaves the decoding state as it was, unlike the later ones,
        // which go through closeAudioSummary().
        if (hdmi.audio_present == 0 || _avCtrl->isHdmiAudioHwMuteAsserted()) {
            enableAudioMsoStatusClearTimer();
            return;
        }
    }
    const int type = static_cast<UINT8>(s.streamType);
    if (type == 0 || s.inputSampleRate == 0) {
        qelTrace(qelTrace_CONSOLE, "\r\nAudio status:\r\n");
        qelTrace(qelTrace_CONSOLE, "  No valid input. (type: %d, rate %d).\r\n", type, s.inputSampleRate);
        rawDump(s);
        closeAudioSummary("\033[35mQDM NOT decoding(no stream)\033[0m\n\r", false);
        return;
    }
    const bool stable = static_cast<UINT8>(s.activity) == kStable;
    qelTrace(qelTrace_CONSOLE, stable ? "\r\nAudio status (stable):\r\n" : "\r\nAudio status (transient):\r\n");
    qelTrace(qelTrace_CONSOLE, "  Stream type          :       %02x:   %s", type, streamTypeTexts(type, u.flags).summary);
    if (stable) {
        for (const FlagNote& n : kTypeNotes) {
            if (((n.second ? u.flags2 : u.flags) & n.bit) != 0) {
                qelTrace(qelTrace_CONSOLE, "%s", n.text);
            }
        }
    }
    qelTrace(qelTrace_CONSOLE, ".\r\n");
    // Tested before stability, so an unsupported stream is reported as such even while it is still
    // transient.
    if ((u.flags & STREAM_INFO_FLAGS_NOT_SUPPORTED) != 0) {
        qelTrace(qelTrace_CONSOLE, "\033[31m  Decoder not supported.  Check EDID.\033[0m\r\n");
        qelTrace(qelTrace_CONSOLE, "\n");
        closeAudioSummary("\033[35mQDM NOT decoding(not supported)\033[0m\n\r", false);
        return;
    }
    char text[AUDIO_FORMAT_STRING_SIZE];
    qelTrace(qelTrace_CONSOLE, "  Input sample rate    :       %02x:   %s\r\n", s.inputSampleRate,
        getAudioSampleRateString(s.inputSampleRate, text));
    if (!stable) {
        qelTrace(qelTrace_CONSOLE, "\n");
        rawDump(s);
        closeAudioSummary("\033[35mQDM NOT decoding(not stable)\033[0m\n\r", false);
        return;
    }
    displayStableAudioStatus(s);
}

// Publishes and prints the status of a stable stream. A rejected listening format only holds back
// publishing: the console summary and the decoding state still follow from the stream.
void SysUiClass::displayStableAudioStatus(const streamInfo_t& s)
{
    const auto& u = s.u.dtsLegacySI;
    bool trusted = true;
    for (const UINT32 untrusted : kUntrustedFormats) {
        trusted = trusted && s.encListeningFormat != untrusted;
    }
    if (trusted) {
        (void)sendMsoStatus(&s); // always 0
        // A fresh status has just been sent, so a clear still pending from an earlier failure must
        // not wipe it.
        disableAudioMsoStatusClearTimer();
    } else {
        qelTrace(qelTrace_ERROR, "Rejecting encListeningFormat 0x%x\n", s.encListeningFormat);
        enableAudioMsoStatusClearTimer();
        // Drops a retry that is still waiting, so that a run of rejected statuses does not fill
        // the timer table with one entry each.
        _pEventTimer->unregisterTimeout(AppEvent_GET_QDM_STATUS, APP_EVENT_ANY_DEVICE, 0);
        // A full timer table loses the retry; the module's next status
        // message brings the summary again.
        (void)_pEventTimer->registerTimeout(kStatusRetryMs, AppEvent_GET_QDM_STATUS, 0, 0, nullptr);
    }
    char text[AUDIO_FORMAT_STRING_SIZE];
    qelTrace(qelTrace_CONSOLE, "  Output sample rate   :       %02x:   %s\r\n", s.outputSampleRate,
        getAudioSampleRateString(s.outputSampleRate, text));
    const char* matrix = "";
    // DD EX takes precedence when both flags are set, so only one note is printed.
    if ((u.flags2 & STREAM_INFO_FLAGS2_DDEX_ENCODED) != 0) {
        matrix = "DD EX";
    } else if ((u.flags2 & STREAM_INFO_FLAGS2_MATRIX_ENCODED) != 0) {
        matrix = "Lt/Rt";
    }
    // The object flag is passed unconditionally, so a 9.1.6 program format always reads "Object
    // Audio". The other event flags are clear here, so the old layout counts bits 30 and 31 as
    // subs.
    qelTrace(qelTrace_CONSOLE, "  Program format       : %08x:   %s %s\r\n", s.decProgramFormat,
        getAudioFormatString(s.decProgramFormat, EVENT_FLAGS_OBJECT_AUDIO, text), matrix);
    // The event flags are one 16-bit word with flags2 as the high byte: flags2 0x01 and flags 0x80
    // make 0x0180. Here they decide how the layout's shared bits are counted.
    qelTrace(qelTrace_CONSOLE, "  Listening format     : %08x:   %s\r\n", s.encListeningFormat,
        getAudioFormatString(s.encListeningFormat, static_cast<UINT16>(u.flags2 << 8 | u.flags), text));
    char upmix[64];
    // Null marks a mode without a row, so that its number can be printed instead.
    const char* mode = statusText(kUpmixTexts, u.upmixer, nullptr);
    if (u.upmixer == kUpmixAuro) {
        mode = (u.flags & STREAM_INFO_FLAGS_AURO3D_ENCODED) != 0 ? "Auro3D decoded.       " : "AuroMatic.            ";
    }
    if (mode != nullptr) {
        std::snprintf(upmix, sizeof upmix, "  Upmix: %s", mode);
    } else {
        std::snprintf(upmix, sizeof upmix, "  Upmix: Unrecognized %d.     ", u.upmixer);
    }
    qelTrace(qelTrace_CONSOLE, "%s", upmix);
    qelTrace(qelTrace_CONSOLE, "      Decoder: %d.\n\r", u.activeImage);
    // Bypass is tested first, so a filter flagged both active and bypassed is shown as bypassed.
    if ((u.flags2 & STREAM_INFO_FLAGS2_SOREL_FILTER_BYPASS) != 0) {
        qelTrace(qelTrace_CONSOLE, "    Sorel compensation filter is bypassed.\r\n");
    } else if ((u.flags2 & STREAM_INFO_FLAGS2_SOREL_FILTER_ACTIVE) != 0) {
        qelTrace(qelTrace_CONSOLE, "    Sorel compensation filter is active.\r\n");
    }
    // The field counts half decibels: 3 prints as 1.5 dB.
    if (u.analogCompHalfDb != 0) {
        qelTrace(qelTrace_CONSOLE, "    DTS Required analog compensation: %2.1f dB.\r\n",
            static_cast<double>(u.analogCompHalfDb) * 0.5);
    }
    const int type = static_cast<UINT8>(s.streamType);
    if (isDtsStreamType(type)) {
        if ((u.flags & STREAM_INFO_FLAGS_DTS_DIALOG_CONTROL_AVAILABLE) != 0) {
            qelTrace(qelTrace_CONSOLE, "    DTS:X Dialog control is available.\r\n");
        }
        if ((u.flags & STREAM_INFO_FLAGS_DTS_CANT_DECODE_X) != 0) {
            qelTrace(qelTrace_CONSOLE,
                "    Legacy DTS decoder reports DTS:X is available but not being decoded.\r\n");
        }
    }
    qelTrace(qelTrace_CONSOLE, "\r\n");
    rawDump(s);
    // For type 1 this enables the clear timer again, even if an accepted format disabled it above,
    // so the status just published does not stay.
    if (type == 0 || type == 1) {
        closeAudioSummary(
            type == 0 ? "\033[35mQDM NOT decoding(U)\033[0m\n\r" : "\033[35mQDM NOT decoding(N)\033[0m\n\r", false);
        return;
    }
    closeAudioSummary("\033[35mQDM decoding\033[0m\n\r", true);
}

// Builds two results from one status: a console line with every detail and a record with the
// shorter texts for the controller state. A null argument makes it read the status of the input
// itself.
void SysUiClass::displaySysVideoStatusSummary(AVXIO_VideoInputInfo_s* pVideoStatus)
{
    AVXIO_VideoInputInfo_s read {};
    if (pVideoStatus == nullptr) {
        (void)_avCtrl->getHdmiVideoInputStatus(0, read); // a failed read summarises what it got
        pVideoStatus = &read;
    }
    const AVXIO_VideoInputInfo_s& v = *pVideoStatus;
    AvxioToStrClass texts;
    // Scratch space shared by all the text helpers. Each result is copied into `line` or the
    // record before the next call, which may overwrite it.
    char t[48];
    std::string line = std::string("  Video Status: ") + texts.get_sync_str(v.sync, t) + " ";
    const auto withNumber = [](const char* text, int number) {
        return std::string(text) + ":" + std::to_string(number) + " ";
    };
    // Zeroed here, so width and height stay 0 when there is no sync.
    videoStatus_t record {};
    if (v.sync == 1 || v.sync == 2) {
        line += std::string(texts.get_source_sink_type_str(v.source_type, t)) + " ";
        // A known timing without a measured width is shown by the timing's name. Otherwise the
        // numbers are printed, for example "1920x1080p60Hz".
        if (v.timing != 0 && v.hres == 0) {
            line += std::string(texts.get_video_tmg_str(v.timing, t)) + ": ";
        } else {
            std::snprintf(t, sizeof t, "%dx%d%c%dHz ", v.hres, v.vres, v.interlaced != 0 ? 'i' : 'p', v.frame_rate);
            line += t;
        }
        line += std::string(texts.get_hdmi_video_3d_struct(v.hdmi_video_3d_struct, 0, t)) + " ";
        line += std::string(texts.get_pixel_rep_status_str(v.repetition, t)) + " ";
        line += withNumber(texts.get_copy_protect_str(v.copy_protect, t), v.hdcp_type);
        line += std::string(texts.get_video_mode_str(v.video_mode, t)) + " ";
        line += std::string(texts.get_color_space_detail_str(v.color_space_dtl, t)) + " ";
        line += std::string(texts.get_color_depth_str(v.color_depth, t)) + " ";
        line += withNumber(texts.get_high_dyn_rng_str(v.hdr, t), v.hdr_desc);

        record.height = v.vres;
        record.width = v.hres;
        copyText(record.videoResolution,
            texts.get_cons_video_tmg_str(v.timing, v.hres, v.vres, v.interlaced, v.frame_rate, t));
        copyText(record.colorSpace, texts.get_cons_color_space_str(v.color_space, t));
        const std::string depth = texts.get_cons_color_depth_str(v.color_depth, v.video_mode, t);
        // An unknown depth stays empty rather than becoming a bare "bpc".
        copyText(record.bitDepth, (depth.empty() ? depth : depth + "bpc").c_str());
        copyText(record.videoMode, texts.get_cons_video_mode_str(v.video_mode, t));
        copyText(record.HDRstatus, texts.get_cons_high_dyn_rng_str(v.hdr, t));
        copyText(record.Video3D, texts.get_cons_hdmi_video_3d_struct(v.hdmi_video_3d_struct, t));
        // The scan letter comes first here, as in "p60Hz" or "i50Hz".
        std::snprintf(record.frameRate, sizeof record.frameRate, "%c%dHz", v.interlaced != 0 ? 'i' : 'p',
            v.frame_rate);
        // Must follow the copies above, which would fill these fields again. Only the record is
        // blanked; the console line already holds its colour space, mode and depth.
        if (texts.isDolbyVision(v.hdr)) {
            record.colorSpace[0] = '\0';
            record.videoMode[0] = '\0';
            record.bitDepth[0] = '\0';
        }
    } else {
        copyText(record.videoResolution, "---");
        copyText(record.colorSpace, "---");
        copyText(record.videoMode, "--");
        copyText(record.bitDepth, "--");
        copyText(record.HDRstatus, "--");
        copyText(record.Video3D, "--");
        copyText(record.frameRate, "---");
    }
    (void)sendMsoVideoStatus(&record); // always 0
    qelTrace(qelTrace_SYSTEM, "%s\n", line.c_str());
}
