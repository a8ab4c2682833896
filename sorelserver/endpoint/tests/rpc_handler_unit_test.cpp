// The endpoint service's answers that need no controller: the cell
// information of the section kinds, the lists before any refresh, and the
// parsing of the controller-state values the refresh reads.
#include "common/BuiltinConfiguration.h"
#include "common/Props.h"
#include "endpoint/MessageJson.h"
#include "endpoint/RpcHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One text goes to both parsers, so a row also states which of the two must refuse it; nullopt
// means no value.
struct IntegerCase {
    const char* text;
    std::optional<int> leading;
    std::optional<int> qdm;
};

TEST(ControllerStateValues, LeadingIntegerAndQdmVersion)
{
    // The opening quote separates the two parsers: 150: without it is a leading integer of 150 and
    // no QDM version, while "149:" in quotes is version 149 and no leading integer. Reading stops
    // at the first character that is no digit, so -30.5 gives -30 without rounding. A leading
    // blank or a number too large for int gives nullopt, not a shortened value.
    const IntegerCase cases[] = {
        {"-30", -30, std::nullopt},
        {"-30.5", -30, std::nullopt},
        {"5", 5, std::nullopt},
        {"\"150:2024-01-02\"", std::nullopt, 150},
        {"\"149:\"", std::nullopt, 149},
        {"\"abc:\"", std::nullopt, std::nullopt},
        {"150:", 150, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"\"", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt},
        {"\"99999999999:\"", std::nullopt, std::nullopt},
        {" 7", std::nullopt, std::nullopt},
    };
    for (const IntegerCase& c : cases) {
        EXPECT_EQ(endpoint::leadingInteger(c.text), c.leading) << c.text;
        EXPECT_EQ(endpoint::qdmVersionOf(c.text), c.qdm) << c.text;
    }
}

TEST(MessageJson, PrintsEveryFieldWithSchemaNamesAndEnumNames)
{
    sio::endpoint::SpeakerInfo speaker;
    speaker.set_name("Center");
    speaker.set_type(sio::endpoint::SUBWOOFER_SPEAKER);
    // The mutable accessor creates the submessage, which is why it appears as a nested object in
    // the JSON.
    speaker.mutable_associated_input()->set_i(3);
    const std::string text = endpoint::messageJson(speaker);
    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["name"], "Center");
    EXPECT_EQ(json["type"], "SUBWOOFER_SPEAKER");
    // group_id and pos_x were not set. Protobuf's JSON printer leaves out such default values and
    // writes groupId unless it is told otherwise, so these lines fail if either printer option is
    // lost.
    EXPECT_EQ(json["group_id"], 0);
    EXPECT_EQ(json["pos_x"], 0);
    EXPECT_EQ(json["associated_input"]["i"], 3);
    EXPECT_TRUE(json.contains("cutoffLow"));
    EXPECT_THAT(text, HasSubstr("\n")); // indented
}

// A configuration with its own topology lists, so that the kinds of filter
// the sections take can be chosen.
std::shared_ptr<properties::Props> configuration(const nlohmann::json& topology)
{
    // A key given in topology replaces the built-in value whole, with no merging of list elements;
    // keys not given keep their built-in value.
    nlohmann::json document = nlohmann::json::parse(endpoint::builtinConfiguration);
    for (const auto& [key, value] : topology.items()) {
        document["topology"][key] = value;
    }
    return properties::fromString(document.dump());
}

// The order is section, input, output. All three are plain ints, so a swapped pair compiles; the
// values are signed so that tests can pass -1.
sio::endpoint::CellIndex cell(int section, int input, int output)
{
    sio::endpoint::CellIndex index;
    index.set_section_idx(section);
    index.set_input_idx(input);
    index.set_output_idx(output);
    return index;
}

TEST(RpcHandlerCells, BeforeAnyRefreshNoSectionHasAFilterType)
{
    // updateSectionInfo() is deliberately not called. Cell 1/2 lies inside section 0 (2 inputs, 3
    // outputs), so the index checks pass and the answer comes from the filter type, which still
    // holds the smallest int.
    RpcHandler handler(properties::fromString(endpoint::builtinConfiguration));
    sio::endpoint::CellInfo info;
    const sio::endpoint::CellIndex index = cell(0, 1, 2);
    const grpc::Status status = handler.GetCellInfo(nullptr, &index, &info);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "invalid filter type -2147483648");
}

// The what text labels a failing row, since the index itself is not printed.
struct CellCase {
    const char* what;
    sio::endpoint::CellIndex index;
    grpc::StatusCode code;
    const char* message;
};

// The rejected values sit right at the edges: with six sections the first bad one is 6, and
// section 0 with 2 inputs and 3 outputs first fails at input 2 and output 3.
TEST(RpcHandlerCells, IndexChecks)
{
    // Without a refresh a valid index would end in INTERNAL, so INVALID_ARGUMENT here also shows
    // that the indices are checked before the filter type.
    RpcHandler handler(properties::fromString(endpoint::builtinConfiguration));
    // The built-in sections: 2 to 3, 3 to 3, 3 to 6, 6 to 6, 6 to 4, 4 to 4.
    const CellCase cases[] = {
        {"section past the last", cell(6, 0, 0), grpc::StatusCode::INVALID_ARGUMENT,
            "Section index out of range"},
        {"negative section", cell(-1, 0, 0), grpc::StatusCode::INVALID_ARGUMENT,
            "Section index out of range"},
        {"input past the section's", cell(0, 2, 0), grpc::StatusCode::INVALID_ARGUMENT,
            "Input channel index out of range"},
        {"negative input", cell(0, -1, 0), grpc::StatusCode::INVALID_ARGUMENT,
            "Input channel index out of range"},
        {"output past the section's", cell(0, 0, 3), grpc::StatusCode::INVALID_ARGUMENT,
            "Output channel index out of range"},
    };
    for (const CellCase& c : cases) {
        sio::endpoint::CellInfo info;
        // A leftover value in the reply: the size of 0 below shows that the handler clears the
        // list even when it refuses the request.
        info.add_filter_variants(9);
        const grpc::Status status = handler.GetCellInfo(nullptr, &c.index, &info);
        EXPECT_EQ(status.error_code(), c.code) << c.what;
        EXPECT_EQ(status.error_message(), c.message) << c.what;
        EXPECT_EQ(info.filter_variants_size(), 0) << c.what;
    }
}

TEST(RpcHandlerCells, DualRateCellsOfferHighRateVariantsOnTheDiagonalOnly)
{
    // The empty fiirInfo leaves the dual-rate filters as the sections' choice. The high-rate tap
    // count decides where a variant is offered: 200 and 100 put variants 1 and 2 on the diagonal,
    // 0 puts variant 0 off it. Variant 2 has no low-rate taps and another sample rate, yet it is
    // still offered. In nlohmann's brace lists, pairs that start with a string form an object, so
    // the nesting makes drfirInfo an array of three objects.
    RpcHandler handler(configuration({{"fiirInfo", nlohmann::json::array()},
        {"drfirInfo",
            {{{"variant", 0}, {"samplerate", 48000.0}, {"num_fir_taps_hi", 0}, {"num_fir_taps_lo", 500}},
                {{"variant", 1}, {"samplerate", 48000.0}, {"num_fir_taps_hi", 200}, {"num_fir_taps_lo", 500}},
                {{"variant", 2}, {"samplerate", 44100.0}, {"num_fir_taps_hi", 100},
                    {"num_fir_taps_lo", 0}}}}}));
    // The refresh gives the sections their filter type; without it GetCellInfo would answer
    // INTERNAL.
    handler.updateSectionInfo();

    // The last section of the bass-managed chain is the live one and takes
    // the dual-rate filters.
    sio::endpoint::SectionInfo section;
    sio::endpoint::Index last;
    // Indices count from 0, so 5 is the sixth and last section.
    last.set_i(5);
    ASSERT_TRUE(handler.GetSectionInfo(nullptr, &last, &section).ok());
    EXPECT_EQ(section.disposition(), sio::endpoint::SECTION_DISPOSITION_LIVE);

    sio::endpoint::CellInfo onDiagonal;
    const sio::endpoint::CellIndex diagonal = cell(5, 0, 0);
    ASSERT_TRUE(handler.GetCellInfo(nullptr, &diagonal, &onDiagonal).ok());
    EXPECT_EQ(onDiagonal.filter_type(), sio::endpoint::DUAL_RATE_FILTER);
    EXPECT_THAT(onDiagonal.filter_variants(), ElementsAre(1, 2));

    // The off-diagonal cell uses output 1. With a single output the request would fail on its
    // index and say nothing about variants.
    ASSERT_GT(section.num_outputs(), 1);
    sio::endpoint::CellInfo offDiagonal;
    const sio::endpoint::CellIndex off = cell(5, 0, 1);
    ASSERT_TRUE(handler.GetCellInfo(nullptr, &off, &offDiagonal).ok());
    EXPECT_THAT(offDiagonal.filter_variants(), ElementsAre(0));
}

TEST(RpcHandlerCells, NoVariantsForAKindIsNotFound)
{
    // The only variant has high-rate taps and so belongs on the diagonal, which leaves nothing to
    // offer at input 1, output 0. The indices are valid, hence NOT_FOUND and not INVALID_ARGUMENT;
    // the message names the input first.
    RpcHandler handler(configuration({{"fiirInfo", nlohmann::json::array()},
        {"drfirInfo", {{{"variant", 0}, {"samplerate", 48000.0}, {"num_fir_taps_hi", 200}}}}}));
    handler.updateSectionInfo();
    sio::endpoint::CellInfo info;
    const sio::endpoint::CellIndex off = cell(5, 1, 0);
    const grpc::Status status = handler.GetCellInfo(nullptr, &off, &info);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(status.error_message(), "No filter for input/output cell 1/0");
}

TEST(RpcHandlerCells, FilterSectionWithoutVariantsCannotBeMapped)
{
    RpcHandler handler(
        configuration({{"fiirInfo", nlohmann::json::array()}, {"drfirInfo", nlohmann::json::array()}}));
    // Caught by hand because the message is checked as well as the type. The refresh itself throws
    // here, so a configuration without variants shows up before a cell is asked for.
    try {
        handler.updateSectionInfo();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No FIIR nor DRFIR variants configured!");
    }
}

// The call member hides the differing request and reply types, so one loop can test all the lists.
// The count is both the number of valid indices and the first invalid one.
struct ListCase {
    const char* what;
    std::function<grpc::Status(RpcHandler&, int)> call;
    int count;
    const char* message;
};

TEST(RpcHandlerLists, IndexAndVariantBounds)
{
    // No refresh is made: these lists must be answered from the configuration alone. The counts
    // below follow the built-in configuration and have to change with it.
    RpcHandler handler(properties::fromString(endpoint::builtinConfiguration));
    // The table's lambdas capture these two helpers by reference, so they must outlive the loop
    // below. Sections are asked for with an Index, the other lists with a Variant.
    const auto variant = [](int v) {
        sio::endpoint::Variant request;
        request.set_v(v);
        return request;
    };
    const auto index = [](int i) {
        sio::endpoint::Index request;
        request.set_i(i);
        return request;
    };
    const ListCase cases[] = {
        {"sections",
            [&](RpcHandler& h, int i) {
                sio::endpoint::SectionInfo r;
                const auto q = index(i);
                return h.GetSectionInfo(nullptr, &q, &r);
            },
            6, "index out of range"},
        {"pink noise",
            [&](RpcHandler& h, int v) {
                sio::endpoint::PinkNoiseInfo r;
                const auto q = variant(v);
                return h.GetPinkNoiseInfo(nullptr, &q, &r);
            },
            1, "Invalid variant id."},
        {"log sweeps",
            [&](RpcHandler& h, int v) {
                sio::endpoint::LogSweepInfo r;
                const auto q = variant(v);
                return h.GetLogSweepInfo(nullptr, &q, &r);
            },
            2, "Invalid variant id."},
        {"IIR",
            [&](RpcHandler& h, int v) {
                sio::endpoint::IIRInfo r;
                const auto q = variant(v);
                return h.GetIIRInfo(nullptr, &q, &r);
            },
            2, "variant out of range"},
        {"FIIR",
            [&](RpcHandler& h, int v) {
                sio::endpoint::FIIRInfo r;
                const auto q = variant(v);
                return h.GetFIIRInfo(nullptr, &q, &r);
            },
            2, "variant out of range"},
        {"dual rate",
            [&](RpcHandler& h, int v) {
                sio::endpoint::DRFIRInfo r;
                const auto q = variant(v);
                return h.GetDRFIRInfo(nullptr, &q, &r);
            },
            0, "variant out of range"},
        {"delay and gain",
            [&](RpcHandler& h, int v) {
                sio::endpoint::DelayGainInfo r;
                const auto q = variant(v);
                return h.GetDelayGainInfo(nullptr, &q, &r);
            },
            2, "variant out of range"},
    };
    for (const ListCase& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            EXPECT_TRUE(c.call(handler, i).ok()) << c.what << " " << i;
        }
        // Both ends are tried. For the dual-rate list the count is 0, so the loop above does not
        // run and index 0 is itself refused, which covers the empty list.
        for (const int bad : {-1, c.count}) {
            const grpc::Status status = c.call(handler, bad);
            EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.what << " " << bad;
            EXPECT_EQ(status.error_message(), c.message) << c.what << " " << bad;
        }
    }
}

TEST(HalfDecibel, NearestHalfWithHalvesAwayFromZero)
{
    struct Case {
        double gain;
        double expected;
    };
    // The results equal twice the gain, rounded and halved: -12.76 gives -25.52, then -26, then
    // -13.0. The ties 0.25 and -0.25 must give 0.5 and -0.5; rounding halves to even would give 0
    // for both.
    const Case cases[] = {
        {-12.76, -13.0}, {-12.8, -13.0}, {-3.3, -3.5}, {-3.6, -3.5}, {0.3, 0.5}, {-30.26, -30.5},
        {-30.4, -30.5}, {0.25, 0.5}, {-0.25, -0.5}, {-0.1, 0.0}, {0.0, 0.0}, {-999.0, -999.0},
        // Far beyond any integer: stays huge so that the clamp after it holds.
        {1e30, 1e30}, {-1e30, -1e30},
    };
    for (const Case& c : cases) {
        // Exact comparison works because multiples of 0.5 have an exact binary form. A result of
        // -0.0 for -0.1 also passes, as it compares equal to 0.0.
        EXPECT_EQ(endpoint::halfDecibel(c.gain), c.expected) << c.gain;
    }
}

} // namespace
