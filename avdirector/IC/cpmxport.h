// A small byte-packet transport to an add-on module over I2C. Carried by
// some board variants; nothing on this unit calls it.
//
// A request is one write [n][n bytes]. When an answer is wanted the module
// is then read for the answer's length (one byte) and, in a second read,
// for the answer itself. Each transfer is awaited for at most CPM_TIMEOUT
// ms through its done flag.
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

constexpr UINT32 CPM_TIMEOUT = 2000; // ms

// Sends `sendBytes` bytes of `txBuf` to `i2cAddr` on `i2cBus`; with
// `readWrite` 0 it reads the answer into `rxBuf`, which holds `rxSize`
// bytes. An answer longer than that is left unread and gives
// ErrorCode_BAD_PACKET; an empty answer ends the exchange with 0. The first
// failure of a transfer or a wait is returned.
ErrorCode_t cpmXport(int i2cBus, UINT8 i2cAddr, const UINT8* txBuf, UINT8* rxBuf, UINT8 sendBytes,
    int readWrite, UINT16 rxSize);

// Waits until *doneFlag is set, looking at it without sleeping: 0 at once
// when it is, ErrorCode_TIMEOUT after `timeout` ms without. `bus` is not
// used.
ErrorCode_t cpmTimeout(const volatile bool* doneFlag, UINT32 timeout, int bus);
