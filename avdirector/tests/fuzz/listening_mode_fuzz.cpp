// The listening mode and the speaker lists arrive as console text from any
// local process: the mode parser, the channel mask and the speaker names
// must take any bytes.
#include "SorelSlot.h"
#include "mso/mso.h"
#include "qelTrace.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qelTrace_setModuleMask(0);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ListeningMode mode = parseListeningMode(text.c_str());
    (void)mode;
    (void)lmToPafMask(text.c_str());
    for (std::size_t at = 0; at < text.size() && text[at] != '\0';) {
        char name[24] = "none";
        const int consumed = mnemonicToName(text.c_str() + at, name);
        if (consumed == 0) {
            break;
        }
        at += static_cast<std::size_t>(consumed);
    }
    return 0;
}
