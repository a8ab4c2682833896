// The EndpointDevice service the calibration application drives: the
// unit's speakers, filter inputs, filter sections and the variants each
// filter cell may take, refreshed from the controller's speaker layout
// whenever the application asks for the device information.
//
// Methods the server does not offer keep the generated implementation,
// which answers UNIMPLEMENTED. Index and variant errors answer
// INVALID_ARGUMENT with a short English text and an empty message.
//
// gRPC runs calls on several worker threads at once. The description of
// the device (the lists and the section map of ServerInfo, the device
// information and the stimulus gains) is guarded by one mutex, which is
// never held while the controller is asked for its layout.
#pragma once

#include "common/ServerInfo.h"
#include "common/filter/FilterManager.h"
#include "endpoint/SorelInfo.h"
#include "endpoint_device.grpc.pb.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RpcHandler : public sio::endpoint::EndpointDevice::Service {
public:
    explicit RpcHandler(std::shared_ptr<properties::Props> props);
    ~RpcHandler() override;

    RpcHandler(const RpcHandler&) = delete;
    RpcHandler& operator=(const RpcHandler&) = delete;

    using Context = grpc::ServerContext;
    using Status = grpc::Status;
    using Void = sio::endpoint::Void;
    using Index = sio::endpoint::Index;
    using Variant = sio::endpoint::Variant;

    Status GetDeviceInfo(Context* context, const Void* request, sio::endpoint::DeviceInfo* response) override;
    Status GetSpeakerInfo(
        Context* context, const Index* request, sio::endpoint::SpeakerInfo* response) override;
    Status GetPinkNoiseInfo(
        Context* context, const Variant* request, sio::endpoint::PinkNoiseInfo* response) override;
    Status GetLogSweepInfo(
        Context* context, const Variant* request, sio::endpoint::LogSweepInfo* response) override;
    Status GetSectionInfo(
        Context* context, const Index* request, sio::endpoint::SectionInfo* response) override;
    Status GetFilterInputInfo(
        Context* context, const Index* request, sio::endpoint::FilterChannelInfo* response) override;
    Status GetCellInfo(Context* context, const sio::endpoint::CellIndex* request,
        sio::endpoint::CellInfo* response) override;
    Status GetIIRInfo(Context* context, const Variant* request, sio::endpoint::IIRInfo* response) override;
    Status GetFIIRInfo(Context* context, const Variant* request, sio::endpoint::FIIRInfo* response) override;
    Status GetDRFIRInfo(
        Context* context, const Variant* request, sio::endpoint::DRFIRInfo* response) override;
    Status GetDelayGainInfo(
        Context* context, const Variant* request, sio::endpoint::DelayGainInfo* response) override;
    Status GetSpeakerGainInfo(
        Context* context, const Void* request, sio::endpoint::GainInfo* response) override;
    Status GetStreamingInfo(
        Context* context, const Void* request, sio::endpoint::StreamingInfo* response) override;
    Status SetInputCrossoverInfo(
        Context* context, const sio::endpoint::CrossoverInfo* request, Void* response) override;

    // Asks the controller for its speaker layout and, when it supplies a
    // new one, rebuilds speakers, inputs, sections and limits from it.
    // Returns the controller link's result: 0 for a new layout.
    int connectingPropsUpdate();

    // Rebuilds the sections and the section-to-filter-type map from the
    // current speakers. Throws std::runtime_error when a section's kind
    // cannot be mapped to a filter type.
    void updateSectionInfo();

    // The device information as GetDeviceInfo answers it, for the device
    // description; safe to call from any thread.
    sio::endpoint::DeviceInfo deviceInfo();

    // The QDM module's firmware version as the controller state reported it
    // at the last refresh; 0 before.
    int qdmVersion() const { return qdm_version_; }

private:
    // Checks a cell against the current sections; the caller holds
    // state_mutex_.
    Status isCellIndexValid(const sio::endpoint::CellIndex* cell) const;

    void rebuildFromLayout();
    void rebuildSpeakersAndInputs(const qel_sorel_info_s& layout);
    void readControllerLimits();
    void updateSectionInfoLocked();

    int stim_length_ms_ = 30000;
    int stim_variant_ = 1;
    std::shared_ptr<ServerInfo> server_info_;
    std::shared_ptr<filter::FilterManager> filter_manager_;
    std::atomic<int> active_slot_ {-1};
    sio::endpoint::StimuliPrepare stimuli_prepare_;
    std::atomic<bool> filtering_enabled_ {false};
    std::atomic<bool> delay_enabled_ {false};
    std::atomic<bool> gain_enabled_ {false};
    std::vector<std::shared_ptr<std::atomic<float>>> stimuli_gains_;
    std::mutex measurement_mutex_;
    std::shared_ptr<sio::endpoint::CellIndex> transfer_cell_;
    std::shared_ptr<sio::endpoint::FilterSlot> transfer_slot_;
    std::atomic<bool> stop_ {false};
    std::mutex notification_mutex_;
    std::atomic<int> qdm_version_ {0};

    // Guards server_info_'s lists, map and device information, and
    // stimuli_gains_.
    mutable std::mutex state_mutex_;
};

namespace endpoint {

// The leading decimal integer of a controller-state value ("-30", "-30.5"
// gives -30); nothing when the text does not begin with one or it does
// not fit an int.
std::optional<int> leadingInteger(const std::string& text);

// The QDM version carried by the controller state's "/versions/qdm100", a
// JSON string that begins with the version and a colon ("\"150:...\"");
// nothing when the text does not begin with a double quote and a number.
std::optional<int> qdmVersionOf(const std::string& text);

} // namespace endpoint
