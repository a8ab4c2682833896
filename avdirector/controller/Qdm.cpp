/*
 * Carries commands to the QDM module and brings its replies and status messages back over an I2C
 * window of regions, each holding a 2-byte length followed by the bytes. A command runs in fixed
 * order: write the length, write the bytes, wait for the busy line to go high, read the reply's
 * length, read the reply. The setters format a short text and send it down that same path, and
 * some first compare their codes with those remembered from earlier sends. Link failures go to the
 * reboot recovery, which can reset the module and replay its set-up before the failing call
 * returns, so this code can be entered again from inside itself.
 */
#include "Qdm.h"

#include "AvCtrl.h"
#include "DebugCommands.h"
#include "SysUi.h"
#include "boardGpio.h"
#include "qelBoard.h"
#include "qelGpio.h"
#include "qelI2c.h"
#include "mso/mso.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int gQdmVersion = 100;
int gQdmBuild = 0;

// Filled by the first getInstance() and cleared by the destructor, so a later getInstance() builds
// a new object whose remembered codes are all back at 0xFF.
QdmClass* QdmClass::_qdmInstance = nullptr;

namespace {

// Region 0: the 2-byte length at offset 0, the bytes from offset 2.
constexpr UINT16 kLengthOffset = 0;
constexpr UINT16 kDataOffset = 2;
// Header and piece together stay well inside one I2C write.
constexpr UINT16 kPieceSize = 120;

// The two give-up values state one limit in two units and must change together; the seconds are
// only for the trace.
constexpr UINT32 kGiveUpMs = 10000;
constexpr int kGiveUpSeconds = 10;
constexpr UINT32 kFirstReportMs = 3000;
constexpr UINT32 kWatchdogAdjustMs = 5000;
// While the module reboots after a give-up, the watchdog must not bite.
constexpr UINT8 kRebootWatchdogSeconds = 30;

// The pause follows each byte and also the closing line feed, so a 10-character command takes 11 *
// 20 = 220 ms.
constexpr UINT32 kUartByteGapMs = 20;
constexpr UINT8 kLineFeed = 10;

// Room for one reply byte and the closing zero, which is enough for callers that ignore the reply.
constexpr int kSetterReplySize = 2;
constexpr char kStartupAnnouncement[] = " is up";
// Counted from the start of the message, so the 'm' and seven more characters come before " is
// up".
constexpr int kAnnouncementAt = 8;

constexpr char kSendName[] = "sendCommandToQDM";
constexpr char kNicName[] = "getNicStatus";

QdmClass::Wait_t sWait = TIMER_Wait_ms;

// Status messages read since the start, shown in a trace line.
unsigned nicCount = 0;

// The busy wait answers a fast module within a millisecond and polls a slow
// one less and less often.
UINT32 pollInterval(UINT32 elapsedMs)
{
    // Each limit is a multiple of the step that follows it, so the elapsed time runs 1 to 30, 35
    // to 500, 600 to 1000, then 1200, 1400 and on, and meets every whole second exactly.
    // waitWhileBusy tests for whole seconds and for exactly 5000 ms; a step such as 300 would make
    // it miss some of them.
    if (elapsedMs < 30) {
        return 1;
    }
    if (elapsedMs < 500) {
        return 5;
    }
    if (elapsedMs < 1000) {
        return 100;
    }
    return 200;
}

// A command's text as far as its first zero byte, but never past its
// length: the bytes need not end in a zero.
int textLength(const char* txString, int txLen)
{
    // A negative length becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned limit.
    return static_cast<int>(strnlen(txString, static_cast<std::size_t>(std::max(txLen, 0))));
}

UINT16 le16(const UINT8* bytes)
{
    // The low byte comes first: 0x0C, 0x04 gives 0x040C = 1036.
    return static_cast<UINT16>(bytes[0] | (bytes[1] << 8));
}

void traceReadError(ErrorCode_t err, int site, int step)
{
    qelTrace(qelTrace_ERROR, "  ERROR 0x%x (%s) on I2C read at line %d, step %d.\n\r", err,
        qelTrace_errorToString(err), site, step);
}

} // namespace

QdmClass* QdmClass::getInstance()
{
    if (_qdmInstance == nullptr) {
        _qdmInstance = new QdmClass();
    }
    return _qdmInstance;
}

QdmClass::~QdmClass()
{
    _qdmInstance = nullptr;
}

void QdmClass::setWaitFunction(Wait_t wait)
{
    sWait = wait != nullptr ? wait : TIMER_Wait_ms;
}

INT16 QdmClass::initialize()
{
    _lastChAlloc = 0xFF;
    return ErrorCode_NO_ERROR;
}

INT16 QdmClass::sendCommandToQDM(const char* txString, int txLen, char* rxString, int rxMaxLen, int* rxLength)
{
    // Set before the first return, so every skipped, refused or failed exchange leaves -1; only a
    // completed one overwrites it.
    if (rxLength != nullptr) {
        *rxLength = -1;
    }
    // This path leaves rxString as it was, so the length of -1 is the only sign that no reply
    // came.
    if (gDontRebootNow) {
        qelTrace(
            qelTrace_CONSOLE, TEXT_YELLOW "--Skipping sendCommandToQDM() as QDM is not up." TEXT_RESET "\n");
        return ErrorCode_NO_ERROR;
    }
    const auto* txBytes = reinterpret_cast<const UINT8*>(txString);
    if (HwCtrl::getInstance()->isUartMode) {
        qelTrace(qelTrace_HOST, "sendCommandToQDM (UART)\r\n");
        // The serial mode sends text only: a block with a zero byte inside ends at that byte. It
        // also returns before the length checks below, which apply to I2C alone.
        writeUARTtoQDM(
            QDM_HEADER_RES, kDataOffset, txBytes, static_cast<UINT16>(textLength(txString, txLen)));
        if (rxMaxLen > 0) {
            rxString[0] = 0;
        }
        return ErrorCode_NO_ERROR;
    }
    if (txLen > QDM_MAX_COMMAND_LENGTH) {
        qelTrace(qelTrace_ERROR, "sendCommandToQDM() of %d bytes is larger than max %d.\n", txLen,
            QDM_MAX_COMMAND_LENGTH);
        return ErrorCode_SPI_TRANSFER_TOO_LARGE;
    }
    if (txLen < 0) {
        qelTrace(qelTrace_ERROR, "sendCommandToQDM() of %d bytes: a length cannot be negative.\n", txLen);
        return ErrorCode_INVALID_PARAMETER;
    }
    // The precision keeps the trace from reading past a command that has no closing zero.
    qelTrace(
        qelTrace_HOST, "sendCommandToQDM(%.*s, %d) (I2C)\r\n", textLength(txString, txLen), txString, txLen);
    // The reply needs at least one byte for its closing zero, and the steps below write to
    // rxString[0] without checking again.
    if (rxMaxLen < 1) {
        return ErrorCode_INVALID_PARAMETER;
    }

    // Each step stops the exchange when it fails. Every I2C step reports its
    // result to the reboot recovery, success included: a success ends a
    // pending recovery, a failure asks for one.
    int step = 0;
    // Taken just before each call, so that the traces and the recovery name the step that failed.
    int site = __LINE__;
    // Low byte first, as le16 reads it: a command of 300 bytes gives 0x2C, 0x01.
    const UINT8 length[2] = {static_cast<UINT8>(txLen), static_cast<UINT8>(txLen >> 8)};
    ErrorCode_t err = writeI2CtoQDM(QDM_HEADER_RES, kLengthOffset, length, sizeof length);
    Reboot_ReportQdmState(err, kSendName, site);
    if (err == ErrorCode_NO_ERROR) {
        step = 1;
        site = __LINE__;
        err = writeI2CtoQDM(QDM_HEADER_RES, kDataOffset, txBytes, static_cast<UINT16>(txLen));
        Reboot_ReportQdmState(err, kSendName, site);
    }
    if (err == ErrorCode_NO_ERROR) {
        step = 2;
        site = __LINE__;
        // This result is not passed to Reboot_ReportQdmState, because waitWhileBusy has already
        // requested the reboot itself. Reporting it as well would ask for a second reset after the
        // first had succeeded.
        err = waitWhileBusy(rxString);
    }
    UINT8 replyLength[2] = {};
    if (err == ErrorCode_NO_ERROR) {
        step = 3;
        std::memset(rxString, 0, static_cast<std::size_t>(rxMaxLen));
        site = __LINE__;
        err = readI2CfromQDM(QDM_HEADER_RES, kLengthOffset, replyLength, sizeof replyLength);
        if (err != ErrorCode_NO_ERROR) {
            traceReadError(err, site, step);
        }
        Reboot_ReportQdmState(err, kSendName, site);
    }
    if (err == ErrorCode_NO_ERROR) {
        // The last byte of the buffer stays zero, so the reply always ends
        // in one.
        step = 4;
        // With a setter's 2-byte buffer and a 10-byte reply, count is min(1, 10) = 1, while
        // rxLength would still report 10.
        const auto count = static_cast<UINT16>(std::min<int>(rxMaxLen - 1, le16(replyLength)));
        site = __LINE__;
        err = readI2CfromQDM(QDM_HEADER_RES, kDataOffset, reinterpret_cast<UINT8*>(rxString), count);
        if (err != ErrorCode_NO_ERROR) {
            traceReadError(err, site, step);
        }
        Reboot_ReportQdmState(err, kSendName, site);
    }
    if (err == ErrorCode_NO_ERROR && rxLength != nullptr) {
        *rxLength = le16(replyLength);
    }
    if (err == ErrorCode_A_NOT_RESPONDING) {
        qelTrace(qelTrace_ERROR, "  ERROR communicating with QDM.  QDM rebooted.\n\r");
    }
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_ERROR, "  ERROR 0x%x (%s) communicating with QDM.  Line %d, step %d.\n\r", err,
            qelTrace_errorToString(err), site, step);
    }
    return static_cast<INT16>(err);
}

// Looks at the line before the first wait, so a module that is already idle costs no delay. The
// elapsed time is the sum of the waits asked for, not a clock reading, which lets a replaced wait
// function simulate it.
ErrorCode_t QdmClass::waitWhileBusy(char* rxString)
{
    UINT32 elapsed = 0;
    UINT32 interval = 1;
    for (;;) {
        if (qelReadGpio(GPIO_I2C_BUSY_N) == 1) {
            return ErrorCode_NO_ERROR;
        }
        sWait(interval);
        elapsed += interval;
        interval = pollInterval(elapsed);
        if (elapsed >= kFirstReportMs && elapsed % 1000 == 0) {
            qelTrace(qelTrace_CONSOLE,
                TEXT_YELLOW "Waited %d of %d seconds for QDM to complete." TEXT_RESET "\n\r",
                static_cast<int>(elapsed / 1000), kGiveUpSeconds);
            // Reached once per wait, and only because 5000 is a whole second past the first
            // report; another value must keep both properties.
            if (elapsed == kWatchdogAdjustMs) {
                // The give-up ends in a reboot request; the watchdog must
                // either wait for the operator (hold mode) or outlast the
                // reboot. Neither change is undone here.
                AvCtrlClass* avCtrl = AvCtrlClass::getInstance();
                if (gHoldReboot) {
                    qelTrace(qelTrace_CONSOLE,
                        TEXT_YELLOW "  Will hold for reboot after 10 seconds.  'holdreboot' is on." TEXT_RESET
                                    "\n\r");
                    // Period 0 turns the watchdog off: the operator's key press is awaited without
                    // limit, so no period would be long enough.
                    avCtrl->setWatchdogPeriod(0);
                } else {
                    qelTrace(qelTrace_CONSOLE,
                        TEXT_YELLOW "  Will reboot after 10 seconds.  'holdreboot' is off." TEXT_RESET
                                    "\n\r");
                    // A watchdog that is already off stays off. The 30 seconds have to cover the
                    // remaining 5 seconds of this wait and the module's boot attempts after the
                    // reset.
                    if (avCtrl->getWatchdogPeriod() != 0) {
                        avCtrl->setWatchdogPeriod(kRebootWatchdogSeconds);
                    }
                }
            }
        }
        if (elapsed >= kGiveUpMs) {
            break;
        }
    }
    qelTrace(
        qelTrace_ERROR, "WAITED %.1f SECONDS FOR GPIO_I2C_BUSY_N != 0. GAVE UP.\n\r", kGiveUpMs / 1000.0);
    rxString[0] = 0;
    // The request may perform the whole reset and replay the initial commands before it returns.
    // The caller still gets the error even if the module is back by then, since the command that
    // stalled is not sent again.
    Reboot_RequestReboot(kSendName, __LINE__);
    return ErrorCode_A_NOT_RESPONDING;
}

// Splits the bytes into pieces, each with its own header giving the offset where the piece
// belongs. The first failure ends the loop, and pieces already written stay in the module's
// window.
ErrorCode_t QdmClass::writeI2CtoQDM(UINT8 type, UINT16 offset, const UINT8* msg, UINT16 len)
{
    UINT16 remaining = len;
    UINT16 thisOffset = offset;
    bool first = true;
    // A length of 0 still makes one write: the bare header.
    do {
        // 300 bytes at offset 2 go out as 120 at 2, 120 at 122 and 60 at 242.
        const UINT16 thisWrite = std::min(remaining, kPieceSize);
        remaining = static_cast<UINT16>(remaining - thisWrite);
        if (first) {
            qelTrace(qelTrace_LEVEL_I2C,
                TEXT_CYAN "writeI2CtoQDM type %d. offset %d. thisWrite %d. remainingBytes %d." TEXT_RESET
                          "\r\n",
                type, thisOffset, thisWrite, remaining);
        } else {
            qelTrace(qelTrace_LEVEL_I2C,
                TEXT_CYAN "writeI2CtoQDM type %d. thisOffset %d. thisWrite %d. remainingBytes %d." TEXT_RESET
                          "\r\n",
                type, thisOffset, thisWrite, remaining);
        }
        const UINT8 header[QDM_HEADER_SIZE]
            = {type, static_cast<UINT8>(thisOffset), static_cast<UINT8>(thisOffset >> 8)};
        const ErrorCode_t err = qelI2c_WriteDataAndWait(
            board_DAE_I2C_BUS, BOARD_DSPA_I2C_ADDR, header, QDM_HEADER_SIZE, msg, thisWrite);
        if (err != ErrorCode_NO_ERROR) {
            return err;
        }
        if (thisWrite > 0) {
            msg += thisWrite;
        }
        thisOffset = static_cast<UINT16>(thisOffset + thisWrite);
        first = false;
    } while (remaining > 0);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t QdmClass::readI2CfromQDM(UINT8 type, UINT16 offset, UINT8* msg, UINT16 len)
{
    // One combined transfer: the header, a repeated start, the bytes.
    const UINT8 header[QDM_HEADER_SIZE] = {type, static_cast<UINT8>(offset), static_cast<UINT8>(offset >> 8)};
    // The length goes through whole, since kPieceSize limits only the writes. The result is not
    // reported to the recovery here; each caller decides what a failure means.
    return qelI2c_ReadDataAndWait(board_DAE_I2C_BUS, BOARD_DSPA_I2C_ADDR, header, QDM_HEADER_SIZE, msg, len);
}

void QdmClass::writeUARTtoQDM(UINT8 type, UINT16 offset, const UINT8* msg, UINT16 len)
{
    // The serial link has no regions: the text goes out as it is.
    (void)type;
    (void)offset;
    for (UINT16 i = 0; i < len; ++i) {
        bangUARTByte(msg[i]);
        sWait(kUartByteGapMs);
    }
    // Ends the command, and goes out even when the text is empty.
    bangUARTByte(kLineFeed);
    sWait(kUartByteGapMs);
}

void QdmClass::bangUARTByte(UINT8 chr)
{
    // The board carries no serial line to the module; only the pacing of
    // the serial mode remains.
    (void)chr;
}

// Takes one message per call. `status` changes only when that message is a stream status; idle,
// empty, text and update messages return 0 and leave it alone.
INT16 QdmClass::getNicStatus(streamInfo_t& status)
{
    HwCtrl* hw = HwCtrl::getInstance();
    if (hw->isUartMode) {
        qelTrace(qelTrace_HOST, "getNicStatus (UART)\r\n");
        return ErrorCode_NO_ERROR;
    }
    qelTrace(qelTrace_HOST, "getNicStatus (I2C)\r\n");
    if (!hw->getNicAState()) {
        qelTrace(qelTrace_HOST, "not NicAState\r\n");
        return ErrorCode_NO_ERROR;
    }
    qelTrace(qelTrace_NIC, TEXT_CYAN "\r\nNIC asserted:" TEXT_RESET "\r\n");

    // At most QDM_MESSAGE_LENGTH - 1 bytes go in, so a text message always
    // ends in a zero byte.
    UINT8 message[QDM_MESSAGE_LENGTH] = {};
    // Asks for the reboot directly, without the check in Reboot_ReportQdmState that a reset is
    // already pending. Successful reads are not reported either, so they do not end a pending
    // recovery.
    const auto failed = [](ErrorCode_t err, int site) -> INT16 {
        qelTrace(qelTrace_ERROR, "  At %d, ERROR 0x%x (%s) communicating with QDM !!!!!!!!!!\n\r", site, err,
            qelTrace_errorToString(err));
        Reboot_RequestReboot(kNicName, site);
        return 1;
    };
    UINT8 count[2] = {};
    int site = __LINE__;
    ErrorCode_t err = readI2CfromQDM(QDM_HEADER_NIC, kLengthOffset, count, sizeof count);
    if (err != ErrorCode_NO_ERROR) {
        return failed(err, site);
    }
    const UINT16 byteCount = le16(count);
    if (byteCount == 0) {
        qelTrace(qelTrace_NIC, "byteCount == 0\r\n");
        return ErrorCode_NO_ERROR;
    }
    site = __LINE__;
    // A stated length of 40 is cut to 31, while the 20-byte stream status fits whole.
    err = readI2CfromQDM(QDM_HEADER_NIC, kDataOffset, message,
        std::min<UINT16>(byteCount, static_cast<UINT16>(QDM_MESSAGE_LENGTH - 1)));
    if (err != ErrorCode_NO_ERROR) {
        return failed(err, site);
    }

    // Empty messages and failed reads have returned by now and are not counted.
    ++nicCount;
    UINT32 words[QDM_MESSAGE_LENGTH / 4];
    // Copied rather than cast, because the byte array need not be aligned for 32-bit access. The
    // five words traced cover 20 bytes, the size of a stream status.
    std::memcpy(words, message, sizeof words);
    qelTrace(qelTrace_NIC, TEXT_CYAN "msg: 0x%x 0x%x 0x%x 0x%x 0x%x: NIC %d." TEXT_RESET "\r\n", words[0],
        words[1], words[2], words[3], words[4], nicCount);

    const char* text = reinterpret_cast<const char*>(message);
    // The first byte tells the kinds apart. In a stream status it is the decoder code, and the
    // codes in QdmTypes.h end at 0x31, well below 'm' and 'u'; a new code must not take either
    // value.
    switch (message[0]) {
    case 'm':
        qelTrace(qelTrace_CONSOLE, "Text Message from QDM:\n\r");
        qelTrace(qelTrace_CONSOLE, TEXT_CYAN "    '%s'" TEXT_RESET "\r\n", text + 1);
        // Compares bytes 8 to 13, which lie inside the buffer whatever the message's length; a
        // shorter text leaves zeros there and does not match. The closing zero is left out of the
        // comparison, so more text may follow.
        if (std::memcmp(text + kAnnouncementAt, kStartupAnnouncement, sizeof kStartupAnnouncement - 1) == 0) {
            // The module has (re)started and knows nothing of the set-up.
            SysUiClass::getInstance()->sendInitialCommands(true);
            sendMsoInit("null");
        }
        return ErrorCode_NO_ERROR;
    case 'u':
        qelTrace(qelTrace_ERROR, "Update message not supported on this system.\r\n");
        return ErrorCode_NO_ERROR;
    default: {
        qelTrace(qelTrace_NIC, "real live NIC\n\r");
        AvCtrlClass::getInstance()->checkFormatDetector();
        streamInfo_t received;
        // If the module sent fewer than 20 bytes, the remaining fields are zero from the buffer's
        // initial fill.
        std::memcpy(&received, message, sizeof received);
        status = received;
        SysUiClass::getInstance()->displaySysAudioStatusSummary(&received);
        return ErrorCode_NO_ERROR;
    }
    }
}

// The closing zero is not sent. The reply is dropped, so the result tells only whether the
// exchange worked, not what the module answered.
INT16 QdmClass::sendText(const char* text)
{
    char reply[kSetterReplySize];
    return sendCommandToQDM(text, static_cast<int>(std::strlen(text)), reply, sizeof reply);
}

INT16 QdmClass::setDaeibConfig(DaeibConfig_t config)
{
    char text[32];
    // A locked audio signal without emphasis takes the short decimal form: rate 4 and ratio 2 give
    // "dib 4 2". With lock 0 the same codes go out in hex as "daeib 00 00 00 04 02".
    if (config.lock == 1 && config.nonAudio == 0 && config.emphasis == 0) {
        std::snprintf(text, sizeof text, "dib %d %d", config.sampleRate, config.masterFrameRatio);
    } else {
        std::snprintf(text, sizeof text, "daeib %02x %02x %02x %02x %02x", config.lock, config.nonAudio,
            config.emphasis, config.sampleRate, config.masterFrameRatio);
    }
    // setInputConfig compares against these same fields, so a following call with this rate and
    // ratio and the remembered input is skipped. This method itself makes no such check and sends
    // each time.
    _lastRate = config.sampleRate;
    _lastMfr = config.masterFrameRatio;
    return sendText(text);
}

// Nothing is remembered here, so repeated calls with the same overrides send each time.
INT16 QdmClass::setIbConfig(IbConfig_t config)
{
    char text[32];
    std::snprintf(text, sizeof text, "ib %02x %02x %02x", config.sampleRateOverride, config.emphasisOverride,
        config.lockOverride);
    return sendText(text);
}

INT16 QdmClass::setInputConfig(UINT8 daeInput, UINT8 sampleRate, UINT8 masterFrameRatio)
{
    // All three codes must match; a change in just one sends the mute and the full "sic" again.
    if (daeInput == _lastInput && sampleRate == _lastRate && masterFrameRatio == _lastMfr) {
        qelTrace(qelTrace_CONTROL, "  !!!setInputConfig(%d %d %d) skipping as unchanged.\r\n", daeInput,
            sampleRate, masterFrameRatio);
        return ErrorCode_NO_ERROR;
    }
    // The module is muted while its input changes; the result that counts
    // is that of the change itself (a failed mute is reported by the link).
    (void)sendText("rmute on");
    _lastInput = daeInput;
    _lastRate = sampleRate;
    _lastMfr = masterFrameRatio;
    char text[32];
    std::snprintf(text, sizeof text, "sic %d %d %d", daeInput, sampleRate, masterFrameRatio);
    return sendText(text);
}

INT16 QdmClass::setInput(UINT8 input)
{
    // Only the input is remembered; the rate and ratio keep their values for the next comparison
    // in setInputConfig.
    _lastInput = input;
    char text[16];
    std::snprintf(text, sizeof text, "inp %02x", input);
    return sendText(text);
}

INT16 QdmClass::setHdmiMchPcmConfig(UINT8 chAlloc)
{
    // Tested before manual mch, so a repeated code is traced as unchanged even while manual mch is
    // on. After initialize() the same code goes out again.
    if (chAlloc == _lastChAlloc) {
        qelTrace(qelTrace_CONTROL, "  !!!setHdmiMchPcmConfig(0x%02x) skipping as unchanged.\r\n", chAlloc);
        return ErrorCode_NO_ERROR;
    }
    char text[16];
    std::snprintf(text, sizeof text, "mch %02x", chAlloc);
    if (gManualMch) {
        // Left unremembered, so the same code goes out once manual mch ends.
        qelTrace(qelTrace_CONSOLE, TEXT_YELLOW "HDMI command '%s' suppressed for manual mch." TEXT_RESET "\n",
            text);
        return ErrorCode_NO_ERROR;
    }
    _lastChAlloc = chAlloc;
    return sendText(text);
}

INT16 QdmClass::invalidateLastRate()
{
    // Setting bit 6 changes any value that lacks it, and subtracting 1 first changes those that
    // have it: 4 becomes 0x43, and a second call makes that 0x42. The rate codes run from 2 to 10,
    // so none of them can equal the result.
    _lastRate = static_cast<UINT8>((_lastRate - 1) | 0x40);
    return ErrorCode_NO_ERROR;
}

INT16 QdmClass::setDspMuteState(UINT8 state)
{
    (void)state;
    return ErrorCode_NO_ERROR;
}

// The result is 0 although the record is not filled in, so the caller keeps whatever it held
// before; getVersionInfo behaves the same way.
INT16 QdmClass::getCpuLoad(DaeCpuLoadStatus_t& status)
{
    (void)status;
    return ErrorCode_NO_ERROR;
}

INT16 QdmClass::getVersionInfo(DaeVersionInfo_t& info)
{
    (void)info;
    return ErrorCode_NO_ERROR;
}
