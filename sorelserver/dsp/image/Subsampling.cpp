/*
 * Measures the live section of a slot by building its actual processor in a tracked heap and
 * handing its process and latency functions to the library's subsampling analysis. That yields a
 * window of taps and an offset per channel, which are then written through the two-pass
 * description build and averaged into a latency. The conversion mutex is held from before the
 * section is chosen until the result is ready. The processor and the tap windows live in the
 * tracked heap, so it must outlast both the analysis and the description.
 */
#include "dsp/image/Subsampling.h"

#include "dsp/image/FilterImage.h"

#include "sdsp/sdsp.h"

#include <algorithm>
#include <stdexcept>

namespace filter::sldsp_rt {

namespace {

using sio::endpoint::FilterCell;
using sio::endpoint::FilterMatrix;
using sio::endpoint::FilterSlot;

// The analysis processors' geometry.
constexpr int kFftSize = 1024;
// Gives 64, a sixteenth of the high-rate size.
constexpr int kLowRateFftSize = kFftSize / 16;
constexpr int kMaxTaps = 1024;
constexpr int kMaxBiquads = 30;
constexpr int kMaxDelay = SDSP_SUBSAMPLING_PROBE - 1;
constexpr int kBlock = SDSP_SUBSAMPLING_BLOCK;

// Everything the analysis takes from the heap, released on every way out.
class TrackedHeap {
public:
    TrackedHeap()
    {
        // The allocator must be set up before the writer that draws on it. The record is what the
        // destructor releases, which is why copying is deleted: two copies would release it twice.
        sdsp_malloc_allocator_init(&allocator_, 0, &record_);
        sdsp_desc_writer_init(&allocator_, &writer_);
    }
    TrackedHeap(const TrackedHeap&) = delete;
    TrackedHeap& operator=(const TrackedHeap&) = delete;
    ~TrackedHeap() { sdsp_malloc_allocator_release(&record_); }

    sdsp_desc_writer* writer() { return &writer_; }

    // The last build left the writer failed.
    void check() const
    {
        // The create calls here report trouble through the writer, so this has to be called after
        // them and before their objects are used.
        if (!sdsp_builder_ok(&writer_)) {
            throw std::runtime_error("subsampling analysis failed");
        }
    }

private:
    sdsp_allocator allocator_ {};
    sdsp_malloc_allocator record_ {};
    sdsp_desc_writer writer_ {};
};

// For limits set by the slot's data; succeeded below is for library steps that should work once
// the data has been accepted.
void fits(bool condition)
{
    if (!condition) {
        throw std::runtime_error("cell does not fit the analysis processor");
    }
}

void succeeded(int result)
{
    if (result != SDSP_OK) {
        throw std::runtime_error("subsampling analysis failed");
    }
}

// Empty tap or section lists still go in through a valid pointer, and the
// convolvers take an empty head as one zero tap.
const float* data_of(const google::protobuf::RepeatedField<float>& values)
{
    // Static, so the pointer stays valid after the function returns.
    static constexpr float kNone[1] = {0.0f};
    return values.empty() ? kNone : values.data();
}

// The processor under analysis, as the subsampling filters take it.
struct Analysed {
    // The object is borrowed from the tracked heap and is passed back to both functions; nothing
    // here frees it.
    sdsp_process_fn process = nullptr;
    sdsp_latency_fn latency = nullptr;
    void* object = nullptr;
};

// The order is create, check, init, load each channel, commit. A cell's position in the matrix
// serves as its channel number, and the single sections vector is refilled for each cell.
Analysed buildFiir(TrackedHeap& heap, const FilterMatrix& matrix)
{
    const int cells = matrix.cells_size();
    const sdsp_fiir_config config {kFftSize, kMaxTaps, kMaxBiquads, cells, kBlock, 0};
    sdsp_fiir_processor* fiir = nullptr;
    sdsp_fiir_processor_create(heap.writer(), &fiir, &config);
    heap.check();
    succeeded(sdsp_fiir_processor_init(fiir, &config));
    std::vector<float> sections;
    for (int i = 0; i < cells; ++i) {
        const auto& cell = matrix.cells(i).fiir();
        const auto& taps = cell.fir().fir_taps();
        fits(taps.size() <= kMaxTaps && cell.iir().biquads_size() <= kMaxBiquads);
        sections.clear();
        for (const auto& biquad : cell.iir().biquads()) {
            sections.insert(sections.end(), {biquad.a1(), biquad.a2(), biquad.b0(), biquad.b1()});
        }
        // An empty vector may return a null data pointer, so a cell without biquads passes this
        // dummy with a count of 0.
        static constexpr float kNoSections[1] = {0.0f};
        fits(sdsp_fiir_processor_set_filter(fiir, i, data_of(taps), taps.size(),
                 sections.empty() ? kNoSections : sections.data(), cell.iir().biquads_size())
            == SDSP_OK);
    }
    succeeded(sdsp_fiir_processor_commit(fiir));
    return {sdsp_fiir_processor_process, sdsp_fiir_processor_get_latency, fiir};
}

// The delays vector belongs to the caller because the configuration points into it; a local one
// would be gone before the processor is run.
Analysed buildDualRate(TrackedHeap& heap, const FilterMatrix& matrix, std::vector<int32_t>& delays)
{
    const int cells = matrix.cells_size();
    delays.clear();
    // All delays are collected before the configuration takes delays.data(), since a later
    // push_back could move the array.
    for (const FilterCell& cell : matrix.cells()) {
        fits(cell.drfir().delay_hi() >= 0 && cell.drfir().delay_hi() <= kMaxDelay);
        delays.push_back(cell.drfir().delay_hi());
    }
    const sdsp_fdl_config high_config {0, kFftSize, kMaxTaps, cells, cells, cells, 0};
    const sdsp_fdl_config low_config {0, kLowRateFftSize, kMaxTaps, cells, cells, cells, 0};
    sdsp_fdl_convolver* high = nullptr;
    sdsp_fdl_convolver* low = nullptr;
    sdsp_fdl_convolver_create(heap.writer(), &high, &high_config);
    sdsp_fdl_convolver_create(heap.writer(), &low, &low_config);
    const sdsp_dual_rate_config config {0, cells, cells, kBlock, delays.data(), sdsp_fdl_convolver_process,
        sdsp_fdl_convolver_flush, nullptr, high, sdsp_fdl_convolver_process, sdsp_fdl_convolver_flush,
        nullptr, low};
    sdsp_dual_rate* processor = nullptr;
    sdsp_dual_rate_create(heap.writer(), &processor, &config);
    // One check covers all three creations, and no init may run before it. The convolvers are
    // created first because the dual-rate configuration holds their pointers.
    heap.check();
    succeeded(sdsp_fdl_convolver_init(high, &high_config));
    succeeded(sdsp_fdl_convolver_init(low, &low_config));
    succeeded(sdsp_dual_rate_init(processor, &config));
    for (int i = 0; i < cells; ++i) {
        const auto& cell = matrix.cells(i).drfir();
        const auto& hi = cell.fir_hi().fir_taps();
        const auto& lo = cell.fir_lo().fir_taps();
        fits(hi.size() <= kMaxTaps && lo.size() <= kMaxTaps);
        // An empty list is loaded as one tap: data_of supplies a zero and max raises the length
        // from 0 to 1. Each cell feeds the diagonal entry (i, i).
        fits(sdsp_fdl_convolver_set_filter(high, i, i, data_of(hi), std::max(hi.size(), 1)) == SDSP_OK);
        fits(sdsp_fdl_convolver_set_filter(low, i, i, data_of(lo), std::max(lo.size(), 1)) == SDSP_OK);
    }
    succeeded(sdsp_fdl_convolver_commit(high));
    succeeded(sdsp_fdl_convolver_commit(low));
    return {sdsp_dual_rate_process, sdsp_dual_rate_get_latency, processor};
}

} // namespace

std::pair<std::vector<uint8_t>, int32_t> getSubsamplingDataAndFilterLatency(
    const FilterSlot& slot, int32_t rate, int32_t factor)
{
    // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, 6 & 5 is 4 and
    // throws. A factor of 1 passes too.
    if (factor <= 0 || (factor & (factor - 1)) != 0) {
        throw std::runtime_error("factor is not a power of 2");
    }
    // Held until return, which is why the code below calls buildDescription directly:
    // buildFilterImage would lock the same mutex again.
    std::lock_guard lock(conversionMutex());
    const sio::endpoint::FilterSection& section = firstLiveSection(slot);
    const auto found = section.rates().find(rate);
    if (found == section.rates().end()) {
        throw SampleRateNotFoundException(rate);
    }
    const FilterMatrix& matrix = found->second;
    const int cells = matrix.cells_size();
    // Also keeps the latency division at the end from dividing by zero.
    if (cells == 0) {
        throw std::runtime_error("No cells in LIVE section");
    }

    TrackedHeap heap;
    std::vector<int32_t> delays;
    Analysed analysed;
    switch (section.filter_type()) {
    case sio::endpoint::FIIR_FILTER:
        analysed = buildFiir(heap, matrix);
        break;
    case sio::endpoint::DUAL_RATE_FILTER:
        analysed = buildDualRate(heap, matrix, delays);
        break;
    default:
        throw std::runtime_error("filter type not supported atm");
    }

    const int rate_config = factor == 2 ? 0 : 1;
    // Factors 4 and 8 share one choice here; the exact factor comes back only in the latency.
    const int window = factor == 2 ? 24 : 48;
    std::vector<float*> taps(static_cast<size_t>(cells), nullptr);
    std::vector<int32_t> offsets(static_cast<size_t>(cells), 0);
    succeeded(sdsp_subsampling_filters_create(heap.writer(), taps.data(), offsets.data(), analysed.process,
        analysed.latency, analysed.object, rate_config, window, cells, kBlock));
    heap.check();

    std::vector<uint8_t> description;
    try {
        // The lambda runs twice, but it only writes results that are already computed, so the
        // costly analysis runs once and both passes see the same values.
        description = buildDescription([&](sdsp_desc_writer* writer) {
            sdsp_subsampling_desc_write_format(writer, cells);
            for (int i = 0; i < cells; ++i) {
                sdsp_subsampling_desc_write_filter(
                    writer, i, offsets[static_cast<size_t>(i)], taps[static_cast<size_t>(i)], window);
            }
        });
    } catch (const DescriptionNoMemory&) {
        throw std::runtime_error("subsampling analysis failed");
    }
    // Summed in 64 bits, as many large offsets could overflow 32. Offsets 40 and 48 over 2 cells
    // at factor 2 give 88 / 4 = 22; a fraction is cut off.
    int64_t sum = 0;
    for (const int32_t offset : offsets) {
        sum += offset;
    }
    const auto latency = static_cast<int32_t>(sum / (static_cast<int64_t>(cells) * factor));
    return {std::move(description), latency};
}

std::vector<uint8_t> getSubsamplingData(
    const FilterSlot& slot, int32_t rate, int32_t factor, int32_t* latency)
{
    // If the analysis throws, *latency is left untouched.
    auto [description, filter_latency] = getSubsamplingDataAndFilterLatency(slot, rate, factor);
    if (latency != nullptr) {
        *latency = filter_latency;
    }
    return description;
}

} // namespace filter::sldsp_rt
