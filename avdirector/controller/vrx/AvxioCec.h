// The values of the VRX module's HDMI-CEC engine (pages 0x06 and 0x07):
// enable bits, the event word's bits, key codes and the codes of the
// engine's settings and statuses, with the eARC link and mode codes.
#pragma once

#include "qelTypes.h"

// CEC enable (item 0x04), setting and status.
constexpr UINT8 AVXIO_CEC_ENABLE_SWITCH_msk = 0x01;
constexpr UINT8 AVXIO_CEC_ENABLE_AMP_msk = 0x02;
constexpr UINT8 AVXIO_CEC_ENABLE_AMP_ARC_msk = 0x04;
constexpr UINT8 AVXIO_CEC_ENABLE_SRC_msk = 0x08;

// The CEC event word (status item 0x00), cleared when read.
constexpr UINT32 AVXIO_CEC_ENABLE_CHANGED_msk = 0x00000001;
constexpr UINT32 AVXIO_CEC_REQ_SYS_AUDIO_MODE_ON_msk = 0x00000002;
constexpr UINT32 AVXIO_CEC_REQ_SYS_AUDIO_MODE_OFF_msk = 0x00000004;
constexpr UINT32 AVXIO_CEC_EVENT_AMP_KEY_PRESS_msk = 0x00000008;
constexpr UINT32 AVXIO_CEC_EVENT_AMP_KEY_RELEASE_msk = 0x00000010;
constexpr UINT32 AVXIO_CEC_EVENT_STANDBY_msk = 0x00000020;
constexpr UINT32 AVXIO_CEC_EVENT_SYS_AUDIO_MODE_CHG_msk = 0x00000040;
constexpr UINT32 AVXIO_CEC_REQ_INPUT_CHANGE_msk = 0x00000080;
constexpr UINT32 AVXIO_CEC_EVENT_SET_LANGUAGE_msk = 0x00000100;
constexpr UINT32 AVXIO_CEC_REQ_ARC_START_msk = 0x00000200;
constexpr UINT32 AVXIO_CEC_REQ_ARC_STOP_msk = 0x00000400;
constexpr UINT32 AVXIO_CEC_ARC_STARTED_msk = 0x00000800;
constexpr UINT32 AVXIO_CEC_ARC_STOPPED_msk = 0x00001000;
constexpr UINT32 AVXIO_CEC_EVENT_SRC_KEY_PRESS_msk = 0x00002000;
constexpr UINT32 AVXIO_CEC_EVENT_SRC_KEY_RELEASE_msk = 0x00004000;

// CEC user-control codes of the key items.
constexpr UINT8 AVXIO_CEC_KEY_POWER = 0x40;
constexpr UINT8 AVXIO_CEC_KEY_VOLUME_UP = 0x41;
constexpr UINT8 AVXIO_CEC_KEY_VOLUME_DOWN = 0x42;
constexpr UINT8 AVXIO_CEC_KEY_MUTE = 0x43;
constexpr UINT8 AVXIO_CEC_KEY_AV_INPUT = 0x69;
constexpr UINT8 AVXIO_CEC_KEY_AUDIO_INPUT = 0x6A;
constexpr UINT8 AVXIO_CEC_KEY_POWER_TOGGLE = 0x6B;
constexpr UINT8 AVXIO_CEC_KEY_POWER_OFF = 0x6C;
constexpr UINT8 AVXIO_CEC_KEY_POWER_ON = 0x6D;

// Amplifier volume and mute (item 0x05): volume in bits 0-6, mute in bit 7.
constexpr UINT8 AVXIO_CEC_AMP_VOLUME_MIN = 0;
constexpr UINT8 AVXIO_CEC_AMP_VOLUME_MAX = 100;
constexpr UINT8 AVXIO_CEC_AMP_VOLUME_UNKNOWN = 0x7F;

constexpr UINT8 AVXIO_CecSysAudioMode_OFF = 0;
constexpr UINT8 AVXIO_CecSysAudioMode_ON = 1;

constexpr UINT8 AVXIO_CecAmpInputMode_HDMI = 0;
constexpr UINT8 AVXIO_CecAmpInputMode_TV = 1;
constexpr UINT8 AVXIO_CecAmpInputMode_INTERNAL = 2;

constexpr UINT8 AVXIO_CecPowerState_ON = 0;
constexpr UINT8 AVXIO_CecPowerState_STANDBY = 1;
constexpr UINT8 AVXIO_CecPowerState_STANDBY_TO_ON = 2;
constexpr UINT8 AVXIO_CecPowerState_ON_TO_STANDBY = 3;

constexpr UINT8 AVXIO_ArcCtrl_OFF = 0;
constexpr UINT8 AVXIO_ArcCtrl_ON = 1;

constexpr UINT8 AVXIO_CecDisplayCtrl_DEFAULT_TIME = 0;
constexpr UINT8 AVXIO_CecDisplayCtrl_UNTIL_CLEARED = 1;
constexpr UINT8 AVXIO_CecDisplayCtrl_CLEAR_PREV = 2;

constexpr UINT8 AVXIO_CecTakeActiveSource_AMP = 1;
constexpr UINT8 AVXIO_CecTakeActiveSource_SRC = 2;

// The engine's input select codes: 9 to 17 are HDMI inputs 1 to 9, 25 its
// internal source.
constexpr UINT8 AVXIO_CEC_INPUT_SELECT_HDMI1 = 9;
constexpr UINT8 AVXIO_CEC_INPUT_SELECT_HDMI9 = 17;
constexpr UINT8 AVXIO_CEC_INPUT_SELECT_INTERNAL = 25;

// The eARC receiver (items 0xE0-0xE2 of pages 0x00 and 0x01).
constexpr UINT8 AVXIO_EArcLink_DISC_TIMEOUT = 0;
constexpr UINT8 AVXIO_EArcLink_DISCONNECTED = 1;
constexpr UINT8 AVXIO_EArcLink_CONNECTED = 2;
constexpr UINT8 AVXIO_EArcLink_UNKNOWN = 255;
constexpr UINT8 AVXIO_EArcMode_NONE = 0;
constexpr UINT8 AVXIO_EArcMode_ARC = 1;
constexpr UINT8 AVXIO_EArcMode_EARC = 2;
constexpr UINT8 AVXIO_EArcMode_UNKNOWN = 255;
constexpr UINT8 AVXIO_EARC_LATENCY_NO_SYNC = 254;
constexpr UINT8 AVXIO_EARC_LATENCY_UNKNOWN = 255;

// Audio routing of the module: 3 passes the audio through.
constexpr UINT8 AVXIO_AudioRouting_PASSTHRU = 3;

// Module debug masks and the mask type of the main application.
constexpr UINT32 AVXIO_DBG_COMM_ERROR_msk = 0x00100000;
constexpr UINT32 AVXIO_DBG_FATAL_ERROR_msk = 0x00200000;
constexpr UINT32 AVXIO_DBG_WARNING_msk = 0x00800000;
constexpr UINT32 AVXIO_DBG_CEC_DETAILED_msk = 0x04000000;
constexpr UINT32 AVXIO_DBG_CEC_MINIMAL_msk = 0x08000000;
constexpr UINT8 AVXIO_DiagDebugMaskType_MAINAPP = 12;
