// AvxioToStrClass: the texts of the VRX module's codes. Each member writes
// one NUL-terminated text at the start of the caller's buffer and returns
// the buffer, so a call can stand as an argument of a print. The buffer must
// hold the member's longest text (noted below) and its terminator; nothing
// checks it. Display texts name every code; the get_cons_ forms are the
// short texts of the status summaries and are empty where nothing is shown.
// No state: any instance serves, on any thread, each caller with its own
// buffer.
#pragma once

#include "AvrPowerState.h"
#include "qelTypes.h"

class AvxioToStrClass {
public:
    char* get_video_tmg_str(UINT16 videoTmg, char* tempStr); // 21
    // Built from the code and the measured geometry; with 16-bit geometry at
    // most 19 characters, with 32-bit values at most 43.
    char* get_cons_video_tmg_str(UINT16 videoTmg, UINT32 horizontalRes, UINT32 verticalRes, UINT8 interlaced,
        UINT32 verticalFreq, char* tempStr);
    char* get_color_space_str(UINT8 color_spc, char* str); // 12
    char* get_cons_color_space_str(UINT8 color_spc, char* str); // 6
    char* get_color_space_detail_str(UINT8 dtl_color_spc, char* str); // 13
    char* get_color_depth_str(UINT8 color_depth, char* str); // 2
    char* get_cons_color_depth_str(UINT8 color_depth, UINT8 video_mode, char* str); // 2
    char* get_video_mode_str(UINT8 video_mode, char* str); // 5
    char* get_cons_video_mode_str(UINT8 video_mode, char* str); // 5
    char* get_hdrs_eotf_str(UINT8 eotf, char* str); // 6
    char* get_high_dyn_rng_str(UINT8 hdr, char* str); // 9
    char* get_cons_high_dyn_rng_str(UINT8 hdr, char* str); // 12
    bool isDolbyVision(UINT8 hdr);
    char* get_hdmi_video_3d_struct(UINT8 hdmi_video_3d_struct, UINT8 hdmi_video_3d_ext, char* str); // 7
    char* get_cons_hdmi_video_3d_struct(UINT8 hdmi_video_3d_struct, char* str); // 2
    char* get_pixel_rep_status_str(UINT8 pixel_rep, char* str); // 3
    char* get_source_sink_type_str(UINT8 type_id, char* str); // 6
    char* get_copy_protect_str(UINT8 copy_protect, char* str); // 6
    char* get_sync_str(UINT8 status, char* str); // 8
    char* get_aspect_ratio_status_str(UINT8 aspect, char* str); // 10
    char* get_display_mode_status_str(UINT8 disp_mode, char* str); // 6
    // Writes nothing for codes above 2.
    char* get_cadence_str(UINT8 cadence_sts, char* str); // 3
    // `extension` is not used: extended types arrive as 16 + their code.
    char* get_audio_coding_type_str(UINT8 audioCoding, UINT8 extension, char* str); // 18
    char* get_hdmi_sample_rate_str(UINT8 sample_rate, char* str); // 8
    char* get_sample_packet_str(UINT8 sample_pkt, char* str); // 4
    char* get_audio_format_str(UINT8 audio_format, char* str); // 5
    char* get_audio_layout_str(UINT8 audio_layout, char* str); // 8
    char* get_audio_routing_str(UINT8 audio_routing, char* str); // 16
    char* get_audio_aux_chan_cnt_str(UINT8 channel_cnt, char* str); // 8
    char* get_audio_error_str(UINT8 audio_error, char* str); // 13
    char* get_master_clock_str(UINT8 master_clock, char* str); // 7
    char* get_unmute_delay_str(UINT8 unmute_delay, char* str); // 6
    char* get_cs_format_str(UINT8 csFormat, char* str); // 13
    char* get_cs_copyright_str(UINT8 csCopyright, char* str); // 11
    char* get_cs_clockacc_str(UINT8 csClockAcc, char* str); // 11
    char* get_cs_afs_str(UINT8 csAfs, char* str); // 7
    char* get_cs_word_length_str(UINT8 csWordLength, char* str); // 6
    char* get_cs_orig_afs_str(UINT8 csOrgiAfs, char* str); // 7
    // One text per set bit, lowest first, each ending in a blank.
    char* get_freq_bits_str(UINT8 freqMap, char* str); // 29
    char* get_audio_bit_depth_bits_str(UINT8 bitDepthMap, char* str); // 9
    char* get_input_select_str(UINT8 input_sel, char* str); // 7
    char* get_output_port_str(UINT8 port_num, char* str); // 6
    char* get_output_sink_detect_str(UINT8 status, char* str); // 7
    char* get_output_state_str(UINT8 status, char* str); // 8
    char* get_hdcp_error_str(UINT8 error, char* str); // 16
    char* get_repeater_function_str(UINT8 repeater_func, char* str); // 4
    char* get_repeater_cfg_str(UINT8 cfg, char* str); // 21
    char* get_power_mode_str(UINT8 power_mode, char* str); // 18
    char* get_amp_power_state_str(UINT8 status, char* str); // 8
    char* get_avr_power_state_str(AvrPowerState_t powerState, char* str); // 13
    char* get_input_eq_str(UINT8 status, char* str); // 6
    // Writes nothing for codes above 12.
    char* get_debug_mask_type_str(UINT8 status, char* str); // 18
    char* get_sosd_mode_str(UINT8 sosd_mode, char* str); // 14
    char* get_earc_latency_str(UINT8 latency, char* str); // 7
    char* get_earc_link_str(UINT8 link, char* str); // 7
    char* get_earc_mode_str(UINT8 mode, char* str); // 4
};
