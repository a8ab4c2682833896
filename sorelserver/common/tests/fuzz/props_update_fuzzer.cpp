// Assignment texts for the property store: whatever the text, updateFrom
// either applies it or throws the JSON library's error, and the store stays
// a document that prints.
#include "common/Log.h"
#include "common/Props.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The store logs every change at INFO; the fuzzer only wants crashes.
    sorel::log::setLogLevel(sorel::log::LogLevel::ERROR);
    auto store = properties::fromString(R"({"a":{"b":1,"s":"x"},"n":5,"arr":[1],"e":"","o":{}})");
    try {
        store->updateFrom(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
        // Malformed texts are refused with the library's own errors.
    }
    std::ostringstream out;
    store->print(out);
    return 0;
}
