// What a LAN client can make sorelserver hold, through a gRPC client
// against the release program in the sandbox: a cell larger than its
// variant declares, an upload whose filter image the controller could not
// carry to the DSP module, and a message far larger than the server takes.
// Each is refused with the code and the limit it passed, nothing of it
// reaches the controller (the avDirector stand-in reads the console queue),
// ram_image.bin and the stored slots stay as they were, and the server's
// memory stays small throughout (its peak RSS from /proc).
//
// The controller-state stand-in reports a DSP module of version 149, which
// takes every FIIR cell straight away as coefficient blocks: a cell the
// server keeps is also sent at once, so one it refuses must send nothing.
// The tests run in order on one server: the slot stored first is the one
// the later checks compare against.
#include "AvDirectorStandIn.h"
#include "ChildProcess.h"
#include "Eventually.h"
#include "endpoint_device.grpc.pb.h"
#include "msoservice_harness.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using grpc::StatusCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
namespace ep = sio::endpoint;

constexpr int kServicePort = 8093;
constexpr char kRamImage[] = "/dev/shm/ram_image.bin";
constexpr char kRamImageJson[] = "/dev/shm/ram_image.json";
// What the controller's "dblob" can address of an image.
constexpr std::size_t kImageLimit = 4u << 20;
// The built-in configuration's FIIR variants take 1000 taps and 30
// biquads, its IIR variants 3 biquads.
constexpr int kFiirTaps = 1000;
constexpr int kFiirBiquads = 30;
constexpr int kIirBiquads = 3;
// The live section and an IIR section of the built-in section layout.
constexpr int kLiveSection = 5;
constexpr int kIirSection = 0;
constexpr int kStoredSlot = 1;
constexpr int kUploadSlot = 2;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' shadow memory and quarantine make the RSS meaningless.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
constexpr long kRssLimitKb = 100L * 1024;

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field of /proc/PID/status in kB; -1 when the process is gone.
long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

ep::FIIR fiir(int taps, int biquads)
{
    ep::FIIR request;
    request.mutable_info()->set_variant(1);
    request.mutable_info()->set_samplerate(48000.0f);
    request.mutable_fir()->mutable_fir_taps()->Resize(taps, 0.001f);
    for (int i = 0; i < biquads; ++i) {
        ep::Biquad* biquad = request.mutable_iir()->add_biquads();
        biquad->set_a1(-0.5f);
        biquad->set_b0(1.0f);
    }
    return request;
}

ep::IIR iir(int biquads)
{
    ep::IIR request;
    request.mutable_info()->set_variant(1);
    request.mutable_info()->set_samplerate(48000.0f);
    for (int i = 0; i < biquads; ++i) {
        request.add_biquads()->set_b0(1.0f);
    }
    return request;
}

class UploadBoundsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/sorel-bounds-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        standin::AvDirectorStandIn::Options controllerOptions;
        controllerOptions.layout = "lm 5.1.0";
        controller = new standin::AvDirectorStandIn(controllerOptions);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread of the test starts
        setenv("VERDANE_MSO_PORT", std::to_string(kServicePort).c_str(), 1);
        msoservice::harness::StandIn::Options options;
        options.port = kServicePort;
        options.config = R"({"document": {"volume": 20, "cal": {"vph": 0},
                              "versions": {"qdm100": "149: sim"}}})";
        service = new msoservice::harness::StandIn(options);
        std::filesystem::create_directories("/var/lib/verdane");
        std::ofstream("/var/lib/verdane/slid.txt") << "0a1b2c3d-4e5f-6789-abcd-ef0123456789\n";

        serverLog = folder + "/sorelserver.log";
        server = new ChildProcess({SORELSERVER_PATH}, ChildOptions {.outputFile = serverLog});
        std::optional<int> port;
        ASSERT_TRUE(testkit::eventually(
            [&] {
                port = logged(R"(Started gRPC server on port (\d+))");
                return port.has_value();
            },
            15s))
            << fileBytes(serverLog);
        grpc::ChannelArguments arguments;
        arguments.SetMaxSendMessageSize(-1);
        channel = grpc::CreateCustomChannel(
            "127.0.0.1:" + std::to_string(*port), grpc::InsecureChannelCredentials(), arguments);
        stub = ep::EndpointDevice::NewStub(channel);

        grpc::ClientContext context;
        ep::DeviceInfo info;
        ASSERT_TRUE(stub->GetDeviceInfo(&context, {}, &info).ok());
        ASSERT_EQ(info.num_speakers(), 6);
        storeSlot();
        controllerTexts();
    }

    static void TearDownTestSuite()
    {
        stub.reset();
        channel.reset();
        delete server;
        delete service;
        delete controller;
        std::filesystem::remove_all(folder);
    }

    // The number the pattern's group finds last in the server's log.
    static std::optional<int> logged(const std::string& pattern)
    {
        const std::string log = fileBytes(serverLog);
        const std::regex expression(pattern);
        std::optional<int> last;
        for (auto match = std::sregex_iterator(log.begin(), log.end(), expression);
             match != std::sregex_iterator(); ++match) {
            last = std::stoi((*match)[1]);
        }
        return last;
    }

    // What the server has sent the controller since last asked, each
    // coefficient block by its size.
    static std::vector<std::string> controllerTexts()
    {
        controller->sync();
        std::vector<std::string> texts;
        for (const standin::ConsoleMessage& message : controller->takeMessages()) {
            texts.push_back(message.isBlock()
                    ? "sorelx block of " + std::to_string(message.bytes.size()) + " bytes"
                    : message.bytes);
        }
        return texts;
    }

    static long serverPeakRssKb() { return statusKb(server->pid(), "VmHWM"); }

    static grpc::Status begin(int slot)
    {
        grpc::ClientContext context;
        ep::SlotInfo request;
        request.set_slot_index(slot);
        request.set_name("Den");
        ep::Void none;
        return stub->BeginFilterTransfer(&context, request, &none);
    }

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

    static grpc::Status cell(const ep::FIIR& request)
    {
        grpc::ClientContext context;
        ep::Void none;
        return stub->SetCellFIIR(&context, request, &none);
    }

    static grpc::Status cell(const ep::IIR& request)
    {
        grpc::ClientContext context;
        ep::Void none;
        return stub->SetCellIIR(&context, request, &none);
    }

    // EndFilterTransfer until the server has stored the slot (progress
    // 0.5) and begun to wait for the controller (0.55 on), which the call
    // then cancels: the wait is a second per 9000 bytes of image.
    static void endWithoutTheWait(int slot)
    {
        grpc::ClientContext context;
        ep::Index request;
        request.set_i(slot);
        auto reader = stub->EndFilterTransfer(&context, request);
        ep::Progress progress;
        bool stored = false;
        bool waiting = false;
        while (!waiting && reader->Read(&progress)) {
            waiting = stored && progress.progress() >= 0.55f;
            stored = stored || progress.progress() == 0.5f;
        }
        EXPECT_TRUE(waiting);
        context.TryCancel();
        (void)reader->Finish();
    }

    // A small complete upload, stored in its slot: what the refused calls
    // must leave alone.
    static void storeSlot()
    {
        ASSERT_TRUE(begin(kStoredSlot).ok());
        ASSERT_TRUE(transferCell(kLiveSection, 0, 0).ok());
        ASSERT_TRUE(cell(fiir(kFiirTaps, kFiirBiquads)).ok());
        endWithoutTheWait(kStoredSlot);
        ASSERT_TRUE(std::filesystem::exists(slotFile(kStoredSlot)));
    }

    static std::string slotFile(int slot) { return "/dev/shm/" + std::to_string(slot) + "/filter.bin"; }

    // The files a refused call must leave as they were.
    struct Files {
        std::string image = fileBytes(kRamImage);
        std::string stored = fileBytes(slotFile(kStoredSlot));
        bool upload = std::filesystem::exists(slotFile(kUploadSlot));
        bool operator==(const Files&) const = default;
    };

    inline static std::string folder;
    inline static std::string serverLog;
    inline static standin::AvDirectorStandIn* controller = nullptr;
    inline static msoservice::harness::StandIn* service = nullptr;
    inline static ChildProcess* server = nullptr;
    inline static std::shared_ptr<grpc::Channel> channel;
    inline static std::unique_ptr<ep::EndpointDevice::Stub> stub;
};

TEST_F(UploadBoundsTest, ACellLargerThanItsVariantIsRefused)
{
    ASSERT_TRUE(begin(kUploadSlot).ok());
    controllerTexts();
    struct Case {
        const char* what;
        int section;
        std::function<grpc::Status()> call;
        std::string limit;
    };
    const Case cases[] = {
        {"a million FIR taps", kLiveSection, [] { return cell(fiir(1000000, 2)); },
            "at most 1000 FIR taps, not 1000000"},
        {"one FIR tap too many", kLiveSection, [] { return cell(fiir(kFiirTaps + 1, 2)); },
            "at most 1000 FIR taps, not 1001"},
        {"one FIIR biquad too many", kLiveSection, [] { return cell(fiir(3, kFiirBiquads + 1)); },
            "at most 30 biquads, not 31"},
        {"one IIR biquad too many", kIirSection, [] { return cell(iir(kIirBiquads + 1)); },
            "at most 3 biquads, not 4"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(transferCell(c.section, 0, 0).ok()) << c.what;
        controllerTexts();
        const Files before;
        const grpc::Status status = c.call();
        EXPECT_EQ(status.error_code(), StatusCode::INVALID_ARGUMENT) << c.what;
        EXPECT_THAT(status.error_message(), HasSubstr(c.limit)) << c.what;
        EXPECT_THAT(controllerTexts(), IsEmpty()) << c.what;
        EXPECT_TRUE(Files() == before) << c.what;
    }
    // What the variants declare is still taken.
    ASSERT_TRUE(transferCell(kIirSection, 0, 0).ok());
    EXPECT_TRUE(cell(iir(kIirBiquads)).ok());
    ASSERT_TRUE(transferCell(kLiveSection, 0, 0).ok());
    EXPECT_TRUE(cell(fiir(kFiirTaps, kFiirBiquads)).ok());
    EXPECT_THAT(controllerTexts(), Not(IsEmpty()));
    if (kMeasureMemory) {
        EXPECT_LT(serverPeakRssKb(), kRssLimitKb);
    }
    // One upload at a time: this one ends before the next test begins its
    // own.
    endWithoutTheWait(kUploadSlot);
}

// A message far larger than any the server takes (gRPC's 4 MiB), sent as
// the bytes of a SetCellFIIR request: refused before the server holds it.
TEST_F(UploadBoundsTest, AHugeMessageIsRefusedBeforeItIsHeld)
{
    ASSERT_TRUE(begin(kUploadSlot).ok());
    ASSERT_TRUE(transferCell(kLiveSection, 0, 0).ok());
    controllerTexts();
    const Files before;

    // 256 MB of zero bytes, every slice the same static block.
    static const std::vector<char> block(1 << 20);
    std::vector<grpc::Slice> slices;
    for (int i = 0; i < 256; ++i) {
        slices.emplace_back(block.data(), block.size(), grpc::Slice::STATIC_SLICE);
    }
    const grpc::ByteBuffer request(slices.data(), slices.size());
    grpc::GenericStub generic(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 120s);
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&context, "/sio.endpoint.EndpointDevice/SetCellFIIR", grpc::StubOptions(), &request,
        &response, [&done](grpc::Status status) { done.set_value(std::move(status)); });
    const grpc::Status status = done.get_future().get();
    EXPECT_EQ(status.error_code(), StatusCode::RESOURCE_EXHAUSTED) << status.error_message();
    if (kMeasureMemory) {
        EXPECT_LT(serverPeakRssKb(), kRssLimitKb);
    }
    EXPECT_THAT(controllerTexts(), IsEmpty());
    EXPECT_TRUE(Files() == before);
    // The server goes on serving.
    grpc::ClientContext infoContext;
    ep::DeviceInfo info;
    EXPECT_TRUE(stub->GetDeviceInfo(&infoContext, {}, &info).ok());
    endWithoutTheWait(kUploadSlot);
}

// Cells of the largest size the variant takes, one after the other, until
// the image would pass what the controller can carry: the call that would
// pass it is refused and leaves nothing behind, and the upload ends with an
// image the controller can carry, in the time that takes.
TEST_F(UploadBoundsTest, AnUploadPastTheControllersImageLimitIsRefused)
{
    ASSERT_TRUE(begin(kUploadSlot).ok());
    ASSERT_TRUE(transferCell(kLiveSection, 0, 0).ok());
    int accepted = 0;
    grpc::Status refusal;
    for (int call = 0; call < 2000 && refusal.ok(); ++call) {
        refusal = cell(fiir(kFiirTaps, kFiirBiquads));
        if (refusal.ok()) {
            ++accepted;
        }
    }
    // Each cell takes 12 + 4 x 1000 + 16 x 30 bytes of the image.
    constexpr std::size_t cellBytes = 12 + 4 * kFiirTaps + 16 * kFiirBiquads;
    EXPECT_GT(static_cast<std::size_t>(accepted) * cellBytes, kImageLimit - 2 * cellBytes);
    EXPECT_EQ(refusal.error_code(), StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_THAT(refusal.error_message(), HasSubstr("4194304 bytes"));

    // A call that adds nothing to the image still passes; the next cell is
    // refused again.
    ASSERT_TRUE(transferCell(kLiveSection, 0, 0).ok());
    controllerTexts();
    const Files before;
    const grpc::Status again = cell(fiir(kFiirTaps, kFiirBiquads));
    EXPECT_EQ(again.error_code(), StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_THAT(controllerTexts(), IsEmpty());
    EXPECT_TRUE(Files() == before);
    if (kMeasureMemory) {
        EXPECT_LT(serverPeakRssKb(), kRssLimitKb);
    }

    endWithoutTheWait(kUploadSlot);
    const std::string image = fileBytes(kRamImage);
    EXPECT_LE(image.size(), kImageLimit);
    // The live image (the first entry's) counts its cells in its header:
    // those accepted, and no more.
    std::uint32_t live = 0;
    std::int32_t cells = 0;
    ASSERT_GE(image.size(), 16U);
    std::memcpy(&live, image.data() + 8, 4);
    ASSERT_GE(image.size(), live + 16U);
    std::memcpy(&cells, image.data() + live + 12, 4);
    EXPECT_EQ(cells, accepted);
    const std::optional<int> seconds = logged(R"(Sleeping (\d+) seconds while transfer)");
    ASSERT_TRUE(seconds.has_value());
    EXPECT_EQ(*seconds, static_cast<int>(image.size() / 9000 + 2));
    EXPECT_LE(*seconds, static_cast<int>(kImageLimit / 9000 + 2));
    // Converting, storing and printing the largest upload stays small too.
    if (kMeasureMemory) {
        EXPECT_LT(serverPeakRssKb(), kRssLimitKb);
    }
    EXPECT_TRUE(nlohmann::json::accept(fileBytes(kRamImageJson)));
}

} // namespace
