// The dummy, incremental, software and null volumes through their plugin
// interface. The software volume meets the output interface as the
// device's output: a null output for construction, and a recording output
// that keeps the stage and the signal-path reports and locks as real
// outputs do (its lock around the report and around the stage's teardown).
#include "log_capture.h"
#include "tesk/tesk_device.h"
#include "tesk/tesk_dsp.h"
#include "tesk_generic_volume.h"
#include "tesk_sink_output.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An output that records what the software volume hands it.
struct RecordingOutput {
    // First member, because the slots below cast the interface pointer back to the whole record.
    // The braces zero it, so a slot that the constructor does not fill stays NULL.
    TESK__OutputPlugin plugin {};
    std::mutex lock;
    TESK__OutputSoftwareVolume* stage = nullptr;
    std::vector<std::string> paths;
    ZC__Status refusal = ZC__STATUS_SUCCESS;

    RecordingOutput()
    {
        // The lambdas capture nothing, which lets them become plain C function pointers; they
        // reach the record through self alone.
        plugin.set_software_volume = [](TESK__OutputPlugin* self, TESK__OutputSoftwareVolume* volume) {
            auto* output = reinterpret_cast<RecordingOutput*>(self);
            std::lock_guard guard(output->lock);
            // Stored even when the call is then refused, so a test may use the stage only after
            // the plugin's constructor has succeeded.
            output->stage = volume;
            return output->refusal;
        };
        plugin.set_software_volume_signal_path = [](TESK__OutputPlugin* self, json_t* path) {
            auto* output = reinterpret_cast<RecordingOutput*>(self);
            // Compact output has no spaces, so the tests can compare whole strings. The text is
            // allocated by jansson and freed here once paths holds its copy; path itself is only
            // read.
            char* text = json_dumps(path, JSON_COMPACT);
            std::lock_guard guard(output->lock);
            output->paths.emplace_back(text);
            free(text);
            return ZC__STATUS_SUCCESS;
        };
    }
    // As an output's teardown: its lock held around the stage's teardown.
    void teardown()
    {
        std::lock_guard guard(lock);
        // Needs a stage, so it may be called only after a software volume has been constructed on
        // this output. The status is dropped because the tests that use this look at locking, not
        // at the result.
        ZC__status_ignore(stage->teardown(stage->userdata));
    }
    std::string lastPath()
    {
        std::lock_guard guard(lock);
        // The result is a copy made while the lock is held, so it stays valid when another report
        // makes the vector grow.
        return paths.empty() ? "" : paths.back();
    }
};

// Gives each test a new device that logs into capture, a small configuration and an empty list of
// received states. A test deletes its plugins itself before TearDown, because they log through the
// device's log.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
        // Has no "max_attenuation", so a software volume built from it gets the default of -80 dB
        // unless the test adds the key first.
        config = json_pack("{s:s}", "type", "test");
    }
    void TearDown() override
    {
        // Drops just the fixture's reference; a plugin's info holds another one for as long as the
        // plugin lives.
        json_decref(config);
        TESK__device_delete(device);
    }

    static void onState(void* self, const TESK__VolumeState* state)
    {
        // Copies the state, since the pointer is the caller's. Listeners run on the thread that
        // made the change, so a test can read states right after a set call without locking.
        static_cast<VolumeTest*>(self)->states.push_back(*state);
    }

    bool logged(TESK__LogLevel level, const std::string& text)
    {
        // Compares whole messages and searches all that were captured at this level, so a match
        // tells that the line was logged at some time, not when or by which call.
        for (const auto& line : capture.messages(level)) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    json_t* config = nullptr;
    std::vector<TESK__VolumeState> states;
};

TEST_F(VolumeTest, DummyKeepsANumberAndCallsListenersOnRealChangesOnly)
{
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__dummy_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    TESK__VolumeState state {};
    ASSERT_EQ(volume->get_state(volume, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(state.volume_type, TESK__VOLUME_TYPE_NUMBER);
    EXPECT_EQ(state.min_volume, 0);
    EXPECT_EQ(state.max_volume, 100);
    // The dummy starts at its maximum, which is why setting 100 below is no change and must not
    // reach the listener.
    EXPECT_EQ(state.volume_value, 100);
    EXPECT_FALSE(state.mute_value);
    ASSERT_EQ(volume->add_state_listener(volume, onState, this), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_volume(volume, 100), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(states.empty());
    ASSERT_EQ(volume->set_volume(volume, 42.5), ZC__STATUS_SUCCESS);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].volume_value, 42.5);
    // The state keeps 42.5 while the log shows the number cut toward zero, as
    // TESK__volume_base_whole does it.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/dummy] volume => 42"));
    // The flag is already false, so this call adds nothing; the second state counted below comes
    // from the call with true.
    ASSERT_EQ(volume->set_mute(volume, false), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_mute(volume, true), ZC__STATUS_SUCCESS);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[1].mute_value);
    json_t* info = nullptr;
    ASSERT_EQ(volume->get_info(volume, &info), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(json_equal(json_object_get(info, "config"), config));
    // get_info returned a new reference, which is released here.
    json_decref(info);
    TESK__dummy_volume_plugin_delete(volume);
}

// NaN is no volume: the dummy and the software volume refuse it and change
// nothing. Values past the int range are held at its ends where a whole
// number is made of them: the dummy's log, the software volume's dB.
TEST_F(VolumeTest, NanIsRefusedAndHugeValuesStopAtTheIntEnds)
{
    // Declared before the plugins are made and alive until the end of the test, because the
    // software volume reports its signal path to it.
    RecordingOutput output;
    TESK__device_set_output_plugin(device, &output.plugin);
    TESK__VolumePlugin* dummy = nullptr;
    TESK__VolumePlugin* software = nullptr;
    ASSERT_EQ(TESK__dummy_volume_plugin_new(nullptr, device, config, &dummy), ZC__STATUS_SUCCESS);
    ASSERT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &software), ZC__STATUS_SUCCESS);
    struct Case {
        TESK__VolumePlugin* volume;
        double value;
        ZC__Status status;
        double reported;
        // Also sets the expected number of listener calls: a case with a log line is a real change
        // and gives one call, a case without gives none.
        const char* log; // nullptr: none
    };
    // The cases run in order on the same two plugins, so each starts from what the one before
    // left. The NaN cases come first for their plugin and therefore report the initial values, 100
    // and 0. The dummy stores the double as it is, even outside 0..100, and limits just the logged
    // number; the software volume reports the limited whole number itself, so -1e308 becomes
    // -2147483648.
    const Case cases[] = {
        {dummy, NAN, ZC__STATUS_INVALID_ARGUMENT, 100, nullptr},
        {dummy, 1e308, ZC__STATUS_SUCCESS, 1e308, "[volume/dummy] volume => 2147483647"},
        {dummy, -INFINITY, ZC__STATUS_SUCCESS, -INFINITY, "[volume/dummy] volume => -2147483648"},
        {software, NAN, ZC__STATUS_INVALID_ARGUMENT, 0, nullptr},
        {software, -1e308, ZC__STATUS_SUCCESS, -2147483648.0, "[volume/software] volume => -2147483648"},
        {software, INFINITY, ZC__STATUS_SUCCESS, 2147483647.0, "[volume/software] volume => 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        // Added and removed within one round, so that the next case on the same plugin does not
        // find the listener still registered.
        ASSERT_EQ(c.volume->add_state_listener(c.volume, onState, this), ZC__STATUS_SUCCESS);
        states.clear();
        EXPECT_EQ(c.volume->set_volume(c.volume, c.value), c.status);
        EXPECT_EQ(states.size(), c.log != nullptr ? 1u : 0u);
        TESK__VolumeState state {};
        ASSERT_EQ(c.volume->get_state(c.volume, &state), ZC__STATUS_SUCCESS);
        // An exact comparison works here: infinities equal themselves, and NaN is never stored.
        EXPECT_EQ(state.volume_value, c.reported);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, c.log));
        }
        ASSERT_EQ(c.volume->remove_state_listener(c.volume, onState, this), ZC__STATUS_SUCCESS);
    }
    TESK__software_volume_plugin_delete(software);
    TESK__dummy_volume_plugin_delete(dummy);
}

TEST_F(VolumeTest, IncrementalAndNullOnlyDeclareWhatTheyOffer)
{
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__incremental_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    // An empty slot is how this plugin says that it has no absolute volume, so callers must test
    // the slot before calling it. The null plugin below differs: its slots are filled and answer
    // ZC__STATUS_NOT_SUPPORTED.
    EXPECT_EQ(volume->set_volume, nullptr);
    EXPECT_EQ(volume->increment_volume(volume, TESK__VOLUME_INCREMENT_UP), ZC__STATUS_SUCCESS);
    // 2 is neither up nor down. The plugin logs an error for it but still returns success.
    EXPECT_EQ(volume->increment_volume(volume, static_cast<TESK__VolumeIncrement>(2)), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/incremental] Volume Up"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "[volume/incremental] unknown volume increment: 2"));
    EXPECT_EQ(volume->toggle_mute(volume), ZC__STATUS_SUCCESS);
    TESK__VolumeState state {};
    ASSERT_EQ(volume->get_state(volume, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(state.volume_type, TESK__VOLUME_TYPE_INCREMENTAL);
    TESK__incremental_volume_plugin_delete(volume);

    ASSERT_EQ(TESK__null_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    EXPECT_EQ(volume->set_volume(volume, 10), ZC__STATUS_NOT_SUPPORTED);
    EXPECT_EQ(volume->set_mute(volume, true), ZC__STATUS_NOT_SUPPORTED);
    EXPECT_EQ(volume->add_state_listener(volume, onState, this), ZC__STATUS_SUCCESS);
    // A value other than the expected one is put in first, so that TESK__VOLUME_TYPE_NONE below
    // can only have been written by get_state.
    state.volume_type = TESK__VOLUME_TYPE_DB;
    ASSERT_EQ(volume->get_state(volume, &state), ZC__STATUS_SUCCESS);
    EXPECT_EQ(state.volume_type, TESK__VOLUME_TYPE_NONE);
    TESK__null_volume_plugin_delete(volume);
}

TEST_F(VolumeTest, SoftwareNeedsAnOutputThatTakesItsStage)
{
    TESK__VolumePlugin* volume = nullptr;
    // The device has no output yet. The failing constructors in this test leave no plugin behind,
    // so there is nothing to delete after them.
    EXPECT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume),
        TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_FOUND);
    RecordingOutput output;
    // The output is present but lacks the slot that takes the stage, which must give a different
    // status from having no output at all.
    output.plugin.set_software_volume = nullptr;
    TESK__device_set_output_plugin(device, &output.plugin);
    EXPECT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume),
        TESK__VOLUME_PLUGIN_STATUS_OUTPUT_PLUGIN_NOT_SUPPORTED);
    RecordingOutput refusing;
    // The output's own status has to come back unchanged from the constructor, and its name has to
    // appear in the log.
    refusing.refusal = ZC__STATUS_UNEXPECTED_ERROR;
    TESK__device_set_output_plugin(device, &refusing.plugin);
    EXPECT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_UNEXPECTED_ERROR);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR,
        "[volume/software] failed to set_software_volume on output plugin: ZC__STATUS_UNEXPECTED_ERROR"));

    TESK__OutputPlugin* null_output = nullptr;
    ASSERT_EQ(TESK__null_output_plugin_new(nullptr, device, config, &null_output), ZC__STATUS_SUCCESS);
    TESK__device_set_output_plugin(device, null_output);
    ASSERT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_volume(volume, -3), ZC__STATUS_SUCCESS); // no signal-path slot to report to
    json_t* info = nullptr;
    ASSERT_EQ(volume->get_info(volume, &info), ZC__STATUS_SUCCESS);
    // The common base packs only "config" into the info; these two fields are the software
    // plugin's own.
    EXPECT_TRUE(json_is_true(json_object_get(info, "requires_external_persistence")));
    EXPECT_TRUE(json_is_false(json_object_get(info, "supports_dsd")));
    json_decref(info);
    TESK__software_volume_plugin_delete(volume);
    TESK__null_output_plugin_delete(null_output);
}

TEST_F(VolumeTest, SoftwareScalesMutesAndReportsItsSignalPathElement)
{
    RecordingOutput output;
    TESK__device_set_output_plugin(device, &output.plugin);
    // Must be set before the constructor runs; it replaces the default of -80 and comes back below
    // as min_volume and db_min_volume. The object takes over the new integer's reference.
    json_object_set_new(config, "max_attenuation", json_integer(-60));
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    TESK__OutputSoftwareVolume* stage = output.stage;
    ASSERT_NE(stage, nullptr);

    struct FormatCase {
        TESK__StreamFormat format;
        ZC__Status expected;
    };
    // PCM with 16, 24 and 32 bits is taken; 8-bit PCM and 1-bit DSD are not. Later steps pick
    // entries by index (0 for 16 bits, 1 for 24 bits, 4 for DSD), so the order matters.
    const FormatCase formats[] = {
        {{TESK__SAMPLE_TYPE_PCM, 48000, 16, 2, TESK__SAMPLE_SUBTYPE_NONE, 0}, ZC__STATUS_SUCCESS},
        {{TESK__SAMPLE_TYPE_PCM, 48000, 24, 2, TESK__SAMPLE_SUBTYPE_NONE, 0}, ZC__STATUS_SUCCESS},
        {{TESK__SAMPLE_TYPE_PCM, 48000, 32, 2, TESK__SAMPLE_SUBTYPE_NONE, 0}, ZC__STATUS_SUCCESS},
        {{TESK__SAMPLE_TYPE_PCM, 48000, 8, 2, TESK__SAMPLE_SUBTYPE_NONE, 0}, TESK__VOLUME_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED},
        {{TESK__SAMPLE_TYPE_DSD, 2822400, 1, 2, TESK__SAMPLE_SUBTYPE_NONE, 0},
            TESK__VOLUME_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED},
    };
    for (const auto& c : formats) {
        EXPECT_EQ(stage->supports_format(stage->userdata, &c.format), c.expected) << c.format.bits_per_sample;
    }

    const TESK__StreamFormat format16 = formats[0].format;
    // Starts at -1 so that the 0 expected below must have been written by setup.
    int delay = -1;
    ASSERT_EQ(stage->setup(stage->userdata, &format16, &delay), ZC__STATUS_SUCCESS);
    EXPECT_EQ(delay, 0);
    // At 0 dB and not muted the element reads as lossless and passthrough; any real attenuation
    // turns it into "high" and not passthrough, as the next report shows.
    EXPECT_EQ(output.lastPath(),
        R"([{"type":"digital_volume","gain":0.0,"is_muted":false,"quality":"lossless","is_passthrough":true}])");

    ASSERT_EQ(volume->add_state_listener(volume, onState, this), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_volume(volume, -10.9), ZC__STATUS_SUCCESS);
    ASSERT_EQ(states.size(), 1u);
    // -10.9 is cut toward zero, so the volume becomes -10 and not -11.
    EXPECT_EQ(states[0].volume_value, -10);
    EXPECT_EQ(states[0].volume_type, TESK__VOLUME_TYPE_DB);
    EXPECT_EQ(states[0].min_volume, -60);
    EXPECT_EQ(states[0].db_min_volume, -60);
    EXPECT_EQ(states[0].volume_step, 1.0);
    EXPECT_EQ(output.lastPath(),
        R"([{"type":"digital_volume","gain":-10.0,"is_muted":false,"quality":"high","is_passthrough":false}])");

    // Full-scale values, as the writer hands them; 1 unit of dither.
    std::vector<int16_t> samples(200, 20000);
    ASSERT_EQ(stage->process(stage->userdata, 0.0, reinterpret_cast<uint8_t*>(samples.data()), 100),
        ZC__STATUS_SUCCESS);
    for (int16_t value : samples) {
        // -10 dB is a factor of about 0.316, so 20000 becomes about 6325. The tolerance of 2
        // leaves room for dither and rounding.
        EXPECT_NEAR(value, 20000 * std::pow(10.0, -10.0 / 20), 2.0);
    }
    // process works in place, so the buffer is filled again before each run; otherwise the
    // attenuations would add up.
    samples.assign(200, 20000);
    ASSERT_EQ(stage->process(stage->userdata, -3.0, reinterpret_cast<uint8_t*>(samples.data()), 100),
        ZC__STATUS_SUCCESS);
    // The gain passed to process adds to the volume in dB: -3 and -10 make -13, a factor of about
    // 0.224, and 20000 becomes about 4477.
    EXPECT_NEAR(samples[7], 20000 * std::pow(10.0, -13.0 / 20), 2.0);

    // 5 is accepted as a volume and counts as a change for the listener, but the stage holds the
    // gain at 0 dB, so the samples stay near 20000.
    ASSERT_EQ(volume->set_volume(volume, 5), ZC__STATUS_SUCCESS);
    samples.assign(200, 20000);
    ASSERT_EQ(stage->process(stage->userdata, 0.0, reinterpret_cast<uint8_t*>(samples.data()), 100),
        ZC__STATUS_SUCCESS);
    EXPECT_NEAR(samples[3], 20000, 2.0) << "never an amplification";

    ASSERT_EQ(volume->set_volume(volume, 0), ZC__STATUS_SUCCESS);
    ASSERT_EQ(volume->set_mute(volume, true), ZC__STATUS_SUCCESS);
    // Muting changes only is_muted here: gain, quality and passthrough still describe the 0 dB
    // volume.
    EXPECT_EQ(output.lastPath(),
        R"([{"type":"digital_volume","gain":0.0,"is_muted":true,"quality":"lossless","is_passthrough":true}])");
    const TESK__StreamFormat format24 = formats[1].format;
    // The stage is set up again for another format without a teardown in between, and the delay
    // pointer may be NULL.
    ASSERT_EQ(stage->setup(stage->userdata, &format24, nullptr), ZC__STATUS_SUCCESS);
    // 100 frames of two channels at 3 bytes are 600 bytes. The extra one is a guard that must keep
    // its 0x55, which shows that process does not write past the frames it was given.
    std::vector<uint8_t> bytes(601, 0x55);
    ASSERT_EQ(stage->process(stage->userdata, 0.0, bytes.data(), 100), ZC__STATUS_SUCCESS);
    // Muted output is exactly zero in every byte, so no dither is added to it.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 600);
    EXPECT_EQ(bytes[600], 0x55);
    // setup refuses by itself a format that supports_format refuses, so it does not rely on having
    // been asked first.
    EXPECT_EQ(stage->setup(stage->userdata, &formats[4].format, nullptr), TESK__VOLUME_PLUGIN_STATUS_FORMAT_NOT_SUPPORTED);
    // The four real changes are the volumes -10, 5 and 0 and the mute; setup and process do not
    // call the listener.
    EXPECT_EQ(states.size(), 4u);
    TESK__software_volume_plugin_delete(volume);
}

// The output holds its lock around the stage's teardown, and takes it for
// the signal-path report: reporting with the volume's lock held would
// deadlock these two threads.
TEST_F(VolumeTest, SoftwareReportsWithoutItsLockSoThatAnOutputTeardownCannotDeadlockIt)
{
    RecordingOutput output;
    TESK__device_set_output_plugin(device, &output.plugin);
    TESK__VolumePlugin* volume = nullptr;
    ASSERT_EQ(TESK__software_volume_plugin_new(nullptr, device, config, &volume), ZC__STATUS_SUCCESS);
    std::atomic<bool> done {false};
    std::thread teardowns([&] {
        while (!done) {
            // Runs over and over without a setup in between, so the stage's teardown must bear
            // being repeated.
            output.teardown();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Volumes run from 0 to -49 and the mute flag is set in every third round, so nearly every
        // round makes the plugin report to the output while the other thread takes and releases
        // the output's lock.
        ASSERT_EQ(volume->set_volume(volume, -(i % 50)), ZC__STATUS_SUCCESS);
        ASSERT_EQ(volume->set_mute(volume, i % 3 == 0), ZC__STATUS_SUCCESS);
    }
    // Must come before the join, since the other thread loops until it sees the flag. The join in
    // turn must come before the delete, because that thread still calls into the volume's stage.
    done = true;
    teardowns.join();
    // The last round has i = 1999: 1999 % 50 is 49, so the volume is -49, and 1999 % 3 is 1, so it
    // is not muted. Round 1998 had muted it, so the final report comes from the last set_mute.
    EXPECT_EQ(output.lastPath(),
        R"([{"type":"digital_volume","gain":-49.0,"is_muted":false,"quality":"high","is_passthrough":false}])")
        << "the last report tells the last state";
    TESK__software_volume_plugin_delete(volume);
}

} // namespace
