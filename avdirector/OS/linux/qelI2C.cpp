/*
 * Performs I2C transfers on three buses through the Linux i2c-dev interface, opening a bus on its
 * first transfer and keeping the descriptor in I2C_fd. The Locked functions do the work and expect
 * the caller to hold the bus's mutex; the plain ones take it around a single transfer. Above them
 * sit helpers that split long transfers into pieces, and the i2cMD_ functions, which are tied to
 * QEL_MD_I2C_BUS and choose a helper by the shape of the request. The two VrxAlpha functions hold
 * the mutex over several transfers, because a reply's length and its bytes arrive separately.
 */
#include "qelI2c.h"

#include "boardGpio.h"
#include "hwseam.h"
#include "hwseam_smbus.h"
#include "qelMutex.h"
#include "qelTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

const char* const I2C_busNames[NUM_VALID_I2C_BUS] = {"/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2"};
// Indexed by bus number like the names above. init_i2c fills an entry on first success, and later
// transfers reuse it.
int I2C_fd[NUM_VALID_I2C_BUS] = {I2C_FD_NOT_OPEN, I2C_FD_NOT_OPEN, I2C_FD_NOT_OPEN};

namespace {

// The SMBus I2C-block read carries at most this many bytes.
constexpr UINT16 kSmbusBlockMax = 32;
// The EDID helpers treat the data as two halves of 128 bytes; the i2cMD_ functions recognise a
// request for it by this size.
constexpr UINT16 kEdidSize = 256;
constexpr UINT16 kEdidHalf = 128;

// Buses 1 and 2 share one lock; bus 0 has its own.
int busLock(int bus)
{
    // An invalid bus number other than 0 also gets a lock here; it is refused later, when init_i2c
    // checks it under that lock.
    return bus == 0 ? QEL_I2C0_MUTEX : QEL_I2C1_MUTEX;
}

// Lets callers skip formatting whole buffers when the I2C trace level is masked out.
bool i2cTraceShown()
{
    int mask = 0;
    qelTrace_getModuleMask(&mask);
    return (mask & qelTrace_LEVEL_I2C) != 0;
}

// The bytes of a transfer after a heading that the caller has printed:
// "0x%x " per byte, then "]\r\n". A few bytes go out per call so that a
// long transfer is not cut at the trace's line size.
void traceBytes(const UINT8* bytes, unsigned count)
{
    constexpr unsigned kPerCall = 32;
    for (unsigned start = 0; start < count; start += kPerCall) {
        // The longest entry, "0xff ", takes 5 characters, so 32 bytes need 160 plus the
        // terminating zero. A transfer of 70 bytes goes out as 32, 32 and 6.
        char text[kPerCall * 5 + 1] = {};
        std::size_t len = 0;
        for (unsigned i = start; i < std::min(count, start + kPerCall); ++i) {
            len += static_cast<std::size_t>(std::snprintf(text + len, sizeof text - len, "0x%x ", bytes[i]));
        }
        qelTrace(qelTrace_LEVEL_I2C, "%s", text);
    }
    qelTrace(qelTrace_LEVEL_I2C, "]\r\n");
}

// Opens the bus if needed and names the calling function in the trace, so that a failure can be
// told apart by transfer type.
ErrorCode_t openBus(const char* function, int bus)
{
    const ErrorCode_t err = init_i2c(bus);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_LEVEL_I2C, "%s: init_i2c failed with error %d (0x%x)\n", function, err, err);
    }
    return err;
}

// One combined transfer: the control bytes, a repeated start, the read.
int combinedRead(
    int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData, UINT16 dataNumBytes)
{
    // Addresses are passed in 8-bit form with the read/write bit lowest, while the kernel wants
    // the 7-bit address: 0xA0 becomes 0x50. The const_cast is needed because i2c_msg has one
    // buffer type for both directions; the first message is a write, so its bytes are only read.
    i2c_msg msgs[2] = {
        {static_cast<__u16>(i2cAddress >> 1), 0, ctrlNumBytes, const_cast<UINT8*>(pCtrlData)},
        {static_cast<__u16>(i2cAddress >> 1), I2C_M_RD, dataNumBytes, pData},
    };
    i2c_rdwr_ioctl_data data {msgs, 2};
    return hwseam_i2c_rdwr(I2C_fd[bus], &data);
}

ErrorCode_t readFailed(const char* function, UINT8 i2cAddress, UINT16 dataNumBytes, int result)
{
    // Must run right after the failed ioctl: errno is saved before the trace call can change it.
    const int saved = errno;
    qelTrace(qelTrace_LEVEL_I2C,
        "%s: ioctl(I2C_RDRW) reading %d bytes from addr 0x%x failed with %d, errno %d (%s)\n", function,
        dataNumBytes, i2cAddress, result, saved, std::strerror(saved));
    return ErrorCode_I2C_MSTR_START_FAILED;
}

// Callers that do not want the flag pass null. It is set only on success and not cleared on
// failure, so the caller has to clear it beforehand.
void setDone(bool* pDoneFlag)
{
    if (pDoneFlag != nullptr) {
        *pDoneFlag = true;
    }
}

} // namespace

ErrorCode_t init_i2c(int bus)
{
    // The range test has to come first, since the bus number indexes both I2C_fd and I2C_busNames.
    if (!BUS_IS_VALID(bus)) {
        qelTrace(qelTrace_LEVEL_I2C, "init_i2c Failed to open unsupported bus %d.\n", bus);
        return ErrorCode_I2C_INVALID_BUS;
    }
    if (I2C_fdIsOpen(I2C_fd[bus])) {
        return ErrorCode_NO_ERROR;
    }
    const int fd = hwseam_open(I2C_busNames[bus], O_RDWR);
    if (!I2C_fdIsOpen(fd)) {
        // Stays not open, so the next transfer tries again.
        qelTrace(qelTrace_ERROR, "init_i2c Failed to open %s for bus %d.\n", I2C_busNames[bus], bus);
        return ErrorCode_I2C_OPEN_FAILED;
    }
    I2C_fd[bus] = fd;
    qelTrace(qelTrace_LEVEL_I2C, "Opened I2C file handle %d for bus %d.\n", fd, bus);
    return ErrorCode_NO_ERROR;
}

// Sends control bytes and data as one message, so the device sees them without a stop in between.
// The caller must hold the bus's lock. Nothing is sent when the two together exceed
// MAX_WRITE_SIZE.
ErrorCode_t qelI2c_WriteDataLocked(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag)
{
    const ErrorCode_t err = openBus(__func__, bus);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    // Added as unsigned because the sum of two 16-bit counts may not fit 16 bits: 65535 + 2 would
    // become 1 and pass the limit, instead of 65537.
    const unsigned total = static_cast<unsigned>(ctrlNumBytes) + dataNumBytes;
    if (total > MAX_WRITE_SIZE) {
        qelTrace(qelTrace_ERROR, "%s:  %d, more than 255, is too many bytes to write in one transaction.\n",
            __func__, total);
        return ErrorCode_I2C_WRITE_ERROR;
    }
    UINT8 buffer[MAX_WRITE_SIZE + 1];
    // With a count of zero the matching pointer is not used and may be null.
    if (ctrlNumBytes > 0) {
        std::memcpy(buffer, pCtrlData, ctrlNumBytes);
    }
    if (dataNumBytes > 0) {
        std::memcpy(buffer + ctrlNumBytes, pData, dataNumBytes);
    }
    if (i2cTraceShown()) {
        qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: bus %d, addr 0x%x, totalNumBytes %d [", __func__, __LINE__,
            bus, i2cAddress, total);
        traceBytes(buffer, total);
    }
    i2c_msg msg {static_cast<__u16>(i2cAddress >> 1), 0, static_cast<__u16>(total), buffer};
    i2c_rdwr_ioctl_data data {&msg, 1};
    const int result = hwseam_i2c_rdwr(I2C_fd[bus], &data);
    if (result < 0) {
        const int saved = errno;
        qelTrace(qelTrace_LEVEL_I2C,
            "%s: ioctl(I2C_RDRW) writing to addr 0x%x failed with %d, errno %d (%s)\n", __func__, i2cAddress,
            result, saved, std::strerror(saved));
        return ErrorCode_I2C_MSTR_START_FAILED;
    }
    setDone(pDoneFlag);
    return ErrorCode_NO_ERROR;
}

// Picks the kind of transfer by the number of control bytes: one gives an SMBus block read, none a
// plain read, more than one a combined write and read. Only the SMBus way is limited to 32 bytes.
// The caller must hold the bus's lock.
ErrorCode_t qelI2c_ReadDataLocked(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag)
{
    const ErrorCode_t err = openBus(__func__, bus);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    const bool tracing = i2cTraceShown();
    if (ctrlNumBytes == 1) {
        // A register read: the SMBus I2C-block read, command byte first.
        qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: (smBus) bus %d, addr 0x%x, ctrlNumBytes %d [0x%x]\n",
            __func__, __LINE__, bus, i2cAddress, ctrlNumBytes, pCtrlData[0]);
        // The SMBus call carries no address but uses the one set on the descriptor. The lock must
        // therefore cover both calls, or another thread could set a different address in between.
        // The I2C_RDWR transfers carry the address in their messages and need no such step.
        if (hwseam_i2c_set_slave(I2C_fd[bus], i2cAddress >> 1, 0) < 0) {
            const int saved = errno;
            qelTrace(qelTrace_LEVEL_I2C,
                "%s: init_i2c Failed to set slave address: 0x%x.  error %d, errno %d.\n", __func__,
                i2cAddress, -1, saved);
            return ErrorCode_I2C_MSTR_START_FAILED;
        }
        // The request carries its length as 8 bits and at most 32 bytes come
        // back, so a longer read shows up as a short one.
        const int got = hwseam_i2c_smbus_read_i2c_block_data(
            I2C_fd[bus], pCtrlData[0], static_cast<__u8>(dataNumBytes), pData);
        // A request for 300 bytes goes out as 300 - 256 = 44 and brings at most 32, so it ends
        // here as a read error. Longer reads go through qelI2c_ReadBulkData or
        // qelI2c_ReadMoreData.
        if (got != dataNumBytes) {
            const int saved = errno;
            qelTrace(qelTrace_LEVEL_I2C,
                "%s: i2c_smbus_read_i2c_block_data() address 0x%x, failed at line %d.  Wanted %d, got %d.  "
                "errno: %d, "
                "%s\n",
                __func__, i2cAddress, __LINE__, dataNumBytes, got, saved, std::strerror(saved));
            return ErrorCode_I2C_READ_ERROR;
        }
        if (tracing) {
            qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: (smBus) bus %d, addr 0x%x, read dataNumBytes %d [",
                __func__, __LINE__, bus, i2cAddress, dataNumBytes);
            traceBytes(pData, dataNumBytes);
        }
    } else if (ctrlNumBytes == 0) {
        // Nothing to send and nothing to fetch, so the bus is left alone.
        if (dataNumBytes == 0) {
            return ErrorCode_NO_ERROR;
        }
        i2c_msg msg {static_cast<__u16>(i2cAddress >> 1), I2C_M_RD, dataNumBytes, pData};
        i2c_rdwr_ioctl_data data {&msg, 1};
        const int result = hwseam_i2c_rdwr(I2C_fd[bus], &data);
        if (result < 0) {
            return readFailed(__func__, i2cAddress, dataNumBytes, result);
        }
        if (tracing) {
            qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: (just read) bus %d, addr 0x%x, dataNumBytes %d [",
                __func__, __LINE__, bus, i2cAddress, dataNumBytes);
            traceBytes(pData, dataNumBytes);
        }
    } else {
        if (tracing) {
            qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: bus %d, addr 0x%x, ctrlNumBytes %d [", __func__,
                __LINE__, bus, i2cAddress, ctrlNumBytes);
            traceBytes(pCtrlData, ctrlNumBytes);
        }
        // Two or more control bytes do not fit the single command byte of the SMBus read, so they
        // go out as a message of their own.
        const int result = combinedRead(bus, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes);
        if (result < 0) {
            return readFailed(__func__, i2cAddress, dataNumBytes, result);
        }
        if (tracing) {
            qelTrace(qelTrace_LEVEL_I2C, "    %s.%d: (smBus) bus %d, addr 0x%x, dataNumBytes %d [", __func__,
                __LINE__, bus, i2cAddress, dataNumBytes);
            traceBytes(pData, dataNumBytes);
        }
    }
    setDone(pDoneFlag);
    return ErrorCode_NO_ERROR;
}

// Holds the bus's lock for this one transfer. Code that already holds it calls the Locked form
// instead, as i2cMD_VrxAlpha does for its reads.
ErrorCode_t qelI2c_WriteData(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag)
{
    qelMutex_Lock(busLock(bus));
    const ErrorCode_t err
        = qelI2c_WriteDataLocked(bus, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, pDoneFlag);
    qelMutex_Unlock(busLock(bus));
    return err;
}

// The lock covers the whole read, including the setting of the slave address on the SMBus path.
ErrorCode_t qelI2c_ReadData(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    UINT8* pData, UINT16 dataNumBytes, bool* pDoneFlag)
{
    qelMutex_Lock(busLock(bus));
    const ErrorCode_t err
        = qelI2c_ReadDataLocked(bus, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, pDoneFlag);
    qelMutex_Unlock(busLock(bus));
    return err;
}

// The transfer below is finished when it returns, so waiting takes no extra step; the call merely
// does without the done flag.
ErrorCode_t qelI2c_WriteDataAndWait(int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes,
    const UINT8* pData, UINT16 dataNumBytes)
{
    return qelI2c_WriteData(bus, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, nullptr);
}

// As with the write, the data is already in pData when the call returns without error.
ErrorCode_t qelI2c_ReadDataAndWait(
    int bus, UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData, UINT16 dataNumBytes)
{
    return qelI2c_ReadData(bus, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, nullptr);
}

// Writes 256 bytes from pData as two transfers of 129 bytes, an offset byte and 128 data bytes,
// since one message of 257 would exceed the write limit. The lock is released between the halves.
// If the first half fails, the second is not sent; if the second fails, the device already has the
// first.
ErrorCode_t qelI2c_WriteEdid(int bus, UINT8 i2cAddress, const UINT8* pData)
{
    const UINT8 firstHalf = 0;
    ErrorCode_t err = qelI2c_WriteData(bus, i2cAddress, &firstHalf, 1, pData, kEdidHalf, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        return err;
    }
    const UINT8 secondHalf = kEdidHalf;
    err = qelI2c_WriteData(bus, i2cAddress, &secondHalf, 1, pData + kEdidHalf, kEdidHalf, nullptr);
    return err;
}

// Fills 256 bytes of pData with eight reads of 32 bytes at the offsets 0, 32 and so on up to 224.
// It stops at the first failure, with the earlier pieces already stored.
ErrorCode_t qelI2c_ReadEdid(int bus, UINT8 i2cAddress, UINT8* pData)
{
    // The offset is 16 bits wide so that it can reach 256 and end the loop; an 8-bit counter would
    // wrap from 224 to 0 and never finish.
    for (UINT16 offset = 0; offset < kEdidSize; offset += kSmbusBlockMax) {
        const auto subAddress = static_cast<UINT8>(offset);
        const ErrorCode_t err
            = qelI2c_ReadData(bus, i2cAddress, &subAddress, 1, pData + offset, kSmbusBlockMax, nullptr);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
    }
    return ErrorCode_NO_ERROR;
}

// Splits a register read into pieces the SMBus read can carry, moving the register address along.
// 70 bytes from 0x10 become 32 from 0x10, 32 from 0x30 and 6 from 0x50. The lock is taken per
// piece, so other transfers may come between them. A length of zero succeeds without touching the
// bus.
ErrorCode_t qelI2c_ReadBulkData(int bus, UINT8 i2cAddress, UINT8 ctrlData, UINT8* pData, UINT16 dataNumBytes)
{
    UINT16 done = 0;
    while (done < dataNumBytes) {
        const UINT16 piece = std::min<UINT16>(kSmbusBlockMax, static_cast<UINT16>(dataNumBytes - done));
        const ErrorCode_t err = qelI2c_ReadData(bus, i2cAddress, &ctrlData, 1, pData + done, piece, nullptr);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        // The register address is 8 bits and wraps: 0xF0 plus 32 continues at 0x10.
        ctrlData = static_cast<UINT8>(ctrlData + piece);
        done = static_cast<UINT16>(done + piece);
    }
    return ErrorCode_NO_ERROR;
}

// Reads past the 32-byte limit in a single transfer: it calls combinedRead directly, because
// qelI2c_ReadDataLocked would send a single control byte down the SMBus path. Unlike
// qelI2c_ReadBulkData, the device gets the register address only once and has to advance it
// itself.
ErrorCode_t qelI2c_ReadMoreData(int bus, UINT8 i2cAddress, UINT8 ctrlData, UINT8* pData, UINT16 dataNumBytes)
{
    qelMutex_Lock(busLock(bus));
    ErrorCode_t err = openBus(__func__, bus);
    if (err == ErrorCode_NO_ERROR) {
        const int result = combinedRead(bus, i2cAddress, &ctrlData, 1, pData, dataNumBytes);
        if (result < 0) {
            err = readFailed(__func__, i2cAddress, dataNumBytes, result);
        }
    }
    qelMutex_Unlock(busLock(bus));
    return err;
}

// The control byte counts towards the write limit, so the data may be at most MAX_WRITE_SIZE - 1
// bytes long.
ErrorCode_t qelI2c_WriteMoreData(
    int bus, UINT8 i2cAddress, UINT8 ctrlData, const UINT8* pData, UINT16 dataNumBytes)
{
    // The message is [ctrlData + data]. It is built in the write's own
    // buffer rather than by shifting the caller's bytes up by one place,
    // which needed a buffer one byte longer than the data.
    qelMutex_Lock(busLock(bus));
    const ErrorCode_t err
        = qelI2c_WriteDataLocked(bus, i2cAddress, &ctrlData, 1, pData, dataNumBytes, nullptr);
    qelMutex_Unlock(busLock(bus));
    return err;
}

ErrorCode_t i2cMD_WriteData(UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, const UINT8* pData,
    UINT16 dataNumBytes, bool* pDoneFlag)
{
    // A full EDID write is recognised by its shape: one control byte of 0 and 256 data bytes. It
    // must be split, as the ordinary write would refuse 257 bytes. The count is tested before
    // pCtrlData[0] is read, so a null pointer with a count of 0 is not followed.
    if (ctrlNumBytes == 1 && dataNumBytes == kEdidSize && pCtrlData[0] == 0) {
        qelTrace(qelTrace_CONSOLE, "i2cMD_WriteData: Write Edid.\n");
        const ErrorCode_t err = qelI2c_WriteEdid(QEL_MD_I2C_BUS, i2cAddress, pData);
        // qelI2c_WriteEdid takes no done flag, so it is set here once both halves are through.
        if (err == ErrorCode_NO_ERROR) {
            setDone(pDoneFlag);
        }
        return err;
    }
    return qelI2c_WriteData(
        QEL_MD_I2C_BUS, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, pDoneFlag);
}

// Goes through i2cMD_WriteData, so a full EDID is split here as well.
ErrorCode_t i2cMD_WriteDataAndWait(
    UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, const UINT8* pData, UINT16 dataNumBytes)
{
    return i2cMD_WriteData(i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, nullptr);
}

// Chooses the read by its shape. One control byte of 0 with 256 bytes is an EDID read; one control
// byte with any other length above 32 goes in pieces; the rest is a single transfer. 256 bytes
// from register 0x10 thus take the bulk path, and 32 bytes from it the single one.
ErrorCode_t i2cMD_ReadData(UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData,
    UINT16 dataNumBytes, bool* pDoneFlag)
{
    ErrorCode_t err = ErrorCode_NO_ERROR;
    if (ctrlNumBytes == 1 && dataNumBytes == kEdidSize && pCtrlData[0] == 0) {
        qelTrace(qelTrace_LEVEL_I2C, "i2cMD_ReadData: Read Edid.\n");
        err = qelI2c_ReadEdid(QEL_MD_I2C_BUS, i2cAddress, pData);
    } else if (ctrlNumBytes == 1 && dataNumBytes > kSmbusBlockMax) {
        qelTrace(qelTrace_LEVEL_I2C, "i2cMD_ReadData: qelI2c_ReadBulkData.\n");
        err = qelI2c_ReadBulkData(QEL_MD_I2C_BUS, i2cAddress, pCtrlData[0], pData, dataNumBytes);
    } else {
        qelTrace(qelTrace_LEVEL_I2C, "i2cMD_ReadData: qelI2c_ReadData.\n");
        // Returns directly because qelI2c_ReadData sets the done flag itself; the two split reads
        // above take none and leave it to the end of this function.
        return qelI2c_ReadData(
            QEL_MD_I2C_BUS, i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, pDoneFlag);
    }
    if (err == ErrorCode_NO_ERROR) {
        setDone(pDoneFlag);
    }
    return err;
}

ErrorCode_t i2cMD_ReadDataAndWait(
    UINT8 i2cAddress, const UINT8* pCtrlData, UINT16 ctrlNumBytes, UINT8* pData, UINT16 dataNumBytes)
{
    return i2cMD_ReadData(i2cAddress, pCtrlData, ctrlNumBytes, pData, dataNumBytes, nullptr);
}

namespace {

// The reply count the module announced, cut to what the caller's buffer
// takes.
UINT32 cutToMax(UINT32 count, UINT32 maxNumBytes)
{
    // A count equal to the maximum still fits and passes unchanged. A larger one is cut and
    // traced, and the caller then fetches a shortened reply rather than failing.
    if (count <= maxNumBytes) {
        return count;
    }
    qelTrace(qelTrace_LEVEL_I2C, "\nInsane situation:  readcount (%d) must be less than or equal to maxNumBytes (%d).\n",
        static_cast<int>(count), static_cast<int>(maxNumBytes));
    return maxNumBytes;
}

// Returns true when the pointer is null, after tracing the caller's own function and line. The
// callers test this before taking the lock, so their early return has nothing to release.
bool nullCount(const char* function, int line, const UINT32* pActualNumBytes)
{
    if (pActualNumBytes != nullptr) {
        return false;
    }
    qelTrace(qelTrace_ERROR, "%s.%d: pActualNumBytes is NULL pointer.\n", function, line);
    return true;
}

} // namespace

// Sends a command and fetches its reply in two phases: the first read returns the count, the
// second, without control bytes, fetches one byte more than that. For a count of 5 it reads 6
// bytes into pData and reports 5. With maxNumBytes at 4 the fetch is cut to 4 and 3 is reported.
// *pActualNumBytes is written only on success.
ErrorCode_t i2cMD_VrxAlpha(UINT8 i2cAddress, const UINT8* pCtrlData, UINT32 ctrlNumBytes, UINT8* pData,
    UINT32 maxNumBytes, UINT32* pActualNumBytes)
{
    if (nullCount(__func__, __LINE__, pActualNumBytes)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    // One lock for both phases: no other bus-1 transfer may fall between the
    // count and the reply, or the module would hand the reply to it.
    qelMutex_Lock(QEL_MD_I2C_MUTEX);
    qelTrace(qelTrace_LEVEL_I2C | qelTrace_LEVEL_ALPHA, "\nVRX alpha to bus %d, address 0x%x, %d ctrlNumBytes:\r\n",
        QEL_MD_I2C_BUS, i2cAddress, static_cast<int>(ctrlNumBytes));
    for (UINT32 i = 0; i < ctrlNumBytes; ++i) {
        qelTrace(qelTrace_LEVEL_ALPHA, " 0x%x ", pCtrlData[i]);
    }
    UINT8 count = 0;
    // The Locked form is used because the mutex is already held. A one-byte command takes the
    // SMBus path here, a longer one the combined transfer.
    ErrorCode_t err = qelI2c_ReadDataLocked(
        QEL_MD_I2C_BUS, i2cAddress, pCtrlData, static_cast<UINT16>(ctrlNumBytes), &count, 1, nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_LEVEL_I2C, "%s.%d: first qelI2c_ReadData failed with error %d (0x%x)\n", __func__,
            __LINE__, err, err);
        qelMutex_Unlock(QEL_MD_I2C_MUTEX);
        return err;
    }
    // The count and its fetch are 8-bit on the module's side: a count of 255
    // asks for nothing.
    const auto wanted = static_cast<UINT8>(count + 1);
    const UINT32 fetch = cutToMax(wanted, maxNumBytes);
    // This only traces. The fetch goes on, and as it has no control bytes it uses the plain read,
    // which is not bound to 32 bytes.
    if (ctrlNumBytes == 1 && fetch >= 33) {
        qelTrace(qelTrace_ERROR, "i2cMD_VrxAlpha: Should call qelI2c_ReadBulkData?\n");
    }
    err = qelI2c_ReadDataLocked(QEL_MD_I2C_BUS, i2cAddress, nullptr, 0, pData, static_cast<UINT16>(fetch), nullptr);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_LEVEL_I2C, "%s.%d: second i2cMD_ReadData failed with error %d (0x%x)\n", __func__,
            __LINE__, err, err);
        qelMutex_Unlock(QEL_MD_I2C_MUTEX);
        return err;
    }
    *pActualNumBytes = static_cast<UINT8>(fetch - 1);
    qelMutex_Unlock(QEL_MD_I2C_MUTEX);
    return ErrorCode_NO_ERROR;
}

// Fetches a reply without sending a command, one byte per SMBus read: first the count, then that
// many bytes. A count of 3 makes four reads and reports 3; the count byte itself is not stored in
// pData.
ErrorCode_t i2cMD_VrxAlpha_type_7(UINT8 i2cAddress, UINT8* pData, UINT32 maxNumBytes, UINT32* pActualNumBytes)
{
    if (nullCount(__func__, __LINE__, pActualNumBytes)) {
        return ErrorCode_INVALID_PARAMETER;
    }
    qelMutex_Lock(QEL_MD_I2C_MUTEX);
    ErrorCode_t err = openBus(__func__, QEL_MD_I2C_BUS);
    // The address is set once and holds for the byte reads below, which relies on the mutex
    // staying locked until the last of them. The descriptor is used only if openBus succeeded.
    if (err == ErrorCode_NO_ERROR && hwseam_i2c_set_slave(I2C_fd[QEL_MD_I2C_BUS], i2cAddress >> 1, 0) < 0) {
        qelTrace(qelTrace_LEVEL_I2C, "Failed to set slave address: 0x%x\n", i2cAddress);
        err = ErrorCode_I2C_MSTR_START_FAILED;
    }
    if (err != ErrorCode_NO_ERROR) {
        qelMutex_Unlock(QEL_MD_I2C_MUTEX);
        return err;
    }
    // Kept as an int so that the byte 0xFF, returned as 255, differs from a negative error.
    const int count = hwseam_i2c_smbus_read_byte(I2C_fd[QEL_MD_I2C_BUS]);
    if (count < 0) {
        *pActualNumBytes = 0;
        qelMutex_Unlock(QEL_MD_I2C_MUTEX);
        return ErrorCode_I2C_READ_ERROR;
    }
    // A count of 0 skips the loop and succeeds with an actual length of 0.
    const UINT32 fetch = cutToMax(static_cast<UINT32>(count), maxNumBytes);
    for (UINT32 i = 0; i < fetch; ++i) {
        const int byte = hwseam_i2c_smbus_read_byte(I2C_fd[QEL_MD_I2C_BUS]);
        // When byte i fails, the i bytes before it are already in pData, and that number is
        // reported along with the error.
        if (byte < 0) {
            *pActualNumBytes = i;
            qelMutex_Unlock(QEL_MD_I2C_MUTEX);
            return ErrorCode_I2C_READ_ERROR;
        }
        pData[i] = static_cast<UINT8>(byte);
    }
    *pActualNumBytes = fetch;
    qelMutex_Unlock(QEL_MD_I2C_MUTEX);
    return ErrorCode_NO_ERROR;
}
