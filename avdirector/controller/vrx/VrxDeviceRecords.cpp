// The record readers and writers of the system, input and output items.
#include "VrxDevice.h"
#include "VrxSteps.h"

#include <cstring>

namespace {

constexpr UINT8 kSettings = 0x00;
constexpr UINT8 kStatus = 0x01;

UINT16 le16(const UINT8* bytes)
{
    return static_cast<UINT16>(bytes[0] | (bytes[1] << 8));
}

// An output's audio configuration: byte k of its 32-byte block is item
// 0x60 + k of the host-wide configuration. In the order the items go out.
struct ConfigField {
    UINT8 byte;
    UINT8 AVXIO_AudioOutputInfo_s::*field;
};
constexpr UINT8 kConfigItemBase = 0x60;
constexpr UINT16 kConfigBlockOffset = 0x100;
constexpr unsigned kConfigBlockSize = 32;
constexpr ConfigField kConfigFields[] = {
    {0, &AVXIO_AudioOutputInfo_s::audio_present},
    {1, &AVXIO_AudioOutputInfo_s::audio_format},
    {2, &AVXIO_AudioOutputInfo_s::sample_size},
    {3, &AVXIO_AudioOutputInfo_s::sample_freq},
    {4, &AVXIO_AudioOutputInfo_s::audio_layout},
    {5, &AVXIO_AudioOutputInfo_s::sample_pkt},
    {8, &AVXIO_AudioOutputInfo_s::aux_audio_coding},
    {15, &AVXIO_AudioOutputInfo_s::aux_audio_ext_coding},
    {9, &AVXIO_AudioOutputInfo_s::aux_channel_cnt},
    {10, &AVXIO_AudioOutputInfo_s::aux_sample_freq},
    {11, &AVXIO_AudioOutputInfo_s::aux_sample_size},
    {12, &AVXIO_AudioOutputInfo_s::aux_spkr_map},
    {13, &AVXIO_AudioOutputInfo_s::aux_level_shift},
    {14, &AVXIO_AudioOutputInfo_s::aux_downnmix_inhibit},
    {16, &AVXIO_AudioOutputInfo_s::aux_lfe_playback_lvl},
    {24, &AVXIO_AudioOutputInfo_s::chsts_pre_emphasis_pcm},
    {25, &AVXIO_AudioOutputInfo_s::chsts_copyright},
    {26, &AVXIO_AudioOutputInfo_s::chsts_category_code},
    {27, &AVXIO_AudioOutputInfo_s::chsts_word_length},
    {6, &AVXIO_AudioOutputInfo_s::mclk},
};

// An output's audio status, in the order of the reads.
struct StatusField {
    UINT8 item;
    UINT8 AVXIO_AudioOutputInfo_s::*field;
};
constexpr StatusField kAudioOutputStatus[] = {
    {0x30, &AVXIO_AudioOutputInfo_s::audio_present},
    {0x32, &AVXIO_AudioOutputInfo_s::audio_format},
    {0x33, &AVXIO_AudioOutputInfo_s::sample_size},
    {0x34, &AVXIO_AudioOutputInfo_s::sample_freq},
    {0x35, &AVXIO_AudioOutputInfo_s::audio_layout},
    {0x36, &AVXIO_AudioOutputInfo_s::sample_pkt},
    {0x38, &AVXIO_AudioOutputInfo_s::aux_audio_coding},
    {0x39, &AVXIO_AudioOutputInfo_s::aux_channel_cnt},
    {0x3A, &AVXIO_AudioOutputInfo_s::aux_sample_freq},
    {0x3B, &AVXIO_AudioOutputInfo_s::aux_sample_size},
    {0x3C, &AVXIO_AudioOutputInfo_s::aux_spkr_map},
    {0x3D, &AVXIO_AudioOutputInfo_s::aux_level_shift},
    {0x3E, &AVXIO_AudioOutputInfo_s::aux_downnmix_inhibit},
    {0x40, &AVXIO_AudioOutputInfo_s::aux_lfe_playback_lvl},
    {0x31, &AVXIO_AudioOutputInfo_s::audio_error},
};

// A secondary path's audio block (32 bytes at 0x30 of its status page).
struct PathAudioField {
    UINT8 byte;
    UINT8 AVXIO_AudioInputInfo_s::*field;
};
constexpr PathAudioField kPathAudio[] = {
    {0, &AVXIO_AudioInputInfo_s::master_clock},
    {8, &AVXIO_AudioInputInfo_s::audio_present},
    {9, &AVXIO_AudioInputInfo_s::audio_error},
    {10, &AVXIO_AudioInputInfo_s::sample_freq},
    {11, &AVXIO_AudioInputInfo_s::audio_layout},
    {12, &AVXIO_AudioInputInfo_s::sample_pkt},
    {13, &AVXIO_AudioInputInfo_s::internal_mute},
    {16, &AVXIO_AudioInputInfo_s::aux_info_rcvd},
    {18, &AVXIO_AudioInputInfo_s::channel_cnt},
    {21, &AVXIO_AudioInputInfo_s::spkr_map},
};
constexpr UINT16 kPathAudioOffset = 0x30;
constexpr unsigned kPathAudioSize = 32;
constexpr UINT16 kPathChstsOffset = 0x60;
constexpr unsigned kPathChstsSize = 7;
constexpr UINT16 kPathVideoOffset = 0x70;
constexpr unsigned kPathVideoSize = 24;
constexpr UINT8 kChstsValidItem = 0x50;
constexpr UINT16 kInputChstsOffset = 0x51;
constexpr UINT16 kOutputChstsOffset = 0x48;

} // namespace

ErrorCode_t VrxDeviceClass::get_video_input_status(AVXIO_VideoInputInfo_s& info)
{
    info.device_error = Steps(*this, kStatus)
                            .get(0x90, info.sync)
                            .get16(0xA0, info.timing)
                            .get(0x92, info.copy_protect)
                            .get(0x93, info.source_type)
                            .get(0x94, info.color_space)
                            .get(0x96, info.color_depth)
                            .get(0x97, info.video_mode)
                            .get(0x9B, info.repetition)
                            .get(0x9E, info.hdcp_type)
                            .get(0x29, info.hdmi_video_3d_struct)
                            .get(0x95, info.color_space_dtl)
                            .get16(0x22, info.hres)
                            .get16(0x24, info.vres)
                            .get(0x20, info.interlaced)
                            .get16(0x26, info.frame_rate)
                            .get(0xA2, info.hdr)
                            .get(0xA3, info.hdr_desc)
                            .result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_audio_input_status(AVXIO_AudioInputInfo_s& info)
{
    info.device_error = Steps(*this, kStatus)
                            .get(0x01, info.input)
                            .get(0x90, info.sync)
                            .get(0x98, info.av_mute)
                            .get(0x38, info.audio_present)
                            .get(0x39, info.audio_error)
                            .get(0x3A, info.sample_freq)
                            .get(0x3B, info.audio_layout)
                            .get(0x30, info.master_clock)
                            .get(0x3C, info.sample_pkt)
                            .get(0x3D, info.internal_mute)
                            .get(0x40, info.aux_info_rcvd)
                            .get(0x42, info.channel_cnt)
                            .get(0x45, info.spkr_map)
                            .get(0x49, info.aux_lfe_playback_lvl)
                            .result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_audio_input_channel_status(AVXIO_AudioChannelStatus_s& chsts)
{
    UINT8 valid = 0;
    ErrorCode_t err = getItem<8>(kStatus, kChstsValidItem, valid);
    chsts.dataValid = err == ErrorCode_NO_ERROR && valid == 1;
    if (chsts.dataValid) {
        err = getBlock(kStatus, kInputChstsOffset, sizeof chsts.raw, chsts.raw);
        chsts.dataValid = err == ErrorCode_NO_ERROR;
    }
    return err;
}

ErrorCode_t VrxDeviceClass::get_video_output_status(UINT8 port, AVXIO_VideoOutputInfo_s& info)
{
    info.device_error = Steps(*this, static_cast<UINT8>(port + 1))
                            .get(0x07, info.state)
                            .get(0x01, info.sink_type)
                            .get(0x02, info.color_space)
                            .get(0x04, info.color_depth)
                            .get(0x05, info.video_mode)
                            .get(0x06, info.copy_protect)
                            .get(0xA6, info.timing)
                            .get(0x00, info.detect)
                            .get(0xA7, info.repetition)
                            .get(0x09, info.over_current)
                            .get(0x0A, info.hdcp_error)
                            .get(0x03, info.color_space_dtl)
                            .get(0x0B, info.plus5v)
                            .result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_audio_output_status(UINT8 port, AVXIO_AudioOutputInfo_s& info)
{
    Steps steps(*this, static_cast<UINT8>(port + 1));
    for (const StatusField& f : kAudioOutputStatus) {
        steps.get(f.item, info.*f.field);
    }
    info.device_error = steps.result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_audio_output_channel_status(UINT8 port, AVXIO_AudioChannelStatus_s& chsts)
{
    chsts.dataValid = true;
    const ErrorCode_t err = getBlock(static_cast<UINT8>(port + 1), kOutputChstsOffset, sizeof chsts.raw, chsts.raw);
    if (err != ErrorCode_NO_ERROR) {
        chsts.dataValid = false;
    }
    return err;
}

ErrorCode_t VrxDeviceClass::get_inprpa_audio_status(UINT8 path, AVXIO_AudioInputInfo_s& info)
{
    const auto page = static_cast<UINT8>(path + 1);
    info.device_error = Steps(*this, page)
                            .then([&] {
                                UINT8 block[kPathAudioSize] = {};
                                const ErrorCode_t err = getBlock(page, kPathAudioOffset, sizeof block, block);
                                if (err == ErrorCode_NO_ERROR) {
                                    for (const PathAudioField& f : kPathAudio) {
                                        info.*f.field = block[f.byte];
                                    }
                                }
                                return err;
                            })
                            .get(0x20, info.input)
                            .get(0x70, info.sync)
                            .get(0x28, info.av_mute)
                            .result();
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::get_inprpa_audio_channel_status(UINT8 path, AVXIO_AudioChannelStatus_s& chsts)
{
    UINT8 block[kPathChstsSize] = {};
    const ErrorCode_t err = getBlock(static_cast<UINT8>(path + 1), kPathChstsOffset, sizeof block, block);
    chsts.dataValid = err == ErrorCode_NO_ERROR && block[0] == 1;
    if (chsts.dataValid) {
        std::memcpy(chsts.raw, block + 1, sizeof chsts.raw);
    }
    return err;
}

ErrorCode_t VrxDeviceClass::get_inprpa_video_status(UINT8 path, AVXIO_VideoInputInfo_s& info)
{
    info = {};
    UINT8 b[kPathVideoSize] = {};
    info.device_error = getBlock(static_cast<UINT8>(path + 1), kPathVideoOffset, sizeof b, b);
    if (info.device_error == ErrorCode_NO_ERROR) {
        info.sync = b[0];
        info.interlaced = b[1];
        info.timing = le16(b + 2);
        info.hres = le16(b + 4);
        info.vres = le16(b + 6);
        info.frame_rate = le16(b + 8);
        info.video_mode = b[10];
        info.color_depth = b[11];
        info.color_space_dtl = b[12];
        info.color_space = b[13];
        info.source_type = b[14];
        info.copy_protect = b[15];
        // The module's block carries the repetition before the HDCP type.
        info.repetition = b[16];
        info.hdcp_type = b[17];
        info.hdr = b[18];
        info.hdr_desc = b[19];
        info.hdmi_video_3d_struct = b[20];
    }
    return info.device_error;
}

ErrorCode_t VrxDeviceClass::getVersionInfo(VrxVersionInfo_t& version)
{
    return Steps(*this, kStatus)
        .get(0x09, version.version)
        .get(0x00, version.release)
        .get(0x0D, version.revision)
        .result();
}

ErrorCode_t VrxDeviceClass::set_audio_output_config(AVXIO_AudioOutputInfo_s& config)
{
    Steps steps(*this, kSettings);
    for (const ConfigField& f : kConfigFields) {
        steps.set(static_cast<UINT8>(kConfigItemBase + f.byte), config.*f.field);
    }
    return steps.result();
}

ErrorCode_t VrxDeviceClass::get_audio_output_config(AVXIO_AudioOutputInfo_s& config)
{
    Steps steps(*this, kSettings);
    for (const ConfigField& f : kConfigFields) {
        steps.get(static_cast<UINT8>(kConfigItemBase + f.byte), config.*f.field);
    }
    config.device_error = steps.result();
    return config.device_error;
}

ErrorCode_t VrxDeviceClass::set_audio_output_config(UINT8 port, AVXIO_AudioOutputInfo_s& config)
{
    UINT8 block[kConfigBlockSize] = {};
    for (const ConfigField& f : kConfigFields) {
        block[f.byte] = config.*f.field;
    }
    return setBlock(port, kConfigBlockOffset, sizeof block, block);
}

ErrorCode_t VrxDeviceClass::get_audio_output_config(UINT8 port, AVXIO_AudioOutputInfo_s& config)
{
    UINT8 block[kConfigBlockSize] = {};
    const ErrorCode_t err = getBlock(port, kConfigBlockOffset, sizeof block, block);
    if (err == ErrorCode_NO_ERROR) {
        for (const ConfigField& f : kConfigFields) {
            config.*f.field = block[f.byte];
        }
    }
    return err;
}
