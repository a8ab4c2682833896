// The menus' share of the application events: one-line status prints of
// what the module reports, the chain of bulk-data messages that carries the
// EDIDs, the input-change service test and the status-print switches.
#include "MainApp.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <cstring>
#include <iterator>

namespace {

constexpr UINT8 kMainPath = 255;
constexpr UINT8 kOutputPort1 = 16;
constexpr UINT8 kOutputPort2 = 18;
// Path 0 has port code 32 and path 1 has 34. The bound deviceID < 16 in handleEvent keeps the
// highest code at 62, well inside a UINT8.
constexpr UINT8 kInprpaPathBase = 16; // path n is port code 2 (n + 16)
// The two processing-path codes must stay consecutive: bulkParsedEdid subtracts this one from the
// port to index _procPathEdid, so 128 gives record 0 and 129 gives record 1.
constexpr UINT8 kProcessingPath1 = 128;
constexpr UINT8 kProcessingPath2 = 129;
// Input codes are this value plus a zero-based input index, the same index that numbers the bits
// of the detect status.
constexpr UINT8 kHdmiInput1 = 9;
constexpr UINT8 kSinkDetectAndSensed = 3;
constexpr UINT8 kOutputStateCpError = 6;
// Time after an input switch in which status changes are expected. The input-change test does not
// count a sync change that comes within it.
constexpr UINT32 kInputTestSettleMs = 5000;
constexpr unsigned kRawEdidBlockSize = 128;
constexpr unsigned kExtensionCountOffset = 126;
// A block 0 that announces more extensions than this gets no further request.
constexpr UINT8 kMaxExtensionsFollowed = 3;
constexpr unsigned kVersionEntrySize = 4;

// Byte positions in a bulk-data header. kNumber is the block number in a raw EDID message and the
// section number in a parsed one.
enum BulkHeader : unsigned { kType = 0, kSize = 1, kPort = 2, kNumber = 3, kValid = 4 };

// The packets of a packet change, in the order they are printed: change
// bit, name and length (the change bits and the valid flags follow the
// module's packet order: AVI, audio, ACP, ISRC1, ISRC2, SPD, GBD,
// vendor-specific).
constexpr UINT32 kPacketAvi = 0x01;
constexpr UINT32 kPacketAif = 0x02;
constexpr UINT32 kPacketSpd = 0x20;
constexpr UINT32 kPacketVsi = 0x80;

// The index is stored with the name because the flags are printed in another order than the module
// delivers them.
struct ValidFlag {
    const char* name;
    unsigned index; // byte of the module's valid flags
};

// VSI, for instance, is printed third but read from byte 7. That is the highest index used, so the
// flags array needs at least eight bytes.
constexpr ValidFlag kValidFlags[] = {
    {"AVI", 0}, {"AIF", 1}, {"VSI", 7}, {"SPD", 5}, {"ACP", 2}, {"IS1", 3}, {"IS2", 4}, {"GBD", 6},
};

// A further request that fails ends the chain; say so.
void request(ErrorCode_t result)
{
    // Only the request itself is checked here. The answer arrives later as a new bulk-data event,
    // so a caller must not expect data when this returns.
    if (result != ErrorCode_NO_ERROR) {
        ConError(result);
    }
}

} // namespace

// The display switch overrides the mask: with it off, no mask bit lets a print through.
bool MainAppClass::shown(UINT32 bit) const
{
    return _enableAlertStatusDisplay && (_alertSettings & bit) != 0;
}

// Guards the prints of the main input path. In multi-path mode they are silent, and inprpaChange
// reports each path instead.
bool MainAppClass::legacyShown(UINT32 bit) const
{
    return shown(bit) && _enableInputLegacyDisplay && !_avxioMultiPathModeActive;
}

// Most cases test the mask before they read, so a masked event costs no access to the module. A
// case that does more than print has to read or act outside that test.
bool MainAppClass::handleEvent(AppEvent_t eventType, UINT8 deviceID, UINT32 eventInfo, void* pData)
{
    // Status prints print what the reads left: a failed read shows the
    // record's error or the value from before.
    switch (eventType) {
    case AppEvent_AVXIO_INPUT_AUDIO_MUTE_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_AUDIO_MUTE_msk)) {
            UINT8 mute = 0;
            (void)_pAvxio->get_input_internal_mute_status(mute);
            ConTimeStamp();
            qelTrace(qelTrace_CONSOLE, "InMute: %s\n\r", mute != 0 ? "On" : "Off");
        }
        break;
    case AppEvent_AVXIO_INPUT_AUDIO_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_AUDIO_CHANGE_msk)) {
            AVXIO_AudioInputInfo_s info {};
            (void)_pAvxio->get_audio_input_status(info);
            displayInputShortAudioStatus(kMainPath, info);
        }
        break;
    // The status is read even when its print is masked, because the on-screen display's resolution
    // and the input-change test depend on it as well.
    case AppEvent_AVXIO_INPUT_VIDEO_CHG: {
        AVXIO_VideoInputInfo_s info {};
        (void)_pAvxio->get_video_input_status(info);
        _pOsd->set_osd_resolution(static_cast<UINT8>(info.timing & 0xFF));
        // This prints only while the status display is off and legacyShown is true only while it
        // is on, so one change is never printed twice.
        inputTestSyncCount(info);
        if (legacyShown(AVXIO_ALERT_INPUT_VIDEO_CHANGE_msk)) {
            displayInputShortVideoStatus(kMainPath, info);
        }
        break;
    }
    case AppEvent_AVXIO_INPUT_AVMUTE_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_AVMUTE_CHANGE_msk)) {
            UINT8 muted = 0;
            (void)_pAvxio->get_input_avmute_status(muted);
            ConTimeStamp();
            qelTrace(qelTrace_CONSOLE, "InpAvM: %s\n\r", muted != 0 ? "Muted" : "Not Muted");
        }
        break;
    case AppEvent_AVXIO_INPUT_SELECT_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_SELECT_CHANGE_msk)) {
            ConTimeStamp();
            UINT8 input = 0;
            (void)_pAvxio->get_input_select_status(input);
            qelTrace(qelTrace_CONSOLE, "CurInp: %s\n\r", _pDisp->get_input_select_str(input, _str1));
        }
        break;
    case AppEvent_AVXIO_INPUT_DETECT_CHG:
        // Tested with shown, not legacyShown: the detect word covers the inputs together, one bit
        // each, and is printed in multi-path mode too.
        if (shown(AVXIO_ALERT_INPUT_DETECT_CHANGE_msk)) {
            ConTimeStamp();
            UINT16 detected = 0;
            (void)_pAvxio->get_input_detect_status(detected);
            qelTrace(qelTrace_CONSOLE, "InpDet: 0x%04x\n\r", detected);
        }
        break;
    case AppEvent_AVXIO_INPUT_PKT_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_PKT_CHANGE_msk)) {
            packetChange();
        }
        break;
    case AppEvent_AVXIO_INPUT_CHSTS_CHG:
        if (legacyShown(AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk)) {
            AVXIO_AudioChannelStatus_s chsts {};
            (void)_pAvxio->get_audio_input_channel_status(chsts);
            displayInputShortAudioChStsStatus(kMainPath, chsts);
        }
        break;
    case AppEvent_AVXIO_CEC_REQ:
        if (shown(AVXIO_ALERT_CEC_CMD_msk)) {
            ConTimeStamp();
            qelTrace(qelTrace_CONSOLE, "CECEv : not supported\n\r");
        }
        break;
    case AppEvent_AVXIO_READY:
        ConTimeStamp();
        handleHrptrInit();
        break;
    case AppEvent_AVXIO_MISC_CHG:
        // The mask is not consulted for these. What limits the prints is that miscChange reports a
        // state only when its value differs from the stored one.
        miscChange();
        break;
    case AppEvent_AVXIO_INPRPA_PORT_CHG:
        // The port masks are consecutive bits, so the device number shifts the mask of port 1 to
        // that of its own path. The range test comes first and bounds both the shift and the port
        // code computed later.
        if (deviceID < kInprpaPathBase && _enableAlertStatusDisplay
            && (_alertSettings & (AVXIO_ALERT_INPUT_PORT_1_CHANGE_msk << deviceID)) != 0
            && (_enableInputMultiPathDisplay || _avxioMultiPathModeActive)) {
            inprpaChange(deviceID);
        }
        break;
    case AppEvent_AVXIO_OUTPUT_1_CHG:
        // For the output events eventInfo carries the change bits, which outputChange filters with
        // the settings of that output.
        outputChange(1, eventInfo);
        break;
    case AppEvent_AVXIO_OUTPUT_2_CHG:
        outputChange(2, eventInfo);
        break;
    case AppEvent_AVXIO_BULK_DATA_READY:
        bulkData();
        break;
    case AppEvent_AVXIO_ALERT_SAFE_MODE_ACTIVE: {
        qelTrace(qelTrace_CONSOLE, "##### VRX SAFE MODE active #####\n\r");
        UINT32 initError = 0;
        (void)_pAvxio->get_init_error_status(initError);
        qelTrace(qelTrace_CONSOLE, "Initialization error:0x%08x\n\r", initError);
        break;
    }
    case AppEvent_AVXIO_INPUT_VIDEO_STS_UPDATE:
        // The update events bring the status record with them, so nothing is read from the module.
        // The poster must pass a record of exactly the type cast to here, since nothing can check
        // it; a null pointer is ignored.
        if (pData != nullptr) {
            auto& info = *static_cast<AVXIO_VideoInputInfo_s*>(pData);
            _pOsd->set_osd_resolution(static_cast<UINT8>(info.timing & 0xFF));
            inputTestSyncCount(info);
            if (legacyShown(AVXIO_ALERT_INPUT_VIDEO_CHANGE_msk)) {
                displayInputShortVideoStatus(kMainPath, info);
            }
        }
        break;
    case AppEvent_AVXIO_INPUT_AUDIO_STS_UPDATE:
        if (pData != nullptr && legacyShown(AVXIO_ALERT_INPUT_AUDIO_CHANGE_msk)) {
            displayInputShortAudioStatus(kMainPath, *static_cast<AVXIO_AudioInputInfo_s*>(pData));
        }
        break;
    case AppEvent_AVXIO_INPUT_AUDIO_CHSTS_STS_UPDATE:
        if (pData != nullptr && legacyShown(AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk)) {
            displayInputShortAudioChStsStatus(kMainPath, *static_cast<AVXIO_AudioChannelStatus_s*>(pData));
        }
        break;
    case AppEvent_INPUT_TEST_TIMEOUT:
        // eventInfo is the input index that inputTestNext handed to the timer. A timeout that
        // arrives after the test was switched off is dropped, and as no new one is registered the
        // cycle ends.
        if (_inputTestEnabled) {
            inputTestNext(eventInfo);
        }
        break;
    case AppEvent_DIAG_OFF:
        _enableAlertStatusDisplaySave = true;
        _enableHwAudioMuteDisplaySave = true;
        // Switching the display off is also what lets a running input-change test count and print,
        // since both of its counting places require it to be off.
        _enableAlertStatusDisplay = false;
        _enableHwAudioMuteDisplay = false;
        qelTrace(qelTrace_CONSOLE, "VRX-VAZ: Status Change Prints disabled.\n\r");
        break;
    case AppEvent_DIAG_RESTORE:
        _enableAlertStatusDisplaySave = true;
        _enableHwAudioMuteDisplaySave = true;
        _enableAlertStatusDisplay = true;
        _enableHwAudioMuteDisplay = true;
        qelTrace(qelTrace_CONSOLE, "VRX-VAZ: Status Change Prints enabled.\n\r");
        break;
    default:
        break;
    }
    return false;
}

// Prints the change word, then the valid flags, then the contents of those changed packets that
// have a reader below. A change word of 0x21 gives the AVI and the SPD packet; changes of the
// other packets show only in the word and the flags.
void MainAppClass::packetChange()
{
    ConTimeStamp();
    UINT32 changes = 0;
    (void)_pAvxio->get_input_pkt_change_status(0, changes);
    qelTrace(qelTrace_CONSOLE, "InpPktChg: 0x%08x\n\r", changes);
    UINT8 flags[AVXIO_INPUT_PKT_VALID_SIZE] = {};
    (void)_pAvxio->get_input_pkt_valid_status(0, flags);
    for (const ValidFlag& flag : kValidFlags) {
        qelTrace(qelTrace_CONSOLE, "%s:%d ", flag.name, flags[flag.index]);
    }
    qelTrace(qelTrace_CONSOLE, "\n\r");
    if ((changes & kPacketAvi) != 0) {
        AuxVideoInfoFrame_s frame {};
        // Unlike the status reads above, a failed packet read prints nothing, so an empty frame is
        // not mistaken for received data.
        if (_pAvxio->get_input_pkt_avi_status(0, frame) == ErrorCode_NO_ERROR) {
            printPacketData("AVI", frame.raw, NUM_AVI_BYTES, frame.dataValid);
        }
    }
    if ((changes & kPacketAif) != 0) {
        AudioInfoFrame_s frame {};
        if (_pAvxio->get_input_pkt_aif_status(0, frame) == ErrorCode_NO_ERROR) {
            printPacketData("AIF", frame.raw, NUM_AIF_BYTES, frame.dataValid);
        }
    }
    if ((changes & kPacketVsi) != 0) {
        VendorSpecInfoFrame_s frame {};
        if (_pAvxio->get_input_pkt_vsi_status(0, frame) == ErrorCode_NO_ERROR) {
            printPacketData("VSI", frame.raw, NUM_AIF_BYTES, frame.dataValid);
        }
    }
    if ((changes & kPacketSpd) != 0) {
        SpdInfoFrame_s frame {};
        if (_pAvxio->get_input_pkt_spd_status(0, frame) == ErrorCode_NO_ERROR) {
            printPacketData("SPD", frame.raw, NUM_SPD_BYTES, frame.dataValid);
        }
    }
}

// The three eARC states share one event that does not say which of them changed. Each is therefore
// read and compared with the value kept from the last time.
void MainAppClass::miscChange()
{
    // One row ties together the module read, the member that remembers the value, the text
    // converter and the label. A further state needs only a new row and a member to hold it.
    struct EarcState {
        ErrorCode_t (VrxDeviceClass::*read)(UINT8&);
        UINT8 MainAppClass::*stored;
        char* (AvxioToStrClass::*text)(UINT8, char*);
        const char* label;
    };
    // The stored link and mode values start at 255, so the first reading is printed unless it is
    // 255. The latency value starts at 0, so a first reading of 0 stays silent.
    static const EarcState kStates[] = {
        {&VrxDeviceClass::get_earc_audio_latency_status, &MainAppClass::_eArcLatencyReqSts,
            &AvxioToStrClass::get_earc_latency_str, "eARC Latency Req Chg : "},
        {&VrxDeviceClass::get_earc_link_status, &MainAppClass::_eArcLinkSts, &AvxioToStrClass::get_earc_link_str,
            "eARC Link Sts Chg    : "},
        {&VrxDeviceClass::get_earc_mode_status, &MainAppClass::_eArcModeSts, &AvxioToStrClass::get_earc_mode_str,
            "eARC Mode Sts Chg    : "},
    };
    for (const EarcState& state : kStates) {
        UINT8 value = 0;
        // A failed read is no change.
        if ((_pAvxio->*state.read)(value) != ErrorCode_NO_ERROR || value == this->*state.stored) {
            continue;
        }
        // Stored before printing, so the next event compares with this value and an unchanged
        // state is not repeated.
        this->*state.stored = value;
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, "%s%s\n\r", state.label, (_pDisp->*state.text)(value, _str1));
    }
}

// The event names only the path, so the alert word of that path is fetched to learn what changed.
// The module wants the port code and the printers want a one-based number: path 1 is read as 34
// and shown as 2.
void MainAppClass::inprpaChange(UINT8 path)
{
    const auto code = static_cast<UINT8>(2 * (path + kInprpaPathBase));
    const auto shownPort = static_cast<UINT8>(path + 1);
    UINT32 alerts = 0;
    (void)_pAvxio->get_inprpa_alert_sts(code, alerts);
    if ((alerts & AVXIO_ALERT_INPUT_SELECT_CHANGE_msk) != 0) {
        UINT8 input = 0;
        (void)_pAvxio->get_inprpa_input_select_sts(code, input);
        ConTimeStamp();
        qelTrace(qelTrace_CONSOLE, "CurInp%d: %s\n\r", path, _pDisp->get_input_select_str(input, _str1));
    }
    if ((alerts & AVXIO_ALERT_INPUT_AUDIO_CHANGE_msk) != 0) {
        AVXIO_AudioInputInfo_s info {};
        (void)_pAvxio->get_inprpa_audio_status(code, info);
        displayInputShortAudioStatus(shownPort, info);
    }
    if ((alerts & AVXIO_ALERT_INPUT_AUDIO_CHSTS_CHANGE_msk) != 0) {
        AVXIO_AudioChannelStatus_s chsts {};
        (void)_pAvxio->get_inprpa_audio_channel_status(code, chsts);
        displayInputShortAudioChStsStatus(shownPort, chsts);
    }
    if ((alerts & AVXIO_ALERT_INPUT_VIDEO_CHANGE_msk) != 0) {
        AVXIO_VideoInputInfo_s info {};
        (void)_pAvxio->get_inprpa_video_status(code, info);
        displayInputShortVideoStatus(shownPort, info);
    }
}

// Works in two exclusive parts: with the status display off it only serves the input-change test,
// with it on it prints what the output's settings select. An output other than 1 is treated as
// output 2.
void MainAppClass::outputChange(int output, UINT32 changes)
{
    constexpr UINT32 kVideo = 0x01;
    constexpr UINT32 kAudio = 0x02;
    constexpr UINT32 kEdid = 0x04;
    constexpr UINT32 kOverCurrent = 0x08;
    const bool first = output == 1;
    const UINT8 port = first ? kOutputPort1 : kOutputPort2;
    const auto shownPort = static_cast<UINT8>(output);
    const UINT32 alertBit = first ? AVXIO_ALERT_OUTPUT_PORT_1_CHANGE_msk : AVXIO_ALERT_OUTPUT_PORT_2_CHANGE_msk;
    const UINT8 settings = first ? _alertOutput1Settings : _alertOutput2Settings;

    // The test keeps its own prints for the time the normal ones are off. The return further down
    // then stops the same change from being handled again.
    if (_inputTestEnabled && (changes & kVideo) != 0 && !_enableAlertStatusDisplay) {
        AVXIO_VideoOutputInfo_s info {};
        (void)_pAvxio->get_video_output_status(port, info);
        // Within five seconds of a switch a video change counts only if the sink is not fully
        // detected or the state is the copy-protection error. At 2 s a change with detect 3 and
        // another state is ignored; at 6 s it is counted.
        if (TIMER_getSystemTime() - _inputTestStartTime > kInputTestSettleMs || info.detect != kSinkDetectAndSensed
            || info.state == kOutputStateCpError) {
            ++_inputTestOutStatusChangeCnt[first ? 0 : 1];
            displayOutputShortVideoStatus(shownPort, info);
        }
    }
    if (!_enableAlertStatusDisplay || (_alertSettings & alertBit) == 0) {
        return;
    }
    // Each output has its own filter on top of the alert mask. Changes 0x05 with settings 0x0F
    // print video and EDID; with settings 0x04 only the EDID.
    const UINT32 selected = changes & settings;
    if ((selected & kVideo) != 0) {
        AVXIO_VideoOutputInfo_s info {};
        (void)_pAvxio->get_video_output_status(port, info);
        displayOutputShortVideoStatus(shownPort, info);
        UINT8 function = 0;
        // The repeater function is checked along with each video print and shown only when it
        // differs from the last one. The stored value starts at 255, so the first different
        // reading is printed.
        if (_pAvxio->get_repeater_function_status(function) == ErrorCode_NO_ERROR
            && function != _avxioRepeaterFunc) {
            _avxioRepeaterFunc = function;
            ConTimeStamp();
            qelTrace(qelTrace_CONSOLE, "RPTRFN: %s\n\r", _pDisp->get_repeater_function_str(function, _str1));
        }
    }
    if ((selected & kAudio) != 0) {
        AVXIO_AudioOutputInfo_s info {};
        (void)_pAvxio->get_audio_output_status(port, info);
        displayOutputShortAudioStatus(shownPort, info);
    }
    if ((selected & kEdid) != 0) {
        // This printer takes the module's output code, 16 or 18, while the others here take the
        // one-based number.
        getAndDisplayOutputShortEdidData(port);
    }
    if ((selected & kOverCurrent) != 0) {
        ConTimeStamp();
        UINT8 overCurrent = 0;
        (void)_pAvxio->get_output_ovc_status(port, overCurrent);
        qelTrace(qelTrace_CONSOLE, "OutOC%d: OverCurrent:%s\n\r", output, overCurrent == 1 ? "FAULT!!" : "ok");
    }
}

// ------------------------------------------------------ input-change test

void MainAppClass::inputTestSyncCount(AVXIO_VideoInputInfo_s& info)
{
    // Changes within the settling time belong to the switch itself and are not counted. The start
    // time they are measured from is set by inputTestNext.
    if (!_inputTestEnabled || _enableAlertStatusDisplay
        || TIMER_getSystemTime() - _inputTestStartTime <= kInputTestSettleMs) {
        return;
    }
    ++_inputTestSyncChangeCnt[0];
    displayInputShortVideoStatus(kMainPath, info);
}

void MainAppClass::inputTestNext(UINT32 lastIndex)
{
    // One pass over the inputs after the last one; with none detected the
    // test waits on the same input for the next round.
    UINT16 detected = 0;
    (void)_pAvxio->get_input_detect_status(detected);
    // Preset to the last input, so that a round that finds nothing hands the same index to the
    // timer again.
    UINT32 index = lastIndex;
    bool found = false;
    // Starting at step 1 tries the last input itself only at the end, so a single connected input
    // is selected again. With 4 inputs, last index 2 and detect word 0x0003, the candidates are 3
    // and then 0, and 0 is taken. With no inputs the loop does not run, which also avoids a modulo
    // by zero.
    for (UINT32 step = 1; step <= _avxioNumInputs; ++step) {
        const UINT32 candidate = (lastIndex + step) % _avxioNumInputs;
        if ((detected & (1U << candidate)) != 0) {
            index = candidate;
            found = true;
            break;
        }
    }
    // The old timeout is removed first so that two rounds are never pending together. The new one
    // is registered before the result of the search is used, because the test must go on even when
    // no input is detected.
    _pEventTimer->unregisterTimeout(AppEvent_INPUT_TEST_TIMEOUT, APP_EVENT_ANY_DEVICE, 0);
    if (!_pEventTimer->registerTimeout(_inputTestDelay, AppEvent_INPUT_TEST_TIMEOUT, 0, index, nullptr)) {
        qelTrace(qelTrace_ERROR, "Input test: no timer free, the test stops.\n\r");
    }
    if (!found) {
        return;
    }
    // The settling time runs from here, so it must be set before the input is switched.
    _inputTestStartTime = TIMER_getSystemTime();
    const char* const kCounterNames[] = {"input path 1 sync change cnt:", "input path 2 sync change cnt:",
        "output 1 sync change cnt:", "output 2 sync change cnt:"};
    UINT16* const counters[] = {&_inputTestSyncChangeCnt[0], &_inputTestSyncChangeCnt[1],
        &_inputTestOutStatusChangeCnt[0], &_inputTestOutStatusChangeCnt[1]};
    // The counts belong to the input that was active until now, so they are reported and cleared
    // before the switch. A round without a detected input returns earlier and lets them go on
    // adding up.
    for (unsigned i = 0; i < std::size(counters); ++i) {
        if (*counters[i] != 0) {
            qelTrace(qelTrace_CONSOLE, "%u:", static_cast<unsigned>(TIMER_getSystemTime()));
            qelTrace(qelTrace_CONSOLE, "%s%d\n\r", kCounterNames[i], *counters[i]);
        }
        *counters[i] = 0;
    }
    // Index 0 becomes code 9 and index 3 becomes code 12.
    const auto code = static_cast<UINT8>(index + kHdmiInput1);
    request(_pAvxio->set_input_select(code));
    qelTrace(qelTrace_CONSOLE, "%u:", static_cast<unsigned>(TIMER_getSystemTime()));
    qelTrace(qelTrace_CONSOLE, "Selecting input:%s\n\r", _pDisp->get_input_select_str(code, _str1));
}

// -------------------------------------------------------------- bulk data

void MainAppClass::bulkData()
{
    // A message is read in two steps: the header tells type and size, then the handler fetches the
    // payload. Each EDID handler requests the next piece itself, so the chain moves on one event
    // at a time, and a failed header read ends it.
    UINT8 header[AVXIO_BULK_DATA_HEADER_SIZE] = {};
    if (_pAvxio->get_bulk_data_header_sts(header) != ErrorCode_NO_ERROR) {
        return;
    }
    switch (header[kType]) {
    case AVXIO_BulkDataType_RAWEDID:
        bulkRawEdid(header);
        break;
    case AVXIO_BulkDataType_PARSED_EDID:
        bulkParsedEdid(header);
        break;
    case AVXIO_BulkDataType_SUBSYSTEM_VERSIONS:
        bulkVersions(header);
        break;
    default:
        qelTrace(qelTrace_CONSOLE, "Bulk Data recevied with unknown data type:%d\n\r", header[kType]);
        break;
    }
}

// Leads a read-out of all outputs from one port to the next: first the raw EDIDs of each port,
// then the parsed ones from port 0 again. With two outputs, port 0 leads to raw port 1, and port 1
// leads to parsed port 0.
void MainAppClass::continueEdidWalk(UINT8 port, const char* moreRaw, const char* processed)
{
    if (port < _avxioNumOutputs - 1) {
        qelTrace(qelTrace_CONSOLE, "%s", moreRaw);
        request(_pAvxio->set_raw_edid_req(static_cast<UINT8>(port + 1), 0));
    } else {
        qelTrace(qelTrace_CONSOLE, "%s", processed);
        request(_pAvxio->set_parsed_edid_req(0, 0));
        // Arms the print for the record just requested; without it bulkParsedEdid would store the
        // record silently. _displayAllEdid stays set and carries the walk on through the parsed
        // records.
        _displayParsedEdid = true;
    }
}

// Handles one block per call and keeps its place only in _bulkEdid_blocksRemaining. That counter
// is shared by the ports, so two raw read-outs must not overlap.
void MainAppClass::bulkRawEdid(const UINT8* header)
{
    const UINT8 size = header[kSize];
    const UINT8 port = header[kPort];
    const UINT8 block = header[kNumber];
    // The size limit also keeps the payload within the one block that is printed.
    if (header[kValid] != 1 || size > kRawEdidBlockSize) {
        qelTrace(qelTrace_CONSOLE, "Bulk Data EDID received, edid data valid:%d, payload size:%d\n\r", header[kValid],
            size);
        // A port without valid EDID data does not end the walk; it is skipped and the next port is
        // asked.
        if (_displayAllEdid) {
            continueEdidWalk(port, "asking for more raw2\n\r", "asking for processed2\n\r");
        }
        return;
    }
    // A short block is printed with zeros after its end.
    UINT8 payload[MAINAPP_BULK_BUFFER_SIZE] = {};
    if (_pAvxio->get_bulk_data_payload_sts(size, payload) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Error requesting bulk data edid block payload\n\r");
        return;
    }
    printRawEdid(payload, port, block);
    if (block == 0) {
        // Byte 126 of an EDID base block holds the number of extension blocks. With 3, block 1 is
        // requested here and the count drops to 2; blocks 1 and 2 then request 2 and 3, and block
        // 3 finds 0 and goes on to the next port.
        _bulkEdid_blocksRemaining = payload[kExtensionCountOffset];
        if (_bulkEdid_blocksRemaining <= kMaxExtensionsFollowed) {
            // Block 1 is asked for even when none is announced; the count
            // stops at 0 so that a module answering more is not asked for
            // 255 further blocks.
            request(_pAvxio->set_raw_edid_req(port, 1));
            if (_bulkEdid_blocksRemaining > 0) {
                --_bulkEdid_blocksRemaining;
            }
        }
        return;
    }
    if (_bulkEdid_blocksRemaining > 0) {
        request(_pAvxio->set_raw_edid_req(port, static_cast<UINT8>(block + 1)));
        --_bulkEdid_blocksRemaining;
    } else if (_displayAllEdid) {
        continueEdidWalk(port, "asking for more raw\n\r", "asking for processed\n\r");
    } else {
        qelTrace(qelTrace_CONSOLE, "_displayAllEdid not set\n\r");
    }
}

// A parsed EDID comes as two messages: section 0 with the general data, then section 1 with the
// video block. The record is complete, and may be displayed, only after the second.
void MainAppClass::bulkParsedEdid(const UINT8* header)
{
    const UINT8 size = header[kSize];
    const UINT8 port = header[kPort];
    const UINT8 section = header[kNumber];
    qelTrace(qelTrace_CONSOLE,
        "Bulk Data Parsed EDID received, edid data valid:%d, port:%d, payload size:%d, section:%d\n\r", header[kValid],
        port, size, section);
    if (header[kValid] != 1) {
        qelTrace(qelTrace_CONSOLE, "Bulk Data Parsed EDID received, error in payload header\n\r");
        return;
    }
    if (section > 1) {
        qelTrace(qelTrace_CONSOLE, "Error with section parameter of parsed edid header\n\r");
        return;
    }
    const bool processingPath = port == kProcessingPath1 || port == kProcessingPath2;
    // The output ports share one record, which each new read-out overwrites. The two processing
    // paths keep their own.
    AVXIO_EDID_HostData_s& record = processingPath ? _procPathEdid[port - kProcessingPath1] : _parsedEdid;
    // The record is converted from the whole buffer: section 0 and the
    // video block behind it, zeros here.
    UINT8 payload[MAINAPP_BULK_BUFFER_SIZE] = {};
    if (section == 0) {
        // The size must match exactly, and it is tested first so that a payload of the wrong
        // length is never fetched or converted.
        if (size != AVXIO_EDID_HOST_DATA_SIZE - AVXIO_EDID_VBLK_SIZE
            || _pAvxio->get_bulk_data_payload_sts(size, payload) != ErrorCode_NO_ERROR) {
            return;
        }
        VrxDeviceClass::convert_edid_raw_parsed_to_struct(payload, &record);
        // Requested only once section 0 has been converted, because section 1 carries just the
        // video block and completes that same record.
        request(_pAvxio->set_parsed_edid_req(port, 1));
        return;
    }
    if (size != AVXIO_EDID_VBLK_SIZE || _pAvxio->get_bulk_data_payload_sts(size, payload) != ErrorCode_NO_ERROR) {
        return;
    }
    std::memcpy(record.vblk, payload, AVXIO_EDID_VBLK_SIZE);
    if (processingPath) {
        if (_displayParsedEdid) {
            displayHostEdidData(record);
            _displayParsedEdid = false;
        }
        // A one-time request: the flag is cleared after the print. The precision limits the output
        // to the field, so a name that fills it without a terminator is not read past its end.
        if (_getProdNameFromEdid) {
            qelTrace(qelTrace_CONSOLE, "Product Name: %.*s\n\r", static_cast<int>(sizeof record.productName),
                record.productName);
            _getProdNameFromEdid = false;
        }
        return;
    }
    // Without a display request the record is just stored, and a walk does not go on from here.
    if (!_displayParsedEdid) {
        return;
    }
    displayPortEdidData(_parsedEdid);
    _displayParsedEdid = false;
    if (!_displayAllEdid) {
        return;
    }
    // The port comes from the converted record, not from the message header. Like the raw walk it
    // counts from 0 to one less than the number of outputs.
    if (_parsedEdid.port < _avxioNumOutputs - 1) {
        request(_pAvxio->set_parsed_edid_req(static_cast<UINT8>(_parsedEdid.port + 1), 0));
        // Armed again because the flag was cleared after the last print, and the next port's
        // record would otherwise not be shown.
        _displayParsedEdid = true;
    } else {
        // The last port ends the walk. Clearing the flag keeps a later read-out of a single port
        // from running on to the others.
        _displayAllEdid = false;
    }
}

void MainAppClass::bulkVersions(const UINT8* header)
{
    const UINT8 size = header[kSize];
    qelTrace(qelTrace_CONSOLE, "Bulk Data Subsystem Versions received, %d bytes\n\r", size);
    // The size is a single byte, at most 255, so the payload fits this buffer without a further
    // check.
    UINT8 payload[MAINAPP_BULK_BUFFER_SIZE] = {};
    if (_pAvxio->get_bulk_data_payload_sts(size, payload) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Error retrieving Subsystem Version bulk data\n\r");
        return;
    }
    // The integer division leaves out an incomplete entry at the end: 10 bytes give two entries
    // and the last 2 bytes are not printed.
    for (std::size_t entry = 0; entry < size / kVersionEntrySize; ++entry) {
        const UINT8* v = payload + entry * kVersionEntrySize;
        // The highest byte is printed first, so the bytes 01 02 03 04 appear as 04.03.02.01.
        // Entries are numbered from 1.
        qelTrace(qelTrace_CONSOLE, "%20s: #%d - %02x.%02x.%02x.%02x\n\r", "Subsystem Version", static_cast<int>(entry + 1), v[3], v[2],
            v[1], v[0]);
    }
}
