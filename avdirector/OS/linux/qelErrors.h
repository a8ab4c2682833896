// Result codes of the controller. Nearly every operation of the hardware
// layer and the AV control core returns one; 0 is success, ErrorCode_TRUE and
// ErrorCode_FALSE are answers, everything else is a failure.
#pragma once

#include "qelTypes.h"

// Every result code once, as X(name, value); the enumeration and the
// enumerator-name table are both made from this list so they cannot drift.
#define QEL_ERROR_CODES(X)                                                                                   \
    X(NO_ERROR, 0)                                                                                           \
    X(ERROR, 1)                                                                                              \
    X(TRUE, 2)                                                                                               \
    X(FALSE, 3)                                                                                              \
    X(NOT_SUPPORTED, 4)                                                                                      \
    X(NOT_IMPLEMENTED, 5)                                                                                    \
    X(INVALID_PARAMETER, 6)                                                                                  \
    X(INCONSISTENT_PARAMETERS, 7)                                                                            \
    X(INVALID_NUM_PARAMETERS, 8)                                                                             \
    X(INVALID_SELECTION, 9)                                                                                  \
    X(INVALID_CHECKSUM, 10)                                                                                  \
    X(INVALID_RESULT, 11)                                                                                    \
    X(OPERATION_NOT_PERMITTED, 12)                                                                           \
    X(TIMEOUT, 13)                                                                                           \
    X(BUSY, 14)                                                                                              \
    X(OPERATION_ERROR, 15)                                                                                   \
    X(INITIALIZATION_FAILED, 16)                                                                             \
    X(HMRDY_NOT_READY, 17)                                                                                   \
    X(A_and_B_NOT_RESPONDING, 18)                                                                            \
    X(A_NOT_RESPONDING, 19)                                                                                  \
    X(B_NOT_RESPONDING, 20)                                                                                  \
    X(B2_NOT_RESPONDING, 21)                                                                                 \
    X(C_NOT_RESPONDING, 22)                                                                                  \
    X(I2C_READ_ERROR, 23)                                                                                    \
    X(I2C_WRITE_ERROR, 24)                                                                                   \
    X(I2C_OPEN_FAILED, 25)                                                                                   \
    X(I2C_WR_ADDR_NOT_ACK, 26)                                                                               \
    X(I2C_WR_DATA_NOT_ACK, 27)                                                                               \
    X(I2C_ARBITRATION_LOST, 28)                                                                              \
    X(I2C_RD_ADDR_NOT_ACK, 29)                                                                               \
    X(I2C_MSTR_START_FAILED, 30)                                                                             \
    X(I2C_UNSUPPORTED, 31)                                                                                   \
    X(I2C_INVALID_BUS, 32)                                                                                   \
    X(I2C_SET_TIMEOUT_ERROR, 33)                                                                             \
    X(I2C_CPM_ABORT, 34)                                                                                     \
    X(I2C_UNKNOWN, 35)                                                                                       \
    X(SPI_INVALID_BUS, 36)                                                                                   \
    X(SPI_TRANSFER_TOO_LARGE, 37)                                                                            \
    X(SPI_INIT_FAILED, 38)                                                                                   \
    X(GPIO_ERROR_NO_EXPORT, 39)                                                                              \
    X(GPIO_ERROR_NO_DIRECTION, 40)                                                                           \
    X(GPIO_ERROR_NO_VALUE, 41)                                                                               \
    X(GPIO_ERROR_NO_EDGE, 42)                                                                                \
    X(GPIO_ERROR_TOO_MANY_PINS, 43)                                                                          \
    X(GPIO_ERROR_FAILED, 44)                                                                                 \
    X(INFO_NOT_AVAILABLE, 45)                                                                                \
    X(AUDIO_FIFO_FAILURE, 46)                                                                                \
    X(AUDIO_FIFO_WARNING, 47)                                                                                \
    X(AUDIO_NO_VIDEO_SYNC, 48)                                                                               \
    X(AUDIO_AVMUTED, 49)                                                                                     \
    X(AUDIO_NO_PLL_LOCK, 50)                                                                                 \
    X(AUDIO_NO_AUDIO, 51)                                                                                    \
    X(AUDIO_ERROR_UNKNOWN, 52)                                                                               \
    X(UNSECURE_RESULT, 53)                                                                                   \
    X(AUTHENTICATION_IN_PROGRESS, 54)                                                                        \
    X(NO_CONNECTION, 55)                                                                                     \
    X(HDCP_BSTATUS_EXCEEDED, 56)                                                                             \
    X(KSV_LIST_OVERFLOW, 57)                                                                                 \
    X(KSV_MAX_DEVS_AND_CASCADE_EXCEEDED, 58)                                                                 \
    X(KSV_MAX_CASCADE_EXCEEDED, 59)                                                                          \
    X(KSV_MAX_DEVS_EXCEEDED, 60)                                                                             \
    X(INVALID_FILE, 61)                                                                                      \
    X(BAD_PARAMETER_NULL_POINTER, 62)                                                                        \
    X(MEMORY_ALLOCATION_FAILED, 63)                                                                          \
    X(READ_FAILED, 64)                                                                                       \
    X(WRITE_FAILED, 65)                                                                                      \
    X(INVALID_SOURCE, 66)                                                                                    \
    X(COMMAND_INHIBITED, 67)                                                                                 \
    X(CPM_TIMEOUT_EXPIRED, 68)                                                                               \
    X(UNSUPPORTED_ALPHA_CODE, 69)                                                                            \
    X(INVALID_CHANNEL, 70)                                                                                   \
    X(INVALID_STATE, 71)                                                                                     \
    X(NOT_INITIALIZED, 72)                                                                                   \
    X(INVALID_CONFIGURATON, 73)                                                                              \
    X(DSP_NOT_ACK, 74)                                                                                       \
    X(DSP_XFER_SIZE_EXCEEDED, 75)                                                                            \
    X(DSP_PAM_APP_ERROR, 76)                                                                                 \
    X(ALPHA_NOT_PRESENT, 77)                                                                                 \
    X(IMPROPER_STATE, 78)                                                                                    \
    X(NOT_ENABLED, 79)                                                                                       \
    X(SENDER_CANCELED, 80)                                                                                   \
    X(XFER_NOT_STARTED, 81)                                                                                  \
    X(BAD_PACKET, 82)                                                                                        \
    X(UNKNOWN_ERROR, 65535)

// A result that nobody looks at hides a failed transfer, so every function
// that returns one must have its result handled, or discarded with (void)
// and a reason.
enum [[nodiscard]] ErrorCode_t : INT32 {
// Makes one enumerator of each list entry: X(BUSY, 14) becomes ErrorCode_BUSY = (14), and the
// comma after the last one is allowed in an enumeration. The name is used only with ##, which
// joins it before macro expansion, so a macro called TRUE, FALSE or ERROR in some other header
// cannot change the enumerator.
#define QEL_ERROR_ENUMERATOR(name, value) ErrorCode_##name = (value),
    // Each value is written out in the list, so inserting or moving an entry does not renumber the
    // others. A repeated name fails to compile here; a repeated value would pass here but breaks
    // the switch in qelTrace_errorToString. A new entry, for example with the free value 83, gets
    // its enumerator and its name text from the list alone, but toStr answers "NOT DEFINED" for it
    // until kShortTexts has a row. The helper macro is undefined again right after, so it does not
    // reach the files that include this header.
    QEL_ERROR_CODES(QEL_ERROR_ENUMERATOR)
#undef QEL_ERROR_ENUMERATOR
};

// Buffer size that holds every short text of toStr(ErrorCode_t, ...).
constexpr unsigned QEL_ERROR_TEXT_SIZE = 29;

// Writes the short display text of a result code into `str` (at least
// QEL_ERROR_TEXT_SIZE bytes) and returns `str`. Codes without a text of their
// own read "NOT DEFINED".
char* toStr(ErrorCode_t errorCode, char* str);

// Prints "Error: <text>" in red, ending LF CR.
void ConError(ErrorCode_t errorCode);

// Prints "@ <seconds>.<milliseconds>: " of the millisecond clock, without a
// line end; status lines of the menus begin with it.
void ConTimeStamp();
