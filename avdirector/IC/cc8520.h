// CC8520 wireless-audio module on SPI: commands and their read-backs.
// Carried by some board variants; nothing on this unit calls it.
//
// Every transfer is full duplex: the command goes out while the module's
// answer comes back into the caller's buffer `rdata` (`rbuflen` bytes),
// whose byte 0 is the module's status; bit 7 set means the command was
// taken or the data are ready. Commands that return data are followed, 10
// ms later, by a read-back transfer (READN or READBC) of at most the
// command's answer size. Results: 0; ErrorCode_INVALID_PARAMETER when
// `rbuflen` is below the command's minimum (nothing sent);
// ErrorCode_BUSY when a status bit 7 is clear; the SPI layer's error.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT8 CC8520_CMDREQ = 0xC0;
constexpr UINT8 CC8520_WRITE = 0x80;
constexpr UINT8 CC8520_READN = 0x90;
constexpr UINT8 CC8520_READBC = 0xA0;
constexpr UINT8 CC8520_GETSTAT = 0x80;

constexpr UINT8 CC8520_PM_STATE_OFF = 0;
constexpr UINT8 CC8520_PM_STATE_NETWORK_STANDBY = 2;
constexpr UINT8 CC8520_PM_STATE_LOCAL_STANDBY = 3;
constexpr UINT8 CC8520_PM_STATE_LOW_POWER = 4;
constexpr UINT8 CC8520_PM_STATE_ACTIVE = 5;

constexpr UINT8 CC8520_MSK_DSC_RX_AVAIL = 0x80;
constexpr UINT8 CC8520_MSK_DSC_TX_AVAIL = 0x40;
constexpr UINT8 CC8520_MSK_DSC_RESET = 0x20;
constexpr UINT8 CC8520_MSK_SPI_ERROR = 0x10;
constexpr UINT8 CC8520_MSK_VOL_CHG = 0x08;
constexpr UINT8 CC8520_MSK_PS_CHG = 0x04;
constexpr UINT8 CC8520_MSK_NWK_CHG = 0x02;
constexpr UINT8 CC8520_MSK_SR_CHG = 0x01;
constexpr UINT8 CC8520_MSK_CLEAR_ALL = 0x3F;

// The most bytes a datagram carries.
constexpr UINT16 CC8520_DSC_MAX = 32;

// Resets the module; waits 10 ms; the transfer's result.
ErrorCode_t cc8520_SysReset(int bus);
// The two answer bytes are the status word.
ErrorCode_t cc8520_GetStatusWord(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_GetChipInfo(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_GetDeviceInfo(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_RcGetData(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 slaveShortId);
ErrorCode_t cc8520_GetStatus(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_GetAudioStats(int bus, UINT8* rdata, UINT16 rbuflen);
// Sends the audio statistics' command code: the module's own code for RF
// statistics is not known here.
ErrorCode_t cc8520_GetRfStats(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_GetDscDatagram(int bus, UINT8* rdata, UINT16 rbuflen);
ErrorCode_t cc8520_EventClear(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 mask);
ErrorCode_t cc8520_ControlEnable(int bus, UINT8* rdata, UINT16 rbuflen, bool enableNetwork);
ErrorCode_t cc8520_SetPowerState(int bus, UINT8* rdata, UINT16 rbuflen, UINT8 pmState);
// Sends up to CC8520_DSC_MAX bytes of `dscdata` as one datagram when the
// module's status shows a free transmit slot; otherwise copies status bytes
// 0 and 1 into `rdata` and returns ErrorCode_OPERATION_NOT_PERMITTED. On
// success `rdata` holds the datagram write's answer bytes 0 and 1. Only
// those two bytes of `rdata` are ever written (`rbuflen` at least 2).
ErrorCode_t cc8520_SendDscDatagram(
    int bus, UINT8* rdata, UINT16 rbuflen, const UINT8* dscdata, UINT16 dsclen);
