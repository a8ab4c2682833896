// The subsampling analysis of a slot's live section, end to end: the
// description's bytes, the latency, and every refusal leaving nothing
// allocated.
#include "dsp/image/Subsampling.h"
#include "sdsp/sdsp.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

using filter::sldsp_rt::getSubsamplingData;
using filter::sldsp_rt::getSubsamplingDataAndFilterLatency;
using sio::endpoint::FilterSlot;

// Counts what the library takes from and gives back to the heap, and can
// refuse every request from some call on.
std::atomic<long> g_outstanding {0};
// Counts refused requests as well as granted ones, numbering them from 1 after a reset, so a run
// without failures shows how many requests there are to fail.
std::atomic<long> g_calls {0};
std::atomic<long> g_fail_from {0}; // 0: never

// Refusal is sticky: with g_fail_from at 50, calls 1 to 49 reach malloc, and the 50th and later
// ones get null. Only a block really handed out raises g_outstanding, so a refused request needs
// no matching free.
void* counting_malloc(void*, size_t bytes, int, int)
{
    const long call = ++g_calls;
    if (g_fail_from != 0 && call >= g_fail_from) {
        return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block != nullptr) {
        ++g_outstanding;
    }
    return block;
}

void counting_free(void*, void* block)
{
    // Freeing null must not lower the count, or the balance could hide a block that was never
    // given back.
    if (block != nullptr) {
        --g_outstanding;
        std::free(block);
    }
}

// Puts the counting allocator under the library for one test and checks at the end that as many
// blocks came back as went out. The vectors and messages the tests build do not pass through
// counting_malloc, so they do not disturb the balance.
class SubsamplingData : public testing::Test {
protected:
    void SetUp() override
    {
        g_outstanding = 0;
        g_calls = 0;
        g_fail_from = 0;
        ASSERT_EQ(sdsp_set_allocator(counting_malloc, counting_free, nullptr), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(g_outstanding.load(), 0) << "left allocated";
        sdsp_reset_allocator();
    }
};

// Fetches section 5 or creates it, since the map's operator[] inserts a missing key. On a slot
// that already has one, the type changes but the cells stay, so a caller that wants other cells
// must clear them first.
sio::endpoint::FilterMatrix& live(FilterSlot& slot, sio::endpoint::FilterType type, int rate = 48000)
{
    auto& section = (*slot.mutable_sections())[5];
    section.set_disposition(sio::endpoint::SECTION_DISPOSITION_LIVE);
    section.set_filter_type(type);
    return (*section.mutable_rates())[rate];
}

// The taps are a unit impulse, so the FIR part is a pure delay of one_at samples whatever the tap
// count. The biquads are the same in each cell, which gives cells of equal shape that differ only
// in delay.
void add_fiir_cell(sio::endpoint::FilterMatrix& matrix, int channel, int taps, int one_at, int sections = 1)
{
    auto* cell = matrix.add_cells();
    cell->set_input_idx(channel);
    cell->set_output_idx(channel);
    auto* fir = cell->mutable_fiir()->mutable_fir();
    for (int i = 0; i < taps; ++i) {
        fir->add_fir_taps(i == one_at ? 1.0f : 0.0f);
    }
    for (int k = 0; k < sections; ++k) {
        auto* biquad = cell->mutable_fiir()->mutable_iir()->add_biquads();
        biquad->set_a1(-0.5f);
        biquad->set_b0(0.1f);
    }
}

// The impulses at 10 and 74 put channel 1 exactly 64 samples behind channel 0. Raised by factor 2
// or 4 that is 128 or 256 samples, the distances the window test expects.
FilterSlot fiir_slot()
{
    FilterSlot slot;
    auto& matrix = live(slot, sio::endpoint::FIIR_FILTER);
    add_fiir_cell(matrix, 0, 16, 10);
    add_fiir_cell(matrix, 1, 80, 74);
    // A bass-management section before it is not the one analysed.
    (*slot.mutable_sections())[0].set_disposition(sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    return slot;
}

// Copies instead of casting, so alignment does not matter. There is no bounds check, so a caller
// must have asserted the size before reading.
int32_t word(const std::vector<uint8_t>& bytes, size_t at)
{
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

TEST_F(SubsamplingData, FiirCellsGiveWindowsAtTheirRelativeDelay)
{
    const FilterSlot slot = fiir_slot();
    struct Case {
        int factor;
        size_t bytes;
        int window;
        int apart;
    };
    // The sizes follow from 8 leading bytes and, for each of two cells, 12 bytes plus 4 per tap: 8
    // + 2 x (12 + 96) = 224 for 24 taps, and 8 + 2 x (12 + 192) = 416 for 48.
    for (const Case& c : {Case {2, 224, 24, 128}, Case {4, 416, 48, 256}}) {
        const auto [description, latency] = getSubsamplingDataAndFilterLatency(slot, 48000, c.factor);
        ASSERT_EQ(description.size(), c.bytes) << "factor " << c.factor;
        EXPECT_EQ(word(description, 0), 1);
        EXPECT_EQ(word(description, 4), 2);
        // Start of the second cell's record: 116 for a window of 24. A record holds channel,
        // offset and tap count, then the taps, so the first one's taps begin at byte 20.
        const size_t second = 8 + 12 + 4 * static_cast<size_t>(c.window);
        EXPECT_EQ(word(description, 8), 0);
        EXPECT_EQ(word(description, 16), c.window);
        EXPECT_EQ(word(description, second), 1);
        EXPECT_EQ(word(description, second + 8), c.window);
        const int32_t first_offset = word(description, 12);
        const int32_t second_offset = word(description, second + 4);
        EXPECT_EQ(second_offset - first_offset, c.apart) << "factor " << c.factor;
        // Offsets count samples at the raised rate. Half their sum is the mean, and dividing by
        // the factor returns to the slot's rate: offsets 200 and 328 at factor 2 would give 528 /
        // 4 = 132.
        EXPECT_EQ(latency, (first_offset + second_offset) / (2 * c.factor));
        // Both windows hold the same response shape.
        for (int i = 0; i < c.window; ++i) {
            float a = 0.0f;
            float b = 0.0f;
            std::memcpy(&a, description.data() + 20 + 4 * static_cast<size_t>(i), sizeof a);
            std::memcpy(&b, description.data() + second + 12 + 4 * static_cast<size_t>(i), sizeof b);
            EXPECT_NEAR(a, b, 1e-5f) << i;
        }
    }
    // The form with an output pointer must agree with the pair form and accept null for the
    // latency. Starting at -1 makes an unwritten latency show up.
    int32_t latency = -1;
    const auto description = getSubsamplingData(slot, 48000, 2, &latency);
    EXPECT_EQ(description, getSubsamplingDataAndFilterLatency(slot, 48000, 2).first);
    EXPECT_EQ(latency, getSubsamplingDataAndFilterLatency(slot, 48000, 2).second);
    EXPECT_EQ(getSubsamplingData(slot, 48000, 2, nullptr), description);
}

TEST_F(SubsamplingData, DualRateCells)
{
    FilterSlot slot;
    auto& matrix = live(slot, sio::endpoint::DUAL_RATE_FILTER);
    for (int c = 0; c < 2; ++c) {
        auto* cell = matrix.add_cells();
        cell->set_input_idx(c);
        cell->set_output_idx(c);
        for (int i = 0; i < 64; ++i) {
            cell->mutable_drfir()->mutable_fir_hi()->add_fir_taps(i == 5 ? 1.0f : 0.0f);
            cell->mutable_drfir()->mutable_fir_lo()->add_fir_taps(i == 3 ? 0.5f : 0.0f);
        }
        cell->mutable_drfir()->set_delay_hi(0);
    }
    const auto [description, latency] = getSubsamplingDataAndFilterLatency(slot, 48000, 2);
    ASSERT_EQ(description.size(), 224u);
    // The second record starts at 8 + 108 = 116, and its offset is 4 bytes further on.
    EXPECT_EQ(word(description, 12), word(description, 8 + 108 + 4)) << "equal cells, equal offsets";
    (void)latency;
}

// Each row starts from a fresh slot that is valid at 48000 with factor 2 and spoils one thing, so
// the message can be tied to that cause.
TEST_F(SubsamplingData, RefusalsNameTheirCause)
{
    struct Case {
        const char* what;
        std::function<void(FilterSlot&)> change;
        int factor;
        int rate;
        std::string error;
    };
    const Case cases[] = {
        {"factor 3", {}, 3, 48000, "factor is not a power of 2"},
        {"factor 0", {}, 0, 48000, "factor is not a power of 2"},
        {"negative factor", {}, -2, 48000, "factor is not a power of 2"},
        {"no live section", [](FilterSlot& s) { s.mutable_sections()->erase(5); }, 2, 48000,
            "No LIVE section in filter"},
        {"rate missing", {}, 2, 44100, "sample rate not found: 44100"},
        {"no cells", [](FilterSlot& s) { live(s, sio::endpoint::FIIR_FILTER).clear_cells(); }, 2, 48000,
            "No cells in LIVE section"},
        {"IIR live section",
            [](FilterSlot& s) { (*s.mutable_sections())[5].set_filter_type(sio::endpoint::IIR_FILTER); }, 2,
            48000, "filter type not supported atm"},
        {"1025 taps", [](FilterSlot& s) { add_fiir_cell(live(s, sio::endpoint::FIIR_FILTER), 2, 1025, 0); },
            2, 48000, "cell does not fit the analysis processor"},
        {"31 sections",
            [](FilterSlot& s) { add_fiir_cell(live(s, sio::endpoint::FIIR_FILTER), 2, 4, 0, 31); }, 2, 48000,
            "cell does not fit the analysis processor"},
        {"delay_hi beyond the probe",
            [](FilterSlot& s) {
                // Changing the type leaves the two FIIR cells in place; they are cleared so that
                // the dual-rate cell with the bad delay is the only one.
                auto& m = live(s, sio::endpoint::DUAL_RATE_FILTER);
                m.clear_cells();
                m.add_cells()->mutable_drfir()->set_delay_hi(16384);
            },
            2, 48000, "cell does not fit the analysis processor"},
        {"negative delay_hi",
            [](FilterSlot& s) {
                auto& m = live(s, sio::endpoint::DUAL_RATE_FILTER);
                m.clear_cells();
                m.add_cells()->mutable_drfir()->set_delay_hi(-1);
            },
            2, 48000, "cell does not fit the analysis processor"},
    };
    for (const Case& c : cases) {
        FilterSlot slot = fiir_slot();
        // Rows that spoil only the factor or the rate have an empty function, and calling that
        // would throw bad_function_call.
        if (c.change) {
            c.change(slot);
        }
        try {
            (void)getSubsamplingDataAndFilterLatency(slot, c.rate, c.factor);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error) << c.what;
        }
        // Checked per row as well as in TearDown, so a leak is reported with the row that caused
        // it.
        EXPECT_EQ(g_outstanding.load(), 0) << c.what << ": left allocated";
    }
    // The table catches any runtime_error, so the exact exception type for a missing rate needs
    // its own check.
    try {
        (void)getSubsamplingDataAndFilterLatency(fiir_slot(), 44100, 2);
        ADD_FAILURE() << "no exception";
    } catch (const filter::sldsp_rt::SampleRateNotFoundException&) {
    }
}

TEST_F(SubsamplingData, AnAllocatorThatFailsLeavesNothingBehind)
{
    const FilterSlot slot = fiir_slot();
    (void)getSubsamplingDataAndFilterLatency(slot, 48000, 2);
    // The first run succeeds and so measures the number of requests; failure points up to this
    // total are then certain to be reached if the analysis repeats the same requests.
    const long total = g_calls.load();
    // Early in the processor, the 50th, in the analysis, and the last ones
    // (the description's arenas).
    for (const long from : {1L, 2L, 50L, total / 2, total - 1, total}) {
        // Numbering must restart at 1 for each run, or the failure point would be counted from the
        // earlier runs' requests.
        g_calls = 0;
        g_fail_from = from;
        try {
            (void)getSubsamplingDataAndFilterLatency(slot, 48000, 2);
            ADD_FAILURE() << "no exception failing from call " << from;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "subsampling analysis failed") << from;
        }
        EXPECT_EQ(g_outstanding.load(), 0) << "failing from call " << from;
    }
    // Failure is switched off before the last call, which shows that the refused runs left the
    // library able to produce the full 224 bytes.
    g_fail_from = 0;
    EXPECT_EQ(getSubsamplingDataAndFilterLatency(slot, 48000, 2).first.size(), 224u);
}

} // namespace
