// The null and capture outputs through their plugin interface: the format
// lists and their errors, the setup report from the writer, the clock, the
// lost report, and the capture's WAV files byte by byte.
#include "log_capture.h"
#include "tesk/tesk_device.h"
#include "tesk_sink_output.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr TESK__StreamFormat pcm(int rate, int bits, int channels)
{
    return {TESK__SAMPLE_TYPE_PCM, rate, bits, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}
// The bit depth is fixed at 1, so a caller gives the bit rate of one channel and the channel count
// only.
constexpr TESK__StreamFormat dsd(int rate, int channels)
{
    return {TESK__SAMPLE_TYPE_DSD, rate, 1, channels, TESK__SAMPLE_SUBTYPE_NONE, 0};
}

using Constructor = ZC__Status (*)(ZC__Allocator*, TESK__Device*, json_t*, TESK__OutputPlugin**);
using Destructor = void (*)(TESK__OutputPlugin*);

// Everything the callbacks touch (setups, losses, setupBegan) is guarded by mutex, because a
// successful setup reports from the output's writer thread. The working directory is changed for
// the whole process, since the capture output writes there; tests of this fixture therefore must
// not run in parallel within one process.
class SinkOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/tesk_sink_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous = fs::current_path();
        fs::current_path(dir);
    }

    void TearDown() override
    {
        // The output goes first: it was built on the device, and a capture may still be writing
        // into the directory that is removed below.
        drop();
        TESK__device_delete(device);
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    void create(Constructor constructor, Destructor destructor, const char* config)
    {
        // Any earlier output is torn down and deleted first, which lets a test call this
        // repeatedly in a loop.
        drop();
        json_t* json = json_loads(config, 0, nullptr);
        ASSERT_NE(json, nullptr) << config;
        ASSERT_EQ(constructor(nullptr, device, json, &output), ZC__STATUS_SUCCESS);
        // The output holds its own reference to the configuration, so the one from json_loads is
        // given up here.
        json_decref(json);
        destroy = destructor;
    }
    void createNull(const char* config = "{}")
    {
        create(TESK__null_output_plugin_new, TESK__null_output_plugin_delete, config);
    }
    void createCapture(const char* config = "{}")
    {
        create(TESK__capture_output_plugin_new, TESK__capture_output_plugin_delete, config);
    }

    void drop()
    {
        if (output != nullptr) {
            // Deleting requires a teardown first. The status is ignored because a test may have
            // torn the output down already or never set it up successfully.
            ZC__status_ignore(output->force_teardown(output, nullptr)); // whatever still plays
            destroy(output);
            output = nullptr;
        }
    }

    std::vector<TESK__StreamFormat> formats(ZC__Status expected = ZC__STATUS_SUCCESS)
    {
        // If a failing call leaves these untouched, the range below is empty and the result is an
        // empty vector.
        size_t count = 0;
        TESK__StreamFormat* list = nullptr;
        EXPECT_EQ(output->get_supported_formats(output, nullptr, &count, &list), expected);
        std::vector<TESK__StreamFormat> result(list, list + count);
        // The list belongs to the caller. The output was created with a null allocator, so the
        // default one releases it.
        ZC__free(ZC__allocator_default(nullptr), list);
        return result;
    }

    struct Report {
        ZC__Status status;
        int token;
        std::thread::id thread;
        std::chrono::steady_clock::duration after;
    };

    // The thread id and the elapsed time are taken here, inside the callback, so they describe the
    // thread and moment of the report and not those of the waiting test.
    static void onSetup(void* self, ZC__Status status, int token)
    {
        auto* test = static_cast<SinkOutputTest*>(self);
        std::lock_guard lock(test->mutex);
        test->setups.push_back(
            {status, token, std::this_thread::get_id(), std::chrono::steady_clock::now() - test->setupBegan});
        test->changed.notify_all();
    }

    static void onLost(void* self, json_t* reason)
    {
        auto* test = static_cast<SinkOutputTest*>(self);
        // json_dumps returns a malloc'ed string, or null when it cannot serialise the value; null
        // is recorded as the text "null" because a std::string cannot be built from a null
        // pointer.
        char* text = json_dumps(reason, JSON_COMPACT);
        std::lock_guard lock(test->mutex);
        test->losses.emplace_back(text != nullptr ? text : "null");
        free(text);
    }

    // Sets up and waits for the report.
    Report setup(const TESK__StreamFormat& format)
    {
        // The count is taken before the setup call so that a report delivered during the call
        // itself is also seen as new. The wait below then finds its condition true at once, even
        // though the notification has already passed.
        size_t before;
        {
            std::lock_guard lock(mutex);
            before = setups.size();
            setupBegan = std::chrono::steady_clock::now();
        }
        // The mutex must be free here: both callbacks lock it, and one that runs on this thread
        // would deadlock otherwise.
        output->setup(output, &format, onSetup, this, onLost, this);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return setups.size() > before; }));
        // After a timeout the -1 values stand in for a report, which avoids calling back() on a
        // possibly empty vector.
        return setups.size() > before ? setups.back() : Report {-1, -1, {}, {}};
    }

    bool logged(TESK__LogLevel level, const std::string& text)
    {
        for (const auto& line : capture.messages(level)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The time is in nanoseconds. A failed call is recorded as a test failure and normally yields
    // 0, the initial value.
    int64_t localTime(int token)
    {
        int64_t now = 0;
        EXPECT_EQ(output->get_local_time(output, token, &now), ZC__STATUS_SUCCESS);
        return now;
    }

    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__OutputPlugin* output = nullptr;
    Destructor destroy = nullptr;
    fs::path dir;
    fs::path previous;
    // Guards setups, losses and setupBegan; changed is signalled under it after each new setup
    // report.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> setups;
    std::vector<std::string> losses;
    std::chrono::steady_clock::time_point setupBegan;
};

bool operator==(const TESK__StreamFormat& a, const TESK__StreamFormat& b)
{
    return TESK__stream_format_equals(&a, &b);
}

TEST_F(SinkOutputTest, BuiltInFormatLists)
{
    createNull();
    auto list = formats();
    // With one to eight channels this is 24 formats per channel count. The channel count varies
    // slowest: the one-channel PCM entries fill indices 0 to 19 and DSD starts at 20.
    ASSERT_EQ(list.size(), 192u);
    EXPECT_TRUE(list.front() == pcm(44100, 16, 1));
    EXPECT_TRUE(list[19] == pcm(768000, 24, 1));
    EXPECT_TRUE(list[20] == dsd(2822400, 1));
    EXPECT_TRUE(list.back() == dsd(22579200, 8));

    createCapture();
    list = formats();
    // Two bit depths times two channel counts leaves eight sample rates, 8 * 2 * 2 = 32.
    ASSERT_EQ(list.size(), 32u);
    EXPECT_TRUE(list.front() == pcm(44100, 16, 1));
    EXPECT_TRUE(list.back() == pcm(384000, 24, 2));
    for (const auto& format : list) {
        EXPECT_EQ(format.sample_type, TESK__SAMPLE_TYPE_PCM);
    }
}

TEST_F(SinkOutputTest, MalformedConfiguredFormatsFailEverySetup)
{
    struct Case {
        const char* config;
        const char* error;
    };
    // Each entry stops the parser at a different check. A type that is not a string is reported as
    // '(null)', and the entry with both sample_rate and bits_per_sample at 0 shows that the rate
    // is rejected first.
    const Case cases[] = {
        {R"({"supported_formats": {}})",
            "[output/null] config was missing required array element 'supported_formats'"},
        {R"({"supported_formats": [{"sample_rate": 48000, "bits_per_sample": 24, "channels": 2}]})",
            "[output/null] while parsing supported_formats, missing required field 'sample_type'"},
        {R"({"supported_formats": [{"sample_type": "pcm", "sample_rate": 48000, "channels": 2}]})",
            "[output/null] while parsing supported_formats, missing required field 'bits_per_sample'"},
        {R"({"supported_formats": [{"sample_type": "mp3", "sample_rate": 1, "bits_per_sample": 1, "channels": 1}]})",
            "[output/null] while parsing supported_formats, got invalid sample type 'mp3'"},
        {R"({"supported_formats": [{"sample_type": 1, "sample_rate": 1, "bits_per_sample": 1, "channels": 1}]})",
            "[output/null] while parsing supported_formats, got invalid sample type '(null)'"},
        {R"({"supported_formats": [{"sample_type": "pcm", "sample_rate": 0, "bits_per_sample": 0, "channels": 1}]})",
            "[output/null] while parsing supported_formats, got invalid sample_rate"},
        {R"({"supported_formats": [{"sample_type": "dsd", "sample_rate": 1, "bits_per_sample": 1, "channels": 0}]})",
            "[output/null] while parsing supported_formats, got invalid channels"},
    };
    for (const auto& c : cases) {
        createNull(c.config);
        // Cleared after construction, so the expected error has to be logged by the format query
        // itself and not by an earlier case.
        capture.clear();
        formats(TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG);
        EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, c.error)) << c.config;
        // The format is a plausible one, and the status must still be INVALID_CONFIG, not
        // FORMAT_NOT_SUPPORTED: a broken list is kept apart from a list without a match.
        auto report = setup(pcm(48000, 24, 2));
        EXPECT_EQ(report.status, TESK__OUTPUT_PLUGIN_STATUS_INVALID_CONFIG) << c.config;
    }
}

TEST_F(SinkOutputTest, AnUnlistedFormatFailsWithTheSetupsTokenAndStaysIdle)
{
    // The second list is empty but well formed, so it counts as a valid configuration that
    // supports nothing.
    const char* const configs[] = {
        R"({"supported_formats": [{"sample_type": "pcm", "sample_rate": 48000, "bits_per_sample": 24, "channels": 2}]})",
        R"({"supported_formats": []})",
    };
    for (const char* config : configs) {
        createNull(config);
        auto report = setup(pcm(44100, 16, 2));
        EXPECT_EQ(report.status, TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED) << config;
        EXPECT_EQ(report.token, 1) << config;
        int64_t now = 0;
        // INVALID_STATE and not INVALID_TOKEN: after a failed setup its token is still the current
        // one, but there is no running clock to read.
        EXPECT_EQ(output->get_local_time(output, report.token, &now), TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE);
    }
    createCapture();
    // Each format breaks one limit of the capture output: the bit depth, the channel count, the
    // sample type and the highest rate. The same output takes all four, so a failed setup must
    // leave it ready for the next.
    for (const auto& format : {pcm(44100, 32, 2), pcm(44100, 16, 3), dsd(2822400, 2), pcm(768000, 16, 1)}) {
        auto report = setup(format);
        EXPECT_EQ(report.status, TESK__OUTPUT_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
    }
}

TEST_F(SinkOutputTest, SuccessComesFromTheWriterAfterTheResyncSilence)
{
    createNull();
    auto report = setup(pcm(48000, 24, 2));
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    EXPECT_EQ(report.token, 2) << "the setup's own token is 1";
    EXPECT_NE(report.thread, std::this_thread::get_id());
    // The second 50 ms pass reports, after one sleep.
    EXPECT_GE(report.after, 40ms);
    EXPECT_LT(report.after, 1s) << "not a fixed wait";
    int64_t now = 0;
    // Success moved the token from 1 to 2, so the setup's own token is stale by now.
    EXPECT_EQ(output->get_local_time(output, 1, &now), TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN);
    EXPECT_EQ(output->get_output_delay(output, report.token, &now), ZC__STATUS_SUCCESS);
    EXPECT_EQ(now, 0);
    // The output is set up but no stream was started, so there is nothing to stop.
    EXPECT_EQ(output->stop(output, report.token), TESK__OUTPUT_PLUGIN_STATUS_INVALID_STATE);

    // A second setup reports the first output lost and runs under new tokens.
    auto again = setup(pcm(44100, 16, 2));
    EXPECT_EQ(again.status, ZC__STATUS_SUCCESS);
    // Each successful setup uses two tokens, one for the attempt and one for the running output: 1
    // and 2 before, 3 and 4 now.
    EXPECT_EQ(again.token, 4);
    {
        std::lock_guard lock(mutex);
        // Checked without waiting, so the loss of the first output has to be reported before the
        // second setup reports success.
        EXPECT_EQ(losses, std::vector<std::string> {R"({"reason":"setup"})"});
    }
    EXPECT_EQ(output->teardown(output, report.token), TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN);
    EXPECT_EQ(output->teardown(output, again.token), ZC__STATUS_SUCCESS);
    // A teardown retires the token, unlike a failed setup, which leaves its token current.
    EXPECT_EQ(output->get_local_time(output, again.token, &now), TESK__OUTPUT_PLUGIN_STATUS_INVALID_TOKEN);
    std::lock_guard lock(mutex);
    EXPECT_EQ(losses.size(), 1u) << "a teardown reports no loss";
}

TEST_F(SinkOutputTest, TheClockRunsAtTheConfiguredRate)
{
    for (double rate : {1.0, 2.0}) {
        std::string config = R"({"clock_rate": )" + std::to_string(rate) + "}";
        createNull(config.c_str());
        auto report = setup(pcm(48000, 16, 2));
        ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
        int64_t began = localTime(report.token);
        auto realBegan = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        int64_t local = localTime(report.token) - began;
        auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - realBegan);
        // Both differences are in nanoseconds, so their quotient is the clock rate. Over one
        // second the tolerance of 0.1 allows about 100 ms of local time for buffer steps and
        // scheduling.
        EXPECT_NEAR(static_cast<double>(local) / static_cast<double>(real.count()), rate, 0.1) << config;
    }
}

// A stream of 16-bit stereo whose every value tells its position.
struct PatternStream {
    // A start position other than 0 exposes an output that reads from the beginning of the stream
    // instead of the requested position.
    static constexpr int64_t kFirst = 1000;
    explicit PatternStream(int seconds)
    {
        const auto format = pcm(44100, 16, 2);
        const int capacity = 44100 * (seconds + 1);
        EXPECT_EQ(TESK__stream_new(nullptr, nullptr, &format, capacity, &stream), ZC__STATUS_SUCCESS);
        // The whole stream is written up front in packets of 441 frames, 10 ms each; the capacity
        // has one second to spare.
        for (int64_t at = kFirst; at < kFirst + int64_t {44100} * seconds; at += 441) {
            std::vector<uint8_t> packet(size_t {441} * 4);
            for (int i = 0; i < 441 * 2; ++i) {
                // Positions count frames, while the pattern counts single samples, two per frame.
                // The first sample at frame 1000 has index 2000 and the value 2000 * 7 + 3 =
                // 14003, stored low byte first.
                uint16_t value = value_at(at * 2 + i);
                packet[size_t(i) * 2] = static_cast<uint8_t>(value);
                packet[size_t(i) * 2 + 1] = static_cast<uint8_t>(value >> 8);
            }
            EXPECT_EQ(TESK__stream_write(stream, at, 1.0, 1.0, packet.data(), 441), ZC__STATUS_SUCCESS);
        }
    }
    ~PatternStream() { TESK__stream_decref(stream); }
    // Neighbouring samples differ by 7, so a shift by one sample or swapped channels shows up. The
    // cast wraps modulo 65536, and as 7 is odd the pattern repeats only after 65536 samples, or
    // 32768 frames.
    static uint16_t value_at(int64_t index) { return static_cast<uint16_t>(index * 7 + 3); }

    TESK__Stream* stream = nullptr;
};

uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // The highest byte is taken first and shifted up: 04 03 02 01 gives 0x01020304. The cast
        // keeps bytes above 0x7F from being sign-extended where char is signed.
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

// A file that cannot be opened gives an empty string, which the callers' size assertions catch.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SinkOutputTest, CaptureWritesEachStartsStreamSamplesToANewWavFile)
{
    createCapture();
    auto report = setup(pcm(44100, 16, 2));
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    PatternStream pattern(2);
    int64_t at = localTime(report.token) + 120000000; // ahead, and not on a buffer boundary
    ASSERT_EQ(output->start(output, report.token, at, PatternStream::kFirst, pattern.stream), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(fs::exists("capture_0000.wav")) << "opened at the start";
    std::this_thread::sleep_for(1120ms);
    ASSERT_EQ(output->stop(output, report.token), ZC__STATUS_SUCCESS);

    std::string wav = fileText("capture_0000.wav");
    // The sleep covers 120 ms of lead and about one second of playing: 44100 frames of 4 bytes, or
    // 176400 bytes after the 44-byte header. The two bounds allow 10 percent either way.
    ASSERT_GT(wav.size(), 44u + 4 * 44100 * 9 / 10);
    EXPECT_LT(wav.size(), 44u + 4 * 44100 * 11 / 10);
    // The explicit length is needed because the literal contains zero bytes, where a plain
    // conversion would stop. Bytes 4 to 7 are placeholders for the file size, so the comparison
    // skips them and the size is checked on its own.
    const std::string header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data", 40);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes, and the data size below leaves out the
    // whole 44-byte header.
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 32), header.substr(8, 32));
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    size_t mismatches = 0;
    // Here i counts 16-bit samples, so the file's sample 0 must match pattern index 2000.
    // Mismatches are counted rather than asserted one by one, so that a shifted capture fails once
    // and not for every sample.
    for (size_t i = 0; 44 + i * 2 + 1 < wav.size(); ++i) {
        uint16_t value = static_cast<uint8_t>(wav[44 + i * 2]) | static_cast<uint8_t>(wav[44 + i * 2 + 1]) << 8;
        mismatches += value != PatternStream::value_at(PatternStream::kFirst * 2 + static_cast<int64_t>(i));
    }
    EXPECT_EQ(mismatches, 0u) << "the stream's samples from the start position, without the leading silence";

    // The next start writes the next file; a second stop patches it.
    ASSERT_EQ(output->start(output, report.token, localTime(report.token), PatternStream::kFirst, pattern.stream),
        ZC__STATUS_SUCCESS);
    std::this_thread::sleep_for(200ms);
    // There is no stop before this teardown, and the file is read right after it returns, so the
    // sizes must be final by then.
    ASSERT_EQ(output->teardown(output, report.token), ZC__STATUS_SUCCESS);
    wav = fileText("capture_0001.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44) << "a teardown closes the file too";
}

TEST_F(SinkOutputTest, ACaptureFileThatCannotBeOpenedIsReportedAndPlayingGoesOn)
{
    fs::create_directory("capture_0000.wav"); // fopen of a directory fails, even for root
    createCapture();
    auto report = setup(pcm(44100, 16, 2));
    ASSERT_EQ(report.status, ZC__STATUS_SUCCESS);
    PatternStream pattern(1);
    // The start itself must succeed; the failure to open the file appears in the log alone.
    ASSERT_EQ(output->start(output, report.token, localTime(report.token), PatternStream::kFirst, pattern.stream),
        ZC__STATUS_SUCCESS);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "[capture] cannot open capture_0000.wav"));
    std::this_thread::sleep_for(150ms);
    int64_t now = 0;
    // The clock still answers and the stop below is accepted, which shows that the output is in
    // its playing state without a file.
    EXPECT_EQ(output->get_local_time(output, report.token, &now), ZC__STATUS_SUCCESS);
    EXPECT_EQ(output->stop(output, report.token), ZC__STATUS_SUCCESS);
    ASSERT_EQ(output->start(output, report.token, localTime(report.token), PatternStream::kFirst, pattern.stream),
        ZC__STATUS_SUCCESS);
    // The failed open used up its number: the next start moves on to 0001 instead of trying 0000
    // again.
    EXPECT_TRUE(fs::is_regular_file("capture_0001.wav"));
}

} // namespace
