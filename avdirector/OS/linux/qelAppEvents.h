// Kinds of the controller's internal application events. They travel through
// the event queue (MsgQMgr) and the event timer (EventTimerClass), each with
// a device number, an information word and an optional data pointer.
#pragma once

#include "qelTypes.h"

enum AppEvent_t : INT32 {
    AppEvent_NONE, // also the mark of an empty queue
    AppEvent_CHECK_ACTIVITY,
    AppEvent_LED_TOGGLE,
    AppEvent_AVCTRL_TRIGGER,
    AppEvent_AVXIO_INPUT_AUDIO_MUTE_CHG,
    AppEvent_AVXIO_INPUT_AUDIO_CHG,
    AppEvent_AVXIO_INPUT_VIDEO_CHG,
    AppEvent_AVXIO_INPUT_AVMUTE_CHG,
    AppEvent_AVXIO_INPUT_SELECT_CHG,
    AppEvent_AVXIO_INPUT_DETECT_CHG,
    AppEvent_AVXIO_INPUT_PKT_CHG,
    AppEvent_AVXIO_INPUT_CHSTS_CHG,
    AppEvent_AVXIO_CEC_REQ,
    AppEvent_AVXIO_READY,
    AppEvent_AVXIO_MISC_CHG,
    AppEvent_AVXIO_INPRPA_PORT_CHG,
    AppEvent_AVXIO_OUTPUT_1_CHG,
    AppEvent_AVXIO_OUTPUT_2_CHG,
    AppEvent_AVXIO_OUTPUT_3_CHG,
    AppEvent_AVXIO_BULK_DATA_READY,
    AppEvent_AVXIO_ALERT_SAFE_MODE_ACTIVE,
    AppEvent_AVXIO_INPUT_VIDEO_STS_UPDATE,
    AppEvent_AVXIO_INPUT_AUDIO_STS_UPDATE,
    AppEvent_AVXIO_INPUT_AUDIO_CHSTS_STS_UPDATE,
    AppEvent_AMP_POWER_TRANS_TO_ON,
    AppEvent_AMP_POWER_TRANS_TO_STANDBY,
    AppEvent_AVXIO_AUDIO_UNMUTED,
    AppEvent_AVXIO_AUDIO_MUTED,
    AppEvent_OSD_INFO_DISPLAY,
    AppEvent_OSD_INFO_TIMEOUT,
    AppEvent_INPUT_TEST_TIMEOUT,
    AppEvent_OSDSTR_TEST_TIMEOUT,
    AppEvent_POWER_CYCLE_TEST_TIMEOUT,
    AppEvent_CEC_MSG_RCVD,
    AppEvent_CEC_MSG_RX_RDY,
    AppEvent_CEC_TX_COMPLETE,
    AppEvent_CEC_LA_REQ_RDY,
    AppEvent_START_CEC_TRAFFIC_TEST,
    AppEvent_END_CEC_TRAFFIC_TEST,
    AppEvent_NEXT_CEC_TRAFFIC_TEST,
    AppEvent_DUMP_STATUS,
    AppEvent_DIAG_OFF,
    AppEvent_DIAG_RESTORE,
    AppEvent_HPD_HI,
    AppEvent_NEXT_HDMI_KEY_PRESSED,
    AppEvent_DELAYED_INPUT_CHANGE,
    AppEvent_FP_KNOB_VOLUME_CHANGE,
    AppEvent_FP_KNOB_VOLUME_TIMEOUT,
    AppEvent_FP_BRIGHT_TEMP,
    AppEvent_GET_QDM_STATUS,
    AppEvent_QDM_REBOOT_TIMER,
    AppEvent_TIMED_MUTE_TIMER,
    AppEvent_TIMED_UNMUTE_TIMER,
    AppEvent_WATCHDOG_TIMER,
    AppEvent_ALSA_NEW_RATE,
    AppEvent_ALSA_OPEN_STREAM,
    AppEvent_ALSA_CLOSE_STREAM,
    AppEvent_UNKNOWN,
};

// Device number that, when a timed event is cancelled, stands for every device.
constexpr UINT8 APP_EVENT_ANY_DEVICE = 255;

// Buffer size that holds every text of toStr(AppEvent_t, ...).
constexpr unsigned QEL_APP_EVENT_TEXT_SIZE = 15;

// Writes the display text of an event kind into `str` (at least
// QEL_APP_EVENT_TEXT_SIZE bytes) and returns `str`. Only a few kinds have a
// text; the others read "NOT DEFINED".
char* toStr(AppEvent_t appEvent, char* str);
