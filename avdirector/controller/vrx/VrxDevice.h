// VrxDeviceClass: the controller's driver of the VRX HDMI module. One
// object, taken from getInstance, whose accessors each name one command,
// item or record of the module and send it as a frame of alpha_cmd_class:
//
//   set_...            writes a setting (argument: the value)
//   get_...            reads the setting back from the settings page
//   ..._status, _sts   reads the module's status from the status page
//   apply_...          sends a group's go item, which makes the module take
//                      the settings written before it
//
// Accessors of an output port or secondary input path take its code (0x10,
// 0x12, ...; 0x20, 0x22, ...) first. The plain accessors are made from the
// rows of VrxItems.h; the rest are written below. Every accessor returns
// the result of its frame, or of the first failing frame of a sequence; a
// record reader stops at its first failing read, keeps what it read so far
// and reports the result also in the record's `device_error`. The class
// keeps no state: every get goes to the module. Single-threaded use.
#pragma once

#include "AlphaCmd.h"
#include "AvCtrl.h"
#include "Avxio.h"
#include "VrxItems.h"

#include <cstdint>
#include <type_traits>

// The value type of an item of `width` bits.
template<int width>
using VrxValue = std::conditional_t<width == 8, UINT8, std::conditional_t<width == 16, UINT16, UINT32>>;

class VrxDeviceClass : public alpha_cmd_class {
public:
    static VrxDeviceClass* getInstance();
    ~VrxDeviceClass() override;

    // Hands video-processing control back before a setting that changes
    // the picture; nothing to do on this unit.
    ErrorCode_t return_vxp_control();

#define VRX_DECLARE_SET(name, width, page, item, extra) ErrorCode_t name(VrxValue<width> value);
#define VRX_DECLARE_SET_VXP VRX_DECLARE_SET
#define VRX_DECLARE_PORT_SET(name, width, page, item, extra) ErrorCode_t name(UINT8 port, VrxValue<width> value);
#define VRX_DECLARE_GET(name, width, page, item, extra) ErrorCode_t name(VrxValue<width>& value);
#define VRX_DECLARE_PORT_GET(name, width, page, item, extra) ErrorCode_t name(UINT8 port, VrxValue<width>& value);
#define VRX_DECLARE_FIXED(name, width, page, item, extra) ErrorCode_t name();
#define VRX_DECLARE_FIXED_VXP VRX_DECLARE_FIXED
#define VRX_DECLARE_TEXT_SET(name, width, page, item, extra) ErrorCode_t name(const char* text);
#define VRX_DECLARE_TEXT_GET(name, width, page, item, extra) ErrorCode_t name(char* text);
#define VRX_DECLARE(kind, name, width, page, item, extra) VRX_DECLARE_##kind(name, width, page, item, extra)
    VRX_ITEMS(VRX_DECLARE)
#undef VRX_DECLARE
#undef VRX_DECLARE_SET
#undef VRX_DECLARE_SET_VXP
#undef VRX_DECLARE_PORT_SET
#undef VRX_DECLARE_GET
#undef VRX_DECLARE_PORT_GET
#undef VRX_DECLARE_FIXED
#undef VRX_DECLARE_FIXED_VXP
#undef VRX_DECLARE_TEXT_SET
#undef VRX_DECLARE_TEXT_GET

    // Items whose value packs two arguments or keeps only some bits.
    ErrorCode_t set_input_port_order(UINT8 skip, UINT8 port); // skip << 4 | port, 4 bits each
    ErrorCode_t set_input_audio_mute_condition(UINT8 condition, UINT8 enable); // condition | enable << 7
    ErrorCode_t set_output_temp_video_mute(UINT8 mute); // bit 0
    ErrorCode_t set_input_no_audio_pkts_is_pcmp(UINT8 enable); // bit 0
    ErrorCode_t set_input_port_hpd(UINT8 input, UINT8 state); // input | state << 7
    // The flags go as a 3-word frame under the 32-bit command word; all
    // defined flags lie in the low half.
    ErrorCode_t set_edid_port_combo_flags(UINT32 flags);
    ErrorCode_t get_cec_amp_volume_mute(UINT8& volume, UINT8& mute);
    ErrorCode_t set_cec_amp_volume_mute(UINT8 volume, UINT8 mute);

    // Requests for bulk data from the module (item 0xD4); the module
    // answers with the bulk-data-ready alert.
    ErrorCode_t set_raw_edid_req(UINT8 port, UINT8 block);
    ErrorCode_t set_parsed_edid_req(UINT8 port, UINT8 section);
    ErrorCode_t set_hdmi_chip_versions_req();

    // Diagnostics that set their parameter and run the execute command;
    // the execute command goes out whatever the parameter frame gave, and
    // its result is returned.
    ErrorCode_t set_diag_rx_hifreq_eq(UINT8 lf, UINT8 hf);
    ErrorCode_t set_diag_src_ksvlist_size(UINT8 count);

    // Flash writer: one flash-data frame (data and its checksum byte), and
    // the flash-data read of `length` bytes at `address`.
    ErrorCode_t set_flashwriter_download_data(UINT32 address, UINT16 length, const char* data);
    ErrorCode_t set_flashwriter_upload_data(UINT32 address, UINT16 length, char* data);

    // Record readers.
    ErrorCode_t get_video_input_status(AVXIO_VideoInputInfo_s& info);
    ErrorCode_t get_audio_input_status(AVXIO_AudioInputInfo_s& info);
    ErrorCode_t get_audio_input_channel_status(AVXIO_AudioChannelStatus_s& chsts);
    ErrorCode_t get_video_output_status(UINT8 port, AVXIO_VideoOutputInfo_s& info);
    ErrorCode_t get_audio_output_status(UINT8 port, AVXIO_AudioOutputInfo_s& info);
    ErrorCode_t get_audio_output_channel_status(UINT8 port, AVXIO_AudioChannelStatus_s& chsts);
    ErrorCode_t get_inprpa_audio_status(UINT8 path, AVXIO_AudioInputInfo_s& info);
    ErrorCode_t get_inprpa_audio_channel_status(UINT8 path, AVXIO_AudioChannelStatus_s& chsts);
    ErrorCode_t get_inprpa_video_status(UINT8 path, AVXIO_VideoInputInfo_s& info);
    ErrorCode_t getVersionInfo(VrxVersionInfo_t& version);
    // The host-wide audio output configuration, item by item, then (set)
    // nothing else: apply_audio_output_config makes the module take it.
    ErrorCode_t set_audio_output_config(AVXIO_AudioOutputInfo_s& config);
    ErrorCode_t get_audio_output_config(AVXIO_AudioOutputInfo_s& config);
    // One output's configuration as one 32-byte block.
    ErrorCode_t set_audio_output_config(UINT8 port, AVXIO_AudioOutputInfo_s& config);
    ErrorCode_t get_audio_output_config(UINT8 port, AVXIO_AudioOutputInfo_s& config);
    // The output filter for the output timing: 1 (480/576 lines), 2 (720),
    // 3 (1080p), 0 otherwise; written also when the read fails (0).
    ErrorCode_t get_output_filter_setting(UINT8& filter);

    // EDID shaping, item by item.
    ErrorCode_t set_edid_audio_descriptor(UINT8 n, UINT8 format, UINT8 channels, UINT8 rates, UINT8 misc);
    ErrorCode_t get_edid_audio_descriptor(UINT8 n, UINT8& format, UINT8& channels, UINT8& rates, UINT8& misc);
    // Bytes 1 to 3 of the speaker allocation block; any other byte number
    // sends nothing and returns 0.
    ErrorCode_t set_edid_speaker_alloc_blk(UINT8 byte, UINT8 value);
    ErrorCode_t get_edid_speaker_alloc_blk(UINT8 byte, UINT8& value);

    // Bulk data, block page 0x03: a 16-byte header, then the payload.
    ErrorCode_t set_bulk_data_header(const UINT8* hdr);
    ErrorCode_t set_bulk_data_payload(unsigned n, const UINT8* data);
    ErrorCode_t get_bulk_data_header_sts(UINT8* hdr);
    ErrorCode_t get_bulk_data_payload_sts(UINT8 n, UINT8* data);
    // Polls the bulk command's busy bit every 3 ms: 13 when it is still set
    // after `timeout_ms`, else the last read's result.
    ErrorCode_t wait_for_bulk_cmd_ready(UINT32 timeout_ms);
    // Sends a parsed EDID for processing path `port` as two bulk sections:
    // the video block (section 1), then the rest (section 0).
    ErrorCode_t set_parsed_edid(UINT8 port, AVXIO_EDID_HostData_s* data);
    // Unpacks a parsed EDID as the module sends it (section 0, then the
    // video block: 200 bytes). The reserved bytes keep their values.
    static void convert_edid_raw_parsed_to_struct(const UINT8* raw, AVXIO_EDID_HostData_s* data);

    // InfoFrames of the selected input: the valid flag, then the block,
    // read whatever the flag said. `port` is not used.
    ErrorCode_t get_input_pkt_avi_status(UINT8 port, AuxVideoInfoFrame_s& frame);
    ErrorCode_t get_input_pkt_aif_status(UINT8 port, AudioInfoFrame_s& frame);
    ErrorCode_t get_input_pkt_spd_status(UINT8 port, SpdInfoFrame_s& frame);
    ErrorCode_t get_input_pkt_vsi_status(UINT8 port, VendorSpecInfoFrame_s& frame);
    ErrorCode_t get_input_pkt_change_status(UINT8 port, UINT32& changes);
    ErrorCode_t get_input_pkt_valid_status(UINT8 port, UINT8* flags);

    ErrorCode_t get_cec_status(AVXIO_CecStatusInfo_s& status);

    // Video-processing sequences: the items, then the group's go item.
    ErrorCode_t set_detail_enhancement(AVXIO_DetailEnhancementInfo_s& info);
    ErrorCode_t get_detail_enhancement(AVXIO_DetailEnhancementInfo_s& info);
    ErrorCode_t set_adaptive_contrast_enhancement(AVXIO_WindowInfo_s& window, UINT8 level);
    ErrorCode_t get_adaptive_contrast_enhancement(AVXIO_WindowInfo_s& window, UINT8& level);
    ErrorCode_t set_image_gain(AVXIO_RGBInfo_s& gain);
    ErrorCode_t set_image_offset(AVXIO_RGBInfo_s& offset);
    ErrorCode_t get_image_gain(AVXIO_RGBInfo_s& gain);
    ErrorCode_t get_image_offset(AVXIO_RGBInfo_s& offset);

    // Simple on-screen display. Every load and command below first waits
    // for the display's busy flag (1000 ms) and returns the first failing
    // step; a load writes its data to the shared window, then names it.
    // Polls the busy flag every 5 ms: 13 once `timeout_ms` have passed,
    // even when that last poll found it clear; else the last read's result.
    ErrorCode_t wait_for_sosd_busy_clear(UINT32 timeout_ms);
    ErrorCode_t set_sosd_text_box(UINT8 text_box, const char* pStr);
    ErrorCode_t set_sosdg2_load_text_string(UINT8 box_num, const char* pStr);
    ErrorCode_t set_sosd_i2c_write_buffer(UINT8 offset, UINT8 length, const char* pBuf);
    ErrorCode_t set_sosd_spi_write_buffer(UINT8 length, const char* pBuf);
    // The `port` arguments of the second-generation loads are not used.
    ErrorCode_t set_sosdg2_load_fill_box(UINT8 box_num, const AVXIO_SOSDG2_FillBoxProperties_s* box, UINT8 port);
    ErrorCode_t set_sosdg2_load_text_box(UINT8 box_num, const AVXIO_SOSDG2_TextStringProperties_s* box, UINT8 port);
    ErrorCode_t set_sosdg2_load_font_char(UINT8 char_num, UINT8 width, const UINT8* pFontChar, UINT8 port);
    // Height first, but the message starts with the empty top rows.
    ErrorCode_t set_sosdg2_load_font_metrics(UINT8 font_height, UINT8 font_emptry_top_rows,
        UINT8 font_descender_rows, UINT8 font_typical_width, UINT8 port);
    ErrorCode_t set_sosdg2_load_clut(UINT8 clut_version, UINT8 clut_type, UINT8 clut_offset, UINT8 clut_red,
        UINT8 clut_green, UINT8 clut_blue, UINT8 port);
    ErrorCode_t set_sosdg2_box_enables(UINT32 boxEnables, UINT8 port);
    ErrorCode_t set_sosdg2_text_enables(UINT32 textEnables, UINT8 port);
    // Shows what was loaded.
    ErrorCode_t set_sosd_load_osd_data();
    ErrorCode_t set_sosd_i2c_write_byte(UINT8 offset, UINT8 data);
    ErrorCode_t set_sosd_i2c_read_modify_write_byte(UINT8 offset, UINT8 mask, UINT8 data);
    ErrorCode_t set_sosd_set_object_color(UINT8 type, UINT8 red, UINT8 green, UINT8 blue);
    ErrorCode_t set_sosd_slider_start_end(UINT16 start, UINT16 end);
    ErrorCode_t get_sosd_slider_start_end(UINT16& start, UINT16& end);
    // The display's flash. Each reads the busy-result word after its wait:
    // a time-out bit gives 13, an error bit 15, a missing success bit 65535.
    ErrorCode_t set_sosd_load_from_flash(UINT8 offset, UINT8 length, const char* pBuf);
    ErrorCode_t set_sosd_erase_flash();
    // In chunks of 128 bytes, each written to the window and then to flash.
    ErrorCode_t set_sosd_flash_write_buffer(UINT32 address, UINT32 length, const char* pBuf);

private:
    VrxDeviceClass() = default;

    // One item of `width` bits on `page`: the frames every accessor uses.
    template<int width> ErrorCode_t setItem(UINT8 page, UINT8 item, VrxValue<width> value);
    template<int width> ErrorCode_t getItem(UINT8 page, UINT8 item, VrxValue<width>& value);
    ErrorCode_t setBlock(UINT8 page, UINT16 offset, unsigned length, const void* data);
    ErrorCode_t getBlock(UINT8 page, UINT16 offset, unsigned length, void* data);
    // Gain or offset: red, green and blue two items apart, then the go item.
    ErrorCode_t setRgb(UINT8 red, UINT8 go, const AVXIO_RGBInfo_s& rgb);
    ErrorCode_t getRgb(UINT8 red, AVXIO_RGBInfo_s& rgb);
    // A display load: the busy wait, `length` bytes to the window (none
    // when 0), then the 8-bit command `item` with `value` on page 0x08.
    ErrorCode_t sosdLoad(UINT8 item, UINT8 value, const void* data, unsigned length);
    // The busy wait, then the busy-result word after the flash command.
    ErrorCode_t sosdFlashResult(UINT32 timeout_ms, UINT16& result);
    template<typename Frame>
    ErrorCode_t readPacket(Frame& frame, UINT8 flagItem, UINT16 offset, unsigned blockBytes);
    // A record reader's or writer's steps, which stop at the first failure.
    class Steps;

    static VrxDeviceClass* _vrxDeviceClassInstance;
};

// Command words: the set, get and status forms add the page; 8-bit items
// travel in the high byte of word 1, the value in its low byte.
template<int width> ErrorCode_t VrxDeviceClass::setItem(UINT8 page, UINT8 item, VrxValue<width> value)
{
    if constexpr (width == 8) {
        return send_command(0xCA00 + page, (item << 8) | value);
    } else if constexpr (width == 16) {
        return send_command(0xCB00 + page, item, value);
    } else {
        return send_command(static_cast<UINT16>(0xCC00 + page), item, static_cast<UINT16>(value & 0xFFFF),
            static_cast<UINT16>(value >> 16));
    }
}

template<int width> ErrorCode_t VrxDeviceClass::getItem(UINT8 page, UINT8 item, VrxValue<width>& value)
{
    if constexpr (width == 8) {
        return read_status(0xC200 + page, item << 8, value);
    } else if constexpr (width == 16) {
        return read_status(0xC300 + page, item, value);
    } else {
        return read_status(0xC400 + page, item, value);
    }
}
