// The second remote's file as a user may leave it in /home: any bytes, of
// which the controller reads at most 1023 and ends them with a zero byte.
#include "mcu_service.h"
#include "qelTrace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        qelTrace_setModuleMask(0);
        return true;
    }();
    (void)quiet;
    constexpr std::size_t kMaxBytes = 1023;
    const std::size_t kept = size < kMaxBytes ? size : kMaxBytes;
    std::vector<char> text(kept + 1, '\0');
    std::memcpy(text.data(), data, kept);
    SecondRemoteCodes codes {};
    (void)parseSecondRemote(text.data(), codes); // every result is a refusal or a set of codes
    return 0;
}
