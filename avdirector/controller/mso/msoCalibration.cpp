// The room-correction messages to the controller-state service: the speaker
// map, the slot records and the reset of a slot's user delays and trims.
#include "mso.h"

#include "qelErrors.h"
#include "qelTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The map has this fixed number of places, however many words the list holds.
constexpr int kMappedSpeakers = 16;
// Must hold the longest display name with its terminator; the longest now, such as "Right Center
// Surround", takes 22 bytes. A longer new name would be cut by snprintf.
constexpr int kNameSize = 24;
// The speaker list counts up to this many characters.
constexpr std::size_t kMapListMax = 72;

// Lookup goes from mnemonic to name only, by exact and case-sensitive match. Several mnemonics may
// share a name, as "c" and "cen" do, so a name cannot be turned back into one mnemonic.
struct SpeakerName {
    const char* mnemonic;
    const char* name;
};

// The controller's speaker mnemonics and the names the user interface shows.
constexpr SpeakerName kSpeakerNames[] = {
    {"c", "Center"},
    {"cen", "Center"},
    {"ch", "Center High Vertical"},
    {"cvh", "Center Vertical High"},
    {"lf", "Left front"},
    {"rf", "Right front"},
    {"ls", "Left Surround"},
    {"rs", "Right Surround"},
    {"lb", "Left Back"},
    {"rb", "Right Back"},
    {"cs", "Center Surround"},
    {"ts", "Voice of God"},
    {"vog", "Voice of God"},
    {"ctop", "Voice of God"},
    {"lw", "Left Wide"},
    {"rw", "Right Wide"},
    {"ls1", "Left Surround 1"},
    {"rs1", "Right Surround 1"},
    {"ls2", "Left Surround 2"},
    {"rs2", "Right Surround 2"},
    {"lfh", "Left High Front "},
    {"rfh", "Right High Front"},
    {"ltf", "Left Top Front"},
    {"rtf", "Right Top Front"},
    {"ltm", "Left Top Middle"},
    {"rtm", "Right Top Middle"},
    {"ltr", "Left Top Rear"},
    {"rtr", "Right Top Rear"},
    {"lhb", "Left High Rear"},
    {"lhr", "Left High Rear"},
    {"rhb", "Right High Rear"},
    {"rhr", "Right High Rear"},
    {"chr", "Center High Back"},
    {"all", "all"},
    {"lfl", "Left Low Front"},
    {"rfl", "Right Low Front"},
    {"sub", "Subwoofer"},
    {"subw", "Subwoofer"},
    {"lsub", "Subwoofer 1"},
    {"sub1", "Subwoofer 1"},
    {"rsub", "Subwoofer 2"},
    {"sub2", "Subwoofer 2"},
    {"sub3", "Subwoofer 3"},
    {"sub4", "Subwoofer 4"},
    {"sub5", "Subwoofer 5"},
    {"lsc", "Left Screen"},
    {"lscr", "Left Screen"},
    {"rsc", "Right Screen"},
    {"rscr", "Right Screen"},
    {"lctr", "Left Center"},
    {"rctr", "Right Center"},
    {"lrs1", "Left Rear Surround 1"},
    {"rrs1", "Right Rear Surround 1"},
    {"lrs2", "Left Rear Surround 2"},
    {"rrs2", "Right Rear Surround 2"},
    {"lcsur", "Left Center Surround"},
    {"rcsur", "Right Center Surround"},
    {"none", "none"},
    {"cfl", "Center Low Front"},
};

// The channels whose user delay and trim "clearDelTrim" resets, in the
// order of the controller state's channel list.
constexpr const char* kUserChannels[] = {"lf", "rf", "c", "sub1", "sub2", "sub3", "ls", "rs", "lb", "rb", "ltf",
    "rtf", "ltm", "rtm", "ltr", "rtr", "lw", "rw", "lfh", "rfh", "lhb", "rhb", "sub4", "sub5"};

// Deleting the root frees the whole tree, so one holder is enough for an array and everything
// already added to it.
struct CJsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

// Appends an operation to `array`; false when either is missing (out of
// memory), the operation then freed.
bool append(cJSON* array, cJSON* operation)
{
    CJsonPtr owned(operation);
    // Accepting a null array or operation here lets callers pass the results of cJSON creation
    // straight in and check only the returned flag.
    if (array == nullptr || !owned || !cJSON_AddItemToArray(array, owned.get())) {
        return false;
    }
    (void)owned.release(); // the array owns it now
    return true;
}

// Reads a fixed-size field that may fill its space without a terminator; strnlen keeps the copy
// within `size`.
std::string boundedText(const char* field, std::size_t size)
{
    return {field, strnlen(field, size)};
}

} // namespace

// A channel is unused when its mnemonic is empty or starts with "none"; only the first four
// characters are compared. `ch` must be a valid index, as it is not checked here.
bool sorelChannelUsed(const uiCalibrationSlot_t& slot, int ch)
{
    const char* mnemonic = slot.mnemonic[ch];
    return mnemonic[0] != '\0' && std::strncmp(mnemonic, "none", 4) != 0;
}

// For "  lf rf" it skips two blanks, takes "lf", writes "Left front" and returns 4; the blank
// before "rf" is left for the next call to skip. At the end of the list it writes an empty name
// and returns 0, so repeated calls never run past the terminator.
int mnemonicToName(const char* list, char* name)
{
    int at = 0;
    while (list[at] == ' ') {
        ++at;
    }
    int length = 0;
    // The limit leaves room for the terminator in `name`. Of a longer word 23 characters are
    // consumed, and the rest is read as the next word.
    while (length < kNameSize - 1 && list[at + length] != '\0' && list[at + length] != ' ') {
        ++length;
    }
    std::snprintf(name, kNameSize, "%.*s", length, list + at);
    for (const SpeakerName& entry : kSpeakerNames) {
        if (std::strcmp(name, entry.mnemonic) == 0) {
            std::snprintf(name, kNameSize, "%s", entry.name);
            // The search must stop here, because `name` now holds display text and no longer the
            // mnemonic to compare.
            break;
        }
    }
    return at + length;
}

int sendMsoMapping(const char* mapStr)
{
    char list[kMapListMax + 1];
    // Works on a bounded copy, and a null list counts as an empty one.
    std::snprintf(list, sizeof list, "%s", mapStr != nullptr ? mapStr : "");
    const int length = static_cast<int>(std::strlen(list));

    CJsonPtr names(cJSON_CreateArray());
    if (!names) {
        qelTrace(qelTrace_ERROR, "%s.%d: unexpected malloc fail.\n", "sendMsoMapping", 1);
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    int at = 0;
    for (int i = 0; i < kMappedSpeakers; ++i) {
        // Being equal to `length` is allowed: the list is then used up, and the remaining places
        // get empty names. With "lf rf" the position goes 0, 2, 5 and then stays at 5.
        if (at > length) {
            qelTrace(qelTrace_ERROR, "%s.%d: unexpected array contents.\n", "sendMsoMapping", 2);
            return ErrorCode_INVALID_SOURCE;
        }
        char name[kNameSize] = "none";
        at += mnemonicToName(list + at, name);
        if (!append(names.get(), cJSON_CreateString(name))) {
            qelTrace(qelTrace_ERROR, "%s.%d: unexpected malloc fail.\n", "sendMsoMapping", 3);
            return ErrorCode_MEMORY_ALLOCATION_FAILED;
        }
    }
    CJsonPtr operations(cJSON_CreateArray());
    // The names pass to makeMsoPatch and the finished operation to append, each of which frees
    // what it was given on failure. A failed array creation needs no check of its own, since
    // append reports it.
    if (!append(operations.get(), makeMsoPatch("add", "/speakers/mapping", names.release()))) {
        qelTrace(qelTrace_ERROR, "%s.%d: unexpected malloc fail.\n", "sendMsoMapping", 4);
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    return sendMsoPatchArray(operations.release());
}

// Builds two operations for each used channel and six for the slot itself, so three used channels
// give 12. For slot 2 and channel "lf" the first path is /cal/slots/2/channels/lf/caldelay. A
// return of 0 means the record was built, not that the queue accepted it.
int sendMsoSlot(unsigned slot, const uiCalibrationSlot_t& calSlotInfo)
{
    char base[32];
    std::snprintf(base, sizeof base, "/cal/slots/%u", slot);
    CJsonPtr operations(cJSON_CreateArray());
    if (!operations) {
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    char path[96];
    // Gathers the outcome of all the appends, so one check before sending covers them; after a
    // failure the later appends still free or hand over their operations correctly.
    bool complete = true;
    for (int ch = 0; ch < SOREL_CHANNELS; ++ch) {
        if (!sorelChannelUsed(calSlotInfo, ch)) {
            continue;
        }
        const std::string mnemonic = boundedText(calSlotInfo.mnemonic[ch], SOREL_MNEMONIC_SIZE);
        std::snprintf(path, sizeof path, "%s/channels/%s/caldelay", base, mnemonic.c_str());
        complete &= append(operations.get(), makeMsoPatchNumber("add", path, calSlotInfo.delay[ch]));
        std::snprintf(path, sizeof path, "%s/channels/%s/caltrim", base, mnemonic.c_str());
        complete &= append(operations.get(), makeMsoPatchNumber("add", path, calSlotInfo.trim[ch]));
    }
    const std::string name = boundedText(calSlotInfo.slotName, SOREL_SLOT_NAME_SIZE);
    // Returns the shared `path` buffer, so each result is valid only until the next call. That is
    // enough here, because cJSON copies the path text while the operation is built.
    const auto field = [&](const char* member) {
        std::snprintf(path, sizeof path, "%s/%s", base, member);
        return path;
    };
    complete &= append(operations.get(), makeMsoPatchNumber("add", field("checksum"), calSlotInfo.checksum));
    complete &= append(operations.get(), makeMsoPatchString("add", field("name"), name.c_str()));
    complete &= append(operations.get(), makeMsoPatchBool("add", field("valid"), calSlotInfo.valid != 0));
    complete &= append(operations.get(), makeMsoPatchBool("add", field("hasBCFilter"), calSlotInfo.hasBCFilter != 0));
    complete &= append(operations.get(), makeMsoPatchBool("add", field("current"), calSlotInfo.isCurrent != 0));
    complete &= append(operations.get(), makeMsoPatchNumber("add", field("version"), calSlotInfo.structureVersion));
    if (!complete) {
        // Half a record would read as the whole of it.
        qelTrace(qelTrace_ERROR, "%s.%d: unexpected malloc fail.\n", "sendMsoSlot", 1);
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    return sendMsoPatchArray(operations.release());
}

// Sends 48 operations, a delay and a trim for each of the 24 channels. They touch "delay" and
// "trim" only; the "caldelay" and "caltrim" values written by sendMsoSlot stay as they are.
int clearSlotDelTrimMso(int slot)
{
    if (slot < 0 || slot >= NUM_SOREL_SLOTS) {
        qelTrace(qelTrace_ERROR, "clearSlotDelTrimMso(): Slot %d is invalid.\n", slot);
        return ErrorCode_INVALID_PARAMETER;
    }
    qelTrace(qelTrace_CONSOLE, "Clearing user delay and trim from slot %d.\n", slot);
    CJsonPtr operations(cJSON_CreateArray());
    // If the array is missing this starts false; the loop still runs, and append frees each
    // operation.
    bool complete = operations != nullptr;
    char path[64];
    for (const char* channel : kUserChannels) {
        std::snprintf(path, sizeof path, "/cal/slots/%d/channels/%s/delay", slot, channel);
        // In JSON Patch "replace" needs an existing target, whereas "add" also creates a missing
        // member. The channel entries must therefore already be in the state document when this
        // message is applied.
        complete &= append(operations.get(), makeMsoPatchNumber("replace", path, 0));
        std::snprintf(path, sizeof path, "/cal/slots/%d/channels/%s/trim", slot, channel);
        complete &= append(operations.get(), makeMsoPatchNumber("replace", path, 0));
    }
    if (!complete) {
        qelTrace(qelTrace_ERROR, "%s.%d: unexpected malloc fail.\n", "clearSlotDelTrimMso", 1);
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    return sendMsoPatchArray(operations.release());
}
