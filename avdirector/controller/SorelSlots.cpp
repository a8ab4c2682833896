// Calibration slots and output remapping: the QDM's filter-slot records as
// the controller fetches, repairs and publishes them, and the listening mode
// m.s.h turned into the QDM's speaker remap, the controller state's speaker
// map and the channel mask a slot's filter must cover.
#include "SysUi.h"

#include "Qdm.h"
#include "mso/mso.h"
#include "paftyp_a.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// The QDM's name of the slot it has cleared: everything in it is zero.
constexpr char kNullFilterName[] = "Null 9.1.6 Filter";
constexpr int kClearReplySize = 16;
constexpr int kRemapTextSize = 81;

// Subwoofer bits do not count when a filter is checked against a mode.
constexpr std::uint32_t kCheckedChannels = ~PAF_SUBWOOFERS;
static_assert(kCheckedChannels == 0x3DFFCFFF);

} // namespace

bool readDecimal(const char*& p, int& out)
{
    const char* at = p;
    while (std::isspace(static_cast<unsigned char>(*at)) != 0) {
        ++at;
    }
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') {
        ++at;
    }
    if (std::isdigit(static_cast<unsigned char>(*at)) == 0) {
        return false;
    }
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*at)) != 0; ++at) {
        value = std::min<long long>(value * 10 + (*at - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    value = negative ? -value : value;
    out = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
    p = at;
    return true;
}

namespace {

// A pair of speakers in the controller's order and in the QDM's (reversed).
struct SpeakerPair {
    const char* mso;
    const char* qdm;
};

constexpr SpeakerPair kBack {"lb rb", "rb lb"};
constexpr SpeakerPair kTopFront {"ltf rtf", "rtf ltf"};
constexpr SpeakerPair kTopMiddle {"ltm rtm", "rtm ltm"};
constexpr SpeakerPair kTopRear {"ltr rtr", "rtr ltr"};
constexpr SpeakerPair kHighFront {"lfh rfh", "rfh lfh"};
constexpr SpeakerPair kHighRear {"lhb rhb", "rhb lhb"};
constexpr SpeakerPair kVoiceOfGod {"vog cvh", "cvh vog"};
constexpr SpeakerPair kWide {"lw rw", "rw lw"};
constexpr SpeakerPair kSubs23 {"sub2 sub3", "sub3 sub2"};
constexpr SpeakerPair kSubs45 {"sub4 sub5", "sub5 sub4"};

// The five pairs of the remap after the six fixed speakers.
struct RemapPairs {
    SpeakerPair back = kBack;
    SpeakerPair upperFront = kTopFront;
    SpeakerPair topMiddle = kTopMiddle;
    SpeakerPair upperRear = kTopRear;
    SpeakerPair wide = kWide;
};

// The height layouts that the mode's letter chooses.
struct HeightLayout {
    char modifier;
    SpeakerPair upperFront;
    SpeakerPair upperRear;
    const SpeakerPair* topMiddle; // null: unchanged
};

constexpr HeightLayout kHeightLayouts[] = {
    {'\\', kTopFront, kHighRear, nullptr},
    {'/', kHighFront, kTopRear, nullptr},
    {'A', kTopFront, kTopRear, &kVoiceOfGod},
    {'h', kHighFront, kHighRear, nullptr},
    {'t', kTopFront, kTopRear, nullptr},
    {'a', kHighFront, kHighRear, &kVoiceOfGod},
};

RemapPairs remapPairs(ListeningMode& mode)
{
    RemapPairs pairs;
    const HeightLayout* layout = nullptr;
    for (const HeightLayout& entry : kHeightLayouts) {
        if (entry.modifier == mode.modifier) {
            layout = &entry;
        }
    }
    if (layout != nullptr) {
        pairs.upperFront = layout->upperFront;
        pairs.upperRear = layout->upperRear;
        if (layout->topMiddle != nullptr) {
            pairs.topMiddle = *layout->topMiddle;
        }
    } else if (mode.uppers == 2) {
        // Two uppers without a letter sit at the top middle.
        mode.modifier = 'm';
    }

    if (mode.subs == 2 || mode.subs == 3) {
        if (mode.mains == 9) {
            pairs.topMiddle = kSubs23;
        } else {
            pairs.topMiddle = kTopMiddle;
            pairs.wide = kSubs23;
        }
    } else if (mode.subs == 4 || mode.subs == 5) {
        if (mode.mains == 9) {
            pairs.wide = kWide;
            (mode.modifier == 'm' ? pairs.upperFront : pairs.topMiddle) = kSubs23;
            pairs.upperRear = kSubs45;
        } else if (mode.mains < 6 && mode.uppers >= 5) {
            pairs.wide = kSubs23;
            pairs.back = kSubs45;
        } else {
            pairs.wide = kSubs23;
            (mode.modifier == 'm' ? pairs.upperRear : pairs.topMiddle) = kSubs45;
        }
    } else {
        pairs.wide = kWide;
        pairs.topMiddle = kTopMiddle;
    }
    return pairs;
}

// The mask of the main speakers by their count.
constexpr std::uint32_t kMainsMask[] = {0, 0x4, 0x3, 0x7, 0x303, 0x307, 0xF03, 0xF07, 0xF03, 0xF37};
// The bits added by the subwoofer count.
constexpr std::uint32_t kSubsMask[] = {0, 0x1000, 0x3000, 0x2003000, 0x42003000, 0xC2003000};

// The upper speakers' bits by count and letter; a row without a letter
// ('\0') takes every other letter. `warning` is logged when it applies.
struct UpperMask {
    int uppers;
    char modifier;
    std::uint32_t mask;
    const char* warning;
};

constexpr UpperMask kUpperMasks[] = {
    {0, '\0', 0, nullptr},
    {2, '/', 0x400008, nullptr},
    {2, 'h', 0x400008, nullptr},
    {2, '\\', 0xC000, nullptr},
    {2, 't', 0xC000, nullptr},
    {2, 'A', 0xC0, ".2a not (yet) supprorted.  Setting TMD.\n"},
    {2, 'a', 0xC0, ".2a not (yet) supprorted.  Setting TMD.\n"},
    {2, '\0', 0xC0, nullptr},
    {4, '/', 0xC400008, nullptr},
    {4, '\\', 0x30C000, nullptr},
    {4, 'h', 0x700008, nullptr},
    {4, 'a', 0x700008, ".4a not sensible.  Using 4h.\n"},
    {4, 'A', 0xC00C000, ".4A not sensible.  Using 4t.\n"},
    {4, 'm', 0xC00C000, ".4m not sensible.  Using 4t.\n"},
    {4, '\0', 0xC00C000, nullptr},
    {6, '/', 0xC4000C8, nullptr},
    {6, '\\', 0x30C0C0, nullptr},
    {6, 'A', 0x1D00C000, nullptr},
    {6, 'a', 0x11700008, nullptr},
    {6, 'h', 0x7000C8, nullptr},
    {6, 'm', 0xC00C0C0, ".6m not sensible.  Using 4t.\n"},
    {6, '\0', 0xC00C0C0, nullptr},
    {8, 'A', 0x1D70C0C8, nullptr},
    {8, 'a', 0x1D70C0C8, nullptr},
    {8, '\0', 0xC70C0C8, nullptr},
    {10, '\0', 0x1D70C0C8, nullptr},
};

std::uint32_t mainsMask(const char* lm, const ListeningMode& mode)
{
    if (mode.mains == 0) {
        qelTrace(qelTrace_ERROR, "lmToPafMask(%s) got %d.%d.%d%c\n", lm, mode.mains, mode.subs, mode.uppers,
            mode.modifier);
    } else if (mode.mains == 8) {
        qelTrace(qelTrace_ERROR, "8 mains not (yet) supprorted.  Acting as 6.\n");
    } else if (mode.mains < 0 || mode.mains > 9) {
        qelTrace(qelTrace_ERROR, "%d mains not (yet) supprorted.  Acting as stereo.\n", mode.mains);
        return 0x3;
    }
    return kMainsMask[mode.mains];
}

std::uint32_t subsMask(const ListeningMode& mode)
{
    if (mode.subs < 0 || mode.subs > 5) {
        qelTrace(qelTrace_ERROR, "%d subs not (yet) supprorted.  Setting 5.\n", mode.subs);
        return kSubsMask[5];
    }
    return kSubsMask[mode.subs];
}

std::uint32_t uppersMask(const ListeningMode& mode)
{
    for (const UpperMask& row : kUpperMasks) {
        if (row.uppers == mode.uppers && (row.modifier == mode.modifier || row.modifier == '\0')) {
            if (row.warning != nullptr) {
                qelTrace(qelTrace_ERROR, "%s", row.warning);
            }
            return row.mask;
        }
    }
    qelTrace(qelTrace_ERROR, "%d uppers not sensible.\n", mode.uppers);
    return 0;
}

// The text after "lm " of a listening-mode command, or "" when it is
// shorter.
const char* modeText(const char* ins)
{
    return std::strlen(ins) >= 3 ? ins + 3 : "";
}

} // namespace

ListeningMode parseListeningMode(const char* text)
{
    ListeningMode mode;
    const char* p = text;
    if (!readDecimal(p, mode.mains) || *p++ != '.' || !readDecimal(p, mode.subs) || *p++ != '.'
        || !readDecimal(p, mode.uppers)) {
        return mode;
    }
    if (*p != '\0') {
        mode.modifier = *p;
    }
    return mode;
}

std::uint32_t lmToPafMask(const char* lm)
{
    const ListeningMode mode = parseListeningMode(lm);
    qelTrace(qelTrace_CONSOLE, "lmToPafMask(%s) gets %d.%d.%d%c\n", lm, mode.mains, mode.subs, mode.uppers,
        mode.modifier);
    return mainsMask(lm, mode) | subsMask(mode) | uppersMask(mode);
}

bool SysUiClass::requestSlot(int slot, uiCalibrationSlot_t& record)
{
    char command[16];
    const int length = std::snprintf(command, sizeof command, "slot %d", slot);
    // The link keeps the buffer's last byte for its terminator: one more
    // than the record, so that the whole record fits.
    char reply[sizeof record + 1] = {};
    int replyLength = -1;
    const INT16 result = QdmClass::getInstance()->sendCommandToQDM(
        command, length, reply, static_cast<int>(sizeof reply), &replyLength);
    qelTrace(qelTrace_CONSOLE, "requested %d bytes for slot info.\n", static_cast<int>(sizeof record));
    if (result != ErrorCode_NO_ERROR || replyLength != static_cast<int>(sizeof record)) {
        // A text answer ("no slot 12") or a failed exchange is no record:
        // read as one it would publish rubbish or clear a good slot.
        qelTrace(qelTrace_ERROR,
            "Slot %d: no record from the QDM (result 0x%x, %d reply bytes of %d); nothing published or cleared.\n",
            slot, static_cast<unsigned>(result), replyLength, static_cast<int>(sizeof record));
        return false;
    }
    std::memcpy(&record, reply, sizeof record);
    return true;
}

void SysUiClass::doSlotInfo(int slot)
{
    uiCalibrationSlot_t record {};
    char clear[32];
    std::snprintf(clear, sizeof clear, "sorel clear %d null", slot);

    // A slot is cleared only on the word of a whole record; after a clear
    // the record is asked for again and must come whole too.
    bool whole = requestSlot(slot, record);
    if (whole && record.valid == 0) {
        qelTrace(qelTrace_CONSOLE, "\033[33mClearing invalid slot %d.\033[0m\n", slot);
        sendSorelCommand(clear, kClearReplySize);
        whole = requestSlot(slot, record);
    }
    if (whole && record.checksum == 0 && strnlen(record.slotName, SOREL_SLOT_NAME_SIZE) == 0) {
        qelTrace(qelTrace_CONSOLE, "\033[33mClearing zero slot %d.\033[0m\n", slot);
        sendSorelCommand(clear, kClearReplySize);
        whole = requestSlot(slot, record);
    }
    if (whole) {
        publishSlot(slot, record);
    }
    sendMsoPatchBool("add", "/cal/caltoolconnected", false);
    sendSorelCommand("sorel cal end");
}

void SysUiClass::publishSlot(int slot, const uiCalibrationSlot_t& record)
{
    const int shownLength = static_cast<int>(strnlen(record.slotName, SOREL_SLOT_NAME_SIZE));
    qelTrace(qelTrace_CONSOLE, "Slot %d, mask 0x%x:\n", slot, static_cast<unsigned>(record.channelMask));
    qelTrace(qelTrace_CONSOLE,
        "  version %d.  isValid %d. name '%.*s'. isCurrent %d. hasBCFilter %d. checksum 0x%08x.\n",
        record.structureVersion, record.valid, shownLength, record.slotName, record.isCurrent, record.hasBCFilter,
        static_cast<unsigned>(record.checksum));
    if (std::strncmp(record.slotName, kNullFilterName, SOREL_SLOT_NAME_SIZE) != 0) {
        for (int ch = 0; ch < SOREL_CHANNELS; ++ch) {
            if (sorelChannelUsed(record, ch)) {
                qelTrace(qelTrace_SYSTEM, "  Channel[%d] %.*s has delay %.1fms and trim %.1fdB.\n", ch,
                    SOREL_MNEMONIC_SIZE, record.mnemonic[ch], static_cast<double>(record.delay[ch]),
                    static_cast<double>(record.trim[ch]));
            }
        }
    } else {
        qelTrace(qelTrace_CONSOLE, "  Everything is zero in a null filter.\n");
    }
    if (slot >= 0 && slot < NUM_SOREL_SLOTS) {
        _slotArray[slot] = record;
    }
    (void)sendMsoSlot(static_cast<unsigned>(slot), record); // the service's copy is advisory
}

void SysUiClass::adjustRemap(const char* ins, bool toQdm, bool toMso)
{
    // The letter 'm' that two uppers without a letter get stays here: the
    // channel mask reads the command's own letter.
    ListeningMode mode = parseListeningMode(modeText(ins));
    const RemapPairs pairs = remapPairs(mode);

    if (toMso) {
        char map[kRemapTextSize];
        std::snprintf(map, sizeof map, "remap lf rf c sub ls rs %s %s %s %s %s", pairs.back.mso,
            pairs.upperFront.mso, pairs.topMiddle.mso, pairs.upperRear.mso, pairs.wide.mso);
        qelTrace(qelTrace_SYSTEM, "adjustRemap() to MSO: read 'lm %d.%d.%d%c'\n", mode.mains, mode.subs,
            mode.uppers, mode.modifier);
        (void)sendMsoMapping(map + std::strlen("remap ")); // failures are logged there
    }
    if (toQdm) {
        char remap[kRemapTextSize];
        std::snprintf(remap, sizeof remap, "remap %s %s %s %s %s rs ls sub c rf lf", pairs.wide.qdm,
            pairs.upperRear.qdm, pairs.topMiddle.qdm, pairs.upperFront.qdm, pairs.back.qdm);
        qelTrace(qelTrace_CONSOLE, "adjustRemap() to QDM: read 'lm %d.%d.%d%c'\n", mode.mains, mode.subs,
            mode.uppers, mode.modifier);
        sendSorelCommand(remap);

        AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
        const bool present = mode.uppers != 0;
        if (present != avCtrl->getUpperSpeakersPresent()) {
            qelTrace(qelTrace_CONSOLE, "adjustRemap(): changing EDID, present:%d\n", present ? 1 : 0);
            avCtrl->setUpperSpeakersPresent(present);
            qelBoard_HdmiHostSettings_t settings {};
            HwCtrl::getInstance()->loadHdmiHostSettings(gQdmVersion, present, settings);
            if (avCtrl->setVrxEdid(settings) != ErrorCode_NO_ERROR) {
                qelTrace(qelTrace_CONSOLE, "error loading EDID for speaker change\n\r");
            }
        }
    }
}

int SysUiClass::validateSorelFilter(int slot, const char* lm)
{
    if (slot < 0 || slot >= NUM_SOREL_SLOTS) {
        qelTrace(qelTrace_CONSOLE, "validateSorelFilter(%d, %s): no record for this slot.\n", slot, lm);
        return 0;
    }
    std::uint32_t lmask = lmToPafMask(lm);
    std::uint32_t fmask = _slotArray[slot].channelMask;
    qelTrace(qelTrace_CONSOLE, "enter validateSorelFilter(%d, %s): 0x%x, 0x%x\n", slot, lm,
        static_cast<unsigned>(lmask), static_cast<unsigned>(fmask));
    lmask &= kCheckedChannels;
    fmask &= kCheckedChannels;
    const std::uint32_t badMask = lmask & ~fmask;
    if (badMask != 0) {
        qelTrace(qelTrace_ERROR, "Sorel filter %d is missing channels 0x%x.\n", slot, static_cast<unsigned>(badMask));
        qelTrace(qelTrace_SYSTEM, "  badMask: 0x%x.  lm: 0x%x.  Filter: 0x%x\n", static_cast<unsigned>(badMask),
            static_cast<unsigned>(lmask), static_cast<unsigned>(fmask));
        return 0;
    }
    qelTrace(qelTrace_CONSOLE, "validateSorelFilter(%d, %s): OK! 0x%x, 0x%x\n", slot, lm,
        static_cast<unsigned>(lmask), static_cast<unsigned>(fmask));
    return 1;
}
