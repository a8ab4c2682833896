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
// information, the gain limits, the stimulus gains and the prepared
// stimulus) is guarded by one mutex, which is never held while the
// controller is sent to or asked for its layout. The upload in progress
// (its slot, its transfer cell and section) has a mutex of its own, also
// never held across a send or a sleep. Locks are never nested.
//
// An upload names its slot in every command it sends, whatever slot
// SetOperationMode activates meanwhile. Calls that need an upload answer
// FAILED_PRECONDITION outside one; values the DSP module cannot use (NaN
// or infinite coefficients, gains and delays, rates that are not a
// positive whole number of Hz, a gain or delay too long for its command)
// are refused with INVALID_ARGUMENT before anything reaches the
// controller or the upload, as are cells larger than their variant
// declares; a cell that would make the upload's image larger than the
// controller can carry answers RESOURCE_EXHAUSTED (endpoint/UploadBounds.h).
//
// One upload at a time: from its Begin until its EndFilterTransfer starts
// an upload is open, and a second client's Begin is refused (ABORTED)
// while the open one has had a call within the last 10 s. An idle upload
// is replaced, so that a calibration application that restarted is not
// locked out for long.
#pragma once

#include "common/ServerInfo.h"
#include "common/filter/FilterManager.h"
#include "endpoint/SorelInfo.h"
#include "endpoint/UploadBounds.h"
#include "endpoint_device.grpc.pb.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RpcHandler : public sio::endpoint::EndpointDevice::Service {
public:
    // The clock that tells an idle upload from a busy one.
    using TransferClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit RpcHandler(
        std::shared_ptr<properties::Props> props, TransferClock clock = std::chrono::steady_clock::now);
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

    // Measurement, stimuli, gains and operation mode (endpoint/Measurement.cpp).
    Status GetStimuliInfo(
        Context* context, const Void* request, sio::endpoint::StimuliInfo* response) override;
    Status PrepareStimuli(
        Context* context, const sio::endpoint::StimuliPrepare* request, Void* response) override;
    Status StartStimuli(Context* context, const sio::endpoint::StimuliStart* request,
        grpc::ServerWriter<sio::endpoint::Progress>* writer) override;
    Status GetStimuliGainInfo(
        Context* context, const Void* request, sio::endpoint::GainInfo* response) override;
    Status GetSpeakerGain(Context* context, const Void* request, sio::endpoint::Gain* response) override;
    Status SetSpeakerGain(Context* context, const sio::endpoint::Gain* request, Void* response) override;
    Status GetStimuliGain(
        Context* context, const Index* request, sio::endpoint::StimuliGain* response) override;
    Status SetStimuliGain(
        Context* context, const sio::endpoint::StimuliGain* request, Void* response) override;
    Status GetOperationMode(
        Context* context, const Void* request, sio::endpoint::OperationMode* response) override;
    Status SetOperationMode(
        Context* context, const sio::endpoint::OperationMode* request, Void* response) override;

    // Filter transfer and slots (endpoint/FilterTransfer.cpp).
    Status BeginFilterTransfer(
        Context* context, const sio::endpoint::SlotInfo* request, Void* response) override;
    Status SetTransferCell(
        Context* context, const sio::endpoint::CellIndex* request, Void* response) override;
    Status SetCellFIIR(Context* context, const sio::endpoint::FIIR* request, Void* response) override;
    Status SetCellDRFIR(Context* context, const sio::endpoint::DRFIR* request, Void* response) override;
    Status SetCellIIR(Context* context, const sio::endpoint::IIR* request, Void* response) override;
    Status SetCellDelayGain(
        Context* context, const sio::endpoint::DelayGain* request, Void* response) override;
    Status SetInputGainDelay(
        Context* context, const sio::endpoint::GainDelay* request, Void* response) override;
    Status EndFilterTransfer(
        Context* context, const Index* request, grpc::ServerWriter<sio::endpoint::Progress>* writer) override;
    Status GetActiveSlot(Context* context, const Void* request, Index* response) override;
    Status SetActiveSlot(Context* context, const Index* request, Void* response) override;
    Status GetSlotInfo(Context* context, const Index* request, sio::endpoint::SlotInfo* response) override;
    Status UpdateSlotInfo(
        Context* context, const sio::endpoint::SlotInfoUpdate* request, Void* response) override;
    Status DeleteSlot(Context* context, const Index* request, Void* response) override;

    // Notifications (endpoint/Notifications.cpp).
    Status Notifications(Context* context,
        grpc::ServerReaderWriter<sio::endpoint::NotificationInfo, sio::endpoint::ClientNotificationInfo>*
            stream) override;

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

    // The upload's slot and its transfer cell, taken together.
    struct Upload {
        std::shared_ptr<sio::endpoint::FilterSlot> slot;
        std::shared_ptr<sio::endpoint::CellIndex> cell;
        int section = -1;
        std::shared_ptr<endpoint::Budget> budget;
        int slotIndex() const { return slot->info().slot_index(); }
    };
    // The upload in progress, or FAILED_PRECONDITION; the call counts as
    // the upload's latest.
    Status currentUpload(Upload* upload);
    // Makes slot the upload in progress, unless another one is open and
    // not idle.
    Status claimTransfer(std::shared_ptr<sio::endpoint::FilterSlot> slot);
    // The upload's EndFilterTransfer has started (open false), or has
    // failed before anything went out and leaves it for another try.
    void setTransferOpen(const std::shared_ptr<sio::endpoint::FilterSlot>& slot, bool open);
    // One SetCell call: the variant checked against variants, the FIIR
    // cells of old modules sent, the filter stored in the upload's cell.
    template<typename Filter, typename Info>
    Status setCell(const Filter& filter, const std::vector<Info>& variants, sio::endpoint::FilterType type);
    Status writeRamImage(const sio::endpoint::FilterSlot& slot);
    // Reserves in the upload's budget what a cell of cellBytes at rate
    // adds to the image; RESOURCE_EXHAUSTED when the image would pass what
    // the controller can carry.
    Status reserveImage(
        const Upload& upload, int32_t rate, std::size_t cellBytes, endpoint::Reservation* reservation) const;

    void rebuildFromLayout();
    void rebuildSpeakersAndInputs(const qel_sorel_info_s& layout);
    void readControllerLimits();
    void updateSectionInfoLocked();

    int stim_length_ms_ = 30000; // state_mutex_
    int stim_variant_ = 1; // state_mutex_
    std::shared_ptr<ServerInfo> server_info_;
    std::shared_ptr<filter::FilterManager> filter_manager_;
    std::atomic<int> active_slot_ {-1};
    sio::endpoint::StimuliPrepare stimuli_prepare_; // state_mutex_
    std::atomic<bool> filtering_enabled_ {false};
    std::atomic<bool> delay_enabled_ {false};
    std::atomic<bool> gain_enabled_ {false};
    std::vector<std::shared_ptr<std::atomic<float>>> stimuli_gains_;
    std::mutex measurement_mutex_;
    // Guards transfer_slot_, transfer_cell_, transfer_section_,
    // transfer_budget_, transfer_open_ and transfer_last_call_.
    mutable std::mutex transfer_mutex_;
    // The image bytes the upload in progress has reserved.
    std::shared_ptr<endpoint::Budget> transfer_budget_;
    std::shared_ptr<sio::endpoint::CellIndex> transfer_cell_;
    std::shared_ptr<sio::endpoint::FilterSlot> transfer_slot_;
    int transfer_section_ = -1;
    bool transfer_open_ = false;
    std::chrono::steady_clock::time_point transfer_last_call_ {};
    TransferClock transfer_clock_;
    std::atomic<bool> stop_ {false};
    std::mutex notification_mutex_;
    std::atomic<int> qdm_version_ {0};

    // Guards server_info_'s lists, map, device information and gain limits,
    // stimuli_gains_ and the prepared stimulus.
    mutable std::mutex state_mutex_;
};

// The controller-state client's callback for "/volume": marks a changed
// volume for the notification stream, once the server holds current
// controller data. Runs on the client's thread.
void mso_volume_callback(const char* value, void* opaque);

namespace endpoint {

// A gain in dB to the nearest multiple of 0.5 dB, halves away from zero.
double halfDecibel(double gain);

// "trim <speaker> <level>", the level with one decimal.
std::string trimCommand(const std::string& speaker, double level);

// The short name of speaker index in the controller's layout, nothing
// outside it.
std::optional<std::string> speakerShortName(int index);

// The leading decimal integer of a controller-state value ("-30", "-30.5"
// gives -30); nothing when the text does not begin with one or it does
// not fit an int.
std::optional<int> leadingInteger(const std::string& text);

// The QDM version carried by the controller state's "/versions/qdm100", a
// JSON string that begins with the version and a colon ("\"150:...\"");
// nothing when the text does not begin with a double quote and a number.
std::optional<int> qdmVersionOf(const std::string& text);

} // namespace endpoint
