/*
 * Answers the calls that describe the device: its speakers, inputs, sections, filter variants and
 * limits. GetDeviceInfo first lets the controller supply a new layout; the other getters copy what
 * server_info_ already holds, so their answers are as fresh as the last refresh. Those reads
 * happen under state_mutex_, because a refresh may rebuild the lists on another thread. The
 * getters that take an index or variant treat it as a position in a list and share entryAt for the
 * bounds check, while GetCellInfo combines the section's filter type with the variant lists to
 * tell which variants a cell may take.
 */
#include "endpoint/RpcHandler.h"

#include "common/Log.h"
#include "endpoint/MessageJson.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

using grpc::Status;
using grpc::StatusCode;

constexpr const char* kFilterStorePath = "/dev/shm";
constexpr const char* kSpeakerInfoFile = "/dev/shm/speakerinfo.json";
constexpr const char* kInputInfoFile = "/dev/shm/inputinfo.json";

// The filter type a section has before the first refresh gave it one.
constexpr int kNoFilterType = std::numeric_limits<int>::min();

// A copy of list[index], or INVALID_ARGUMENT with text when the index lies
// outside the list.
template<typename T> Status entryAt(const std::vector<T>& list, int index, const char* text, T* response)
{
    // A list of 4 accepts 0 to 3; an empty list refuses every index.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        response->Clear();
        return Status(StatusCode::INVALID_ARGUMENT, text);
    }
    response->CopyFrom(list[static_cast<std::size_t>(index)]);
    return Status::OK;
}

// INTERNAL rather than INVALID_ARGUMENT, since the type comes from the server's own section map
// and not from the request. For a section without an entry the text ends in -2147483648, the value
// of kNoFilterType.
Status invalidFilterType(int type)
{
    return Status(StatusCode::INTERNAL, "invalid filter type " + std::to_string(type));
}

} // namespace

namespace endpoint {

std::optional<int> leadingInteger(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no leading space and takes no plus sign, so " 30" and "+30" give nothing.
    // Where parsing stopped is not looked at, which is why trailing text is accepted.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> qdmVersionOf(const std::string& text)
{
    // The empty test has to come first, as front() on an empty string is undefined.
    if (text.empty() || text.front() != '"') {
        return std::nullopt;
    }
    // A lone quote leaves an empty string here, for which leadingInteger gives nothing.
    return leadingInteger(text.substr(1));
}

} // namespace endpoint

RpcHandler::RpcHandler(std::shared_ptr<properties::Props> props, TransferClock clock)
    : server_info_(std::make_shared<ServerInfo>(std::move(props)))
    , transfer_clock_(std::move(clock))
{
    // The slot count is read from the device information, so server_info_ must be built before
    // this; the initializer list sees to that.
    filter_manager_ = std::make_shared<filter::FilterManager>(
        server_info_->deviceInfo.num_filter_slots(), kFilterStorePath, false);
    std::printf("Built %s %s\n", __DATE__, __TIME__);
    // Without the flush the line could stay in the buffer for long when stdout is not a terminal.
    std::fflush(stdout);
    const int speakers = server_info_->deviceInfo.num_speakers();
    for (int i = 0; i < speakers; ++i) {
        // One gain per speaker known at construction, starting at 0. The pointer is needed because
        // an atomic can be neither copied nor moved, which a growing vector would require.
        stimuli_gains_.push_back(std::make_shared<std::atomic<float>>(0.0f));
    }
}

RpcHandler::~RpcHandler()
{
    // A notification stream still running sees the flag and ends.
    stop_ = true;
    // This drops only the handler's own reference; the slot lives on while an Upload copy still
    // holds it.
    transfer_slot_.reset();
    transfer_cell_.reset();
    stimuli_gains_.clear();
    stimuli_prepare_.Clear();
    filter_manager_.reset();
    server_info_.reset();
}

// Returns a copy made under the lock, so the caller can use it while a refresh changes the
// original. The caller must not hold state_mutex_, which is not recursive.
sio::endpoint::DeviceInfo RpcHandler::deviceInfo()
{
    std::lock_guard lock(state_mutex_);
    return server_info_->getDeviceInfo();
}

grpc::Status RpcHandler::GetDeviceInfo(Context*, const Void*, sio::endpoint::DeviceInfo* response)
{
    SOREL_LOG_TRACE(":E: GetDeviceInfo");
    try {
        // Runs before the copy so that a new layout is already in the answer, and outside
        // state_mutex_. The result is not checked: without a new layout the call answers with the
        // description held so far.
        connectingPropsUpdate();
        response->CopyFrom(deviceInfo());
        return Status::OK;
    } catch (const std::exception& error) {
        // What the gRPC library itself answers for an escaping exception.
        SOREL_LOG_ERROR("GetDeviceInfo failed: %s", error.what());
        // Keeps a partly filled message from going along with the error.
        response->Clear();
        return Status(StatusCode::UNKNOWN, "Unexpected error in RPC handling");
    }
}

grpc::Status RpcHandler::GetSpeakerInfo(Context*, const Index* request, sio::endpoint::SpeakerInfo* response)
{
    SOREL_LOG_TRACE(":E: Speaker %d", request->i());
    Status status;
    {
        // The inner scope releases the lock before the file is written, so a slow write does not
        // hold up other calls. The write uses the response, which is this call's own copy.
        std::lock_guard lock(state_mutex_);
        status = entryAt(
            server_info_->speakerInfo, request->i(), "Index must be less then number of speakers.", response);
    }
    if (status.ok()) {
        // The file only mirrors the answer; the answer does not depend on it.
        (void)endpoint::writeMessageJson(kSpeakerInfoFile, *response);
    }
    return status;
}

grpc::Status RpcHandler::GetFilterInputInfo(
    Context*, const Index* request, sio::endpoint::FilterChannelInfo* response)
{
    SOREL_LOG_TRACE(":E: Input %d", request->i());
    Status status;
    {
        std::lock_guard lock(state_mutex_);
        status = entryAt(server_info_->inputInfo, request->i(), "index out of range", response);
    }
    // A refused index leaves the file as the last successful call wrote it.
    if (status.ok()) {
        (void)endpoint::writeMessageJson(kInputInfoFile, *response);
    }
    return status;
}

grpc::Status RpcHandler::GetSectionInfo(Context*, const Index* request, sio::endpoint::SectionInfo* response)
{
    SOREL_LOG_TRACE(":E: Section %d", request->i());
    std::lock_guard lock(state_mutex_);
    // The status is built and the entry copied before the lock is released at return.
    return entryAt(server_info_->sections, request->i(), "index out of range", response);
}

grpc::Status RpcHandler::GetPinkNoiseInfo(
    Context*, const Variant* request, sio::endpoint::PinkNoiseInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    return entryAt(server_info_->pinkNoiseInfo, request->v(), "Invalid variant id.", response);
}

grpc::Status RpcHandler::GetLogSweepInfo(
    Context*, const Variant* request, sio::endpoint::LogSweepInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    return entryAt(server_info_->logSweepInfo, request->v(), "Invalid variant id.", response);
}

grpc::Status RpcHandler::GetIIRInfo(Context*, const Variant* request, sio::endpoint::IIRInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    return entryAt(server_info_->iirInfo, request->v(), "variant out of range", response);
}

grpc::Status RpcHandler::GetFIIRInfo(Context*, const Variant* request, sio::endpoint::FIIRInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    Status status = entryAt(server_info_->fiirInfo, request->v(), "variant out of range", response);
    // Only a successful lookup has a sample rate to log; a refused one leaves the response empty.
    if (status.ok()) {
        SOREL_LOG_INFO("Variant %d, rate %6.1f.", request->v(), static_cast<double>(response->samplerate()));
    }
    return status;
}

grpc::Status RpcHandler::GetDRFIRInfo(Context*, const Variant* request, sio::endpoint::DRFIRInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    return entryAt(server_info_->drfirInfo, request->v(), "variant out of range", response);
}

grpc::Status RpcHandler::GetDelayGainInfo(
    Context*, const Variant* request, sio::endpoint::DelayGainInfo* response)
{
    SOREL_LOG_TRACE(":E: Variant %d", request->v());
    std::lock_guard lock(state_mutex_);
    return entryAt(server_info_->delayGainInfo, request->v(), "variant out of range", response);
}

grpc::Status RpcHandler::GetSpeakerGainInfo(Context*, const Void*, sio::endpoint::GainInfo* response)
{
    std::lock_guard lock(state_mutex_);
    response->CopyFrom(server_info_->speakerGainLimits);
    SOREL_LOG_INFO(":E: Setting slider limits to %3.1f to %3.1f dB, step .5", response->max_value(),
        response->min_value());
    return Status::OK;
}

grpc::Status RpcHandler::GetStreamingInfo(Context*, const Void*, sio::endpoint::StreamingInfo* response)
{
    SOREL_LOG_TRACE(":E: GetStreamingInfo");
    std::lock_guard lock(state_mutex_);
    response->CopyFrom(server_info_->streamingInfo);
    return Status::OK;
}

// Takes any channel index and frequency and answers OK; the values go to the trace log and change
// no state.
grpc::Status RpcHandler::SetInputCrossoverInfo(Context*, const sio::endpoint::CrossoverInfo* request, Void*)
{
    SOREL_LOG_TRACE(":E: Crossover for channel '%d' is: %f", request->channel_index(),
        static_cast<double>(request->crossover_freq()));
    return Status::OK;
}

grpc::Status RpcHandler::isCellIndexValid(const sio::endpoint::CellIndex* cell) const
{
    // A pointer lets a caller pass a cell that was never set and get a status back.
    if (cell == nullptr) {
        return Status(StatusCode::INVALID_ARGUMENT, "No transfer cell has been set");
    }
    const std::vector<sio::endpoint::SectionInfo>& sections = server_info_->sections;
    // The section is checked first because its own input and output counts bound the other two
    // indices. With 2 inputs and 4 outputs, input 0 to 1 and output 0 to 3 pass.
    if (cell->section_idx() < 0 || static_cast<std::size_t>(cell->section_idx()) >= sections.size()) {
        return Status(StatusCode::INVALID_ARGUMENT, "Section index out of range");
    }
    const sio::endpoint::SectionInfo& section = sections[static_cast<std::size_t>(cell->section_idx())];
    if (cell->input_idx() < 0 || cell->input_idx() >= section.num_inputs()) {
        return Status(StatusCode::INVALID_ARGUMENT, "Input channel index out of range");
    }
    if (cell->output_idx() < 0 || cell->output_idx() >= section.num_outputs()) {
        return Status(StatusCode::INVALID_ARGUMENT, "Output channel index out of range");
    }
    return Status::OK;
}

grpc::Status RpcHandler::GetCellInfo(
    Context*, const sio::endpoint::CellIndex* request, sio::endpoint::CellInfo* response)
{
    SOREL_LOG_DEBUG(":E: Cell: section=%d, in=%d, out=%d", request->section_idx(), request->input_idx(),
        request->output_idx());
    response->Clear();
    std::lock_guard lock(state_mutex_);
    Status status = isCellIndexValid(request);
    if (!status.ok()) {
        return status;
    }
    // find, unlike operator[], adds no entry for a section the map does not know.
    const auto entry = server_info_->sectionFilters.find(request->section_idx());
    if (entry == server_info_->sectionFilters.end()) {
        return invalidFilterType(kNoFilterType);
    }
    const sio::endpoint::FilterType type = entry->second.filterType;
    const bool diagonal = request->input_idx() == request->output_idx();
    // Refers into the response, so each Add below goes straight into the answer.
    auto& variants = *response->mutable_filter_variants();
    switch (type) {
    case sio::endpoint::IIR_FILTER:
        for (const auto& info : server_info_->iirInfo) {
            variants.Add(info.variant());
        }
        break;
    case sio::endpoint::FIIR_FILTER:
        // Only cells such as 1/1 can take this type; 0/1 is refused before any variant is added.
        if (!diagonal) {
            return Status(StatusCode::NOT_FOUND, "FIIR needs output index == input index");
        }
        for (const auto& info : server_info_->fiirInfo) {
            variants.Add(info.variant());
        }
        break;
    case sio::endpoint::DUAL_RATE_FILTER:
        // The cells on the diagonal carry the high-rate part.
        for (const auto& info : server_info_->drfirInfo) {
            // A variant with no high-rate taps is offered to cells such as 0/1 only, one with such
            // taps to cells such as 1/1 only.
            if ((info.num_fir_taps_hi() != 0) == diagonal) {
                variants.Add(info.variant());
            }
        }
        break;
    case sio::endpoint::DELAYGAIN_FILTER:
        for (const auto& info : server_info_->delayGainInfo) {
            variants.Add(info.variant());
        }
        break;
    default:
        return invalidFilterType(type);
    }
    // Reached when the type's list is empty, or when no dual-rate variant suits the cell's place
    // on or off the diagonal.
    if (variants.empty()) {
        response->Clear();
        return Status(StatusCode::NOT_FOUND,
            "No filter for input/output cell " + std::to_string(request->input_idx()) + "/"
                + std::to_string(request->output_idx()));
    }
    // Set last, so that no error answer carries a filter type.
    response->set_filter_type(type);
    return Status::OK;
}
