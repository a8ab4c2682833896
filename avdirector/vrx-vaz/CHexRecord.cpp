#include "CHexRecord.h"

#include <cstring>

namespace {

// Field widths in characters.
constexpr std::size_t kStart = 1;
constexpr int kCountChars = 2;
constexpr int kAddressChars = 4;
constexpr int kTypeChars = 2;
constexpr int kByteChars = 2;
constexpr int kExtendedChars = 4;
constexpr std::size_t kHeaderChars = kStart + kCountChars + kAddressChars + kTypeChars;
// The shortest record: header and checksum, no data.
constexpr std::size_t kMinRecordChars = kHeaderChars + kByteChars;
// The longest text worth looking at: a full record of 255 data bytes.
constexpr std::size_t kMaxRecordChars = kMinRecordChars + 2 * CHEXRECORD_MAX_DATA;
constexpr unsigned kExtendedValueBytes = 2;
constexpr unsigned kSegmentShift = 4;
constexpr unsigned kLinearShift = 16;
// The addresses one data record may cover: its 16-bit address field's.
constexpr unsigned kPageSize = 0x10000;

bool isUpperHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

void CHexRecord::Initialize()
{
    m_baseAddress = 0;
}

unsigned int CHexRecord::ConvertField(const unsigned char* pp, int length)
{
    unsigned int value = 0;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = pp[i];
        value = value * 16 + (c >= 'A' ? c - 55U : c - 48U);
    }
    return value;
}

CHexRecord::RecordStatus CHexRecord::ProcessRecord(
    const unsigned char* inRecord, unsigned int& byteCount, unsigned int& address, unsigned char* outBuffer)
{
    const std::size_t length = strnlen(reinterpret_cast<const char*>(inRecord), kMaxRecordChars + 1);
    if (length < kMinRecordChars || inRecord[0] != ':') {
        return INVALID_RECORD;
    }
    for (std::size_t i = kStart; i < length; ++i) {
        if (!isUpperHex(inRecord[i])) {
            return INVALID_RECORD;
        }
    }
    const unsigned char* p = inRecord + kStart;
    const unsigned count = ConvertField(p, kCountChars);
    const unsigned offset = ConvertField(p + kCountChars, kAddressChars);
    const unsigned type = ConvertField(p + kCountChars + kAddressChars, kTypeChars);
    // A count larger than the text would read past the record and write
    // past a block buffer sized for the records that fit a line.
    if (length < kMinRecordChars + kByteChars * count || type > START_LINEAR_ADDRESS_RECORD) {
        return INVALID_RECORD;
    }
    // A data record's bytes lie within one 64 KiB page: past 0xFFFF the
    // format gives no one answer (wrap within the page, or carry into the
    // upper address), so such a record cannot be placed.
    if (type == DATA_RECORD && offset + count > kPageSize) {
        return INVALID_RECORD;
    }
    const bool extended = type == EXTENDED_SEGMENT_RECORD || type == EXTENDED_LINEAR_ADDRESS_RECORD;
    if (extended && count != kExtendedValueBytes) {
        return INVALID_RECORD;
    }
    if (type == START_SEGMENT_RECORD || type == START_LINEAR_ADDRESS_RECORD) {
        return IGNORE_RECORD;
    }
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
    p += kHeaderChars - kStart;
    switch (type) {
    case DATA_RECORD: {
        for (unsigned i = 0; i < count; ++i, p += kByteChars) {
            outBuffer[i] = static_cast<unsigned char>(ConvertField(p, kByteChars));
            sum += outBuffer[i];
        }
        if ((ConvertField(p, kByteChars) + sum) % 256 != 0) {
            return INVALID_CHECKSUM;
        }
        byteCount = count;
        address = m_baseAddress + offset;
        return VALID_DATA;
    }
    case END_OF_FILE_RECORD:
        // The data bytes that the count may announce count towards the sum.
        for (unsigned i = 0; i < count; ++i, p += kByteChars) {
            sum += ConvertField(p, kByteChars);
        }
        return (ConvertField(p, kByteChars) + sum) % 256 == 0 ? DOWNLOAD_DONE : INVALID_CHECKSUM;
    default: {
        const unsigned value = ConvertField(p, kExtendedChars);
        sum += (value >> 8) + (value & 0xFF);
        if ((ConvertField(p + kExtendedChars, kByteChars) + sum) % 256 != 0) {
            return INVALID_CHECKSUM;
        }
        m_baseAddress = value << (type == EXTENDED_SEGMENT_RECORD ? kSegmentShift : kLinearShift);
        address = m_baseAddress;
        return NEW_ADDRESS;
    }
    }
}
