// GetDeviceInfo's refresh: the built-in configuration only describes a
// placeholder system, the real speaker layout is the controller's. Every
// refresh for which the controller supplies a new layout rebuilds the
// speakers, the filter inputs and the sections from it, resets the
// controller's per-speaker trims and delays, and reads the volume, the
// volume ceiling and the DSP module's version from the controller state.
#include "common/Log.h"
#include "endpoint/ChannelTopology.h"
#include "endpoint/ListeningMode.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/SorelInfo.h"
#include "endpoint/qelSupport.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sio::endpoint::SpeakerType;

constexpr int kLiveSection = 5;
constexpr int kQdmFilterImageVersion = 150; // first version that loads filter images
constexpr int kVolumeRange = 60; // dB between the volume ceiling and the lowest speaker gain

const char* typeName(int type)
{
    switch (type) {
    case sio::endpoint::LARGE_SPEAKER:
        return "LARGE";
    case sio::endpoint::SUBWOOFER_SPEAKER:
        return "SUB";
    case sio::endpoint::SMALL_SPEAKER:
        return "SMALL";
    case sio::endpoint::DOLBY_ATMOS_SPEAKER:
        return "ATMOS";
    default:
        return nullptr;
    }
}

// The channel topology's output kind of a speaker.
int outputKind(int type)
{
    switch (type) {
    case sio::endpoint::SUBWOOFER_SPEAKER:
        return 2;
    case sio::endpoint::DOLBY_ATMOS_SPEAKER:
        return 3;
    default:
        return 1;
    }
}

// Both commands carry one "<verb> <speaker> 0" per speaker, joined by "&",
// so that the controller resets every speaker in one message each.
std::string resetCommand(const char* verb, const std::vector<std::string>& shortNames)
{
    std::string command;
    for (const std::string& name : shortNames) {
        command += (command.empty() ? "" : "&") + std::string(verb) + " " + name + " 0";
    }
    return command;
}

// One value of the controller state, or nothing when it does not hold it.
std::optional<std::string> controllerValue(const char* path)
{
    return qel::readControllerState(path);
}

// Leaves the topology helper however the rebuild ends.
struct TopologyRelease {
    ~TopologyRelease() { topology_release(); }
};

} // namespace

int RpcHandler::connectingPropsUpdate()
{
    const int result = getDeviceInfoFromController();
    if (result != 0) {
        SOREL_LOG_INFO("getDeviceInfoFromController() won't request new info.");
        return result;
    }
    SOREL_LOG_INFO("getDeviceInfoFromController() returned new info.");
    rebuildFromLayout();
    readControllerLimits();
    updateSectionInfo();
    return 0;
}

void RpcHandler::rebuildFromLayout()
{
    qel_sorel_info_s layout;
    {
        std::lock_guard record(sorelInfoMutex());
        layout = my_SorelInfoStruct;
    }
    rebuildSpeakersAndInputs(layout);

    // Sent without the state lock: a full console queue must not stall
    // the other calls.
    const std::size_t count = layout.short_names.size();
    if (count == 0) {
        SOREL_LOG_INFO("\033[33mTrim unchanged on %d active channels\033[0m", 0);
        return;
    }
    const std::string trims = resetCommand("trim", layout.short_names);
    const std::string delays = resetCommand("del", layout.short_names);
    QEL_SEND_TO_QDM(trims.c_str(), static_cast<unsigned>(trims.size()));
    QEL_SEND_TO_QDM(delays.c_str(), static_cast<unsigned>(delays.size()));
    SOREL_LOG_INFO(
        "\033[33mReset stim gain and delay to 0 dB%d active channels\033[0m", static_cast<int>(count));
}

void RpcHandler::rebuildSpeakersAndInputs(const qel_sorel_info_s& layout)
{
    const std::size_t count = layout.long_names.size();
    std::lock_guard lock(state_mutex_);
    std::vector<sio::endpoint::SpeakerInfo>& speakers = server_info_->speakerInfo;
    // Every entry starts afresh: an input a speaker of the previous layout
    // was associated with may not exist in this one.
    speakers.assign(count, sio::endpoint::SpeakerInfo());
    server_info_->setNumSpeakers(static_cast<int>(count));

    std::size_t inputs = 0;
    bool subwooferSeen = false;
    for (std::size_t i = 0; i < count; ++i) {
        sio::endpoint::SpeakerInfo& speaker = speakers[i];
        const std::string& name = layout.long_names[i];
        const int group = layout.groups[i];
        int type = layout.types[i];
        speaker.set_name(name);
        speaker.set_group_id(group);
        if (const char* text = typeName(type)) {
            SOREL_LOG_INFO(
                "Speaker %s (%d) has type %s.  Group %d.", name.c_str(), static_cast<int>(i), text, group);
        } else {
            SOREL_LOG_ERROR("Speaker %s (%d) has unknown type %d.  Using LARGE. Group %d.", name.c_str(),
                static_cast<int>(i), type, group);
            type = sio::endpoint::LARGE_SPEAKER;
        }
        speaker.set_type(static_cast<SpeakerType>(type));
        if (type != sio::endpoint::SUBWOOFER_SPEAKER) {
            ++inputs;
        } else if (!subwooferSeen) {
            subwooferSeen = true;
            ++inputs;
        }
    }
    server_info_->inputInfo.assign(inputs, sio::endpoint::FilterChannelInfo());

    stimuli_gains_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        stimuli_gains_.push_back(std::make_shared<std::atomic<float>>(0.0f));
    }

    int next = 0;
    subwooferSeen = false;
    for (std::size_t i = 0; i < count; ++i) {
        sio::endpoint::SpeakerInfo& speaker = speakers[i];
        sio::endpoint::FilterChannelType channelType = sio::endpoint::CHANNEL_TYPE_DEFAULT;
        if (speaker.type() == sio::endpoint::SUBWOOFER_SPEAKER) {
            // All subwoofers share one filter input, the first one's.
            if (subwooferSeen) {
                continue;
            }
            subwooferSeen = true;
            channelType = sio::endpoint::CHANNEL_TYPE_LFE;
        }
        sio::endpoint::FilterChannelInfo& input = server_info_->inputInfo[static_cast<std::size_t>(next)];
        input.set_channel_index(next);
        input.set_name(layout.long_names[i]);
        input.set_type(channelType);
        speaker.mutable_associated_input()->set_i(next);
        ++next;
    }

    const std::vector<sio::endpoint::FIIRInfo>& fiir = server_info_->fiirInfo;
    if (fiir.size() == 1) {
        SOREL_LOG_INFO("Server defines the filter at a single sample rate, %6.0fHz.",
            static_cast<double>(fiir[0].samplerate()));
    } else if (fiir.size() == 2) {
        SOREL_LOG_INFO("Server defines two filters at sample rates, %6.0fHz and %6.0fHz.",
            static_cast<double>(fiir[0].samplerate()), static_cast<double>(fiir[1].samplerate()));
    } else {
        SOREL_LOG_INFO("%d sample rates defined in server, not well handled.", static_cast<int>(fiir.size()));
    }
}

void RpcHandler::readControllerLimits()
{
    // The controller state is read before the lock is taken: the client
    // answers from its own copy, but it has a lock of its own.
    const std::optional<std::string> volume = controllerValue("/volume");
    const std::optional<std::string> ceiling = controllerValue("/cal/vph");
    const std::optional<std::string> versions = controllerValue("/versions/qdm100");

    if (const std::optional<int> gain = volume ? endpoint::leadingInteger(*volume) : std::nullopt) {
        server_info_->speaker_gain = static_cast<float>(*gain);
    }
    SOREL_LOG_INFO(
        "Set server_info_->speaker_gain to %3.4f dB", static_cast<double>(server_info_->speaker_gain.load()));

    // Without a ceiling the limits stay as they are.
    if (const std::optional<int> vph = ceiling ? endpoint::leadingInteger(*ceiling) : std::nullopt) {
        SOREL_LOG_INFO("cal.vph %d", *vph);
        const long long maximum = *vph <= 0 ? *vph : 0;
        const long long minimum = maximum - kVolumeRange;
        {
            std::lock_guard lock(state_mutex_);
            server_info_->speakerGainLimits.set_max_value(static_cast<double>(maximum));
            server_info_->speakerGainLimits.set_min_value(static_cast<double>(minimum));
        }
        SOREL_LOG_INFO("max_value = %lld or 0; min_value = max_value - 60 = %lld", maximum, minimum);
    }

    if (versions) {
        if (const std::optional<int> version = endpoint::qdmVersionOf(*versions)) {
            qdm_version_ = *version;
        }
        const int version = qdm_version_;
        if (version >= kQdmFilterImageVersion) {
            SOREL_LOG_INFO("\033[32mqdmver %d Original string: %s\033[0m", version, versions->c_str());
        } else {
            SOREL_LOG_INFO("\033[31mqdmver %d. Requires >150 for SLBC. Original string: %s\033[0m", version,
                versions->c_str());
        }
    }
}

void RpcHandler::updateSectionInfo()
{
    std::lock_guard lock(state_mutex_);
    updateSectionInfoLocked();
}

void RpcHandler::updateSectionInfoLocked()
{
    // The topology helper keeps one process-wide configuration, which the
    // state lock also serialises.
    const TopologyRelease release;
    server_info_->sections.clear();
    server_info_->sectionFilters.clear();

    const std::vector<sio::endpoint::SpeakerInfo>& speakers = server_info_->speakerInfo;
    std::vector<int> inputGroups(server_info_->inputInfo.size(), 0);
    std::vector<int> outputs;
    for (const sio::endpoint::SpeakerInfo& speaker : speakers) {
        if (speaker.has_associated_input()) {
            const int input = speaker.associated_input().i();
            if (input >= 0 && static_cast<std::size_t>(input) < inputGroups.size()) {
                inputGroups[static_cast<std::size_t>(input)] = speaker.group_id() + 1;
            } else {
                SOREL_LOG_ERROR("Speaker %s names input %d of %zu, ignored.", speaker.name().c_str(), input,
                    inputGroups.size());
            }
        }
        outputs.push_back(outputKind(speaker.type()));
    }

    topology_config* config = topology_get_default_config();
    config->bass_managed = 1;
    if (topology_set_config(config) != 0) {
        throw std::runtime_error("Channel topology cannot be configured");
    }

    const topology_channels channels {static_cast<int>(inputGroups.size()), inputGroups.data(),
        static_cast<int>(outputs.size()), outputs.data()};
    SOREL_LOG_INFO("channel_config.num_input_channels: %d.  num_output_channels: %d", channels.num_inputs,
        channels.num_outputs);
    SOREL_LOG_INFO("inputs.size(): %zu.  outputs.size(): %zu", inputGroups.size(), outputs.size());
    for (std::size_t i = 0; i < inputGroups.size(); ++i) {
        SOREL_LOG_INFO("input_groups[%zu] : %d", i, inputGroups[i]);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SOREL_LOG_INFO("output_channels[%zu] : %d", i, outputs[i]);
    }

    int count = 0;
    topology_num_sections(&count);
    for (int i = 0; i < count; ++i) {
        topology_section described {};
        topology_section_channels(i, &channels, &described);
        sio::endpoint::SectionInfo& section = server_info_->sections.emplace_back();
        section.set_section_index(i);
        section.set_num_inputs(described.num_inputs);
        section.set_num_outputs(described.num_outputs);
        section.set_disposition(i == kLiveSection ? sio::endpoint::SECTION_DISPOSITION_LIVE
                                                  : sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
        sio::endpoint::FilterType type = sio::endpoint::FIR_FILTER;
        switch (described.type_code) {
        case 1:
            type = sio::endpoint::IIR_FILTER;
            break;
        case 2:
            type = sio::endpoint::DELAYGAIN_FILTER;
            break;
        case 3:
            if (!server_info_->fiirInfo.empty()) {
                type = sio::endpoint::FIIR_FILTER;
            } else if (!server_info_->drfirInfo.empty()) {
                type = sio::endpoint::DUAL_RATE_FILTER;
            } else {
                throw std::runtime_error("No FIIR nor DRFIR variants configured!");
            }
            break;
        default:
            throw std::runtime_error("SLDSP_RT section type not recognized");
        }
        server_info_->sectionFilters[i].filterType = type;
    }
}
