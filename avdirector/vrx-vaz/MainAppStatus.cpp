// The status printers: one-line summaries, reports, the parsed-EDID
// reports and the InfoFrame and raw-EDID dumps. They format what the caller
// read; only the first two and the EDID summary read the module themselves.
#include "MainApp.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <cstdio>
#include <iterator>

namespace {

// Port value that stands for the main path rather than a numbered port. It is also the largest
// UINT8, so the reports' test of port < kMainPath holds for every other port and means the same as
// "not the main path".
constexpr UINT8 kMainPath = 255;
constexpr UINT8 kSyncIn = 1;
constexpr UINT8 kSyncFreeRun = 2;
constexpr UINT8 kOutputStateCpError = 6;
// Output ports count up from here in steps of two, which is how the EDID summary turns a port into
// a display number.
constexpr UINT8 kOutputPortBase = 16;
constexpr UINT8 kSpdType = 0x83;
constexpr unsigned kRawEdidBlockSize = 128;
constexpr unsigned kRawEdidLineBytes = 16;
constexpr unsigned kPacketBytesPerLine = 8;
constexpr unsigned kPacketHeaderBytes = 3;
// Longest latency in milliseconds accepted as real. The two special values below lie outside the
// range 1 to 500, so neither can be mistaken for a measurement.
constexpr int kLatencyMax = 500;
constexpr int kLatencyNotReported = 0;
constexpr int kLatencyNotSupported = 32767;
constexpr int kEdidYearBase = 1990;
// A channel status byte 0 below 64 has bits 6 and 7 clear, which means mode 0: 0x3F passes, 0x40
// does not.
constexpr UINT8 kConsumerModeLimit = 64;
// Highest timing code looked up in an EDID's timing bitmap. Code 318 sits in byte 39, bit 6, so
// vblk must hold at least 40 bytes; raising this value may need a larger array.
constexpr unsigned kVideoTimingCodes = 318;
constexpr UINT8 kDolbyVisionVersionMax = 2;
// Marks an EDID without Dolby Vision data. Zero is a real version here and is printed as one.
constexpr UINT8 kDolbyVisionNotFound = 255;
constexpr UINT8 kProcessingPathBase = 128;

const char* onOff(bool on)
{
    return on ? "On" : "Off";
}

const char* yesNo(bool yes)
{
    return yes ? "Yes" : "No";
}

// The value is widened to unsigned before the shift, so narrow fields work as they are. n must
// stay below the width of unsigned, or the shift is undefined.
bool bit(unsigned value, unsigned n)
{
    return ((value >> n) & 1U) != 0;
}

// Both locked and free-running sync count as having a picture. The input printers use this to
// decide whether the remaining fields are worth showing.
bool inSync(UINT8 sync)
{
    return sync == kSyncIn || sync == kSyncFreeRun;
}

// Prints one word of a summary line with its separating space. Empty text still produces the
// space, and the line stays open until lineEnd() or a trace carrying its own line end.
void item(const char* text)
{
    qelTrace(qelTrace_CONSOLE, "%s ", text);
}

void lineEnd()
{
    qelTrace(qelTrace_CONSOLE, "\n\r");
}

// Writes the raw picture size as one word, for example "1920x1080p60Hz ", with 'i' in place of 'p'
// for any nonzero interlaced value.
void geometry(const AVXIO_VideoInputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "%dx%d%c%dHz ", info.hres, info.vres, info.interlaced != 0 ? 'i' : 'p', info.frame_rate);
}

// The label is right-aligned in 20 columns so that the colons line up with line20(). A longer
// label is not cut; it pushes its own colon to the right.
void number20(const char* label, int value)
{
    qelTrace(qelTrace_CONSOLE, "%20s: %d\n\r", label, value);
}

void mask20(const char* label, unsigned value)
{
    qelTrace(qelTrace_CONSOLE, "%20s: 0x%02x\n\r", label, value);
}

void number30(const char* label, int value)
{
    qelTrace(qelTrace_CONSOLE, "%30s: %d\n\r", label, value);
}

// The caller passes the line end because callers differ: some close the line with a plain "\n\r",
// others add a blank line after the error. The text buffer is local, so the caller's _str1 is left
// alone.
void deviceErrorLine(ErrorCode_t error, const char* end)
{
    char text[QEL_ERROR_TEXT_SIZE];
    qelTrace(qelTrace_CONSOLE, "Error obtaining status data: %s%s", toStr(error, text), end);
}

} // namespace

void MainAppClass::line20(const char* label, const char* text)
{
    // Callers usually pass text they have just formatted with _str1 and reuse that buffer for the
    // next row, so the text has to be printed here and not kept. For the same reason no trace call
    // in these printers may hold the results of two formatters that share _str1.
    qelTrace(qelTrace_CONSOLE, "%20s: %s\n\r", label, text);
}

void MainAppClass::line30(const char* label, const char* text)
{
    qelTrace(qelTrace_CONSOLE, "%30s: %s\n\r", label, text);
}

void MainAppClass::flag30(const char* label, bool on)
{
    line30(label, yesNo(on));
}

// ------------------------------------------------------------ module reads

void MainAppClass::displayGeneralData()
{
    qelTrace(qelTrace_CONSOLE, "\n\rGeneral Status\n\r");
    qelTrace(qelTrace_CONSOLE, "--------------\n\r");
    // The printers that read the module print what the reads left: a failed
    // read shows the value from before.
    (void)_pAvxio->get_software_version_status(_avxioVersion);
    (void)_pAvxio->get_software_release_status(_avxioSoftwareRelease);
    (void)_pAvxio->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_CONSOLE, "%20s: ver:%d sw:%d.%d\n\r", "Board Info", _avxioVersion, _avxioSoftwareRelease,
        _avxioSoftwareRev);
    UINT32 initError = 0;
    (void)_pAvxio->get_init_error_status(initError);
    qelTrace(qelTrace_CONSOLE, "Initialization error: 0x%08x\n\r", initError);
    // One row of the status table: a label, the module getter that fetches a one-byte status and
    // the formatter that turns that byte into text. Both member pointers fix the type as UINT8, so
    // wider values such as the initialization error are read and printed separately.
    struct Item {
        const char* label;
        ErrorCode_t (VrxDeviceClass::*read)(UINT8&);
        char* (AvxioToStrClass::*text)(UINT8, char*);
    };
    // Rows print in table order. A new one-byte status needs just another row here, provided its
    // getter and formatter have the same signatures.
    static const Item kItems[] = {
        {"Power Mode", &VrxDeviceClass::get_power_down_mode_status, &AvxioToStrClass::get_power_mode_str},
        {"Active Input", &VrxDeviceClass::get_input_select_status, &AvxioToStrClass::get_input_select_str},
        {"Audio Routing", &VrxDeviceClass::get_audio_routing, &AvxioToStrClass::get_audio_routing_str},
        {"Audio MClk to Host", &VrxDeviceClass::get_audio_mclk_status, &AvxioToStrClass::get_master_clock_str},
        {"Audio Format to Host", &VrxDeviceClass::get_audio_format_status, &AvxioToStrClass::get_audio_format_str},
        {"Unmute Delay", &VrxDeviceClass::get_audio_unmute_delay_status, &AvxioToStrClass::get_unmute_delay_str},
        {"Function", &VrxDeviceClass::get_repeater_function_status, &AvxioToStrClass::get_repeater_function_str},
        {"RepeaterCfg", &VrxDeviceClass::get_repeater_config_status, &AvxioToStrClass::get_repeater_cfg_str},
    };
    // eARC lines are not 20 wide: their labels carry their own padding.
    static const Item kEarcItems[] = {
        {"eARC Latency Req : ", &VrxDeviceClass::get_earc_audio_latency_status,
            &AvxioToStrClass::get_earc_latency_str},
        {"eARC Link Sts    : ", &VrxDeviceClass::get_earc_link_status, &AvxioToStrClass::get_earc_link_str},
        {"eARC Mode Sts    : ", &VrxDeviceClass::get_earc_mode_status, &AvxioToStrClass::get_earc_mode_str},
    };
    for (const Item& row : kItems) {
        // Declared inside the loop so each row starts from zero. A read that fails without writing
        // then shows the text for 0 and not the previous row's value.
        UINT8 value = 0;
        (void)(_pAvxio->*row.read)(value);
        line20(row.label, (_pDisp->*row.text)(value, _str1));
    }
    UINT8 multiPath = 0;
    (void)_pAvxio->get_multipath_config_status(multiPath);
    // Only the value 1 counts as on. Fast Switching in the input report differs: there any nonzero
    // value is on.
    line20("MultiPath", onOff(multiPath == 1));
    // Without eARC the three getters below are not called at all, so the report ends here.
    if (!_avxioHasEarc) {
        return;
    }
    for (const Item& row : kEarcItems) {
        UINT8 value = 0;
        (void)(_pAvxio->*row.read)(value);
        qelTrace(qelTrace_CONSOLE, "%s%s\n\r", row.label, (_pDisp->*row.text)(value, _str1));
    }
}

void MainAppClass::displayInputConfig()
{
    qelTrace(qelTrace_CONSOLE, "\n\rInput Configuration\n\r");
    qelTrace(qelTrace_CONSOLE, "-------------------\n\r");
    UINT16 detected = 0;
    (void)_pAvxio->get_input_detect_status(detected);
    qelTrace(qelTrace_CONSOLE, "%20s: 0x%04x\n\r", "Inputs Detected", detected);
    UINT8 value = 0;
    (void)_pAvxio->get_input_select_status(value);
    line20("Active Input", _pDisp->get_input_select_str(value, _str1));
    // The one variable serves three reads, so it is cleared before each. Otherwise a read that
    // left it untouched would print the previous answer under the next label.
    value = 0;
    (void)_pAvxio->get_input_fast_sw_port(value);
    line20("Fast Switching", onOff(value != 0));
    value = 0;
    (void)_pAvxio->get_input_eq_cmd(value);
    line20("EQ", _pDisp->get_input_eq_str(value, _str1));
}

void MainAppClass::getAndDisplayOutputShortEdidData(UINT8 port)
{
    // The line is collected in a local buffer and traced once at the end, because its content
    // depends on up to four further reads. Each read is made only if the one before it makes its
    // answer meaningful: validity, then address and Dolby Vision presence, then version.
    ConTimeStamp();
    char text[MAINAPP_STR_SIZE];
    // Output ports step by two, so port 16 gives EDID_1 and port 18 gives EDID_2. The returned
    // length is where the next piece is appended. It must stay below the buffer size, since the
    // remaining space is computed unsigned and would wrap. The longest possible line is 78
    // characters plus the terminator.
    int length = std::snprintf(text, sizeof text, "EDID_%d: ", (port - kOutputPortBase) / 2 + 1);
    // Zero is the fallback: if the read fails and leaves this alone, the line says "EDID Not
    // Valid" and the address is not fetched.
    UINT8 valid = 0;
    (void)_pAvxio->get_output_edid_valid_status(port, valid);
    if (valid != 0) {
        UINT16 spa = 0;
        (void)_pAvxio->get_output_edid_spa_status(port, spa);
        // The physical address packs four hops of four bits each, highest first: 0x1200 prints as
        // 1.2.0.0.
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%d.%d.%d.%d",
            (spa >> 12) & 0xF, (spa >> 8) & 0xF, (spa >> 4) & 0xF, spa & 0xF);
        UINT8 present = 0;
        (void)_pAvxio->get_output_edid_dolbyvision_present_status(port, present);
        if (present == 1) {
            UINT8 version = 0;
            (void)_pAvxio->get_output_edid_dolbyvision_version_status(port, version);
            length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                ", DoVi Present, DoVi Version:%d", version);
            // Versions 0 to 2 pass quietly. A higher one is still printed as a number and gets
            // this warning after it. The length is not updated because nothing more is appended.
            if (version > kDolbyVisionVersionMax) {
                (void)std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                    ", DoVi VERSION EXCEEDED!!");
            }
        }
    } else {
        (void)std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "EDID Not Valid");
    }
    qelTrace(qelTrace_CONSOLE, "%s\n\r", text);
}

// ------------------------------------------------------- one-line summaries

void MainAppClass::displayInputShortVideoStatus(UINT8 port, AVXIO_VideoInputInfo_s& info)
{
    // Done before any check, so that every outcome, errors included, starts its line in the same
    // way.
    ConTimeStamp();
    if (info.device_error != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "InpVid: Error reading status\n\r");
        return;
    }
    // Both labels are eight characters wide for single-digit ports, which keeps lines for the main
    // path and for numbered ports aligned in a log.
    if (port == kMainPath) {
        qelTrace(qelTrace_CONSOLE, "InpVid: ");
    } else {
        qelTrace(qelTrace_CONSOLE, "InpVd%d: ", port);
    }
    item(_pDisp->get_sync_str(info.sync, _str1));
    // Without sync the picture fields describe nothing, so the line stops after the sync word. It
    // still has to be closed, as item() does not end it.
    if (!inSync(info.sync)) {
        lineEnd();
        return;
    }
    item(_pDisp->get_source_sink_type_str(info.source_type, _str1));
    // Timing 0 means there is no code to name, so the raw size takes its place. The raw size is
    // also printed at the end of the line whichever branch runs, which lets a named timing be
    // compared with the measured one.
    if (info.timing != 0) {
        item(_pDisp->get_video_tmg_str(info.timing, _str1));
    } else {
        geometry(info);
    }
    item(_pDisp->get_hdmi_video_3d_struct(info.hdmi_video_3d_struct, 0, _str1));
    item(_pDisp->get_pixel_rep_status_str(info.repetition, _str1));
    // The number after the colon is the HDCP type that goes with the protection text. The HDR word
    // further on pairs its text with hdr_desc in the same manner.
    qelTrace(qelTrace_CONSOLE, "%s:%d ", _pDisp->get_copy_protect_str(info.copy_protect, _str1), info.hdcp_type);
    item(_pDisp->get_video_mode_str(info.video_mode, _str1));
    item(_pDisp->get_color_space_detail_str(info.color_space_dtl, _str1));
    item(_pDisp->get_color_depth_str(info.color_depth, _str1));
    qelTrace(qelTrace_CONSOLE, "%s:%d ", _pDisp->get_high_dyn_rng_str(info.hdr, _str1), info.hdr_desc);
    geometry(info);
    lineEnd();
}

void MainAppClass::displayInputShortAudioStatus(UINT8 port, AVXIO_AudioInputInfo_s& info)
{
    ConTimeStamp();
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\r");
        return;
    }
    if (port == kMainPath) {
        qelTrace(qelTrace_CONSOLE, "InpAud: ");
    } else {
        qelTrace(qelTrace_CONSOLE, "InpAd%d: ", port);
    }
    if (info.audio_present == 1) {
        // An audio error replaces the format words, but the mute and clock words that follow are
        // printed in both cases.
        if (info.audio_error != 0) {
            qelTrace(qelTrace_CONSOLE, "%s", _pDisp->get_audio_error_str(info.audio_error, _str1));
        } else {
            item(_pDisp->get_audio_layout_str(info.audio_layout, _str1));
            item(_pDisp->get_hdmi_sample_rate_str(info.sample_freq, _str1));
            item(_pDisp->get_sample_packet_str(info.sample_pkt, _str1));
            // The channel count and speaker map are shown only once the auxiliary information has
            // been received. Until then the line simply has fewer words.
            if (info.aux_info_rcvd != 0) {
                item(_pDisp->get_audio_aux_chan_cnt_str(info.channel_cnt, _str1));
                qelTrace(qelTrace_CONSOLE, "0x%02x ", info.spkr_map);
            }
        }
        item(info.av_mute != 0 ? "AvMuted" : "");
        item(_pDisp->get_master_clock_str(info.master_clock, _str1));
    } else {
        qelTrace(qelTrace_CONSOLE, "No Audio");
    }
    lineEnd();
}

void MainAppClass::displayInputShortAudioChStsStatus(UINT8 port, AVXIO_AudioChannelStatus_s& chsts)
{
    ConTimeStamp();
    if (port == kMainPath) {
        qelTrace(qelTrace_CONSOLE, "InpChS: ");
    } else {
        qelTrace(qelTrace_CONSOLE, "InpCh%d: ", port);
    }
    // The raw bytes are not looked at unless the module marked them valid.
    if (!chsts.dataValid) {
        qelTrace(qelTrace_CONSOLE, "Invalid\n\r");
        return;
    }
    const UINT8 byte0 = chsts.raw[0];
    item(bit(byte0, 0) ? "Pro" : "Consumer");
    item(bit(byte0, 1) ? "NonPCM" : "PCM");
    item(_pDisp->get_cs_copyright_str((byte0 >> 2) & 1U, _str1));
    item(_pDisp->get_cs_format_str((byte0 >> 3) & 7U, _str1));
    const bool mode0 = byte0 < kConsumerModeLimit;
    item(mode0 ? "Mode0" : "Mode??");
    if (mode0) {
        // Byte 3 holds the sampling frequency in its low four bits and the clock accuracy in the
        // two bits above. For example, 0x12 gives frequency code 2 and accuracy code 1.
        item(_pDisp->get_cs_afs_str(chsts.raw[3] & 0xFU, _str1));
        item(_pDisp->get_cs_clockacc_str((chsts.raw[3] >> 4) & 3U, _str1));
        item(_pDisp->get_cs_word_length_str(chsts.raw[4] & 0xFU, _str1));
    }
    lineEnd();
}

void MainAppClass::displayOutputShortVideoStatus(UINT8 port, AVXIO_VideoOutputInfo_s& info)
{
    ConTimeStamp();
    qelTrace(qelTrace_CONSOLE, "OutVd%d: ", port);
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\r");
        return;
    }
    // An overcurrent ends the line at once; neither the state nor any picture field is shown with
    // it.
    if (info.over_current != 0) {
        qelTrace(qelTrace_CONSOLE, "Overcurrent DETECTED Error\n\r");
        return;
    }
    item(_pDisp->get_output_sink_detect_str(info.detect, _str1));
    item(_pDisp->get_output_state_str(info.state, _str1));
    // The HDCP error is shown only in the copy-protection error state, so a value left in the
    // field during other states does not appear.
    if (info.state == kOutputStateCpError) {
        item(_pDisp->get_hdcp_error_str(info.hdcp_error, _str1));
    }
    // States 0 and 1 carry no picture details. The copy-protection error state is 6, so it passes
    // this test too and prints its error followed by the picture fields.
    if (info.state > 1) {
        item(_pDisp->get_source_sink_type_str(info.sink_type, _str1));
        item(_pDisp->get_video_tmg_str(info.timing, _str1));
        item(_pDisp->get_pixel_rep_status_str(info.repetition, _str1));
        item(_pDisp->get_copy_protect_str(info.copy_protect, _str1));
        item(_pDisp->get_video_mode_str(info.video_mode, _str1));
        item(_pDisp->get_color_space_detail_str(info.color_space_dtl, _str1));
        item(_pDisp->get_color_depth_str(info.color_depth, _str1));
    }
    lineEnd();
}

void MainAppClass::displayOutputShortAudioStatus(UINT8 port, AVXIO_AudioOutputInfo_s& info)
{
    ConTimeStamp();
    qelTrace(qelTrace_CONSOLE, "OutAd%d: ", port);
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\n\r");
        return;
    }
    // Any value other than 1 is reported as "No Audio", and the remaining fields are then not read
    // from the structure.
    if (info.audio_present == 1) {
        item(_pDisp->get_audio_layout_str(info.audio_layout, _str1));
        item(_pDisp->get_hdmi_sample_rate_str(info.sample_freq, _str1));
        item(_pDisp->get_sample_packet_str(info.sample_pkt, _str1));
        item(_pDisp->get_audio_aux_chan_cnt_str(info.aux_channel_cnt, _str1));
        qelTrace(qelTrace_CONSOLE, "0x%02x ", info.aux_spkr_map);
    } else {
        qelTrace(qelTrace_CONSOLE, "No Audio");
    }
    lineEnd();
}

// ----------------------------------------------------------------- reports

void MainAppClass::displayInputVideoStatus(UINT8 port, AVXIO_VideoInputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "\n\rInput Video Status\n\r");
    // Only a numbered port gets this line; the main path is not tied to one output.
    if (port < kMainPath) {
        qelTrace(qelTrace_CONSOLE, "Connected to Output:%d\n\r", port);
    }
    qelTrace(qelTrace_CONSOLE, "------------------\n\r");
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\n\r");
        return;
    }
    line20("Sync", _pDisp->get_sync_str(info.sync, _str1));
    if (!inSync(info.sync)) {
        return;
    }
    // The timing name is used only when there is a code and no measured width; otherwise the
    // measured size wins. Code 16 with hres 1920 prints the size, while code 16 with hres 0 prints
    // the name. The one-line summary chooses by the code alone.
    if (info.timing != 0 && info.hres == 0) {
        line20("Timing", _pDisp->get_video_tmg_str(info.timing, _str1));
    } else {
        qelTrace(qelTrace_CONSOLE, "%20s: %dx%d%c%dHz\n\r", "Timing", info.hres, info.vres,
            info.interlaced != 0 ? 'i' : 'p', info.frame_rate);
    }
    line20("3D", _pDisp->get_hdmi_video_3d_struct(info.hdmi_video_3d_struct, 0, _str1));
    line20("Source Type", _pDisp->get_source_sink_type_str(info.source_type, _str1));
    qelTrace(qelTrace_CONSOLE, "%20s: %s:%d\n\r", "Copy Protect", _pDisp->get_copy_protect_str(info.copy_protect, _str1),
        info.hdcp_type);
    line20("Color Space", _pDisp->get_color_space_detail_str(info.color_space_dtl, _str1));
    line20("Color Depth", _pDisp->get_color_depth_str(info.color_depth, _str1));
    line20("Video Mode", _pDisp->get_video_mode_str(info.video_mode, _str1));
    line20("Repetition", _pDisp->get_pixel_rep_status_str(info.repetition, _str1));
    qelTrace(qelTrace_CONSOLE, "%20s: %s:%d\n\r", "HDR", _pDisp->get_high_dyn_rng_str(info.hdr, _str1), info.hdr_desc);
}

void MainAppClass::displayInputAudioStatus(UINT8 port, AVXIO_AudioInputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "\n\rInput Audio Status\n\r");
    if (port < kMainPath) {
        qelTrace(qelTrace_CONSOLE, "Connected to Output:%d\n\r", port);
    }
    qelTrace(qelTrace_CONSOLE, "------------------\n\r");
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\n\r");
        return;
    }
    // Unlike the audio summary, this report also requires video sync, and says so rather than
    // listing the audio fields.
    if (!inSync(info.sync)) {
        qelTrace(qelTrace_CONSOLE, "No audio data, video not in sync\n\r");
        return;
    }
    // The raw number is printed before the test, so a value that is neither 0 nor 1 is visible
    // before the report stops.
    number20("Audio Present", info.audio_present);
    if (info.audio_present != 1) {
        return;
    }
    line20("AV Mute", onOff(info.av_mute != 0));
    line20("Internal Mute", onOff(info.internal_mute != 0));
    line20("Error", _pDisp->get_audio_error_str(info.audio_error, _str1));
    line20("Master Clock", _pDisp->get_master_clock_str(info.master_clock, _str1));
    line20("Audio Layout", _pDisp->get_audio_layout_str(info.audio_layout, _str1));
    line20("Frequency", _pDisp->get_hdmi_sample_rate_str(info.sample_freq, _str1));
    line20("Sample Pkt", _pDisp->get_sample_packet_str(info.sample_pkt, _str1));
    if (info.aux_info_rcvd != 0) {
        line20("Channel Cnt", _pDisp->get_audio_aux_chan_cnt_str(info.channel_cnt, _str1));
        mask20("Speaker Map", info.spkr_map);
    }
}

void MainAppClass::displayOutputVideoStatus(UINT8 port, AVXIO_VideoOutputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "\n\rOutput %d Video Status\n\r", port);
    qelTrace(qelTrace_CONSOLE, "---------------------\n\r");
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\n\r");
        return;
    }
    line20("State", _pDisp->get_output_state_str(info.state, _str1));
    if (info.state == kOutputStateCpError) {
        line20("HDCP Error", _pDisp->get_hdcp_error_str(info.hdcp_error, _str1));
    }
    line20("Detect", _pDisp->get_output_sink_detect_str(info.detect, _str1));
    // Exactly 1 reads as an overcurrent here, and the report carries on. The summary treats any
    // nonzero value as one and stops.
    line20("Over Current", info.over_current == 1 ? "Yes" : "OK");
    // Same threshold as in the summary: states 0 and 1 have no picture details to list.
    if (info.state > 1) {
        line20("Timing", _pDisp->get_video_tmg_str(info.timing, _str1));
        line20("Sink Type", _pDisp->get_source_sink_type_str(info.sink_type, _str1));
        line20("Copy Protect", _pDisp->get_copy_protect_str(info.copy_protect, _str1));
        line20("Color Space", _pDisp->get_color_space_detail_str(info.color_space_dtl, _str1));
        line20("Color Depth", _pDisp->get_color_depth_str(info.color_depth, _str1));
        line20("Video Mode", _pDisp->get_video_mode_str(info.video_mode, _str1));
        line20("Repetition", _pDisp->get_pixel_rep_status_str(info.repetition, _str1));
    }
}

bool MainAppClass::outputAudioHead(AVXIO_AudioOutputInfo_s& info)
{
    // Prints the rows that the output audio status and configuration reports have in common. The
    // caller prints its own heading first. False means the caller must stop: either the device
    // error has been printed here or no audio is present. True means the remaining fields can be
    // printed.
    if (info.device_error != ErrorCode_NO_ERROR) {
        deviceErrorLine(info.device_error, "\n\n\r");
        return false;
    }
    number20("Audio Present", info.audio_present);
    if (info.audio_present != 1) {
        return false;
    }
    line20("Audio Layout", _pDisp->get_audio_layout_str(info.audio_layout, _str1));
    line20("Frequency", _pDisp->get_hdmi_sample_rate_str(info.sample_freq, _str1));
    line20("Format", _pDisp->get_audio_format_str(info.audio_format, _str1));
    return true;
}

void MainAppClass::displayOutputAudioStatus(UINT8 port, AVXIO_AudioOutputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "\n\rOutput %d Audio Status\n\r", port);
    qelTrace(qelTrace_CONSOLE, "---------------------\n\r");
    if (!outputAudioHead(info)) {
        return;
    }
    line20("Sample Pkt", _pDisp->get_sample_packet_str(info.sample_pkt, _str1));
    line20("Aux Channel Cnt", _pDisp->get_audio_aux_chan_cnt_str(info.aux_channel_cnt, _str1));
    mask20("Aux Speaker Map", info.aux_spkr_map);
    line20("Aux Frequency", _pDisp->get_hdmi_sample_rate_str(info.aux_sample_freq, _str1));
}

void MainAppClass::displayOutputAudioConfig(UINT8 port, AVXIO_AudioOutputInfo_s& info)
{
    qelTrace(qelTrace_CONSOLE, "\n\rOutput Audio Config\n\r");
    if (port < kMainPath) {
        qelTrace(qelTrace_CONSOLE, "Port:%d\n\r", port);
    }
    qelTrace(qelTrace_CONSOLE, "-------------------\n\r");
    if (!outputAudioHead(info)) {
        return;
    }
    line20("Aux Channel Cnt", _pDisp->get_audio_aux_chan_cnt_str(info.aux_channel_cnt, _str1));
    line20("Aux Frequency", _pDisp->get_hdmi_sample_rate_str(info.aux_sample_freq, _str1));
    mask20("Aux Speaker Map", info.aux_spkr_map);
    // These channel status fields arrive already split out of their bytes, so they go straight to
    // the formatters. The raw channel status report has to extract the same kinds of field itself.
    line20("ChSts PreEmph/PCM", _pDisp->get_cs_format_str(info.chsts_pre_emphasis_pcm, _str1));
    line20("ChSts Copyright", _pDisp->get_cs_copyright_str(info.chsts_copyright, _str1));
    number20("ChSts Cat Code", info.chsts_category_code);
    line20("ChSts Word Length", _pDisp->get_cs_word_length_str(info.chsts_word_length, _str1));
}

void MainAppClass::displayChannelStatusAudioData(AVXIO_AudioChannelStatus_s& chsts)
{
    if (!chsts.dataValid) {
        qelTrace(qelTrace_CONSOLE, "Channel Status Audio data not valid\n\r");
        return;
    }
    const UINT8 byte0 = chsts.raw[0];
    line20("ChSts Use", bit(byte0, 0) ? "Pro" : "Consumer");
    line20("ChSts Sample", bit(byte0, 1) ? "NonPCM" : "PCM");
    line20("ChSts Copyright", _pDisp->get_cs_copyright_str((byte0 >> 2) & 1U, _str1));
    line20("ChSts PreEmph", _pDisp->get_cs_format_str((byte0 >> 3) & 7U, _str1));
    number20("ChSts Mode", (byte0 >> 6) & 3);
    // Stricter than the summary: both the use bit and the mode must be zero before the later bytes
    // are decoded. 0x01 stops here because it is professional, 0x40 because its mode is 1, while
    // 0x04 goes on. The rows already printed come from byte 0 and stand regardless.
    if (bit(byte0, 0) || byte0 >= kConsumerModeLimit) {
        qelTrace(qelTrace_CONSOLE, "Note: Channel Status Use and Mode must be 0 for remaining data to be valid\n\r");
        return;
    }
    number20("ChSts Category", chsts.raw[1]);
    // Byte 2 holds two four-bit numbers, the source in the low half and the channel in the high
    // half: 0x21 is source 1, channel 2.
    number20("ChSts Source#", chsts.raw[2] & 0xF);
    number20("ChSts Channel#", (chsts.raw[2] >> 4) & 0xF);
    line20("ChSts AudioFreq", _pDisp->get_cs_afs_str(chsts.raw[3] & 0xFU, _str1));
    line20("ChSts ClkAcc", _pDisp->get_cs_clockacc_str((chsts.raw[3] >> 4) & 3U, _str1));
    line20("ChSts WordLen", _pDisp->get_cs_word_length_str(chsts.raw[4] & 0xFU, _str1));
    // Byte 4 is split the same way, with the word length in the low half and the original sampling
    // frequency in the high half.
    line20("ChSts OrigFreq", _pDisp->get_cs_orig_afs_str((chsts.raw[4] >> 4) & 0xFU, _str1));
}

// ----------------------------------------------------------- parsed EDIDs

void MainAppClass::latencyText(int value)
{
    // Finishes a row whose label the caller has already printed. The two special values are tested
    // first, because both lie outside 1 to 500 and would otherwise be called invalid. So 0 is "Not
    // Reported", 32767 is "Not Supported", 20 prints as "20msec", and 501 or a negative value is
    // out of range.
    if (value == kLatencyNotReported) {
        qelTrace(qelTrace_CONSOLE, "Not Reported\n\r");
    } else if (value == kLatencyNotSupported) {
        qelTrace(qelTrace_CONSOLE, "Not Supported\n\r");
    } else if (value < 1 || value > kLatencyMax) {
        qelTrace(qelTrace_CONSOLE, "%d - INVALID: Out of Range\n\r", value);
    } else {
        qelTrace(qelTrace_CONSOLE, "%dmsec\n\r", value);
    }
}

// The module's texts fill their fields and need not end in a terminator:
// each is printed to its field's length at most.
void MainAppClass::edidGeneral(const AVXIO_EDID_HostData_s& edid)
{
    qelTrace(qelTrace_CONSOLE, "General Info...\n\r");
    qelTrace(qelTrace_CONSOLE, "%30s: %.*s\n\r", "Mfr Plug-N-Play ID", static_cast<int>(sizeof edid.mfrPnpId),
        edid.mfrPnpId);
    qelTrace(qelTrace_CONSOLE, "%30s: %.*s\n\r", "Mfr Name", static_cast<int>(sizeof edid.mfrName), edid.mfrName);
    qelTrace(qelTrace_CONSOLE, "%30s: %.*s\n\r", "Product Name", static_cast<int>(sizeof edid.productName),
        edid.productName);
    qelTrace(qelTrace_CONSOLE, "%30s: %u\n\r", "Product Code", edid.productCode);
    // The cast makes the argument match %lu whatever integer type the field has.
    qelTrace(qelTrace_CONSOLE, "%30s: %lu\n\r", "Serial Number", static_cast<unsigned long>(edid.shortSerialNumber));
    number30("Mfr Week", edid.weekOfMfr);
    // The year is stored as an offset from 1990, so 30 prints as 2020. No special case is made for
    // 0, which prints as 1990.
    number30("Mfr Year", edid.yearOfMfr + kEdidYearBase);
}

void MainAppClass::edidDeepColor(const AVXIO_EDID_HostData_s& edid)
{
    // Bits 1 to 4 of the HDMI block's flags. Bit 0 says whether the block exists and is tested by
    // the callers before they come here; bits 5 and 6 are the 3D and 4K flags, which the callers
    // print themselves.
    flag30("30 Bit Deep Color", bit(edid.hdmi_vsdb_support, 1));
    flag30("36 Bit Deep Color", bit(edid.hdmi_vsdb_support, 2));
    flag30("48 Bit Deep Color", bit(edid.hdmi_vsdb_support, 3));
    flag30("Y444 Deep Color", bit(edid.hdmi_vsdb_support, 4));
    qelTrace(qelTrace_CONSOLE, "%30s: %dMHz\n\r", "Max TMDS Freq", edid.maxTmdsFreq);
}

void MainAppClass::edidForumDeepColor(const AVXIO_EDID_HostData_s& edid)
{
    // Expects the caller to have checked bit 0, the presence flag of the HDMI Forum block. The
    // deep color depths follow in bits 1 to 3.
    qelTrace(qelTrace_CONSOLE, "%30s: %dMHz\n\r", "Max TMDS Freq", edid.maxTmdsFreqHdmiForum);
    flag30("4:2:0 30 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 1));
    flag30("4:2:0 36 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 2));
    flag30("4:2:0 48 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 3));
}

void MainAppClass::edidColorimetry(const AVXIO_EDID_HostData_s& edid)
{
    // The position in this list is the bit number in edid.colorimetry, from bit 0 for xvYCC 601 to
    // bit 7 for BT.2020 RGB. Reordering or inserting a name would put labels on the wrong bits.
    static const char* const kNames[] = {"xvYCC 601", "xvYCC 709", "sYCC 601", "Adobe YCC 601", "Adobe RGB",
        "BT.2020 YCC Const", "BT.2020 YCC", "BT.2020 RGB"};
    qelTrace(qelTrace_CONSOLE, "Colorimetry...\n\r");
    for (unsigned i = 0; i < std::size(kNames); ++i) {
        flag30(kNames[i], bit(edid.colorimetry, i));
    }
    flag30("Metadata Type 0", bit(edid.colorimetryMetadata, 0));
}

void MainAppClass::edidStaticHdr(const AVXIO_EDID_HostData_s& edid)
{
    // As with the colorimetry names, the position is the bit number, here in edid.hdrsEotf. With a
    // value of 0x05 the SDR and SMPTE ST 2084 rows say Yes and the other two No.
    static const char* const kNames[] = {"EOTF-SDR", "EOTF-HDR", "EOTF-SMPTE_ST_2084", "EOTF-HybridLogGamma"};
    qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Static...\n\r");
    for (unsigned i = 0; i < std::size(kNames); ++i) {
        flag30(kNames[i], bit(edid.hdrsEotf, i));
    }
    flag30("Metadata Type 1", bit(edid.hdrsStaticMetadata, 0));
    number30("Max Luma", edid.hdrsMaxLumData);
    number30("Min Luma", edid.hdrsMinLumData);
    number30("Max Frame Avg Luma", edid.hdrsMaxFrameAvgLumData);
}

void MainAppClass::edidTimings(const AVXIO_EDID_HostData_s& edid)
{
    // The timings form a bitmap indexed by code: code t is bit t % 8 of byte t / 8, so code 16 is
    // bit 0 of byte 2. Counting starts at 1, which leaves bit 0 of byte 0 unread.
    for (unsigned t = 1; t <= kVideoTimingCodes; ++t) {
        if (bit(edid.vblk[t / 8], t % 8)) {
            // The empty label still fills its 30 columns, so the timing names line up with the
            // values of the other rows.
            line30("", _pDisp->get_video_tmg_str(static_cast<UINT16>(t), _str1));
        }
    }
}

void MainAppClass::edidLatencies(const AVXIO_EDID_HostData_s& edid)
{
    // Same limits as latencyText(), so the special values 0 and 32767 count as out of range here.
    const auto inRange = [](int value) { return value >= 1 && value <= kLatencyMax; };
    qelTrace(qelTrace_CONSOLE, "%30s: ", "Audio Latency");
    latencyText(edid.audioLatencyProgressive);
    // The interlaced latency gets a row only if both it and the progressive one are real values.
    // With 20 and 40 two rows appear; with 20 and 0, or with 0 and 40, just the progressive row
    // does.
    if (inRange(edid.audioLatencyProgressive) && inRange(edid.audioLatencyInterlaced)) {
        qelTrace(qelTrace_CONSOLE, "%30s: %dmsec\n\r", "Int Audio Latency", edid.audioLatencyInterlaced);
    }
    qelTrace(qelTrace_CONSOLE, "%30s: ", "Video Latency");
    latencyText(edid.videoLatencyProgressive);
    if (inRange(edid.videoLatencyProgressive) && inRange(edid.videoLatencyInterlaced)) {
        qelTrace(qelTrace_CONSOLE, "%30s: %dmsec\n\r", "Int Video Latency", edid.videoLatencyInterlaced);
    }
}

void MainAppClass::edidAudio(const AVXIO_EDID_HostData_s& edid)
{
    qelTrace(qelTrace_CONSOLE, "%30s: 0x%02x\n\r", "Speaker Alloc 1", edid.speakerAllocationBlock[0]);
    qelTrace(qelTrace_CONSOLE, "%30s: 0x%02x\n\r", "Speaker Alloc 2", edid.speakerAllocationBlock[1]);
    qelTrace(qelTrace_CONSOLE, "%30s: 0x%02x\n\r", "Speaker Alloc 3", edid.speakerAllocationBlock[2]);
    for (unsigned i = 0; i < AVXIO_EDID_AUDIO_DESCRIPTORS; ++i) {
        const AVXIO_EDID_AudioDescriptor_s& d = edid.audioDescriptors[i];
        // Format 0 marks an unused slot. It is skipped rather than ending the loop, so a used slot
        // after a gap is still printed. The printed number is the slot's position plus one, so
        // numbers can jump: slots 0 and 2 show as 1 and 3.
        if (d.format == 0) {
            continue;
        }
        // 27 columns, a space and a two-column number add up to 30, which keeps this colon under
        // those of the 30-column rows. The coding name below completes the line.
        qelTrace(qelTrace_CONSOLE, "%27s %-2d: ", "--Audio Descriptor", i + 1);
        qelTrace(qelTrace_CONSOLE, "%s\n\r", _pDisp->get_audio_coding_type_str(d.format, d.misc, _str1));
        number30("#Channels", d.maxChannels);
        line30("Freq(kHz)", _pDisp->get_freq_bits_str(d.sampleRates, _str1));
        // The meaning of the misc byte depends on the format, so each group prints it differently.
        // Formats without a case get no extra row beyond the channels and frequencies already
        // shown.
        switch (d.format) {
        case 1:
        case 29:
            qelTrace(qelTrace_CONSOLE, "%30s: %s bits\n\r", "bit depth",
                _pDisp->get_audio_bit_depth_bits_str(d.misc, _str1));
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            // For these formats the byte counts in steps of 8, so 80 prints as 640.
            qelTrace(qelTrace_CONSOLE, "%30s: %d kHz\n\r", "max bit rate", d.misc * 8);
            break;
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
            number30("format dependent", d.misc);
            break;
        case 14:
            // Just the low three bits belong to the profile; the rest of the byte is masked off.
            number30("profile", d.misc & 7);
            break;
        case 15:
            qelTrace(qelTrace_CONSOLE, "Extended\n\r");
            break;
        case 20:
        case 21:
        case 22:
        case 24:
        case 26:
        case 27:
        case 28:
            qelTrace(qelTrace_CONSOLE, "%30s: 0x%02x\n\r", "misc", d.misc & 7U);
            break;
        default:
            break;
        }
    }
}

void MainAppClass::displayPortEdidData(AVXIO_EDID_HostData_s& edid)
{
    if (edid.port < kMainPath) {
        // The heading is left open here, and the next trace closes it, with " Locked" in between
        // if bit 0 of misc_edid_info is set.
        qelTrace(qelTrace_CONSOLE, "\n\r*****EDID Data - Port:%d", edid.port);
        qelTrace(qelTrace_CONSOLE, bit(edid.misc_edid_info, 0) ? " Locked\n\r" : "\n\r");
    } else {
        qelTrace(qelTrace_CONSOLE, "\n\r*****EDID Combined Data\n\r");
    }
    qelTrace(qelTrace_CONSOLE, "------------------\n\r");
    // The heading is printed even for invalid data, so a reader can see that the port was asked
    // about. Unlike in the host report, the value is tested only for zero; its separate bits do
    // not matter here.
    if (edid.data_valid == 0) {
        return;
    }
    edidGeneral(edid);
    flag30("Basic Audio", bit(edid.misc_support, 0));
    flag30("YCbCr 444", bit(edid.misc_support, 1));
    flag30("YCbCr 422", bit(edid.misc_support, 2));

    qelTrace(qelTrace_CONSOLE, "HDMI Data Block...\n\r");
    // Bit 0 is the presence flag of the block. The other flags, the address and the latencies have
    // meaning only with it set, so they are skipped and "Not found" is printed otherwise.
    if (bit(edid.hdmi_vsdb_support, 0)) {
        edidDeepColor(edid);
        flag30("3D", bit(edid.hdmi_vsdb_support, 5));
        flag30("4K", bit(edid.hdmi_vsdb_support, 6));
        qelTrace(qelTrace_CONSOLE, "%30s: %04x\n\r", "SPA", edid.spa);
        edidLatencies(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "  Not found\n\r");
    }

    qelTrace(qelTrace_CONSOLE, "HDMI Forum Data Block...\n\r");
    if (bit(edid.hdmi_forum_vsdb_support, 0)) {
        edidForumDeepColor(edid);
        // The rows do not follow bit order: dual view is bit 1, OSD disparity bit 0 and
        // independent view bit 2.
        flag30("3D Dual View", bit(edid.hdmi_forum_3D_support, 1));
        flag30("3D OSD Disparity", bit(edid.hdmi_forum_3D_support, 0));
        flag30("3D Independent View", bit(edid.hdmi_forum_3D_support, 2));
    } else {
        qelTrace(qelTrace_CONSOLE, "  Not found\n\r");
    }

    // An empty mask is taken as a missing block and gives "Not found" instead of a column of No.
    // The metadata flag is then not shown either, since edidColorimetry() prints it. Static HDR
    // below follows the same rule with its EOTF mask.
    if (edid.colorimetry != 0) {
        edidColorimetry(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "Colorimetry...\n\r  Not found\n\r");
    }
    if (edid.hdrsEotf != 0) {
        edidStaticHdr(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Static...\n\r  Not found\n\r");
    }
    // Every value below 255 is a version, 0 included. HDR10+ below works the other way round, with
    // 0 meaning not found.
    if (edid.dolbyVisionVersion < kDolbyVisionNotFound) {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Dolby Vision...\n\r  Version:%d\n\r", edid.dolbyVisionVersion);
    } else {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Dolby Vision...\n\r  Not found\n\r");
    }
    if (edid.hdr10plus != 0) {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, HDR10+\n\r  Indicator:%d\n\r", edid.hdr10plus);
    } else {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, HDR10+\n\r  Not found\n\r");
    }
    qelTrace(qelTrace_CONSOLE, "Video...\n\r");
    edidTimings(edid);
    qelTrace(qelTrace_CONSOLE, "Audio Settings...\n\r");
    edidAudio(edid);
}

void MainAppClass::displayHostEdidData(AVXIO_EDID_HostData_s& edid)
{
    // Bits of edid.data_valid as this report uses them. Some say that the host overrides a
    // section, others that it removes one or allows something, so a clear bit does not mean the
    // same thing for each.
    constexpr unsigned kVideo = 0x02;
    constexpr unsigned kAudio = 0x04;
    constexpr unsigned kDeepColor = 0x08;
    constexpr unsigned kAllowUnsupportedDoVi = 0x10;
    constexpr unsigned kForumDeepColorRemoved = 0x100;
    constexpr unsigned kColorimetry = 0x200;
    constexpr unsigned kStaticHdr = 0x400;
    constexpr unsigned kDoViRemoved = 0x800;
    // In host data this field is a mask that decides section by section what is printed. A mask of
    // 0x01 is nonzero but sets none of the bits above, so the general rows appear and the
    // overridable sections say "Not overridden by Host".
    const unsigned mask = edid.data_valid;
    const bool vsdb = bit(edid.hdmi_vsdb_support, 0);

    // Host data is addressed by port numbers from 128 up, so port 128 prints as path 0 and port
    // 129 as path 1.
    qelTrace(qelTrace_CONSOLE, "\n\r*****EDID Host Data - Processing Path:%d", edid.port - kProcessingPathBase);
    qelTrace(qelTrace_CONSOLE, "------------------\n\r");
    if (mask == 0) {
        return;
    }
    edidGeneral(edid);

    // Both conditions are needed: the host must override deep color, and its data must contain the
    // HDMI block that carries the flags.
    if ((mask & kDeepColor) != 0 && vsdb) {
        qelTrace(qelTrace_CONSOLE, "Deep Color in HDMI Data Block...\n\r");
        edidDeepColor(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "Deep Color HDMI Data Block...\n\r  Not overridden by Host\n\r");
    }

    // Removal is tested first and wins over an override: with 0x108 both bits are set and the
    // section is reported as removed.
    if ((mask & kForumDeepColorRemoved) != 0) {
        qelTrace(qelTrace_CONSOLE,
            "Deep Color HDMI Forum Data Block...\n\r  Removed from inclusion in EDID by Host\n\r");
    } else if ((mask & kDeepColor) != 0 && bit(edid.hdmi_forum_vsdb_support, 0)) {
        qelTrace(qelTrace_CONSOLE, "Deep Color HDMI Forum Data Block...\n\r");
        flag30("4:2:0 30 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 1));
        flag30("4:2:0 36 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 2));
        flag30("4:2:0 48 Bit Deep Color", bit(edid.hdmi_forum_vsdb_support, 3));
        qelTrace(qelTrace_CONSOLE, "%30s: %dMHz\n\r", "Max TMDS Freq", edid.maxTmdsFreqHdmiForum);
    } else {
        qelTrace(qelTrace_CONSOLE, "Deep Color HDMI Forum Data Block...\n\r  Not overridden by Host\n\r");
        // The maximum frequency is printed here as well, so it is missing from the report only
        // when the block is removed.
        qelTrace(qelTrace_CONSOLE, "%30s: %dMHz\n\r", "Max TMDS Freq", edid.maxTmdsFreqHdmiForum);
    }

    // There are three outcomes. A clear bit means the host left colorimetry alone, a set bit with
    // flags lists them, and a set bit with no flags means the host switched it off. So mask 0x200
    // with colorimetry 0 prints "Disabled by host". Static HDR below uses its own bit in the same
    // way.
    if ((mask & kColorimetry) == 0) {
        qelTrace(qelTrace_CONSOLE, "Colorimetry...\n\r  Not overridden by Host\n\r");
    } else if (edid.colorimetry != 0) {
        edidColorimetry(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "Colorimetry...\n\r  Disabled by host\n\r");
    }

    if ((mask & kStaticHdr) == 0) {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Static...\n\r  Not overridden by Host\n\r");
    } else if (edid.hdrsEotf != 0) {
        edidStaticHdr(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "High Dynamic Range, Static...\n\r  Disabled by host\n\r");
    }

    qelTrace(qelTrace_CONSOLE, "Dolby Vision HDR...\n\r");
    if ((mask & kDoViRemoved) != 0) {
        qelTrace(qelTrace_CONSOLE, "  Removed from inclusion in EDID by Host\n\r");
    } else {
        qelTrace(qelTrace_CONSOLE, "  Allowed for inclusion in EDID by Host\n\r");
        // Whether unsupported versions are allowed matters only while Dolby Vision may be
        // included, so this row is left out after a removal.
        qelTrace(qelTrace_CONSOLE, (mask & kAllowUnsupportedDoVi) != 0 ? "  Allow Unsupported Version\n\r"
                                                                       : "  Disallow Unsupported Version\n\r");
    }

    if ((mask & kVideo) != 0) {
        qelTrace(qelTrace_CONSOLE, "Video...\n\r");
        flag30("YCbCr 444", bit(edid.misc_support, 1));
        flag30("YCbCr 422", bit(edid.misc_support, 2));
        // The 3D flag lives in the HDMI block, so it is shown only if that block is present. The
        // YCbCr flags above come from another field and need no such check.
        if (vsdb) {
            flag30("3D", bit(edid.hdmi_vsdb_support, 5));
        }
        edidTimings(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "Video...\n\r  Not overridden by Host\n\r");
    }

    if ((mask & kAudio) != 0) {
        qelTrace(qelTrace_CONSOLE, "Audio Settings...\n\r");
        flag30("Basic Audio", bit(edid.misc_support, 0));
        // As in the port report, the latencies depend on the HDMI block being present. The speaker
        // and descriptor rows do not.
        if (vsdb) {
            edidLatencies(edid);
        }
        edidAudio(edid);
    } else {
        qelTrace(qelTrace_CONSOLE, "Audio...\n\r  Not overridden by Host\n\r");
    }
}

// ------------------------------------------------------------------ dumps

void MainAppClass::printPacketData(const char* name, const UINT8* data, UINT8 count, bool valid)
{
    qelTrace(qelTrace_CONSOLE, "Packet - %s ", name);
    // This has to come before the first access: three header bytes are printed without further
    // checks. A count of exactly 3 is accepted and gives a packet with an empty payload.
    if (!valid || data == nullptr || count < kPacketHeaderBytes) {
        qelTrace(qelTrace_CONSOLE, "INVALID\n\r");
        return;
    }
    qelTrace(qelTrace_CONSOLE, "0x%02x 0x%02x 0x%02x\n\r    ", data[0], data[1], data[2]);
    for (unsigned i = kPacketHeaderBytes; i < count; ++i) {
        qelTrace(qelTrace_CONSOLE, "0x%02x ", data[i]);
        // Breaks the line after every eighth payload byte, not counting the header: bytes 3 to 10
        // fill the first line, and i = 10 gives 8 % 8 = 0. The four spaces indent the line that
        // follows.
        if ((i - kPacketHeaderBytes + 1) % kPacketBytesPerLine == 0) {
            qelTrace(qelTrace_CONSOLE, "\n\r    ");
        }
    }
    qelTrace(qelTrace_CONSOLE, "\n\r");
    // Offsets within a source product packet: the vendor text follows the three header bytes, then
    // the description, then one type byte. Each offset builds on the one before, so a change in a
    // field size carries through.
    constexpr unsigned kVendor = 3;
    constexpr unsigned kDescription = kVendor + SPD_VENDOR_SIZE;
    constexpr unsigned kSourceType = kDescription + SPD_DESCR_SIZE;
    // The type byte is the last one read, so requiring count to exceed its offset covers both
    // texts as well. Other packet types, and source product packets that are too short, end with
    // the hex dump alone.
    if (data[0] != kSpdType || count <= kSourceType) {
        return;
    }
    const char* vendor = reinterpret_cast<const char*>(data + kVendor);
    const char* description = reinterpret_cast<const char*>(data + kDescription);
    // A first byte of zero counts as no text. Otherwise the print is bounded by the field size,
    // because a text that fills its field has no terminator and would run on into the next one.
    if (vendor[0] != '\0') {
        qelTrace(qelTrace_CONSOLE, "Vendor:%.*s ", static_cast<int>(SPD_VENDOR_SIZE), vendor);
    } else {
        qelTrace(qelTrace_CONSOLE, "NoVendor ");
    }
    if (description[0] != '\0') {
        qelTrace(qelTrace_CONSOLE, "Description:%.*s ", static_cast<int>(SPD_DESCR_SIZE), description);
    } else {
        qelTrace(qelTrace_CONSOLE, "NoDescription ");
    }
    constexpr UINT8 kDvd = 2;
    constexpr UINT8 kBluRay = 10;
    const UINT8 type = data[kSourceType];
    qelTrace(qelTrace_CONSOLE, type == kDvd ? "Type:DVD\n\r" : type == kBluRay ? "Type:BluRay\n\r" : "UnknownType\n\r");
}

void MainAppClass::printRawEdid(const UINT8* block, UINT8 port, UINT8 block_num)
{
    // A null block prints nothing at all, not even a heading. Otherwise the caller must supply 128
    // readable bytes, as no length is passed to check against.
    if (block == nullptr) {
        return;
    }
    qelTrace(qelTrace_CONSOLE, "%u:", static_cast<unsigned>(TIMER_getSystemTime()));
    qelTrace(qelTrace_CONSOLE, "Port %d EDID Block %d\n\r", port, block_num);
    // Produces eight lines of 16 bytes each, labelled with their hex offset from 0000 to 0070.
    for (unsigned offset = 0; offset < kRawEdidBlockSize; offset += kRawEdidLineBytes) {
        // The offset label takes 7 characters and each byte 4, so a full line is 7 + 64 = 71 plus
        // the terminator, within the 75 bytes reserved. Changing either format string or the bytes
        // per line means checking this sum again.
        char line[8 + 4 * kRawEdidLineBytes + 3];
        int length = std::snprintf(line, sizeof line, "%04x:  ", offset);
        for (unsigned i = 0; i < kRawEdidLineBytes; ++i) {
            // Appends at the current end. Since the whole line fits, length stays below the buffer
            // size and the remaining space cannot wrap.
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%02x  ",
                block[offset + i]);
        }
        qelTrace(qelTrace_CONSOLE, "%s\n\r", line);
    }
}
