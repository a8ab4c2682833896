// The upload of a filter slot: the calibration application describes the
// slot, fills it cell by cell and closes it; the slot becomes the runtime
// images of /dev/shm/ram_image.bin for the DSP module, is stored in the
// filter store and announced to the controller, which then needs about a
// second per 9000 bytes to pass the images on.
//
// ram_image.bin: an entry table of 16-byte entries {kind (0 live, 1 bass
// control), rate, offset, size}, ended by {0, 0, file length, 0}, then the
// images back to back in entry order. Little-endian words.
#include "common/Log.h"
#include "common/propfile/AtomicFile.h"
#include "common/text/Utf8Text.h"
#include "dsp/image/FilterImage.h"
#include "endpoint/ListeningMode.h"
#include "endpoint/MessageJson.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/UploadBounds.h"
#include "endpoint/qelSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

using grpc::Status;
using grpc::StatusCode;
using sio::endpoint::FilterSlot;

constexpr const char* kRamImageFile = "/dev/shm/ram_image.bin";
constexpr const char* kRamImageJson = "/dev/shm/ram_image.json";
constexpr int kQdmFilterImageVersion = 150; // first version that loads filter images
constexpr int kControllerBytesPerSecond = 9000;
constexpr int kTransferMarginSeconds = 2;
// EndFilterTransfer reports these as fractions of 1: the image file is written at 0.1, the slot
// stored at 0.5, and the wait starts at 0.55 and spans the remaining 0.45.
constexpr float kImageWritten = 0.1f;
constexpr float kSlotStored = 0.5f;
constexpr float kWaitStart = 0.55f;
constexpr float kWaitSpan = 0.45f;
constexpr int kMaxDelayMs = 25;
constexpr float kMinSlotGain = -20.0f;
constexpr float kMaxSlotGain = 10.0f;
// The controller state's name of a slot that holds the factory filter.
constexpr const char* kFactoryFilterName = "\"Null 9.1.6 Filter\"";

// An upload without a call for this long may be replaced by another
// client's.
constexpr auto kIdleTransfer = std::chrono::seconds(10);
// The module keeps a slot name in an 80-byte field with its NUL.
constexpr std::size_t kModuleSlotNameBytes = 79;

constexpr int kLiveImage = 0;
constexpr int kBassControlImage = 1;

Status noUpload()
{
    return Status(StatusCode::FAILED_PRECONDITION, "no filter transfer in progress");
}

void appendWord(std::string& out, uint32_t word)
{
    // Shifting from the low byte up gives little-endian order on any host: 0x12345678 goes out as
    // 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((word >> shift) & 0xffu));
    }
}

// One row of the entry table. Four 4-byte members leave no padding, so sizeof is the 16 bytes per
// entry that ramImage counts when it places the first image.
struct Entry {
    int32_t kind;
    int32_t rate;
    uint32_t offset;
    uint32_t size;
};

// The whole container. Throws what the conversions throw.
std::string ramImage(const FilterSlot& slot)
{
    using namespace filter::sldsp_rt;
    // Entries and images are pushed in pairs, so the images follow the table in the table's own
    // order.
    std::vector<Entry> entries;
    std::vector<std::vector<uint8_t>> images;
    const bool live = hasSectionWithDisposition(slot, sio::endpoint::SECTION_DISPOSITION_LIVE);
    const bool bass = hasSectionWithDisposition(slot, sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    for (const int32_t rate : getSlotSampleRates(slot)) {
        if (live) {
            images.push_back(makeLiveFilter(slot, rate, 0));
            entries.push_back({kLiveImage, rate, 0, static_cast<uint32_t>(images.back().size())});
        }
        if (bass) {
            images.push_back(makeBassControlFilter(slot, rate));
            entries.push_back({kBassControlImage, rate, 0, static_cast<uint32_t>(images.back().size())});
        }
    }
    // The terminator goes in before the table is measured because it takes up 16 bytes too.
    entries.push_back({0, 0, 0, 0});
    auto position = static_cast<uint32_t>(entries.size() * sizeof(Entry));
    std::string bytes;
    // position walks over the images while the table is written. With one rate, a live image of
    // 1000 bytes and a bass image of 600, the table has 3 entries or 48 bytes, so the images start
    // at 48 and 1048, and the terminator gets 1648, the file length.
    for (Entry& entry : entries) {
        entry.offset += position;
        position += entry.size;
        appendWord(bytes, static_cast<uint32_t>(entry.kind));
        appendWord(bytes, static_cast<uint32_t>(entry.rate));
        appendWord(bytes, entry.offset);
        appendWord(bytes, entry.size);
    }
    for (const std::vector<uint8_t>& image : images) {
        bytes.append(image.begin(), image.end());
    }
    return bytes;
}

// Throws when the stream no longer takes a message, so that EndFilterTransfer stops through its
// catch block instead of testing every write.
void writeProgress(grpc::ServerWriter<sio::endpoint::Progress>* writer, float value, bool last = false)
{
    sio::endpoint::Progress progress;
    progress.set_progress(value);
    grpc::WriteOptions options;
    if (last) {
        options.set_last_message();
    }
    if (!writer->Write(progress, options)) {
        throw std::runtime_error("Error writing progress message");
    }
}

// The length comes from size(), so the NUL is not counted. The result is discarded and the caller
// goes on either way.
void send(const std::string& command)
{
    (void)QEL_SEND_TO_QDM(command.c_str(), static_cast<unsigned>(command.size()));
}

// A filter info's sample rate as the slot's rate key (truncated towards
// zero); nothing for a rate that is not a positive whole number of Hz
// an int32 holds: a rate of 0 would read like the image table's
// terminator.
std::optional<int32_t> rateKey(float samplerate)
{
    // The range is tested before the cast because converting a float outside int32 is undefined.
    // 2147483648 is 2^31, the first value too large. 48000 passes, while 0.5, 44100.5 and NaN are
    // turned down.
    if (!std::isfinite(samplerate) || samplerate < 1.0f || samplerate >= 2147483648.0f
        || std::trunc(samplerate) != samplerate) {
        return std::nullopt;
    }
    return static_cast<int32_t>(samplerate);
}

// The slot name as the module keeps it, so that the store, the JSON file
// and the module agree on it.
std::string moduleSlotName(const std::string& name)
{
    const std::string_view kept = sorel::text::utf8Prefix(name, kModuleSlotNameBytes);
    if (kept.size() < name.size()) {
        SOREL_LOG_INFO("Slot name of %zu bytes cut to %zu.", name.size(), kept.size());
    }
    return std::string(kept);
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Puts the field and its value into the answer, for instance "fir_taps[7] is not a finite number:
// inf".
Status notFinite(const std::string& name, double value)
{
    return Status(StatusCode::INVALID_ARGUMENT, name + " is not a finite number: " + numberText(value));
}

// Stops at the first bad tap and reports its index under the name the caller passes, which tells
// the two tap lists of a DRFIR apart.
Status checkTaps(const char* name, const sio::endpoint::FIR& fir)
{
    for (int i = 0; i < fir.fir_taps_size(); ++i) {
        if (!std::isfinite(fir.fir_taps(i))) {
            return notFinite(std::string(name) + "[" + std::to_string(i) + "]", fir.fir_taps(i));
        }
    }
    return Status::OK;
}

// Pairs a coefficient's name with its getter, so that checkBiquads can loop over the table and
// still name the one that failed, as in "biquads[3].b1".
struct BiquadField {
    const char* name;
    float (sio::endpoint::Biquad::*value)() const;
};
constexpr BiquadField kBiquadFields[] = {
    {"a1", &sio::endpoint::Biquad::a1},
    {"a2", &sio::endpoint::Biquad::a2},
    {"b0", &sio::endpoint::Biquad::b0},
    {"b1", &sio::endpoint::Biquad::b1},
    {"b2", &sio::endpoint::Biquad::b2},
};

Status checkBiquads(const sio::endpoint::IIR& iir)
{
    for (int i = 0; i < iir.biquads_size(); ++i) {
        for (const BiquadField& field : kBiquadFields) {
            const float value = (iir.biquads(i).*field.value)();
            if (!std::isfinite(value)) {
                return notFinite("biquads[" + std::to_string(i) + "]." + field.name, value);
            }
        }
    }
    return Status::OK;
}

// Every FIR tap and biquad coefficient of a cell filter is a number the
// DSP can run; the first that is not is named.
Status checkCoefficients(const sio::endpoint::FIIR& filter)
{
    Status status = checkTaps("fir_taps", filter.fir());
    return status.ok() ? checkBiquads(filter.iir()) : status;
}

Status checkCoefficients(const sio::endpoint::DRFIR& filter)
{
    Status status = checkTaps("fir_lo.fir_taps", filter.fir_lo());
    return status.ok() ? checkTaps("fir_hi.fir_taps", filter.fir_hi()) : status;
}

Status checkCoefficients(const sio::endpoint::IIR& filter)
{
    return checkBiquads(filter);
}

// setCell calls checkCoefficients for every filter type, so DelayGain needs an overload too; this
// one accepts any message.
Status checkCoefficients(const sio::endpoint::DelayGain&)
{
    return Status::OK;
}

// A gain and delay the module can take: finite, and each command fits the
// controller's buffer, so that neither goes out without the other.
Status checkGainDelay(const sio::endpoint::GainDelay& request, int slot, const std::string& channel)
{
    if (!std::isfinite(request.gain_db())) {
        return notFinite("gain_db", request.gain_db());
    }
    if (!std::isfinite(request.delay_ms())) {
        return notFinite("delay_ms", request.delay_ms());
    }
    // The command is built only to learn whether it can be; its text is dropped, and
    // transferGainDelayToQDM later gets the numbers themselves.
    if (!gainCommand(slot, channel.c_str(), request.gain_db())) {
        return Status(StatusCode::INVALID_ARGUMENT,
            "gain_db " + numberText(request.gain_db()) + " does not fit the controller's command");
    }
    if (!delayCommand(slot, channel.c_str(), request.delay_ms())) {
        return Status(StatusCode::INVALID_ARGUMENT,
            "delay_ms " + numberText(request.delay_ms()) + " does not fit the controller's command");
    }
    return Status::OK;
}

// The variant lists of ServerInfo, by filter message.
template<typename Filter> struct VariantOf;
// The primary template has no definition, so using setCell with a filter message that lacks a
// specialisation fails at compile time.
template<> struct VariantOf<sio::endpoint::FIIR> {
    static constexpr sio::endpoint::FilterType type = sio::endpoint::FIIR_FILTER;
    static void store(sio::endpoint::FilterCell& cell, const sio::endpoint::FIIR& f)
    {
        *cell.mutable_fiir() = f;
    }
};
template<> struct VariantOf<sio::endpoint::DRFIR> {
    static constexpr sio::endpoint::FilterType type = sio::endpoint::DUAL_RATE_FILTER;
    static void store(sio::endpoint::FilterCell& cell, const sio::endpoint::DRFIR& f)
    {
        *cell.mutable_drfir() = f;
    }
};
template<> struct VariantOf<sio::endpoint::IIR> {
    static constexpr sio::endpoint::FilterType type = sio::endpoint::IIR_FILTER;
    static void store(sio::endpoint::FilterCell& cell, const sio::endpoint::IIR& f)
    {
        *cell.mutable_iir() = f;
    }
};
template<> struct VariantOf<sio::endpoint::DelayGain> {
    static constexpr sio::endpoint::FilterType type = sio::endpoint::DELAYGAIN_FILTER;
    static void store(sio::endpoint::FilterCell& cell, const sio::endpoint::DelayGain& f)
    {
        *cell.mutable_delay_gain() = f;
    }
};

} // namespace

// Takes a snapshot of the upload for one call. The shared pointers keep the slot and the cell
// alive after the lock is dropped, even when a Begin replaces the upload meanwhile. transfer_open_
// is not tested, so calls still find an upload whose End has started.
grpc::Status RpcHandler::currentUpload(Upload* upload)
{
    std::lock_guard transfer(transfer_mutex_);
    if (!transfer_slot_) {
        return noUpload();
    }
    // Restarts the idle period that claimTransfer measures.
    transfer_last_call_ = transfer_clock_();
    upload->slot = transfer_slot_;
    upload->cell = transfer_cell_;
    upload->section = transfer_section_;
    upload->budget = transfer_budget_;
    return Status::OK;
}

// Makes the given slot the current upload, or refuses while another is open and was used less than
// 10 seconds ago: after 4 idle seconds a Begin is refused, at exactly 10 it takes over. Who calls
// plays no part, so a client's own second Begin is refused as well. The test and the swap share
// one lock, so two simultaneous calls cannot both pass on the same state.
grpc::Status RpcHandler::claimTransfer(std::shared_ptr<FilterSlot> slot)
{
    std::lock_guard transfer(transfer_mutex_);
    const auto now = transfer_clock_();
    if (transfer_slot_ && transfer_open_ && now - transfer_last_call_ < kIdleTransfer) {
        SOREL_LOG_WARNING("Slot %d refused: the upload of slot %d is in progress.", slot->info().slot_index(),
            transfer_slot_->info().slot_index());
        return Status(StatusCode::ABORTED, "another filter transfer is in progress");
    }
    // An idle upload, or one whose End has started, is dropped; its
    // transfer cell stays.
    transfer_slot_ = std::move(slot);
    // Each upload gets its own budget; a call still holding the previous one charges that, not
    // this.
    transfer_budget_ = std::make_shared<endpoint::Budget>();
    transfer_open_ = true;
    transfer_last_call_ = now;
    return Status::OK;
}

void RpcHandler::setTransferOpen(const std::shared_ptr<FilterSlot>& slot, bool open)
{
    std::lock_guard transfer(transfer_mutex_);
    // Another slot may have been put here since the caller took its snapshot, and that upload's
    // flag and time must stay as they are.
    if (transfer_slot_ == slot) {
        transfer_open_ = open;
        transfer_last_call_ = transfer_clock_();
    }
}

// Takes the cell's image bytes from the upload's budget before the cell is stored. While the slot
// has no entry for this section and rate, kSectionRateBytes is added; later cells of the same
// section and rate pay for themselves alone.
grpc::Status RpcHandler::reserveImage(
    const Upload& upload, int32_t rate, std::size_t cellBytes, endpoint::Reservation* reservation) const
{
    std::size_t bytes = cellBytes;
    {
        // Other calls add to the slot's maps under this lock, so even a lookup needs it.
        std::lock_guard transfer(transfer_mutex_);
        const auto& sections = upload.slot->sections();
        const auto section = sections.find(upload.cell->section_idx());
        if (section == sections.end() || !section->second.rates().contains(rate)) {
            bytes += endpoint::kSectionRateBytes;
        }
    }
    return reservation->take(upload.budget, bytes);
}

grpc::Status RpcHandler::BeginFilterTransfer(Context*, const sio::endpoint::SlotInfo* request, Void*)
{
    const int slot = request->slot_index();
    SOREL_LOG_TRACE(":E: Slot %d", slot);
    if (slot < 0 || slot >= filter_manager_->getNumberOfAvailableSlots()) {
        return Status(StatusCode::INVALID_ARGUMENT, "Slot index out of range");
    }
    auto upload = std::make_shared<FilterSlot>();
    *upload->mutable_info() = *request;
    upload->mutable_info()->set_name(moduleSlotName(request->name()));
    {
        // The slot takes its inputs from the first section and its outputs from the last, or 0 for
        // both without sections. The numbers are copied, so a later refresh of the sections does
        // not alter them.
        std::lock_guard lock(state_mutex_);
        const std::vector<sio::endpoint::SectionInfo>& sections = server_info_->sections;
        upload->mutable_info()->set_num_inputs(sections.empty() ? 0 : sections.front().num_inputs());
        upload->mutable_info()->set_num_outputs(sections.empty() ? 0 : sections.back().num_outputs());
    }
    // Copied out because the next statement moves the upload away.
    const std::string slotName = upload->info().name();
    Status claimed = claimTransfer(std::move(upload));
    if (!claimed.ok()) {
        return claimed;
    }
    int sampleRate = 0;
    std::vector<std::string> shortNames;
    {
        // Reached only once the upload is claimed, so a refused Begin leaves the record as it was.
        // The rate and the names are copied so that the transfer below runs without this lock.
        std::lock_guard record(sorelInfoMutex());
        my_SorelInfoStruct.current_slot = slot;
        SOREL_LOG_INFO("Slot %d, make transfer", slot);
        my_SorelInfoStruct.slot_name = slotName;
        sampleRate = my_SorelInfoStruct.sample_rate;
        shortNames = my_SorelInfoStruct.short_names;
    }
    (void)transferBasicSlotInfoToQDM(
        qdm_version_ >= kQdmFilterImageVersion, slot, sampleRate, slotName, shortNames);
    return Status::OK;
}

grpc::Status RpcHandler::SetTransferCell(Context*, const sio::endpoint::CellIndex* request, Void*)
{
    SOREL_LOG_TRACE(":E: Cell: %d,%d", request->input_idx(), request->output_idx());
    sio::endpoint::SectionDisposition disposition {};
    {
        // The check and the lookup share one lock because a refresh clears and refills the
        // sections under it. It is released before the transfer lock is taken.
        std::lock_guard lock(state_mutex_);
        Status status = isCellIndexValid(request);
        if (!status.ok()) {
            return status;
        }
        disposition = server_info_->sections[static_cast<std::size_t>(request->section_idx())].disposition();
    }
    std::lock_guard transfer(transfer_mutex_);
    if (!transfer_slot_) {
        return noUpload();
    }
    transfer_last_call_ = transfer_clock_();
    // A new object rather than a change in place: a SetCell that already holds the old cell
    // finishes with the indices it started with.
    transfer_cell_ = std::make_shared<sio::endpoint::CellIndex>(*request);
    (*transfer_slot_->mutable_sections())[request->section_idx()].set_disposition(disposition);
    transfer_section_ = request->section_idx();
    return Status::OK;
}

// The common body of the four SetCell calls. The filter is checked before the budget is charged,
// and the budget is charged before anything is sent or stored, so a filter refused by these checks
// reaches neither the module nor the slot.
template<typename Filter, typename Info>
grpc::Status RpcHandler::setCell(
    const Filter& filter, const std::vector<Info>& variants, sio::endpoint::FilterType type)
{
    SOREL_LOG_TRACE(":E: Variant %d", filter.info().variant());
    Upload upload;
    Status status = currentUpload(&upload);
    if (!status.ok()) {
        return status;
    }
    if (!upload.cell) {
        return Status(StatusCode::INVALID_ARGUMENT, "No transfer cell has been set");
    }
    // variants refers to a list inside server_info_, so it is read under the state lock and the
    // chosen entry is copied for the comparison further down.
    Info declared;
    {
        std::lock_guard lock(state_mutex_);
        const int variant = filter.info().variant();
        if (variant < 0 || static_cast<std::size_t>(variant) >= variants.size()) {
            return Status(StatusCode::INVALID_ARGUMENT, "variant out of range");
        }
        declared = variants[static_cast<std::size_t>(variant)];
    }
    const std::optional<int32_t> rate = rateKey(filter.info().samplerate());
    if (!rate) {
        return Status(StatusCode::INVALID_ARGUMENT,
            "samplerate " + numberText(filter.info().samplerate()) + " is not a positive whole number");
    }
    status = checkCoefficients(filter);
    if (!status.ok()) {
        return status;
    }
    status = endpoint::checkAgainstVariant(filter, declared);
    if (!status.ok()) {
        return status;
    }
    endpoint::Reservation reservation;
    status = reserveImage(upload, *rate, endpoint::imageBytes(filter), &reservation);
    if (!status.ok()) {
        return status;
    }
    // The test is made at compile time because the body needs fir() and iir(), which not every
    // filter message has to offer. A module below version 150 loads no filter images, so it gets
    // the taps and biquads now, cell by cell; from 150 on it is pointed to the image file when the
    // upload ends.
    if constexpr (std::is_same_v<Filter, sio::endpoint::FIIR>) {
        if (qdm_version_ < kQdmFilterImageVersion) {
            const std::optional<std::string> name = endpoint::speakerShortName(upload.cell->input_idx());
            if (!name) {
                return Status(StatusCode::INVALID_ARGUMENT, "speaker index out of range");
            }
            const std::vector<float> taps(filter.fir().fir_taps().begin(), filter.fir().fir_taps().end());
            const std::vector<sio::endpoint::Biquad> biquads(
                filter.iir().biquads().begin(), filter.iir().biquads().end());
            (void)transferFilterCellToQDM(
                upload.slotIndex(), name->c_str(), static_cast<unsigned>(*rate), taps, biquads);
        }
    }
    // Growing the messages can throw, for instance std::bad_alloc, which is answered as INTERNAL
    // instead of leaving the handler.
    try {
        std::lock_guard transfer(transfer_mutex_);
        auto& sections = *upload.slot->mutable_sections();
        // Looking up the section and the rate creates whichever is missing, so the first cell
        // needs no preparation.
        sio::endpoint::FilterCell* cell
            = (*sections[upload.cell->section_idx()].mutable_rates())[*rate].add_cells();
        cell->set_input_idx(upload.cell->input_idx());
        cell->set_output_idx(upload.cell->output_idx());
        VariantOf<Filter>::store(*cell, filter);
        sections[upload.section].set_filter_type(type);
        // Comes last, so that the reservation is kept only once the cell is in the slot.
        reservation.keep();
    } catch (const std::exception& error) {
        return Status(StatusCode::INTERNAL, error.what());
    }
    return Status::OK;
}

// This and the next three calls only bind a message type to its variant list and filter type;
// setCell does the work.
grpc::Status RpcHandler::SetCellFIIR(Context*, const sio::endpoint::FIIR* request, Void*)
{
    return setCell(*request, server_info_->fiirInfo, VariantOf<sio::endpoint::FIIR>::type);
}

grpc::Status RpcHandler::SetCellDRFIR(Context*, const sio::endpoint::DRFIR* request, Void*)
{
    return setCell(*request, server_info_->drfirInfo, VariantOf<sio::endpoint::DRFIR>::type);
}

grpc::Status RpcHandler::SetCellIIR(Context*, const sio::endpoint::IIR* request, Void*)
{
    return setCell(*request, server_info_->iirInfo, VariantOf<sio::endpoint::IIR>::type);
}

grpc::Status RpcHandler::SetCellDelayGain(Context*, const sio::endpoint::DelayGain* request, Void*)
{
    return setCell(*request, server_info_->delayGainInfo, VariantOf<sio::endpoint::DelayGain>::type);
}

grpc::Status RpcHandler::SetInputGainDelay(Context*, const sio::endpoint::GainDelay* request, Void*)
{
    Upload upload;
    Status status = currentUpload(&upload);
    if (!status.ok()) {
        return status;
    }
    if (std::isnan(request->gain_db()) || std::isnan(request->delay_ms())) {
        return Status(StatusCode::INVALID_ARGUMENT, "value is not a number");
    }
    const int index = request->input_idx();
    // The lookup doubles as the range check for the index.
    const std::optional<std::string> name = endpoint::speakerShortName(index);
    if (!name) {
        return Status(StatusCode::INVALID_ARGUMENT, "speaker index out of range");
    }
    // Infinities pass the NaN test above and are turned away here, before any command is sent.
    status = checkGainDelay(*request, upload.slotIndex(), *name);
    if (!status.ok()) {
        return status;
    }
    // Serves the log lines only. It stays 0 when the record holds no trim for this index.
    float trim = 0.0f;
    {
        std::lock_guard record(sorelInfoMutex());
        const std::vector<float>& trims = my_SorelInfoStruct.trims;
        if (static_cast<std::size_t>(index) < trims.size()) {
            trim = trims[static_cast<std::size_t>(index)];
        }
    }
    SOREL_LOG_INFO(":E: Idx: %d, Sorel gain %.1f dB, delay %.1f ms, volume trim %.1f dB", index,
        static_cast<double>(request->gain_db()), static_cast<double>(request->delay_ms()),
        static_cast<double>(trim));
    (void)transferGainDelayToQDM(upload.slotIndex(), name->c_str(), request->gain_db(), request->delay_ms());
    SOREL_LOG_INFO("Setting user trim from %.1f to 0 for %s. Save the val for volume adjust.",
        static_cast<double>(trim), name->c_str());
    send(endpoint::trimCommand(*name, 0.0));
    // Taken after the commands, so that the lock is not held while they are sent. The entry goes
    // to the slot this call started with, even if another upload has replaced it since.
    std::lock_guard transfer(transfer_mutex_);
    *upload.slot->add_gain_delay() = *request;
    return Status::OK;
}

grpc::Status RpcHandler::writeRamImage(const FilterSlot& slot)
{
    // ramImage finishes before replaceFile is called, so a conversion that throws leaves the
    // previous file in place.
    try {
        properties::detail::replaceFile(kRamImageFile, ramImage(slot));
        return Status::OK;
    } catch (const std::exception& error) {
        // Nothing has gone to the client or the controller yet, and the
        // upload stays for another try.
        SOREL_LOG_ERROR("Error: %s", error.what());
        return Status(StatusCode::UNKNOWN, "Unexpected error in RPC handling");
    }
}

// Closes an upload in a fixed order: copy the slot, write the image file, point the module to it,
// store the slot, drop the upload, announce completion, then wait while the controller passes the
// images on. The file has to exist before "dblob" names it. The stream stays open through the
// wait, so the client gets 1.0 only after the estimated transfer time.
grpc::Status RpcHandler::EndFilterTransfer(
    Context*, const Index* request, grpc::ServerWriter<sio::endpoint::Progress>* writer)
{
    const int slot = request->i();
    SOREL_LOG_TRACE(":E: Slot %d", slot);
    Upload upload;
    Status status = currentUpload(&upload);
    if (!status.ok()) {
        return status;
    }
    // Catches an End meant for an upload that has since been replaced by one for another slot.
    if (upload.slotIndex() != slot) {
        return Status(StatusCode::INVALID_ARGUMENT, "wrong slot index");
    }
    {
        std::lock_guard lock(state_mutex_);
        status = isCellIndexValid(upload.cell.get());
    }
    if (!status.ok()) {
        return status;
    }
    std::shared_ptr<FilterSlot> finished;
    {
        std::lock_guard transfer(transfer_mutex_);
        // The copy is what gets converted and stored; a SetCell arriving
        // meanwhile goes to the upload, not into the file.
        finished = std::make_shared<FilterSlot>(*upload.slot);
    }
    // From here another client may begin its own upload.
    setTransferOpen(upload.slot, false);
    status = writeRamImage(*finished);
    if (!status.ok()) {
        // Reopening also restarts the idle period, so the client can repeat its End before another
        // may take over.
        setTransferOpen(upload.slot, true);
        return status;
    }

    try {
        writeProgress(writer, kImageWritten);
        // An older module is not told of the file; setCell has already sent it the FIIR
        // coefficients.
        if (qdm_version_ >= kQdmFilterImageVersion) {
            send(std::string("dblob ") + kRamImageFile);
        }
        // The callback puts progress reported by the store on the same stream, and throws when a
        // write fails.
        filter_manager_->setFilterForSlot(
            slot, finished, [writer](float value) { writeProgress(writer, value); });
        (void)endpoint::writeSlotJson(kRamImageJson, *finished);
        writeProgress(writer, kSlotStored);
        {
            // A Begin during this call started a new upload, which stays.
            std::lock_guard transfer(transfer_mutex_);
            if (transfer_slot_ == upload.slot) {
                transfer_slot_.reset();
                transfer_cell_.reset();
            }
        }
        (void)completeSlotTransferToQDM(slot);
        SOREL_LOG_INFO("Transfer to QDM completed, checksum set.");

        // The error_code overload does not throw: if the file cannot be measured, the wait is
        // skipped and the call still succeeds.
        std::error_code error;
        const auto length = std::filesystem::file_size(kRamImageFile, error);
        if (!error && length > 0) {
            // The division rounds down and the margin covers the rest: 45000 bytes give 5 + 2 = 7
            // seconds. Each pass then adds 0.45 / 7, about 0.064, so the values run from 0.55 to
            // about 0.94 before the final 1.0.
            const int seconds = static_cast<int>(length / kControllerBytesPerSecond) + kTransferMarginSeconds;
            SOREL_LOG_INFO("Sleeping %d seconds while transfer of %d bytes to QDM completes.", seconds,
                static_cast<int>(length));
            float value = kWaitStart;
            for (int i = 0; i < seconds; ++i) {
                writeProgress(writer, value);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                value += kWaitSpan / static_cast<float>(seconds);
            }
        }
        writeProgress(writer, 1.0f, true);
        return Status::OK;
    } catch (const std::exception& error) {
        // Failed progress writes end here too, possibly after "dblob" has gone out. An upload not
        // yet dropped stays marked as closed, so the next Begin may replace it without the 10 idle
        // seconds.
        SOREL_LOG_ERROR("Error: %s", error.what());
        return Status(StatusCode::UNKNOWN, error.what());
    }
}

grpc::Status RpcHandler::GetActiveSlot(Context*, const Void*, Index* response)
{
    response->set_i(active_slot_);
    return Status::OK;
}

grpc::Status RpcHandler::SetActiveSlot(Context*, const Index* request, Void*)
{
    SOREL_LOG_TRACE(":E: New slot: %d", request->i());
    if (request->i() < 0 || request->i() >= filter_manager_->getNumberOfAvailableSlots()) {
        // "sorel mso 1 <slot>" would carry it to the controller.
        return Status(
            StatusCode::INVALID_ARGUMENT, "Slot index " + std::to_string(request->i()) + " out of range");
    }
    // GetActiveSlot answers with the new slot from here on, without waiting for the controller;
    // the record below holds the request.
    active_slot_ = request->i();
    std::lock_guard record(sorelInfoMutex());
    my_SorelInfoStruct.requested_slot = request->i();
    return Status::OK;
}

// Merges three sources: the stored info, the controller's name for the slot, and the present
// sections with the fixed limits. Later ones overwrite earlier ones, so a name from the store is
// never what the client sees.
grpc::Status RpcHandler::GetSlotInfo(Context*, const Index* request, sio::endpoint::SlotInfo* response)
{
    const int slot = request->i();
    SOREL_LOG_TRACE(":E: Slot %d", slot);
    response->Clear();
    if (slot < 0 || slot >= filter_manager_->getNumberOfAvailableSlots()) {
        return Status(StatusCode::INVALID_ARGUMENT, "index out of range");
    }
    try {
        response->CopyFrom(filter_manager_->getInfoForSlot(slot));
    } catch (const std::exception&) {
        // Nothing stored there yet: the answer describes an empty slot.
    }
    const std::optional<std::string> name
        = qel::readControllerState("/cal/slots/" + std::to_string(slot) + "/name");
    if (name) {
        std::string text = *name;
        // Compared before the quotes are stripped, because kFactoryFilterName contains them.
        if (text == kFactoryFilterName) {
            text = "available";
        } else {
            if (!text.empty() && text.front() == '"') {
                text.erase(0, 1);
            }
            // Tested again because removing the first quote may have emptied the text, and back()
            // on an empty string is undefined. "Movie" in quotes becomes Movie, and a lone quote
            // becomes nothing.
            if (!text.empty() && text.back() == '"') {
                text.pop_back();
            }
        }
        SOREL_LOG_INFO("Slot %d named %s.", slot, name->c_str());
        response->set_name(text);
    } else {
        SOREL_LOG_INFO("Slot %d has no name.", slot);
        response->set_name("");
    }
    // Taken only after the store and the controller state have been read, so that those reads do
    // not hold up calls waiting for this lock.
    std::lock_guard lock(state_mutex_);
    const std::vector<sio::endpoint::SectionInfo>& sections = server_info_->sections;
    response->set_num_sections(static_cast<int32_t>(sections.size()));
    response->set_num_inputs(sections.empty() ? 0 : sections.front().num_inputs());
    response->set_num_outputs(sections.empty() ? 0 : sections.back().num_outputs());
    response->set_min_gain(kMinSlotGain);
    response->set_max_gain(kMaxSlotGain);
    response->set_max_delay(kMaxDelayMs);
    for (const int factor : server_info_->subsampling) {
        response->add_sub_sampling_factor(factor);
    }
    return Status::OK;
}

grpc::Status RpcHandler::UpdateSlotInfo(Context*, const sio::endpoint::SlotInfoUpdate* request, Void*)
{
    // Whatever the manager throws is returned as INVALID_ARGUMENT with the exception's text.
    try {
        filter_manager_->updateSlot(request->slot_index(), *request);
        return Status::OK;
    } catch (const std::exception& error) {
        return Status(StatusCode::INVALID_ARGUMENT, error.what());
    }
}

grpc::Status RpcHandler::DeleteSlot(Context*, const Index* request, Void*)
{
    // The index is passed on as received; an exception from the manager is the only way this call
    // refuses.
    try {
        filter_manager_->deleteSlot(request->i());
        return Status::OK;
    } catch (const std::exception& error) {
        return Status(StatusCode::INVALID_ARGUMENT, error.what());
    }
}
