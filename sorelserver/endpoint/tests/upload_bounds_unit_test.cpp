// What an upload reserves of the image against what the conversion then
// writes, and the variant checks of every kind of cell, without a server.
#include "dsp/image/FilterImage.h"
#include "endpoint/UploadBounds.h"

#include <cstddef>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>

namespace {

using ::testing::HasSubstr;
namespace ep = sio::endpoint;

// Two rates, so a section filled at both is charged its per-rate overhead twice.
constexpr int kRates[] = {44100, 48000};

// A slot that gives every kind of image record: a live section of one
// filter kind and the bass-management sections 0 (IIR) and 2 (delay-gain),
// each with `cells` cells per rate, the cells made by `fill`; what each
// cell reserved is added up as the upload adds it.
struct Upload {
    ep::FilterSlot slot;
    std::size_t reserved = 16; // the table's terminator
    // The (section, rate) pairs already charged, so that the overhead of a section at one rate
    // enters `reserved` once however many cells follow.
    std::set<std::pair<int, int>> sectionRates;

    // Charges the filter as it was sent, whatever kind its section is later declared to be, and
    // then stores it. The section's disposition and filter type are not set here; a test has to
    // call setSection() for each section before it asks for written().
    template<typename Filter> void add(int section, int rate, const Filter& filter, int in, int out)
    {
        // emplace() reports true only for a new pair: three cells in section 5 at 48000 add
        // kSectionRateBytes once and imageBytes() three times.
        if (sectionRates.emplace(section, rate).second) {
            reserved += endpoint::kSectionRateBytes;
        }
        reserved += endpoint::imageBytes(filter);
        // Both map lookups create what is missing, so the first cell of a section or rate needs no
        // preparation.
        ep::FilterCell* cell = (*(*slot.mutable_sections())[section].mutable_rates())[rate].add_cells();
        cell->set_input_idx(in);
        cell->set_output_idx(out);
        store(*cell, filter);
    }

    // Overload resolution on the filter's type picks the field of the cell, which lets add() stay
    // one template for the four kinds.
    static void store(ep::FilterCell& cell, const ep::FIIR& f) { *cell.mutable_fiir() = f; }
    static void store(ep::FilterCell& cell, const ep::DRFIR& f) { *cell.mutable_drfir() = f; }
    static void store(ep::FilterCell& cell, const ep::IIR& f) { *cell.mutable_iir() = f; }
    static void store(ep::FilterCell& cell, const ep::DelayGain& f) { *cell.mutable_delay_gain() = f; }

    // The size of ram_image.bin for the slot: the entries with the
    // terminator, and the images.
    std::size_t written() const
    {
        using namespace filter::sldsp_rt;
        std::size_t bytes = 16;
        for (const int32_t rate : getSlotSampleRates(slot)) {
            // Each rate has two table entries of 16 bytes, one for the live image and one for the
            // bass-management image, hence the 32. With two rates the table alone is 16 + 2 * 32 =
            // 80 bytes.
            bytes += 32 + makeLiveFilter(slot, rate, 0).size() + makeBassControlFilter(slot, rate).size();
        }
        return bytes;
    }
};

// Works before or after the cells are added, since the map lookup returns the same section and
// neither setter touches its rates.
void setSection(ep::FilterSlot& slot, int section, ep::SectionDisposition disposition, ep::FilterType type)
{
    (*slot.mutable_sections())[section].set_disposition(disposition);
    (*slot.mutable_sections())[section].set_filter_type(type);
}

ep::FIR fir(int taps)
{
    ep::FIR f;
    f.mutable_fir_taps()->Resize(taps, 0.5f);
    return f;
}

// Runs four uploads, two live kinds with one and three cells each. Every upload fills sections 5,
// 0 and 2 at both rates, so three section overheads per rate are reserved against two table
// entries per rate written.
TEST(UploadBounds, TheImageNeverPassesWhatItsCellsReserved)
{
    for (const ep::FilterType live : {ep::FIIR_FILTER, ep::DUAL_RATE_FILTER}) {
        for (const int cells : {1, 3}) {
            Upload upload;
            for (const int rate : kRates) {
                for (int i = 0; i < cells; ++i) {
                    if (live == ep::FIIR_FILTER) {
                        ep::FIIR f;
                        *f.mutable_fir() = fir(5 + i);
                        f.mutable_iir()->add_biquads();
                        upload.add(5, rate, f, i, i);
                    } else {
                        ep::DRFIR f;
                        *f.mutable_fir_hi() = fir(7);
                        *f.mutable_fir_lo() = fir(2 + i);
                        // Moves the output one past the input and wraps round: three cells go 0 to
                        // 1, 1 to 2 and 2 to 0, while a single cell stays 0 to 0. Dual-rate cells
                        // are thus also tried off the diagonal.
                        upload.add(5, rate, f, i, (i + 1) % cells);
                    }
                    ep::IIR iir;
                    iir.add_biquads();
                    iir.add_biquads();
                    // The first cell has no biquads and the later ones two, so an empty record and
                    // filled ones share a section when there are three cells.
                    upload.add(0, rate, i == 0 ? ep::IIR() : iir, i, i);
                    upload.add(2, rate, ep::DelayGain(), i, i);
                }
            }
            setSection(upload.slot, 5, ep::SECTION_DISPOSITION_LIVE, live);
            setSection(upload.slot, 0, ep::SECTION_DISPOSITION_BASS_MANAGEMENT, ep::IIR_FILTER);
            setSection(upload.slot, 2, ep::SECTION_DISPOSITION_BASS_MANAGEMENT, ep::DELAYGAIN_FILTER);
            const std::size_t written = upload.written();
            // This check has to hold for the next one to mean anything: the difference is
            // unsigned, so a shortfall would wrap to a huge number and fail there as well. The
            // slack allowed below is 432 + 96 = 528 bytes for the three sections at two rates.
            EXPECT_LE(written, upload.reserved) << live << " " << cells;
            // The reservation is close: what it adds to the records is a
            // few headers' worth per section and rate.
            EXPECT_LE(upload.reserved - written, 6 * 3 * 2 * 12U + 3 * 2 * 16U) << live << " " << cells;
        }
    }
}

// A cell of another kind than its section's is written as an empty record
// of the section's kind, which the smallest reservation still covers.
TEST(UploadBounds, ACellOfAnotherKindIsWrittenWithinItsReservation)
{
    // Section 0 is declared IIR but gets a FIIR cell, and section 2 is declared delay-gain but
    // gets an IIR cell. Both messages are empty, so they reserve the least their kinds can.
    Upload upload;
    upload.add(0, 48000, ep::FIIR(), 0, 0);
    upload.add(2, 48000, ep::IIR(), 0, 0);
    setSection(upload.slot, 5, ep::SECTION_DISPOSITION_LIVE, ep::FIIR_FILTER);
    ep::FIIR live;
    *live.mutable_fir() = fir(1);
    live.mutable_iir()->add_biquads();
    upload.add(5, 48000, live, 0, 0);
    setSection(upload.slot, 0, ep::SECTION_DISPOSITION_BASS_MANAGEMENT, ep::IIR_FILTER);
    setSection(upload.slot, 2, ep::SECTION_DISPOSITION_BASS_MANAGEMENT, ep::DELAYGAIN_FILTER);
    EXPECT_LE(upload.written(), upload.reserved);
}

TEST(UploadBounds, ACellPastItsVariantNamesTheLimit)
{
    ep::FIIRInfo fiirVariant;
    fiirVariant.set_variant(1);
    fiirVariant.set_num_fir_taps(4);
    fiirVariant.set_num_biquads(2);
    // The variant number is left unset and reads as 0, which is why the dual-rate texts below
    // speak of variant 0.
    ep::DRFIRInfo dualVariant;
    dualVariant.set_num_fir_taps_hi(8);
    dualVariant.set_num_fir_taps_lo(3);
    ep::IIRInfo iirVariant;
    iirVariant.set_variant(2);
    iirVariant.set_num_biquads(1);

    auto fiirCell = [](int taps, int biquads) {
        ep::FIIR f;
        *f.mutable_fir() = fir(taps);
        for (int i = 0; i < biquads; ++i) {
            f.mutable_iir()->add_biquads();
        }
        return f;
    };
    auto dualCell = [](int hi, int lo) {
        ep::DRFIR f;
        *f.mutable_fir_hi() = fir(hi);
        *f.mutable_fir_lo() = fir(lo);
        return f;
    };
    auto iirCell = [](int biquads) {
        ep::IIR f;
        for (int i = 0; i < biquads; ++i) {
            f.add_biquads();
        }
        return f;
    };
    // Each kind is tried exactly at its limits and then one past a single limit, with the other
    // count kept within bounds, so the text shows which limit was hit. The checks run in the loop
    // below; the lambdas refer to the variants and cell makers above, which must outlive it.
    const std::pair<std::function<grpc::Status()>, std::string> cases[] = {
        {[&] { return endpoint::checkAgainstVariant(fiirCell(4, 2), fiirVariant); }, ""},
        {[&] { return endpoint::checkAgainstVariant(fiirCell(5, 0), fiirVariant); },
            "variant 1 takes at most 4 FIR taps, not 5"},
        {[&] { return endpoint::checkAgainstVariant(fiirCell(0, 3), fiirVariant); },
            "variant 1 takes at most 2 biquads, not 3"},
        {[&] { return endpoint::checkAgainstVariant(dualCell(8, 3), dualVariant); }, ""},
        {[&] { return endpoint::checkAgainstVariant(dualCell(9, 3), dualVariant); },
            "variant 0 takes at most 8 high-rate FIR taps, not 9"},
        {[&] { return endpoint::checkAgainstVariant(dualCell(0, 4), dualVariant); },
            "variant 0 takes at most 3 low-rate FIR taps, not 4"},
        {[&] { return endpoint::checkAgainstVariant(iirCell(1), iirVariant); }, ""},
        {[&] { return endpoint::checkAgainstVariant(iirCell(2), iirVariant); },
            "variant 2 takes at most 1 biquads, not 2"},
        {[&] { return endpoint::checkAgainstVariant(ep::DelayGain(), ep::DelayGainInfo()); }, ""},
    };
    for (const auto& [check, limit] : cases) {
        const grpc::Status status = check();
        if (limit.empty()) {
            EXPECT_TRUE(status.ok()) << status.error_message();
        } else {
            EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << limit;
            EXPECT_EQ(status.error_message(), limit);
        }
    }
}

// The limit is 4 << 20 = 4194304 bytes, of which limit - 16 can be taken: one byte more is already
// refused. The 16 bytes held back equal the table terminator that Upload starts from.
TEST(UploadBounds, TheBudgetStopsAtTheControllersLimitAndTakesBackWhatIsReleased)
{
    auto budget = std::make_shared<endpoint::Budget>();
    constexpr std::size_t limit = 4u << 20;
    {
        // Leaving this block without keep() gives the bytes back. The refused reservation must
        // give nothing back, or the budget would have more room than it began with.
        endpoint::Reservation all;
        EXPECT_TRUE(all.take(budget, limit - 16).ok());
        endpoint::Reservation more;
        const grpc::Status refused = more.take(budget, 1);
        EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_THAT(refused.error_message(), HasSubstr("4194304 bytes"));
    }
    // Neither was kept: the whole budget is there again, once.
    endpoint::Reservation kept;
    EXPECT_TRUE(kept.take(budget, limit - 16).ok());
    kept.keep();
    endpoint::Reservation after;
    EXPECT_FALSE(after.take(budget, 1).ok());
    // The largest std::size_t guards against a wrapping sum: 4194288 in use plus this value comes
    // to 4194287, which would look as if it fitted.
    EXPECT_FALSE(after.take(budget, static_cast<std::size_t>(-1)).ok());
}

} // namespace
