// The server description: what the built-in configuration gives the
// calibration application, defaults for what a configuration leaves out,
// and the configurations that must be refused.
#include "common/BuiltinConfiguration.h"
#include "common/ServerInfo.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

// Takes the route of a real configuration, text to property store to ServerInfo, and lets
// exceptions from either step pass to the caller.
std::shared_ptr<ServerInfo> fromJson(const std::string& text)
{
    return std::make_shared<ServerInfo>(properties::fromString(text));
}

// Builds a ServerInfo just to see whether it is refused, and returns the message so that tests can
// compare it.
std::string constructionError(const std::string& text)
{
    try {
        fromJson(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Marks a configuration that was accepted. It matches none of the expected errors, so such a
    // row fails visibly.
    return "(constructed)";
}

// Works for each of the filter lists, whose message types differ but all have variant(). The order
// is kept, so comparing the result checks the sorting as well as the contents.
template<typename T> std::vector<int> variants(const std::vector<T>& list)
{
    std::vector<int> result;
    for (const T& entry : list) {
        result.push_back(entry.variant());
    }
    return result;
}

TEST(ServerInfoBuiltin, DescribesThePlaceholderSystem)
{
    auto info = fromJson(endpoint::builtinConfiguration);

    const auto& device = info->deviceInfo;
    EXPECT_EQ(device.manufacturer(), "Torvane");
    EXPECT_EQ(device.model_name(), "AVQ-1 Ombrel");
    EXPECT_EQ(device.system_name(), "AVQ-1 Ombrel");
    EXPECT_EQ(device.unique_device_identifier(), endpoint::builtinDeviceUuid);
    EXPECT_EQ(device.num_speakers(), 4) << "counted, not the configured 16";
    EXPECT_EQ(device.num_mics(), 0);
    EXPECT_EQ(info->numFilterSlots(), 6);
    EXPECT_EQ(info->getDeviceInfo().unique_device_identifier(), endpoint::builtinDeviceUuid);

    EXPECT_EQ(info->streamingInfo.samplerate(), 48000.0f);
    EXPECT_EQ(info->streamingInfo.buffer_size(), 512);
    EXPECT_FALSE(info->streamingInfo.supports_playback());
    EXPECT_FALSE(info->streamingInfo.supports_recording());

    ASSERT_EQ(info->inputInfo.size(), 2u);
    EXPECT_EQ(info->inputInfo[0].name(), "Left");
    EXPECT_EQ(info->inputInfo[1].name(), "Right");
    EXPECT_EQ(info->inputInfo[1].channel_index(), 1);

    struct Speaker {
        const char* name;
        int group;
        int input;
    };
    const Speaker speakers[]
        = {{"Left", 0, 0}, {"Right", 0, 1}, {"Subwoofer 1", 1, 0}, {"Subwoofer 2", 1, 1}};
    // An assertion, not an expectation: the loop below indexes by the table's size and would run
    // past a shorter list.
    ASSERT_EQ(info->speakerInfo.size(), std::size(speakers));
    for (size_t i = 0; i < std::size(speakers); ++i) {
        EXPECT_EQ(info->speakerInfo[i].name(), speakers[i].name);
        EXPECT_EQ(info->speakerInfo[i].group_id(), speakers[i].group);
        EXPECT_EQ(info->speakerInfo[i].associated_input().i(), speakers[i].input);
    }
    EXPECT_TRUE(info->micInfo.empty());

    EXPECT_EQ(info->speakerGainLimits.min_value(), -999.0);
    EXPECT_EQ(info->speakerGainLimits.max_value(), -999.0);
    EXPECT_EQ(info->speakerGainLimits.step_size(), 0.5);
    EXPECT_EQ(info->stimuliGainLimits.min_value(), -12.0);
    EXPECT_EQ(info->stimuliGainLimits.max_value(), 0.0);
    EXPECT_EQ(info->stimuliGainLimits.step_size(), 0.5);
    // A protobuf message that serializes to zero bytes has no field set, so this checks in one
    // step that the microphone limits were left untouched.
    EXPECT_EQ(info->micGainLimits.ByteSizeLong(), 0u);

    EXPECT_EQ(variants(info->fiirInfo), (std::vector<int> {0, 1}));
    EXPECT_EQ(info->fiirInfo[0].samplerate(), 44100.0f);
    EXPECT_EQ(info->fiirInfo[1].num_fir_taps(), 1000);
    EXPECT_EQ(info->fiirInfo[1].num_biquads(), 30);
    EXPECT_EQ(variants(info->iirInfo), (std::vector<int> {0, 1}));
    EXPECT_EQ(info->iirInfo[1].samplerate(), 48000.0f);
    EXPECT_EQ(info->iirInfo[1].num_biquads(), 3);
    EXPECT_EQ(variants(info->delayGainInfo), (std::vector<int> {0, 1}));
    EXPECT_EQ(info->delayGainInfo[0].max_delay(), 150);
    EXPECT_EQ(info->delayGainInfo[0].max_gain(), 1.0f);
    EXPECT_TRUE(info->drfirInfo.empty());
    EXPECT_TRUE(info->subsampling.empty());

    // Inputs and outputs of each section. The sections form a chain in which the outputs of one
    // equal the inputs of the next: 2 to 3, 3 to 3, 3 to 6, 6 to 6, 6 to 4 and 4 to 4, so the two
    // input channels end at the four speakers.
    const int sectionShape[][2] = {{2, 3}, {3, 3}, {3, 6}, {6, 6}, {6, 4}, {4, 4}};
    ASSERT_EQ(info->sections.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(info->sections[i].section_index(), i);
        EXPECT_EQ(info->sections[i].num_inputs(), sectionShape[i][0]);
        EXPECT_EQ(info->sections[i].num_outputs(), sectionShape[i][1]);
        // Only the last section is live; the five before it belong to bass management.
        EXPECT_EQ(info->sections[i].disposition(),
            i == 5 ? sio::endpoint::SECTION_DISPOSITION_LIVE
                   : sio::endpoint::SECTION_DISPOSITION_BASS_MANAGEMENT);
    }
    EXPECT_TRUE(info->sectionFilters.empty());

    EXPECT_EQ(info->filterStorePath, "/opt/sorel/tandem/filter");
    // "capture" is a valid backend name, so asking for it gives an empty endpoint here and does
    // not throw.
    EXPECT_EQ(info->backend("capture"), "");
    EXPECT_EQ(info->stateEndpoint, "");
    EXPECT_EQ(info->speaker_gain.load(), 1.0f);
}

TEST(ServerInfoBuiltin, StimulusCatalogueFollowsTheSampleRate)
{
    auto info = fromJson(endpoint::builtinConfiguration);
    ASSERT_EQ(info->logSweepInfo.size(), 2u);
    ASSERT_EQ(info->pinkNoiseInfo.size(), 1u);

    const auto& sweep0 = info->logSweepInfo[0];
    EXPECT_EQ(sweep0.variant(), 0);
    EXPECT_EQ(sweep0.samplerate(), 48000.0f);
    EXPECT_EQ(sweep0.start_freq(), 10.0f);
    // Half the sample rate, the highest frequency the rate can carry: 48000 / 2 = 24000.
    EXPECT_EQ(sweep0.end_freq(), 24000.0f);
    // Lengths are counted in samples. At 48000 per second this is 5 seconds of sweep, and the
    // silence of 24000 is half a second.
    EXPECT_EQ(sweep0.length(), 240000);
    EXPECT_EQ(sweep0.silence(), 24000);
    EXPECT_EQ(sweep0.num_periods(), 1);
    EXPECT_EQ(sweep0.fade_out_tail_hz(), 300.0);

    const auto& sweep1 = info->logSweepInfo[1];
    EXPECT_EQ(sweep1.variant(), 1);
    EXPECT_EQ(sweep1.samplerate(), 48000.0f);
    EXPECT_EQ(sweep1.start_freq(), 10.0f);
    // The second sweep ends at a fixed frequency, while its length still follows the rate: half a
    // second, 24000 samples.
    EXPECT_EQ(sweep1.end_freq(), 300.0f);
    EXPECT_EQ(sweep1.length(), 24000);
    EXPECT_EQ(sweep1.silence(), 0);
    EXPECT_EQ(sweep1.num_periods(), 1);
    EXPECT_EQ(sweep1.fade_out_tail_hz(), 0.0);

    EXPECT_EQ(info->pinkNoiseInfo[0].variant(), 0);
    EXPECT_EQ(info->pinkNoiseInfo[0].samplerate(), 48000.0f);

    // Recomputes the sweeps for the new rate: the first ends at 44100 / 2 = 22050 and lasts 5 *
    // 44100 = 220500 samples, the second lasts 22050.
    info->updateWithSampleRateAndBufferSize(44100.0f, 256, true);
    EXPECT_EQ(info->logSweepInfo[0].end_freq(), 22050.0f);
    EXPECT_EQ(info->logSweepInfo[0].length(), 220500);
    EXPECT_EQ(info->logSweepInfo[0].silence(), 22050);
    EXPECT_EQ(info->logSweepInfo[1].end_freq(), 300.0f);
    EXPECT_EQ(info->logSweepInfo[1].length(), 22050);
    EXPECT_EQ(info->logSweepInfo[1].variant(), 1);
    // The streaming description and the pink noise entry keep their configured values, so after
    // this call they can differ from the rate the sweeps were computed for.
    EXPECT_EQ(info->streamingInfo.samplerate(), 48000.0f);
    EXPECT_EQ(info->streamingInfo.buffer_size(), 512);
    EXPECT_EQ(info->pinkNoiseInfo[0].samplerate(), 48000.0f);

    // A rate no int can hold saturates instead of overflowing.
    info->updateWithSampleRateAndBufferSize(1e30f, 0, false);
    // Five seconds at this rate is far beyond int, and converting such a float to int is undefined
    // in C++. The length has to be limited before the conversion.
    EXPECT_EQ(info->logSweepInfo[0].length(), std::numeric_limits<int>::max());
}

TEST(ServerInfoDefaults, AnEmptyDescriptionGetsTheBuiltInTopology)
{
    // Both members are present but empty. Leaving either one out is refused, so this is the
    // smallest description that can be built.
    auto info = fromJson(R"({"deviceInfo":{},"topology":{}})");
    EXPECT_EQ(info->deviceInfo.num_speakers(), 0);
    EXPECT_EQ(info->deviceInfo.num_mics(), 0);
    // With no name configured the layout is counted, and no speakers give "0.0".
    EXPECT_EQ(info->deviceInfo.system_name(), "0.0");
    EXPECT_TRUE(info->inputInfo.empty());
    EXPECT_TRUE(info->speakerInfo.empty());
    EXPECT_TRUE(info->fiirInfo.empty());
    EXPECT_TRUE(info->sections.empty());

    // The built-in filters appear only in the IIR and delay lists; the FIIR list and the sections
    // stay empty.
    ASSERT_EQ(variants(info->iirInfo), (std::vector<int> {0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(info->iirInfo[i].samplerate(), 48000.0f);
        // The three variants differ in size: variant 0 has 2 biquads, variant 1 has 3 and variant
        // 2 has 4.
        EXPECT_EQ(info->iirInfo[i].num_biquads(), i + 2);
    }
    ASSERT_EQ(variants(info->delayGainInfo), (std::vector<int> {0, 1}));
    EXPECT_EQ(info->delayGainInfo[0].max_delay(), 0);
    EXPECT_EQ(info->delayGainInfo[0].max_gain(), 1.0f);
    EXPECT_EQ(info->delayGainInfo[1].max_delay(), 256);
    EXPECT_EQ(info->delayGainInfo[1].max_gain(), 10.0f);
    EXPECT_EQ(info->delayGainInfo[1].samplerate(), 48000.0f);

    // No streaming rate is configured, so the end frequency and length derived from it are 0,
    // while the fixed 300 remains. The 48000 of the built-in filters is not used for the sweeps.
    EXPECT_EQ(info->logSweepInfo[0].end_freq(), 0.0f);
    EXPECT_EQ(info->logSweepInfo[0].length(), 0);
    EXPECT_EQ(info->logSweepInfo[1].end_freq(), 300.0f);
}

TEST(ServerInfoDefaults, SystemNameCountsTheSpeakerLayout)
{
    struct Case {
        const char* speakers;
        const char* layout;
    };
    // The layout reads ordinary speakers, then subwoofers, then Atmos speakers, and the last
    // figure appears only if there are any. In the third row seven entries have no type, one is a
    // subwoofer and four are Atmos, giving 7.1.4. A type may be written as a name or as its
    // number, here 4 and 101.
    const Case table[] = {
        {R"([{},{},{},{}])", "4.0"},
        {R"([{},{},{},{},{},{"type":"SUBWOOFER_SPEAKER"}])", "5.1"},
        {R"([{},{},{},{},{},{},{},{"type":4},{"type":101},{"type":101},{"type":"DOLBY_ATMOS_SPEAKER"},{"type":101}])",
            "7.1.4"},
    };
    for (const Case& c : table) {
        // The system name is present but empty, which is treated like a missing one: the counted
        // layout replaces it.
        auto info = fromJson(std::string(R"({"deviceInfo":{"system_name":""},"topology":{},"speakerInfo":)")
            + c.speakers + "}");
        EXPECT_EQ(info->deviceInfo.system_name(), c.layout) << c.speakers;
    }
}

TEST(ServerInfoDefaults, ListsKeepWhatWasReadBeforeABadElement)
{
    auto info = fromJson(R"({
        "deviceInfo": {"uuid": {"cmd": "ignored"}, "name": "n"},
        "topology": {"fiirInfo": [{"variant": 1}, {"variant": 0}], "iirInfo": [{"variant": 0}],
                     "subsampling": [2, 4]},
        "inputInfo": [{"name": "a", "channel_index": 7}, {"name": "b", "channel_index": 9}, 5, {"name": "c"}]
    })");
    EXPECT_EQ(info->deviceInfo.name(), "n") << "unknown members such as uuid are ignored";
    // Reading stops at the 5, which describes no input. "a" and "b" are kept, "c" after it is
    // lost, and construction still succeeds.
    ASSERT_EQ(info->inputInfo.size(), 2u);
    // The index comes from the position in the list, so the configured 7 and 9 become 0 and 1.
    EXPECT_EQ(info->inputInfo[0].channel_index(), 0);
    EXPECT_EQ(info->inputInfo[1].channel_index(), 1);
    // Configured as 1, 0 and returned sorted by variant.
    EXPECT_EQ(variants(info->fiirInfo), (std::vector<int> {0, 1}));
    EXPECT_EQ(variants(info->iirInfo), (std::vector<int> {0}))
        << "no built-in entries when one is configured";
    EXPECT_EQ(info->subsampling, (std::vector<int> {2, 4}));
}

TEST(ServerInfoDefaults, BackendsAndPublisherTakeTheirDefaultEndpoints)
{
    auto info = fromJson(
        R"({"deviceInfo":{},"topology":{},"backends":{"stimuli":"tcp://x","publisher":{"state":"y"}},
                             "publisher":{},"filterStorePath":"/tmp/slots"})");
    // Once "backends" exists, names it leaves out get a default endpoint; only "stimuli" is
    // overridden here.
    EXPECT_EQ(info->backend("filter_control"), "ipc:///run/sorel/tandem/filter_control.ipc");
    EXPECT_EQ(info->backend("notification"), "ipc:///run/sorel/tandem/notification.ipc");
    EXPECT_EQ(info->backend("stimuli"), "tcp://x");
    EXPECT_EQ(info->backend("capture"), "ipc:///run/sorel/tandem/capture.ipc");
    EXPECT_EQ(info->playbackEndpoint, "ipc:///run/sorel/tandem/playback.ipc");
    EXPECT_EQ(info->stateEndpoint, "ipc:///run/sorel/tandem/state.ipc")
        << "only a root-level publisher counts";
    EXPECT_EQ(info->filterStorePath, "/tmp/slots");

    // Playback and state have endpoints of their own but are no backends. The lookup is also
    // case-sensitive, and an empty name is refused like any unknown one.
    for (const char* name : {"playback", "state", "Capture", ""}) {
        try {
            info->backend(name);
            // Reached only if the call did not throw. It records the failure and lets the loop go
            // on to the remaining names.
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Backend '") + name + "' not valid");
        }
    }
}

TEST(ServerInfoDefaults, GainLimitsWithoutMicKeepTheDefaultMic)
{
    // Limits for the speaker and the stimuli are both required once "gainLimits" is present, but
    // the microphone's may be left out.
    auto info = fromJson(R"({"deviceInfo":{},"topology":{},
        "gainLimits":{"speaker":{"min_value":-3,"units":"dB"},"stimuli":{"max_value":2}}})");
    EXPECT_EQ(info->speakerGainLimits.min_value(), -3.0);
    EXPECT_EQ(info->speakerGainLimits.units(), "dB");
    EXPECT_EQ(info->stimuliGainLimits.max_value(), 2.0);
    EXPECT_EQ(info->micGainLimits.ByteSizeLong(), 0u);
}

TEST(ServerInfoRefused, ConfigurationsThatCannotDescribeADevice)
{
    struct Case {
        const char* json;
        const char* error; // a prefix of the error text
    };
    // The first two rows show the order of the checks: with both members missing, deviceInfo is
    // the one reported. An entry without a variant counts as variant 0, so {"variant":0} followed
    // by {} is a duplicate, and 2, 0, 2 shows that duplicates need not be neighbours.
    const Case table[] = {
        {"{}", "Setting 'deviceInfo' not found in "},
        {R"({"deviceInfo":{}})", "Could not find 'topology'"},
        {R"({"deviceInfo":{"num_speakers":"many"},"topology":{}})", "deviceInfo: "},
        {R"({"deviceInfo":{},"topology":{"iirInfo":[{"variant":1},{"variant":1}]}})",
            "collection has duplicate variants"},
        {R"({"deviceInfo":{},"topology":{"fiirInfo":[{"variant":2},{"variant":0},{"variant":2}]}})",
            "collection has duplicate variants"},
        {R"({"deviceInfo":{},"topology":{"drfirInfo":[{"variant":0},{}]}})",
            "collection has duplicate variants"},
        {R"({"deviceInfo":{},"topology":{"delayGainInfo":[{"variant":3},{"variant":3}]}})",
            "collection has duplicate variants"},
        {R"({"deviceInfo":{},"topology":{},"gainLimits":{"stimuli":{}}})", "Setting 'speaker' not found in "},
        {R"({"deviceInfo":{},"topology":{},"gainLimits":{"speaker":{}}})", "Setting 'stimuli' not found in "},
        {R"({"deviceInfo":{},"topology":{},"gainLimits":{"speaker":{"min_value":"x"},"stimuli":{}}})",
            "speaker: "},
    };
    for (const Case& c : table) {
        const std::string error = constructionError(c.json);
        // Only the start is compared, because messages such as "deviceInfo: " continue with
        // details of the conversion error. An accepted configuration gives "(constructed)" and
        // fails here too.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.json << " gave " << error;
    }
    // Compares the whole text once, which the prefix check above cannot do: nothing follows "in "
    // for a store made from a string.
    EXPECT_EQ(constructionError("{}"), "Setting 'deviceInfo' not found in ");
}

TEST(ServerInfoSetters, WriteTheDeviceInformation)
{
    auto info = fromJson(endpoint::builtinConfiguration);
    info->setName("Living room");
    info->setSystemName("5.1");
    // The setter overrides the number counted from the configured speakers, which was 4.
    info->setNumSpeakers(6);
    info->setNumMics(1);
    EXPECT_EQ(info->deviceInfo.name(), "Living room");
    EXPECT_EQ(info->deviceInfo.system_name(), "5.1");
    EXPECT_EQ(info->deviceInfo.num_speakers(), 6);
    EXPECT_EQ(info->deviceInfo.num_mics(), 1);

    // Only one field is set, so the comparison below also shows that the old information is
    // replaced as a whole and not merged: the name and counts set above are gone.
    sio::endpoint::DeviceInfo replacement;
    replacement.set_num_filter_slots(3);
    info->setDeviceInfo(replacement);
    // Generated protobuf messages have no equality operator, so the library's field-by-field
    // comparison is used.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(info->deviceInfo, replacement));
    // The slot count is read from the current device information, so it follows the replacement
    // from 6 to 3.
    EXPECT_EQ(info->numFilterSlots(), 3);
}

} // namespace
