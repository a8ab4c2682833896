// Feeds the client's message handling with what a service could send, one
// message per line, with callbacks registered that read the document the way
// real callbacks do. The client must take any of it without crashing.
#include "mso_client_internal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void readsBack(const char* value, void* opaque)
{
    // Callbacks commonly read other values of the document.
    std::free(mso::printValue(static_cast<const char*>(opaque)));
    if (value != nullptr && value[0] == '\0') {
        __builtin_trap(); // cJSON never prints a value as nothing
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        for (const char* path : {"", "/volume", "/cal", "/cal/vpl", "/list/0", "/absent", "/a~1b"}) {
            mso::addCallback(path, readsBack, const_cast<char*>(path));
        }
        return true;
    }();
    (void)registered;

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        mso::processMessage(std::string_view(input).substr(start, end - start));
        start = end + 1;
    }
    // The next input starts without a document, as after a reconnection.
    mso::connectionDown();
    return 0;
}
