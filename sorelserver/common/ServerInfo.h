// The description of the room-correction device that the endpoint service
// answers from: identity, streaming capabilities, inputs, speakers and
// microphones, gain limits, filter topology, the stimulus catalogue and
// the processing back-ends. Built once from the property store; most
// members are endpoint protocol messages, so the service hands them out
// as they are.
#pragma once

#include "common/Props.h"
#include "device_info.pb.h"
#include "filter.pb.h"
#include "gain_info.pb.h"
#include "mic_info.pb.h"
#include "section_info.pb.h"
#include "speaker_info.pb.h"
#include "stimuli.pb.h"
#include "streaming_info.pb.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where the filter store keeps its slots unless the configuration says
// otherwise.
inline constexpr const char* filterStoreLocation = "/opt/sorel/tandem/filter";

// The filter kind of one section and the variants its cells may take;
// filled by the endpoint service.
struct SectionFilter {
    sio::endpoint::FilterType filterType = sio::endpoint::FIR_FILTER;
    std::vector<int> filterVariants;
};

class ServerInfo {
public:
    // Reads the configuration from store and keeps the store for
    // getDeviceInfo. Throws std::runtime_error when "deviceInfo" or
    // "topology" is missing or unusable, when a topology list repeats a
    // variant, or when "gainLimits" lacks a usable "speaker" or "stimuli";
    // every other missing value takes its default.
    explicit ServerInfo(std::shared_ptr<properties::Props> store);

    ServerInfo(const ServerInfo&) = delete;
    ServerInfo& operator=(const ServerInfo&) = delete;

    // The device information with its UUID filled in. A configured UUID is
    // used as it is (trailing white space removed); an empty one is taken
    // from the "deviceInfo/uuid" settings: the output of its "cmd", or
    // hashed from manufacturer, model name and either the output of its
    // "seed" command or the hardware address of the interface matching
    // "network_interface". Throws std::runtime_error when no UUID can be
    // had, and "Device uuid is invalid: <uuid>" unless the UUID has the
    // 8-4-4-4-12 hexadecimal form; an invalid derived UUID is not kept.
    const sio::endpoint::DeviceInfo& getDeviceInfo();

    void setDeviceInfo(const sio::endpoint::DeviceInfo& info);
    void setName(const std::string& name);
    void setSystemName(const std::string& name);
    void setNumSpeakers(int count);
    void setNumMics(int count);
    int numFilterSlots() const;

    // The endpoint text of "capture", "filter_control", "notification" or
    // "stimuli"; any other name throws std::runtime_error
    // "Backend '<name>' not valid".
    std::string backend(const std::string& name) const;

    // Re-derives the two log sweeps for another sample rate. The buffer
    // size and the flag have no effect.
    void updateWithSampleRateAndBufferSize(float sampleRate, int bufferSize, bool flag);

    sio::endpoint::DeviceInfo deviceInfo;
    std::shared_ptr<properties::Props> store;
    sio::endpoint::StreamingInfo streamingInfo;
    std::vector<int> subsampling;
    std::vector<sio::endpoint::FilterChannelInfo> inputInfo;
    std::vector<sio::endpoint::SpeakerInfo> speakerInfo;
    std::vector<sio::endpoint::MicInfo> micInfo;
    std::vector<sio::endpoint::LogSweepInfo> logSweepInfo;
    std::vector<sio::endpoint::PinkNoiseInfo> pinkNoiseInfo;
    std::atomic<float> speaker_gain {1.0f}; // dB
    std::vector<sio::endpoint::FIIRInfo> fiirInfo;
    std::vector<sio::endpoint::DRFIRInfo> drfirInfo;
    std::vector<sio::endpoint::IIRInfo> iirInfo;
    std::vector<sio::endpoint::DelayGainInfo> delayGainInfo;
    std::vector<sio::endpoint::SectionInfo> sections;
    std::map<int, SectionFilter> sectionFilters;
    sio::endpoint::GainInfo stimuliGainLimits;
    sio::endpoint::GainInfo speakerGainLimits;
    sio::endpoint::GainInfo micGainLimits;
    std::string filterControlEndpoint;
    std::string notificationEndpoint;
    std::string stimuliEndpoint;
    std::string captureEndpoint;
    std::string playbackEndpoint;
    std::string stateEndpoint;
    std::string filterStorePath;

private:
    void readConfiguration();
    std::string deriveDeviceUuid();
};
