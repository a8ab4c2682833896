#include "endpoint/SorelInfo.h"

#include <array>

namespace {

struct DefaultSpeaker {
    const char* long_name;
    const char* short_name;
    int type;
    int group;
};

// The layout the server assumes until the controller reports its own. The
// last two rows' short names abbreviate their own long names.
constexpr std::array<DefaultSpeaker, 24> kDefaultSpeakers {{
    {"Left Front", "lf", 1, 1},
    {"Center", "c", 1, 1},
    {"Right Front", "rf", 1, 1},
    {"Subwoofer", "sub", 4, 3},
    {"Right wide", "rw", 1, 4},
    {"Right Surround", "rs", 1, 4},
    {"Right Back", "rb", 1, 4},
    {"Left Back", "lb", 1, 4},
    {"Left Surround", "ls", 1, 4},
    {"Left Wide", "lw", 1, 4},
    {"Left Top Front", "ltf", 1, 9},
    {"Right Top Front", "rtf", 1, 9},
    {"Right Top Middle", "rtm", 1, 9},
    {"Right Top Rear", "rtr", 1, 9},
    {"Left Top Rear", "ltr", 1, 9},
    {"Left Top Middle", "ltm", 1, 9},
    {"Sub2", "sub2", 4, 3},
    {"Sub3", "sub3", 4, 3},
    {"Sub4", "sub4", 4, 3},
    {"Sub5", "sub5", 4, 3},
    {"Left High Front", "lhf", 1, 9},
    {"Right High Front", "rhf", 1, 9},
    {"Right High Rear", "rhr", 1, 9},
    {"Left High Rear", "lhr", 1, 9},
}};

} // namespace

qel_sorel_info_s qel_sorel_info_default()
{
    qel_sorel_info_s info;
    info.system_name = "QEL QDM-11X Test System";
    for (const DefaultSpeaker& speaker : kDefaultSpeakers) {
        info.long_names.emplace_back(speaker.long_name);
        info.short_names.emplace_back(speaker.short_name);
        info.types.push_back(speaker.type);
        info.groups.push_back(speaker.group);
    }
    info.trims.assign(kDefaultSpeakers.size(), 0.0F);
    info.sample_rate = 48000;
    info.slot_name = "slot name not set";
    info.current_slot = -1;
    info.requested_slot = -1;
    return info;
}

qel_sorel_info_s my_SorelInfoStruct = qel_sorel_info_default();

std::recursive_mutex& sorelInfoMutex()
{
    // A function-local object is ready whenever it is first asked for, even
    // from another unit's static initialiser.
    static std::recursive_mutex mutex;
    return mutex;
}
