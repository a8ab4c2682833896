// The filter upload, measurement, gains and notifications through a gRPC
// channel, against the avDirector stand-in (layout "lm 5.1.0": lf c rf rs
// ls sub) and the controller-state stand-in (volume 20, ceiling 0, a QDM
// module that loads filter images). The tests run in order in one process:
// the controller link and the upload carry state from one to the next. The
// service's clock is the test's: each test starts with any upload left
// open by the one before gone idle.
#include "StandInTest.h"
#include "common/BuiltinConfiguration.h"
#include "common/Props.h"
#include "endpoint/RpcHandler.h"
#include "endpoint/qelSupport.h"
#include "mso_client.h"
#include "msoservice_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using grpc::StatusCode;
namespace ep = sio::endpoint;

constexpr int kServicePort = 8093;
constexpr const char* kRamImage = "/dev/shm/ram_image.bin";
constexpr const char* kRamImageJson = "/dev/shm/ram_image.json";

using Word = std::variant<int32_t, float>;

// Lays the words end to end in the machine's own byte order, four bytes each. The type of each
// literal matters: 1 is stored as an integer and 1.0f as a float, and their bytes differ.
std::string bytesOf(const std::vector<Word>& words)
{
    std::string bytes;
    for (const Word& word : words) {
        char raw[4];
        std::visit([&raw](auto value) { std::memcpy(raw, &value, 4); }, word);
        bytes.append(raw, 4);
    }
    return bytes;
}

// Gives an empty string when the file cannot be opened, so a missing image shows up as a failed
// comparison.
std::string fileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class UploadTest : public standin::StandInTest {
protected:
    static void SetUpTestSuite()
    {
        StandInTest::SetUpTestSuite();
        standIn->setLayout("lm 5.1.0");
        // NOLINTNEXTLINE(concurrency-mt-unsafe): before the client's thread starts
        setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
        msoservice::harness::StandIn::Options options;
        options.port = kServicePort;
        options.config = R"({"document": {"volume": 20, "cal": {"vph": 0},
                              "versions": {"qdm100": "150: sim"}}})";
        service = new msoservice::harness::StandIn(options);
        mso_set_cb("/volume", mso_volume_callback, nullptr);
        // The client receives the controller's document in the background, so the test waits until
        // a value from it can be read. The text from mso_get() belongs to the caller and is
        // released with free(), which accepts null.
        ASSERT_TRUE(msoservice::harness::eventually(
            [] {
                char* text = mso_get("/cal/vph");
                const bool there = text != nullptr;
                std::free(text);
                return there;
            },
            10s));

        // The handler gets a steady clock shifted by clockAhead. Real time still runs underneath,
        // so a test can skip ten idle seconds at once, while calls that take real time still move
        // the clock.
        handler = std::make_shared<RpcHandler>(properties::fromString(endpoint::builtinConfiguration), [] {
            return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(clockAhead.load());
        });
        grpc::ServerBuilder builder;
        builder.RegisterService(handler.get());
        // No listening port is added; clients reach the server through in-process channels. The
        // pointer is released from its owner because it lives in a static member until
        // TearDownTestSuite() deletes it.
        server = builder.BuildAndStart().release();
        stub = ep::EndpointDevice::NewStub(server->InProcessChannel({})).release();
        grpc::ClientContext context;
        ep::DeviceInfo info;
        ASSERT_TRUE(stub->GetDeviceInfo(&context, {}, &info).ok());
        receivedTexts();
    }

    void SetUp() override { advanceClock(10s); }

    // The service's clock moves on by `by` at once.
    static void advanceClock(std::chrono::steady_clock::duration by) { clockAhead += by.count(); }

    static void TearDownTestSuite()
    {
        delete stub;
        server->Shutdown();
        delete server;
        handler.reset();
        mso_unset_cb(mso_volume_callback);
        delete service;
        StandInTest::TearDownTestSuite();
    }

    // `client` lets a test speak as a second client on a channel of its own; without it the shared
    // stub is used.
    static grpc::Status begin(
        int slot, const std::string& name = "Den", ep::EndpointDevice::Stub* client = stub)
    {
        grpc::ClientContext context;
        ep::SlotInfo request;
        request.set_slot_index(slot);
        request.set_name(name);
        ep::Void none;
        return client->BeginFilterTransfer(&context, request, &none);
    }

    // Chooses the cell that the next cellFiir(), cellIir() or cellDelayGain() fills. Those
    // requests carry no indices themselves and are refused while no cell has been chosen.
    static grpc::Status transferCell(int section, int in, int out)
    {
        grpc::ClientContext context;
        ep::CellIndex request;
        request.set_section_idx(section);
        request.set_input_idx(in);
        request.set_output_idx(out);
        ep::Void none;
        return stub->SetTransferCell(&context, request, &none);
    }

    // Builds the request without sending it, so a test can spoil one field, such as the sample
    // rate or a coefficient, before passing it to cellFiir(). The two biquads are the same in
    // every request.
    static ep::FIIR fiir(int variant, const std::vector<float>& taps)
    {
        ep::FIIR request;
        request.mutable_info()->set_variant(variant);
        request.mutable_info()->set_samplerate(48000.0f);
        for (const float tap : taps) {
            request.mutable_fir()->add_fir_taps(tap);
        }
        auto biquad = [&request](float a1, float a2, float b0, float b1, float b2) {
            ep::Biquad* b = request.mutable_iir()->add_biquads();
            b->set_a1(a1);
            b->set_a2(a2);
            b->set_b0(b0);
            b->set_b1(b1);
            b->set_b2(b2);
        };
        // The b2 values 0.75 and 9 are distinctive on purpose of the image check: the expected
        // live image in UploadWritesTheImagesStoresAndAnnouncesTheSlot holds a1, a2, b0 and b1 of
        // each biquad and neither of these.
        biquad(-0.25f, 0.125f, 2, -1, 0.75f);
        biquad(0, 0, 0.5f, 0, 9);
        return request;
    }

    static grpc::Status cellFiir(const ep::FIIR& request)
    {
        grpc::ClientContext context;
        ep::Void none;
        return stub->SetCellFIIR(&context, request, &none);
    }

    static grpc::Status cellDelayGain(int variant, int delay, float gain)
    {
        grpc::ClientContext context;
        ep::DelayGain request;
        request.mutable_info()->set_variant(variant);
        request.mutable_info()->set_samplerate(48000.0f);
        request.set_delay(delay);
        request.set_gain(gain);
        ep::Void none;
        return stub->SetCellDelayGain(&context, request, &none);
    }

    static grpc::Status gainDelay(int input, float gain, float delay)
    {
        grpc::ClientContext context;
        ep::GainDelay request;
        request.set_input_idx(input);
        request.set_gain_db(gain);
        request.set_delay_ms(delay);
        ep::Void none;
        return stub->SetInputGainDelay(&context, request, &none);
    }

    // The whole stream of an EndFilterTransfer: its progress values and
    // its answer.
    static grpc::Status end(
        int slot, std::vector<float>* progress = nullptr, ep::EndpointDevice::Stub* client = stub)
    {
        grpc::ClientContext context;
        ep::Index request;
        request.set_i(slot);
        auto reader = client->EndFilterTransfer(&context, request);
        ep::Progress message;
        // Read() returns false once the stream has ended, for a refusal as for a success, and
        // Finish() then tells which it was. A call refused at the start leaves `progress` empty.
        while (reader->Read(&message)) {
            if (progress != nullptr) {
                progress->push_back(message.progress());
            }
        }
        return reader->Finish();
    }

    // The upload the calibration application sends for slot 2.
    static void sendDenUpload()
    {
        // Fills one live cell (section 5, speaker 1 to 1), one bass-management cell (section 2,
        // speaker 3 to 3) and the gain and delay of input 1. The upload stays open; the caller
        // finishes it with end(2). A failing ASSERT here leaves this helper but not the test that
        // called it.
        ASSERT_TRUE(begin(2).ok());
        ASSERT_TRUE(transferCell(5, 1, 1).ok());
        ASSERT_TRUE(cellFiir(fiir(1, {0.25f, -0.5f, 1.0f})).ok());
        ASSERT_TRUE(transferCell(2, 3, 3).ok());
        ASSERT_TRUE(cellDelayGain(1, 7, 0.5f).ok());
        ASSERT_TRUE(gainDelay(1, -1.5f, 3.25f).ok());
    }

    static grpc::Status speakerGain(double gain)
    {
        grpc::ClientContext context;
        ep::Gain request;
        request.set_gain(gain);
        ep::Void none;
        return stub->SetSpeakerGain(&context, request, &none);
    }

    static grpc::Status stimuliGain(int index, double gain)
    {
        grpc::ClientContext context;
        ep::StimuliGain request;
        request.set_index(index);
        request.set_gain(gain);
        ep::Void none;
        return stub->SetStimuliGain(&context, request, &none);
    }

    static grpc::Status prepare(const std::vector<int>& speakers)
    {
        grpc::ClientContext context;
        ep::StimuliPrepare request;
        request.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
        for (const int speaker : speakers) {
            request.add_speaker_idxs(speaker);
        }
        ep::Void none;
        return stub->PrepareStimuli(&context, request, &none);
    }

    // Takes the coefficients in the order a1, a2, b0, b1, b2; at() throws if fewer than five are
    // given.
    static grpc::Status cellIir(int variant, const std::vector<float>& coefficients)
    {
        grpc::ClientContext context;
        ep::IIR request;
        request.mutable_info()->set_variant(variant);
        request.mutable_info()->set_samplerate(48000.0f);
        ep::Biquad* biquad = request.add_biquads();
        biquad->set_a1(coefficients.at(0));
        biquad->set_a2(coefficients.at(1));
        biquad->set_b0(coefficients.at(2));
        biquad->set_b1(coefficients.at(3));
        biquad->set_b2(coefficients.at(4));
        ep::Void none;
        return stub->SetCellIIR(&context, request, &none);
    }

    static grpc::Status setActiveSlot(int slot)
    {
        grpc::ClientContext context;
        ep::Index index;
        index.set_i(slot);
        ep::Void none;
        return stub->SetActiveSlot(&context, index, &none);
    }

    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a
    // failed call the index is 0, the message's default.
    static int activeSlot()
    {
        grpc::ClientContext context;
        ep::Index index;
        EXPECT_TRUE(stub->GetActiveSlot(&context, {}, &index).ok());
        return index.i();
    }

    // The slot as the filter store holds it: the file's 8-byte mark, then
    // the message.
    static ep::FilterSlot storedSlot(int slot)
    {
        const std::string bytes = fileBytes(("/dev/shm/" + std::to_string(slot) + "/filter.bin").c_str());
        ep::FilterSlot stored;
        // The length is tested first because substr(8) throws on a string shorter than eight
        // bytes.
        EXPECT_TRUE(bytes.size() >= 8 && stored.ParseFromString(bytes.substr(8))) << "slot " << slot;
        return stored;
    }

    // How far the service's clock runs ahead, in ticks of steady_clock. It is atomic because the
    // service reads it on its own threads while a test moves it, and it only grows.
    inline static std::atomic<std::chrono::steady_clock::duration::rep> clockAhead {0};
    inline static msoservice::harness::StandIn* service = nullptr;
    inline static std::shared_ptr<RpcHandler> handler;
    inline static grpc::Server* server = nullptr;
    inline static ep::EndpointDevice::Stub* stub = nullptr;
};

// Has to run first: it expects that no upload has been opened yet. It then leaves one open for
// slot 2, which the next test's SetUp() lets go idle.
TEST_F(UploadTest, CallsOutsideAnUploadAreRefusedBeforeAnythingIsSent)
{
    EXPECT_EQ(transferCell(5, 1, 1).error_code(), StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(gainDelay(1, 0, 0).error_message(), "no filter transfer in progress");
    EXPECT_EQ(end(2).error_code(), StatusCode::FAILED_PRECONDITION);
    const grpc::Status range = begin(6);
    EXPECT_EQ(range.error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(range.error_message(), "Slot index out of range");
    EXPECT_THAT(receivedTexts(), IsEmpty());

    ASSERT_TRUE(begin(2).ok());
    receivedTexts();
    // Begin alone is not enough to fill or finish an upload. Both refusals leave it open, as the
    // successful transferCell() below shows.
    const grpc::Status noCell = cellFiir(fiir(1, {1.0f}));
    EXPECT_EQ(noCell.error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(noCell.error_message(), "No transfer cell has been set");
    EXPECT_EQ(end(2).error_message(), "No transfer cell has been set");

    ASSERT_TRUE(transferCell(5, 1, 1).ok());
    struct Case {
        const char* name;
        grpc::Status status;
        const char* text;
    };
    grpc::ClientContext context;
    ep::DRFIR drfir;
    ep::Void none;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The calls run while the array is being initialised, in the order written, and the loop
    // afterwards only compares their answers. The layout has six speakers, so 6 is the first index
    // past the end.
    const Case cases[] = {
        {"dual rate, no variants", stub->SetCellDRFIR(&context, drfir, &none), "variant out of range"},
        {"FIIR variant 2", cellFiir(fiir(2, {1.0f})), "variant out of range"},
        {"wrong slot", end(3), "wrong slot index"},
        {"NaN gain", gainDelay(1, nan, 0), "value is not a number"},
        {"NaN delay", gainDelay(1, 0, nan), "value is not a number"},
        {"speaker past the layout", gainDelay(6, 0, 0), "speaker index out of range"},
        {"negative speaker", gainDelay(-1, 0, 0), "speaker index out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.error_code(), StatusCode::INVALID_ARGUMENT);
        EXPECT_EQ(c.status.error_message(), c.text);
    }
    EXPECT_THAT(receivedTexts(), IsEmpty());
}

TEST_F(UploadTest, UploadWritesTheImagesStoresAndAnnouncesTheSlot)
{
    sendDenUpload();
    std::vector<float> progress;
    ASSERT_TRUE(end(2, &progress).ok());
    // Input 1 appears as `c`, the second name of the layout. The image is handed over after the
    // gains and delays, and `sorel complete` follows it; the slot is announced last.
    EXPECT_THAT(receivedTexts(),
        ElementsAre("sorel slotInit5 2 lf c rf rs ls sub", "sorel name 2 Den", "sorel cvol 2 -1.50 c",
            "sorel cdel 2 3.25 c", "trim c 0.0", "dblob /dev/shm/ram_image.bin", "sorel complete 2",
            "restoreFromSorel", "slotInfo 2"));
    // Must stop the test on a mismatch, since the loop below indexes `expected` by the number of
    // values received.
    ASSERT_EQ(progress.size(), 6u);
    // The values do not simply rise: they reach 1.0, fall back to 0.5 and climb again through 0.55
    // and 0.775. A client therefore has to read to the end of the stream and not stop at the first
    // 1.0.
    const float expected[] = {0.1f, 1.0f, 0.5f, 0.55f, 0.55f + 0.45f / 2, 1.0f};
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_FLOAT_EQ(progress[i], expected[i]) << i;
    }

    // Each entry is four words, the third being the image's offset and the fourth its size. The
    // table takes 12 * 4 = 48 bytes, so the live image starts at 48; with its 72 bytes the bass
    // image starts at 120, and with 40 more the end is 160, which the terminator repeats.
    const std::string table = bytesOf({0, 48000, 48, 72, 1, 48000, 120, 40, 0, 0, 160, 0});
    // Eighteen words, 72 bytes. The 3 and 2 before the coefficients count the taps and biquads
    // that follow; each biquad takes four words.
    const std::string live = bytesOf(
        {1, 0, 0, 1, 1, 3, 2, 0.25f, -0.5f, 1.0f, -0.25f, 0.125f, 2.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.0f});
    // Ten words, 40 bytes. The last four are the cell as sent: input 3, output 3, delay 7 and gain
    // 0.5.
    const std::string bass = bytesOf({1, 5, 2, 1, 1, 0, 3, 3, 7, 0.5f});
    EXPECT_EQ(fileBytes(kRamImage), table + live + bass);

    const nlohmann::json slot = nlohmann::json::parse(fileBytes(kRamImageJson));
    EXPECT_EQ(slot["info"]["name"], "Den");
    EXPECT_EQ(slot["gain_delay"].size(), 1u);

    grpc::ClientContext context;
    ep::Index index;
    index.set_i(2);
    ep::SlotInfo info;
    ASSERT_TRUE(stub->GetSlotInfo(&context, index, &info).ok());
    EXPECT_EQ(info.max_delay(), 25);
    EXPECT_EQ(info.num_sections(), 6);

    // The upload is over.
    EXPECT_EQ(gainDelay(1, 0, 0).error_code(), StatusCode::FAILED_PRECONDITION);
}

// The image is written before the controller hears anything and before the first progress value,
// so a write that fails leaves no trace outside the upload.
TEST_F(UploadTest, FailedImageWriteKeepsTheUploadAndTellsNobody)
{
    sendDenUpload();
    receivedTexts();
    std::filesystem::remove(kRamImage);
    std::filesystem::create_directory(kRamImage); // nothing can be renamed over it
    std::vector<float> progress;
    const grpc::Status failed = end(2, &progress);
    EXPECT_EQ(failed.error_code(), StatusCode::UNKNOWN);
    EXPECT_THAT(progress, IsEmpty());
    EXPECT_THAT(receivedTexts(), IsEmpty());

    std::filesystem::remove(kRamImage);
    // Finishes the same upload without sending anything again. The 160 bytes are the full image of
    // sendDenUpload(): 48 for the table, 72 live and 40 bass management.
    ASSERT_TRUE(end(2).ok());
    EXPECT_EQ(fileBytes(kRamImage).size(), 160u);
}

TEST_F(UploadTest, UploadNamesItsSlotWhateverSlotIsActivated)
{
    ASSERT_TRUE(begin(2).ok());
    {
        grpc::ClientContext context;
        ep::Index index;
        index.set_i(4);
        ep::Void none;
        // Makes slot 4 active while the upload for slot 2 is open. The mode change below then
        // names slot 4, but finishing the upload must still name slot 2.
        ASSERT_TRUE(stub->SetActiveSlot(&context, index, &none).ok());
    }
    receivedTexts();
    {
        grpc::ClientContext context;
        ep::OperationMode mode;
        mode.set_filtering_enabled(true);
        ep::Void none;
        ASSERT_TRUE(stub->SetOperationMode(&context, mode, &none).ok());
    }
    EXPECT_THAT(receivedTexts(),
        ElementsAre("rmute on", "gen off", "sorel on", "fmute off", "rmute on", "sorel 4", "sorel mso 1 4"));
    ASSERT_TRUE(transferCell(2, 3, 3).ok());
    ASSERT_TRUE(cellDelayGain(1, 7, 0.5f).ok());
    ASSERT_TRUE(end(2).ok());
    const std::vector<std::string> texts = receivedTexts();
    EXPECT_THAT(texts, ::testing::Contains("sorel complete 2"));
    EXPECT_THAT(texts, ::testing::Contains("slotInfo 2"));
}

TEST_F(UploadTest, BeginDuringTheWaitKeepsTheNewUpload)
{
    sendDenUpload();
    // EndFilterTransfer blocks during its wait, so it runs on another thread; a gRPC stub may be
    // shared by threads, and each call has its own context. Should an ASSERT below leave early,
    // the future's destructor still waits for the call to return.
    auto finishing = std::async(std::launch::async, [] { return end(2); });
    std::this_thread::sleep_for(500ms); // inside the two-second wait
    ASSERT_TRUE(begin(3).ok());
    ASSERT_TRUE(finishing.get().ok());
    // By now the end of slot 2 has returned. Had it closed whichever upload was open, this call
    // would find none in progress.
    ASSERT_TRUE(gainDelay(0, 0, 0).ok()) << "the new upload was released";
    ASSERT_TRUE(transferCell(2, 3, 3).ok());
    ASSERT_TRUE(end(3).ok());
    receivedTexts();
}

TEST_F(UploadTest, VolumeChangesAreNotifiedAndCancelEndsCalibration)
{
    const auto start = std::chrono::steady_clock::now();
    grpc::ClientContext context;
    auto stream = stub->Notifications(&context);
    ep::NotificationInfo info;
    // The first message comes without any change and shows that the stream is registered, so the
    // change posted further down cannot be missed.
    ASSERT_TRUE(stream->Read(&info));
    EXPECT_EQ(info.changes_size(), 0);
    {
        // A second listener is turned away while the first is connected. The first stream must
        // stay usable, which the reads below check.
        grpc::ClientContext second;
        auto other = stub->Notifications(&second);
        while (other->Read(&info)) { }
        const grpc::Status busy = other->Finish();
        EXPECT_EQ(busy.error_code(), StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(busy.error_message(), "client already connected");
    }
    // The volume is the controller's: it posts the change on /mq__mso.
    const msoservice::harness::ControllerQueues controller;
    controller.sendToService(R"(changemso [{"op":"replace","path":"/volume","value":25}])");
    // One change of the volume is expected as two equal messages. Both are read here, so that
    // neither is left for the draining loop at the end.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(stream->Read(&info));
        EXPECT_THAT(info.changes(), ElementsAre(ep::SPEAKER_GAIN_CHANGED));
    }
    grpc::ClientContext gainContext;
    ep::Gain gain;
    ASSERT_TRUE(stub->GetSpeakerGain(&gainContext, {}, &gain).ok());
    EXPECT_EQ(gain.gain(), 25.0);

    // The controller is told to leave calibration only 4 s after it was
    // last asked for its layout.
    receivedTexts();
    // `start` was taken before the stream was opened, and five seconds leave a margin of one over
    // the four that the controller is given.
    std::this_thread::sleep_until(start + 5s);
    context.TryCancel();
    while (stream->Read(&info)) { }
    (void)stream->Finish();
    EXPECT_TRUE(msoservice::harness::eventually(
        [] {
            // Each receivedTexts() call takes the messages away, and the two may arrive in
            // different polls. The static vector gathers them over the polls of this lambda, which
            // captures nothing.
            static std::vector<std::string> seen;
            for (std::string& text : receivedTexts()) {
                seen.push_back(std::move(text));
            }
            return seen == std::vector<std::string> {"cancelCal", "restoreFromSorel"};
        },
        2s));
}

TEST_F(UploadTest, GainsRoundToHalfDecibelsAndSendOnlyChanges)
{
    ASSERT_TRUE(speakerGain(-12.76).ok());
    ASSERT_TRUE(speakerGain(-12.8).ok());
    const grpc::Status nan = speakerGain(std::nan(""));
    EXPECT_EQ(nan.error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(nan.error_message(), "value is not a number");
    ASSERT_TRUE(stimuliGain(1, -3.3).ok());
    ASSERT_TRUE(stimuliGain(1, -3.6).ok());
    ASSERT_TRUE(stimuliGain(1, 1e30).ok()); // rounded, then clamped to the ceiling
    EXPECT_EQ(stimuliGain(6, 0).error_message(), "Index is out of bounds.");
    EXPECT_EQ(stimuliGain(1, std::nan("")).error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_THAT(receivedTexts(), ElementsAre("mv -13.0", "trim c -3.5", "trim c 0.0"));

    grpc::ClientContext context;
    ep::Index index;
    index.set_i(1);
    ep::StimuliGain gain;
    // The value read back is the one in force after the clamp, not the 1e30 that was asked for.
    ASSERT_TRUE(stub->GetStimuliGain(&context, index, &gain).ok());
    EXPECT_EQ(gain.gain(), 0.0);
}

TEST_F(UploadTest, StimulusPlaysUntilCancelledAndOnlyOnce)
{
    // An empty list and a list with one bad index among good ones are both refused as a whole,
    // before calibration is opened.
    EXPECT_EQ(prepare({}).error_message(), "speaker index out of range");
    EXPECT_EQ(prepare({0, 9}).error_message(), "speaker index out of range");
    EXPECT_THAT(receivedTexts(), IsEmpty());
    ASSERT_TRUE(prepare({0, 3}).ok());
    EXPECT_THAT(receivedTexts(), ElementsAre("calibration open", "sorel calvec lm", "sorel solo none"));

    grpc::ClientContext context;
    auto stream = stub->StartStimuli(&context, {});
    ep::Progress progress;
    ASSERT_TRUE(stream->Read(&progress)); // the sweep has started
    EXPECT_EQ(progress.progress(), 0.0f);
    {
        // A second measurement is refused while the first one plays, and the refusal must not stop
        // the sweep: a single sweep and a single stop are expected at the end.
        grpc::ClientContext second;
        auto other = stub->StartStimuli(&second, {});
        while (other->Read(&progress)) { }
        const grpc::Status busy = other->Finish();
        EXPECT_EQ(busy.error_code(), StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_EQ(busy.error_message(), "Measurement session active!");
    }
    // Cancelling is the client's way to stop the sweep. The controller's stop message may come
    // after the call has finished, so it is awaited below.
    context.TryCancel();
    while (stream->Read(&progress)) { }
    EXPECT_EQ(stream->Finish().error_code(), StatusCode::CANCELLED);
    EXPECT_TRUE(msoservice::harness::eventually(
        [] {
            static std::vector<std::string> seen;
            for (std::string& text : receivedTexts()) {
                seen.push_back(std::move(text));
            }
            return seen == std::vector<std::string> {"sorel sweep", "sorel stop"};
        },
        2s));
}

TEST_F(UploadTest, ValuesTheModuleCannotUseAreRefusedAndLeaveNothingBehind)
{
    // A finished upload provides the reference: the image, the stored slot and the active slot
    // must be the same after all the refusals.
    sendDenUpload();
    ASSERT_TRUE(end(2).ok());
    const std::string image = fileBytes(kRamImage);
    const ep::FilterSlot stored = storedSlot(2);
    const int active = activeSlot();

    ASSERT_TRUE(begin(2).ok());
    // This choice of cell survives the refused calls, so the good FIIR cell sent after them needs
    // no second transferCell().
    ASSERT_TRUE(transferCell(5, 1, 1).ok());
    receivedTexts();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto atRate = [](float rate) {
        ep::FIIR request = fiir(1, {0.25f});
        request.mutable_info()->set_samplerate(rate);
        return cellFiir(request);
    };
    // Spoils the second biquad, so the refusal has to name index 1 and the coefficient as well as
    // the value.
    const auto withB1 = [](float b1) {
        ep::FIIR request = fiir(1, {0.25f});
        request.mutable_iir()->mutable_biquads(1)->set_b1(b1);
        return cellFiir(request);
    };
    struct Case {
        const char* name;
        grpc::Status status;
        const char* text;
    };
    // Infinity is refused as a number, whereas 1e30 is finite and fails on length: with two
    // decimals, as in `sorel cvol 2 -1.50 c`, it needs 31 digits before the point. The rate
    // 47999.9 must be refused too, not cut to 47999.
    const Case cases[] = {
        {"NaN tap", cellFiir(fiir(1, {0.25f, nan, 1.0f})), "fir_taps[1] is not a finite number: nan"},
        {"infinite tap", cellFiir(fiir(1, {inf})), "fir_taps[0] is not a finite number: inf"},
        {"infinite biquad coefficient", withB1(-inf), "biquads[1].b1 is not a finite number: -inf"},
        {"NaN in an IIR cell", cellIir(1, {0, nan, 1, 0, 0}), "biquads[0].a2 is not a finite number: nan"},
        {"rate 0", atRate(0.0f), "samplerate 0 is not a positive whole number"},
        {"negative rate", atRate(-44100.0f), "samplerate -44100 is not a positive whole number"},
        {"rate below one", atRate(0.5f), "samplerate 0.5 is not a positive whole number"},
        {"fractional rate", atRate(47999.9f), "samplerate 47999.9 is not a positive whole number"},
        {"infinite gain", gainDelay(1, inf, 0), "gain_db is not a finite number: inf"},
        {"negative infinite gain", gainDelay(1, -inf, 0), "gain_db is not a finite number: -inf"},
        {"infinite delay", gainDelay(1, 0, inf), "delay_ms is not a finite number: inf"},
        {"negative infinite delay", gainDelay(1, 0, -inf), "delay_ms is not a finite number: -inf"},
        {"gain too long for its command", gainDelay(1, 1e30f, 0),
            "gain_db 1e+30 does not fit the controller's command"},
        {"delay too long for its command", gainDelay(1, 0, -1e30f),
            "delay_ms -1e+30 does not fit the controller's command"},
        {"active slot -1", setActiveSlot(-1), "Slot index -1 out of range"},
        {"active slot INT_MIN", setActiveSlot(std::numeric_limits<int>::min()),
            "Slot index -2147483648 out of range"},
        {"active slot INT_MAX", setActiveSlot(std::numeric_limits<int>::max()),
            "Slot index 2147483647 out of range"},
        {"active slot past the last", setActiveSlot(6), "Slot index 6 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.error_code(), StatusCode::INVALID_ARGUMENT);
        EXPECT_EQ(c.status.error_message(), c.text);
    }
    EXPECT_THAT(receivedTexts(), IsEmpty());
    EXPECT_EQ(fileBytes(kRamImage), image);
    // Compared field by field and not as bytes, because protobuf does not promise an order for the
    // entries of a map such as the slot's sections.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(storedSlot(2), stored));
    EXPECT_EQ(activeSlot(), active);

    // The upload kept none of it: finished as the first, it is the first.
    ASSERT_TRUE(cellFiir(fiir(1, {0.25f, -0.5f, 1.0f})).ok());
    ASSERT_TRUE(transferCell(2, 3, 3).ok());
    ASSERT_TRUE(cellDelayGain(1, 7, 0.5f).ok());
    ASSERT_TRUE(gainDelay(1, -1.5f, 3.25f).ok());
    ASSERT_TRUE(end(2).ok());
    EXPECT_EQ(fileBytes(kRamImage), image);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(storedSlot(2), stored));
    EXPECT_THAT(receivedTexts(),
        ElementsAre("sorel cvol 2 -1.50 c", "sorel cdel 2 3.25 c", "trim c 0.0",
            "dblob /dev/shm/ram_image.bin", "sorel complete 2", "restoreFromSorel", "slotInfo 2"));
}

TEST_F(UploadTest, SecondClientCannotBeginWhileTheFirstUploads)
{
    const auto other = ep::EndpointDevice::NewStub(server->InProcessChannel({}));
    ASSERT_TRUE(begin(1, "A").ok());
    receivedTexts();
    // Nothing may reach the controller for the refused Begin, or it would prepare slot 2 in the
    // middle of the upload for slot 1.
    const grpc::Status refused = begin(2, "B", other.get());
    EXPECT_EQ(refused.error_code(), StatusCode::ABORTED);
    EXPECT_EQ(refused.error_message(), "another filter transfer is in progress");
    EXPECT_THAT(receivedTexts(), IsEmpty());

    ASSERT_TRUE(transferCell(5, 1, 1).ok());
    ASSERT_TRUE(cellFiir(fiir(1, {0.25f, -0.5f, 1.0f})).ok());
    ASSERT_TRUE(gainDelay(1, 11.0f, 0).ok());
    // Finishing needs the slot the upload was begun for. The refusal leaves the first client's
    // upload open, and its own end(1) then succeeds.
    EXPECT_EQ(end(2, nullptr, other.get()).error_message(), "wrong slot index");
    ASSERT_TRUE(end(1).ok());
    EXPECT_THAT(receivedTexts(),
        ElementsAre("sorel cvol 1 11.00 c", "sorel cdel 1 0.00 c", "trim c 0.0",
            "dblob /dev/shm/ram_image.bin", "sorel complete 1", "restoreFromSorel", "slotInfo 1"));
    // A's slot as A sent it: its cell's live image behind a two-entry table.
    EXPECT_EQ(fileBytes(kRamImage).size(), 32u + 72u);
    const ep::FilterSlot stored = storedSlot(1);
    EXPECT_EQ(stored.info().name(), "A");
    ASSERT_EQ(stored.gain_delay_size(), 1);
    EXPECT_EQ(stored.gain_delay(0).gain_db(), 11.0f);
}

// Idle time counts from the last accepted call, not from Begin. At the refused Begin 18 seconds
// have passed since the start but 9 since transferCell(); 1.5 seconds later it is 10.5, and the
// second client gets in.
TEST_F(UploadTest, UploadWithoutACallFor10SecondsGivesWayToTheNextBegin)
{
    const auto other = ep::EndpointDevice::NewStub(server->InProcessChannel({}));
    ASSERT_TRUE(begin(1, "A").ok());
    advanceClock(9s);
    ASSERT_TRUE(transferCell(5, 1, 1).ok());
    advanceClock(9s);
    EXPECT_EQ(begin(2, "B", other.get()).error_code(), StatusCode::ABORTED);
    receivedTexts();
    // The refused Begin did not keep A's upload alive.
    advanceClock(1500ms);
    ASSERT_TRUE(begin(2, "B", other.get()).ok());
    EXPECT_THAT(receivedTexts(), ElementsAre("sorel slotInit5 2 lf c rf rs ls sub", "sorel name 2 B"));
    // The first client's upload is gone; its slot number no longer matches the one now open.
    EXPECT_EQ(end(1).error_message(), "wrong slot index");

    ASSERT_TRUE(transferCell(2, 3, 3).ok());
    ASSERT_TRUE(cellDelayGain(1, 7, 0.5f).ok());
    ASSERT_TRUE(end(2, nullptr, other.get()).ok());
    EXPECT_EQ(storedSlot(2).info().name(), "B");
    receivedTexts();
}

TEST_F(UploadTest, LongSlotNameIsCutWhereTheModuleCutsIt)
{
    // 200 characters; the euro sign would end past the 79th byte.
    const std::string name = "Den&" + std::string(74, 'x') + "\xe2\x82\xac" + std::string(121, 'y');
    // `Den&` and 74 letters make 78 bytes and the euro sign takes three more, up to byte 81. With
    // room for 79 bytes the sign is dropped whole, since keeping one of its bytes would leave
    // invalid UTF-8.
    const std::string kept = name.substr(0, 78);
    ASSERT_TRUE(begin(2, name).ok());
    ASSERT_TRUE(transferCell(2, 3, 3).ok());
    ASSERT_TRUE(cellDelayGain(1, 7, 0.5f).ok());
    ASSERT_TRUE(end(2).ok());
    const std::vector<std::string> texts = receivedTexts();
    ASSERT_GE(texts.size(), 2u);
    // The command carries an underscore in place of the ampersand, while the JSON file and the
    // stored slot checked below keep the name's own character.
    EXPECT_EQ(texts[1], "sorel name 2 Den_" + std::string(74, 'x'));
    EXPECT_EQ(nlohmann::json::parse(fileBytes(kRamImageJson))["info"]["name"], kept);
    EXPECT_EQ(storedSlot(2).info().name(), kept);
}

TEST_F(UploadTest, OldModulesGetTheCellsThemselvesAndNoImage)
{
    const msoservice::harness::ControllerQueues controller;
    controller.sendToService(R"(changemso [{"op":"replace","path":"/versions/qdm100","value":"149: old"}])");
    // The change arrives in the background. mso_get() returns JSON text, so the string is compared
    // with its quotes.
    ASSERT_TRUE(msoservice::harness::eventually(
        [] {
            char* text = mso_get("/versions/qdm100");
            const bool old = text != nullptr && std::string(text) == "\"149: old\"";
            std::free(text);
            return old;
        },
        5s));
    // Makes the next GetDeviceInfo ask again, so that the handler takes up 149. The version stays
    // at that value for the test after this one.
    resetNeedForFreshDeviceInfo();
    {
        grpc::ClientContext context;
        ep::DeviceInfo info;
        ASSERT_TRUE(stub->GetDeviceInfo(&context, {}, &info).ok());
    }
    ASSERT_EQ(handler->qdmVersion(), 149);
    receivedTexts();

    ASSERT_TRUE(begin(1, "Old").ok());
    ASSERT_TRUE(transferCell(5, 2, 2).ok());
    // 300 different values make 1200 bytes of taps, too many for one block of the size expected
    // below.
    std::vector<float> taps(300);
    for (size_t i = 0; i < taps.size(); ++i) {
        taps[i] = static_cast<float>(i) / 300.0f;
    }
    ASSERT_TRUE(cellFiir(fiir(1, taps)).ok());
    ASSERT_TRUE(end(1).ok());

    standIn->sync();
    std::vector<std::string> texts;
    std::vector<size_t> blocks;
    // Reads the messages themselves because blocks and texts have to be told apart here; the order
    // within each kind is kept.
    for (const standin::ConsoleMessage& message : standIn->takeMessages()) {
        if (message.isBlock()) {
            blocks.push_back(message.bytes.size());
        } else {
            texts.push_back(message.bytes);
        }
    }
    EXPECT_EQ(texts.front(), "sorel slotInit 1 48000 lf c rf rs ls sub");
    // The first two blocks carry 1224 bytes, the 1200 of the taps and 24 more. That fits 250 and
    // then 50 taps with 12 extra bytes on each block. The third block may have any size.
    EXPECT_THAT(blocks, ElementsAre(1012u, 212u, ::testing::_));
    EXPECT_THAT(standIn->takeFaults(), IsEmpty());
    const std::vector<standin::ChecksumCheck> checks = standIn->takeChecksumChecks();
    ASSERT_EQ(checks.size(), 2u);
    for (const standin::ChecksumCheck& check : checks) {
        EXPECT_EQ(check.stated, check.recomputed) << check.command;
    }
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                  [](const std::string& t) { return t.starts_with("xfir 1 48000 rf 300 "); }),
        1);
    // No command may point such a module to an image file.
    EXPECT_EQ(std::count_if(
                  texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("dblob"); }),
        0);
}

TEST_F(UploadTest, OldModulesGetNoBlockOfValuesTheyCannotUse)
{
    // Relies on the version the test before has set, and stops at once if that test did not run.
    ASSERT_EQ(handler->qdmVersion(), 149);
    ASSERT_TRUE(begin(1, "Old").ok());
    ASSERT_TRUE(transferCell(5, 2, 2).ok());
    receivedTexts();
    ep::FIIR halfRate = fiir(1, {0.5f});
    halfRate.mutable_info()->set_samplerate(0.5f);
    // On this path the cell's values go straight to the module, so a bad tap or rate has to be
    // refused before the first block leaves.
    EXPECT_EQ(cellFiir(fiir(1, {0.5f, std::numeric_limits<float>::infinity()})).error_code(),
        StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(cellFiir(halfRate).error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_THAT(received(), IsEmpty());
}

} // namespace
