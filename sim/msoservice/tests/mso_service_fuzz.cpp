// Feeds the stand-in's message handling with lines: a line starting with "q"
// is a message from the controller's queue, any other line a client's
// message. Whatever arrives, the service must neither crash nor publish an
// update that a client could not apply to its copy of the document.
#include "cjson_patch.h"
#include "mso_service.h"

#include <cstdint>
#include <string>

namespace {

using namespace msoservice;

class CheckingOutput : public ServiceOutput {
public:
    explicit CheckingOutput(cJSON*& clientCopy)
        : clientCopy_(clientCopy)
    {
    }
    void sendConsole(const std::string& command) override
    {
        if (command.empty()) {
            __builtin_trap();
        }
    }
    void broadcast(const std::string& text) override
    {
        const Json patch = parseJson(text.substr(text.find(' ') + 1));
        if (cjp_apply_patch(&clientCopy_, patch.get(), CJP_STRICT, nullptr) != CJP_OK) {
            __builtin_trap();
        }
    }

private:
    cJSON*& clientCopy_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static EventLog log("/dev/null");
    const std::string input(reinterpret_cast<const char*>(data), size);
    ServiceConfig config = defaultConfig();
    cJSON* clientCopy = cJSON_Duplicate(config.document.get(), true);
    CheckingOutput output(clientCopy);
    MsoService service(std::move(config), output, log);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(start, end - start);
        if (!line.empty() && line[0] == 'q') {
            service.onQueueMessage(line.substr(1));
        } else {
            service.onClientMessage(line);
        }
        start = end + 1;
    }
    // The client's copy, kept by the published updates alone, matches.
    if (cjp_equal(clientCopy, service.document()) == 0) {
        __builtin_trap();
    }
    cJSON_Delete(clientCopy);
    return 0;
}
