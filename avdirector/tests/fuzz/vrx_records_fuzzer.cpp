// The menus' printers of what the VRX module sends: parsed EDIDs, InfoFrames,
// raw EDID blocks and status records, from any bytes. The first byte picks
// the printer; the rest is the module's data.
#include "MainApp.h"
#include "qelTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Lays the input bytes over a zeroed record. Short input leaves the tail zero and long input is
// cut at the record's size. Copying also avoids reading a record through a possibly misaligned
// pointer; it needs a Record that may be filled bytewise.
template<typename Record>
Record recordOf(const std::uint8_t* data, std::size_t size)
{
    Record record {};
    std::memcpy(&record, data, std::min(size, sizeof record));
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Runs once per process. The printers still do their formatting, but the text goes to
    // /dev/null.
    static const bool quiet = qelTrace_init("/dev/null") == 0;
    (void)quiet;
    // The choice byte must exist before it is read and stepped over.
    if (size == 0) {
        return 0;
    }
    MainAppClass* menus = MainAppClass::getInstance();
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    // Module data arrives in buffers of the bulk size, zeroed past its end.
    std::uint8_t buffer[MAINAPP_BULK_BUFFER_SIZE] = {};
    std::memcpy(buffer, data, std::min(size, sizeof buffer));
    // The remainder maps any byte to a printer: 9 gives 1, and 7 or 15 reaches the default.
    switch (choice % 8) {
    case 0:
    case 1: {
        AVXIO_EDID_HostData_s edid {};
        VrxDeviceClass::convert_edid_raw_parsed_to_struct(buffer, &edid);
        if (choice % 8 == 0) {
            menus->displayPortEdidData(edid);
        } else {
            menus->displayHostEdidData(edid);
        }
        break;
    }
    case 2:
        // The length is capped before the cast, since 256 would turn into 0 as a UINT8.
        menus->printPacketData("SPD", buffer, static_cast<UINT8>(std::min<std::size_t>(size, 255)), true);
        break;
    case 3:
        // The first two data bytes serve as the number arguments too, so the input varies them
        // together with the block.
        menus->printRawEdid(buffer, buffer[0], buffer[1]);
        break;
    case 4: {
        auto info = recordOf<AVXIO_VideoInputInfo_s>(data, size);
        menus->displayInputShortVideoStatus(buffer[0], info);
        menus->displayInputVideoStatus(buffer[0], info);
        break;
    }
    case 5: {
        auto info = recordOf<AVXIO_AudioInputInfo_s>(data, size);
        menus->displayInputShortAudioStatus(buffer[0], info);
        menus->displayInputAudioStatus(buffer[0], info);
        break;
    }
    case 6: {
        auto chsts = recordOf<AVXIO_AudioChannelStatus_s>(data, size);
        // Taken from one input bit, so both values occur whatever byte the copy put there.
        chsts.dataValid = (buffer[0] & 1) != 0;
        menus->displayInputShortAudioChStsStatus(buffer[0], chsts);
        menus->displayChannelStatusAudioData(chsts);
        break;
    }
    default: {
        // Both records are read from the same bytes, each from the start.
        auto video = recordOf<AVXIO_VideoOutputInfo_s>(data, size);
        auto audio = recordOf<AVXIO_AudioOutputInfo_s>(data, size);
        menus->displayOutputShortVideoStatus(1, video);
        menus->displayOutputVideoStatus(1, video);
        menus->displayOutputShortAudioStatus(1, audio);
        menus->displayOutputAudioStatus(1, audio);
        menus->displayOutputAudioConfig(1, audio);
        break;
    }
    }
    return 0;
}
