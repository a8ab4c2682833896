// The QDM audio module's side of the link: the regions of its I2C window,
// its 20-byte stream status, the decoder, input and frame-ratio codes, and
// the parameter records of the link's setters.
#pragma once

#include "qelTypes.h"

#include <cstddef>

// Every transfer begins with {region, offset low, offset high}.
constexpr UINT8 QDM_HEADER_RES = 0; // command and response region
constexpr UINT8 QDM_HEADER_NIC = 1; // status-message region
constexpr int QDM_HEADER_SIZE = 3;

// The controller takes at most QDM_MESSAGE_LENGTH - 1 bytes of a status
// message into a zero-filled buffer of this size.
constexpr int QDM_MESSAGE_LENGTH = 32;

// The longest command the module takes, and the longest reply it gives.
constexpr int QDM_MAX_COMMAND_LENGTH = 1036;
constexpr int QDM_MAX_REPLY_LENGTH = 1035;

// Decoder codes: the stream kinds of streamInfo_t::streamType.
constexpr char DAE_DECODE_UNK = 0x00;
constexpr char DAE_DECODE_NONE = 0x01;
constexpr char DAE_DECODE_PASS = 0x02;
constexpr char DAE_DECODE_SING = 0x03;
constexpr char DAE_DECODE_AUTO = 0x04;
constexpr char DAE_DECODE_BITSTREAM = 0x05;
constexpr char DAE_DECODE_DTSALL = 0x06;
constexpr char DAE_DECODE_PCMAUTO = 0x07;
constexpr char DAE_DECODE_PCM = 0x08;
constexpr char DAE_DECODE_PC8 = 0x09;
constexpr char DAE_DECODE_AC3 = 0x0A;
constexpr char DAE_DECODE_DTS = 0x0B;
constexpr char DAE_DECODE_AAC = 0x0C;
constexpr char DAE_DECODE_MPEG = 0x0D;
constexpr char DAE_DECODE_DTS12 = 0x0E;
constexpr char DAE_DECODE_DTS13 = 0x0F;
constexpr char DAE_DECODE_DTS14 = 0x10;
constexpr char DAE_DECODE_DTS16 = 0x11;
constexpr char DAE_DECODE_WMP = 0x12;
constexpr char DAE_DECODE_MP3 = 0x13;
constexpr char DAE_DECODE_DSD1 = 0x14;
constexpr char DAE_DECODE_DSD2 = 0x15;
constexpr char DAE_DECODE_DSD3 = 0x16;
constexpr char DAE_DECODE_DDP = 0x17;
constexpr char DAE_DECODE_DTSHD = 0x18;
constexpr char DAE_DECODE_THD = 0x19;
constexpr char DAE_DECODE_DXP = 0x1A;
constexpr char DAE_DECODE_WMA = 0x1B;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_LEGACY = 0x21;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_ES_MATRIX = 0x22;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_ES_DISCRETE = 0x23;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_9624 = 0x24;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_ES_8CH_DISCRETE = 0x25;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_HIRES = 0x26;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_MA = 0x27;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_LBR = 0x28;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_LOSSLESS = 0x29;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_DTS_X = 0x2A;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_DTS_X_MA = 0x2B;
constexpr char DAE_DECODE_DTS_STREAM_TYPE_DTS_X_GAME = 0x2C;
constexpr char DAE_DECODE_STREAM_TYPE_MAT_PCM_CHANNEL = 0x30;
constexpr char DAE_DECODE_STREAM_TYPE_MAT_PCM_OBJECT = 0x31;

constexpr bool DAE_SOURCE_IS_DTS(char p)
{
    return p == DAE_DECODE_DTS || p == DAE_DECODE_DTSHD || p == DAE_DECODE_DTS12 || p == DAE_DECODE_DTS13
        || p == DAE_DECODE_DTS14 || p == DAE_DECODE_DTS16 || p == DAE_DECODE_DXP;
}

constexpr bool DAE_SOURCE_IS_DOLBY(char p)
{
    return p == DAE_DECODE_AC3 || p == DAE_DECODE_DDP || p == DAE_DECODE_THD;
}

// Bits of streamInfo_t's union byte `flags` (byte 12). Some bits mean one
// thing for Dolby streams and another for DTS streams.
constexpr UINT8 STREAM_INFO_FLAGS_NOT_SUPPORTED = 0x80;
constexpr UINT8 STREAM_INFO_FLAGS_CENTER_SURROUND_19_CHAN_ACTIVE = 0x40;
constexpr UINT8 STREAM_INFO_FLAGS_SCREEN_15_CHAN_ACTIVE = 0x20;
constexpr UINT8 STREAM_INFO_FLAGS_DTS_DIALOG_CONTROL_AVAILABLE = 0x10;
constexpr UINT8 STREAM_INFO_FLAGS_DA_ATMOS = 0x08;
constexpr UINT8 STREAM_INFO_FLAGS_DTS_X = 0x08;
constexpr UINT8 STREAM_INFO_FLAGS_DD_DIALNORM = 0x04;
constexpr UINT8 STREAM_INFO_FLAGS_AURO3D_ENCODED = 0x02;
constexpr UINT8 STREAM_INFO_FLAGS_DD_CANT_DECODE_ATMOS = 0x01;
constexpr UINT8 STREAM_INFO_FLAGS_DTS_CANT_DECODE_X = 0x01;
constexpr UINT8 STREAM_INFO_FLAGS_DEC_PROGRAM_FORMAT = 0x01;

// Bits of `flags2` (byte 15).
constexpr UINT8 STREAM_INFO_FLAGS2_SOREL_STATE_MASK = 0x03;
constexpr UINT8 STREAM_INFO_FLAGS2_SOREL_FILTER_ACTIVE = 0x01;
constexpr UINT8 STREAM_INFO_FLAGS2_SOREL_FILTER_BYPASS = 0x02;
constexpr UINT8 STREAM_INFO_FLAGS2_TS_CVH_ACTIVE = 0x04;
constexpr UINT8 STREAM_INFO_FLAGS2_HEADPHONE_ENCODED = 0x10;
constexpr UINT8 STREAM_INFO_FLAGS2_DRC_ENCODED = 0x20;
constexpr UINT8 STREAM_INFO_FLAGS2_DDEX_ENCODED = 0x40;
constexpr UINT8 STREAM_INFO_FLAGS2_MATRIX_ENCODED = 0x80;

// The last five bytes of the stream status, read by stream kind.
struct unspecifiedStreamInfo_t {
    UINT8 unused[5];
};
struct dtsLegacyStreamInfo_t {
    UINT8 flags;
    UINT8 upmixer;
    UINT8 activeImage;
    UINT8 flags2;
    INT8 analogCompHalfDb; // DTS analog compensation in half-dB steps
};
// The Dolby streams, legacy and Atmos alike, share one layout.
struct dolbyLegacyStreamInfo_t {
    UINT8 flags;
    UINT8 upmixer;
    UINT8 activeImage;
    UINT8 flags2;
    UINT8 unused;
};
using dolbyAtmosDDPStreamInfo_t = dolbyLegacyStreamInfo_t;
using dolbyAtmosTHDStreamInfo_t = dolbyLegacyStreamInfo_t;

// The module's stream status: the reply to "/" and "//", and any status
// message that is neither a text nor an update message. Little-endian, as
// the module and the controller both are.
struct streamInfo_t {
    char streamType; // decoder code
    UINT8 inputSampleRate; // rate code: 2 = 32 kHz, 3 = 44.1, 4 = 48, 5 = 88.2, 6 = 96, 7 = 192, 8 = 64,
                           // 9 = 128, 10 = 176.4
    UINT8 outputSampleRate;
    char activity;
    UINT32 decProgramFormat;
    UINT32 encListeningFormat;
    union {
        unspecifiedStreamInfo_t streamInfoBytes;
        dtsLegacyStreamInfo_t dtsLegacySI;
        dolbyAtmosDDPStreamInfo_t dolbyAtmosDDPSI;
        dolbyAtmosTHDStreamInfo_t dolbyAtmosTHDSI;
        dolbyLegacyStreamInfo_t dolbyLegacySI;
    } u;
};

// The fields fall at 0, 1, 2, 3, 4, 8 and 12 with no padding between them;
// the four-byte alignment rounds the 17 bytes up to the module's 20.
static_assert(sizeof(streamInfo_t) == 20, "the module sends its stream status as 20 bytes");
static_assert(offsetof(streamInfo_t, u) == 12, "the union starts at byte 12");

// QDM input codes: the argument of "inp %02x" and the first of "sic".
constexpr UINT8 DAE_INPUT_NONE = 0x00;
constexpr UINT8 DAE_INPUT_DIR0 = 0x01;
constexpr UINT8 DAE_INPUT_EXT_XXkHz20 = 0x02;
constexpr UINT8 DAE_INPUT_EXT_XXkHz51 = 0x03;
constexpr UINT8 DAE_INPUT_EXT_XXkHz80 = 0x04;
constexpr UINT8 DAE_INPUT_EXT_HDMI = 0x05;
constexpr UINT8 DAE_INPUT_EXT_SPDIF = 0x06;
constexpr UINT8 DAE_INPUT_SNG_XXkHz = 0x07;
constexpr UINT8 DAE_INPUT_SNG = 0x08;
constexpr UINT8 DAE_INPUT_EXT_HDMI_PCM = 0x09;

// Master-frame-ratio codes.
constexpr UINT8 DAE_IB_MFR_512 = 0x01;
constexpr UINT8 DAE_IB_MFR_256 = 0x02;
constexpr UINT8 DAE_IB_MFR_128 = 0x03;
constexpr UINT8 DAE_IB_MFR_64 = 0x04;
constexpr UINT8 DAE_IB_MFR_768 = 0x05;

constexpr UINT8 DAE_IB_YES = 1;
constexpr UINT8 DAE_IB_NO = 0;

// The input bus's state, as "dib" or "daeib" sends it.
struct DaeibConfig_t {
    UINT8 lock;
    UINT8 nonAudio;
    UINT8 emphasis;
    UINT8 sampleRate; // rate code
    UINT8 masterFrameRatio; // DAE_IB_MFR_*
};

// Overrides of the input bus, as "ib" sends them.
struct IbConfig_t {
    UINT8 sampleRateOverride;
    UINT8 emphasisOverride;
    UINT8 lockOverride;
};

struct DaeCpuLoadStatus_t {
    UINT8 device;
    UINT16 sysCpuLoad;
};

struct DaeVersionInfo_t {
    UINT8 device;
    UINT32 fwid;
    UINT32 fwix;
    UINT32 hwid;
    UINT32 hwix;
    UINT32 vrsn;
    UINT32 date;
    char idnt[32];
};
