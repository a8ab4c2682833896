// A service-menu line is typed at the console: its words and the numbers in
// them must take any bytes.
#include "menus/MenuWords.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const vazmenu::Words words = vazmenu::split(line.c_str());
    for (std::size_t at = 0; at < words.size(); ++at) {
        long long value = 0;
        UINT32 hex = 0;
        (void)vazmenu::decimal(words[at], LLONG_MIN, LLONG_MAX, value);
        (void)vazmenu::hex32(words[at], hex);
        (void)vazmenu::numberArg(words, words.size(), at, -5, 300, value);
    }
    return 0;
}
