/*
 * Converts a filter slot into the byte images for one sample rate. A section writer picks sections
 * by disposition, looks up the matrix for the rate, checks each cell and emits records;
 * buildFilterImage runs that writer through the two-pass build while holding the process-wide
 * mutex. Since the measuring pass comes first, a slot that cannot be described throws before any
 * arena is created. Sections are visited by ascending number, which keeps the output reproducible.
 */
#include "dsp/image/FilterImage.h"

#include "sdsp/image_records.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace filter::sldsp_rt {

namespace {

using sio::endpoint::FilterCell;
using sio::endpoint::FilterMatrix;
using sio::endpoint::FilterSection;
using sio::endpoint::FilterSlot;

// The matrix kinds and the section kinds below both start at 0, but they go into different headers
// and so do not clash.
constexpr int kFiirMatrix = 0;
constexpr int kDualRateMatrix = 1;
constexpr int kIirSection = 0;
constexpr int kDelayGainSection = 1;
constexpr int kBassControlVersion = 5;

// The returned reference points into the section, so the slot must outlive its use. A missing rate
// throws and is never replaced by a neighbouring one.
const FilterMatrix& matrixAt(const FilterSection& section, int32_t rate)
{
    const auto found = section.rates().find(rate);
    if (found == section.rates().end()) {
        throw SampleRateNotFoundException(rate);
    }
    return found->second;
}

// Biquads as the record writers take them, `fields` floats each (five with
// b2, four without).
std::vector<float> biquadWords(const sio::endpoint::IIR& iir, bool withB2)
{
    std::vector<float> words;
    // Sized for the five-float form; the four-float form leaves the rest of the capacity unused.
    words.reserve(static_cast<size_t>(iir.biquads_size()) * 5);
    for (const auto& biquad : iir.biquads()) {
        // The feedback coefficients come first and b2, if wanted, last. Two biquads give 8 floats
        // without b2 and 10 with it.
        words.insert(words.end(), {biquad.a1(), biquad.a2(), biquad.b0(), biquad.b1()});
        if (withB2) {
            words.push_back(biquad.b2());
        }
    }
    return words;
}

void writeFiirCell(sdsp_desc_writer* writer, const FilterCell& cell)
{
    // The cell record takes only the input index, so a cell whose output differs could not be
    // expressed in it.
    if (cell.input_idx() != cell.output_idx()) {
        throw std::runtime_error("off diagonal element not supported for FIIR");
    }
    // A cell of another kind reads as the empty default.
    const sio::endpoint::FIIR& fiir = cell.fiir();
    const auto& taps = fiir.fir().fir_taps();
    // This also catches a cell of another kind, whose default FIIR has neither taps nor biquads.
    // Both parts are required; a cell with taps alone is refused.
    if (taps.empty() || fiir.iir().biquads().empty()) {
        throw std::runtime_error("FIIR empty coeffs");
    }
    const std::vector<float> biquads = biquadWords(fiir.iir(), false);
    (void)sdsp_desc_write_fiir_cell(
        writer, cell.input_idx(), taps.data(), taps.size(), biquads.data(), fiir.iir().biquads_size());
}

void writeDualRateCell(sdsp_desc_writer* writer, const FilterCell& cell, int position)
{
    const sio::endpoint::DRFIR& drfir = cell.drfir();
    const auto& lo = drfir.fir_lo().fir_taps();
    const auto& hi = drfir.fir_hi().fir_taps();
    const bool diagonal = cell.input_idx() == cell.output_idx();
    // The low-rate taps are required in each cell, the high-rate taps only on the diagonal. A cell
    // from input 0 to output 1 with an empty high part passes, while the same cell from 0 to 0
    // throws.
    if ((diagonal && hi.empty()) || lo.empty()) {
        throw std::runtime_error("empty coeffs");
    }
    (void)sdsp_desc_write_drfir_cell(writer, position, cell.input_idx(), cell.output_idx(), drfir.delay_hi(),
        lo.data(), lo.size(), hi.data(), hi.size());
}

} // namespace

std::mutex& conversionMutex()
{
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe. The mutex is not recursive, so code that already holds it must not
    // call buildFilterImage.
    static std::mutex mutex;
    return mutex;
}

std::vector<int32_t> sectionNumbers(const FilterSlot& slot)
{
    std::vector<int32_t> numbers;
    numbers.reserve(slot.sections_size());
    for (const auto& entry : slot.sections()) {
        numbers.push_back(entry.first);
    }
    // Protobuf map iteration has no defined order, so without the sort the same slot could give
    // different bytes. Keys met as 7, 2, 4 come back as 2, 4, 7.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

const FilterSection& firstLiveSection(const FilterSlot& slot)
{
    // With live sections 3 and 5, section 3 is returned and 5 is ignored.
    for (const int32_t number : sectionNumbers(slot)) {
        const FilterSection& section = slot.sections().at(number);
        if (section.disposition() == sio::endpoint::SECTION_DISPOSITION_LIVE) {
            return section;
        }
    }
    throw std::runtime_error("No LIVE section in filter");
}

bool hasSectionWithDisposition(const FilterSlot& slot, sio::endpoint::SectionDisposition disposition)
{
    return std::any_of(slot.sections().begin(), slot.sections().end(),
        [disposition](const auto& entry) { return entry.second.disposition() == disposition; });
}

std::vector<int32_t> getSlotSampleRates(const FilterSlot& slot)
{
    const std::vector<int32_t> numbers = sectionNumbers(slot);
    std::vector<int32_t> rates;
    if (numbers.empty()) {
        return rates;
    }
    // Only the lowest-numbered section is consulted. If section 1 carries 48000 and the live
    // section 2 carries 44100, the result is 48000 alone, and writeLiveSection would still throw
    // for that rate.
    for (const auto& entry : slot.sections().at(numbers.front()).rates()) {
        rates.push_back(entry.first);
    }
    std::sort(rates.begin(), rates.end());
    return rates;
}

std::vector<std::pair<float, float>> getGainDelay(const FilterSlot& slot)
{
    std::vector<std::pair<float, float>> pairs;
    pairs.reserve(slot.gain_delay_size());
    for (const auto& entry : slot.gain_delay()) {
        pairs.emplace_back(entry.gain_db(), entry.delay_ms());
    }
    return pairs;
}

std::vector<uint8_t> buildFilterImage(
    const FilterSlot& slot, int32_t rate, int32_t tag, const SectionWriter& write)
{
    // The lock spans both passes, because measuring and building use the same process-wide library
    // state. The writer therefore runs under the lock, twice.
    std::lock_guard lock(conversionMutex());
    try {
        return buildDescription([&](sdsp_desc_writer* writer) { write(writer, slot, rate, tag); });
    } catch (const DescriptionNoMemory&) {
        throw std::runtime_error("cannot allocate filter image");
    }
}

void writeLiveSection(sdsp_desc_writer* writer, const FilterSlot& slot, int32_t rate, int32_t tag)
{
    const FilterSection& section = firstLiveSection(slot);
    const FilterMatrix& matrix = matrixAt(section, rate);
    // The kind is settled before the header is written, since it goes into the header and then
    // selects the cell writer for the whole matrix.
    int kind = 0;
    switch (section.filter_type()) {
    case sio::endpoint::FIIR_FILTER:
        kind = kFiirMatrix;
        break;
    case sio::endpoint::DUAL_RATE_FILTER:
        kind = kDualRateMatrix;
        break;
    default:
        throw std::runtime_error("filter type not supported atm");
    }
    (void)sdsp_desc_write_matrix_header(writer, kind, tag, matrix.cells_size());
    for (int i = 0; i < matrix.cells_size(); ++i) {
        if (kind == kFiirMatrix) {
            writeFiirCell(writer, matrix.cells(i));
        } else {
            // A dual-rate record carries the cell's position in the matrix besides its two
            // indices, so the order of the cells is part of the image.
            writeDualRateCell(writer, matrix.cells(i), i);
        }
    }
}

void writeBassControlSection(sdsp_desc_writer* writer, const FilterSlot& slot, int32_t rate)
{
    // Tested before anything is written, so a slot without such sections throws instead of giving
    // an image that holds only a format record.
    if (!hasSectionWithDisposition(slot, sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT)) {
        throw std::runtime_error("filter doesn't have bass control data");
    }
    (void)sdsp_desc_write_format(writer, kBassControlVersion);
    for (const int32_t number : sectionNumbers(slot)) {
        const FilterSection& section = slot.sections().at(number);
        if (section.disposition() != sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT) {
            continue;
        }
        // Each bass-management section must carry the rate; one that lacks it fails the whole
        // image, even if the others have it.
        const FilterMatrix& matrix = matrixAt(section, rate);
        const int cells = matrix.cells_size();
        switch (section.filter_type()) {
        case sio::endpoint::IIR_FILTER:
            // The section number goes into the header, so gaps left by skipped sections stay
            // visible. Only an argument error is raised here; a failed build pass is noticed by
            // buildDescription through sdsp_builder_ok.
            if (sdsp_desc_write_section_header(writer, kIirSection, number, cells) == SDSP_ERR_ARGUMENT) {
                throw std::runtime_error("Error adding IIR section header");
            }
            for (int j = 0; j < cells; ++j) {
                const FilterCell& cell = matrix.cells(j);
                // These biquads include b2, five floats each, unlike the four-float ones of the
                // FIIR cells.
                const std::vector<float> biquads = biquadWords(cell.iir(), true);
                (void)sdsp_desc_write_iir_cell(writer, j, cell.input_idx(), cell.output_idx(), biquads.data(),
                    cell.iir().biquads_size());
            }
            break;
        case sio::endpoint::DELAYGAIN_FILTER:
            if (sdsp_desc_write_section_header(writer, kDelayGainSection, number, cells)
                == SDSP_ERR_ARGUMENT) {
                throw std::runtime_error("Error adding DG section header");
            }
            for (int j = 0; j < cells; ++j) {
                const FilterCell& cell = matrix.cells(j);
                (void)sdsp_desc_write_delay_gain_cell(writer, j, cell.input_idx(), cell.output_idx(),
                    cell.delay_gain().delay(), cell.delay_gain().gain());
            }
            break;
        default:
            // A bass-management section of another type aborts the image rather than being
            // skipped, so no section is silently lost.
            throw std::runtime_error("Unknown filter type " + std::to_string(section.filter_type()));
        }
    }
}

std::vector<uint8_t> makeLiveFilter(const FilterSlot& slot, int32_t rate, int32_t tag)
{
    return buildFilterImage(slot, rate, tag, writeLiveSection);
}

std::vector<uint8_t> makeBassControlFilter(const FilterSlot& slot, int32_t rate)
{
    // The bass-control writer has no tag, so the 0 only fills the common signature and the lambda
    // drops it.
    return buildFilterImage(
        slot, rate, 0, [](sdsp_desc_writer* writer, const FilterSlot& s, int32_t r, int32_t) {
            writeBassControlSection(writer, s, r);
        });
}

} // namespace filter::sldsp_rt
