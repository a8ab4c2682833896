// What reaches the QDM model's firmware is outside input: any bytes the
// controller forwards. Every command must get a reply and never harm the
// model. The input is commands separated by the byte 0x1E, so that blobs,
// coefficient blocks and their check commands meet in one run.
#include "QdmFirmware.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boardsim::QdmFirmware firmware;
    std::span<const std::uint8_t> input(data, size);
    std::vector<std::string> notes;
    for (;;) {
        std::size_t end = 0;
        while (end < input.size() && input[end] != 0x1E) {
            ++end;
        }
        (void)firmware.run(input.first(end), notes);
        if (end == input.size()) {
            break;
        }
        input = input.subspan(end + 1);
    }
    return 0;
}
