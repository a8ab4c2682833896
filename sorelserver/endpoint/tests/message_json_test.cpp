// ram_image.json is written a layer at a time so that a large slot does not
// make the printer hold it whole; what it holds must be what the protocol
// library prints for the slot, whatever the slot holds.
#include "endpoint/MessageJson.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace ep = sio::endpoint;

ep::FilterCell* cellAt(ep::FilterSlot& slot, int section, int rate)
{
    return (*(*slot.mutable_sections())[section].mutable_rates())[rate].add_cells();
}

struct Case {
    const char* what;
    std::function<void(ep::FilterSlot&)> fill;
};

const Case kCases[] = {
    {"an empty slot", [](ep::FilterSlot&) {}},
    {"only a name", [](ep::FilterSlot& slot) { slot.mutable_info()->set_name("Den \"left\"\n\xc3\xa9"); }},
    {"sections without rates",
        [](ep::FilterSlot& slot) {
            (*slot.mutable_sections())[5].set_disposition(ep::SECTION_DISPOSITION_LIVE);
            (*slot.mutable_sections())[0].set_filter_type(ep::IIR_FILTER);
        }},
    {"a rate without cells",
        [](ep::FilterSlot& slot) { (*(*slot.mutable_sections())[2].mutable_rates())[44100]; }},
    {"every kind of cell at several rates and sections",
        [](ep::FilterSlot& slot) {
            slot.mutable_info()->set_slot_index(2);
            slot.mutable_info()->add_sub_sampling_factor(4);
            ep::FilterCell* fiir = cellAt(slot, 5, 48000);
            fiir->set_input_idx(1);
            fiir->set_output_idx(1);
            fiir->mutable_fiir()->mutable_info()->set_variant(1);
            fiir->mutable_fiir()->mutable_fir()->add_fir_taps(0.25f);
            fiir->mutable_fiir()->mutable_fir()->add_fir_taps(-1e-7f);
            fiir->mutable_fiir()->mutable_iir()->add_biquads()->set_b2(9);
            cellAt(slot, 5, 44100)->mutable_drfir()->set_delay_hi(3);
            cellAt(slot, 0, 48000)->mutable_iir()->add_biquads()->set_a1(-0.5f);
            cellAt(slot, 2, 48000)->mutable_delay_gain()->set_gain(0.5f);
            cellAt(slot, 2, 48000);
            (*slot.mutable_sections())[5].set_disposition(ep::SECTION_DISPOSITION_LIVE);
            (*slot.mutable_sections())[5].set_filter_type(ep::FIIR_FILTER);
            (*slot.mutable_sections())[2].set_disposition(ep::SECTION_DISPOSITION_BASS_MANAGEMENT);
            ep::GainDelay* gain = slot.add_gain_delay();
            gain->set_input_idx(1);
            gain->set_gain_db(-1.5f);
            slot.add_gain_delay()->set_delay_ms(3.25f);
        }},
    {"negative keys and values the schema does not name",
        [](ep::FilterSlot& slot) {
            cellAt(slot, -1, -48000)->set_input_idx(-3);
            (*slot.mutable_sections())[-1].set_disposition(static_cast<ep::SectionDisposition>(77));
            (*slot.mutable_sections())[-1].set_filter_type(static_cast<ep::FilterType>(-5));
        }},
};

TEST(SlotJson, HoldsWhatTheLibraryPrintsForTheSlot)
{
    for (const Case& c : kCases) {
        ep::FilterSlot slot;
        c.fill(slot);
        const std::string text = endpoint::slotJson(slot);
        const std::string library = endpoint::messageJson(slot);
        ASSERT_TRUE(nlohmann::json::accept(text)) << c.what << "\n" << text;
        EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(library)) << c.what << "\n" << text;
        // Laid out as the library lays it out: with a single entry in each
        // map, the order of keys cannot differ and the texts are the same.
        if (slot.sections_size() <= 1
            && (slot.sections().empty() || slot.sections().begin()->second.rates_size() <= 1)) {
            EXPECT_EQ(text, library) << c.what;
        }
    }
}

} // namespace
