// The HDMI host settings: what the VRX module tells sources about this unit
// (EDID identity, audio capabilities, CEC names), from the identity files
// under /var/lib/verdane, built-in defaults and the QDM product's audio
// capabilities.
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kIdentityDir[] = "/var/lib/verdane/";
constexpr int kLineSize = 128; // 127 characters and the terminator

using Descriptor = qelBoard_EDID_AudioDescriptor_t;

// The entries of a class's list. The Atmos pair and DTS:X depend on the
// upper (height) speakers.
enum class Entry : UINT8 { Pcm2, Pcm8, Ac3, Dts6, Ddp, Dthd, Dtshd, DtshdX, AtmosPair };

struct AudioClass {
    const char* color; // of the line that names the class
    const char* name;
    Entry entries[8];
    int count;
};

constexpr AudioClass kPcmOnly = {"\033[33m", "PCM only, no IP",
    {Entry::Pcm8, Entry::Pcm2}, 2};
constexpr AudioClass kAtmos = {"\033[32m", "Dolby ATMOS support",
    {Entry::AtmosPair, Entry::Ac3, Entry::Pcm8, Entry::Pcm2}, 4};
constexpr AudioClass kAtmosAc3First
    = {"\033[32m", "Dolby ATMOS support, AC-3 first",
        {Entry::Ac3, Entry::AtmosPair, Entry::Pcm8, Entry::Pcm2}, 4};
constexpr AudioClass kDtsXLegacyDolby
    = {"\033[32m", "DTS:X and legacy Dolby support",
        {Entry::Dtshd, Entry::DtshdX, Entry::Dthd, Entry::Ddp, Entry::Ac3, Entry::Dts6, Entry::Pcm8, Entry::Pcm2},
        8};
constexpr AudioClass kAtmosDtsX = {"\033[32m", "ATMOS+DTS:X support",
    {Entry::AtmosPair, Entry::Dtshd, Entry::DtshdX, Entry::Ac3, Entry::Dts6, Entry::Pcm8, Entry::Pcm2}, 7};
constexpr AudioClass kAtmosDtsHd = {"\033[32m", "ATMOS+DTS-HD support",
    {Entry::AtmosPair, Entry::Dtshd, Entry::Ac3, Entry::Dts6, Entry::Pcm8, Entry::Pcm2}, 6};
constexpr AudioClass kAuro3d = {"\033[32m", "Auro-3D over DTS-HD support",
    {Entry::Dtshd, Entry::Dthd, Entry::Ddp, Entry::Dts6, Entry::Ac3, Entry::Pcm8, Entry::Pcm2}, 7};

// Which QDM products (their model numbers) get which audio capabilities.
// The README lists this table; a number not in it gets Atmos and DTS:X.
struct Product {
    int number;
    const AudioClass* cls;
};
constexpr Product kProducts[] = {
    {8800, &kPcmOnly},
    {8810, &kAtmos},
    {8811, &kAtmosAc3First},
    {8820, &kDtsXLegacyDolby},
    {8830, &kAtmosDtsX},
    {8831, &kAtmosDtsHd},
    {8840, &kAuro3d},
};

// The descriptors of each entry, without and with upper speakers.
struct EntryDescriptors {
    Descriptor plain[2];
    int plainCount;
    Descriptor upper[2];
    int upperCount;
};
constexpr Descriptor kPcm2 = {0x01, 0x02, 0x7F, 0x07};
constexpr Descriptor kPcm8 = {0x01, 0x08, 0x7F, 0x07};
constexpr Descriptor kAc3 = {0x02, 0x06, 0x07, 0x50};
constexpr Descriptor kDts6 = {0x07, 0x06, 0x1E, 0xC0};
constexpr Descriptor kDdp = {0x0A, 0x08, 0x07, 0x00};
constexpr Descriptor kDdpAtmos = {0x0A, 0x08, 0x07, 0x03};
constexpr Descriptor kDthd = {0x0C, 0x08, 0x7F, 0x00};
constexpr Descriptor kDthdAtmos = {0x0C, 0x08, 0x7F, 0x03};
constexpr Descriptor kDtshd = {0x0B, 0x08, 0x7F, 0x01};
constexpr Descriptor kDtshdX = {0x0B, 0x08, 0x7F, 0x03};
// Indexed by Entry.
constexpr EntryDescriptors kEntries[] = {
    {{kPcm2}, 1, {kPcm2}, 1},
    {{kPcm8}, 1, {kPcm8}, 1},
    {{kAc3}, 1, {kAc3}, 1},
    {{kDts6}, 1, {kDts6}, 1},
    {{kDdp}, 1, {kDdp}, 1},
    {{kDthd}, 1, {kDthd}, 1},
    {{kDtshd}, 1, {kDtshd}, 1},
    {{}, 0, {kDtshdX}, 1},
    {{kDthd, kDdp}, 2, {kDthdAtmos, kDdpAtmos}, 2},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == static_cast<std::size_t>(Entry::AtmosPair) + 1);

std::string identityPath(const char* name)
{
    return std::string(kIdentityDir) + name;
}

// The file's first line, at most 127 characters, cut at its first carriage
// return (a line feed stays); false when the file cannot be read.
bool readLine(const char* name, char (&line)[kLineSize])
{
    std::FILE* f = std::fopen(identityPath(name).c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    (void)std::fclose(f); // read only
    if (!got) {
        return false;
    }
    line[std::strcspn(line, "\r")] = '\0';
    return true;
}

// Copies at most `size` - 1 characters of the file's line into `field`.
template <std::size_t N> void readText(const char* name, char (&field)[N], std::size_t keep, const char* fallback)
{
    char line[kLineSize] = {};
    const char* text = readLine(name, line) ? line : fallback;
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, keep < N ? keep : N - 1));
}

template <typename T> void readNumber(const char* name, T& field, bool hex, unsigned long fallback)
{
    char line[kLineSize] = {};
    char* end = nullptr;
    const unsigned long value = readLine(name, line) ? std::strtoul(line, &end, hex ? 16 : 10) : 0;
    if (end != nullptr && end != line) {
        field = static_cast<T>(value);
    } else {
        field = static_cast<T>(fallback);
    }
}

} // namespace

void HwCtrl::loadHdmiHostSettings(int targetProduct, bool upperSpeakersPresent, qelBoard_HdmiHostSettings_t& edid)
{
    readText("edid_pnp_id.txt", edid.mfrPnpId, 3, "BRN");
    readNumber("edid_prod_code.txt", edid.productCode, false, 0);
    readNumber("edid_serial_number.txt", edid.shortSerialNumber, false, 0);
    readNumber("edid_mfr_week.txt", edid.weekOfMfr, false, 46);
    readNumber("edid_mfr_year.txt", edid.yearOfMfr, false, 29);
    readText("edid_product_name.txt", edid.productName, 13, "VDN");
    readText("edid_mfr_name.txt", edid.mfrName, 13, "Brennick");

    edid.maxTmdsFreq = _maxHdmiTmdsFreq;
    edid.audioLatencyProgressive = 0;
    edid.audioLatencyInterlaced = 0;
    edid.videoLatencyProgressive = 0;
    edid.videoLatencyInterlaced = 0;
    edid.speakerAllocationBlock = 0x4F;
    edid.speakerAllocationBlock2 = 0;
    edid.speakerAllocationBlock3 = 0;
    edid.hdmiForumSupportPortMap = _hdmiForumSupportPortMap;
    edid.disableDoVi = _disableDoVi;
    edid.enableDoViUnsupportedVersionPassthru = _enableDoViUnsupportedVersionPassthru;
    edid.swapInputPortOrder = _swapVrxInputPortOrder != 0;
    edid.alertConfig = 0x03003C76;

    const AudioClass* cls = nullptr;
    for (const Product& p : kProducts) {
        if (p.number == targetProduct) {
            cls = p.cls;
        }
    }
    if (cls == nullptr) {
        qelTrace(qelTrace_CONSOLE,
            "\033[33m  Unrecognized target QDM-%d, default to ATMOS+DTS:X support.\033[0m\n\r", targetProduct);
        cls = &kAtmosDtsX;
    } else {
        qelTrace(qelTrace_CONSOLE, "%s  Setting EDID for QDM-%d %s.\033[0m\n\r", cls->color, targetProduct, cls->name);
    }
    int n = 0;
    for (int i = 0; i < cls->count; ++i) {
        const EntryDescriptors& e = kEntries[static_cast<std::size_t>(cls->entries[i])];
        const Descriptor* from = upperSpeakersPresent ? e.upper : e.plain;
        const int count = upperSpeakersPresent ? e.upperCount : e.plainCount;
        for (int k = 0; k < count; ++k) {
            edid.audioDescriptors[n++] = from[k];
        }
    }

    readText("cec_amp_osd_name.txt", edid.cecAmpName, 14, "AMP");
    readText("cec_src_osd_name.txt", edid.cecSrcName, 14, "AMP-SRC");
    readNumber("cec_vendor_id.txt", edid.cecIeeeOui, true, 0xFAD988);

    edid.audioRouting = 5;
    edid.unmuteDelay = 0;
    edid.muteInPassthru = true;
}
