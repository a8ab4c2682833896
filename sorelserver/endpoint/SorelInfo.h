// The server's mirror of what the controller knows about the unit's
// loudspeakers, together with the state of the filter slot in transfer.
//
// The four speaker vectors (long_names, types, groups, short_names) always
// have one entry per speaker and the same length. They hold the default
// table below until the controller reports its layout; the controller link
// then replaces them as a whole. Every command that names a speaker uses
// its short name, the controller's channel token.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct qel_sorel_info_s {
    std::string system_name;
    std::vector<std::string> long_names;
    std::vector<int> types; // sio::endpoint::SpeakerType values: 1, 4, 6 or 101
    std::vector<int> groups;
    std::vector<std::string> short_names;
    std::vector<float> trims; // dB per speaker; always the 24 entries of the default table
    int sample_rate; // announced with "sorel slotInit"
    std::string slot_name;
    int current_slot; // slot of the transfer in progress, and of the last one stored
    int requested_slot; // slot the client asked to activate
};

// The process-wide record, set to qel_sorel_info_default() before main.
extern qel_sorel_info_s my_SorelInfoStruct;

// The record as the process starts with it: 24 speakers, 48000 Hz, no slot.
qel_sorel_info_s qel_sorel_info_default();

// Guards my_SorelInfoStruct between the gRPC worker threads. The controller
// link takes it for every read and every replacement of the layout; a
// caller that reads several fields as one snapshot holds it meanwhile. It
// is recursive, so a holder may call into the controller link.
std::recursive_mutex& sorelInfoMutex();
