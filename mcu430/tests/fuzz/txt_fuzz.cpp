// The TI-TXT parser on arbitrary file contents: it either builds a list
// whose lengths and buffers agree, or refuses with a reason.
#include "load430_txt.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Every byte of every segment is read into it, so a buffer shorter than its
// length cannot go unnoticed.
volatile unsigned txtFuzzSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fmemopen wants a buffer of at least one byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.push_back('\0');
    std::FILE* stream = ::fmemopen(text.data(), size == 0 ? 1 : size, "r");
    if (stream == nullptr) {
        return 0;
    }
    std::string error;
    tMSPMemorySegment* list = load430_parseTextStream(stream, &error);
    std::fclose(stream);
    if (list == nullptr && error.empty()) {
        std::abort(); // a refusal always says why
    }
    unsigned sum = 0;
    for (const tMSPMemorySegment* s = list; s != nullptr; s = s->pNextSegment) {
        if (s->ui32MemoryStartAddr > 0xFFFFF || (s->ui32MemoryLength > 0) != (s->ui8Buffer != nullptr)) {
            std::abort();
        }
        for (std::uint32_t i = 0; i < s->ui32MemoryLength; ++i) {
            sum += s->ui8Buffer[i]; // every byte is there to read
        }
    }
    txtFuzzSink = sum;
    load430_cleanUpPointer(list);
    return 0;
}
