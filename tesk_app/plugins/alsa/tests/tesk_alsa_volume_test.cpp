// The ALSA mixer volume on the real ALSA library and the simulated card's
// mixer: the scales it reports, what it writes, the element it chooses,
// what it follows when another handle or process turns the control, and a
// failed write. The test reads and turns the card through a mixer handle
// of its own, as another program on the unit would.
#include "Eventually.h"
#include "log_capture.h"
#include "recorder.h"
#include "simcard.h"
#include "tesk/tesk_device.h"
#include "tesk_alsa_volume.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The fixture owns one simulated card, one device and at most one plugin at a time. A test may set
// card.elements, install the card and turn it through CardMixer, and only then call create(). The
// plugin's state changes are collected in reports, while the log it writes through the device goes
// to capture.
class AlsaVolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TESK__device_new(nullptr, capture.log(), &device), ZC__STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // The plugin goes before the device it was created with, and while reports still exists,
        // because its listener holds a pointer to this fixture. The PCM walk is set globally
        // rather than per plugin, so it is put back here to keep one test's fake converter out of
        // the next test.
        TESK__alsa_volume_plugin_delete(volume);
        TESK__alsa_volume_set_pcm_walk(nullptr);
        TESK__device_delete(device);
    }

    // Writes the card's configuration (before the test's first use of the
    // card) and creates the plugin with the "volume" object.
    ZC__Status create(const std::string& config)
    {
        // A test that has already called install() keeps the card as it left it; installing again
        // here would come after its first use of the card.
        if (!installed) {
            card.install();
            installed = true;
        }
        json_t* json = json_loads(config.c_str(), 0, nullptr);
        EXPECT_NE(json, nullptr) << config;
        ZC__Status status = TESK__alsa_volume_plugin_new(nullptr, device, json, &volume);
        json_decref(json);
        if (status == ZC__STATUS_SUCCESS) {
            // The listener is added only on success, when there is a plugin to add it to. It is
            // added after creation, so reports hold only what is announced from then on. The check
            // is an EXPECT because gtest's fatal ASSERT macros need a function returning void.
            EXPECT_EQ(volume->add_state_listener(volume, onState, this), ZC__STATUS_SUCCESS);
        }
        return status;
    }
    // For tests that must turn the card before the plugin exists. Unlike create(), it installs on
    // every call, so a loop can change card.elements and write the new card for each case.
    void install()
    {
        card.install();
        installed = true;
    }

    TESK__VolumeState state()
    {
        TESK__VolumeState out {};
        EXPECT_EQ(volume->get_state(volume, &out), ZC__STATUS_SUCCESS);
        return out;
    }

    // A plain function pointer is what the plugin takes, so the fixture travels as the self
    // argument. The state is copied into the recorder, so the test can read it after the callback
    // has returned.
    static void onState(void* self, const TESK__VolumeState* state)
    {
        static_cast<AlsaVolumeTest*>(self)->reports.push(*state);
    }

    bool logged(TESK__LogLevel level, const std::string& text) const { return capture.count(level, text) > 0; }

    tesktest::SimCard card;
    bool installed = false;
    tesktest::LogCapture capture;
    TESK__Device* device = nullptr;
    TESK__VolumePlugin* volume = nullptr;
    tesktest::Recorder<TESK__VolumeState> reports;
};

// Ranges are in hundredths of a dB, so -10350 is -103.5 dB. The two elements fall on either side
// of the 24 dB limit that decides the scale in number mode: this one is read on a curve, the next
// one linearly. An element with no range has raw steps instead, up to its last field.
const tesktest::MixerElement kWide {"Master", 0, true, true, std::pair {-10350, 0}, 0};
const tesktest::MixerElement kNarrow {"Headphone", 0, true, true, std::pair {-2400, 0}, 0};

TEST_F(AlsaVolumeTest, DbModeReportsTheElementsRangeNarrowedByTheConfiguration)
{
    install();
    // Set before creation, so that the value read back has to come from the card. It lies inside
    // the element's own range but below the db_min of -60 used in the second half.
    tesktest::CardMixer("Master").setDb(-80);
    ASSERT_EQ(create(R"({"device": "simcard:1,0", "mode": "db"})"), ZC__STATUS_SUCCESS);
    TESK__VolumeState s = state();
    EXPECT_EQ(s.volume_type, TESK__VOLUME_TYPE_DB);
    EXPECT_DOUBLE_EQ(s.min_volume, -103.5);
    EXPECT_DOUBLE_EQ(s.db_min_volume, -103.5);
    EXPECT_DOUBLE_EQ(s.max_volume, 0);
    EXPECT_DOUBLE_EQ(s.volume_value, -80);
    EXPECT_DOUBLE_EQ(s.volume_step, 0);
    EXPECT_FALSE(s.mute_value);
    TESK__alsa_volume_plugin_delete(volume);
    // TearDown deletes whatever volume points to, even after a failed ASSERT has left the test
    // early, so the pointer must not keep an object that is already deleted.
    volume = nullptr;

    ASSERT_EQ(
        create(R"({"device": "simcard:1,0", "mode": "db", "db_min": -60, "db_max": -6, "db_step": 0.5})"),
        ZC__STATUS_SUCCESS);
    s = state();
    EXPECT_DOUBLE_EQ(s.min_volume, -60);
    EXPECT_DOUBLE_EQ(s.max_volume, -6);
    EXPECT_DOUBLE_EQ(s.volume_value, -60) << "an element below db_min reads as db_min";
    EXPECT_DOUBLE_EQ(s.volume_step, 0.5);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa] [simcard:1]     db_min:         -60"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa] [simcard:1]     mode:           db"));
}

TEST_F(AlsaVolumeTest, NumberModeReadsPositionsOnThePerceptualScale)
{
    struct Case {
        tesktest::MixerElement element;
        double db; // set on the card; NaN: a raw step instead
        long step;
        double expected;
        double dbMin;
    };
    // Worked for kWide at -20 dB: 10^(-2000/6000) is 0.4642 and the floor 10^(-10350/6000) is
    // 0.0188, so (0.4642 - 0.0188) / (1 - 0.0188) gives 45.39 %. Without the floor correction,
    // -103.5 dB would read as 1.88 rather than 0. kNarrow at -12 dB is (-12 + 24) / 24, or 50 %,
    // and raw step 50 of 200 is 25 %.
    const Case cases[] = {
        {kWide, -20, 0, 45.39, -103.5}, // 10^((v - max)/6000), corrected for the floor
        {kWide, 0, 0, 100, -103.5}, {kWide, -103.5, 0, 0, -103.5},
        {kNarrow, -12, 0, 50, -24}, // 24 dB or less: linear
        {kNarrow, -6, 0, 75, -24},
        {{"Raw", 0, true, true, std::nullopt, 200}, NAN, 50, 25, 0}, // no dB: the raw steps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.name + " " + std::to_string(c.db));
        // The elements are replaced before install(), so each case gets a card holding just its
        // own element and the search has nothing else to choose.
        card.elements = {c.element};
        install();
        if (std::isnan(c.db)) {
            tesktest::CardMixer(c.element.name).setStep(c.step);
        } else {
            tesktest::CardMixer(c.element.name).setDb(c.db);
        }
        // With no "mode" in the configuration the plugin works in numbers from 0 to 100.
        ASSERT_EQ(create(R"({"device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
        TESK__VolumeState s = state();
        EXPECT_EQ(s.volume_type, TESK__VOLUME_TYPE_NUMBER);
        EXPECT_EQ(s.min_volume, 0);
        EXPECT_EQ(s.max_volume, 100);
        EXPECT_NEAR(s.volume_value, c.expected, 0.01);
        // The dB limits are reported in number mode too, next to the 0 to 100 range. For "Raw",
        // which has no dB range, both are 0.
        EXPECT_DOUBLE_EQ(s.db_min_volume, c.dbMin);
        EXPECT_DOUBLE_EQ(s.db_max_volume, 0);
        TESK__alsa_volume_plugin_delete(volume);
        volume = nullptr;
    }
}

TEST_F(AlsaVolumeTest, DbModeOnAnElementWithoutDbFallsBackToNumbers)
{
    card.elements = {{"Raw", 0, true, true, std::nullopt, 200}};
    install();
    tesktest::CardMixer("Raw").setStep(150);
    // Asking for dB on such an element is not an error: creation succeeds with a warning, and step
    // 150 of 200 then reads as 75.
    ASSERT_EQ(create(R"({"device": "simcard:1,0", "mode": "db"})"), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_WARNING,
        "[volume/alsa] switching to number mode because we snd_mixer_selem_get_playback_dB_range failed"));
    TESK__VolumeState s = state();
    EXPECT_EQ(s.volume_type, TESK__VOLUME_TYPE_NUMBER);
    EXPECT_DOUBLE_EQ(s.volume_value, 75);
    EXPECT_DOUBLE_EQ(s.db_min_volume, 0);
    EXPECT_DOUBLE_EQ(s.db_max_volume, 0);
}

TEST_F(AlsaVolumeTest, VolumeWritesReachTheElementInEitherMode)
{
    card.elements = {kWide, kNarrow, {"Raw", 0, true, true, std::nullopt, 200}};
    install();
    struct Case {
        std::string config;
        double value;
        std::string element;
        double db; // NaN: compare the raw step
        long step;
    };
    // One card carries the three elements, so each configuration gives "index" along with "name";
    // a name alone does not select an element.
    const Case cases[] = {
        {R"({"device": "simcard:1,0", "index": 0, "name": "Master", "mode": "db"})", -30.5, "Master", -30.5,
            0},
        {R"({"device": "simcard:1,0", "index": 0, "name": "Master"})", 45.3953, "Master", -20, 0},
        {R"({"device": "simcard:1,0", "index": 0, "name": "Headphone"})", 50, "Headphone", -12, 0},
        {R"({"device": "simcard:1,0", "index": 0, "name": "Raw"})", 75, "Raw", NAN, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_EQ(create(c.config), ZC__STATUS_SUCCESS);
        // Taken just before the write, so the report the write causes is the one at index before.
        // Waiting for before + 1 reports makes that entry exist when it is read.
        size_t before = reports.count();
        ASSERT_EQ(volume->set_volume(volume, c.value), ZC__STATUS_SUCCESS);
        ASSERT_TRUE(reports.waitFor(before + 1, 2s));
        // The report carries the number that was asked for, not one worked back from the card.
        // 45.3953 lands on the -20 dB step, which by itself reads as about 45.387, so a value read
        // back would fail this comparison.
        EXPECT_DOUBLE_EQ(reports.at(before).volume_value, c.value) << "the stored value, at once";
        if (std::isnan(c.db)) {
            EXPECT_EQ(tesktest::CardMixer(c.element).step(), c.step);
        } else {
            // Left and right are read separately, since a write that reached one channel only
            // would leave the other at its old level.
            EXPECT_DOUBLE_EQ(tesktest::CardMixer(c.element).db(SND_MIXER_SCHN_FRONT_LEFT), c.db);
            EXPECT_DOUBLE_EQ(tesktest::CardMixer(c.element).db(SND_MIXER_SCHN_FRONT_RIGHT), c.db);
        }
        TESK__alsa_volume_plugin_delete(volume);
        volume = nullptr;
    }
}

// A value beyond the range stops at its end (the configured dB limits
// included), so that the state reports what the element then holds; NaN is
// refused and changes nothing.
TEST_F(AlsaVolumeTest, ValuesBeyondTheRangeStopAtItsEndsAndNanChangesNothing)
{
    card.elements = {kWide, {"Raw", 0, true, true, std::nullopt, 200}};
    install();
    const std::string narrowed = R"({"device": "simcard:1,0", "index": 0, "name": "Master", "mode": "db",
        "db_min": -60, "db_max": -6})";
    const std::string master = R"({"device": "simcard:1,0", "index": 0, "name": "Master"})";
    const std::string raw = R"({"device": "simcard:1,0", "index": 0, "name": "Raw"})";
    struct Case {
        std::string config;
        double value;
        double reported;
        std::string element;
        double db; // NaN: compare the raw step
        long step;
    };
    // The end that counts is the narrower one: with db_min -60, minus infinity stops at -60 dB
    // although the element itself goes down to -103.5. Infinities are accepted like other values
    // that are too large.
    const Case cases[] = {
        {narrowed, 1e308, -6, "Master", -6, 0},
        {narrowed, -INFINITY, -60, "Master", -60, 0},
        {master, 1e308, 100, "Master", 0, 0},
        {master, -1e308, 0, "Master", -103.5, 0},
        {raw, INFINITY, 100, "Raw", NAN, 200},
        {raw, -1e308, 0, "Raw", NAN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config + " " + std::to_string(c.value));
        ASSERT_EQ(create(c.config), ZC__STATUS_SUCCESS);
        // The NaN goes second, when the card already holds the clamped value. The same
        // expectations are then checked again, which shows that the refused call altered neither
        // the state nor the element.
        for (double value : {c.value, static_cast<double>(NAN)}) {
            EXPECT_EQ(volume->set_volume(volume, value),
                std::isnan(value) ? ZC__STATUS_INVALID_ARGUMENT : ZC__STATUS_SUCCESS);
            EXPECT_DOUBLE_EQ(state().volume_value, c.reported);
            if (std::isnan(c.db)) {
                EXPECT_EQ(tesktest::CardMixer(c.element).step(), c.step);
            } else {
                EXPECT_DOUBLE_EQ(tesktest::CardMixer(c.element).db(SND_MIXER_SCHN_FRONT_LEFT), c.db);
                EXPECT_DOUBLE_EQ(tesktest::CardMixer(c.element).db(SND_MIXER_SCHN_FRONT_RIGHT), c.db);
            }
        }
        TESK__alsa_volume_plugin_delete(volume);
        volume = nullptr;
    }
}

TEST_F(AlsaVolumeTest, MutingTurnsBothSwitchesOffAndStaysMuted)
{
    ASSERT_EQ(create(R"({"device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    EXPECT_FALSE(state().mute_value);
    ASSERT_EQ(volume->set_mute(volume, true), ZC__STATUS_SUCCESS);
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "0 0");
    EXPECT_TRUE(state().mute_value);
    ASSERT_TRUE(reports.waitFor(1, 2s));
    // The wait gives the plugin time to read back its own change; a mute undone by that reading
    // would show in the two checks below.
    std::this_thread::sleep_for(700ms); // the events thread has looked at the card again
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "0 0");
    EXPECT_TRUE(state().mute_value);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa] mute => 1"));

    ASSERT_EQ(volume->set_mute(volume, false), ZC__STATUS_SUCCESS);
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "1 1");
    EXPECT_FALSE(state().mute_value);
}

TEST_F(AlsaVolumeTest, OneChannelSwitchedOnReadsUnmutedAndTurnsBothOn)
{
    install();
    tesktest::CardMixer("Master").setSwitches(true, false);
    ASSERT_EQ(create(R"({"device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    EXPECT_FALSE(state().mute_value);
    // No set_mute call was made: creation itself turns the second channel on when it finds one on
    // and one off. With both off, as in the second half, it leaves the switches alone.
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "1 1");
    TESK__alsa_volume_plugin_delete(volume);
    volume = nullptr;

    tesktest::CardMixer("Master").setSwitches(false, false);
    ASSERT_EQ(create(R"({"device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(state().mute_value) << "a muted card stays muted";
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "0 0");
}

TEST_F(AlsaVolumeTest, AnotherProcessTurningTheControlIsFollowed)
{
    ASSERT_EQ(create(R"({"device": "simcard:1,0", "mode": "db"})"), ZC__STATUS_SUCCESS);
    std::this_thread::sleep_for(600ms); // whatever the start-up wrote has come back
    // Counted after the pause, so that late reports from start-up are not taken for the child's
    // change. The log is cleared for the same reason, as "changed!" is counted exactly below.
    size_t before = reports.count();
    capture.clear();
    pid_t child = fork();
    if (child == 0) {
        // Both channels in one write: -30 dB is step 147 of 0.5 dB above -103.5 dB.
        snd_ctl_t* ctl = nullptr;
        snd_ctl_elem_value_t* value = nullptr;
        snd_ctl_elem_value_alloca(&value);
        snd_ctl_elem_value_set_interface(value, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_value_set_name(value, "Master Playback Volume");
        snd_ctl_elem_value_set_integer(value, 0, 147);
        snd_ctl_elem_value_set_integer(value, 1, 147);
        // _exit leaves the child without running the parent's exit handlers or flushing its copied
        // stdio buffers a second time. The exit code is 0 only if both the open and the write
        // succeeded, which the parent checks before it waits for a report.
        _exit(snd_ctl_open(&ctl, "simcard:1", 0) >= 0 && snd_ctl_elem_write(ctl, value) >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(reports.waitFor(before + 1, 2s));
    std::this_thread::sleep_for(1200ms); // no second call follows
    EXPECT_EQ(reports.count(), before + 1);
    EXPECT_DOUBLE_EQ(reports.at(before).volume_value, -30);
    EXPECT_DOUBLE_EQ(state().volume_value, -30);
    EXPECT_EQ(capture.count(TESK__LOG_LEVEL_INFO, "[volume/alsa] changed!"), 1u);

    // A write of the value already there tells nobody.
    tesktest::CardMixer("Master").setDb(-30);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(reports.count(), before + 1);
}

TEST_F(AlsaVolumeTest, TheElementIsChosenByConfigurationModelOrSearch)
{
    // "PCM" has no playback volume, and "Master" exists only with index 1 and without a switch.
    // The three elements that have a volume are set to different levels below, so the number read
    // tells which one was chosen: 75 for "Headphone", 45.39 for "Digital" and 0 for "Master".
    card.elements = {{"PCM", 0, false, true, std::nullopt, 0}, kNarrow,
        {"Digital", 0, true, true, kWide.db, 0}, {"Master", 1, true, false, kWide.db, 0}};
    install();
    tesktest::CardMixer("Headphone").setDb(-6);
    tesktest::CardMixer("Digital").setDb(-20);
    tesktest::CardMixer("Master", 1).setDb(-103.5);

    // The simple mixer lists "Master" first, then the others as the card does.
    struct Case {
        std::string config;
        double volume; // NUMBER mode: which element was read
        bool mute; // true: the switches of "Headphone" were read
    };
    const Case cases[] = {
        {R"({"device": "simcard:1,0"})", 0, true}, // the first with a volume; the first with a switch
        {R"({"device": "simcard:1,0", "name": "Digital"})", 0, true}, // a name alone changes nothing
        {R"({"device": "simcard:1,0", "index": 0})", 75, true},
        {R"({"device": "simcard:1,0", "index": 0, "name": "Digital"})", 45.39, false}, // also for mute
        {R"({"device": "simcard:1,0", "index": 1})", 0, false}, // index 1 has no switch at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // "Headphone" is the one element this test mutes, so a muted state points to its switches.
        // They are set again for each case so that no case depends on what an earlier one left.
        tesktest::CardMixer("Headphone").setSwitches(false, false);
        ASSERT_EQ(create(c.config), ZC__STATUS_SUCCESS);
        EXPECT_NEAR(state().volume_value, c.volume, 0.01);
        EXPECT_EQ(state().mute_value, c.mute);
        TESK__alsa_volume_plugin_delete(volume);
        volume = nullptr;
    }
    // These lines may come from any of the five cases above, because the log is not cleared
    // between them.
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa]     card has element 0, PCM"));
    EXPECT_TRUE(logged(
        TESK__LOG_LEVEL_TRACE, "[volume/alsa]         (skipping: element doesn't support playback volume)"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa]         (skipping: already chose element)"));
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE,
        "[volume/alsa]         (skipping: element doesn't match 'index' from JSON configuration)"));

    // A pcm512x converter's volume is its "Digital" element.
    static const TESK__AlsaPcmWalk kPcm512x = {
        [](snd_ctl_t*, int* pcm) {
            *pcm = *pcm < 1 ? *pcm + 1 : -1;
            // Starting from -1, the walk gives PCM 0, then 1, then -1 for the end; returning 0
            // reports success.
            return 0;
        },
        [](snd_ctl_t*, int pcm, char* id, size_t size) {
            // Only the second PCM's id contains "pcm512x", so the probe must go on past the first
            // one to find it.
            snprintf(id, size, "%s", pcm == 0 ? "bcm2835-i2s-hifi" : "HiFi DAC pcm512x-hifi-0");
            return 0;
        },
    };
    // The table is static because the plugin code reaches it through this pointer until TearDown
    // resets it.
    TESK__alsa_volume_set_pcm_walk(&kPcm512x);
    capture.clear();
    ASSERT_EQ(create(R"({"device": "simcard:1,0"})"), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_TRACE, "[volume/alsa] model probe found pcm512x"));
    // The same configuration read 0 from "Master" in the first case of the loop; with the
    // converter found, it reads "Digital" at -20 dB instead.
    EXPECT_NEAR(state().volume_value, 45.39, 0.01);
}

TEST_F(AlsaVolumeTest, CreationFailsOnBadConfigurationsAndMissingElements)
{
    struct Case {
        std::string config;
        TESK__LogLevel level;
        std::string message;
    };
    // The first two cases, no device and a device name of 1024 characters, are matched only by the
    // line logged at the start, so the returned status is their real check. An unknown mode is
    // refused, unlike "db" on an element without dB, which falls back to numbers.
    const Case cases[] = {
        {R"({})", TESK__LOG_LEVEL_INFO, "[volume/alsa] initializing"},
        {R"({"device": ")" + std::string(1024, 'x') + R"("})", TESK__LOG_LEVEL_INFO,
            "[volume/alsa] initializing"},
        {R"({"device": "simcard:1,0", "mode": "loud"})", TESK__LOG_LEVEL_TRACE,
            "[volume/alsa] [simcard:1] invalid value for 'mode': 'loud'"},
        {R"({"device": "nosuchcard:7"})", TESK__LOG_LEVEL_ERROR, "error in snd_mixer_attach: "},
        {R"({"device": "simcard:1,0", "index": 3, "name": "Master"})", TESK__LOG_LEVEL_ERROR,
            "[volume/alsa] couldn't find mixer element"},
        {R"({"device": "simcard:1,0", "index": 2})", TESK__LOG_LEVEL_ERROR,
            "[volume/alsa] couldn't find mixer element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.substr(0, 80));
        // Cleared for each case, or "couldn't find mixer element" from one case would satisfy the
        // next.
        capture.clear();
        EXPECT_EQ(create(c.config), ZC__STATUS_UNEXPECTED_ERROR);
        EXPECT_TRUE(logged(c.level, c.message));
    }
}

TEST_F(AlsaVolumeTest, AFailedWriteReinitialisesAndWritesAgain)
{
    ASSERT_EQ(create(R"({"device": "simcard:1,0", "mode": "db"})"), ZC__STATUS_SUCCESS);
    // The argument is how many writes fail. With one, the first attempt fails and the attempt
    // after the re-initialisation gets through, so the caller sees success.
    card.failWrites(1);
    ASSERT_EQ(volume->set_volume(volume, -40), ZC__STATUS_SUCCESS);
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_INFO, "[volume/alsa] re-initializing"));
    EXPECT_DOUBLE_EQ(tesktest::CardMixer("Master").db(), -40);
    EXPECT_DOUBLE_EQ(state().volume_value, -40);

    // Both the first attempt and the repeated one fail now. The call still succeeds, and the state
    // says muted while the card's switches stay on, as the checks below pin down.
    card.failWrites(2);
    ASSERT_EQ(volume->set_mute(volume, true), ZC__STATUS_SUCCESS) << "a second failure is only logged";
    EXPECT_TRUE(logged(TESK__LOG_LEVEL_ERROR, "error in snd_mixer_selem_set_playback_switch_all: "));
    EXPECT_TRUE(state().mute_value) << "the stored value is reported";
    EXPECT_EQ(tesktest::CardMixer("Master").switches(), "1 1");

    // A re-initialisation that fails is returned; the next call tries again.
    card.plug(false);
    card.failWrites(1);
    EXPECT_EQ(volume->set_volume(volume, -50), TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED);
    EXPECT_EQ(volume->set_volume(volume, -51), TESK__VOLUME_PLUGIN_STATUS_DEVICE_OPEN_FAILED);
    card.plug(true);
    ASSERT_EQ(volume->set_volume(volume, -52), ZC__STATUS_SUCCESS);
    // The card holds the value of the call that succeeded; the refused -50 and -51 are not
    // replayed after it.
    EXPECT_DOUBLE_EQ(tesktest::CardMixer("Master").db(), -52);

    // Events are followed again after the re-initialisation.
    size_t before = reports.count();
    // Turned through the test's own mixer handle, so the report can only come if the plugin is
    // listening to the card it opened anew.
    tesktest::CardMixer("Master").setDb(-10);
    ASSERT_TRUE(reports.waitFor(before + 1, 2s));
    // The other program's dB write may reach the card a channel at a time;
    // the state follows once both have.
    EXPECT_TRUE(testkit::eventually([&] { return state().volume_value == -10; }, 2s)) << state().volume_value;
}

} // namespace
