/*
 * Turns a listening-mode text into the speaker layout of a record. The text is parsed into three
 * counts and a suffix, the counts select catalogue identifiers from fixed tables, and the
 * catalogue supplies names, group and type. Height speakers are then checked against the
 * controller state, which can change their type and long name. The result is four parallel
 * vectors, where one index means the same speaker, moved into the record under its lock. Unknown
 * counts fall back to a default, so a malformed text still yields speakers.
 */
#include "endpoint/ListeningMode.h"

#include "common/Log.h"
#include "endpoint/ConsoleTrace.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

namespace qel {

namespace {

constexpr int kSubwooferGroup = 65536;

// The row position is the speaker identifier, which the layout tables and addSubs use as a plain
// number, so rows must not be moved. Short names and group labels overlap: "lrs1" is the short
// name of row 18 but the group label of rows 16 and 17.
constexpr std::array<SpeakerEntry, kSpeakerCatalogueSize> kCatalogue {{
    {"Left Front", "lf", "lr", 1, 1},
    {"Right Front", "rf", "lr", 1, 1},
    {"Center", "c", "c", 3, 1},
    {"Left Front High", "lfh", "lrhf", 7, 1},
    {"Left wide", "lw", "lrw", 6, 1},
    {"Right wide", "rw", "lrw", 6, 1},
    {"Left Top Middle", "ltm", "lrtm", 9, 1},
    {"Right Top Middle", "rtm", "lrtm", 9, 1},
    {"Left Surround", "ls", "lrs", 4, 1},
    {"Right Surround", "rs", "lrs", 4, 1},
    {"Left Back", "lb", "lrb", 5, 1},
    {"Right Back", "rb", "lrb", 5, 1},
    {"Subwoofer 1", "sub", "sub1", kSubwooferGroup, 4},
    {"Subwoofer 2", "sub2", "sub2", kSubwooferGroup, 4},
    {"Left Top Front", "ltf", "lrtf", 8, 1},
    {"Right Top Front", "rtf", "lrtf", 8, 1},
    {"Left Surround 1", "ls1", "lrs1", 4, 1},
    {"Right Surround 1", "rs1", "lrs1", 4, 1},
    {"Left Rear Surround 1", "lrs1", "lrrs1", 5, 1},
    {"Right Rear Surround 1", "rrs1", "lrrs1", 5, 1},
    {"Left Rear High", "lhb", "lrhr", 11, 1},
    {"Right Rear High", "rhb", "lrhr", 11, 1},
    {"Right Front High", "rfh", "lrhf", 7, 1},
    {"Center Surround", "cs", "cs", 5, 1},
    {"Top Surround", "ts", "lrcs", 9, 1},
    {"Subwoofer 3", "sub3", "sub3", kSubwooferGroup, 4},
    {"Left Top Rear", "ltr", "lrtr", 10, 1},
    {"Right Top Rear", "rtr", "lrtr", 10, 1},
    {"Center Vertical Height", "cvh", "lrhf", 7, 1},
    {"Right Rear Surround 2", "rrs2", "lrrs2", 5, 1},
    {"Subwoofer 4", "sub4", "sub4", kSubwooferGroup, 4},
    {"Subwoofer 5", "sub5", "sub4", kSubwooferGroup, 4},
}};

// Groups of height speakers whose Dolby setting the controller state keeps.
constexpr std::array<std::string_view, 5> kHeightGroups {"lrtf", "lrtm", "lrtr", "lrhf", "lrhr"};

// The JSON string "d", as the controller state prints it.
constexpr std::string_view kDolbyGroupSize = "\"d\"";

constexpr std::size_t kMaxTestedSpeakers = 16;

// The lists run roughly round the listener, from left front over the right side and the back to
// the left side; 5 gives lf, c, rf, rs, ls. The position here becomes the speaker's index in the
// record, so reordering a list renumbers speakers for callers.
std::vector<int> mainSpeakers(int mains)
{
    switch (mains) {
    case 2:
        return {0, 1};
    case 3:
        return {0, 2, 1};
    case 4:
        return {0, 1, 9, 8};
    case 5:
        return {0, 2, 1, 9, 8};
    case 6:
        return {0, 1, 9, 11, 10, 8};
    case 8:
        return {0, 2, 1, 9, 11, 10, 23, 8};
    case 9:
        return {0, 2, 1, 5, 9, 11, 10, 8, 4};
    case 10:
        return {0, 2, 1, 5, 9, 11, 23, 10, 8, 4};
    case 11:
        return {0, 2, 1, 5, 9, 19, 11, 10, 18, 8, 4};
    // Text without a readable count arrives here as 0, so an empty mode gives seven main speakers.
    default: // 7, and every count the controller does not know
        return {0, 2, 1, 9, 11, 10, 8};
    }
}

// The suffix chooses high or top speakers for the front and rear pairs. With 4 or 6 heights, 'h'
// takes high for both, '/' front high and rear top, a backslash front top and rear high, and
// anything else, 't' included, top for both. A count of 6 adds the top middle pair, while 8 and 10
// ignore the suffix.
std::vector<int> heightSpeakers(int heights, char suffix)
{
    switch (heights) {
    case 0:
        return {};
    case 2:
        if (suffix == '/' || suffix == 'h') {
            return {3, 22};
        }
        if (suffix == '\\' || suffix == 't') {
            return {14, 15};
        }
        return {6, 7};
    case 6:
        switch (suffix) {
        case '\\':
            return {14, 15, 7, 21, 20, 6};
        case 'h':
            return {3, 22, 7, 21, 20, 6};
        case '/':
            return {3, 22, 7, 27, 26, 6};
        default:
            return {14, 15, 7, 27, 26, 6};
        }
    case 8:
        return {3, 22, 15, 27, 21, 20, 26, 14};
    case 10:
        return {3, 22, 15, 7, 27, 21, 20, 26, 6, 14};
    default: // 4, and every count the controller does not know
        switch (suffix) {
        case '\\':
            return {14, 15, 21, 20};
        case 'h':
            return {3, 22, 21, 20};
        case '/':
            return {3, 22, 27, 26};
        default:
            return {14, 15, 27, 26};
        }
    }
}

// One "%d" conversion: optional white space and sign, then digits. A value
// beyond int saturates, where scanf's behaviour would be undefined.
bool scanInt(const char*& cursor, int& value)
{
    const char* p = cursor;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Growth stops once the value passes 2147483648, the magnitude of INT_MIN, so long long
        // cannot overflow. The remaining digits are still consumed, which leaves the cursor on the
        // character after the number.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    value = signedValue > INT_MAX ? INT_MAX : signedValue < INT_MIN ? INT_MIN : static_cast<int>(signedValue);
    // The cursor moves only on success, so a failed call leaves both arguments as they were.
    cursor = p;
    return true;
}

bool isHeightGroup(std::string_view label)
{
    for (const std::string_view group : kHeightGroups) {
        if (label == group) {
            return true;
        }
    }
    return false;
}

// The reader is called for height groups alone; an empty reader, or a value the state does not
// hold, counts as not Dolby. The closing quote is part of the compared prefix, so "d" matches but
// a longer string such as "dx" does not.
bool groupIsDolby(const SpeakerEntry& entry, const ControllerStateReader& readState)
{
    if (!readState || !isHeightGroup(entry.group_label)) {
        return false;
    }
    const std::optional<std::string> size
        = readState(std::string("/speakers/groups/") + entry.group_label + "/size");
    return size && std::string_view(*size).starts_with(kDolbyGroupSize);
}

void printRecord(const char* text, const ListeningMode& mode, const qel_sorel_info_s& record)
{
    consolePrint(ConsoleColour::None, "Listening mode specified as %s.  Read %d.%d.%d%c", text, mode.mains,
        mode.subs, mode.heights, mode.suffix);
    consolePrint(
        ConsoleColour::None, "Populated %zu entries in the speaker array.", record.long_names.size());
    consolePrint(ConsoleColour::None, "qel_sorel_info_s:");
    for (std::size_t i = 0; i < record.long_names.size(); ++i) {
        consolePrint(ConsoleColour::None, "  entry %zu, %s, %d, %s.", i, record.long_names[i].c_str(),
            record.types[i], record.short_names[i].c_str());
    }
}

} // namespace

SpeakerEntry paf2text(int id)
{
    if (id < 0 || id >= kSpeakerCatalogueSize) {
        SOREL_LOG_ERROR("Speaker ID %d is unknown.", id);
        return {"??", "??", "??", 4, 1};
    }
    return kCatalogue[static_cast<std::size_t>(id)];
}

ListeningMode parseListeningMode(const char* text)
{
    ListeningMode mode;
    const char* p = text != nullptr ? text : "";
    // Each conversion runs only when the one before it, and the point
    // between them, matched: what is not read keeps its start value.
    if (!scanInt(p, mode.mains) || *p++ != '.') {
        return mode;
    }
    // The increment may step past the terminating NUL, but then the comparison fails and p is not
    // read again. "5.1" ends here, with heights 0 and a space as suffix.
    if (!scanInt(p, mode.subs) || *p++ != '.') {
        return mode;
    }
    if (!scanInt(p, mode.heights)) {
        return mode;
    }
    // Only the first character after the heights counts: "5.1.2h" gives 'h', and at the end of the
    // text the space stays.
    if (*p != '\0') {
        mode.suffix = *p;
    }
    return mode;
}

void addSubs(int subs, std::vector<int>& ids)
{
    constexpr std::array<int, 5> kSubwoofers {12, 13, 25, 30, 31};
    // The count is corrected before it is used as an iterator offset, which must stay within the
    // five entries. A count of 3 appends 12, 13 and 25.
    if (subs < 0 || subs > static_cast<int>(kSubwoofers.size())) {
        SOREL_LOG_ERROR("Subs set to 2 due to %d as invalid number of subs.", subs);
        subs = 2;
    }
    ids.insert(ids.end(), kSubwoofers.begin(), kSubwoofers.begin() + subs);
}

std::optional<std::string> listeningModeOfReply(std::string_view reply)
{
    constexpr std::string_view kPrefix = "lm ";
    constexpr std::size_t kMaxModeLength = 15;
    if (!reply.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = reply.substr(kPrefix.size());
    // Without a space, find returns npos and the whole rest is taken. A reply of just "lm " gives
    // an empty string, not nullopt.
    std::string_view mode = rest.substr(0, rest.find(' '));
    mode = mode.substr(0, kMaxModeLength);
    // The controller's text ends at a NUL as well, should it send one.
    return std::string(mode.substr(0, mode.find('\0')));
}

// For "5.1.2h" the mains give 0, 2, 1, 9, 8, the heights 3, 22 and the subwoofer 12, eight
// identifiers in all.
std::vector<int> layoutSpeakerIds(const ListeningMode& mode)
{
    std::vector<int> ids = mainSpeakers(mode.mains);
    const std::vector<int> heights = heightSpeakers(mode.heights, mode.suffix);
    ids.insert(ids.end(), heights.begin(), heights.end());
    addSubs(mode.subs, ids);
    return ids;
}

} // namespace qel

void convert_lm_string_to_SorelInfo(
    const char* text, qel_sorel_info_s& record, const qel::ControllerStateReader& readState)
{
    if (text == nullptr) {
        text = "";
    }
    consolePrint(ConsoleColour::Green, "Processing listening mode %s.", text);
    const qel::ListeningMode mode = qel::parseListeningMode(text);
    const std::vector<int> ids = qel::layoutSpeakerIds(mode);
    if (ids.size() > qel::kMaxTestedSpeakers) {
        SOREL_LOG_ERROR("Warning:  More than 16 speakers is are not tested.");
        consolePrint(
            ConsoleColour::Yellow, "Warning:  More than 16 speakers (%zu) are not tested.", ids.size());
    }

    // The new layout is assembled aside and installed in one step, so a
    // reader holding the record's lock never sees half of it.
    qel_sorel_info_s layout;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const qel::SpeakerEntry entry = qel::paf2text(ids[i]);
        std::string longName = entry.long_name;
        int type = entry.type;
        // Asked once per speaker, so both halves of a pair query the same path. These reads happen
        // before the lock is taken, so a slow answer does not block readers of the record.
        if (qel::groupIsDolby(entry, readState)) {
            type = 101; // DOLBY_ATMOS_SPEAKER
            longName += " (Dolby enabled)";
        }
        consolePrint(ConsoleColour::Yellow, "entry %zu, %s, %s, %s, %d.", i, longName.c_str(),
            entry.short_name, entry.group_label, entry.group);
        layout.long_names.push_back(std::move(longName));
        layout.types.push_back(type);
        layout.groups.push_back(entry.group);
        layout.short_names.emplace_back(entry.short_name);
    }

    {
        // Only these four vectors are replaced; the record's other fields keep their values. The
        // debug print stays inside the lock because it reads the record just filled.
        std::lock_guard lock(sorelInfoMutex());
        record.long_names = std::move(layout.long_names);
        record.types = std::move(layout.types);
        record.groups = std::move(layout.groups);
        record.short_names = std::move(layout.short_names);
        if (sorel::log::currentLogLevel() == sorel::log::LogLevel::DEBUG) {
            qel::printRecord(text, mode, record);
        }
    }
}

void convert_lm_string_to_SorelInfo(const char* text, qel_sorel_info_s& record)
{
    convert_lm_string_to_SorelInfo(text, record, qel::readControllerState);
}
