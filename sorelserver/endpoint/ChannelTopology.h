// The chain of filter sections the endpoint offers for a speaker layout:
// how many sections, how many input and output channels each has and which
// kind of filter each takes. Procedural, with one process-wide
// configuration; results are 0 on success, 1 when the DSP library has
// locked its configuration, 3 for a bad argument.
#pragma once

#include <cstdint>

// Twelve 4-byte fields in this order; only kind, bass_managed, factor and
// leading_section are read, the others are kept as given.
struct topology_config {
    int kind; // 1 or 2
    int bass_managed; // non-zero adds the five bass-management sections
    int param2;
    int param3;
    float param4;
    int param5;
    float factor; // kept in 0.1 to 1.0
    int param7;
    int param8;
    int param9;
    int leading_section; // above 0 adds a leading section of kind 0
    int param11;
};
static_assert(sizeof(topology_config) == 48);

// Group value of an input that carries no counted group (a subwoofer).
inline constexpr int TOPOLOGY_SKIPPED_GROUP = 0x10000;

struct topology_channels {
    int num_inputs;
    const int* input_groups; // num_inputs group values
    int num_outputs;
    const int* output_kinds; // num_outputs kinds: 1 speaker, 2 subwoofer, 3 Dolby height
};

struct topology_group_counts {
    int groups; // G: distinct counted group values
    int groups_and_skipped; // G + S, S the inputs marked TOPOLOGY_SKIPPED_GROUP
    int counted_inputs; // M: inputs not so marked
    int kind2_outputs; // T: outputs of kind 2
};

struct topology_section {
    int num_inputs;
    int num_outputs;
    int num_cells;
    int type_code; // 1 IIR, 2 delay and gain, 3 FIIR or dual rate, 4 leading
};

// Rebuilds the default record (kind 1, bass management off) and returns it.
topology_config* topology_get_default_config();

// Installs a copy; 3 for a null pointer or a kind other than 1 or 2, 1 when
// the DSP library's configuration is locked (sdsp_config_locked). A factor
// above 1.0 or below 0.1 becomes 10^(-1/2).
int topology_set_config(const topology_config* config);

// All zeros until the first installation.
const topology_config* topology_current_config();

int topology_num_sections(int* count);

int topology_analyse_channels(const topology_channels* channels, topology_group_counts* counts);

// Describes section index of the current configuration; 3 and a cleared
// description for an index past the last section.
int topology_section_channels(int index, const topology_channels* channels, topology_section* section);

// The lowest section index whose type code is type_code, or -1.
int topology_find_section_of_kind(const topology_channels* channels, int type_code);

// Nothing to release; the section refresh calls it when it leaves.
int topology_release();
int topology_return_zero();
