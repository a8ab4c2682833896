// A slot's "filter.bin" as the store reads it back from disk.
#include "common/filter/FilterFile.h"
#include "filter_slot.pb.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sio::endpoint::FilterSlot slot;
    try {
        filter::decodeFilterFile(std::string_view(reinterpret_cast<const char*>(data), size), slot);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Whatever parsed must survive a round trip through the store's format.
    sio::endpoint::FilterSlot again;
    const std::string mark(
        reinterpret_cast<const char*>(filter::filterFileMark.data()), filter::filterFileMark.size());
    filter::decodeFilterFile(mark + slot.SerializeAsString(), again);
    return 0;
}
