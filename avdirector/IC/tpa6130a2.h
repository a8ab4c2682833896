// TPA6130A2 headphone amplifier (I2C register chip at 0xC0 on bus 1):
// register access, set-up, volume in dB and two mute requests. Carried by
// some board variants; nothing on this unit calls it.
//
// The volume register cannot be trusted to read back what was meant, so
// every write sends a copy kept here (tpa6130a2_volumeReg): the step in
// bits 5-0 and both channels' mute bits 7-6. The amplifier is muted while
// either mute request (tpa6130a2_SetMute, tpa6130a2_ForceMute) is on.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 TPA6130A2_I2C_ADDR = 0xC0;
constexpr int TPA6130A2_I2C_BUS = 1;

constexpr UINT8 TPA6130A2_REG_CTRL = 0x01;
constexpr UINT8 TPA6130A2_HP_EN_L = 0x80;
constexpr UINT8 TPA6130A2_HP_EN_R = 0x40;
constexpr UINT8 TPA6130A2_THERMAL = 0x02;
constexpr UINT8 TPA6130A2_SWS = 0x01;
constexpr UINT8 TPA6130A2_REG_VOL = 0x02;
constexpr UINT8 TPA6130A2_MUTE_L = 0x80;
constexpr UINT8 TPA6130A2_MUTE_R = 0x40;
constexpr UINT8 TPA6130A2_REG_OUTPUT_Z = 0x03;
constexpr UINT8 TPA6130A2_REG_VER = 0x04;

// One volume step: its register value and the amplifier's level in dB.
struct volTable_t {
    int control;
    float volume;
};
constexpr int TPA6130A2_VOLUME_STEPS = 64;
extern const volTable_t tpa6130a2_volTable[TPA6130A2_VOLUME_STEPS];

// The generic register pair of the driver family.
ErrorCode_t tpa6130a2_set(int bus, UINT8 addr, UINT8 map_byte, UINT8 data);
ErrorCode_t tpa6130a2_get(int bus, UINT8 addr, UINT8 map_byte, UINT8* data);

// Both channels on, muted at step 0, outputs driven; stops at the first
// failed write and returns it.
ErrorCode_t tpa6130a2_init();
// Below -59.5 dB step 0, from 4.0 dB on step 63; in between the highest
// step from 1 to 63 whose level lies below `dB` (step 1 where none does).
// The new step is kept even when the write fails.
ErrorCode_t tpa6130a2_SetVolume(float dB);
ErrorCode_t tpa6130a2_SetMute(int on);
ErrorCode_t tpa6130a2_ForceMute(int on);
// Reads the control register.
ErrorCode_t tpa6130a2_GetStatus(UINT8* status);
