// The VRX service menus' EDID configuration menu: a main page and five
// sub-pages that compose, in memory, the parsed EDID the module presents
// for one processing path, the example and video-timing loaders (also used
// by the demonstration start-up), and the two ways of sending it: the
// parsed record at once, or field by field for older module software.
#include "MainApp.h"
#include "MenuWords.h"

#include "qelTrace.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

using namespace vazmenu;

namespace {

// Stamped into the record whenever the menu is drawn and by the full example loader. It goes with
// the layout of AVXIO_EDID_HostData_s, so the two have to change together.
constexpr UINT8 kStructureVersion = 4;
// Processing paths are addressed as ports counted from 128: path 0 is port 128 and path 1 is port
// 129.
constexpr UINT8 kProcPathPortBase = 128;
// One bit per video timing code, so the bitmap's size in bytes sets the first code that no longer
// fits. The highest code in the tables below is 291, which lands in byte 36 and therefore needs a
// bitmap of at least 37 bytes.
constexpr UINT16 kVideoTmgCodes = AVXIO_EDID_VBLK_SIZE * 8;
// Releases below this number get the record field by field from sendLegacy; this one and later
// ones get it in one call.
constexpr UINT8 kParsedEdidFirstRelease = 46;
// The record keeps the year of manufacture as an offset from 1990 in one byte, so 2016 is stored
// as 26.
constexpr long long kYearBase = 1990;
// Limits on typed text, checked before the copy, so a longer word is refused rather than cut
// short.
constexpr std::size_t kNameMax = 13;
constexpr std::size_t kPnpIdMax = 3;

// data_valid bits.
constexpr UINT16 kValid = 0x0001;
// The "use" commands of the sub-pages switch these bits. A group's values stay in the record while
// its bit is off, so a group can be switched off and on again without typing its settings anew.
constexpr UINT16 kValidVideo = 0x0002;
constexpr UINT16 kValidAudio = 0x0004;
constexpr UINT16 kValidDeepColor = 0x0008;
constexpr UINT16 kAllowUnknownDv = 0x0010;
constexpr UINT16 kRemoveForumBlock = 0x0100;
constexpr UINT16 kValidColorimetry = 0x0200;
constexpr UINT16 kValidStaticHdr = 0x0400;
constexpr UINT16 kRemoveDv = 0x0800;
// hdmi_vsdb_support, hdmi_forum_vsdb_support and misc_support bits.
constexpr UINT8 kVsdb = 0x01;
// The same position in the Forum byte is not used here; 3D support lives in hdmi_vsdb_support
// alone.
constexpr UINT8 kVsdb3d = 0x20;
// Bits for 30, 36 and 48 bit colour, then YCbCr 4:4:4, in the order of the set30bit, set36bit,
// set48bit and sety444 commands.
constexpr UINT8 kVsdbDeepColors = 0x02 | 0x04 | 0x08 | 0x10;
// The 4:2:0 depths use the same three values as the bits above but sit in hdmi_forum_vsdb_support,
// so a mask must be paired with its own field.
constexpr UINT8 kForumDeepColors = 0x02 | 0x04 | 0x08;
constexpr UINT8 kBasicAudio = 0x01;
// Two bits that are set and cleared together by the ycbcr command and the video loader.
constexpr UINT8 kYcbcr = 0x02 | 0x04;
// With the top bit set, a typed map is remembered locally but not sent to the module. The
// combination flags follow the same rule with bit 31.
constexpr UINT16 kForumMapUnset = 0x8000;
constexpr UINT32 kComboFlagsUnset = 0x80000000;

using Descriptor = AVXIO_EDID_AudioDescriptor_s;

// Members run format, channel count, sample rate bits, misc byte, so the first row is two-channel
// PCM. The second and third example loaders take the first three rows and the first row of this
// table, so reordering it changes what they present.
constexpr Descriptor kFullExampleAudio[] = {{1, 2, 0x1F, 0x07}, {1, 8, 0x1F, 0x07}, {2, 6, 0x07, 0x50},
    {7, 6, 0x1E, 0xC0}, {7, 8, 0x06, 0xC0}, {6, 6, 0x1F, 0xC0}, {10, 8, 0x07, 0x00}, {12, 8, 0x7F, 0x00},
    {11, 8, 0x7F, 0x01}};
constexpr Descriptor kAudioExample[] = {{1, 2, 0x7F, 0x07}, {1, 8, 0x7F, 0x07}, {2, 6, 0x07, 0x50},
    {7, 6, 0x1E, 0xC0}, {7, 8, 0x06, 0xC0}, {6, 6, 0x1F, 0xC0}, {10, 8, 0x07, 0x00}, {12, 8, 0x7F, 0x00}};
// Appended after the eight rows of kAudioExample when extended audio is asked for, which fills 17
// descriptor slots in all. The closing row equals kAudioExampleLast, so both variants end on the
// same descriptor.
constexpr Descriptor kAudioExampleExtended[] = {{20, 8, 0x1E, 0x06}, {21, 6, 0x1F, 0x02}, {22, 3, 0x0F, 0x04},
    {24, 8, 0x1E, 0x07}, {26, 6, 0x06, 0x02}, {27, 1, 0x7F, 0x01}, {28, 1, 0x56, 0x07}, {29, 9, 0x7F, 0x07},
    {11, 8, 0x7F, 0x01}};
constexpr Descriptor kAudioExampleLast = {11, 8, 0x7F, 0x01};

// The value is written unchanged into the descriptor's format byte by the desc command.
constexpr NamedValue kDescFormats[] = {{"pcm", 1}, {"ac3", 2}, {"mp3", 4}, {"aac", 6}, {"dts", 7}, {"dsd", 9},
    {"dolbyplus", 10}, {"dtshd", 11}, {"dolbythd", 12}};

// A ready-made descriptor behind one word, for the sdesc command: "sdesc 1 pcm2ch" stores the same
// four bytes as "desc 1 pcm 2 0x07 0x07".
struct SimpleDescriptor {
    const char* word;
    Descriptor bytes;
};
constexpr SimpleDescriptor kSimpleDescriptors[] = {
    {"pcm2ch", {1, 2, 0x07, 0x07}}, {"pcm6ch", {1, 6, 0x1F, 0x07}}, {"pcm8ch", {1, 8, 0x1F, 0x07}},
    {"ac3", {2, 6, 0x07, 0x50}}, {"mp3", {4, 6, 0x07, 0x50}}, {"aac", {6, 6, 0x1F, 0xC0}},
    {"dts", {7, 6, 0x1E, 0xC0}}, {"dolbyplus", {10, 8, 0x07, 0x00}}, {"dtshd", {11, 8, 0x7F, 0x01}},
    {"dolbythd", {12, 8, 0x7F, 0x00}},
};

// A run of timing codes with both ends included; a single code has first equal to last.
struct TimingRange {
    UINT16 first;
    UINT16 last;
};
// The sets do not overlap, so loading one leaves the bits of another untouched. This one holds ten
// codes: 1 to 7, 16, 32 and 34.
constexpr TimingRange kStd60Hz[] = {{1, 7}, {16, 16}, {32, 32}, {34, 34}};
constexpr TimingRange kStd50Hz[] = {{17, 22}, {31, 31}, {33, 33}};
constexpr TimingRange kStd60Hz3d[] = {{256, 261}, {264, 265}, {268, 269}, {274, 274}, {276, 276}};
constexpr TimingRange kStd50Hz3d[] = {{262, 263}, {266, 267}, {270, 273}, {275, 275}};
constexpr TimingRange kStd60Hz4k[] = {{192, 192}, {194, 194}, {196, 197}, {201, 201}};
constexpr TimingRange kStd50Hz4k[] = {{193, 193}, {195, 195}, {200, 200}};
// These are the highest codes in the sets, 288 to 291 across the two 4:2:0 tables, and so the
// first to be dropped if the timing bitmap were made shorter.
constexpr TimingRange kStd60Hz4k420[] = {{289, 289}, {291, 291}};
constexpr TimingRange kStd50Hz4k420[] = {{288, 288}, {290, 290}};

// Right-aligns the label in 32 columns so the colons line up. The syntax goes in as an argument
// and not as the format string, so a percent sign in it would print as it stands.
void item(const char* label, const char* syntax)
{
    qelTrace(qelTrace_CONSOLE, "%32s: %s\n\r", label, syntax);
}

// Zeroes the whole field first, so no tail of a longer earlier text survives and the last byte
// stays zero. Text beyond size - 1 characters is cut. The size must be at least 1, since size - 1
// would wrap round for 0; the callers pass the size of the array itself.
void copyText(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Copies count rows starting at slot first and silently drops those that would run past the end of
// the array. Slots outside the range keep their contents, which is why callers that want a fresh
// list zero the array beforehand.
void setDescriptors(AVXIO_EDID_HostData_s& edid, std::size_t first, const Descriptor* from, std::size_t count)
{
    for (std::size_t i = 0; i < count && first + i < AVXIO_EDID_AUDIO_DESCRIPTORS; ++i) {
        edid.audioDescriptors[first + i] = from[i];
    }
}

// Fills the basic information fields in one go. The year is the stored offset and not the calendar
// year: the value 26 stands for 2016.
void setIdentity(AVXIO_EDID_HostData_s& edid, const char* pnpId, UINT16 code, UINT32 serial, UINT8 week, UINT8 year,
    const char* name, const char* mfr)
{
    copyText(edid.mfrPnpId, sizeof edid.mfrPnpId, pnpId);
    edid.productCode = code;
    edid.shortSerialNumber = serial;
    edid.weekOfMfr = week;
    edid.yearOfMfr = year;
    copyText(edid.productName, sizeof edid.productName, name);
    copyText(edid.mfrName, sizeof edid.mfrName, mfr);
}

} // namespace

// ------------------------------------------------------------- loaders

namespace {

// Sets the bit of each code in the given ranges on the currently selected path. Nothing is
// cleared, so several sets can be combined. The inner loop counts in 16 bits with an inclusive
// end, so a range ending at 65535 would never finish.
template<std::size_t N> void loadTimings(MainAppClass& app, const TimingRange (&set)[N])
{
    for (const TimingRange& range : set) {
        for (UINT16 code = range.first; code <= range.last; ++code) {
            app.addVideoTmgToEdidConfig(code);
        }
    }
}

} // namespace

void MainAppClass::loadEdidStd60HzVideo()
{
    loadTimings(*this, kStd60Hz);
}
void MainAppClass::loadEdidStd50HzVideo()
{
    loadTimings(*this, kStd50Hz);
}
void MainAppClass::loadEdidStd60Hz3dVideo()
{
    loadTimings(*this, kStd60Hz3d);
}
void MainAppClass::loadEdidStd50Hz3dVideo()
{
    loadTimings(*this, kStd50Hz3d);
}
void MainAppClass::loadEdidStd50Hz4kVideo()
{
    loadTimings(*this, kStd50Hz4k);
}
void MainAppClass::loadEdidStd60Hz4kVideo()
{
    loadTimings(*this, kStd60Hz4k);
}
void MainAppClass::loadEdidStd50Hz4k420Video()
{
    loadTimings(*this, kStd50Hz4k420);
}
void MainAppClass::loadEdidStd60Hz4k420Video()
{
    loadTimings(*this, kStd60Hz4k420);
}

// Finds the byte with code / 8 and the bit with code % 8, lowest bit first: code 274 sets bit 2 of
// byte 34. Codes beyond the bitmap are ignored without an error, so a caller that wants to report
// them has to check the range itself.
void MainAppClass::addVideoTmgToEdidConfig(UINT16 videoTmg)
{
    if (videoTmg < kVideoTmgCodes) {
        _procPathEdid[_curProcPath].vblk[videoTmg >> 3] |= static_cast<UINT8>(1U << (videoTmg & 7));
    }
}

// Uses the same byte and bit arithmetic as the add method, with the mask inverted so the other
// seven timings in the byte survive. The cast brings the result of the integer promotion back to
// one byte.
void MainAppClass::clearVideoTmgFromEdidConfig(UINT16 videoTmg)
{
    if (videoTmg < kVideoTmgCodes) {
        _procPathEdid[_curProcPath].vblk[videoTmg >> 3] &= static_cast<UINT8>(~(1U << (videoTmg & 7)));
    }
}

// Works on the record of the selected path, like the two methods above. The loaders below call it
// while filling a record given by pointer, so that pointer has to be the selected path's record.
void MainAppClass::clearEdidVideoTmg()
{
    std::memset(_procPathEdid[_curProcPath].vblk, 0, sizeof _procPathEdid[_curProcPath].vblk);
}

namespace {

// Adds 51 codes in all. Each loader only sets bits, so the order of the calls does not matter, but
// timings already present stay unless the caller clears the bitmap first.
void loadAllStdTimings(MainAppClass& app)
{
    app.loadEdidStd60HzVideo();
    app.loadEdidStd50HzVideo();
    app.loadEdidStd60Hz3dVideo();
    app.loadEdidStd50Hz3dVideo();
    app.loadEdidStd50Hz4kVideo();
    app.loadEdidStd60Hz4kVideo();
    app.loadEdidStd50Hz4k420Video();
    app.loadEdidStd60Hz4k420Video();
}

} // namespace

// Builds a complete record from nothing: the memset drops whatever was there, including deep
// colour, colorimetry and HDR values, which this loader does not fill. pEdid must be the selected
// path's record, because the timing calls write to that one whatever the pointer says.
void MainAppClass::loadEdidConfigExampleValues(AVXIO_EDID_HostData_s* pEdid)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    std::memset(&edid, 0, sizeof edid);
    edid.structureVersion = kStructureVersion;
    edid.port = _curProcPath;
    edid.data_valid = kValid;
    edid.misc_support = kBasicAudio | kYcbcr;
    setIdentity(edid, "BRN", 10, 25, 6, 26, "Product", "Mfr");
    edid.speakerAllocationBlock[0] = 0x4F;
    setDescriptors(edid, 0, kFullExampleAudio, std::size(kFullExampleAudio));
    edid.data_valid |= kValidAudio;
    clearEdidVideoTmg();
    loadAllStdTimings(*this);
    edid.hdmi_vsdb_support |= kVsdb | kVsdb3d;
    // data_valid ends as 0x0007: the record itself, audio and video. Deep colour, colorimetry and
    // static HDR remain off until their own commands switch them on.
    edid.data_valid |= kValidVideo;
}

// Writes over the selected record without wiping it first. Fields not named here, data_valid and
// the latencies among them, keep their earlier contents, so the caller decides whether the audio
// and video groups are in use.
void MainAppClass::loadEdidConfigExampleValues2()
{
    AVXIO_EDID_HostData_s& edid = _procPathEdid[_curProcPath];
    setIdentity(edid, "ADI", 2, 1234, 40, 23, "EDID 2", "QEL");
    edid.speakerAllocationBlock[0] = 0x4F;
    edid.speakerAllocationBlock[1] = 0;
    edid.speakerAllocationBlock[2] = 0;
    std::memset(edid.audioDescriptors, 0, sizeof edid.audioDescriptors);
    // The first three rows are two-channel PCM, eight-channel PCM and AC3; the slots after them
    // were zeroed just above.
    setDescriptors(edid, 0, kFullExampleAudio, 3);
    clearEdidVideoTmg();
    loadEdidStd60HzVideo();
    loadEdidStd60Hz3dVideo();
    edid.hdmi_vsdb_support |= kVsdb3d;
}

// The smallest of the example records: one two-channel PCM descriptor and the ten standard 60 Hz
// timings. As with the second example, data_valid and the other fields not named here are left as
// they were.
void MainAppClass::loadEdidConfigExampleValues3()
{
    AVXIO_EDID_HostData_s& edid = _procPathEdid[_curProcPath];
    setIdentity(edid, "BRN", 3, 1234, 40, 24, "EDID 3", "QEL");
    edid.speakerAllocationBlock[0] = 0x01;
    edid.speakerAllocationBlock[1] = 0;
    edid.speakerAllocationBlock[2] = 0;
    std::memset(edid.audioDescriptors, 0, sizeof edid.audioDescriptors);
    setDescriptors(edid, 0, kFullExampleAudio, 1);
    clearEdidVideoTmg();
    loadEdidStd60HzVideo();
}

// Touches the identity fields alone, so audio, video and the other groups survive a "default"
// typed on the main page.
void MainAppClass::loadEdidBasicExample(AVXIO_EDID_HostData_s* pEdid)
{
    setIdentity(*pEdid, "BRN", 10, 25, 49, 26, "Product", "Mfr");
}

// Resets the audio group in both modes and then, unless clearSettings is set, fills it again;
// "default" therefore gives the same result whatever was there before. includeExtAudio has no
// effect when clearing.
void MainAppClass::loadEdidAudioExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings, bool includeExtAudio)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    edid.misc_support &= static_cast<UINT8>(~kBasicAudio);
    std::memset(edid.speakerAllocationBlock, 0, sizeof edid.speakerAllocationBlock);
    edid.audioLatencyProgressive = 0;
    edid.videoLatencyProgressive = 0;
    edid.audioLatencyInterlaced = 0;
    edid.videoLatencyInterlaced = 0;
    std::memset(edid.audioDescriptors, 0, sizeof edid.audioDescriptors);
    // Clearing the group also withdraws it from use, so the audio page lists its detailed commands
    // again only after "useaudio yes" or "default".
    edid.data_valid &= static_cast<UINT16>(~kValidAudio);
    if (clearSettings) {
        return;
    }
    edid.misc_support |= kBasicAudio;
    edid.speakerAllocationBlock[0] = 0x4F;
    setDescriptors(edid, 0, kAudioExample, std::size(kAudioExample));
    if (includeExtAudio) {
        // The extended rows go to slots 8 to 16, counted from zero, directly behind the eight base
        // rows.
        setDescriptors(edid, std::size(kAudioExample), kAudioExampleExtended, std::size(kAudioExampleExtended));
    } else {
        // Passes the address of a single descriptor as an array of one. It takes slot 8, giving
        // nine descriptors; the rest stay zero.
        setDescriptors(edid, std::size(kAudioExample), &kAudioExampleLast, 1);
    }
    edid.data_valid |= kValidAudio;
}

// Starts by taking the video group out of use and emptying its timings, so the defaults never mix
// with timings added by hand. The timing calls write to the selected path, so pEdid must be that
// path's record.
void MainAppClass::loadEdidVideoExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    clearEdidVideoTmg();
    edid.data_valid &= static_cast<UINT16>(~kValidVideo);
    edid.hdmi_vsdb_support &= static_cast<UINT8>(~kVsdb3d);
    edid.misc_support &= static_cast<UINT8>(~kYcbcr);
    if (clearSettings) {
        return;
    }
    edid.misc_support = kYcbcr;
    loadAllStdTimings(*this);
    edid.hdmi_vsdb_support |= kVsdb | kVsdb3d;
    edid.data_valid |= kValidVideo;
}

// Leaves data_valid alone in both modes: whether deep colour is used is decided by the usedeep
// command. Clearing removes the depth bits and both rates but keeps the two block support bits,
// since other settings share those blocks.
void MainAppClass::loadEdidDeepColorExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    edid.hdmi_vsdb_support &= static_cast<UINT8>(~kVsdbDeepColors);
    edid.hdmi_forum_vsdb_support &= static_cast<UINT8>(~kForumDeepColors);
    edid.maxTmdsFreq = 0;
    edid.maxTmdsFreqHdmiForum = 0;
    if (clearSettings) {
        return;
    }
    // Gives 0x17: 30 and 36 bit colour, YCbCr 4:4:4 and the support bit of the block.
    edid.hdmi_vsdb_support |= 0x16 | kVsdb;
    edid.maxTmdsFreq = 300;
    // Gives 0x07: 30 and 36 bit colour for 4:2:0, plus the support bit. The rates around it are in
    // MHz and follow the split made by tmdsFreq, where 600 is stored as 300 and 600.
    edid.hdmi_forum_vsdb_support |= 0x06 | kVsdb;
    edid.maxTmdsFreqHdmiForum = 600;
}

// Sets or zeroes the values without touching data_valid, so "usecolor yes" is still needed before
// the group counts as used.
void MainAppClass::loadEdidColorimetryExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    edid.colorimetry = 0;
    edid.colorimetryMetadata = 0;
    if (clearSettings) {
        return;
    }
    // The sum of the five bits the colorimetry commands switch: 0x01 and 0x02 for xvYCC 601 and
    // 709, and 0x80, 0x40 and 0x20 for the three BT.2020 forms.
    edid.colorimetry = 0xE3;
    edid.colorimetryMetadata = 0x01;
}

// The static HDR bit in data_valid is left as it is, so loading the defaults does not by itself
// put the group into use.
void MainAppClass::loadEdidHdrsExample(AVXIO_EDID_HostData_s* pEdid, bool clearSettings)
{
    AVXIO_EDID_HostData_s& edid = *pEdid;
    edid.hdrsEotf = 0;
    edid.hdrsStaticMetadata = 0;
    edid.hdrsMaxLumData = 0;
    edid.hdrsMinLumData = 0;
    edid.hdrsMaxFrameAvgLumData = 0;
    edid.data_valid &= static_cast<UINT16>(~(kAllowUnknownDv | kRemoveForumBlock));
    if (clearSettings) {
        return;
    }
    // SDR (0x01) plus SMPTE ST 2084 (0x04), as the eotfsdr and eotf2084 commands would set them.
    // The three luminance values stay at the zero written above.
    edid.hdrsEotf = 0x05;
    edid.hdrsStaticMetadata = 0x01;
}

// ------------------------------------------------------------ commands

struct EdidMenu {
    using Command = MenuCommand<MainAppClass>;

    // Looks the record up afresh on each call, because procpath changes which one is selected.
    // Each path keeps its own record, so edits to one survive a switch to the other.
    static AVXIO_EDID_HostData_s& record(MainAppClass& app) { return app._procPathEdid[app._curProcPath]; }

    // Shows the local record as composed so far, which may differ from what the module holds until
    // it is sent.
    static ErrorCode_t show(MainAppClass& app, const Words& /*w*/)
    {
        app.displayHostEdidData(record(app));
        return ErrorCode_NO_ERROR;
    }

    // The page has to be set before drawing, because drawEdidConfigMenu chooses what to draw from
    // _currentMenu. The clear and default commands follow the same field.
    template<MenuList_t page> static ErrorCode_t enter(MainAppClass& app, const Words& /*w*/)
    {
        app._currentMenu = page;
        app.drawEdidConfigMenu();
        return ErrorCode_NO_ERROR;
    }

    // Asks the module for the record of port 128 or 129 and raises the display flag. Nothing is
    // printed here and the local record is not written by this method.
    static ErrorCode_t get(MainAppClass& app, const Words& /*w*/)
    {
        (void)app._pAvxio->set_parsed_edid_req(static_cast<UINT8>(kProcPathPortBase + app._curProcPath), 0);
        app._displayParsedEdid = true;
        return ErrorCode_NO_ERROR;
    }

    // What is cleared depends on the page: a sub-page resets its own group through its loader in
    // clearing mode, and the main page wipes the whole record of the selected path. The other
    // path's record is not touched.
    static ErrorCode_t clear(MainAppClass& app, const Words& /*w*/)
    {
        AVXIO_EDID_HostData_s* edid = &record(app);
        switch (app._currentMenu) {
        case MenuList_EDID_CONFIG_AUDIO:
            app.loadEdidAudioExample(edid, true, false);
            break;
        case MenuList_EDID_CONFIG_VIDEO:
            app.loadEdidVideoExample(edid, true);
            break;
        case MenuList_EDID_CONFIG_DEEP_COLOR:
            app.loadEdidDeepColorExample(edid, true);
            break;
        case MenuList_EDID_CONFIG_COLORIMETRY:
            app.loadEdidColorimetryExample(edid, true);
            break;
        case MenuList_EDID_CONFIG_HDRS:
            app.loadEdidHdrsExample(edid, true);
            break;
        default:
            std::memset(edid, 0, sizeof *edid);
            edid->port = app._curProcPath;
            // The memset took this bit with it. With kValid alone, the audio, video, deep colour,
            // colorimetry and HDR groups are all out of use.
            edid->data_valid = kValid;
            qelTrace(qelTrace_CONSOLE, "Entire Host EDID settings cleared\n\r");
            break;
        }
        return ErrorCode_NO_ERROR;
    }

    // Mirrors clear: a sub-page loads the defaults of its own group, the main page those of the
    // identity fields. The change is local until send or sendl is typed, which the message points
    // out.
    static ErrorCode_t defaults(MainAppClass& app, const Words& /*w*/)
    {
        AVXIO_EDID_HostData_s* edid = &record(app);
        const char* what = "Basic";
        switch (app._currentMenu) {
        case MenuList_EDID_CONFIG_AUDIO:
            app.loadEdidAudioExample(edid, false, false);
            what = "Audio";
            break;
        case MenuList_EDID_CONFIG_VIDEO:
            app.loadEdidVideoExample(edid, false);
            what = "Video";
            break;
        case MenuList_EDID_CONFIG_DEEP_COLOR:
            app.loadEdidDeepColorExample(edid, false);
            what = "Deep Color";
            break;
        case MenuList_EDID_CONFIG_COLORIMETRY:
            app.loadEdidColorimetryExample(edid, false);
            what = "Colorimetry";
            break;
        case MenuList_EDID_CONFIG_HDRS:
            app.loadEdidHdrsExample(edid, false);
            what = "High Dynamic Range Static";
            break;
        default:
            app.loadEdidBasicExample(edid);
            break;
        }
        qelTrace(qelTrace_CONSOLE, "%s default values loaded into local structure, not sent to VRX\n\r", what);
        return ErrorCode_NO_ERROR;
    }

    // Unlike "default", this replaces the entire record whichever page is showing.
    static ErrorCode_t example(MainAppClass& app, const Words& /*w*/)
    {
        app.loadEdidConfigExampleValues(&record(app));
        qelTrace(qelTrace_CONSOLE, "Example values loaded into local structure, not sent to VRX\n\r");
        return ErrorCode_NO_ERROR;
    }

    // The module takes a port order number and not a flag: 0 is the normal order and the number of
    // inputs is the swapped one. The main page accordingly reports any order other than 0 as
    // swapped.
    static ErrorCode_t swap(MainAppClass& app, const Words& w)
    {
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kOnOff, on);
        if (err == ErrorCode_NO_ERROR) {
            (void)app._pAvxio->set_input_port_order(0, on == 1 ? app._avxioNumInputs : 0);
        }
        return err;
    }

    // Accepts 0 or 1 and changes the selection that record() and the timing methods use, so the
    // commands after it edit the other path.
    static ErrorCode_t procPath(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, 1, n);
        if (err == ErrorCode_NO_ERROR) {
            app._curProcPath = static_cast<UINT8>(n);
            qelTrace(qelTrace_CONSOLE, "Processing path set to: %d\n\r", app._curProcPath);
        }
        return err;
    }

    // One instance per byte of the speaker allocation block, chosen at compile time. The value is
    // read as 32 bits and then checked, so 0x1FF is refused instead of being stored as 0xFF. A
    // word that is not hexadecimal is reported as a wrong number of parameters.
    template<std::size_t byte> static ErrorCode_t speaker(MainAppClass& app, const Words& w)
    {
        UINT32 value = 0;
        if (w.size() != 2 || !hex32(w[1], value)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        if (value > 0xFF) {
            return ErrorCode_INVALID_PARAMETER;
        }
        record(app).speakerAllocationBlock[byte] = static_cast<UINT8>(value);
        return ErrorCode_NO_ERROR;
    }

    // A text of at most `max` characters copied into `field`.
    template<std::size_t size, char (AVXIO_EDID_HostData_s::*field)[size], std::size_t max>
    static ErrorCode_t text(MainAppClass& app, const Words& w)
    {
        if (w.size() != 2) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        // The limit is the menu's own and separate from the field size: copyText would cut a
        // longer text without a word, while this check reports it.
        if (w[1].size() > max) {
            return ErrorCode_INVALID_PARAMETER;
        }
        copyText(record(app).*field, size, w[1]);
        return ErrorCode_NO_ERROR;
    }

    // A number within [low, high] stored, less `base`, in `field`.
    template<typename T, T AVXIO_EDID_HostData_s::*field, long long low, long long high, long long base = 0>
    static ErrorCode_t number(MainAppClass& app, const Words& w)
    {
        // The range applies to the number as typed and the base is taken off afterwards: "mfryear
        // 2016" passes 1990 to 2050 and is stored as 26. The upper end, 2050, becomes 60 and still
        // fits the one-byte field.
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, low, high, n);
        if (err == ErrorCode_NO_ERROR) {
            record(app).*field = static_cast<T>(n - base);
        }
        return err;
    }

    // Checks all five arguments before writing, so a rejected line leaves the slot unchanged. For
    // example, "desc 1 pcm 2 0x07 0x07" stores {1, 2, 0x07, 0x07} in slot 0.
    static ErrorCode_t descriptor(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        long long channels = 0;
        UINT32 rates = 0;
        UINT32 misc = 0;
        // The decimal words are read with no limit here so that the two errors stay apart: a word
        // that is no number fails at this test, while a number out of range gets INVALID_PARAMETER
        // below.
        if (w.size() != 6 || !decimal(w[1], LLONG_MIN, LLONG_MAX, n) || !decimal(w[3], LLONG_MIN, LLONG_MAX, channels)
            || !hex32(w[4], rates) || !hex32(w[5], misc)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const NamedValue* format = find(kDescFormats, w[2]);
        if (n < 1 || n > AVXIO_EDID_AUDIO_DESCRIPTORS || channels < 2 || channels > 8 || rates < 1 || rates > 0x7F
            || misc > 0xFF || format == nullptr) {
            return ErrorCode_INVALID_PARAMETER;
        }
        // Slots are typed from 1 and stored from 0. The range check above has to come first, or an
        // n of 0 would index before the array. The channel count goes in as typed, without
        // subtracting one.
        record(app).audioDescriptors[n - 1] = {static_cast<UINT8>(format->value), static_cast<UINT8>(channels),
            static_cast<UINT8>(rates), static_cast<UINT8>(misc)};
        // A stored descriptor implies basic audio, so the support bit is raised along with it. It
        // does not put the audio group into use; that is the job of useaudio.
        record(app).misc_support |= kBasicAudio;
        return ErrorCode_NO_ERROR;
    }

    // Works like desc, with the four bytes taken from a table row, so there is no rate or channel
    // argument to check. An unknown word leaves kind null and is refused before anything is
    // written.
    static ErrorCode_t simpleDescriptor(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        if (w.size() != 3 || !decimal(w[1], LLONG_MIN, LLONG_MAX, n)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        const SimpleDescriptor* kind = nullptr;
        for (const SimpleDescriptor& row : kSimpleDescriptors) {
            if (w[2] == row.word) {
                kind = &row;
            }
        }
        if (n < 1 || n > AVXIO_EDID_AUDIO_DESCRIPTORS || kind == nullptr) {
            return ErrorCode_INVALID_PARAMETER;
        }
        record(app).audioDescriptors[n - 1] = kind->bytes;
        record(app).misc_support |= kBasicAudio;
        return ErrorCode_NO_ERROR;
    }

    // Empties one slot without moving the later ones up, so their numbers stay valid. Basic audio
    // stays set even if this was the last descriptor in use; clearAllDescriptors is the command
    // that drops it.
    static ErrorCode_t clearDescriptor(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 1, AVXIO_EDID_AUDIO_DESCRIPTORS, n);
        if (err == ErrorCode_NO_ERROR) {
            record(app).audioDescriptors[n - 1] = {};
        }
        return err;
    }

    static ErrorCode_t clearAllDescriptors(MainAppClass& app, const Words& /*w*/)
    {
        std::memset(record(app).audioDescriptors, 0, sizeof record(app).audioDescriptors);
        record(app).misc_support &= static_cast<UINT8>(~kBasicAudio);
        return ErrorCode_NO_ERROR;
    }

    // A yes/no (or on/off) word that sets or clears `bits` of `field`;
    // `alsoOff` bits of misc_support are cleared with "no" as well.
    template<typename T, T AVXIO_EDID_HostData_s::*field, UINT32 bits, const auto& words, UINT8 alsoOff = 0>
    static ErrorCode_t flag(MainAppClass& app, const Words& w)
    {
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, words, on);
        if (err == ErrorCode_NO_ERROR) {
            setBits(record(app).*field, bits, on == 1);
            // Runs on "no" alone. "useaudio no" thus also drops basic audio, and a later "useaudio
            // yes" does not bring it back; storing a descriptor or loading the audio defaults
            // does.
            if (on == 0) {
                record(app).misc_support &= static_cast<UINT8>(~alsoOff);
            }
        }
        return err;
    }

    // Switches three bits together: the group's use and the support bit of both HDMI blocks. The
    // single depth bits are left as they are, so "no" followed by "yes" restores the earlier
    // choice of depths.
    static ErrorCode_t useDeepColor(MainAppClass& app, const Words& w)
    {
        UINT32 on = 0;
        const ErrorCode_t err = wordArg(w, 2, 1, kYesNo, on);
        if (err == ErrorCode_NO_ERROR) {
            setBits(record(app).data_valid, kValidDeepColor, on == 1);
            setBits(record(app).hdmi_vsdb_support, kVsdb, on == 1);
            setBits(record(app).hdmi_forum_vsdb_support, kVsdb, on == 1);
        }
        return err;
    }

    template<void (MainAppClass::*load)(), bool with3d = false>
    static ErrorCode_t addSet(MainAppClass& app, const Words& /*w*/)
    {
        (app.*load)();
        // The two 3D sets need the 3D support bit as well, so that the timings and the block
        // agree.
        if (with3d) {
            record(app).hdmi_vsdb_support |= kVsdb3d;
        }
        return ErrorCode_NO_ERROR;
    }

    static ErrorCode_t addVideo(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 1, 287, n);
        if (err == ErrorCode_NO_ERROR) {
            app.addVideoTmgToEdidConfig(static_cast<UINT16>(n));
            qelTrace(qelTrace_CONSOLE, "Video Timing %s added to EDID\n\r",
                app._pDisp->get_video_tmg_str(static_cast<UINT16>(n), app._str1));
        }
        return err;
    }

    static ErrorCode_t clearVideo(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, 255, n);
        if (err == ErrorCode_NO_ERROR) {
            app.clearVideoTmgFromEdidConfig(static_cast<UINT16>(n));
        }
        return err;
    }

    // With no timings left there are no 3D ones either, so the 3D bit goes too. The use of the
    // video group is not changed, which lets a new selection be built at once.
    static ErrorCode_t clearAllVideo(MainAppClass& app, const Words& /*w*/)
    {
        app.clearEdidVideoTmg();
        record(app).hdmi_vsdb_support &= static_cast<UINT8>(~kVsdb3d);
        return ErrorCode_NO_ERROR;
    }

    // Splits one rate in MHz over two fields: 600 is stored as 300 and 600, 301 as 300 and 301,
    // and 300 as 300 and 0. The zero matters, because it removes a Forum rate left by an earlier,
    // higher setting.
    static ErrorCode_t tmdsFreq(MainAppClass& app, const Words& w)
    {
        long long n = 0;
        const ErrorCode_t err = numberArg(w, 2, 1, 0, 600, n);
        if (err == ErrorCode_NO_ERROR) {
            // Above 300 MHz the HDMI Forum block carries the rate.
            record(app).maxTmdsFreq = static_cast<UINT16>(n >= 301 ? 300 : n);
            record(app).maxTmdsFreqHdmiForum = static_cast<UINT16>(n >= 301 ? n : 0);
        }
        return err;
    }

    // The map is kept locally whatever its value, but sent only while bit 15 is clear: 0x0003 is
    // stored and sent, 0x8003 only stored. Unlike the record's settings, it goes to the module at
    // once and does not wait for send.
    static ErrorCode_t hdmiForum(MainAppClass& app, const Words& w)
    {
        UINT32 map = 0;
        if (w.size() != 2 || !hex32(w[1], map)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        if (map > 0xFFFF) {
            return ErrorCode_INVALID_PARAMETER;
        }
        app._avxioEdidHdmiForumPortMap = static_cast<UINT16>(map);
        if ((map & kForumMapUnset) == 0) {
            qelTrace(qelTrace_CONSOLE, "EDID HDMI Forum Support set to: 0x%04x\r\n", map);
            (void)app._pAvxio->set_edid_hdmi_forum_support(static_cast<UINT16>(map));
        } else {
            qelTrace(qelTrace_CONSOLE, "EDID HDMI Forum Support not set due to MSB being set\r\n");
        }
        return ErrorCode_NO_ERROR;
    }

    // Works like the Forum map with bit 31 as the marker. The value already uses all 32 bits, so
    // no further range check is needed after hex32.
    static ErrorCode_t combo(MainAppClass& app, const Words& w)
    {
        UINT32 flags = 0;
        if (w.size() != 2 || !hex32(w[1], flags)) {
            return ErrorCode_INVALID_NUM_PARAMETERS;
        }
        app._avxioEdidComboFlags = flags;
        if ((flags & kComboFlagsUnset) == 0) {
            qelTrace(qelTrace_CONSOLE, "EDID Combo Flags set to: 0x%08x\r\n", flags);
            (void)app._pAvxio->set_edid_port_combo_flags(flags);
        } else {
            qelTrace(qelTrace_CONSOLE, "EDID Combo Flags not set due to MSB being set\r\n");
        }
        return ErrorCode_NO_ERROR;
    }

    // Chooses the route by the module's software release: 45 goes field by field, 46 passes the
    // whole record in one call. The sendl command skips this choice and takes the older route
    // directly.
    static ErrorCode_t send(MainAppClass& app, const Words& w)
    {
        if (app._avxioSoftwareRelease < kParsedEdidFirstRelease) {
            return sendLegacy(app, w);
        }
        qelTrace(qelTrace_CONSOLE, "Load EDID using current EDID APIs\n\r");
        (void)app._pAvxio->set_parsed_edid(app._curProcPath, &record(app));
        return ErrorCode_NO_ERROR;
    }

    // Sends the fields listed here one call at a time and ends with apply_edid_config, which has
    // to stay last so that the earlier calls are included. The timing bitmap, colorimetry and HDR
    // fields are not passed on this route.
    static ErrorCode_t sendLegacy(MainAppClass& app, const Words& /*w*/)
    {
        VrxDeviceClass& vrx = *app._pAvxio;
        const AVXIO_EDID_HostData_s& edid = record(app);
        qelTrace(qelTrace_CONSOLE, "Load EDID using legacy EDID APIs\n\r");
        // The module reports what it took through its status pages.
        (void)vrx.set_edid_data_valid(edid.data_valid);
        // All slots are sent, empty ones included, so that a descriptor cleared locally also
        // replaces one sent earlier.
        for (UINT8 n = 0; n < AVXIO_EDID_AUDIO_DESCRIPTORS; ++n) {
            const Descriptor& d = edid.audioDescriptors[n];
            (void)vrx.set_edid_audio_descriptor(n, d.format, d.maxChannels, d.sampleRates, d.misc);
        }
        // The module numbers the speaker bytes from 1 to 3 while the array starts at 0, hence the
        // subtraction.
        for (UINT8 byte = 1; byte <= 3; ++byte) {
            (void)vrx.set_edid_speaker_alloc_blk(byte, edid.speakerAllocationBlock[byte - 1]);
        }
        // The record's texts need not end in a zero.
        const auto textOf = [](const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); };
        (void)vrx.set_edid_mfr_pnpid(textOf(edid.mfrPnpId, sizeof edid.mfrPnpId).c_str());
        (void)vrx.set_edid_product_code(edid.productCode);
        (void)vrx.set_edid_serial_number(edid.shortSerialNumber);
        (void)vrx.set_edid_week_of_mfr(edid.weekOfMfr);
        (void)vrx.set_edid_year_of_mfr(edid.yearOfMfr);
        (void)vrx.set_edid_product_name(textOf(edid.productName, sizeof edid.productName).c_str());
        (void)vrx.set_edid_mfr_name(textOf(edid.mfrName, sizeof edid.mfrName).c_str());
        (void)vrx.set_edid_audio_latency(edid.audioLatencyProgressive);
        (void)vrx.set_edid_video_latency(edid.videoLatencyProgressive);
        (void)vrx.set_edid_audio_latency_interlaced(edid.audioLatencyInterlaced);
        (void)vrx.set_edid_video_latency_interlaced(edid.videoLatencyInterlaced);
        (void)vrx.set_edid_max_tmds_freq_hdmi20(edid.maxTmdsFreqHdmiForum);
        (void)vrx.apply_edid_config();
        return ErrorCode_NO_ERROR;
    }

    using E = AVXIO_EDID_HostData_s;
    // One table serves all pages: a sub-page's command also works when typed elsewhere, and the
    // pages differ only in what they list and in what clear and default act on. A new command
    // needs a row here and an entry in the page's item list to be shown.
    static constexpr Command kCommands[] = {
        {"show", &show},
        {"a", &enter<MenuList_EDID_CONFIG_AUDIO>},
        {"v", &enter<MenuList_EDID_CONFIG_VIDEO>},
        {"d", &enter<MenuList_EDID_CONFIG_DEEP_COLOR>},
        {"c", &enter<MenuList_EDID_CONFIG_COLORIMETRY>},
        {"h", &enter<MenuList_EDID_CONFIG_HDRS>},
        {"get", &get},
        {"clear", &clear},
        {"default", &defaults},
        {"example", &example},
        {"swap", &swap},
        {"procpath", &procPath},
        {"spkr1", &speaker<0>},
        {"spkr2", &speaker<1>},
        {"spkr3", &speaker<2>},
        {"mfrpnpid", &text<sizeof E::mfrPnpId, &E::mfrPnpId, kPnpIdMax>},
        {"code", &number<UINT16, &E::productCode, 0, 65535>},
        {"sn", &number<UINT32, &E::shortSerialNumber, LLONG_MIN, LLONG_MAX>},
        {"mfrweek", &number<UINT8, &E::weekOfMfr, 1, 54>},
        {"mfryear", &number<UINT8, &E::yearOfMfr, kYearBase, 2050, kYearBase>},
        {"name", &text<sizeof E::productName, &E::productName, kNameMax>},
        {"mfrname", &text<sizeof E::mfrName, &E::mfrName, kNameMax>},
        {"desc", &descriptor},
        {"sdesc", &simpleDescriptor},
        {"cleardesc", &clearDescriptor},
        {"clearalldesc", &clearAllDescriptors},
        {"audiolat", &number<UINT16, &E::audioLatencyProgressive, 0, 32767>},
        {"videolat", &number<UINT16, &E::videoLatencyProgressive, 0, 32767>},
        {"iaudiolat", &number<UINT16, &E::audioLatencyInterlaced, 0, 32767>},
        {"ivideolat", &number<UINT16, &E::videoLatencyInterlaced, 0, 32767>},
        {"ycbcr", &flag<UINT8, &E::misc_support, kYcbcr, kYesNo>},
        {"addstd60hz", &addSet<&MainAppClass::loadEdidStd60HzVideo>},
        {"addstd50hz", &addSet<&MainAppClass::loadEdidStd50HzVideo>},
        {"addstd60hz3d", &addSet<&MainAppClass::loadEdidStd60Hz3dVideo, true>},
        {"addstd50hz3d", &addSet<&MainAppClass::loadEdidStd50Hz3dVideo, true>},
        {"addstd60hz4k", &addSet<&MainAppClass::loadEdidStd60Hz4kVideo>},
        {"addstd50hz4k", &addSet<&MainAppClass::loadEdidStd50Hz4kVideo>},
        {"addstd60hz4k420", &addSet<&MainAppClass::loadEdidStd60Hz4k420Video>},
        {"addstd50hz4k420", &addSet<&MainAppClass::loadEdidStd50Hz4k420Video>},
        {"addvideo", &addVideo},
        {"clearvideo", &clearVideo},
        {"clearallvideo", &clearAllVideo},
        {"usevideo", &flag<UINT16, &E::data_valid, kValidVideo, kYesNo>},
        {"useaudio", &flag<UINT16, &E::data_valid, kValidAudio, kYesNo, kBasicAudio>},
        {"usedeep", &useDeepColor},
        {"usecolor", &flag<UINT16, &E::data_valid, kValidColorimetry, kYesNo>},
        // The page lists "usehdrs"; the word of old, "usehdr", still works.
        {"usehdr", &flag<UINT16, &E::data_valid, kValidStaticHdr, kYesNo>},
        {"usehdrs", &flag<UINT16, &E::data_valid, kValidStaticHdr, kYesNo>},
        {"disdv", &flag<UINT16, &E::data_valid, kRemoveDv, kYesNo>},
        {"unsdv", &flag<UINT16, &E::data_valid, kAllowUnknownDv, kYesNo>},
        {"3d", &flag<UINT8, &E::hdmi_vsdb_support, kVsdb3d, kYesNo>},
        {"set30bit", &flag<UINT8, &E::hdmi_vsdb_support, 0x02, kOnOff>},
        {"set36bit", &flag<UINT8, &E::hdmi_vsdb_support, 0x04, kOnOff>},
        {"set48bit", &flag<UINT8, &E::hdmi_vsdb_support, 0x08, kOnOff>},
        {"sety444", &flag<UINT8, &E::hdmi_vsdb_support, 0x10, kOnOff>},
        {"set30bit420", &flag<UINT8, &E::hdmi_forum_vsdb_support, 0x02, kOnOff>},
        {"set36bit420", &flag<UINT8, &E::hdmi_forum_vsdb_support, 0x04, kOnOff>},
        {"set48bit420", &flag<UINT8, &E::hdmi_forum_vsdb_support, 0x08, kOnOff>},
        {"tmdsfreq", &tmdsFreq},
        {"xvycc601", &flag<UINT8, &E::colorimetry, 0x01, kYesNo>},
        {"xvycc709", &flag<UINT8, &E::colorimetry, 0x02, kYesNo>},
        {"bt2020rgb", &flag<UINT8, &E::colorimetry, 0x80, kYesNo>},
        {"bt2020ycc", &flag<UINT8, &E::colorimetry, 0x40, kYesNo>},
        {"bt2020yccc", &flag<UINT8, &E::colorimetry, 0x20, kYesNo>},
        {"meta0", &flag<UINT8, &E::colorimetryMetadata, 0x01, kYesNo>},
        {"eotfsdr", &flag<UINT8, &E::hdrsEotf, 0x01, kYesNo>},
        {"eotfhdr", &flag<UINT8, &E::hdrsEotf, 0x02, kYesNo>},
        {"eotf2084", &flag<UINT8, &E::hdrsEotf, 0x04, kYesNo>},
        {"eotfhlg", &flag<UINT8, &E::hdrsEotf, 0x08, kYesNo>},
        {"meta1", &flag<UINT8, &E::hdrsStaticMetadata, 0x01, kYesNo>},
        {"maxluma", &number<UINT8, &E::hdrsMaxLumData, 0, 255>},
        {"minluma", &number<UINT8, &E::hdrsMinLumData, 0, 255>},
        {"maxavgluma", &number<UINT8, &E::hdrsMaxFrameAvgLumData, 0, 255>},
        {"enhfvsdb", &hdmiForum},
        {"combo", &combo},
        {"send", &send},
        {"sendl", &sendLegacy},
    };
};

// ------------------------------------------------------------- drawing

namespace {

// Holds the texts in which the sub-pages differ, so one drawing routine serves all five. validBit
// is the data_valid bit that the page's "use" command switches and that decides whether its
// detailed commands are listed.
struct SubPage {
    MenuList_t page;
    UINT16 validBit;
    const char* title;
    const char* defaultLabel;
    const char* clearLabel;
    const char* heading;
    const char* useSyntax;
    const char* useLabel;
};

// A page with no row here is drawn as the main page, so a new sub-page needs a row as well as a
// case in the drawing, clear and default switches.
constexpr SubPage kSubPages[] = {
    {MenuList_EDID_CONFIG_AUDIO, kValidAudio, "Audio", "Load Audio Default Values", "Clear Audio Settings",
        "--\n\rAudio Settings...\n\r", "useaudio yes|no", "Use Host Audio"},
    {MenuList_EDID_CONFIG_VIDEO, kValidVideo, "Video", "Load Video Default Values", "Clear Video Settings",
        "--\n\rVideo Settings...\n\r", "usevideo yes|no", "Use Host Video"},
    {MenuList_EDID_CONFIG_DEEP_COLOR, kValidDeepColor, "Deep Color", "Load Deep Color Default Values",
        "Clear Deep Color Settings", "--\n\rDeep Color Settings...\n\r", "usedeep yes|no", "Use Host Deep Color"},
    {MenuList_EDID_CONFIG_COLORIMETRY, kValidColorimetry, "Colorimetry", "Load Colorimetry Default Values",
        "Clear Colorimetry Settings", "--\n\rColorimetry Settings...\n\r", "usecolor yes|no",
        "Use Host Colorimetry"},
    {MenuList_EDID_CONFIG_HDRS, kValidStaticHdr, "High Dynamic Range Status", "Load HDR Default Values",
        "Clear HDR Settings", "--\n\rHigh Dynamic Range - Static, Settings...\n\r", "usehdrs yes|no",
        "Use Host HDR-S"},
};

// A label and the syntax shown beside it. This is display text only; the accepted words and ranges
// are set in the command table.
struct Item {
    const char* label;
    const char* syntax;
};

constexpr Item kAudioItems[] = {
    {"Speaker 1st byte", "spkr1 0x00:0xff"},
    {"Speaker 2nd byte", "spkr2 0x00:0xff"},
    {"Speaker 3rd byte", "spkr3 0x00:0xff"},
    {"Audio Descriptor", "desc 1:20 pcm|mp3|aac|dsd|ac3|dolbyplus|dolbythd|dts|dtshd 2:8 0x00:0x7f 0x00:0xff"},
    {"Audio Descriptor (simple)", "sdesc 1:20 pcm2ch|pcm6ch|pcm8ch|aac|ac3|dolbyplus|dolbythd|dts|dtshd"},
    {"Clear Audio Desc", "cleardesc 1:20"},
    {"Clear All Audio Desc", "clearalldesc"},
    {"Audio Latency", "audiolat 0:500"},
    {"Video Latency", "videolat 0:500"},
    {"Interlaced Audio Latency", "iaudiolat 0:500"},
    {"Interlaced Video Latency", "ivideolat 0:500"},
};
constexpr Item kVideoItems[] = {
    {"Support YCbCr", "ycbcr yes|no"},
    {"Add Std 60Hz Video Tmg", "addstd60hz"},
    {"Add Std 50Hz Video Tmg", "addstd50hz"},
    {"Add Std 60Hz 3D Video Tmg", "addstd60hz3d"},
    {"Add Std 50Hz 3D Video Tmg", "addstd50hz3d"},
    {"Add Std 60Hz 4K Video Tmg", "addstd60hz4k"},
    {"Add Std 50Hz 4K Video Tmg", "addstd50hz4k"},
    {"Add Std 60Hz 4K 4:2:0 Video Tmg", "addstd60hz4k420"},
    {"Add Std 50Hz 4K 4:2:0 Video Tmg", "addstd50hz4k420"},
    {"Support 3D", "3d yes|no"},
    {"Add Video Timing", "addvideo 1:319"},
    {"Clear Video Timing", "clearvideo 1:319"},
    {"Clear All Video Timings", "clearallvideo"},
};
constexpr Item kDeepColorItems[] = {
    {"Set 30 Bit Deep Color", "set30bit on|off"},
    {"Set 36 Bit Deep Color", "set36bit on|off"},
    {"Set 48 Bit Deep Color", "set48bit on|off"},
    {"Set Deep Color YCbCr444", "sety444 on|off"},
    {"Set 4:2:0 30 Bit Deep Color", "set30bit420 on|off"},
    {"Set 4:2:0 36 Bit Deep Color", "set36bit420 on|off"},
    {"Set 4:2:0 48 Bit Deep Color", "set48bit420 on|off"},
};
constexpr Item kColorimetryItems[] = {
    {"Enable xvYCC 601", "xvycc601 yes|no"},
    {"Enable xvYCC 709", "xvycc709 yes|no"},
    {"Enable BT.2020 RGB", "bt2020rgb yes|no"},
    {"Enable BT.2020 YCC", "bt2020ycc yes|no"},
    {"Enable BT.2020 YCC Const", "bt2020yccc yes|no"},
    {"Enable Metadata Type 0", "meta0 yes|no"},
};
constexpr Item kHdrItems[] = {
    {"Enable EOTF SDR", "eotfsdr yes|no"},
    {"Enable EOTF HDR", "eotfhdr yes|no"},
    {"Enable EOTF SMPTE ST 2084", "eotf2084 yes|no"},
    {"Enable EOTF HybridLogGamma", "eotfhlg yes|no"},
    {"Enable Metadata Type 1", "meta1 yes|no"},
    {"Set Max Luma", "maxluma 0:255"},
    {"Set Min Luma", "minluma 0:255"},
    {"Set Max Frame Avg Luma", "maxavgluma 0:255"},
};

// Takes the array by reference, so its length comes from the type and a table can grow without a
// count to keep in step.
template<std::size_t N> void items(const Item (&list)[N])
{
    for (const Item& row : list) {
        item(row.label, row.syntax);
    }
}

} // namespace

// Draws the page named by _currentMenu for the selected path. Besides printing, it stamps the
// version, port and valid bit into that path's record, so drawing changes the record and is not a
// pure display step.
void MainAppClass::drawEdidConfigMenu()
{
    AVXIO_EDID_HostData_s& edid = _procPathEdid[_curProcPath];
    edid.structureVersion = kStructureVersion;
    // Path 0 becomes port 128 and path 1 port 129, the same numbering the get command uses for its
    // request.
    edid.port = static_cast<UINT8>(kProcPathPortBase + _curProcPath);
    edid.data_valid |= kValid;

    // Stays null for the main page, which has no row in the table; the branch below relies on
    // that.
    const SubPage* sub = nullptr;
    for (const SubPage& row : kSubPages) {
        if (row.page == _currentMenu) {
            sub = &row;
        }
    }
    if (sub == nullptr) {
        // The module's reads show 0 when they fail.
        UINT8 order = 0;
        UINT16 forum = 0;
        UINT32 combo = 0;
        (void)_pAvxio->get_input_port_order(order);
        qelTrace(qelTrace_CONSOLE, "\n\r\n\rEDID Configuration Menu\n\r");
        qelTrace(qelTrace_CONSOLE, "-----------------------\n\r");
        qelTrace(qelTrace_CONSOLE, "Input Port Order Swapped:%s\n\r", order != 0 ? "On" : "Off");
        item("Swap Input Port Ordering", "swap on|off");
        qelTrace(qelTrace_CONSOLE, "--\n\r");
        qelTrace(qelTrace_CONSOLE, "EDID Settings Apply To Processing Path: %d\n\r", _curProcPath);
        item("Select Processing Path", "procpath 0:1");
        qelTrace(qelTrace_CONSOLE, "--\n\r");
        item("Show my EDID Settings", "show");
        item("Get Host Settings from VRX", "get");
        item("Load All Example Values", "example");
        item("Clear Entire Edid (start over)", "clear");
        item("Load Basic Default Values", "default");
        qelTrace(qelTrace_CONSOLE, "--\n\rBasic Information Settings...\n\r");
        item("Mfr Name", "mfrname [string 13 chars max]");
        item("Product Name", "name [string 13 chars max]");
        item("Mfr Plug-N-Play ID", "mfrpnpid [3 char string]");
        item("Product Code", "code 0:65535");
        item("Serial Number", "sn 0:4294967295");
        item("Mfr Week", "mfrweek 1:54");
        item("Mfr Year", "mfryear 1990:2050");
        qelTrace(qelTrace_CONSOLE, "--SubMenus...\n\r");
        item("Audio Settings", "a");
        item("Video Settings", "v");
        item("Deep Color Settings", "d");
        item("Colorimetry Settings", "c");
        item("High Dyn Range Settings", "h");
        qelTrace(qelTrace_CONSOLE, "--HDMI Forum VSDB...\n\r");
        // The local and the module's value are printed as two lines because they can differ: a map
        // typed with bit 15 set is stored here without being sent.
        qelTrace(qelTrace_CONSOLE, "Current VAZ Setting for HDMI Forum VSDB Port Map Enable: 0x%04x\n\r",
            _avxioEdidHdmiForumPortMap);
        (void)_pAvxio->get_edid_hdmi_forum_support(forum);
        qelTrace(qelTrace_CONSOLE, "Current VRX Setting for HDMI Forum VSDB Port Map Enable: 0x%04x\n\r", forum);
        item("Ena HDMI Forum VSDB (port map)", "enhfvsdb 0x0000:0xFFFF");
        qelTrace(qelTrace_CONSOLE, "--\n\r");
        qelTrace(qelTrace_CONSOLE, "--Combination Flags...\n\r");
        (void)_pAvxio->get_edid_port_combo_flags(combo);
        qelTrace(qelTrace_CONSOLE, "Current VRX Setting for Port Combo Flags: 0x%08x\n\r", combo);
        item("Set Combo Flags (bitmap)", "combo 0x00000000:0xFFFFFFFF");
        qelTrace(qelTrace_CONSOLE, "--\n\r");
        item("Send EDID using standard APIs", "send");
        item("Send EDID using Legacy APIs", "sendl");
        qelTrace(qelTrace_CONSOLE, "-----------------------\n\r");
        item("Exit Menu", "x");
        qelTrace(qelTrace_CONSOLE, ">");
        return;
    }

    qelTrace(qelTrace_CONSOLE, "\n\r\n\rEDID Configuration Menu - %s SubMenu\n\r", sub->title);
    qelTrace(qelTrace_CONSOLE, "---------------------------------------\n\r");
    item("Show Host EDID Settings", "show");
    item(sub->defaultLabel, "default");
    item(sub->clearLabel, "clear");
    qelTrace(qelTrace_CONSOLE, "%s", sub->heading);
    item(sub->useLabel, sub->useSyntax);
    // While a group is out of use its detailed commands are left off the page. They are still
    // accepted when typed; the listing is the only thing that changes.
    const bool used = (edid.data_valid & sub->validBit) != 0;
    switch (sub->page) {
    case MenuList_EDID_CONFIG_AUDIO:
        if (used) {
            items(kAudioItems);
        }
        break;
    case MenuList_EDID_CONFIG_VIDEO:
        if (used) {
            items(kVideoItems);
        }
        break;
    case MenuList_EDID_CONFIG_DEEP_COLOR:
        if (used) {
            items(kDeepColorItems);
        }
        // Listed whether or not deep colour is in use, as tmdsfreq stores its two rates without
        // looking at the group's bit.
        item("Set Max TMDS Freq (MHz)", "tmdsfreq 0:600");
        break;
    case MenuList_EDID_CONFIG_COLORIMETRY:
        if (used) {
            items(kColorimetryItems);
        }
        break;
    // Stands for the HDR page, the one row of the table not named above.
    default:
        if (used) {
            items(kHdrItems);
        }
        // The two Dolby Vision settings have data_valid bits of their own and do not depend on the
        // static HDR group, so they are listed in either case.
        qelTrace(qelTrace_CONSOLE, "--\n\rHigh Dynamic Range - Dolby Vision, Settings...\n\r");
        item("Disable Dolby Vision", "disdv yes|no");
        item("Allow Unsupported Dolby Vision", "unsdv yes|no");
        break;
    }
    qelTrace(qelTrace_CONSOLE, "--\n\r");
    item("Exit Menu", "x");
    qelTrace(qelTrace_CONSOLE, ">");
}

// Hands the shared line reader this menu's handler, which then gets the input as a whole line and
// not key by key.
void MainAppClass::pollEdidConfigMenu()
{
    pollMenuLine(&MainAppClass::processEdidConfigInput);
}

// Tries the line in a fixed order: an empty one redraws, "x" on a sub-page goes back, then come
// the conventions shared by the menus, and last the command table. An earlier step that takes the
// line ends the handling.
void MainAppClass::processEdidConfigInput(char* menuInput)
{
    const Words w = split(menuInput);
    // An empty line draws the page again. On the main page that also reads the port order, Forum
    // map and combination flags from the module anew. The test must come before w[0] is used.
    if (w.empty()) {
        drawEdidConfigMenu();
        return;
    }
    // Has to be tested before the shared conventions, so that "x" on a sub-page leads up one
    // level. On the main page the condition fails and the word goes on to processConventions.
    if (w[0] == "x" && _currentMenu != MenuList_EDID_CONFIG) {
        // A sub-page returns to the main page.
        _currentMenu = MenuList_EDID_CONFIG;
        drawEdidConfigMenu();
        return;
    }
    if (processConventions(menuInput, &MainAppClass::drawEdidConfigMenu, MenuList_EDID_CONFIG)) {
        return;
    }
    // A failing handler returns its error code instead of printing, so faulty lines are reported
    // in this one place.
    const ErrorCode_t err = dispatch(EdidMenu::kCommands, *this, w);
    if (err != ErrorCode_NO_ERROR) {
        ConError(err);
    }
    // The sub-pages take their commands without a prompt.
    prompt(MenuList_EDID_CONFIG);
}
