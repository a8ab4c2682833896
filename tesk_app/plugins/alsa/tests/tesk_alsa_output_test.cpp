// The ALSA output on the real ALSA library and the simulated sound card:
// configuration and format probe, setup and its negotiation, the writer's
// capture, the clock's delay, losses and teardowns; and the device-format
// conversion as a table.
#include "Eventually.h"
#include "log_capture.h"
#include "simcard.h"
#include "tesk/tesk_device.h"
#include "tesk_alsa_output_internal.h"
#include "tesk_generic_volume.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Hands the caller a reference it must drop. Text that does not parse fails the test but does not
// stop it, so NULL goes on to the caller.
json_t* parse(const std::string& text)
{
    json_t* value = json_loads(text.c_str(), 0, nullptr);
    EXPECT_NE(value, nullptr) << text;
    return value;
}

// Each test gets its own card, log and device. A test calls create(), then setup(), whose result
// arrives through onSetup, while onLost collects the ends of earlier setups. Both callbacks may
// come from another thread, so they fill their lists under the mutex and wake whoever waits on
// changed.
class AlsaOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS); }

    void TearDown() override
    {
        // The pointer is null when the constructor refused or when the test deleted the output
        // itself. A test that does so must reset it to nullptr, or the output would be deleted
        // twice here.
        if (output != nullptr) {
            ZC__status_ignore(output->force_teardown(output, nullptr)); // whatever still plays
            TESK__alsa_mso_output_plugin_delete(output);
        }
        // Goes last, since the output was made with this device.
        TESK__device_delete(device);
    }

    ZC__Status create(const std::string& config)
    {
        // Has to come before the constructor, which opens the card by name: this writes the ALSA
        // configuration that defines the name and makes the library read it again.
        card.install();
        json_t* json = parse(config);
        ZC__Status status = TESK__alsa_mso_output_plugin_new(nullptr, device, json, &output);
        json_decref(json);
        return status;
    }

    std::vector<TESK__StreamFormat> formats()
    {
        size_t count = 0;
        TESK__StreamFormat* list = nullptr;
        EXPECT_EQ(output->get_supported_formats(output, nullptr, &count, &list), ZC__STATUS_SUCCESS);
        std::vector<TESK__StreamFormat> result(list, list + count);
        // The list was asked for with a NULL allocator, so it goes back to the default one, after
        // its entries have been copied.
        ZC__free(ZC__allocator_default(nullptr), list);
        return result;
    }

    struct Report {
        ZC__Status status;
        int token;
    };

    // A plain function, as the plugin's C interface takes a function pointer; the fixture comes
    // back through the user pointer.
    static void onSetup(void* self, ZC__Status status, int token)
    {
        auto* test = static_cast<AlsaOutputTest*>(self);
        std::lock_guard lock(test->mutex);
        test->setups.push_back({status, token});
        test->changed.notify_all();
    }

    static void onLost(void* self, json_t* reason)
    {
        auto* test = static_cast<AlsaOutputTest*>(self);
        // The compact form has no spaces, which lets tests compare the reason as exact text. The
        // string comes from jansson's malloc and is freed below, once copied.
        char* text = json_dumps(reason, JSON_COMPACT);
        std::lock_guard lock(test->mutex);
        test->losses.emplace_back(text != nullptr ? text : "null");
        free(text);
        test->changed.notify_all();
    }

    // Sets up and waits for the report.
    Report setup(const TESK__StreamFormat& format)
    {
        // Counted before the call, so that an older report cannot be taken for this one and a
        // report arriving before the wait begins is not missed.
        size_t before;
        {
            std::lock_guard lock(mutex);
            before = setups.size();
        }
        // Called without the mutex: onSetup takes it, and would block for good if the report came
        // from within this call.
        output->setup(output, &format, onSetup, this, onLost, this);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return setups.size() > before; }));
        // After ten seconds without a report the test has failed already; the status and token of
        // -1 only keep the caller from reading an empty list.
        return setups.size() > before ? setups.back() : Report{-1, -1};
    }

    bool logged(TESK__LogLevel level, const std::string& text) const { return capture.count(level, text) > 0; }

    // Reads the whole capture anew at each call, also while the card is still being written to. A
    // capture that does not exist yet reads as empty.
    std::string captured()
    {
        std::ifstream in(card.capture(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tesktest::SimCard card;
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__OutputPlugin* output = nullptr;
    // Guards setups and losses, which the callbacks append to.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> setups;
    std::vector<std::string> losses;
};

// A frame of this format takes 6 bytes in a stream (two 24-bit samples) and 8 in the capture,
// where each sample fills a 32-bit word.
const TESK__StreamFormat kPcm48k{TESK__SAMPLE_TYPE_PCM, 48000, 24, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};

TEST_F(AlsaOutputTest, ConstructorRefusesBadConfigurationsAndMissingCards)
{
    EXPECT_EQ(create(R"({"type": "alsa"})"), TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG);
    // Takes away the file by which the card's plugins tell that the card is there; the
    // configuration still names the card, so opening it is what fails.
    card.plug(false);
    EXPECT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0"})"), TESK__OUTPUT_PLUGIN_STATUS_DEVICE_OPEN_FAILED);
    card.plug(true);
    struct Case {
        const char* formats;
        const char* error;
    };
    // One flaw per row: a field left out, an unknown word, a number where a word belongs (logged
    // as '(null)'), and numbers out of range. The 1e12 channels are more than a 32-bit int can
    // hold.
    const Case cases[] = {
        {R"({"sample_type": "pcm", "sample_rate": 48000, "bits_per_sample": 24})",
            "while parsing supported_formats, missing required field 'channels'"},
        {R"({"sample_rate": 48000, "bits_per_sample": 24, "channels": 2})",
            "while parsing supported_formats, missing required field 'sample_type'"},
        {R"({"sample_type": "mp3", "sample_rate": 48000, "bits_per_sample": 24, "channels": 2})",
            "got invalid sample type 'mp3'"},
        {R"({"sample_type": 5, "sample_rate": 48000, "bits_per_sample": 24, "channels": 2})",
            "got invalid sample type '(null)'"},
        {R"({"sample_type": "pcm", "sample_rate": 0, "bits_per_sample": 24, "channels": 2})",
            "got invalid sample_rate"},
        {R"({"sample_type": "pcm", "sample_rate": 48000, "bits_per_sample": 24, "channels": 1e12})",
            "got invalid channels"},
    };
    for (const auto& c : cases) {
        // Empties the log, so that a message found below comes from this row and not from an
        // earlier one.
        capture.clear();
        std::string config = R"({"type": "alsa", "device": "simcard:1,0", "supported_formats": [)";
        config.append(c.formats).append("]}");
        EXPECT_EQ(create(config),
            TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG)
            << c.formats;
        EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, c.error)) << c.formats;
    }
    // An object where the array belongs is refused as if the element were missing.
    EXPECT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0", "supported_formats": {}})"),
        TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "config was missing required array element 'supported_formats'"));
}

TEST_F(AlsaOutputTest, ProbeOffersPcmAndDsdAsTheModeAllows)
{
    struct Case {
        const char* extra;
        size_t count;
    };
    // The extra entries fit the card's rates. DoP carries 16 DSD bits per frame and channel, so
    // DSD64 needs 2822400 / 16 = 176400 and DSD128 352800: two rates with one or two channels make
    // 4. Limiting to 64 leaves 2. Native 32-bit words need 88200, 176400 and 352800 for DSD64,
    // DSD128 and DSD256, which makes 6.
    const Case cases[] = {
        {"", 36},
        {R"(, "dsd_mode": "dop")", 40},
        {R"(, "dsd_mode": "dop", "max_dsd_rate": 64)", 38},
        {R"(, "dsd_mode": "native_or_dop")", 42},
    };
    for (const auto& c : cases) {
        std::string config = R"({"type": "alsa", "device": "simcard:1,0")";
        config.append(c.extra).append("}");
        ASSERT_EQ(create(config), ZC__STATUS_SUCCESS);
        auto list = formats();
        EXPECT_EQ(list.size(), c.count) << c.extra;
        // The card itself takes 352800, yet without a configured format list no PCM above 192000
        // may be offered.
        size_t above = 0;
        for (const auto& f : list) {
            above += f.sample_type == TESK__SAMPLE_TYPE_PCM && f.sample_rate > 192000;
        }
        EXPECT_EQ(above, 0u);
        TESK__alsa_mso_output_plugin_delete(output);
        // Keeps TearDown, or the next create() should it fail, from leaving a deleted output
        // behind.
        output = nullptr;
    }
}

TEST_F(AlsaOutputTest, SetupNegotiatesPlaysSilenceFirstAndReportsTheSecondToken)
{
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    auto report = setup(kPcm48k);
    EXPECT_EQ(report.status, ZC__STATUS_SUCCESS);
    EXPECT_EQ(report.token, 2);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "using hw pcmformat S32_LE bitspersample 24"));
    // 1920 frames at 48000 Hz are 40 ms of buffer, 960 frames are a period of 20 ms.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "Requesting 1920 frames/buffer (960 frames/period)"));
    int64_t delay = 0;
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    // The output's own delay in nanoseconds, 300 ms, with no offset configured and none pushed by
    // the controller.
    EXPECT_EQ(delay, 300000000);
    // A format it does not offer.
    TESK__StreamFormat odd{TESK__SAMPLE_TYPE_PCM, 32000, 24, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};
    // A refused setup still ends the one before it: its listener is told "setup" as the reason,
    // and its token is dead afterwards.
    auto refused = setup(odd);
    EXPECT_EQ(refused.status, TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
    {
        std::lock_guard lock(mutex);
        // Read without waiting, so the loss has to be delivered no later than the refusal. Exactly
        // one is expected: the refused setup never ran and reports no loss of its own.
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0], R"({"reason":"setup"})");
    }
    EXPECT_EQ(output->teardown(output, report.token), TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN);
    // The resync silence: at least 0.1 s of zero frames (8 bytes each).
    std::string bytes = captured();
    // 4800 frames are 0.1 s at 48000 Hz. No stream was started, so every byte captured so far has
    // to be zero.
    ASSERT_GE(bytes.size(), 4800u * 8);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

// A software volume that processes PCM only: larger samples are preferred
// and DSD is no longer offered.
ZC__Status pcmOnly(void*, const TESK__StreamFormat* format)
{
    // Any answer but success makes the output drop the format from its list.
    return format->sample_type == TESK__SAMPLE_TYPE_PCM ? ZC__STATUS_SUCCESS : ZC__STATUS_INVALID_ARGUMENT;
}
ZC__Status volumeSetup(void*, const TESK__StreamFormat*, int* delay)
{
    *delay = 0;
    return ZC__STATUS_SUCCESS;
}
// Leaves the samples untouched; the test looks at the formats chosen, not at the sound.
ZC__Status volumeProcess(void*, double, uint8_t*, int)
{
    return ZC__STATUS_SUCCESS;
}
ZC__Status volumeTeardown(void*)
{
    return ZC__STATUS_SUCCESS;
}

TEST_F(AlsaOutputTest, ASoftwareVolumeWidensPcmAndHidesDsd)
{
    // DoP is switched on so that there would be DSD to hide; without it the loop below would prove
    // nothing.
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0", "dsd_mode": "dop"})"), ZC__STATUS_SUCCESS);
    TESK__OutputSoftwareVolume volume{nullptr, pcmOnly, volumeSetup, volumeProcess, volumeTeardown};
    ASSERT_EQ(output->set_software_volume(output, &volume), ZC__STATUS_SUCCESS);
    for (const auto& f : formats()) {
        EXPECT_EQ(f.sample_type, TESK__SAMPLE_TYPE_PCM);
    }
    EXPECT_EQ(setup(kPcm48k).status, ZC__STATUS_SUCCESS);
    // The same stream without a volume is traced with 24 bits; the wider samples leave the volume
    // room below the original ones.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "using hw pcmformat S32_LE bitspersample 32"));
    ZC__status_ignore(output->force_teardown(output, nullptr)); // before the volume goes
}

TEST_F(AlsaOutputTest, DelayFollowsTheControllerStateAndTheConfiguredOffsets)
{
    // Two offsets for one rate: 5 ms for the "mqa" subtype and 2 ms for entries that name none.
    // The MQA setup must take the first, the plain one the second.
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0", "supported_formats": [
        {"sample_type": "pcm", "sample_rate": 44100, "bits_per_sample": 24, "channels": 2}],
        "sync_offset_ns": [{"sample_rate": 44100, "offset": 5000000, "sample_subtype": "mqa"},
                           {"sample_rate": 44100, "offset": 2000000}]})"),
        ZC__STATUS_SUCCESS);
    // Pushed before the setup, so that the 305 ms expected below (300 + 5) also shows the
    // configured offset taking the place of the controller's 120 ms.
    alsa_dspdelayms_changed("120", output);
    TESK__StreamFormat mqa{TESK__SAMPLE_TYPE_PCM, 44100, 24, 2, TESK__SAMPLE_SUBTYPE_MQA, 44100};
    auto report = setup(mqa);
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    int64_t delay = 0;
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    EXPECT_EQ(delay, 305000000);
    mqa.sample_subtype = TESK__SAMPLE_SUBTYPE_NONE;
    report = setup(mqa);
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    EXPECT_EQ(delay, 302000000);
    // The controller's delay replaces it until the next setup.
    alsa_dspdelayms_changed("120", output);
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    // 300 ms of the output's own and 120 ms from the controller; the configured 2 ms no longer
    // count.
    EXPECT_EQ(delay, 420000000);
    // A null value counts as 0 ms and is logged as a warning, which leaves the output's own 300
    // ms.
    alsa_dspdelayms_changed(nullptr, output);
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    EXPECT_EQ(delay, 300000000);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING, "MSO: dspdelayms_changed to 0, value is null."));
}

// Offsets beyond a day, configured or from the controller, are held at a
// day either way, so that none of the writer's clock sums overflows while it
// plays on; the delay reported is that day and the output's own.
TEST_F(AlsaOutputTest, SyncOffsetsAreHeldWithinADay)
{
    const int64_t day = 86400000000000;
    const int64_t own = 300000000;
    // 1e30 is far beyond a 64-bit integer, so it has to be limited before it is converted.
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0", "sync_offset_ns": 1e30})"), ZC__STATUS_SUCCESS);
    auto report = setup(kPcm48k);
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    int64_t delay = 0;
    EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
    EXPECT_EQ(delay, day + own);
    struct Case {
        const char* ms;
        int64_t offset;
    };
    // The first value does not fit 64 bits even as milliseconds; the second does, but overflows
    // once multiplied by 1000000 to nanoseconds. The last two lie one millisecond on either side
    // of the limit: -86400001 is held at a day, 86399999 passes unchanged.
    const Case cases[] = {
        {"99999999999999999999", day},
        {"-9223372036854775", -day},
        {"-86400001", -day},
        {"86399999", 86399999000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        alsa_dspdelayms_changed(c.ms, output);
        EXPECT_EQ(output->get_output_delay(output, report.token, &delay), ZC__STATUS_SUCCESS);
        // With a negative offset the reported delay is negative too: a day held below zero plus
        // 300 ms gives -86399700000000.
        EXPECT_EQ(delay, c.offset + own);
        // The writer passes with the offset in its sums and the card fills on.
        size_t before = captured().size();
        // More than 4096 bytes is over 512 frames, about 11 ms of sound, which can only appear if
        // the writer is still running.
        EXPECT_TRUE(testkit::eventually([&] { return captured().size() > before + 4096; }, 5s, 10ms));
    }
    alsa_dspdelayms_changed(nullptr, output); // the process keeps the last one for the next setup
}

TEST_F(AlsaOutputTest, ACardUnpluggedWhilePlayingIsReportedLost)
{
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    auto report = setup(kPcm48k);
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    // No stream has been started: the writer's silence alone has to run into the missing card.
    card.plug(false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 1s, [&] { return !losses.empty(); }));
        EXPECT_EQ(losses[0], R"({"reason":"device_not_available"})");
    }
    // The loss ends the setup, so its token is refused from then on.
    EXPECT_EQ(output->stop(output, report.token), TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN);
}

TEST_F(AlsaOutputTest, DsdPlaysAsTheModePrefers)
{
    // DSD128 is listed explicitly, so both modes offer it and differ only in how it is sent to the
    // card.
    const char* formatsJson = R"("supported_formats": [
        {"sample_type": "dsd", "sample_rate": 5644800, "bits_per_sample": 1, "channels": 2},
        {"sample_type": "pcm", "sample_rate": 352800, "bits_per_sample": 24, "channels": 2}])";
    TESK__StreamFormat dsd128{TESK__SAMPLE_TYPE_DSD, 5644800, 1, 2, TESK__SAMPLE_SUBTYPE_NONE, 0};
    struct Case {
        const char* mode;
        const char* trace;
    };
    // The buffer size shows which way was taken, as it holds 40 ms in both. DoP carries 16 bits
    // per frame: 5644800 / 16 = 352800 frames/s, hence 14112. Native words carry 32: 176400
    // frames/s, hence 7056.
    const Case cases[] = {
        {"dop_or_native", "Requesting 14112 frames/buffer"},
        {"native_or_dop", "Requesting 7056 frames/buffer"},
    };
    for (const auto& c : cases) {
        capture.clear();
        std::string config = R"({"type": "alsa", "device": "simcard:1,0", "dsd_mode": ")";
        config.append(c.mode).append("\", ").append(formatsJson).append("}");
        ASSERT_EQ(create(config), ZC__STATUS_SUCCESS);
        EXPECT_EQ(setup(dsd128).status, ZC__STATUS_SUCCESS) << c.mode;
        EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, c.trace)) << c.mode;
        ZC__status_ignore(output->force_teardown(output, nullptr)); // each case on its own
        TESK__alsa_mso_output_plugin_delete(output);
        output = nullptr;
    }
}

// Start times on the writer's clock, whose passes fall on whole periods
// (20 ms at 48000 Hz: 960 frames of 8 bytes on the card).
TEST_F(AlsaOutputTest, PlaybackStartsAtItsTimeToTheFrame)
{
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    const int64_t period = 20000000;
    // Not zero, so that a mix-up of stream positions and frame indices would show: frame i lies at
    // position 100000 + i.
    const int64_t startSample = 100000;
    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &kPcm48k, 96000, &stream), ZC__STATUS_SUCCESS);
    // Frame i holds the 24-bit value i + 1 in both channels.
    std::vector<uint8_t> data(size_t{48000} * 6);
    for (int i = 0; i < 48000; ++i) {
        for (int c = 0; c < 2; ++c) {
            // Starting at 1 keeps the first frame apart from silence, and the value tells which
            // frame was played. Its three low bytes are copied, which relies on a little-endian
            // machine.
            uint32_t v = static_cast<uint32_t>(i + 1);
            std::memcpy(&data[static_cast<size_t>(i) * 6 + static_cast<size_t>(c) * 3], &v, 3);
        }
    }
    ASSERT_EQ(TESK__stream_write(stream, startSample, 1.0, 0.0, data.data(), 48000), ZC__STATUS_SUCCESS);

    struct Case {
        int64_t offset; // from a period boundary
        bool past;
    };
    // 5 ms after a boundary is 240 frames into a period, so silence fills the first 240. A start
    // 5.01 ms before a boundary has missed 240.48 frames by then, and playback must join at frame
    // 240, the fraction dropped.
    for (const Case c : {Case{5000000, false}, Case{-5010000, true}}) {
        auto report = setup(kPcm48k);
        ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
        int64_t now = 0;
        ASSERT_EQ(output->get_local_time(output, report.token, &now), ZC__STATUS_SUCCESS);
        // The division rounds down to the last boundary. The future start lies 80 to 100 ms ahead
        // before its offset, leaving time for the call; the past one lies 40 to 60 ms back.
        int64_t boundary = c.past ? (now / period - 2) * period : (now / period + 5) * period;
        ASSERT_EQ(output->start(output, report.token, boundary + c.offset, startSample, stream), ZC__STATUS_SUCCESS);
        // The first frame that is not silence, once it is in the capture.
        size_t first = std::string::npos;
        std::string bytes;
        for (int i = 0; i < 100 && first == std::string::npos; ++i) {
            std::this_thread::sleep_for(20ms);
            bytes = captured();
            first = bytes.find_first_not_of('\0');
        }
        ASSERT_NE(first, std::string::npos);
        // The lowest byte of a widened sample is zero, so the byte found lies inside the frame,
        // not at its start; the division takes it back to the frame.
        size_t frame = first / 8;
        uint32_t value = 0;
        std::memcpy(&value, &bytes[frame * 8 + 1], 3); // S32_LE: the sample in the top three bytes
        if (!c.past) {
            EXPECT_EQ(frame % 960, 240u);
            EXPECT_EQ(value, 1u);
        } else {
            EXPECT_EQ(frame % 960, 0u);
            // How many whole periods had passed before the writer joined is not fixed, so only the
            // position within a period is compared.
            EXPECT_EQ((value - 1) % 960, 240u) << value;
        }
        ASSERT_EQ(output->stop(output, report.token), ZC__STATUS_SUCCESS);
        ASSERT_EQ(output->teardown(output, report.token), ZC__STATUS_SUCCESS);
    }
    TESK__stream_decref(stream);
}

// The software volume plugin on this output: what the card receives, the
// signal-path element the output reports, and volume changes racing
// setups and teardowns (the output's teardown calls into the volume with
// its lock held, and the volume reports into the output).
TEST_F(AlsaOutputTest, TheSoftwareVolumeScalesAndMutesWhatTheCardReceives)
{
    ASSERT_EQ(create(R"({"type": "alsa", "device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    // The volume is given the device and not the output, so the output has to be registered there
    // before the volume is made.
    TESK__device_set_output_plugin(device, output);
    std::vector<std::string> paths;
    std::mutex pathsLock;
    // Captures nothing, so it converts to a C function pointer; its lock and list come through
    // userdata. Messages without a signal path fall through, since jansson's getters accept NULL
    // and return NULL.
    auto onMessage = [](void* userdata, json_t* message) {
        auto* list = static_cast<std::pair<std::mutex*, std::vector<std::string>*>*>(userdata);
        json_t* volume = json_array_get(json_object_get(message, "signal_path"), 0);
        if (json_is_string(json_object_get(volume, "type"))
            && std::string(json_string_value(json_object_get(volume, "type"))) == "digital_volume") {
            // Sorted keys give the text a fixed order, so that it can be compared whole.
            char* text = json_dumps(volume, JSON_COMPACT | JSON_SORT_KEYS);
            std::lock_guard lock(*list->first);
            list->second->emplace_back(text);
            free(text);
        }
    };
    std::pair<std::mutex*, std::vector<std::string>*> sink {&pathsLock, &paths};
    ASSERT_EQ(output->add_message_listener(output, onMessage, &sink), ZC__STATUS_SUCCESS);
    json_t* config = json_pack("{s:s}", "type", "software");
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    json_decref(config);
    for (const auto& f : formats()) {
        EXPECT_EQ(f.sample_type, TESK__SAMPLE_TYPE_PCM) << "no DSD through the volume";
    }

    TESK__Stream* stream = nullptr;
    ASSERT_EQ(TESK__stream_new(nullptr, nullptr, &kPcm48k, 96000 * 2, &stream), ZC__STATUS_SUCCESS);
    // One eighth of full scale (1048576 of 8388608), so the samples do not clip and stay far above
    // the dither when turned down.
    const int32_t level = 0x100000; // 24-bit
    std::vector<uint8_t> data(size_t {48000} * 6 * 3);
    for (size_t i = 0; i < data.size(); i += 3) {
        std::memcpy(&data[i], &level, 3);
    }
    ASSERT_EQ(TESK__stream_write(stream, 0, 1.0, 0.0, data.data(), 48000 * 3), ZC__STATUS_SUCCESS);

    struct Case {
        double db;
        bool mute;
        double gain;
    };
    // At -10 dB the gain is about 0.316 and the samples come out near 331589. The second case has
    // full volume, so only the mute can silence it.
    for (const Case c : {Case {-10, false, std::pow(10.0, -10.0 / 20)}, Case {0, true, 0.0}}) {
        ASSERT_EQ(volume->set_volume(volume, c.db), ZC__STATUS_SUCCESS);
        ASSERT_EQ(volume->set_mute(volume, c.mute), ZC__STATUS_SUCCESS);
        // Starts the capture afresh, so that the samples counted below belong to this case alone.
        std::filesystem::remove(card.capture());
        auto report = setup(kPcm48k);
        ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
        int64_t now = 0;
        ASSERT_EQ(output->get_local_time(output, report.token, &now), ZC__STATUS_SUCCESS);
        ASSERT_EQ(output->start(output, report.token, now + 50000000, 0, stream), ZC__STATUS_SUCCESS);
        // Playback begins 50 ms after the time read above, so about half a second sounds, well
        // within the three seconds written to the stream.
        std::this_thread::sleep_for(600ms);
        ASSERT_EQ(output->teardown(output, report.token), ZC__STATUS_SUCCESS);
        std::string bytes = captured();
        size_t loud = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            int32_t value = 0;
            std::memcpy(&value, &bytes[at], 4); // S32_LE: the 24-bit sample widened
            // Dividing by 256 brings the 32-bit word back to the 24-bit scale. The threshold lies
            // between the dither and the quietest level expected, so the silence around the sound
            // is skipped.
            if (std::abs(value / 256.0) > 1000) { // not silence with its dither
                ++loud;
                EXPECT_NEAR(value / 256.0, level * c.gain, 2.0) << c.db;
            }
        }
        // Without this an empty or silent capture would pass the unmuted case, as the comparison
        // above would never run.
        EXPECT_EQ(loud > 0, !c.mute) << c.db;
    }
    ASSERT_EQ(volume->set_mute(volume, false), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_volume(volume, -1), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_volume(volume, 0), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_mute(volume, true), ZC__STATUS_SUCCESS);
    {
        std::lock_guard lock(pathsLock);
        ASSERT_GE(paths.size(), 3u);
        // Only the last three of the reports matter, from -1 dB, 0 dB and the mute. At 0 dB the
        // element is a lossless passthrough, and it stays so when muted.
        const std::vector<std::string> last(paths.end() - 3, paths.end());
        EXPECT_EQ(last[0], R"({"gain":-1.0,"is_muted":false,"is_passthrough":false,"quality":"high","type":"digital_volume"})");
        EXPECT_EQ(last[1], R"({"gain":0.0,"is_muted":false,"is_passthrough":true,"quality":"lossless","type":"digital_volume"})");
        EXPECT_EQ(last[2], R"({"gain":0.0,"is_muted":true,"is_passthrough":true,"quality":"lossless","type":"digital_volume"})");
    }

    // One session changes the volume while another sets up and tears down.
    std::atomic<bool> done {false};
    std::thread changes([&] {
        for (int i = 0; i < 1000; ++i) {
            // Runs from 0 down to -39 dB and over again, so nearly every call is a real change
            // that gets reported to the output.
            ZC__status_ignore(volume->set_volume(volume, -(i % 40)));
        }
        done = true;
    });
    for (int i = 0; i < 50; ++i) {
        auto report = setup(kPcm48k);
        ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
        ASSERT_EQ(output->teardown(output, report.token), ZC__STATUS_SUCCESS);
    }
    changes.join();
    EXPECT_TRUE(done);
    // The sink points at locals of this test, so the listener has to go before they do.
    ASSERT_EQ(output->remove_message_listener(output, onMessage, &sink), ZC__STATUS_SUCCESS);
    ZC__status_ignore(output->force_teardown(output, nullptr)); // before the volume goes
    TESK__software_volume_plugin_delete(volume);
    TESK__stream_decref(stream);
}

TEST(AlsaPackTest, DeviceFormatsTakeTheSamplesTopBytes)
{
    struct Case {
        snd_pcm_format_t format;
        int bits;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Samples come in little-endian and are aligned at the top. 0x332211 to S16 drops the low
    // 0x11; 16-bit 0xBBAA to 24 bits gains a zero byte below. The spare byte of S24_LE stays zero
    // even for that negative sample. As a float 0x332211 is divided by 2^23, about 0.39948, which
    // is 0x3ECC8844.
    const Case cases[] = {
        {SND_PCM_FORMAT_S32_LE, 24, {0x11, 0x22, 0x33}, {0x00, 0x11, 0x22, 0x33}},
        {SND_PCM_FORMAT_S32_BE, 24, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11, 0x00}},
        {SND_PCM_FORMAT_S24_3LE, 24, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {SND_PCM_FORMAT_S24_LE, 24, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33, 0x00}},
        {SND_PCM_FORMAT_S24_BE, 24, {0x11, 0x22, 0x33}, {0x00, 0x33, 0x22, 0x11}},
        {SND_PCM_FORMAT_S24_3BE, 24, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
        {SND_PCM_FORMAT_S16_LE, 24, {0x11, 0x22, 0x33}, {0x22, 0x33}},
        {SND_PCM_FORMAT_FLOAT_LE, 24, {0x11, 0x22, 0x33}, {0x44, 0x88, 0xCC, 0x3E}},
        {SND_PCM_FORMAT_FLOAT_BE, 24, {0x11, 0x22, 0x33}, {0x3E, 0xCC, 0x88, 0x44}},
        {SND_PCM_FORMAT_S24_LE, 16, {0xAA, 0xBB}, {0x00, 0xAA, 0xBB, 0x00}},
        {SND_PCM_FORMAT_S24_3BE, 16, {0xAA, 0xBB}, {0xBB, 0xAA, 0x00}},
        {SND_PCM_FORMAT_S32_BE, 32, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
        {SND_PCM_FORMAT_S16_BE, 32, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03}},
        // Native DSD: four bytes of one channel, the earliest most significant.
        {SND_PCM_FORMAT_DSD_U32_LE, 1, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
        {SND_PCM_FORMAT_DSD_U32_BE, 1, {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}},
        {SND_PCM_FORMAT_DSD_U16_LE, 1, {0x01, 0x02}, {0x02, 0x01}},
    };
    for (const auto& c : cases) {
        // Filled with a value other than zero, so that a padding byte the function fails to write
        // shows up.
        std::vector<uint8_t> out(c.out.size(), 0xEE);
        TESK__alsa_pack_hw_samples(c.format, 1, c.bits, 1, c.in.data(), out.data(), 1);
        EXPECT_EQ(out, c.out) << snd_pcm_format_name(c.format) << " from " << c.bits;
    }
    // Stereo on a four-channel device: channels 3 and 4 are silent.
    const uint8_t stereo[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // One frame of four channels with 4 bytes each; the last eight bytes have to be written as
    // zero, not left alone.
    std::vector<uint8_t> out(16, 0xEE);
    TESK__alsa_pack_hw_samples(SND_PCM_FORMAT_S32_LE, 4, 24, 2, stereo, out.data(), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
