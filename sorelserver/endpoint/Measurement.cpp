// Measurement: the stimuli the controller plays for the calibration
// application's microphone, the master volume and per-speaker stimulus
// levels, and switching the room-correction filters on and off. Everything
// here becomes console commands for the controller.
#include "common/Log.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/qelSupport.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using grpc::Status;
using grpc::StatusCode;
using namespace std::chrono_literals;

constexpr int kSingleSpeakerStimulusMs = 30000;
constexpr int kPerSpeakerStimulusMs = 5500;
constexpr auto kSweepDelay = 1s;
constexpr auto kStimulusTail = 2000ms;
constexpr auto kProgressInterval = 200ms;
constexpr auto kClockPoll = 10ms;

// The master volume last sent with "mv"; the process starts below any
// volume the controller takes.
std::atomic<double> lastGain {-60.0};

struct OfferedStimulus {
    sio::endpoint::StimuliType type;
    int variant;
};
// GetStimuliInfo returns these rows in this order. Type and variant together identify a stimulus,
// since the log sweep appears twice, with variants 0 and 1.
constexpr std::array<OfferedStimulus, 3> kStimuli {{
    {sio::endpoint::LOG_SWEEP_STIMULUS, 0},
    {sio::endpoint::PINK_NOISE_STIMULUS, 0},
    {sio::endpoint::LOG_SWEEP_STIMULUS, 1},
}};

// What each log-sweep variant is for, as the log names it.
constexpr std::array<const char*, 3> kVariantPurpose {
    "Calibration log Sweep, variant",
    "Noise stimuli variant",
    "Level setting short sweep, variant",
};

void send(const std::string& command)
{
    (void)QEL_SEND_TO_QDM(command.c_str(), static_cast<unsigned>(command.size()));
}

Status notANumber()
{
    return Status(StatusCode::INVALID_ARGUMENT, "value is not a number");
}

} // namespace

namespace endpoint {

// Rounds to the nearest half, ties away from zero, by moving the doubled value 0.5 away from zero
// and cutting off the fraction: -3.3 becomes -6.6, then -7.1, then -7, and gives -3.5.
double halfDecibel(double gain)
{
    // Truncated in floating point: a huge gain stays huge and is clamped
    // afterwards instead of overflowing an integer.
    const double twice = 2.0 * gain;
    const double n = std::trunc(twice > -0.25 ? twice + 0.5 : twice - 0.5);
    return n / 2.0;
}

// One decimal is enough for half steps: "lf" and -3.5 give "trim lf -3.5".
std::string trimCommand(const std::string& speaker, double level)
{
    char buffer[96];
    // A speaker token is a few characters; the buffer holds any.
    (void)std::snprintf(buffer, sizeof buffer, "trim %s %2.1f", speaker.c_str(), level);
    return buffer;
}

// The index is a position in the current record, not a catalogue identifier: in a layout made from
// "5.1", index 3 is "rs". The name is copied under the record's lock, so it stays usable when a
// new layout is installed later.
std::optional<std::string> speakerShortName(int index)
{
    std::lock_guard record(sorelInfoMutex());
    const std::vector<std::string>& names = my_SorelInfoStruct.short_names;
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) {
        return std::nullopt;
    }
    return names[static_cast<std::size_t>(index)];
}

} // namespace endpoint

grpc::Status RpcHandler::GetStimuliInfo(Context*, const Void*, sio::endpoint::StimuliInfo* response)
{
    SOREL_LOG_TRACE(":E: GetStimuliInfo");
    response->Clear();
    for (const OfferedStimulus& offered : kStimuli) {
        sio::endpoint::Stimulus* stimulus = response->add_stimuli();
        stimulus->set_type(offered.type);
        stimulus->set_variant(offered.variant);
    }
    return Status::OK;
}

// Opens calibration on the controller, chooses the solo setting and leaves the request for
// StartStimuli, which must come after this call because it takes its duration from the state
// stored here.
grpc::Status RpcHandler::PrepareStimuli(Context*, const sio::endpoint::StimuliPrepare* request, Void*)
{
    // Every index is checked before anything reaches the controller.
    std::vector<std::string> names;
    for (const int index : request->speaker_idxs()) {
        std::optional<std::string> name = endpoint::speakerShortName(index);
        if (!name) {
            return Status(StatusCode::INVALID_ARGUMENT, "speaker index out of range");
        }
        names.push_back(std::move(*name));
    }
    // Also guards the reads of the first name and index below, which need at least one entry.
    if (names.empty()) {
        return Status(StatusCode::INVALID_ARGUMENT, "speaker index out of range");
    }
    const int first = request->speaker_idxs(0);
    const int count = request->speaker_idxs_size();
    const int variant = request->stimulus().variant();
    SOREL_LOG_INFO("%s", request->ShortDebugString().c_str());
    SOREL_LOG_INFO(":E: Chan %d (%s): Stimulus type %d. num spkrs %d.", first, names.front().c_str(),
        static_cast<int>(request->stimulus().type()), count);

    send("calibration open");
    SOREL_LOG_INFO("\033[33m!!Ensure your system has a valid clock!!\033[0m");
    SOREL_LOG_INFO("LOG_SWEEP[%d] sweep info:", variant);
    if (variant >= 0 && static_cast<std::size_t>(variant) < kVariantPurpose.size()) {
        SOREL_LOG_INFO("%s %d", kVariantPurpose[static_cast<std::size_t>(variant)], variant);
    }
    send("sorel calvec lm");
    int length = kPerSpeakerStimulusMs;
    // This counts indexes, not distinct speakers, so the same index given twice takes the second
    // branch and keeps the per-speaker length.
    if (count == 1) {
        length = kSingleSpeakerStimulusMs;
        SOREL_LOG_INFO("Single channel stimulus chan %d, %s", first, names.front().c_str());
        send("sorel solo " + names.front());
    } else {
        send("sorel solo none");
    }
    // Locked only after the commands are sent, so this method does no console traffic under
    // state_mutex_. Length and request must change together, since StartStimuli combines them.
    std::lock_guard lock(state_mutex_);
    stim_variant_ = variant;
    stim_length_ms_ = length;
    stimuli_prepare_.CopyFrom(*request);
    return Status::OK;
}

// Plays the prepared stimulus and blocks until its time has run out, the client cancels or the
// stream breaks. The time is measured here, not reported by the controller, so this method sends
// the stop command itself at the deadline and on a cancel.
grpc::Status RpcHandler::StartStimuli(
    Context* context, const sio::endpoint::StimuliStart*, grpc::ServerWriter<sio::endpoint::Progress>* writer)
{
    // try_to_lock refuses a second caller at once rather than letting it wait out the running
    // sweep. The lock is held until the method returns, the initial delay included.
    std::unique_lock measurement(measurement_mutex_, std::try_to_lock);
    if (!measurement.owns_lock()) {
        SOREL_LOG_ERROR("Measurement is occupied by another caller!");
        return Status(StatusCode::RESOURCE_EXHAUSTED, "Measurement session active!");
    }
    std::this_thread::sleep_for(kSweepDelay);
    send("sorel sweep");

    int duration = 0;
    {
        // The duration is copied out under the lock, so a later PrepareStimuli does not change the
        // length of a running sweep. One speaker gives 30000 ms; three give 3 x 5500 = 16500 ms,
        // and with the tail the deadline lies 18500 ms ahead.
        std::lock_guard lock(state_mutex_);
        const int speakers = stimuli_prepare_.speaker_idxs_size();
        duration = speakers == 1 ? stim_length_ms_ : stim_length_ms_ * speakers;
    }
    SOREL_LOG_INFO("Set stimulus to play for %dms + 1 second after 1 sec delay.", duration);

    using Clock = std::chrono::system_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(duration) + kStimulusTail;
    Clock::time_point nextReport = Clock::now() + kProgressInterval;
    sio::endpoint::Progress progress;
    progress.set_progress(0.0f);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (context->IsCancelled()) {
            SOREL_LOG_INFO("Sweep stimulus is canceled.");
            send("sorel stop");
            return Status(StatusCode::CANCELLED, "cancelled");
        }
        if (now >= deadline) {
            SOREL_LOG_INFO("Stimulus timed out.");
            send("sorel stop");
            break;
        }
        // Sleeping in 10 ms steps between the 200 ms messages lets a cancel be noticed soon; one
        // long sleep would delay the stop command.
        if (now < nextReport) {
            std::this_thread::sleep_for(kClockPoll);
            continue;
        }
        if (!writer->Write(progress)) {
            SOREL_LOG_INFO("failed");
            return Status(StatusCode::INTERNAL, "failed to write message");
        }
        // Counted from this pass and not from the time that was due, so a slow write is not
        // followed by a burst of messages.
        nextReport = now + kProgressInterval;
    }
    SOREL_LOG_INFO("return\n");
    return Status::OK;
}

grpc::Status RpcHandler::GetStimuliGainInfo(Context*, const Void*, sio::endpoint::GainInfo* response)
{
    std::lock_guard lock(state_mutex_);
    response->CopyFrom(server_info_->stimuliGainLimits);
    return Status::OK;
}

grpc::Status RpcHandler::GetSpeakerGain(Context*, const Void*, sio::endpoint::Gain* response)
{
    response->set_gain(static_cast<double>(server_info_->speaker_gain.load()));
    return Status::OK;
}

grpc::Status RpcHandler::SetSpeakerGain(Context*, const sio::endpoint::Gain* request, Void*)
{
    // NaN must be turned away first: its comparisons are false, so both limit checks below would
    // let it through.
    if (std::isnan(request->gain())) {
        return notANumber();
    }
    double gain = request->gain();
    {
        std::lock_guard lock(state_mutex_);
        const sio::endpoint::GainInfo& limits = server_info_->speakerGainLimits;
        if (gain < limits.min_value()) {
            gain = limits.min_value();
        } else if (gain >= limits.max_value()) {
            gain = limits.max_value();
        }
    }
    server_info_->speaker_gain = static_cast<float>(gain);
    const double volume = endpoint::halfDecibel(static_cast<double>(server_info_->speaker_gain.load()));
    // exchange stores and compares in one step, so parallel calls with the same volume send it
    // once. Requests that round alike, such as -20.3 and -20.5, count as unchanged.
    if (lastGain.exchange(volume) != volume) {
        char command[48];
        // Clamped to the limits, the volume fits.
        (void)std::snprintf(command, sizeof command, "mv %2.1f", volume);
        send(command);
    }
    return Status::OK;
}

grpc::Status RpcHandler::GetStimuliGain(Context*, const Index* request, sio::endpoint::StimuliGain* response)
{
    std::lock_guard lock(state_mutex_);
    const int index = request->i();
    if (index < 0 || static_cast<std::size_t>(index) >= stimuli_gains_.size()) {
        return Status(StatusCode::INVALID_ARGUMENT, "Index is out of bounds.");
    }
    response->set_gain(static_cast<double>(stimuli_gains_[static_cast<std::size_t>(index)]->load()));
    return Status::OK;
}

grpc::Status RpcHandler::SetStimuliGain(Context*, const sio::endpoint::StimuliGain* request, Void*)
{
    if (std::isnan(request->gain())) {
        return notANumber();
    }
    const int index = request->index();
    std::shared_ptr<std::atomic<float>> current;
    double level = endpoint::halfDecibel(request->gain());
    {
        std::lock_guard lock(state_mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= stimuli_gains_.size()) {
            return Status(StatusCode::INVALID_ARGUMENT, "Index is out of bounds.");
        }
        // The shared pointer is copied so that the value stays alive after the lock is released,
        // even if the list is changed meanwhile.
        current = stimuli_gains_[static_cast<std::size_t>(index)];
        const sio::endpoint::GainInfo& limits = server_info_->stimuliGainLimits;
        // Clamped after the rounding, so the level stays within the limits even where a limit is
        // no multiple of a half.
        level = std::min(std::max(level, limits.min_value()), limits.max_value());
    }
    // The name comes from the record, which has its own lock and length, so the index is checked
    // again. Looking it up before the exchange keeps a refused request from changing the stored
    // level.
    const std::optional<std::string> name = endpoint::speakerShortName(index);
    if (!name) {
        return Status(StatusCode::INVALID_ARGUMENT, "speaker index out of range");
    }
    const auto value = static_cast<float>(level);
    if (current->exchange(value) == value) {
        SOREL_LOG_INFO(
            "Gain request of %2.1f dB on %s ignored as unchanged.", request->gain(), name->c_str());
        return Status::OK;
    }
    {
        std::lock_guard record(sorelInfoMutex());
        std::vector<float>& trims = my_SorelInfoStruct.trims;
        // The trim list may be shorter than the name list; storing the trim is then skipped, but
        // the command is still sent.
        if (static_cast<std::size_t>(index) < trims.size()) {
            trims[static_cast<std::size_t>(index)] = value;
        }
    }
    send(endpoint::trimCommand(*name, level));
    return Status::OK;
}

grpc::Status RpcHandler::GetOperationMode(Context*, const Void*, sio::endpoint::OperationMode* response)
{
    response->Clear();
    response->set_gain_enabled(gain_enabled_);
    response->set_delay_enabled(delay_enabled_);
    response->set_filtering_enabled(filtering_enabled_);
    return Status::OK;
}

// Only the filtering flag is acted on here; the gain and delay flags are kept for GetOperationMode
// to return.
grpc::Status RpcHandler::SetOperationMode(Context*, const sio::endpoint::OperationMode* request, Void*)
{
    gain_enabled_ = request->gain_enabled();
    delay_enabled_ = request->delay_enabled();
    filtering_enabled_ = request->filtering_enabled();
    enable_filtering(request->filtering_enabled());
    return Status::OK;
}
