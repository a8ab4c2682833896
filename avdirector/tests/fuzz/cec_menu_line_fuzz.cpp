// The CEC menu's command lines arrive as console text from any local
// process ("cec ..." on the console queue): the line reader must take any
// bytes, keep its words within their fields and count as the menu expects.
#include "CecMenuLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CecMenuLine line = readCecMenuLine(text.c_str());
    const bool fits = std::strlen(line.first) < CecMenuLine::kWordSize
        && std::strlen(line.second) < CecMenuLine::kWordSize;
    const bool counted = line.wordCount >= 0 && line.wordCount <= 2 && line.decimalCount <= 3 && line.hexCount <= 2
        && (line.wordCount == 2 || line.second[0] == '\0');
    if (!fits || !counted) {
        std::abort();
    }
    return 0;
}
