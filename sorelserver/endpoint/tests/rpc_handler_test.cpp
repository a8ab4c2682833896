// The endpoint service through a gRPC channel, against both stand-ins:
// avDirector answers "calibration info" with its listening mode and the
// controller-state service holds the volume ceiling and the DSP module's
// version. The tests run in order in one process: the controller link
// remembers across calls whether its layout is current.
#include "StandInTest.h"
#include "common/BuiltinConfiguration.h"
#include "common/Props.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/qelSupport.h"
#include "mso_client.h"
#include "msoservice_harness.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Not the unit's port 80, so the client's port setting is in use.
constexpr int kServicePort = 8092;
// The service leaves its latest speaker answer here as JSON, and its latest input answer in the
// file below, so the tests can compare the files with the replies.
constexpr const char* kSpeakerFile = "/dev/shm/speakerinfo.json";
constexpr const char* kInputFile = "/dev/shm/inputinfo.json";

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception.
std::string fileText(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The controller state's value at path once the client holds it.
bool controllerStateHolds(const char* path, const std::string& value)
{
    // The client receives the state asynchronously, so the value is polled for up to ten seconds.
    // The text from mso_get belongs to the caller and is freed on every poll; a null means there
    // is no value yet.
    return msoservice::harness::eventually(
        [&] {
            char* text = mso_get(path);
            const bool same = text != nullptr && value == text;
            std::free(text);
            return same;
        },
        10s);
}

class RpcHandlerTest : public standin::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        StandInTest::SetUpTestSuite();
        setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
        msoservice::harness::StandIn::Options options;
        options.port = kServicePort;
        options.config = R"({"document": {"volume": -35, "cal": {"vph": 5},
                              "versions": {"qdm100": "150:2026-01-02"}}})";
        service = new msoservice::harness::StandIn(options);
        // Waits until the client holds the document, so that the handler does not start against an
        // empty state.
        ASSERT_TRUE(controllerStateHolds("/cal/vph", "5"));

        handler = std::make_shared<RpcHandler>(properties::fromString(endpoint::builtinConfiguration));
        grpc::ServerBuilder builder;
        // The server keeps a plain pointer to the handler, so the handler has to outlive it.
        builder.RegisterService(handler.get());
        server = builder.BuildAndStart().release();
        // Released from its smart pointer, like the server above, so the suite owns both and
        // deletes them in TearDownTestSuite.
        stub = sio::endpoint::EndpointDevice::NewStub(server->InProcessChannel({})).release();
    }

    static void TearDownTestSuite()
    {
        // Teardown runs from the client side inwards: the stub, then the server, then the handler
        // the server points to, and the controller-state service once nothing uses it.
        delete stub;
        server->Shutdown();
        delete server;
        handler.reset();
        delete service;
        StandInTest::TearDownTestSuite();
    }

    // The default deadline is longer than the ten seconds the server may wait for the controller,
    // so a slow answer does not show up as an expired call.
    static grpc::Status deviceInfo(sio::endpoint::DeviceInfo& info, std::chrono::seconds deadline = 15s)
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        return stub->GetDeviceInfo(&context, {}, &info);
    }

    static grpc::Status speaker(int index, sio::endpoint::SpeakerInfo& info)
    {
        grpc::ClientContext context;
        sio::endpoint::Index request;
        request.set_i(index);
        return stub->GetSpeakerInfo(&context, request, &info);
    }

    static grpc::Status input(int index, sio::endpoint::FilterChannelInfo& info)
    {
        grpc::ClientContext context;
        sio::endpoint::Index request;
        request.set_i(index);
        return stub->GetFilterInputInfo(&context, request, &info);
    }

    // Collects the inputs, outputs and live flag of each section by asking for rising indexes. The
    // first refused index ends the loop, so this relies on the service rejecting an index past the
    // last section.
    static std::vector<std::tuple<int, int, bool>> sections()
    {
        std::vector<std::tuple<int, int, bool>> result;
        for (int i = 0;; ++i) {
            grpc::ClientContext context;
            sio::endpoint::Index request;
            request.set_i(i);
            sio::endpoint::SectionInfo info;
            if (!stub->GetSectionInfo(&context, request, &info).ok()) {
                return result;
            }
            EXPECT_EQ(info.section_index(), i);
            result.emplace_back(info.num_inputs(), info.num_outputs(),
                info.disposition() == sio::endpoint::SECTION_DISPOSITION_LIVE);
        }
    }

    static grpc::Status cellInfo(int section, int in, int out, sio::endpoint::CellInfo& info)
    {
        grpc::ClientContext context;
        sio::endpoint::CellIndex request;
        request.set_section_idx(section);
        request.set_input_idx(in);
        request.set_output_idx(out);
        return stub->GetCellInfo(&context, request, &info);
    }

    static sio::endpoint::GainInfo speakerGainLimits()
    {
        grpc::ClientContext context;
        sio::endpoint::GainInfo info;
        EXPECT_TRUE(stub->GetSpeakerGainInfo(&context, {}, &info).ok());
        return info;
    }

    // A refresh for a new layout, as after a calibration run.
    static void refreshWithLayout(const std::string& layout, sio::endpoint::DeviceInfo& info)
    {
        // The new layout has to be in place before the refresh, and the reset has to come before
        // the call, because a link that counts as fresh would not ask again.
        standIn->setLayout(layout);
        resetNeedForFreshDeviceInfo();
        // Discards what the reset sent, so that it does not mix with the messages of the refresh.
        receivedTexts();
        // A failure here leaves this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(deviceInfo(info).ok());
    }

    inline static msoservice::harness::StandIn* service = nullptr;
    inline static std::shared_ptr<RpcHandler> handler;
    inline static grpc::Server* server = nullptr;
    inline static sio::endpoint::EndpointDevice::Stub* stub = nullptr;
};

TEST_F(RpcHandlerTest, BeforeTheFirstRefreshTheBuiltInListsAnswer)
{
    // A file left by an earlier run would make the check below, that a refused index writes
    // nothing, fail.
    std::filesystem::remove(kSpeakerFile);
    sio::endpoint::SpeakerInfo info;
    // The built-in list has four speakers, so 4 is the first index refused and 3, used further
    // down, is the last one accepted.
    const grpc::Status status = speaker(4, info);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "Index must be less then number of speakers.");
    EXPECT_FALSE(std::filesystem::exists(kSpeakerFile));

    ASSERT_TRUE(speaker(3, info).ok());
    EXPECT_EQ(info.name(), "Subwoofer 2");
    EXPECT_EQ(nlohmann::json::parse(fileText(kSpeakerFile))["name"], "Subwoofer 2");

    sio::endpoint::CellInfo cell;
    // Before a refresh there is no usable filter type for a cell, so the call fails as an internal
    // error and not as a bad index.
    const grpc::Status cellStatus = cellInfo(0, 0, 0, cell);
    EXPECT_EQ(cellStatus.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(cellStatus.error_message(), "invalid filter type -2147483648");

    grpc::ClientContext context;
    sio::endpoint::MicInfo mic;
    EXPECT_EQ(stub->GetMicInfo(&context, {}, &mic).error_code(), grpc::StatusCode::UNIMPLEMENTED);

    const sio::endpoint::GainInfo limits = speakerGainLimits();
    // Both limits read -999 until a refresh computes them; the next test sees 0 and -60.
    EXPECT_EQ(limits.max_value(), -999);
    EXPECT_EQ(limits.min_value(), -999);
    // None of the queries above makes the service contact the controller; that is left to the
    // device info call.
    EXPECT_TRUE(receivedTexts().empty());
}

TEST_F(RpcHandlerTest, RefreshBuildsTheControllersLayout)
{
    // The missing height count reads as 0, which leaves five mains and one subwoofer.
    standIn->setLayout("lm 5.1");
    sio::endpoint::DeviceInfo info;
    ASSERT_TRUE(deviceInfo(info).ok());
    EXPECT_EQ(info.num_speakers(), 6);
    EXPECT_EQ(info.unique_device_identifier(), endpoint::builtinDeviceUuid);
    // After taking the layout, the refresh sets the trim and then the delay of every speaker to 0,
    // naming the speakers in layout order and joining each set into one message.
    EXPECT_THAT(receivedTexts(),
        ElementsAre("calibration info", "trim lf 0&trim c 0&trim rf 0&trim rs 0&trim ls 0&trim sub 0",
            "del lf 0&del c 0&del rf 0&del rs 0&del ls 0&del sub 0"));

    using Section = std::tuple<int, int, bool>;
    // The sections form a chain in which each one's outputs are the next one's inputs: 6, 10, 10,
    // 13, 13, 6 and 6. The last section alone is live.
    EXPECT_THAT(sections(),
        ElementsAre(Section {6, 10, false}, Section {10, 10, false}, Section {10, 13, false},
            Section {13, 13, false}, Section {13, 6, false}, Section {6, 6, true}));

    // Five speakers with an input each, the subwoofer on the LFE input.
    sio::endpoint::SpeakerInfo sub;
    ASSERT_TRUE(speaker(5, sub).ok());
    EXPECT_EQ(sub.type(), sio::endpoint::SUBWOOFER_SPEAKER);
    EXPECT_EQ(sub.associated_input().i(), 5);
    EXPECT_EQ(nlohmann::json::parse(fileText(kSpeakerFile))["type"], "SUBWOOFER_SPEAKER");
    sio::endpoint::FilterChannelInfo lfe;
    ASSERT_TRUE(input(5, lfe).ok());
    EXPECT_EQ(lfe.type(), sio::endpoint::CHANNEL_TYPE_LFE);
    EXPECT_EQ(nlohmann::json::parse(fileText(kInputFile))["type"], "CHANNEL_TYPE_LFE");
    sio::endpoint::FilterChannelInfo none;
    // Inputs 0 to 5 exist, so 6 is the first index refused.
    EXPECT_EQ(input(6, none).error_code(), grpc::StatusCode::INVALID_ARGUMENT);

    sio::endpoint::CellInfo cell;
    // In the live section, input 0 with output 1 has no cell: each channel is filtered on its own,
    // so the two indexes must match.
    const grpc::Status offDiagonal = cellInfo(5, 0, 1, cell);
    EXPECT_EQ(offDiagonal.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(offDiagonal.error_message(), "FIIR needs output index == input index");
    ASSERT_TRUE(cellInfo(5, 2, 2, cell).ok());
    EXPECT_EQ(cell.filter_type(), sio::endpoint::FIIR_FILTER);
    EXPECT_THAT(cell.filter_variants(), ElementsAre(0, 1));
    // There are six sections, so index 6 is refused for the section before any cell is considered.
    const grpc::Status past = cellInfo(6, 0, 0, cell);
    EXPECT_EQ(past.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(past.error_message(), "Section index out of range");

    // "/cal/vph" 5 is above 0: the ceiling is 0 dB.
    const sio::endpoint::GainInfo limits = speakerGainLimits();
    EXPECT_EQ(limits.max_value(), 0);
    // The lower limit lies 60 below the ceiling.
    EXPECT_EQ(limits.min_value(), -60);
    // The version is the number before the colon in "150:2026-01-02".
    EXPECT_EQ(handler->qdmVersion(), 150);
    grpc::ClientContext context;
    sio::endpoint::Gain gain;
    ASSERT_TRUE(stub->GetSpeakerGain(&context, {}, &gain).ok());
    EXPECT_EQ(gain.gain(), -35.0); // "/volume" of the controller state
}

TEST_F(RpcHandlerTest, SecondRequestAsksNothing)
{
    sio::endpoint::DeviceInfo info;
    // This depends on the previous test, whose refresh left the link connected and fresh; the call
    // answers from the layout already held.
    ASSERT_TRUE(deviceInfo(info).ok());
    EXPECT_EQ(info.num_speakers(), 6);
    EXPECT_TRUE(receivedTexts().empty());
}

TEST_F(RpcHandlerTest, SmallerLayoutLeavesNoStaleInput)
{
    sio::endpoint::DeviceInfo info;
    // Seven mains and a subwoofer take inputs 0 to 7. The smaller layout below must not leave the
    // upper ones behind.
    refreshWithLayout("lm 7.1.0", info);
    EXPECT_EQ(info.num_speakers(), 8);
    sio::endpoint::SpeakerInfo last;
    ASSERT_TRUE(speaker(7, last).ok());
    EXPECT_EQ(last.associated_input().i(), 7);

    mso_set("/cal/vph", "-10", false);
    // The refresh works out the gain limits, so the new ceiling has to have arrived before it
    // runs.
    ASSERT_TRUE(controllerStateHolds("/cal/vph", "-10"));
    refreshWithLayout("lm 5.2.0", info);
    EXPECT_EQ(info.num_speakers(), 7);
    // Six inputs: five speakers and the subwoofers' one. The second
    // subwoofer has no input of its own, and none left from before.
    sio::endpoint::FilterChannelInfo channel;
    ASSERT_TRUE(input(5, channel).ok());
    EXPECT_EQ(channel.type(), sio::endpoint::CHANNEL_TYPE_LFE);
    // Index 6 was a valid input in the previous layout, so accepting it here would mean an old
    // entry had survived.
    EXPECT_FALSE(input(6, channel).ok());
    sio::endpoint::SpeakerInfo sub2;
    ASSERT_TRUE(speaker(6, sub2).ok());
    EXPECT_EQ(sub2.type(), sio::endpoint::SUBWOOFER_SPEAKER);
    EXPECT_FALSE(sub2.has_associated_input());
    // The first section is sized by the six inputs, not by the seven speakers.
    EXPECT_EQ(std::get<0>(sections().front()), 6);

    const sio::endpoint::GainInfo limits = speakerGainLimits();
    // A ceiling below 0 is used as it is, whereas the earlier 5 was held at 0; the lower limit
    // moves with it to -70.
    EXPECT_EQ(limits.max_value(), -10);
    EXPECT_EQ(limits.min_value(), -70);
}

TEST_F(RpcHandlerTest, SilentControllerLeavesTheLayout)
{
    standIn->setAnswering(false);
    // This layout would give twelve speakers, so the seven counted below can only come from the
    // previous one.
    standIn->setLayout("lm 7.1.4");
    resetNeedForFreshDeviceInfo();
    sio::endpoint::DeviceInfo info;
    const auto start = std::chrono::steady_clock::now();
    // The call succeeds although the controller never answers. Its deadline is raised to leave
    // room for the full ten-second wait.
    ASSERT_TRUE(deviceInfo(info, 20s).ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_EQ(info.num_speakers(), 7);
    EXPECT_EQ(sections().size(), 6u);
    standIn->setAnswering(true);
}

} // namespace
