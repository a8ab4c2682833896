// The EDID the module presents, bulk data between host and module, the
// InfoFrames of the selected input and the CEC snapshot.
#include "VrxDevice.h"
#include "VrxSteps.h"
#include "qelTimer.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The record's bytes are the wire's little-endian layout only on a
// little-endian host, which the unit's processor is.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr UINT8 kEdidPage = 0x02;
constexpr UINT8 kBulkPage = 0x03;
constexpr UINT8 kPacketPage = 0x05;
constexpr UINT8 kCecStatusPage = 0x07;
constexpr UINT8 kPacketChangeItem = 0x10;
constexpr UINT32 kBulkWaitMs = 500;
constexpr UINT32 kBulkPollMs = 3;
// Processing paths are 0x80 + n in the bulk header's port byte.
constexpr UINT8 kPathPortBase = 0x80;
constexpr unsigned kSection0Size = 160;
constexpr UINT16 kVblkOffset = 160;

// The parts of a parsed EDID that travel in section 0 at their own
// offsets; texts are cut at their terminator.
struct EdidRange {
    UINT16 offset;
    UINT16 length;
    bool text;
};
constexpr EdidRange kSection0[] = {
    {0, 1, false}, // structureVersion
    {1, 1, false}, // port
    {2, 2, false}, // data_valid
    {4, 1, false}, // hdmi_vsdb_support
    {5, 1, false}, // hdmi_forum_vsdb_support
    {6, 2, false}, // productCode
    {8, 4, false}, // shortSerialNumber
    {13, 3, false}, // speakerAllocationBlock
    {16, 2, false}, // audioLatencyProgressive
    {18, 2, false}, // audioLatencyInterlaced
    {20, 4, true}, // mfrPnpId
    {24, 1, false}, // hdmi_forum_3D_support
    {25, 1, false}, // weekOfMfr
    {26, 1, false}, // yearOfMfr
    {28, 2, false}, // maxTmdsFreq
    {30, 2, false}, // spa
    {32, 14, true}, // productName
    {46, 1, false}, // misc_support
    {47, 1, false}, // misc_edid_info
    {48, 14, true}, // mfrName
    {62, 2, false}, // maxTmdsFreqHdmiForum
    {64, 80, false}, // audioDescriptors
    {144, 2, false}, // videoLatencyProgressive
    {146, 2, false}, // videoLatencyInterlaced
    {148, 1, false}, // colorimetry
    {150, 1, false}, // colorimetryMetadata
    {152, 5, false}, // hdrsEotf to hdrsMaxFrameAvgLumData
};
// What the module's parsed EDID carries beyond that: the Dolby Vision
// version and the speaker allocation (12 to 15), HDR10+ (159) and the video
// block.
constexpr EdidRange kFromModuleOnly[] = {{12, 4, false}, {159, 1, false}, {kVblkOffset, 40, false}};

// Copies a range; a text stops at its terminator and the rest of the field
// becomes zero.
void copyRange(UINT8* to, const UINT8* from, const EdidRange& r)
{
    std::size_t n = r.length;
    if (r.text) {
        n = strnlen(reinterpret_cast<const char*>(from + r.offset), r.length);
        std::memset(to + r.offset, 0, r.length);
    }
    std::memcpy(to + r.offset, from + r.offset, n);
}

ErrorCode_t sendBulkSection(VrxDeviceClass& vrx, UINT8 path, UINT8 section, const UINT8* payload, UINT8 size)
{
    ErrorCode_t err = vrx.wait_for_bulk_cmd_ready(kBulkWaitMs);
    if (err == ErrorCode_NO_ERROR) {
        err = vrx.set_bulk_data_payload(size, payload);
    }
    if (err == ErrorCode_NO_ERROR) {
        // Bytes 5 to 15 mean nothing from the host; they go as 0.
        const UINT8 header[AVXIO_BULK_DATA_HEADER_SIZE] = {AVXIO_BulkDataType_PARSED_EDID, size, path, section, 1};
        err = vrx.set_bulk_data_header(header);
    }
    return err;
}

} // namespace

ErrorCode_t VrxDeviceClass::set_edid_audio_descriptor(UINT8 n, UINT8 format, UINT8 channels, UINT8 rates, UINT8 misc)
{
    const auto first = static_cast<UINT8>((n << 2) + 4);
    return Steps(*this, kEdidPage)
        .set(first, format)
        .set(static_cast<UINT8>(first + 1), channels)
        .set(static_cast<UINT8>(first + 2), rates)
        .set(static_cast<UINT8>(first + 3), misc)
        .result();
}

ErrorCode_t VrxDeviceClass::get_edid_audio_descriptor(
    UINT8 n, UINT8& format, UINT8& channels, UINT8& rates, UINT8& misc)
{
    const auto first = static_cast<UINT8>((n << 2) + 4);
    return Steps(*this, kEdidPage)
        .get(first, format)
        .get(static_cast<UINT8>(first + 1), channels)
        .get(static_cast<UINT8>(first + 2), rates)
        .get(static_cast<UINT8>(first + 3), misc)
        .result();
}

ErrorCode_t VrxDeviceClass::set_edid_speaker_alloc_blk(UINT8 byte, UINT8 value)
{
    if (byte < 1 || byte > 3) {
        return ErrorCode_NO_ERROR;
    }
    return setItem<8>(kEdidPage, static_cast<UINT8>(byte - 1), value);
}

ErrorCode_t VrxDeviceClass::get_edid_speaker_alloc_blk(UINT8 byte, UINT8& value)
{
    if (byte < 1 || byte > 3) {
        return ErrorCode_NO_ERROR;
    }
    return getItem<8>(kEdidPage, static_cast<UINT8>(byte - 1), value);
}

ErrorCode_t VrxDeviceClass::set_bulk_data_header(const UINT8* hdr)
{
    return setBlock(kBulkPage, 0, AVXIO_BULK_DATA_HEADER_SIZE, hdr);
}

ErrorCode_t VrxDeviceClass::set_bulk_data_payload(unsigned n, const UINT8* data)
{
    return setBlock(kBulkPage, AVXIO_BULK_DATA_HEADER_SIZE, n, data);
}

ErrorCode_t VrxDeviceClass::get_bulk_data_header_sts(UINT8* hdr)
{
    return getBlock(kBulkPage, 0, AVXIO_BULK_DATA_HEADER_SIZE, hdr);
}

ErrorCode_t VrxDeviceClass::get_bulk_data_payload_sts(UINT8 n, UINT8* data)
{
    return getBlock(kBulkPage, AVXIO_BULK_DATA_HEADER_SIZE, n, data);
}

ErrorCode_t VrxDeviceClass::wait_for_bulk_cmd_ready(UINT32 timeout_ms)
{
    TimeoutTimer_s timer;
    TIMER_TimeOutTimerInit(&timer);
    TIMER_TimeOutTimerSet(&timer, timeout_ms);
    UINT8 status = 0;
    ErrorCode_t err = ErrorCode_NO_ERROR;
    do {
        err = get_bulk_data_cmd_sts(status);
        TIMER_Wait_ms(kBulkPollMs);
    } while (err == ErrorCode_NO_ERROR && (status & AVXIO_BULK_DATA_BUSY_msk) != 0
        && !TIMER_TimeOutTimerIsExpired(&timer));
    TIMER_TimeOutTimerCancel(&timer);
    if (err == ErrorCode_NO_ERROR && (status & AVXIO_BULK_DATA_BUSY_msk) != 0) {
        return ErrorCode_TIMEOUT;
    }
    return err;
}

ErrorCode_t VrxDeviceClass::set_parsed_edid(UINT8 port, AVXIO_EDID_HostData_s* data)
{
    if (data == nullptr) {
        return ErrorCode_BAD_PARAMETER_NULL_POINTER;
    }
    const auto path = static_cast<UINT8>(port + kPathPortBase);
    UINT8 vblk[AVXIO_EDID_VBLK_SIZE];
    std::memcpy(vblk, data->vblk, sizeof vblk);
    ErrorCode_t err = sendBulkSection(*this, path, 1, vblk, sizeof vblk);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    // The Dolby Vision version, the reserved bytes and HDR10+ go as 0.
    UINT8 section0[kSection0Size] = {};
    for (const EdidRange& r : kSection0) {
        copyRange(section0, data->raw, r);
    }
    err = sendBulkSection(*this, path, 0, section0, sizeof section0);
    return err;
}

void VrxDeviceClass::convert_edid_raw_parsed_to_struct(const UINT8* raw, AVXIO_EDID_HostData_s* data)
{
    if (raw == nullptr || data == nullptr) {
        return;
    }
    for (const EdidRange& r : kSection0) {
        copyRange(data->raw, raw, r);
    }
    for (const EdidRange& r : kFromModuleOnly) {
        copyRange(data->raw, raw, r);
    }
}

// An InfoFrame reader: the valid flag (status item `flagItem` of page
// 0x05), then `blockBytes` at `offset`, whatever the flag said. The first
// bytes of the block, as many as the record holds, are the record.
template<typename Frame>
ErrorCode_t VrxDeviceClass::readPacket(Frame& frame, UINT8 flagItem, UINT16 offset, unsigned blockBytes)
{
    constexpr unsigned kLargestBlock = 32;
    frame.dataValid = false;
    UINT8 valid = 0;
    ErrorCode_t err = getItem<8>(kPacketPage, flagItem, valid);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    frame.dataValid = valid != 0;
    UINT8 block[kLargestBlock] = {};
    if (blockBytes > sizeof block) {
        return ErrorCode_INVALID_PARAMETER;
    }
    err = getBlock(kPacketPage, offset, blockBytes, block);
    if (err == ErrorCode_NO_ERROR) {
        std::memcpy(frame.raw, block, std::min<std::size_t>(blockBytes, sizeof frame.raw));
    }
    return err;
}

ErrorCode_t VrxDeviceClass::get_input_pkt_avi_status(UINT8 /*port*/, AuxVideoInfoFrame_s& frame)
{
    return readPacket(frame, 0x00, 0x20, NUM_AVI_BYTES);
}

ErrorCode_t VrxDeviceClass::get_input_pkt_aif_status(UINT8 /*port*/, AudioInfoFrame_s& frame)
{
    // The module's block is 14 bytes; the record is its first 13.
    return readPacket(frame, 0x01, 0x40, NUM_AIF_BYTES + 1);
}

ErrorCode_t VrxDeviceClass::get_input_pkt_spd_status(UINT8 /*port*/, SpdInfoFrame_s& frame)
{
    return readPacket(frame, 0x05, 0xC0, NUM_SPD_BYTES);
}

ErrorCode_t VrxDeviceClass::get_input_pkt_vsi_status(UINT8 /*port*/, VendorSpecInfoFrame_s& frame)
{
    // 30 bytes fill the first 30 of the record.
    return readPacket(frame, 0x07, 0x100, NUM_VS_BYTES - 1);
}

ErrorCode_t VrxDeviceClass::get_input_pkt_change_status(UINT8 /*port*/, UINT32& changes)
{
    return getItem<32>(kPacketPage, kPacketChangeItem, changes);
}

ErrorCode_t VrxDeviceClass::get_input_pkt_valid_status(UINT8 /*port*/, UINT8* flags)
{
    return getBlock(kPacketPage, 0, AVXIO_INPUT_PKT_VALID_SIZE, flags);
}

ErrorCode_t VrxDeviceClass::get_cec_status(AVXIO_CecStatusInfo_s& status)
{
    status.device_error = Steps(*this, kCecStatusPage)
                              .get32(0x00, status.event_mask)
                              .get(0x0C, status.system_audio_mode)
                              .get(0x08, status.amp_input_mode)
                              .get(0x0A, status.amp_key)
                              .get(0x0B, status.amp_key_operand)
                              .get(0x04, status.enable_mask)
                              .get(0x0D, status.input_select)
                              .get(0x10, status.src_key)
                              .get(0x11, status.src_key_operand)
                              .get16(0x56, status.upstream_port_map)
                              .result();
    return status.device_error;
}
