// The section chain the calibration application designs filters for: its
// length, the channel counts of every section and the kind of each follow
// from the configuration and the speaker layout.
#include "endpoint/ChannelTopology.h"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Checks the topology_* calls by installing a configuration, walking the resulting chain one
// section at a time and comparing it with literal expected values. The library's section records
// are copied into Section so that a whole chain fits in one assertion. The installed configuration
// is shared by the process and outlives a test, so a test that depends on a particular one
// installs it first. The calls that return a status give 0 on success and 3 for a bad argument,
// index or configuration.
struct Section {
    int inputs;
    int outputs;
    int cells;
    int type;
    bool operator==(const Section&) const = default;
};

// GoogleTest picks this up when an assertion fails; without it a mismatched chain would be printed
// as raw bytes instead of four readable numbers per section.
std::ostream& operator<<(std::ostream& out, const Section& s)
{
    return out << "(" << s.inputs << ", " << s.outputs << ", " << s.cells << ", " << s.type << ")";
}

struct Layout {
    std::vector<int> groups;
    std::vector<int> kinds;

    // The result points into this object's vectors, so the Layout must outlive it and the vectors
    // must not be resized meanwhile.
    topology_channels channels() const
    {
        return {static_cast<int>(groups.size()), groups.data(), static_cast<int>(kinds.size()), kinds.data()};
    }
};

const Layout kLayout {{2, 2, 4, 0, 0}, {1, 1, 2, 1, 1, 1, 2}};

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions only compile in functions
// returning void. A section that fails is still appended, so the later ones keep their positions.
std::vector<Section> sections(const topology_channels& channels)
{
    int count = 0;
    EXPECT_EQ(topology_num_sections(&count), 0);
    std::vector<Section> result;
    for (int i = 0; i < count; ++i) {
        topology_section s {};
        EXPECT_EQ(topology_section_channels(i, &channels, &s), 0) << i;
        result.push_back({s.num_inputs, s.num_outputs, s.num_cells, s.type_code});
    }
    return result;
}

// Edits the library's default record in place, which is harmless because the next
// topology_get_default_config() rebuilds it. The ASSERT leaves only this helper: the calling test
// carries on after a failure.
void installBassManaged(int leadingSection = 0)
{
    topology_config* config = topology_get_default_config();
    config->bass_managed = 1;
    config->leading_section = leadingSection;
    ASSERT_EQ(topology_set_config(config), 0);
}

// Must stay the first test: it sees the configuration before anything is
// installed (CTest also runs each test in a process of its own).
TEST(ChannelTopology, BeforeInstallationOneOutputSection)
{
    const topology_config* current = topology_current_config();
    EXPECT_EQ(current->kind, 0);
    EXPECT_EQ(current->bass_managed, 0);
    EXPECT_EQ(current->factor, 0.0F);
    const topology_channels channels = kLayout.channels();
    EXPECT_EQ(sections(channels), (std::vector<Section> {{7, 7, 7, 3}}));
}

TEST(ChannelTopology, DefaultRecord)
{
    topology_config* config = topology_get_default_config();
    config->param9 = 77; // the next request rebuilds the record
    config = topology_get_default_config();
    EXPECT_EQ(config->kind, 1);
    EXPECT_EQ(config->bass_managed, 0);
    EXPECT_EQ(config->param2, 1);
    EXPECT_EQ(config->param3, 1);
    EXPECT_EQ(config->param4, 20.0F);
    // Compared by bits because this default lies only eight float steps from 0x3EA1E89B, the value
    // installed in place of an out-of-range factor.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(config->factor), 0x3EA1E8A3U);
    EXPECT_EQ(config->param9, 0);
    EXPECT_EQ(config->leading_section, 0);
}

TEST(ChannelTopology, BassManagedChainOfSixSections)
{
    installBassManaged();
    const topology_channels channels = kLayout.channels();

    topology_group_counts counts {};
    ASSERT_EQ(topology_analyse_channels(&channels, &counts), 0);
    EXPECT_EQ(counts.groups, 4); // the two zeros count separately
    EXPECT_EQ(counts.counted_inputs, 5);
    EXPECT_EQ(counts.groups_and_skipped, 4);
    EXPECT_EQ(counts.kind2_outputs, 2);

    // Each section takes as many inputs as the one before it has outputs: 5 to 9, 9, 12, 12, 7 and
    // 7. The ends match the layout's 5 inputs and 7 outputs.
    EXPECT_EQ(sections(channels),
        (std::vector<Section> {
            {5, 9, 10, 1}, {9, 9, 9, 1}, {9, 12, 33, 2}, {12, 12, 12, 1}, {12, 7, 12, 2}, {7, 7, 7, 3}}));
}

TEST(ChannelTopology, IndexPastTheChainClearsTheDescription)
{
    installBassManaged();
    const topology_channels channels = kLayout.channels();
    // The chain has sections 0 to 5, so 6 is the first index past it.
    for (const int index : {6, -1}) {
        // Filled with nines so that the zeros below can only come from the call, which clears the
        // record even though it returns an error.
        topology_section s {9, 9, 9, 9};
        EXPECT_EQ(topology_section_channels(index, &channels, &s), 3) << index;
        EXPECT_EQ(s.num_inputs, 0);
        EXPECT_EQ(s.num_outputs, 0);
        EXPECT_EQ(s.num_cells, 0);
        EXPECT_EQ(s.type_code, 0);
    }
}

TEST(ChannelTopology, LeadingSectionComesFirst)
{
    installBassManaged(1);
    const topology_channels channels = kLayout.channels();
    const std::vector<Section> chain = sections(channels);
    ASSERT_EQ(chain.size(), 7U);
    EXPECT_EQ(chain.front(), (Section {5, 5, 5, 4}));
    EXPECT_EQ(chain.back(), (Section {7, 7, 7, 3}));

    EXPECT_EQ(topology_find_section_of_kind(&channels, 4), 0);
    // The leading section shifts the others by one, so type 2 sits at 3 and 5; the search returns
    // the first match.
    EXPECT_EQ(topology_find_section_of_kind(&channels, 2), 3);
    EXPECT_EQ(topology_find_section_of_kind(&channels, 3), 6);
    EXPECT_EQ(topology_find_section_of_kind(&channels, 5), -1);
}

TEST(ChannelTopology, InvalidKindKeepsThePreviousConfiguration)
{
    installBassManaged();
    for (const int kind : {0, 3}) {
        // A copy of the defaults, where bass_managed is 0. Had a refused record been installed
        // even in part, the checks after the loop would see its kind or that 0.
        topology_config config = *topology_get_default_config();
        config.kind = kind;
        EXPECT_EQ(topology_set_config(&config), 3) << kind;
    }
    EXPECT_EQ(topology_set_config(nullptr), 3);
    EXPECT_EQ(topology_current_config()->kind, 1);
    EXPECT_EQ(topology_current_config()->bass_managed, 1);

    topology_config kind2 = *topology_get_default_config();
    kind2.kind = 2;
    kind2.param11 = 5;
    EXPECT_EQ(topology_set_config(&kind2), 0);
    EXPECT_EQ(topology_current_config()->kind, 2);
    EXPECT_EQ(topology_current_config()->param11, 5);
    // Installing replaces the whole record, so the bass_managed set at the start of the test does
    // not survive.
    EXPECT_EQ(topology_current_config()->bass_managed, 0);
}

// The accepted range is 0.1 to 1.0 with both ends included. A factor outside it does not fail the
// call: it still returns 0 and installs the replacement.
TEST(ChannelTopology, FactorOutOfRangeIsReplaced)
{
    struct Case {
        float factor;
        std::uint32_t installedBits;
    };
    const Case cases[] = {
        {1.5F, 0x3EA1E89B},
        {0.05F, 0x3EA1E89B},
        {1.0F, std::bit_cast<std::uint32_t>(1.0F)},
        {0.1F, std::bit_cast<std::uint32_t>(0.1F)},
        {0.5F, std::bit_cast<std::uint32_t>(0.5F)},
    };
    for (const Case& c : cases) {
        topology_config config = *topology_get_default_config();
        config.factor = c.factor;
        ASSERT_EQ(topology_set_config(&config), 0);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(topology_current_config()->factor), c.installedBits)
            << c.factor;
    }
}

// Inputs marked 0x10000 are left out of groups and counted_inputs but each adds one to
// groups_and_skipped: {2, 0x10000, 2, 3} gives 2 groups, 3 counted inputs and 2 + 1 = 3.
TEST(ChannelTopology, GroupCounting)
{
    struct Case {
        const char* what;
        std::vector<int> groups;
        int g;
        int m;
        int gs;
    };
    std::vector<int> distinct;
    for (int i = 1; i <= 34; ++i) {
        distinct.push_back(i);
    }
    // Only the first 32 distinct groups are remembered. The 34 distinct values count 34, the
    // second 33 makes 35 and the second 5 adds nothing, while all 36 inputs are counted.
    std::vector<int> repeatsBeyond32 = distinct;
    repeatsBeyond32.push_back(33); // not remembered, so counted again
    repeatsBeyond32.push_back(5); // remembered
    const Case cases[] = {
        {"only subwoofers", {0x10000, 0x10000, 0x10000}, 0, 0, 3},
        {"no inputs", {}, 0, 0, 0},
        {"subwoofer among speakers", {2, 0x10000, 2, 3}, 2, 3, 3},
        {"more than 32 groups", repeatsBeyond32, 35, 36, 35},
    };
    for (const Case& c : cases) {
        // The same outputs for every case, two of them of kind 2, so kind2_outputs must stay 2
        // whatever the groups are.
        const std::vector<int> kinds {1, 2, 3, 2};
        const topology_channels channels {
            static_cast<int>(c.groups.size()), c.groups.data(), 4, kinds.data()};
        topology_group_counts counts {};
        ASSERT_EQ(topology_analyse_channels(&channels, &counts), 0) << c.what;
        EXPECT_EQ(counts.groups, c.g) << c.what;
        EXPECT_EQ(counts.counted_inputs, c.m) << c.what;
        EXPECT_EQ(counts.groups_and_skipped, c.gs) << c.what;
        EXPECT_EQ(counts.kind2_outputs, 2) << c.what;
    }
}

TEST(ChannelTopology, BadArguments)
{
    const topology_channels channels = kLayout.channels();
    topology_group_counts counts {};
    topology_section section {};
    EXPECT_EQ(topology_analyse_channels(nullptr, &counts), 3);
    EXPECT_EQ(topology_analyse_channels(&channels, nullptr), 3);
    EXPECT_EQ(topology_num_sections(nullptr), 3);
    EXPECT_EQ(topology_section_channels(0, nullptr, &section), 3);
    EXPECT_EQ(topology_section_channels(0, &channels, nullptr), 3);
    // A null groups pointer is refused here because the count is 3; an empty list with count 0 is
    // valid, as the "no inputs" case shows.
    const topology_channels missingGroups {3, nullptr, 0, nullptr};
    EXPECT_EQ(topology_analyse_channels(&missingGroups, &counts), 3);
    // Reports failure as -1 rather than 3, since 3 is a possible section index.
    EXPECT_EQ(topology_find_section_of_kind(nullptr, 3), -1);
    EXPECT_EQ(topology_release(), 0);
    EXPECT_EQ(topology_return_zero(), 0);
}

} // namespace
