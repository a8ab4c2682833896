// The controller's reply to "calibration info", as the server reads it off
// /mq__SorelConfiguration and turns it into the speaker layout.
#include "common/Log.h"
#include "endpoint/ListeningMode.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace {

// The decoder narrates every speaker on the console and in the log.
const bool quiet = [] {
    sorel::log::setLogLevel(sorel::log::LogLevel::FATAL);
    return std::freopen("/dev/null", "w", stdout) != nullptr;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)quiet;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> mode = qel::listeningModeOfReply(reply);
    if (!mode) {
        return 0;
    }
    qel_sorel_info_s record = qel_sorel_info_default();
    convert_lm_string_to_SorelInfo(
        mode->c_str(), record, [](const std::string& path) -> std::optional<std::string> {
            return path.size() % 2 ? "\"d\"" : "4";
        });
    const std::size_t count = record.long_names.size();
    if (count < 2 || count > 26 || record.short_names.size() != count || record.types.size() != count
        || record.groups.size() != count || record.trims.size() != 24) {
        throw std::logic_error("layout out of shape");
    }
    return 0;
}
