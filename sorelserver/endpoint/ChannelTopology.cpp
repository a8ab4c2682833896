/*
 * Works out, from one process-wide configuration and a caller's channel layout, how many inputs,
 * outputs and cells a filter section has. The configuration alone decides which section kinds are
 * in the chain; the layout is reduced to a few counts, and the sizes are computed from those.
 * Nothing is cached, so a query reflects the configuration installed at that moment, and an index
 * found earlier may mean another section after a new installation. Before the first one the
 * configuration is all zeros and the chain is the final kind alone.
 */
#include "endpoint/ChannelTopology.h"

#include "sdsp/writer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kLocked = 1;
constexpr int kBadArgument = 3;

// 0.316228 as the default record carries it, and 10^(-1/2) to the float
// nearest, which replaces a factor out of range.
constexpr float kDefaultFactor = std::bit_cast<float>(std::uint32_t {0x3EA1E8A3});
constexpr float kFallbackFactor = std::bit_cast<float>(std::uint32_t {0x3EA1E89B});
constexpr float kMinFactor = 0.1F;
constexpr float kMaxFactor = 1.0F;

constexpr std::size_t kRememberedGroups = 32;

topology_config defaultConfig;
topology_config currentConfig;

// Section kinds of the current configuration, in chain order.
std::vector<int> sectionKinds()
{
    std::vector<int> kinds;
    if (currentConfig.leading_section > 0) {
        kinds.push_back(0);
    }
    if (currentConfig.bass_managed != 0) {
        kinds.insert(kinds.end(), {1, 2, 3, 4, 5});
    }
    // This kind closes the chain in any configuration, so its index moves: 0 alone, 1 after a
    // leading section, 5 after bass management, 6 after both.
    kinds.push_back(6);
    return kinds;
}

// A null array is accepted when its count is 0, because the loops then never read it.
bool channelsUsable(const topology_channels* channels)
{
    return channels != nullptr && channels->num_inputs >= 0 && channels->num_outputs >= 0
        && (channels->num_inputs == 0 || channels->input_groups != nullptr)
        && (channels->num_outputs == 0 || channels->output_kinds != nullptr);
}

int countChannelGroups(const topology_channels* channels, topology_group_counts* counts)
{
    if (!channelsUsable(channels) || counts == nullptr) {
        return kBadArgument;
    }
    *counts = {};
    // 0 marks an empty slot, so a group value 0 is never found again and
    // counts as a new group each time.
    std::array<int, kRememberedGroups> remembered {};
    for (int i = 0; i < channels->num_inputs; ++i) {
        const int group = channels->input_groups[i];
        if (group == TOPOLOGY_SKIPPED_GROUP) {
            continue;
        }
        ++counts->counted_inputs;
        bool known = false;
        // Slots fill from the front, so the first empty one proves the group is new and takes it.
        // With 32 groups held, a further value finds no slot and counts as new at each occurrence.
        for (int& slot : remembered) {
            if (slot == 0) {
                slot = group;
                break;
            }
            if (slot == group) {
                known = true;
                break;
            }
        }
        if (!known) {
            ++counts->groups;
        }
    }
    for (int i = 0; i < channels->num_outputs; ++i) {
        if (channels->output_kinds[i] == 2) {
            ++counts->kind2_outputs;
        }
    }
    // The skipped inputs are num_inputs - counted_inputs. Six inputs, one of them skipped, in
    // three groups give 6 + 3 - 5 = 4.
    counts->groups_and_skipped = channels->num_inputs + counts->groups - counts->counted_inputs;
    return kOk;
}

bool fitsInt(long long value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// With bass management, each section's outputs equal the next one's inputs from kind 1 to kind 6,
// so a change to one row must be carried into its neighbour. For c = 6, m = 5, g = 3, gs = 4, t =
// 1 and o = 6 the widths run 6, 9, 9, 11, 11, 6, 6. Kinds 1 and 2 join because c + g equals m +
// gs.
int describeSection(int kind, const topology_channels& channels, const topology_group_counts& counts,
    topology_section* section)
{
    const long long c = channels.num_inputs;
    const long long o = channels.num_outputs;
    const long long g = counts.groups;
    const long long gs = counts.groups_and_skipped;
    const long long m = counts.counted_inputs;
    const long long t = counts.kind2_outputs;

    std::array<long long, 4> d {};
    switch (kind) {
    case 0:
        d = {c, c, c, 4};
        break;
    case 1:
        d = {c, c + g, c + m, 1};
        break;
    case 2:
        d = {c + g, m + gs, m + gs, 1};
        break;
    case 3:
        d = {m + gs, 2 * m + t, m + gs * (m + t), 2};
        break;
    case 4:
        d = {2 * m + t, 2 * m + t, 2 * m + t, 1};
        break;
    case 5:
        d = {2 * m + t, o, m + o, 2};
        break;
    default: // 6, always the last
        d = {o, o, o, 3};
        break;
    }
    // The sums and products are formed in 64 bits and checked before the narrowing casts; section
    // is not written when one does not fit.
    for (const long long value : d) {
        if (!fitsInt(value)) {
            return kBadArgument;
        }
    }
    *section
        = {static_cast<int>(d[0]), static_cast<int>(d[1]), static_cast<int>(d[2]), static_cast<int>(d[3])};
    return kOk;
}

int getSectionChannels(int index, const topology_channels* channels, topology_section* section)
{
    if (section == nullptr) {
        return kBadArgument;
    }
    *section = {};
    topology_group_counts counts {};
    if (const int result = countChannelGroups(channels, &counts); result != kOk) {
        return result;
    }
    const std::vector<int> kinds = sectionKinds();
    if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) {
        return kBadArgument;
    }
    topology_section description {};
    if (const int result
        = describeSection(kinds[static_cast<std::size_t>(index)], *channels, counts, &description);
        result != kOk) {
        return result;
    }
    *section = description;
    return kOk;
}

} // namespace

// Refills the same static record on each call, so edits made through an earlier pointer are lost.
// It does not install the record; that takes topology_set_config.
topology_config* topology_get_default_config()
{
    std::memset(&defaultConfig, 0, sizeof defaultConfig);
    defaultConfig.kind = 1;
    defaultConfig.bass_managed = 0;
    defaultConfig.param2 = 1;
    defaultConfig.param3 = 1;
    defaultConfig.param4 = 20.0F;
    defaultConfig.param5 = 0;
    defaultConfig.factor = kDefaultFactor;
    return &defaultConfig;
}

int topology_set_config(const topology_config* config)
{
    if (config == nullptr || (config->kind != 1 && config->kind != 2)) {
        return kBadArgument;
    }
    // Checked after the arguments, so a bad record gives 3 even when locked. Either refusal leaves
    // the current configuration as it was.
    if (sdsp_config_locked() != 0) {
        return kLocked;
    }
    currentConfig = *config;
    // Both limits are themselves allowed; 0.05 or 2.0 is replaced by the fallback, not clamped to
    // the nearer limit.
    if (currentConfig.factor > kMaxFactor || currentConfig.factor < kMinFactor) {
        currentConfig.factor = kFallbackFactor;
    }
    return kOk;
}

const topology_config* topology_current_config()
{
    return &currentConfig;
}

int topology_num_sections(int* count)
{
    if (count == nullptr) {
        return kBadArgument;
    }
    *count = static_cast<int>(sectionKinds().size());
    return kOk;
}

int topology_analyse_channels(const topology_channels* channels, topology_group_counts* counts)
{
    return countChannelGroups(channels, counts);
}

int topology_section_channels(int index, const topology_channels* channels, topology_section* section)
{
    return getSectionChannels(index, channels, section);
}

int topology_find_section_of_kind(const topology_channels* channels, int type_code)
{
    topology_section section {};
    // Any result but success ends the search, so unusable channels give -1 at once, just like
    // running past the last section. Type 2 occurs twice under bass management, and the earlier
    // section wins.
    for (int index = 0; getSectionChannels(index, channels, &section) == kOk; ++index) {
        if (section.type_code == type_code) {
            return index;
        }
    }
    return -1;
}

int topology_release()
{
    return 0;
}

int topology_return_zero()
{
    return 0;
}
