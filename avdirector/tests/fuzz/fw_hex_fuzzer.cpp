// A VRX firmware file as the user hands it to "-fw_hdmi": any bytes. The
// whole-file check reads it line by line into the updater's buffer and
// decodes each record; the decoder also gets the bytes as one record.
#include "CHexRecord.h"
#include "XmToFlashwriterDownload.h"
#include "qelTrace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static XmToFlashwriterDownloadClass* updater = [] {
        qelTrace_setModuleMask(0);
        return new XmToFlashwriterDownloadClass();
    }();

    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.push_back(0);
    CHexRecord decoder;
    unsigned int count = 0;
    unsigned int address = 0;
    unsigned char out[CHEXRECORD_MAX_DATA] = {};
    (void)decoder.ProcessRecord(bytes.data(), count, address, out); // any result is a verdict on the record

    if (size == 0) {
        return 0;
    }
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (file != nullptr) {
        (void)updater->checkHexFile(file); // any result is a verdict on the file
        (void)std::fclose(file);
    }
    return 0;
}
