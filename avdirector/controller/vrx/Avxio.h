// The VRX module's records and shared codes (its command set is called
// AVXIO): the values that travel in single items (input and port codes, the
// alert word, bulk-data and InfoFrame constants) and the records through
// which VrxDeviceClass hands the module's status and settings to the rest
// of the controller. Record-shaped blocks that cross the wire keep the
// module's byte layout; the parsed EDID's offsets are checked below.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

#include <cstddef>

// I2C addresses of the module (8-bit form); only the first is fitted.
constexpr UINT8 AVXIO_I2C_ADDRESS_1 = 0xB8;
constexpr UINT8 AVXIO_I2C_ADDRESS_2 = 0xBA;
constexpr UINT8 AVXIO_I2C_ADDRESS_3 = 0xBC;
constexpr UINT8 AVXIO_I2C_ADDRESS_4 = 0xBE;
// No frame carries more bytes than this after its count byte.
constexpr unsigned AVXIO_MAX_CMD_SIZE = 254;

// Input codes (item 0x01 of the system pages): HDMI input n is n + 8.
enum AVXIO_Input_t : UINT8 {
    AVXIO_Input_LOW_POWER = 0,
    AVXIO_Input_COMPONENT = 1,
    AVXIO_Input_VGA = 2,
    AVXIO_Input_COMPOSITE_1 = 3,
    AVXIO_Input_COMPOSITE_4 = 6,
    AVXIO_Input_SVID_1 = 7,
    AVXIO_Input_EXTERNAL = 8,
    AVXIO_Input_HDMI_1 = 9,
    AVXIO_Input_HDMI_16 = 24,
    AVXIO_Input_INTERNAL = 25,
    AVXIO_Input_TEST_PATTERN = 0xFD,
    AVXIO_Input_NONE = 0xFE,
    AVXIO_Input_UNKNOWN = 0xFF,
};

// Output ports: port n is 0x10 + 2(n - 1). The code is the output's
// settings page, code + 1 its status page.
constexpr UINT8 AVXIO_OUTPUT_PORT_BASE = 0x10;
constexpr UINT8 AVXIO_OUTPUT_PORT_HDMI_1 = 0x10;
constexpr UINT8 AVXIO_OUTPUT_PORT_HDMI_2 = 0x12;
constexpr UINT8 AVXIO_OUTPUT_PORT_HD_ANA = 0x14;
constexpr int HRPTR_MAX_OUTPUT_DEVS = 4;
// Secondary input paths: path n is 0x20 + 2(n - 1), settings and status
// page as for the outputs.
constexpr UINT8 AVXIO_INPRPA_BASE = 0x20;

// Video timing codes (16-bit): 1 to 92 are the CEA-861 codes of the same
// number; see the code-to-text tables for the rest.
constexpr UINT16 AVXIO_VideoTmg_PC = 0;
constexpr UINT16 AVXIO_VideoTmg_UNSUPPORTED = 0xFFFF;

// The alert word: enable mask in item 0x04 of page 0x00, pending alerts in
// item 0x04 of page 0x01 (read to clear).
constexpr UINT32 AVXIO_ALERT_INPUT_AUDIO_MUTE_msk = 0x00000001;
constexpr UINT32 AVXIO_ALERT_INPUT_AUDIO_CHANGE_msk = 0x00000002;
constexpr UINT32 AVXIO_ALERT_INPUT_VIDEO_CHANGE_msk = 0x00000004;
constexpr UINT32 AVXIO_ALERT_INPUT_AVMUTE_CHANGE_msk = 0x00000008;
constexpr UINT32 AVXIO_ALERT_INPUT_SELECT_CHANGE_msk = 0x00000010;
constexpr UINT32 AVXIO_ALERT_INPUT_DETECT_CHANGE_msk = 0x00000020;
constexpr UINT32 AVXIO_ALERT_CEC_CMD_msk = 0x00000040;
constexpr UINT32 AVXIO_ALERT_INPUT_PKT_CHANGE_msk = 0x00000080;
constexpr UINT32 AVXIO_ALERT_VIDEO_PROC_CTRL_REQ_msk = 0x00000100;
constexpr UINT32 AVXIO_ALERT_READY_msk = 0x00000200;
constexpr UINT32 AVXIO_ALERT_MISC_CHANGE_msk = 0x00000400;
constexpr UINT32 AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk = 0x00000800;
constexpr UINT32 AVXIO_ALERT_BULK_DATA_READY_msk = 0x00001000;
constexpr UINT32 AVXIO_ALERT_SAFE_MODE_ACTIVE_msk = 0x00002000;
constexpr UINT32 AVXIO_ALERT_INPUT_PORT_1_CHANGE_msk = 0x00010000;
constexpr UINT32 AVXIO_ALERT_INPUT_PORT_2_CHANGE_msk = 0x00020000;
constexpr UINT32 AVXIO_ALERT_INPUT_PORT_3_CHANGE_msk = 0x00040000;
constexpr UINT32 AVXIO_ALERT_INPUT_PORT_4_CHANGE_msk = 0x00080000;
constexpr UINT32 AVXIO_ALERT_OUTPUT_PORT_1_CHANGE_msk = 0x01000000;
constexpr UINT32 AVXIO_ALERT_OUTPUT_PORT_2_CHANGE_msk = 0x02000000;
constexpr UINT32 AVXIO_ALERT_OUTPUT_PORT_3_CHANGE_msk = 0x04000000;
constexpr UINT32 AVXIO_ALERT_OUTPUT_PORT_4_CHANGE_msk = 0x08000000;

// Bulk data: block page 0x03 holds a 16-byte header, then the payload.
constexpr UINT8 AVXIO_BULK_DATA_HEADER_SIZE = 16;
constexpr UINT8 AVXIO_BULK_DATA_PAYLOAD_MAX_SIZE = 224;
constexpr UINT8 AVXIO_BULK_DATA_BUSY_msk = 0x01;
enum AVXIO_BulkDataType_t : UINT8 {
    AVXIO_BulkDataType_RAWEDID = 1,
    AVXIO_BulkDataType_PARSED_EDID = 2,
    AVXIO_BulkDataType_SUBSYSTEM_VERSIONS = 3,
};

// InfoFrame valid flags: block page 0x05 offsets 0 to 7 and status items
// 0x00 to 0x07 of page 0x05, in this order.
constexpr UINT8 AVXIO_INPUT_PKT_VALID_SIZE = 8;
constexpr UINT8 AVXIO_CEC_OSD_STRING_LEN = 13;
constexpr UINT8 AVXIO_CEC_LANGUAGE_SIZE = 4;

// Parsed-EDID validity and options (`data_valid`).
constexpr UINT16 AVXIO_EDID_VALID_msk = 0x0001;

// The records that overlay the module's bytes with their named fields use
// anonymous structures inside unions, as GCC and Clang define them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// The status of the selected HDMI input's video, or of a secondary path.
struct AVXIO_VideoInputInfo_s {
    UINT8 sync;
    UINT8 interlaced;
    UINT16 timing;
    UINT16 hres;
    UINT16 vres;
    UINT16 frame_rate;
    UINT8 video_mode;
    UINT8 color_depth;
    UINT8 color_space_dtl;
    UINT8 color_space;
    UINT8 source_type;
    UINT8 copy_protect;
    UINT8 hdcp_type;
    UINT8 repetition;
    UINT8 hdr;
    UINT8 hdr_desc;
    UINT8 hdmi_video_3d_struct;
    ErrorCode_t device_error;
};

// The audio status of the selected input or of a secondary path.
struct AVXIO_AudioInputInfo_s {
    UINT8 master_clock;
    UINT8 audio_present;
    UINT8 audio_error;
    UINT8 sample_freq;
    UINT8 audio_layout;
    UINT8 sample_pkt;
    UINT8 internal_mute;
    UINT8 aux_info_rcvd;
    UINT8 channel_cnt;
    UINT8 spkr_map;
    UINT8 aux_lfe_playback_lvl;
    UINT8 input;
    UINT8 sync;
    UINT8 av_mute;
    ErrorCode_t device_error;
};

// IEC 60958-3 consumer channel status, bytes 0 to 5.
struct AVXIO_AudioChannelStatus_s {
    bool dataValid;
    union {
        UINT8 raw[6];
        struct {
            UINT8 use : 1;
            UINT8 samplePcm : 1;
            UINT8 copyright : 1;
            UINT8 preemphasis : 3;
            UINT8 mode : 2;
            UINT8 categoryCode : 8;
            UINT8 sourceNumber : 4;
            UINT8 channelNumber : 4;
            UINT8 audioFreq : 4;
            UINT8 clockAccuracy : 2;
            UINT8 unusedByte3 : 2;
            UINT8 wordLength : 4;
            UINT8 origSampleFreq : 4;
            UINT8 cgmsA : 2;
            UINT8 unusedByte5 : 6;
        };
    };
};

// The audio status or configuration of an HDMI output.
struct AVXIO_AudioOutputInfo_s {
    UINT8 audio_present;
    UINT8 audio_error;
    UINT8 audio_format;
    UINT8 sample_size;
    UINT8 sample_freq;
    UINT8 audio_layout;
    UINT8 sample_pkt;
    UINT8 mclk;
    UINT8 aux_audio_coding;
    UINT8 aux_audio_ext_coding;
    UINT8 aux_channel_cnt;
    UINT8 aux_sample_freq;
    UINT8 aux_sample_size;
    UINT8 aux_spkr_map;
    UINT8 aux_level_shift;
    UINT8 aux_downnmix_inhibit;
    UINT8 aux_lfe_playback_lvl;
    UINT8 chsts_pre_emphasis_pcm;
    UINT8 chsts_copyright;
    UINT8 chsts_category_code;
    UINT8 chsts_word_length;
    ErrorCode_t device_error;
};

// The video status of an HDMI output.
struct AVXIO_VideoOutputInfo_s {
    UINT8 state;
    UINT8 hdcp_error;
    UINT8 sink_type;
    UINT8 color_space;
    UINT8 color_space_dtl;
    UINT8 color_depth;
    UINT8 video_mode;
    UINT8 copy_protect;
    UINT8 detect;
    UINT8 timing;
    UINT8 repetition;
    UINT8 over_current;
    UINT8 plus5v;
    ErrorCode_t device_error;
};

// A snapshot of the module's CEC engine.
struct AVXIO_CecStatusInfo_s {
    UINT32 event_mask;
    UINT8 system_audio_mode;
    UINT8 amp_input_mode;
    UINT8 amp_key;
    UINT8 amp_key_operand;
    UINT8 enable_mask;
    UINT8 input_select;
    UINT8 src_key;
    UINT8 src_key_operand;
    UINT16 upstream_port_map;
    ErrorCode_t device_error;
};

// One CEA-861 short audio descriptor.
struct AVXIO_EDID_AudioDescriptor_s {
    UINT8 format;
    UINT8 maxChannels;
    UINT8 sampleRates;
    UINT8 misc;
};

constexpr unsigned AVXIO_EDID_HOST_DATA_SIZE = 200;
constexpr unsigned AVXIO_EDID_AUDIO_DESCRIPTORS = 20;
constexpr unsigned AVXIO_EDID_VBLK_SIZE = 40;

// The parsed EDID of one port. Its byte layout is the wire layout of the
// parsed-EDID bulk data: fixed offsets, multi-byte values little-endian.
struct AVXIO_EDID_HostData_s {
    union {
        UINT8 raw[AVXIO_EDID_HOST_DATA_SIZE];
        struct {
            UINT8 structureVersion;
            UINT8 port;
            UINT16 data_valid;
            UINT8 hdmi_vsdb_support;
            UINT8 hdmi_forum_vsdb_support;
            UINT16 productCode;
            UINT32 shortSerialNumber;
            UINT8 dolbyVisionVersion;
            UINT8 speakerAllocationBlock[3];
            UINT16 audioLatencyProgressive;
            UINT16 audioLatencyInterlaced;
            char mfrPnpId[4];
            UINT8 hdmi_forum_3D_support;
            UINT8 weekOfMfr;
            UINT8 yearOfMfr;
            UINT8 reserved1;
            UINT16 maxTmdsFreq;
            UINT16 spa;
            char productName[14];
            UINT8 misc_support;
            UINT8 misc_edid_info;
            char mfrName[14];
            UINT16 maxTmdsFreqHdmiForum;
            AVXIO_EDID_AudioDescriptor_s audioDescriptors[AVXIO_EDID_AUDIO_DESCRIPTORS];
            UINT16 videoLatencyProgressive;
            UINT16 videoLatencyInterlaced;
            UINT8 colorimetry;
            UINT8 reserved4;
            UINT8 colorimetryMetadata;
            UINT8 reserved5;
            UINT8 hdrsEotf;
            UINT8 hdrsStaticMetadata;
            UINT8 hdrsMaxLumData;
            UINT8 hdrsMinLumData;
            UINT8 hdrsMaxFrameAvgLumData;
            UINT8 reserved6[2];
            UINT8 hdr10plus;
            UINT8 vblk[AVXIO_EDID_VBLK_SIZE];
        };
    };
};

// Port-combination flags (32-bit setting item 0xB8 of page 0x00).
constexpr UINT32 AVXIO_EDID_COMBO_3D_msk = 0x0001;
constexpr UINT32 AVXIO_EDID_COMBO_4K_msk = 0x0002;
constexpr UINT32 AVXIO_EDID_COMBO_STATIC_HDR_msk = 0x0004;
constexpr UINT32 AVXIO_EDID_COMBO_COLOR_msk = 0x0008;
constexpr UINT32 AVXIO_EDID_COMBO_HDR10PLUS_msk = 0x0020;

// InfoFrames as the module received them on the selected input.
constexpr unsigned NUM_AVI_BYTES = 16;
constexpr unsigned NUM_AIF_BYTES = 13;
constexpr unsigned NUM_SPD_BYTES = 28;
constexpr unsigned SPD_VENDOR_SIZE = 8;
constexpr unsigned SPD_DESCR_SIZE = 16;
constexpr unsigned NUM_VS_BYTES = 31;
constexpr unsigned VS_MAX_PAYLOAD_SIZE = 24;

struct AuxVideoInfoFrame_s {
    bool dataValid;
    union {
        UINT8 raw[NUM_AVI_BYTES];
        struct {
            UINT8 type;
            UINT8 version;
            UINT8 length;
            UINT8 S : 2;
            UINT8 B : 2;
            UINT8 A : 1;
            UINT8 Y : 2;
            UINT8 F17 : 1;
            UINT8 R : 4;
            UINT8 M : 2;
            UINT8 C : 2;
            UINT8 SC : 2;
            UINT8 Q : 2;
            UINT8 EC : 3;
            UINT8 ITC : 1;
            UINT8 VIC : 7;
            UINT8 F47 : 1;
            UINT8 PR : 4;
            UINT8 CN : 2;
            UINT8 YQ : 2;
            UINT8 ETB_7_0;
            UINT8 ETB_15_8;
            UINT8 SBB_7_0;
            UINT8 SBB_15_8;
            UINT8 ELB_7_0;
            UINT8 ELB_15_8;
            UINT8 SRB_7_0;
            UINT8 SRB_15_8;
        };
    };
};

struct AudioInfoFrame_s {
    bool dataValid;
    union {
        UINT8 raw[NUM_AIF_BYTES];
        struct {
            UINT8 type;
            UINT8 version;
            UINT8 length;
            UINT8 channelCnt : 3;
            UINT8 F13 : 1;
            UINT8 codingType : 4;
            UINT8 sampleSize : 2;
            UINT8 samplingFreq : 3;
            UINT8 F25_F27 : 3;
            UINT8 codingExtType : 5;
            UINT8 F35_F37 : 3;
            UINT8 channelAllocation;
            UINT8 lfePlaybackLevel : 2;
            UINT8 F52 : 1;
            UINT8 levelShiftValue : 4;
            UINT8 downMixInhibit : 1;
            UINT8 F60_F67;
            UINT8 F70_F77;
            UINT8 F80_F87;
            UINT8 F90_F87;
            UINT8 F100_F107;
        };
    };
};

struct SpdInfoFrame_s {
    bool dataValid;
    union {
        UINT8 raw[NUM_SPD_BYTES];
        struct {
            UINT8 type;
            UINT8 version;
            UINT8 length;
            UINT8 vendorName[SPD_VENDOR_SIZE];
            UINT8 productDescription[SPD_DESCR_SIZE];
            UINT8 deviceInfo;
        };
    };
};

struct VendorSpecInfoFrame_s {
    bool dataValid;
    union {
        UINT8 raw[NUM_VS_BYTES];
        struct {
            UINT8 type;
            UINT8 version;
            UINT8 length;
            UINT8 checksum;
            UINT8 ieeeRegId_1;
            UINT8 ieeeRegId_2;
            UINT8 ieeeRegId_3;
            UINT8 payload[VS_MAX_PAYLOAD_SIZE];
        };
    };
};

// Video-processing records.
struct AVXIO_DetailEnhancementInfo_s {
    UINT8 sharpness_horizontal;
    UINT8 sharpness_vertical;
    UINT8 sharpness_diagonal;
    UINT8 sharpness_overshoot;
    UINT8 texture_horizontal;
    UINT8 texture_vertical;
    UINT8 texture_diagonal;
    UINT8 texture_overshoot;
    UINT8 noise_threshold;
    ErrorCode_t device_error;
};

struct AVXIO_WindowInfo_s {
    UINT16 size_horizontal;
    UINT16 size_vertical;
    UINT16 position_horizontal;
    UINT16 position_vertical;
};

struct AVXIO_RGBInfo_s {
    UINT16 red;
    UINT16 green;
    UINT16 blue;
};

#pragma GCC diagnostic pop

// The parsed EDID travels as these bytes; the layout must not move.
static_assert(sizeof(AVXIO_EDID_HostData_s) == AVXIO_EDID_HOST_DATA_SIZE);
static_assert(offsetof(AVXIO_EDID_HostData_s, structureVersion) == 0);
static_assert(offsetof(AVXIO_EDID_HostData_s, port) == 1);
static_assert(offsetof(AVXIO_EDID_HostData_s, data_valid) == 2);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdmi_vsdb_support) == 4);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdmi_forum_vsdb_support) == 5);
static_assert(offsetof(AVXIO_EDID_HostData_s, productCode) == 6);
static_assert(offsetof(AVXIO_EDID_HostData_s, shortSerialNumber) == 8);
static_assert(offsetof(AVXIO_EDID_HostData_s, dolbyVisionVersion) == 12);
static_assert(offsetof(AVXIO_EDID_HostData_s, speakerAllocationBlock) == 13);
static_assert(offsetof(AVXIO_EDID_HostData_s, audioLatencyProgressive) == 16);
static_assert(offsetof(AVXIO_EDID_HostData_s, audioLatencyInterlaced) == 18);
static_assert(offsetof(AVXIO_EDID_HostData_s, mfrPnpId) == 20);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdmi_forum_3D_support) == 24);
static_assert(offsetof(AVXIO_EDID_HostData_s, weekOfMfr) == 25);
static_assert(offsetof(AVXIO_EDID_HostData_s, yearOfMfr) == 26);
static_assert(offsetof(AVXIO_EDID_HostData_s, reserved1) == 27);
static_assert(offsetof(AVXIO_EDID_HostData_s, maxTmdsFreq) == 28);
static_assert(offsetof(AVXIO_EDID_HostData_s, spa) == 30);
static_assert(offsetof(AVXIO_EDID_HostData_s, productName) == 32);
static_assert(offsetof(AVXIO_EDID_HostData_s, misc_support) == 46);
static_assert(offsetof(AVXIO_EDID_HostData_s, misc_edid_info) == 47);
static_assert(offsetof(AVXIO_EDID_HostData_s, mfrName) == 48);
static_assert(offsetof(AVXIO_EDID_HostData_s, maxTmdsFreqHdmiForum) == 62);
static_assert(offsetof(AVXIO_EDID_HostData_s, audioDescriptors) == 64);
static_assert(offsetof(AVXIO_EDID_HostData_s, videoLatencyProgressive) == 144);
static_assert(offsetof(AVXIO_EDID_HostData_s, videoLatencyInterlaced) == 146);
static_assert(offsetof(AVXIO_EDID_HostData_s, colorimetry) == 148);
static_assert(offsetof(AVXIO_EDID_HostData_s, reserved4) == 149);
static_assert(offsetof(AVXIO_EDID_HostData_s, colorimetryMetadata) == 150);
static_assert(offsetof(AVXIO_EDID_HostData_s, reserved5) == 151);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdrsEotf) == 152);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdrsStaticMetadata) == 153);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdrsMaxLumData) == 154);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdrsMinLumData) == 155);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdrsMaxFrameAvgLumData) == 156);
static_assert(offsetof(AVXIO_EDID_HostData_s, reserved6) == 157);
static_assert(offsetof(AVXIO_EDID_HostData_s, hdr10plus) == 159);
static_assert(offsetof(AVXIO_EDID_HostData_s, vblk) == 160);
static_assert(sizeof(AVXIO_AudioChannelStatus_s::raw) == 6 && sizeof(AudioInfoFrame_s::raw) == NUM_AIF_BYTES);

// ---------------------------------------------------------------------------
// Simple on-screen display: settings page 0x08, status page 0x09. Every load
// of the second generation writes its data to one shared window (offset 0x70
// of block page 0x08), then names it with an 8-bit command on page 0x08.

enum AVXIO_OsdMode_t : UINT8 {
    AVXIO_OsdMode_SIMPLE_OSD = 0,
    AVXIO_OsdMode_HOST_CTRL_OSD_FLASH = 1,
    AVXIO_OsdMode_HOST_CTRL_OSD_SPI = 2,
    AVXIO_OsdMode_HOST_ACCESS_FLASH = 3,
    AVXIO_OsdMode_HRPTR_UPDATE_FLASH = 4,
    AVXIO_OsdMode_SIMPLE_OSD_G2 = 5,
    AVXIO_OsdMode_UNKNOWN = 0xFF,
};

// Layout modes of the first generation (item 0x05).
enum AVXIO_SosdDisplayMode_t : UINT8 {
    AVXIO_SosdDisplayMode_TBOX_U_L = 0,
    AVXIO_SosdDisplayMode_TBOX_U_M = 1,
    AVXIO_SosdDisplayMode_TBOX_U_R = 2,
    AVXIO_SosdDisplayMode_TBOX_U_LM = 3,
    AVXIO_SosdDisplayMode_TBOX_U_LR = 4,
    AVXIO_SosdDisplayMode_TBOX_U_MR = 5,
    AVXIO_SosdDisplayMode_TBOX_U_ROW = 6,
    AVXIO_SosdDisplayMode_TBOX_M_L = 7,
    AVXIO_SosdDisplayMode_TBOX_M_M = 8,
    AVXIO_SosdDisplayMode_TBOX_M_R = 9,
    AVXIO_SosdDisplayMode_TBOX_L_L = 10,
    AVXIO_SosdDisplayMode_TBOX_L_M = 11,
    AVXIO_SosdDisplayMode_TBOX_L_R = 12,
    AVXIO_SosdDisplayMode_TBOX_L_LM = 13,
    AVXIO_SosdDisplayMode_TBOX_L_LR = 14,
    AVXIO_SosdDisplayMode_TBOX_L_MR = 15,
    AVXIO_SosdDisplayMode_TBOX_L_ROW = 16,
    AVXIO_SosdDisplayMode_TBOX_ALL = 17,
    AVXIO_SosdDisplayMode_SLIDER_TBOX_L_L = 18,
    AVXIO_SosdDisplayMode_SLIDER_TBOX_L_R = 19,
    AVXIO_SosdDisplayMode_SLIDER_TBOX_L_LR = 20,
    AVXIO_SosdDisplayMode_SLIDER_ONLY = 21,
    AVXIO_SosdDisplayMode_OFF = 255,
};

// First-generation text boxes, upper left to lower right.
enum AVXIO_SosdTbox_t : UINT8 {
    AVXIO_SosdTbox_U_L = 0,
    AVXIO_SosdTbox_U_M = 1,
    AVXIO_SosdTbox_U_R = 2,
    AVXIO_SosdTbox_M_L = 3,
    AVXIO_SosdTbox_M_M = 4,
    AVXIO_SosdTbox_M_R = 5,
    AVXIO_SosdTbox_L_L = 6,
    AVXIO_SosdTbox_L_M = 7,
    AVXIO_SosdTbox_L_R = 8,
};
constexpr unsigned AVXIO_SOSD_TBOX_STRING_LEN = 16;
constexpr unsigned AVXIO_SOSDG2_TBOX_STRING_LEN = 64;

constexpr UINT8 AVXIO_SOSD_SLIDER_PERCENT_MAX = 100;
constexpr UINT8 AVXIO_SOSD_OPACITY_MAX = 63;
constexpr UINT8 AVXIO_SOSD_OPACITY_DEFAULT = 48;

// Object colours of the first generation, colour-table types of the second.
enum AVXIO_SosdObjColor_t : UINT8 {
    AVXIO_SosdObjColor_TEXT_NORMAL = 0,
    AVXIO_SosdObjColor_TEXT_SELECTED = 1,
    AVXIO_SosdObjColor_TEXT_HIGHLIGHTED = 2,
    AVXIO_SosdObjColor_BOX_NORMAL = 3,
    AVXIO_SosdObjColor_BOX_SELECTED = 4,
    AVXIO_SosdObjColor_BOX_HIGHLIGHTED = 5,
    AVXIO_SosdObjColor_BOX_BORDER_NORMAL = 6,
    AVXIO_SosdObjColor_BOX_BORDER_SELECTED = 7,
    AVXIO_SosdObjColor_BOX_BORDER_HIGHLIGHT = 8,
};
enum AVXIO_SosdClutType_t : UINT8 {
    AVXIO_SosdClutType_TEXT = 10,
    AVXIO_SosdClutType_BOX = 11,
    AVXIO_SosdClutType_BOX_BORDER = 12,
};

// The busy-result word (16-bit status 0x00) and the busy flag (status 0x08).
constexpr UINT16 AVXIO_SOSD_ERASE_SUCCESS_msk = 0x0001;
constexpr UINT16 AVXIO_SOSD_ERASE_ERROR_msk = 0x0002;
constexpr UINT16 AVXIO_SOSD_ERASE_TIMEOUT_msk = 0x0004;
constexpr UINT16 AVXIO_SOSD_WRITE_SUCCESS_msk = 0x0008;
constexpr UINT16 AVXIO_SOSD_WRITE_ERROR_msk = 0x0010;
constexpr UINT16 AVXIO_SOSD_WRITE_TIMEOUT_msk = 0x0020;
constexpr UINT16 AVXIO_SOSD_LOAD_COMPLETE_msk = 0x0040;
constexpr UINT16 AVXIO_SOSD_LOAD_TIMEOUT_msk = 0x0080;
constexpr UINT8 AVXIO_SOSD_BUSY_msk = 0x01;
constexpr UINT8 AVXIO_SOSD_ERASE_FLASH = 0xAA;

constexpr UINT8 AVXIO_SOSDG2_PRIORITY_LOW = 0;
constexpr UINT8 AVXIO_SOSDG2_PRIORITY_HIGH = 30;
constexpr unsigned AVXIO_SOSDG2_FB_LENGTH = 24;
constexpr unsigned AVXIO_SOSDG2_TB_LENGTH = 40;
constexpr unsigned AVXIO_SOSDG2_FONT_CHAR_LENGTH = 33; // width, then 32 glyph bytes
constexpr unsigned AVXIO_SOSDG2_FONT_GLYPH_SIZE = 32;
constexpr unsigned AVXIO_SOSDG2_METRICS_LENGTH = 8;
constexpr unsigned AVXIO_SOSDG2_CLUT_LENGTH = 8;
constexpr unsigned AVXIO_SOSDG2_ENABLES_LENGTH = 4;

struct AVXIO_SOSDG2_FillBoxProperties_s {
    UINT16 hPos;
    UINT16 vPos;
    UINT16 width;
    UINT16 height;
    INT16 hOffset;
    INT16 vOffset;
    UINT8 priority; // AVXIO_SOSDG2_PRIORITY_LOW to _HIGH
    UINT8 clut;
    UINT8 borderEnable; // 0x01 left, 0x02 right, 0x04 top, 0x08 bottom
    UINT8 hJustification; // 0 none, 1 left, 2 centre, 3 right
    UINT8 vJustification; // 0 none, 4 top, 5 middle, 6 bottom
};

struct AVXIO_SOSDG2_TextStringProperties_s {
    AVXIO_SOSDG2_FillBoxProperties_s fillBox;
    bool enableFillBox;
    UINT8 textClut;
    UINT8 padLeft;
    UINT8 padRight;
    UINT8 padTop;
    UINT8 padBottom;
};
