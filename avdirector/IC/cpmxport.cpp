#include "cpmxport.h"

#include "qelI2c.h"
#include "qelTimer.h"

ErrorCode_t cpmTimeout(const volatile bool* doneFlag, UINT32 timeout, int bus)
{
    (void)bus;
    const UINT32 start = TIMER_getSystemTime();
    while (!*doneFlag) {
        if (TIMER_TimeDiffMs(start, TIMER_getSystemTime()) >= timeout) {
            return ErrorCode_TIMEOUT;
        }
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t cpmXport(int i2cBus, UINT8 i2cAddr, const UINT8* txBuf, UINT8* rxBuf, UINT8 sendBytes,
    int readWrite, UINT16 rxSize)
{
    bool done = false;
    ErrorCode_t err = qelI2c_WriteData(i2cBus, i2cAddr, &sendBytes, 1, txBuf, sendBytes, &done);
    RETIF(err != ErrorCode_NO_ERROR, err);
    err = cpmTimeout(&done, CPM_TIMEOUT, i2cBus);
    if (err != ErrorCode_NO_ERROR || readWrite != 0) {
        return err;
    }

    UINT8 length = 0;
    done = false;
    err = qelI2c_ReadData(i2cBus, i2cAddr, nullptr, 0, &length, 1, &done);
    RETIF(err != ErrorCode_NO_ERROR, err);
    err = cpmTimeout(&done, CPM_TIMEOUT, i2cBus);
    RETIF(err != ErrorCode_NO_ERROR, err);

    // The module names the answer's length; it must fit the caller's
    // buffer. An empty answer has nothing to read (and a read of nothing
    // would never set the done flag).
    RETIF(length > rxSize, ErrorCode_BAD_PACKET);
    RETIF(length == 0, ErrorCode_NO_ERROR);
    done = false;
    err = qelI2c_ReadData(i2cBus, i2cAddr, nullptr, 0, rxBuf, length, &done);
    RETIF(err != ErrorCode_NO_ERROR, err);
    return cpmTimeout(&done, CPM_TIMEOUT, i2cBus);
}
