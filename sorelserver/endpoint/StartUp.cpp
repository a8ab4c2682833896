#include "endpoint/StartUp.h"

#include "common/BuiltinConfiguration.h"
#include "common/Log.h"
#include "common/text/Utf8Text.h"

#include <fstream>
#include <optional>
#include <regex>

namespace endpoint {

namespace {

// The first line of a file, or nothing when it cannot be opened. An empty
// file gives an empty line.
std::optional<std::string> firstLine(const char* path)
{
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

bool isDeviceUuid(const std::string& text)
{
    static const std::regex pattern(
        "[[:xdigit:]]{8}-[[:xdigit:]]{4}-[[:xdigit:]]{4}-[[:xdigit:]]{4}-[[:xdigit:]]{12}[[:space:]]*");
    return std::regex_match(text, pattern);
}

void startupPropsUpdate(properties::Props& store)
{
    std::string name = "(No Name)";
    if (std::optional<std::string> line = firstLine(kUnitNameFile)) {
        // The store and the protobuf messages made from it take UTF-8
        // only; a name in another encoding must not stop the server.
        name = sorel::text::validUtf8(*line);
    } else {
        SOREL_LOG_ERROR("Failed to open /var/lib/verdane/unitname.txt for model_name.");
    }
    SOREL_LOG_INFO("\033[32mDevice name is %s.\033[0m", name.c_str());
    properties::set<std::string>(store, "deviceInfo/name", name);

    std::string uuid = builtinDeviceUuid;
    if (std::optional<std::string> line = firstLine(kDeviceUuidFile)) {
        if (isDeviceUuid(*line)) {
            uuid = std::move(*line);
        } else {
            SOREL_LOG_ERROR("%s holds no valid UUID ('%s'), using the built-in one.", kDeviceUuidFile,
                line->substr(0, 64).c_str());
        }
    } else {
        SOREL_LOG_ERROR("Failed to open var/lib/verdane/slid.txt for UUID.");
    }
    SOREL_LOG_INFO("\033[32mAssigned UUID %s.\033[0m", uuid.c_str());
    properties::set<std::string>(store, "deviceInfo/unique_device_identifier", uuid);
}

} // namespace endpoint
