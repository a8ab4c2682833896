/*
 * Gives result codes two kinds of text and prints two console fragments. The short texts come from
 * a hand-kept table that toStr searches and copies into the caller's buffer, and ConError prints
 * its line through that. The enumerator names come from a switch generated from QEL_ERROR_CODES,
 * so they cover every listed code, also those the table lacks. The time stamp is independent of
 * both and only formats the millisecond clock.
 */
#include "qelErrors.h"

#include "qelTimer.h"
#include "qelTrace.h"

#include <cstring>

namespace {

// One row of the short-text table. The longest text, "INVALID NUMBER OF PARAMETERS", has 28
// characters and with its NUL fills QEL_ERROR_TEXT_SIZE (29) exactly; a longer one needs that size
// raised, or the strcpy in toStr runs past the buffers of callers that rely on it.
struct ShortText {
    ErrorCode_t code;
    const char* text;
};

// The texts the console shows. Codes missing here have no text of their own.
constexpr ShortText kShortTexts[] = {
    {ErrorCode_NO_ERROR, "NO_ERROR"},
    {ErrorCode_TRUE, "TRUE"},
    {ErrorCode_NOT_SUPPORTED, "NOT_SUPPORTED"},
    {ErrorCode_NOT_IMPLEMENTED, "NOT_IMPLEMENTED"},
    {ErrorCode_INVALID_PARAMETER, "INVALID_PARAMETER"},
    {ErrorCode_INCONSISTENT_PARAMETERS, "INCONSISTENT_PARAMETERS"},
    {ErrorCode_INVALID_NUM_PARAMETERS, "INVALID NUMBER OF PARAMETERS"},
    {ErrorCode_INVALID_SELECTION, "INVALID_SELECTION"},
    {ErrorCode_INVALID_CHECKSUM, "INVALID_CHECKSUM"},
    {ErrorCode_INVALID_RESULT, "INVALID_RESULT"},
    {ErrorCode_OPERATION_NOT_PERMITTED, "OPERATION_NOT_PERMITTED"},
    {ErrorCode_TIMEOUT, "TIMEOUT"},
    {ErrorCode_BUSY, "BUSY"},
    {ErrorCode_OPERATION_ERROR, "OPERATION_ERROR"},
    {ErrorCode_INITIALIZATION_FAILED, "INITIALIZATION_FAILED"},
    {ErrorCode_HMRDY_NOT_READY, "HMRDY indicates not ready"},
    {ErrorCode_I2C_READ_ERROR, "I2C_READ_ERROR"},
    {ErrorCode_I2C_WRITE_ERROR, "I2C_WRITE_ERROR"},
    {ErrorCode_I2C_WR_ADDR_NOT_ACK, "I2C_WR_ADDR_NOT_ACK"},
    {ErrorCode_I2C_WR_DATA_NOT_ACK, "I2C_WR_DATA_NOT_ACK"},
    {ErrorCode_I2C_ARBITRATION_LOST, "I2C_ARBITRATION_LOST"},
    {ErrorCode_I2C_RD_ADDR_NOT_ACK, "I2C_RD_ADDR_NOT_ACK"},
    {ErrorCode_I2C_MSTR_START_FAILED, "I2C_MSTR_START_FAILED"},
    {ErrorCode_I2C_UNKNOWN, "I2C_UNKNOWN"},
    {ErrorCode_INFO_NOT_AVAILABLE, "INFO_NOT_AVAILABLE"},
    {ErrorCode_UNKNOWN_ERROR, "UNKNOWN_ERROR"},
};

} // namespace

// Searches the table from the top and copies the first match, so a second row for the same code
// would never be shown. ErrorCode_HMRDY_NOT_READY gives "HMRDY indicates not ready";
// ErrorCode_ERROR has no row and leaves the preset "NOT DEFINED".
char* toStr(ErrorCode_t errorCode, char* str)
{
    // Every text is shorter than QEL_ERROR_TEXT_SIZE, which callers provide.
    const char* text = "NOT DEFINED";
    for (const auto& entry : kShortTexts) {
        if (entry.code == errorCode) {
            text = entry.text;
            break;
        }
    }
    std::strcpy(str, text);
    return str;
}

// Takes a plain int, so a number that is no listed code may be passed too; it ends in the default.
// The result is a string literal: it needs no buffer, stays valid for the whole run and must not
// be freed.
const char* qelTrace_errorToString(int code)
{
    switch (code) {
// Makes one case of each list entry: X(TIMEOUT, 13) becomes case (13), returning "ErrorCode_"
// "TIMEOUT", which the compiler joins into one literal. Two entries with the same value would be
// duplicate case labels and stop the build here.
#define QEL_ERROR_NAME(name, value)                                                                          \
    case (value):                                                                                            \
        return "ErrorCode_" #name;
        QEL_ERROR_CODES(QEL_ERROR_NAME)
#undef QEL_ERROR_NAME
    default:
        return "Unenumerated error";
    }
}

void ConError(ErrorCode_t errorCode)
{
    // Must hold at least QEL_ERROR_TEXT_SIZE (29) bytes, because toStr copies without checking the
    // length; if that size is ever raised above 50, this array has to grow with it.
    char text[50];
    qelTrace(qelTrace_ERROR, "Error: %s\n\r", toStr(errorCode, text));
}

void ConTimeStamp()
{
    // Read once, so that seconds and milliseconds belong to the same moment; two reads could
    // straddle a second and print a time almost one second off.
    const UINT32 now = TIMER_getSystemTime();
    // The zero padding keeps the fraction right: 61005 ms gives 61 and 5, printed as "@ 61.005: ",
    // where an unpadded 5 would read as half a second.
    qelTrace(qelTrace_CONSOLE, "@ %u.%03u: ", now / 1000, now % 1000);
}
