// CS42528 receiver/codec on the MIO board. cs42528_init remembers the bus
// and address that cs42528_set and cs42528_get then use (bus 2, 0x98 from
// start-up on).
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 CS42528_I2C_ADDR = 0x98;
constexpr UINT8 CS42528_REG_ID = 0x01;
constexpr UINT8 CS42528_REG_PDN = 0x02;
constexpr UINT8 CS42528_REG_FMOD = 0x03;
constexpr UINT8 CS42528_REG_IF = 0x04;
constexpr UINT8 CS42528_REG_MISC = 0x05;
constexpr UINT8 CS42528_REG_CCTL = 0x06;
constexpr UINT8 CS42528_REG_RATIO = 0x07;
constexpr UINT8 CS42528_REG_RSTAT = 0x08;
constexpr UINT8 CS42528_REG_VTC = 0x0D;
constexpr UINT8 CS42528_REG_MUTE = 0x0E;
constexpr UINT8 CS42528_REG_RMC = 0x1E;
constexpr UINT8 CS42528_REG_RMC2 = 0x1F;
constexpr UINT8 CS42528_REG_INTS = 0x20;
constexpr UINT8 CS42528_REG_INTM = 0x21;
constexpr UINT8 CS42528_REG_IMSB = 0x22;
constexpr UINT8 CS42528_REG_ILSB = 0x23;
constexpr UINT8 CS42528_REG_CSDB = 0x24;
constexpr UINT8 CS42528_REG_RCVRCS = 0x26;
constexpr UINT8 CS42528_REG_REM = 0x27;
constexpr UINT8 CS42528_REG_MUTEC = 0x28;
constexpr UINT8 CS42528_REG_RXP7_GPO = 0x29;
constexpr UINT8 CS42528_REG_RXP6_GPO = 0x2A;
constexpr UINT8 CS42528_INTS_UNLOCK = 0x80;

// Receiver rate codes of RSTAT bits 0-2.
enum : UINT8 {
    CS42528_RSTAT_FS_32000HZ = 0,
    CS42528_RSTAT_FS_44100HZ,
    CS42528_RSTAT_FS_48000HZ,
    CS42528_RSTAT_FS_64000HZ,
    CS42528_RSTAT_FS_88200HZ,
    CS42528_RSTAT_FS_96000HZ,
    CS42528_RSTAT_FS_176400HZ,
    CS42528_RSTAT_FS_192000HZ,
};
// The rate of a code 0..7, in Hz.
int cs42528_rateHz(UINT8 code);

ErrorCode_t cs42528_set(UINT8 map_byte, UINT8 data);
ErrorCode_t cs42528_get(UINT8 map_byte, UINT8* data);
// The set-up sequence; stops at the first failed write and returns it.
ErrorCode_t cs42528_init(int bus, UINT8 addr);
// Every register with its fields decoded, for the debug console.
void cs42528_regDump(const char* text);
