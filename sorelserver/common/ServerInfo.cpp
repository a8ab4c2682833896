/*
 * Builds the description of the device from the property store and answers queries about it. The
 * constructor reads the configuration: JSON objects become protobuf messages, some gaps are filled
 * with defaults, and the sweep and noise entries are derived from the stream's sample rate. Later
 * calls work on these members. The store is consulted again only when getDeviceInfo finds no UUID,
 * which then comes from a configured command or from a hash over manufacturer, model and a seed or
 * hardware address.
 */
#include "common/ServerInfo.h"

#include "common/Log.h"
#include "common/MacAddress.h"
#include "common/SHA256.h"
#include "common/utils/ExecCommand.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <google/protobuf/util/json_util.h>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

using nlohmann::json;

// Ends in a slash because the socket file names are appended as they are.
const std::string kBackendBase = "ipc:///run/sorel/tandem/";

google::protobuf::util::JsonParseOptions parseOptions()
{
    google::protobuf::util::JsonParseOptions options;
    // Members a message does not know are skipped, so one object can also hold settings read
    // elsewhere, as deviceInfo does with uuid.
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;
    return options;
}

void parseInto(const json& value, const std::string& path, google::protobuf::Message& message)
{
    // The value goes back to text because the protobuf converter takes its JSON as a string. The
    // path is put before the error, which would otherwise not tell which setting failed.
    const auto status = google::protobuf::util::JsonStringToMessage(value.dump(), &message, parseOptions());
    if (!status.ok()) {
        throw std::runtime_error(path + ": " + std::string(status.message()));
    }
}

// Fills message from the JSON object at path. An optional message that is
// missing or does not convert keeps its content.
void readMessageFromProperty(
    properties::Props& store, const std::string& path, google::protobuf::Message& message, bool optional)
{
    try {
        parseInto(properties::get<json>(store, path), path, message);
    } catch (...) {
        if (!optional) {
            throw;
        }
    }
}

// Fills list from the JSON array at path, one message per element. Reading
// stops quietly at the first element that does not convert; a missing or
// non-array value leaves the list empty.
template<typename T>
void readMessageArrayFromProperty(properties::Props& store, const std::string& path, std::vector<T>& list)
{
    list.clear();
    try {
        for (const json& element : properties::get<std::vector<json>>(store, path)) {
            T message;
            parseInto(element, path, message);
            // An element joins the list only once it has converted: of three with a broken second,
            // just the first remains.
            list.push_back(std::move(message));
        }
    } catch (...) {
        return;
    }
}

// Topology lists are looked up by variant, so each variant may appear once.
template<typename T> void sortAndCheck(std::vector<T>& list)
{
    // adjacent_find compares neighbours only, so the sort has to come first: variants 2, 0, 2
    // become 0, 2, 2 and throw.
    std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.variant() < b.variant(); });
    const auto duplicate = std::adjacent_find(
        list.begin(), list.end(), [](const T& a, const T& b) { return a.variant() == b.variant(); });
    if (duplicate != list.end()) {
        throw std::runtime_error("collection has duplicate variants");
    }
}

// Truncates toward zero like a cast, but a rate too large for an int, or
// not a number, cannot make the conversion undefined.
int truncToInt(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // The bound is 2^31, which a float holds exactly; the largest int, one less, has no float of
    // its own. Anything below the bound therefore fits.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Everything but the start, the tail and the period count scales with the rate. 48000 gives an end
// frequency of 24000, a length of 240000 samples, or five seconds, and 24000 samples of silence.
void setMainLogSweep(sio::endpoint::LogSweepInfo& sweep, float rate)
{
    sweep.set_samplerate(rate);
    sweep.set_start_freq(10.0f);
    sweep.set_end_freq(rate * 0.5f);
    sweep.set_length(truncToInt(rate * 5.0f));
    sweep.set_silence(truncToInt(rate * 0.5f));
    sweep.set_fade_out_tail_hz(300.0);
    sweep.set_num_periods(1);
}

// The low-frequency counterpart: it ends at 300 whatever the rate and lasts half a second, 24000
// samples at 48000, with no silence. The fade-out tail is not touched.
void setShortLogSweep(sio::endpoint::LogSweepInfo& sweep, float rate)
{
    sweep.set_samplerate(rate);
    sweep.set_start_freq(10.0f);
    sweep.set_end_freq(300.0f);
    sweep.set_length(truncToInt(rate * 0.5f));
    sweep.set_silence(0);
    sweep.set_num_periods(1);
}

// Writes two bytes as four lowercase hexadecimal digits, no terminator.
void formatHex16(char* out, const uint8_t* in)
{
    static constexpr char digits[] = "0123456789abcdef";
    // The high half of each byte comes first, so 0x3f, 0xa0 gives "3fa0".
    out[0] = digits[in[0] >> 4];
    out[1] = digits[in[0] & 0x0f];
    out[2] = digits[in[1] >> 4];
    out[3] = digits[in[1] & 0x0f];
}

// The 8-4-4-4-12 text of the first 16 bytes of a digest.
std::string formatUuid(const uint8_t* bytes)
{
    // 16 bytes make 32 digits, and four dashes bring them to 36. There is no room for a
    // terminator, so the string is built with an explicit size.
    char text[36];
    formatHex16(text, bytes);
    formatHex16(text + 4, bytes + 2);
    text[8] = '-';
    formatHex16(text + 9, bytes + 4);
    text[13] = '-';
    formatHex16(text + 14, bytes + 6);
    text[18] = '-';
    formatHex16(text + 19, bytes + 8);
    text[23] = '-';
    formatHex16(text + 24, bytes + 10);
    formatHex16(text + 28, bytes + 12);
    formatHex16(text + 32, bytes + 14);
    return std::string(text, sizeof text);
}

// Exactly 36 characters: "-" at 8, 13, 18 and 23, hexadecimal digits of
// either case everywhere else. The identifier is published in the device
// description and in SSDP headers, so nothing else may pass.
bool isUuid(const std::string& text)
{
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for the negative values a plain char can
        // have.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

std::string trimTrailing(const std::string& text)
{
    const auto end = text.find_last_not_of(kWhiteSpace);
    // end is the position of the last character kept, hence the + 1: "abc\n" gives 2 and keeps
    // three characters. Text of white space alone becomes empty.
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(kWhiteSpace);
    return begin == std::string::npos ? std::string() : trimTrailing(text.substr(begin));
}

std::string runUuidCommand(const char* what, const std::string& command)
{
    std::string output;
    const int status = utility::execCommand(command, &output);
    // Any status but 0 is an error, so callers never go on with the output of a failed command.
    if (status != 0) {
        throw std::runtime_error(std::string("Uuid ") + what + " '" + command
            + "' failed to execute, code = " + std::to_string(status));
    }
    SOREL_LOG_DEBUG("< %s", output.c_str());
    // Returned untrimmed. The cmd route trims it, while the seed route hashes it with its line
    // end, so trimming here would change UUIDs derived from a seed.
    return output;
}

} // namespace

// store must not be null, as reading starts at once. When a required part is missing or broken the
// constructor throws, so an existing object has been read completely.
ServerInfo::ServerInfo(std::shared_ptr<properties::Props> store_)
    : store(std::move(store_))
{
    readConfiguration();
}

// The order carries dependencies: the speaker list must be read before the counts and the layout
// name, and streamingInfo before the sweeps that use its rate.
void ServerInfo::readConfiguration()
{
    properties::Props& root = *store;

    readMessageFromProperty(root, "deviceInfo", deviceInfo, false);
    readMessageFromProperty(root, "streamingInfo", streamingInfo, true);
    readMessageArrayFromProperty(root, "inputInfo", inputInfo);
    readMessageArrayFromProperty(root, "speakerInfo", speakerInfo);
    readMessageArrayFromProperty(root, "micInfo", micInfo);

    // The counts follow the lists as read and replace any given in deviceInfo.
    deviceInfo.set_num_speakers(static_cast<int>(speakerInfo.size()));
    deviceInfo.set_num_mics(static_cast<int>(micInfo.size()));

    if (deviceInfo.system_name().empty()) {
        // The speaker layout: main speakers, subwoofers and, when there
        // are any, height speakers, as in 5.1 or 7.1.4.
        const auto count = [this](sio::endpoint::SpeakerType type) {
            return static_cast<int>(std::count_if(speakerInfo.begin(), speakerInfo.end(),
                [type](const sio::endpoint::SpeakerInfo& speaker) { return speaker.type() == type; }));
        };
        const int subwoofers = count(sio::endpoint::SUBWOOFER_SPEAKER);
        const int heights = count(sio::endpoint::DOLBY_ATMOS_SPEAKER);
        // Whatever is neither subwoofer nor height speaker counts as main: 12 speakers with 1
        // subwoofer and 4 height speakers leave 7, hence "7.1.4". Without height speakers the
        // third figure is dropped.
        const int mains = deviceInfo.num_speakers() - subwoofers - heights;
        std::string layout = std::to_string(mains) + "." + std::to_string(subwoofers);
        if (heights != 0) {
            layout += "." + std::to_string(heights);
        }
        deviceInfo.set_system_name(layout);
    }

    for (size_t i = 0; i < inputInfo.size(); ++i) {
        // The index is the position in the list, whatever the configuration said.
        inputInfo[i].set_channel_index(static_cast<int>(i));
    }

    {
        // topology itself has to exist, or getChild throws; the lists inside it may be missing.
        const std::shared_ptr<properties::Props> topology = root.getChild("topology", false);
        subsampling = properties::get<std::vector<int>>(*topology, "subsampling", {});

        readMessageArrayFromProperty(*topology, "fiirInfo", fiirInfo);
        sortAndCheck(fiirInfo);

        readMessageArrayFromProperty(*topology, "drfirInfo", drfirInfo);
        sortAndCheck(drfirInfo);

        readMessageArrayFromProperty(*topology, "iirInfo", iirInfo);
        // Falls back to variants 0, 1 and 2 with 2, 3 and 4 biquads. This also happens when the
        // first configured entry does not convert, as the list is then empty too.
        if (iirInfo.empty()) {
            for (int variant = 0; variant < 3; ++variant) {
                sio::endpoint::IIRInfo& entry = iirInfo.emplace_back();
                entry.set_variant(variant);
                entry.set_samplerate(48000.0f);
                entry.set_num_biquads(variant + 2);
            }
        }
        sortAndCheck(iirInfo);

        readMessageArrayFromProperty(*topology, "delayGainInfo", delayGainInfo);
        // Variant 0 allows no delay and a gain of at most 1, variant 1 a delay up to 256 and a
        // gain up to 10. One configured entry that converts is enough to drop both defaults.
        if (delayGainInfo.empty()) {
            delayGainInfo.resize(2);
            delayGainInfo[0].set_variant(0);
            delayGainInfo[0].set_samplerate(48000.0f);
            delayGainInfo[0].set_max_delay(0);
            delayGainInfo[0].set_max_gain(1.0f);
            delayGainInfo[1].set_variant(1);
            delayGainInfo[1].set_samplerate(48000.0f);
            delayGainInfo[1].set_max_delay(256);
            delayGainInfo[1].set_max_gain(10.0f);
        }
        sortAndCheck(delayGainInfo);

        // Unlike the lists above, sections keep their configured order and are not checked for
        // duplicates.
        readMessageArrayFromProperty(*topology, "sections", sections);
    }

    filterStorePath = properties::get<std::string>(root, "filterStorePath", filterStoreLocation);

    // The whole group may be absent, but once it is there, speaker and stimuli are required and
    // only mic may be left out.
    if (const auto gainLimits = root.getChild("gainLimits", true)) {
        readMessageFromProperty(*gainLimits, "speaker", speakerGainLimits, false);
        readMessageFromProperty(*gainLimits, "stimuli", stimuliGainLimits, false);
        readMessageFromProperty(*gainLimits, "mic", micGainLimits, true);
    }

    // The defaults under kBackendBase fill in for keys missing from an existing backends object;
    // without that object these members are left as they were.
    if (const auto backends = root.getChild("backends", true)) {
        const auto endpointText = [&backends](const char* key, const char* file) {
            return properties::get<std::string>(*backends, key, kBackendBase + file);
        };
        filterControlEndpoint = endpointText("filter_control", "filter_control.ipc");
        notificationEndpoint = endpointText("notification", "notification.ipc");
        stimuliEndpoint = endpointText("stimuli", "stimuli.ipc");
        captureEndpoint = endpointText("capture", "capture.ipc");
        playbackEndpoint = endpointText("playback", "playback.ipc");
    }

    if (const auto publisher = root.getChild("publisher", true)) {
        stateEndpoint = properties::get<std::string>(*publisher, "state", kBackendBase + "state.ipc");
    }

    const float rate = streamingInfo.samplerate();
    // The positions are a contract: updateWithSampleRateAndBufferSize expects the main sweep at 0
    // and the short one at 1, matching their variants.
    logSweepInfo.resize(1);
    logSweepInfo[0].set_variant(0);
    setMainLogSweep(logSweepInfo[0], rate);
    logSweepInfo.resize(2);
    logSweepInfo[1].set_variant(1);
    setShortLogSweep(logSweepInfo[1], rate);
    pinkNoiseInfo.resize(1);
    pinkNoiseInfo[0].set_variant(0);
    pinkNoiseInfo[0].set_samplerate(rate);
}

// Replaces everything, the identifier and the counts included. If info carries no identifier, the
// next getDeviceInfo derives one again.
void ServerInfo::setDeviceInfo(const sio::endpoint::DeviceInfo& info)
{
    deviceInfo.CopyFrom(info);
}

void ServerInfo::setName(const std::string& name)
{
    deviceInfo.set_name(name);
}

void ServerInfo::setSystemName(const std::string& name)
{
    deviceInfo.set_system_name(name);
}

void ServerInfo::setNumSpeakers(int count)
{
    deviceInfo.set_num_speakers(count);
}

void ServerInfo::setNumMics(int count)
{
    deviceInfo.set_num_mics(count);
}

int ServerInfo::numFilterSlots() const
{
    return deviceInfo.num_filter_slots();
}

// Serves just these four names; any other throws, playback and state included, though their
// endpoints are read as well.
std::string ServerInfo::backend(const std::string& name) const
{
    if (name == "capture") {
        return captureEndpoint;
    }
    if (name == "filter_control") {
        return filterControlEndpoint;
    }
    if (name == "notification") {
        return notificationEndpoint;
    }
    if (name == "stimuli") {
        return stimuliEndpoint;
    }
    throw std::runtime_error("Backend '" + name + "' not valid");
}

void ServerInfo::updateWithSampleRateAndBufferSize(float sampleRate, int /*bufferSize*/, bool /*flag*/)
{
    // Both entries exist since construction, and at would throw if one did not. The helpers leave
    // the variants alone.
    setMainLogSweep(logSweepInfo.at(0), sampleRate);
    setShortLogSweep(logSweepInfo.at(1), sampleRate);
}

const sio::endpoint::DeviceInfo& ServerInfo::getDeviceInfo()
{
    const std::string& configured = deviceInfo.unique_device_identifier();
    if (!configured.empty()) {
        // A line end left by the file the UUID was read from is not part
        // of it. Rewriting happens once, on the first call at start-up;
        // later calls only read.
        std::string uuid = trimTrailing(configured);
        if (!isUuid(uuid)) {
            throw std::runtime_error("Device uuid is invalid: " + uuid);
        }
        // Trimming is the only thing that can change the length, so an identifier without trailing
        // white space is not written again.
        if (uuid.size() != configured.size()) {
            deviceInfo.set_unique_device_identifier(std::move(uuid));
        }
        return deviceInfo;
    }

    // If deriving or checking throws, deviceInfo stays without an identifier and the next call
    // tries again.
    std::string uuid = deriveDeviceUuid();
    SOREL_LOG_DEBUG("Uuid: %s", uuid.c_str());
    // A hashed UUID has this form by construction; the check matters for cmd, whose output can be
    // any text.
    if (!isUuid(uuid)) {
        throw std::runtime_error("Device uuid is invalid: " + uuid);
    }
    deviceInfo.set_unique_device_identifier(std::move(uuid));
    return deviceInfo;
}

std::string ServerInfo::deriveDeviceUuid()
{
    // Throws when deviceInfo has no uuid member, since without an identifier there is nothing else
    // to go by.
    const std::shared_ptr<properties::Props> settings = store->getChild("deviceInfo/uuid", false);

    // The commands are the configuration's own: running them is the job.
    const std::string command = properties::get<std::string>(*settings, "cmd", "");
    // cmd takes precedence over the other two settings, and its trimmed output is the UUID itself,
    // with no hashing.
    if (!command.empty()) {
        SOREL_LOG_DEBUG("cmd > %s", command.c_str());
        return trim(runUuidCommand("cmd", command));
    }

    const std::string interfacePattern = properties::get<std::string>(*settings, "network_interface", "");
    const std::string seedCommand = properties::get<std::string>(*settings, "seed", "");
    if (interfacePattern.empty() && seedCommand.empty()) {
        throw std::runtime_error("No means of getting a device uuid has been specified.");
    }

    std::string input;
    // With both settings given, the seed wins and no interface is queried. In the other branch the
    // pattern cannot be empty, as the test above has thrown for that case.
    if (!seedCommand.empty()) {
        SOREL_LOG_DEBUG("seed > %s", seedCommand.c_str());
        input = runUuidCommand("seed", seedCommand);
    } else {
        const utility::MacAddress address = utility::get_mac_address(interfacePattern);
        // The six raw bytes go into the hash, zero bytes included, not their printed form.
        input.assign(address.begin(), address.end());
    }

    // Nothing separates the three parts: they are hashed as one text.
    utility::SHA256 context;
    // The order and form of the parts must stay as they are, or existing devices would get a
    // different UUID.
    context.update(deviceInfo.manufacturer());
    context.update(deviceInfo.model_name());
    context.update(input);
    uint8_t digest[utility::SHA256::kDigestSize];
    context.final(digest);
    // Only the first 16 of the 32 digest bytes are used.
    return formatUuid(digest);
}
