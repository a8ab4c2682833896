// The power microcontroller's service requests (IR remote frames, the
// front-panel knob and mute switch, mains failure, and its requests to shut
// down, sleep or wake up) and the IR remote tables: up to four remotes, each
// an IR device address and a list of codes with the command each stands for.
//
// Single-threaded: everything here runs from the controller's main loop (and
// mcu_init from the controller's constructor).
#pragma once

#include "qelErrors.h"

#include <cstdint>

// The IR commands. REMOTE_CMD_NONE also ends a code list.
enum remoteCmd_e : std::int32_t {
    REMOTE_CMD_POWER_ON = 0,
    REMOTE_CMD_POWER_OFF,
    REMOTE_CMD_POWER_TOGGLE,
    REMOTE_CMD_MUTE_ON,
    REMOTE_CMD_MUTE_OFF,
    REMOTE_CMD_MUTE_TOGGLE,
    REMOTE_CMD_VOLUME_UP,
    REMOTE_CMD_VOLUME_DOWN,
    REMOTE_CMD_INPUT_1,
    REMOTE_CMD_INPUT_2,
    REMOTE_CMD_INPUT_3,
    REMOTE_CMD_INPUT_4,
    REMOTE_CMD_INPUT_5,
    REMOTE_CMD_INPUT_6,
    REMOTE_CMD_INPUT_7,
    REMOTE_CMD_INPUT_8,
    REMOTE_CMD_INPUT_9,
    REMOTE_CMD_INPUT_10,
    REMOTE_CMD_NEXT_INPUT,
    REMOTE_CMD_PREVIOUS_INPUT,
    REMOTE_CMD_LAST_INPUT,
    REMOTE_CMD_NEXT_HDMI,
    REMOTE_CMD_NEXT_SPDIF,
    REMOTE_CMD_NEXT_STREAMING,
    REMOTE_CMD_NEXT_ANALOG,
    REMOTE_CMD_SOUND_MODE_1,
    REMOTE_CMD_SOUND_MODE_2,
    REMOTE_CMD_SOUND_MODE_3,
    REMOTE_CMD_SOUND_MODE_4,
    REMOTE_CMD_SOUND_MODE_5,
    REMOTE_CMD_SOUND_MODE_6,
    REMOTE_CMD_NEXT_SOUND_MODE,
    REMOTE_CMD_PREVIOUS_SOUND_MODE,
    REMOTE_CMD_NIGHT_MODE_ON,
    REMOTE_CMD_NIGHT_MODE_OFF,
    REMOTE_CMD_NIGHT_MODE_TOGGLE,
    REMOTE_CMD_DIALOG_ENHANCE_ON,
    REMOTE_CMD_DIALOG_ENHANCE_OFF,
    REMOTE_CMD_DIALOG_ENHANCE_TOGGLE,
    REMOTE_CMD_DIALOG_VOL_UP,
    REMOTE_CMD_DIALOG_VOL_DOWN,
    REMOTE_CMD_LOUDNESS_ON,
    REMOTE_CMD_LOUDNESS_OFF,
    REMOTE_CMD_LOUDNESS_TOGGLE,
    REMOTE_CMD_SOREL_ON,
    REMOTE_CMD_SOREL_OFF,
    REMOTE_CMD_SOREL_TOGGLE,
    REMOTE_CMD_INPUT_HDMI_1,
    REMOTE_CMD_INPUT_HDMI_2,
    REMOTE_CMD_INPUT_HDMI_3,
    REMOTE_CMD_INPUT_HDMI_4,
    REMOTE_CMD_INPUT_HDMI_5,
    REMOTE_CMD_INPUT_HDMI_6,
    REMOTE_CMD_INPUT_HDMI_7,
    REMOTE_CMD_INPUT_HDMI_8,
    REMOTE_CMD_INPUT_HDMI_9,
    REMOTE_CMD_INPUT_HDMI_TV,
    REMOTE_CMD_INPUT_Analog_1,
    REMOTE_CMD_INPUT_Analog_2,
    REMOTE_CMD_INPUT_SPDIF_1,
    REMOTE_CMD_INPUT_SPDIF_2,
    REMOTE_CMD_INPUT_SPDIF_3,
    REMOTE_CMD_INPUT_Optical_1,
    REMOTE_CMD_INPUT_Optical_2,
    REMOTE_CMD_INPUT_Optical_3,
    REMOTE_CMD_INPUT_AES,
    REMOTE_CMD_INPUT_ZAPH,
    REMOTE_CMD_INPUT_USB,
    REMOTE_CMD_INPUT_BLUETOOTH,
    REMOTE_CMD_SOUND_MODE_DIRECT,
    REMOTE_CMD_SOUND_MODE_NATIVE,
    REMOTE_CMD_SOUND_MODE_DOLBY,
    REMOTE_CMD_SOUND_MODE_DTS,
    REMOTE_CMD_SOUND_MODE_AURO,
    REMOTE_CMD_SOUND_MODE_MONO,
    REMOTE_CMD_SOUND_MODE_STEREO,
    REMOTE_CMD_SOUND_MODE_USER1,
    REMOTE_CMD_SOUND_MODE_USER2,
    REMOTE_CMD_SOUND_MODE_USER3,
    REMOTE_CMD_SOUND_MODE_USER4,
    REMOTE_CMD_RED,
    REMOTE_CMD_GREEN,
    REMOTE_CMD_YELLOW,
    REMOTE_CMD_BLUE,
    REMOTE_CMD_A,
    REMOTE_CMD_B,
    REMOTE_CMD_C,
    REMOTE_CMD_D,
    REMOTE_CMD_DIM,
    REMOTE_CMD_BT_PAIR,
    REMOTE_CMD_INFO,
    REMOTE_CMD_PRESET_1,
    REMOTE_CMD_PRESET_2,
    REMOTE_CMD_PRESET_3,
    REMOTE_CMD_PRESET_4,
    REMOTE_CMD_CUSTOM_1,
    REMOTE_CMD_CUSTOM_2,
    REMOTE_CMD_CUSTOM_3,
    REMOTE_CMD_CUSTOM_4,
    REMOTE_CMD_CUSTOM_5,
    REMOTE_CMD_CUSTOM_6,
    REMOTE_CMD_CUSTOM_7,
    REMOTE_CMD_CUSTOM_8,
    REMOTE_CMD_CUSTOM_9,
    REMOTE_CMD_CUSTOM_10,
    REMOTE_CMD_CUSTOM_11,
    REMOTE_CMD_CUSTOM_12,
    REMOTE_CMD_CUSTOM_13,
    REMOTE_CMD_CUSTOM_14,
    REMOTE_CMD_CUSTOM_15,
    REMOTE_CMD_CUSTOM_16,
    REMOTE_CMD_NONE,
};
static_assert(REMOTE_CMD_NONE == 111);

constexpr int MAX_REMOTES = 4;
constexpr int MAX_CODES = REMOTE_CMD_NONE;

struct remoteCodePair_t {
    std::uint16_t code; // as the power MCU reports it in register 0x04
    remoteCmd_e cmd;
};

// Where the power MCU's revision is recorded for the rest of the unit.
constexpr char BACKPLANE_VERSION_FILE[] = "/var/lib/verdane/backplane_version.txt";
// The user's second remote (slot 1).
constexpr char SECOND_REMOTE_FILE[] = "/home/second_remote.json";
// Asked to end the system; its arguments are fixed texts of ours.
constexpr char POWER_CONTROL_HALT[] = "/opt/verdane/power-control.sh halt avDirector";

// Records the power MCU's revision and, from revision 6 on, installs the
// main remote (slot 0) and the second remote's file (slot 1). A failed
// revision read writes no file and installs nothing.
void mcu_init();
ErrorCode_t mcu_setIrIdCode(int remoteNumber, std::uint16_t irAddress);
// Copies the list up to and including its end mark; 8 when there is none
// within MAX_CODES entries (what was copied stays, and lookups stop at the
// slot's end all the same).
ErrorCode_t mcu_setIrActionCodes(int remoteNumber, const remoteCodePair_t* codeArray);
// REMOTE_CMD_NONE unless the system is on.
remoteCmd_e mcu_lookupIrCode(std::uint16_t addr, std::uint16_t code);
void addVerdaneRemote(int index);
void addTarrowRemote(int index);
void addQuenbyRemote(int index);
void addTivoRemote(int index);
// 0, or the code of the step that failed (see the definition).
int addAnotherRemote(unsigned index);

// The codes of the second remote's file.
struct SecondRemoteCodes {
    unsigned address;
    unsigned powerToggle;
    unsigned muteToggle;
    unsigned volumeUp;
    unsigned volumeDown;
};
// Parses the file's text: 0, or the code of the first failure (4: not JSON;
// per key "RC-5 address", "power toggle", "mute toggle", "volume up",
// "volume down": missing 6, 16, 26, 36, 36; not "0x" and hexadecimal digits
// 5, 15, 25, 35, 35), each printed.
int parseSecondRemote(const char* text, SecondRemoteCodes& codes);

// One service request of the power MCU, when it has one. With volOnly
// (remote disabled) mains failure, shutdown and wake-up are not acted on,
// and IR commands other than volume are dropped.
void mcu_service(bool volOnly);
// 0x40: shut down (fast start off) or sleep; 0x20: wake up.
void mcu_system_power(int actionMask);
void service_IR_remote(bool volOnly);
void service_FP_knob();
void service_FP_switch();
void changeRawVolume(int ticks);
void zeroRawVolumeDelta();
void delayedVolumeService();
// Back to the start state of the volume sum and the knob (the next knob
// reading only sets the base), as after program start.
void mcu_serviceRestart();
