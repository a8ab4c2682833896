// I2C buses: the program's only road to the board's I2C devices.
//
// Every device is named by its 8-bit address (the 7-bit address shifted left
// by one, read/write bit clear); this layer shifts it for the kernel. A bus
// is opened on its first transfer and stays open. Each transfer takes the
// bus lock, returns an ErrorCode_t and is traced byte by byte at the I2C
// trace level. pDoneFlag, where given, is set to true when the transfer
// succeeded.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr int NUM_VALID_I2C_BUS = 3;
#define BUS_IS_VALID(bus) ((bus) >= 0 && (bus) < NUM_VALID_I2C_BUS)

// The most bytes, control and data together, that one write may carry.
constexpr int MAX_WRITE_SIZE = 255;

// The device path of each bus, and its descriptor once open. A descriptor is
// -1 while the bus is not open; every reader of the table tests it with
// I2C_fdIsOpen, so that a descriptor numbered 0 counts as open too.
extern const char* const I2C_busNames[NUM_VALID_I2C_BUS];
extern int I2C_fd[NUM_VALID_I2C_BUS];
constexpr int I2C_FD_NOT_OPEN = -1;
inline bool I2C_fdIsOpen(int fd)
{
    return fd >= 0;
}

// Opens the bus's device when it is not open yet.
ErrorCode_t init_i2c(int bus);

ErrorCode_t qelI2c_WriteData(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t qelI2c_WriteDataLocked(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t qelI2c_ReadData(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t qelI2c_ReadDataLocked(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t qelI2c_WriteDataAndWait(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes);
ErrorCode_t qelI2c_ReadDataAndWait(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    UINT8* pData, UINT16 dataNumBytes);

// A 256-byte EDID: two writes of 128 bytes with the control byte 0, then
// 128; the second only when the first succeeded.
ErrorCode_t qelI2c_WriteEdid(int bus, UINT8 i2cAddress, const UINT8* pData);
// 256 bytes as eight reads of 32 at the sub-addresses 0, 32, ... 224.
ErrorCode_t qelI2c_ReadEdid(int bus, UINT8 i2cAddress, UINT8* pData);
// dataNumBytes bytes in reads of at most 32, the control byte starting at
// ctrlData and growing by each piece, wrapping at 8 bits.
ErrorCode_t qelI2c_ReadBulkData(int bus, UINT8 i2cAddress, UINT8 ctrlData, UINT8* pData, UINT16 dataNumBytes);
// One combined transfer: write ctrlData, then read dataNumBytes bytes.
ErrorCode_t qelI2c_ReadMoreData(int bus, UINT8 i2cAddress, UINT8 ctrlData, UINT8* pData, UINT16 dataNumBytes);
// One message of ctrlData followed by the dataNumBytes bytes of pData.
ErrorCode_t qelI2c_WriteMoreData(
    int bus, UINT8 i2cAddress, UINT8 ctrlData, const UINT8* pData, UINT16 dataNumBytes);

// The VRX module's bus (1). A write of 256 data bytes after the single
// control byte 0 is an EDID write; a read of 256 bytes after the control
// byte 0 an EDID read; any other read of more than 32 bytes after one
// control byte a bulk read.
ErrorCode_t i2cMD_WriteData(UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, const UINT8* pData,
    UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t i2cMD_WriteDataAndWait(
    UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, const UINT8* pData, UINT16 dataNumBytes);
ErrorCode_t i2cMD_ReadData(UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData,
    UINT16 dataNumBytes, bool* pDoneFlag);
ErrorCode_t i2cMD_ReadDataAndWait(
    UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData, UINT16 dataNumBytes);

// The VRX module's two-phase reply read, under the bus lock for both phases:
// the ctrlNumBytes request bytes (count byte included) in a combined
// transfer that reads the reply count c, then one plain read of c + 1 bytes
// (8-bit arithmetic, cut to maxNumBytes) into pData; *pActualNumBytes gets
// the bytes fetched less one, which is c when nothing was cut.
ErrorCode_t i2cMD_VrxAlpha(UINT8 i2cAddress, const UINT8* pCtrlData, UINT32 ctrlNumBytes, UINT8* pData,
    UINT32 maxNumBytes, UINT32* pActualNumBytes);
// The reply the module holds after a write frame (the flash-data read): the
// count byte and then each reply byte by a one-byte read of its own.
// *pActualNumBytes gets the bytes read, also when a byte read fails.
ErrorCode_t i2cMD_VrxAlpha_type_7(UINT8 i2cAddress, UINT8* pData, UINT32 maxNumBytes, UINT32* pActualNumBytes);
