/*
 * Builds the service's configuration from built-in defaults and an optional JSON file. loadConfig
 * reads the file and hands its text to parseConfig, which starts from the same defaults that
 * defaultConfig returns and lays each top-level key over them. The first bad key or value throws
 * ConfigError, so a caller gets a complete configuration or none.
 */
#include "service_config.h"

#include "console_limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace msoservice {

namespace {

ServiceConfig builtIn()
{
    ServiceConfig config;
    config.document.reset(cJSON_CreateObject());
    config.remote = {
        {0, "power on"},
        {1, "power down"},
        {2, "power toggle"},
        {3, "mute on"},
        {4, "mute off"},
        {5, "mute toggle"},
        {6, "volume up"},
        {7, "volume down"},
        {56, "tv"},
        {57, "a1"},
        {58, "a2"},
        {59, "c1"},
        {60, "c2"},
        {61, "c3"},
        {62, "o1"},
        {63, "o2"},
        {64, "o3"},
        {65, "aes"},
        {66, "zaph"},
        {67, "usb"},
        {68, "bt"},
    };
    // The HDMI inputs 1 to 9 (remote commands 47 to 55) are "h1" to "h9".
    for (int n = 1; n <= 9; ++n) {
        config.remote[46 + n] = "h" + std::to_string(n);
    }
    return config;
}

// Checks the length while loading, so an overlong command is reported at once; MsoService would
// otherwise drop it each time it came up. where names the entry in the error text.
std::string consoleCommand(const cJSON* value, const std::string& where)
{
    if (!cJSON_IsString(value) || value->valuestring[0] == '\0') {
        throw ConfigError(where + " must be a non-empty string");
    }
    std::string text = value->valuestring;
    if (text.size() > kMaxConsoleCommand) {
        throw ConfigError(where + " is longer than " + std::to_string(kMaxConsoleCommand) + " bytes");
    }
    return text;
}

double number(const cJSON* value, const std::string& where)
{
    // A number such as 1e999 is valid JSON but parses to infinity, hence the second test.
    if (!cJSON_IsNumber(value) || !std::isfinite(value->valuedouble)) {
        throw ConfigError(where + " must be a number");
    }
    return value->valuedouble;
}

// A remote command number: decimal digits only, 0 to 110.
int remoteCode(const char* key)
{
    // strtol reports overflow through errno and does not reset it on success.
    errno = 0;
    char* end = nullptr;
    const long code = std::strtol(key, &end, 10);
    // The first-character test refuses what strtol would let through: an empty key, leading spaces
    // and a sign. "+5" fails there, "5x" at *end and "111" at the range, while "007" passes as 7.
    if (key[0] < '0' || key[0] > '9' || errno != 0 || *end != '\0' || code > 110) {
        throw ConfigError(
            std::string("\"remote\" key \"") + key + "\" is not a remote command number (0 to 110)");
    }
    return static_cast<int>(code);
}

void readReplay(const cJSON* value, ServiceConfig& config)
{
    if (!cJSON_IsArray(value)) {
        throw ConfigError("\"replay\" must be an array of console commands");
    }
    int index = 0;
    for (const cJSON* item = value->child; item != nullptr; item = item->next, ++index) {
        config.replay.push_back(consoleCommand(item, "\"replay\"[" + std::to_string(index) + "]"));
    }
}

void readRemote(const cJSON* value, ServiceConfig& config)
{
    if (!cJSON_IsObject(value)) {
        throw ConfigError("\"remote\" must be an object");
    }
    for (const cJSON* item = value->child; item != nullptr; item = item->next) {
        const int code = remoteCode(item->string);
        // Replaces or extends single entries of the built-in table: {"56": "usb"} changes code 56
        // and leaves the others. Keys such as "6" and "06" name the same code, and the later one
        // wins.
        config.remote[code] = consoleCommand(item, std::string("\"remote\" \"") + item->string + "\"");
    }
}

} // namespace

ServiceConfig defaultConfig()
{
    return builtIn();
}

ServiceConfig parseConfig(const std::string& text)
{
    const Json root = parseJson(text);
    if (!cJSON_IsObject(root.get())) {
        throw ConfigError("the configuration must be one JSON object");
    }
    ServiceConfig config = builtIn();
    for (const cJSON* item = root->child; item != nullptr; item = item->next) {
        const std::string key = item->string;
        if (key == "document") {
            if (!cJSON_IsObject(item)) {
                throw ConfigError("\"document\" must be an object");
            }
            // Copied because root frees its whole tree on return. It replaces the empty built-in
            // document.
            config.document.reset(cJSON_Duplicate(item, true));
        } else if (key == "powerOnVolume") {
            config.powerOnVolume = number(item, "\"powerOnVolume\"");
        } else if (key == "volumeStep") {
            config.volumeStep = number(item, "\"volumeStep\"");
            // With a step of 0 or less, "volume up" would do nothing or lower the volume.
            if (config.volumeStep <= 0) {
                throw ConfigError("\"volumeStep\" must be above 0");
            }
        } else if (key == "replay") {
            readReplay(item, config);
        } else if (key == "remote") {
            readRemote(item, config);
        } else {
            // Refused rather than skipped, so a misspelt key does not quietly leave a default in
            // force.
            throw ConfigError("unknown key \"" + key + "\"");
        }
    }
    return config;
}

ServiceConfig loadConfig(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError("cannot read " + path);
    }
    // The extra parentheses keep this line from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return parseConfig(text);
    } catch (const ConfigError& error) {
        // parseConfig sees only text, so the file's path is put in front of its message here.
        throw ConfigError(path + ": " + error.what());
    }
}

} // namespace msoservice
