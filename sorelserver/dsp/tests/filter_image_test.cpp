// The runtime filter images of a slot, checked word by word against the
// layout the DSP module reads, and every refusal of a slot that cannot be
// described.
#include "dsp/image/FilterImage.h"
#include "sdsp/sdsp.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using filter::sldsp_rt::getSlotSampleRates;
using filter::sldsp_rt::makeBassControlFilter;
using filter::sldsp_rt::makeLiveFilter;
using filter::sldsp_rt::SampleRateNotFoundException;
using sio::endpoint::FilterCell;
using sio::endpoint::FilterSection;
using sio::endpoint::FilterSlot;

// One expected word: an integer or a float.
using Word = std::variant<int32_t, float>;

// Copies the four bytes of the stored alternative, so the literal's type decides the bits: 1 is
// written as an integer word, 1.0f as the bit pattern of a float. An expected list must therefore
// use f literals exactly where the image holds floats. The bytes come out in the byte order of the
// machine running the test.
std::vector<uint8_t> bytesOf(const std::vector<Word>& words)
{
    std::vector<uint8_t> bytes;
    for (const Word& word : words) {
        uint8_t raw[4];
        // The lambda is generic because both alternatives are four bytes wide. It copies the
        // representation and converts nothing.
        std::visit([&raw](auto value) { std::memcpy(raw, &value, 4); }, word);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

// Map indexing creates the section when the number is new and otherwise returns the existing one.
// Calling this twice with one number keeps the rates already there and replaces disposition and
// type. The returned reference points into slot, so slot must outlive it.
FilterSection& section(FilterSlot& slot, int number, sio::endpoint::SectionDisposition disposition,
    sio::endpoint::FilterType type)
{
    FilterSection& s = (*slot.mutable_sections())[number];
    s.set_disposition(disposition);
    s.set_filter_type(type);
    return s;
}

FilterSection& live(FilterSlot& slot, int number, sio::endpoint::FilterType type)
{
    return section(slot, number, sio::endpoint::SECTION_DISPOSITION_LIVE, type);
}

FilterSection& bass(FilterSlot& slot, int number, sio::endpoint::FilterType type)
{
    return section(slot, number, sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT, type);
}

// Indexing by rate creates the entry on first use, and later calls for the same rate append
// further cells to it. Cell order in the list is call order, which the dual-rate test relies on.
FilterCell& cell(FilterSection& s, int rate, int input, int output)
{
    FilterCell* c = (*s.mutable_rates())[rate].add_cells();
    c->set_input_idx(input);
    c->set_output_idx(output);
    return *c;
}

// The arguments stand in the order in which the bass image writes them, a1, a2, b0, b1, b2, so 1,
// 2, 3, 4, 5 here reads as 1.0 to 5.0 in the expected words.
void addBiquad(sio::endpoint::IIR* iir, float a1, float a2, float b0, float b1, float b2)
{
    auto* biquad = iir->add_biquads();
    biquad->set_a1(a1);
    biquad->set_a2(a2);
    biquad->set_b0(b0);
    biquad->set_b1(b1);
    biquad->set_b2(b2);
}

// The mutable accessors run inside the loops, so an empty tap list or a biquad count of zero
// leaves that half of the cell unset. The refusal rows for missing taps and missing biquads depend
// on this.
void setFiir(FilterCell& c, const std::vector<float>& taps, int biquads)
{
    for (const float tap : taps) {
        c.mutable_fiir()->mutable_fir()->add_fir_taps(tap);
    }
    for (int i = 0; i < biquads; ++i) {
        addBiquad(c.mutable_fiir()->mutable_iir(), 0.5f, -0.25f, 2.0f, 1.0f, 99.0f);
    }
}

void setDrfir(FilterCell& c, int delay, const std::vector<float>& lo, const std::vector<float>& hi)
{
    // Setting the delay selects the dual-rate alternative of the cell even when both tap lists are
    // empty.
    c.mutable_drfir()->set_delay_hi(delay);
    for (const float tap : lo) {
        c.mutable_drfir()->mutable_fir_lo()->add_fir_taps(tap);
    }
    for (const float tap : hi) {
        c.mutable_drfir()->mutable_fir_hi()->add_fir_taps(tap);
    }
}

// The slot of the upload the calibration application sends first: a live
// FIIR cell on channel 1 and a delay-gain cell in section 2.
FilterSlot uploadSlot()
{
    FilterSlot slot;
    FilterCell& fiir = cell(live(slot, 5, sio::endpoint::FIIR_FILTER), 48000, 1, 1);
    for (const float tap : {0.25f, -0.5f, 1.0f}) {
        fiir.mutable_fiir()->mutable_fir()->add_fir_taps(tap);
    }
    addBiquad(fiir.mutable_fiir()->mutable_iir(), -0.25f, 0.125f, 2.0f, -1.0f, 0.75f);
    addBiquad(fiir.mutable_fiir()->mutable_iir(), 0.0f, 0.0f, 0.5f, 0.0f, 9.0f);
    FilterCell& dg = cell(bass(slot, 2, sio::endpoint::DELAYGAIN_FILTER), 48000, 3, 3);
    dg.mutable_delay_gain()->set_delay(7);
    dg.mutable_delay_gain()->set_gain(0.5f);
    return slot;
}

TEST(FilterImage, LiveFiirImageCarriesTapsAndBiquadsWithoutB2)
{
    // After the header come the channel, 3 taps and 2 biquads, then the taps, then four words per
    // biquad. That makes 4 + 3 + 3 + 8 = 18 words. The b2 values 0.75 and 9.0 of the slot appear
    // nowhere.
    const std::vector<uint8_t> image = makeLiveFilter(uploadSlot(), 48000, 0);
    EXPECT_EQ(image,
        bytesOf(
            {1, 0, 0, 1, 1, 3, 2, 0.25f, -0.5f, 1.0f, -0.25f, 0.125f, 2.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.0f}));
}

TEST(FilterImage, TagIsTheThirdWordAndEmptyMatrixEndsAtTheHeader)
{
    FilterSlot slot;
    (*live(slot, 5, sio::endpoint::DUAL_RATE_FILTER).mutable_rates())[44100];
    // The rate exists but has no cells, which is accepted: the fourth word, the cell count, is 0
    // and nothing follows. The second word is 1 for a dual-rate section and 0 for a FIIR one.
    EXPECT_EQ(makeLiveFilter(slot, 44100, -7), bytesOf({1, 1, -7, 0}));
    // Byte 8 is the first byte of the third word. For 0x1234 it must be the low byte 0x34, which
    // pins the image to little-endian words.
    EXPECT_EQ(makeLiveFilter(uploadSlot(), 48000, 0x1234).at(8), 0x34);
}

TEST(FilterImage, DualRateCellsCarryPositionDelayAndBothTapLists)
{
    FilterSlot slot;
    FilterSection& s = live(slot, 5, sio::endpoint::DUAL_RATE_FILTER);
    setDrfir(cell(s, 48000, 0, 0), 12, {1.0f, 2.0f}, {3.0f});
    setDrfir(cell(s, 48000, 0, 1), 0, {4.0f}, {}); // off the diagonal the high rate may be empty
    // A cell is its running index, input, output, delay, low count and high count, then the low
    // taps and the high taps. The first reads 0, 0, 0, 12, 2, 1 with three floats, the second 1,
    // 0, 1, 0, 1, 0 with one.
    EXPECT_EQ(makeLiveFilter(slot, 48000, 0),
        bytesOf({1, 1, 0, 2, 0, 0, 0, 12, 2, 1, 1.0f, 2.0f, 3.0f, 1, 0, 1, 0, 1, 0, 4.0f}));
}

TEST(FilterImage, LongTapListsStayContiguous)
{
    // Taps are requested in pieces; the image must not show the seams.
    FilterSlot slot;
    std::vector<float> taps(1000);
    for (size_t i = 0; i < taps.size(); ++i) {
        // Rising values make a lost, repeated or swapped piece visible at the exact index where it
        // happens.
        taps[i] = static_cast<float>(i);
    }
    setFiir(cell(live(slot, 5, sio::endpoint::FIIR_FILTER), 48000, 2, 2), taps, 30);
    const std::vector<uint8_t> image = makeLiveFilter(slot, 48000, 0);
    // Header 16 bytes, cell head 12, taps 4000 and biquads 480 give 4508 bytes. The size is
    // asserted first because the loop below reads from the image at fixed offsets.
    ASSERT_EQ(image.size(), 16u + 12u + 4u * 1000u + 16u * 30u);
    for (size_t i = 0; i < taps.size(); ++i) {
        float tap = 0;
        // The first tap lies at byte 28, behind four header words and the three words of the cell
        // head.
        std::memcpy(&tap, image.data() + 28 + 4 * i, 4);
        ASSERT_EQ(tap, taps[i]) << "tap " << i;
    }
}

TEST(FilterImage, BassControlImageKeepsB2AndOrdersSectionsByNumber)
{
    // Behind the first two words, a section is its number, its type (1 for delay-gain, 0 for IIR)
    // and its cell count. The cell then gives index 0, input 3, output 3, delay 7 and gain 0.5.
    // The live section of the same slot leaves no trace.
    EXPECT_EQ(makeBassControlFilter(uploadSlot(), 48000), bytesOf({1, 5, 2, 1, 1, 0, 3, 3, 7, 0.5f}));

    FilterSlot slot;
    // Sections are added as 4, 0, 3 but expected as 0, 3, 4. A protobuf map promises no iteration
    // order, so the image needs an order of its own.
    FilterCell& dg = cell(bass(slot, 4, sio::endpoint::DELAYGAIN_FILTER), 48000, 1, 2);
    dg.mutable_delay_gain()->set_delay(3);
    dg.mutable_delay_gain()->set_gain(-1.0f);
    FilterCell& iir = cell(bass(slot, 0, sio::endpoint::IIR_FILTER), 48000, 0, 0);
    addBiquad(iir.mutable_iir(), 1, 2, 3, 4, 5);
    addBiquad(iir.mutable_iir(), 6, 7, 8, 9, 10);
    cell(bass(slot, 3, sio::endpoint::IIR_FILTER), 48000, 1, 1); // no biquads: allowed
    cell(live(slot, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 0); // skipped
    EXPECT_EQ(makeBassControlFilter(slot, 48000),
        bytesOf({1, 5, 0, 0, 1, 0, 0, 0, 2, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 3, 0,
            1, 0, 1, 1, 0, 4, 1, 1, 0, 1, 2, 3, -1.0f}));
}

TEST(FilterImage, CellOfTheWrongKindReadsAsEmpty)
{
    FilterSlot slot;
    // Both cells hold FIIR data that their section type does not ask for. The IIR section then
    // reports zero biquads, and the delay-gain section delay 0 and gain 0.0, not a gain of one.
    // The live image differs here: a FIIR section with a foreign cell is refused, as the table
    // below shows.
    setFiir(cell(bass(slot, 2, sio::endpoint::DELAYGAIN_FILTER), 48000, 0, 0), {1.0f}, 1);
    setFiir(cell(bass(slot, 1, sio::endpoint::IIR_FILTER), 48000, 0, 0), {1.0f}, 1);
    EXPECT_EQ(
        makeBassControlFilter(slot, 48000), bytesOf({1, 5, 1, 0, 1, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0, 0.0f}));
}

// One row of the refusal table: a complete slot, the conversion to run on it and the message
// expected. The slot is held by value, so a row does not depend on the builder that filled it.
struct Refusal {
    const char* name;
    FilterSlot slot;
    // True runs makeLiveFilter, false makeBassControlFilter.
    bool liveImage;
    std::string text;
};

std::vector<Refusal> refusals()
{
    std::vector<Refusal> table;
    // Takes the builder as a generic parameter so that each row can pass its own lambda. The slot
    // starts empty for every row, so no row sees another's sections.
    auto add = [&table](const char* name, bool liveImage, const char* text, auto build) {
        FilterSlot slot;
        build(slot);
        table.push_back({name, slot, liveImage, text});
    };
    add("no live section", true, "No LIVE section in filter",
        [](FilterSlot& s) { cell(bass(s, 0, sio::endpoint::IIR_FILTER), 48000, 0, 0); });
    // The section is valid in itself but carries 44100 alone, while the test asks for 48000.
    add("live rate missing", true, "sample rate not found: 48000",
        [](FilterSlot& s) { cell(live(s, 5, sio::endpoint::FIIR_FILTER), 44100, 0, 0); });
    add("live IIR", true, "filter type not supported atm",
        [](FilterSlot& s) { cell(live(s, 5, sio::endpoint::IIR_FILTER), 48000, 0, 0); });
    // Taps and a biquad are both present, so the position, input 0 to output 1, is the one thing
    // left to refuse.
    add("FIIR off diagonal", true, "off diagonal element not supported for FIIR",
        [](FilterSlot& s) { setFiir(cell(live(s, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 1), {1.0f}, 1); });
    add("FIIR without biquads", true, "FIIR empty coeffs",
        [](FilterSlot& s) { setFiir(cell(live(s, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 0), {1.0f}, 0); });
    add("FIIR without taps", true, "FIIR empty coeffs",
        [](FilterSlot& s) { setFiir(cell(live(s, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 0), {}, 1); });
    add("FIIR cell holding a delay-gain", true, "FIIR empty coeffs", [](FilterSlot& s) {
        cell(live(s, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 0).mutable_delay_gain()->set_delay(1);
    });
    // Input 1 to output 1 is on the diagonal, where high-rate taps are required. The same empty
    // list is accepted off the diagonal in the dual-rate test above.
    add("dual rate diagonal without high taps", true, "empty coeffs", [](FilterSlot& s) {
        setDrfir(cell(live(s, 5, sio::endpoint::DUAL_RATE_FILTER), 48000, 1, 1), 0, {1.0f}, {});
    });
    // Low-rate taps are required off the diagonal too, even when high-rate taps are present.
    add("dual rate without low taps", true, "empty coeffs", [](FilterSlot& s) {
        setDrfir(cell(live(s, 5, sio::endpoint::DUAL_RATE_FILTER), 48000, 0, 1), 0, {}, {1.0f});
    });
    add("no bass section", false, "filter doesn't have bass control data",
        [](FilterSlot& s) { cell(live(s, 5, sio::endpoint::FIIR_FILTER), 48000, 0, 0); });
    // Section 0 has the rate and section 1 lacks it, so one matching section is not enough.
    add("bass rate missing", false, "sample rate not found: 48000", [](FilterSlot& s) {
        cell(bass(s, 0, sio::endpoint::IIR_FILTER), 48000, 0, 0);
        cell(bass(s, 1, sio::endpoint::IIR_FILTER), 44100, 0, 0);
    });
    // The section number restricts the type. In the tests above IIR passes as 0, 1 and 3 and
    // delay-gain as 2 and 4; this row and those below it try numbers that do not fit the type.
    add("delay-gain numbered 1", false, "Error adding DG section header",
        [](FilterSlot& s) { cell(bass(s, 1, sio::endpoint::DELAYGAIN_FILTER), 48000, 0, 0); });
    add("IIR numbered 2", false, "Error adding IIR section header",
        [](FilterSlot& s) { cell(bass(s, 2, sio::endpoint::IIR_FILTER), 48000, 0, 0); });
    add("IIR numbered 5", false, "Error adding IIR section header",
        [](FilterSlot& s) { cell(bass(s, 5, sio::endpoint::IIR_FILTER), 48000, 0, 0); });
    add("delay-gain numbered 7", false, "Error adding DG section header",
        [](FilterSlot& s) { cell(bass(s, 7, sio::endpoint::DELAYGAIN_FILTER), 48000, 0, 0); });
    add("negative section", false, "Error adding IIR section header",
        [](FilterSlot& s) { cell(bass(s, -1, sio::endpoint::IIR_FILTER), 48000, 0, 0); });
    add("bass FIIR", false, "Unknown filter type 2",
        [](FilterSlot& s) { cell(bass(s, 0, sio::endpoint::FIIR_FILTER), 48000, 0, 0); });
    return table;
}

TEST(FilterImage, RefusalsNameTheirFault)
{
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        try {
            if (r.liveImage) {
                (void)makeLiveFilter(r.slot, 48000, 0);
            } else {
                (void)makeBassControlFilter(r.slot, 48000);
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // The whole message is compared, so rewording an error in the converter means changing
            // this table.
            EXPECT_EQ(error.what(), r.text);
        }
    }
}

TEST(FilterImage, MissingRateThrowsItsOwnType)
{
    // The slot holds 48000 alone. Callers can tell a missing rate from the other refusals by type,
    // without reading the message.
    EXPECT_THROW((void)makeLiveFilter(uploadSlot(), 44100, 0), SampleRateNotFoundException);
}

TEST(FilterImage, RatesComeFromTheLowestSectionAscending)
{
    FilterSlot slot;
    // A slot without sections yields an empty list and no exception.
    EXPECT_TRUE(getSlotSampleRates(slot).empty());
    FilterSection& low = bass(slot, 0, sio::endpoint::IIR_FILTER);
    for (const int rate : {96000, 44100, 48000}) {
        (*low.mutable_rates())[rate];
    }
    (*bass(slot, 3, sio::endpoint::IIR_FILTER).mutable_rates())[32000];
    // Section 3 offers 32000, which must not show up because section 0 is the lowest. The rates
    // went in as 96000, 44100, 48000 and come back sorted.
    EXPECT_EQ(getSlotSampleRates(slot), (std::vector<int32_t> {44100, 48000, 96000}));
}

// Stands in for an exhausted heap by answering every request with null.
void* refuse(void*, size_t, int, int)
{
    return nullptr;
}

// The allocator is installed as a pair, so refuse needs a partner even though it hands out no
// block to release.
void release(void*, void* block)
{
    std::free(block);
}

TEST(FilterImage, ArenaThatCannotBeHadFailsTheConversion)
{
    // The setting belongs to the library and not to one image, so it stays in force until it is
    // reset below.
    ASSERT_EQ(sdsp_set_allocator(refuse, release, nullptr), 0);
    try {
        (void)makeBassControlFilter(uploadSlot(), 48000);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot allocate filter image");
    }
    sdsp_reset_allocator();
    // The same slot converts again once the default allocator is back. The 40 bytes are the ten
    // words checked in the bass control test.
    EXPECT_EQ(makeBassControlFilter(uploadSlot(), 48000).size(), 40u);
}

} // namespace
