// A VRX firmware file as the user hands it to "-fw_hdmi": any bytes. The
// whole-file check reads it line by line into the updater's buffer and
// decodes each record; the decoder also gets the bytes as one record.
//
// Beyond "no crash", two rules must hold for every input: a data record the
// decoder takes stays within its 64 KiB page, and a file the check takes
// ends with its end-of-file record: blank lines and padding behind it change
// nothing, and a second end record behind it makes the file bad.
#include "CHexRecord.h"
#include "XmToFlashwriterDownload.h"
#include "qelTrace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

ErrorCode_t check(XmToFlashwriterDownloadClass& updater, std::string text)
{
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        return ErrorCode_ERROR;
    }
    const ErrorCode_t result = updater.checkHexFile(file);
    (void)std::fclose(file);
    return result;
}

} // namespace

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
    // A fresh decoder has no upper address: the address is the record's own.
    if (decoder.ProcessRecord(bytes.data(), count, address, out) == CHexRecord::VALID_DATA
        && (count > CHEXRECORD_MAX_DATA || address + count > 0x10000)) {
        __builtin_trap();
    }

    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (check(*updater, text) != ErrorCode_NO_ERROR) {
        return 0;
    }
    if (check(*updater, text + "\r\n\r\n \t\x1A\x1A") != ErrorCode_NO_ERROR
        || check(*updater, text + "\r\n:00000001FF\r\n") == ErrorCode_NO_ERROR) {
        __builtin_trap();
    }
    return 0;
}
