/*
 * Updates the VRX module's flash from a HEX file, or from HEX text or binary data received over
 * XMODEM, either programming or verifying. updateViaFlashwriter checks a file first, resets the
 * module into its flash writer, sets options and then feeds text to walkBuffer, which cuts it into
 * records for processRecord and sendHexBlock; updateBinaryViaFlashwriter sends packets through
 * processBinaryBuffer instead. Frames go out through sendFrame, which waits for the module's
 * answer. The receive buffer, the partly collected record and the running address are shared
 * members, so the buffer must exist and initialize must have run before data flows.
 */
#include "XmToFlashwriterDownload.h"

#include "RegularFile.h"
#include "VrxDevice.h"
#include "qelBoard.h"
#include "qelTimer.h"
#include "qelTrace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The receive buffer: a packet's header bytes, 1024 data bytes and the CRC;
// a file line's text starts at the same index as a packet's data.
constexpr unsigned kRxBufferSize = RX_BUFFERSIZE + 5;
constexpr unsigned kDataStart = 3;
constexpr unsigned kRecordChars = 99; // _sRecord less its terminator
constexpr UINT8 kEndOfText = 0x1A; // XMODEM's padding, and the mark behind a file line
constexpr UINT8 kFirstPrintable = 0x20;
constexpr unsigned kProgressEvery = 100;
// What a file may hold where the download reads no further: behind an end
// mark on a line, and behind the end-of-file record. Anything else there
// would be text the download skips without a word.
constexpr char kPadding[] = {' ', '\t', '\r', '\n', '\v', '\f', static_cast<char>(kEndOfText)};

// Module timings, ms.
constexpr UINT32 kHardResetHold = 500;
constexpr UINT32 kAfterReset = 50;
constexpr UINT32 kAfterCpuClock = 150;
constexpr UINT32 kBeforeTransfer = 500;
constexpr UINT32 kEraseDelayUnit = 10;
// Starting the application from the flash writer: the pause before the
// ready line is watched, and how long it may take to rise.
constexpr UINT32 kStartAppSettle = 400;
constexpr UINT32 kApplicationReady = 10000;
// The attention loops: a flash writer that has just started may miss the
// first commands.
constexpr int kAttentionAttempts = 10;
constexpr UINT32 kAttentionPause = 50;

// The newest flash-writer release; a higher one is an application.
constexpr UINT8 kLastFlashwriterRelease = 7;
constexpr UINT8 kFirstApplicationRelease = 8;
// From release 4 on the flash writer can compare a frame with the flash by itself; below that a
// verify reads the blocks back.
constexpr UINT8 kFirstVerifyingRelease = 4;
// Extended status needs release 5 or later, or release 4 from revision 6: 4.5 lacks it, 4.6 has
// it.
constexpr UINT8 kExtStatusRelease = 5;
constexpr UINT8 kExtStatusRevisionOfRelease4 = 6;

// The firmware file's name holds "_vVV.RR.rr": offsets of the three pairs
// from the "_v".
constexpr const char* kVersionMark = "_v";
constexpr std::size_t kVersionChars = 8;
constexpr std::size_t kVersionAt = 2;
constexpr std::size_t kReleaseAt = 5;
constexpr std::size_t kRevisionAt = 8;
constexpr std::size_t kVersionFields[] = {kVersionAt, kReleaseAt, kRevisionAt};

// XMODEM.
constexpr UINT8 SOH = 0x01;
constexpr UINT8 STX = 0x02;
constexpr UINT8 EOT = 0x04;
constexpr UINT8 ACK = 0x06;
constexpr UINT8 NAK = 0x15;
constexpr UINT8 CAN = 0x18;
constexpr UINT8 CRC_START = 'C';
constexpr UINT16 kPacketSize = 128;
constexpr UINT16 kPacket1kSize = 1024;
constexpr int kStartAttempts = 60;
// Of the 60 start attempts the first 21 ask for CRC packets with 'C'; the other 39 send NAK, which
// asks for the plain checksum.
constexpr int kCrcStartAttempts = 21;
constexpr int kHeaderReads = 10;
// Ten packets in a row that stop arriving halfway end the transfer; a complete packet resets the
// count.
constexpr int kMaxPacketRetries = 9;
constexpr int kMaxDataRetries = 10;
constexpr int kCancelBytes = 3;
constexpr unsigned kPaddingRunMin = 4; // a longer run of 0x1A at a packet's end is padding
constexpr UINT16 kCrcPolynomial = 0x1021;

// The receiver's states.
constexpr int IDLE = 0;
constexpr int START = 1;
constexpr int SOH_READ = 2;
constexpr int PKT_READ = 3;
constexpr int PKT_VERIFY = 4;
constexpr int WRITE_TO_FILE = 5;
constexpr int PKT_ERROR = 6;
constexpr int CANCEL = 7;

struct SoftwareVersion {
    UINT8 version = 0;
    UINT8 release = 0;
    UINT8 revision = 0;
};

// Two decimal digits in the module's 8-bit arithmetic.
UINT8 digitPair(const char* p)
{
    // Needs two characters already checked by isDecimalPair; "08" gives 8, and the largest pair,
    // 99, fits in 8 bits.
    return static_cast<UINT8>((p[0] - '0') * 10 + (p[1] - '0'));
}

bool isPadding(UINT8 c)
{
    return std::memchr(kPadding, c, sizeof kPadding) != nullptr;
}

bool onlyPadding(const UINT8* text, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (!isPadding(text[i])) {
            return false;
        }
    }
    return true;
}

// Reads the rest of `file`: true when it holds nothing but padding.
bool restIsPadding(std::FILE* file)
{
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) {
        if (!isPadding(static_cast<UINT8>(c))) {
            return false;
        }
    }
    return true;
}

bool isDecimalPair(const char* p)
{
    return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9';
}

UINT8 checksumOf(const UINT8* data, unsigned count)
{
    // The byte that brings the sum of the data and itself to 0 modulo 256. Data 01 02 03 add up to
    // 6, so the result is 0xFA; a sum of 0 gives 0x100, which the cast cuts to 0.
    return static_cast<UINT8>(0x100 - XmToFlashwriterDownloadClass::calcsum(data, static_cast<UINT16>(count)));
}

const char* errorText(ErrorCode_t code, char* text)
{
    return toStr(code, text);
}

} // namespace

XmToFlashwriterDownloadClass::XmToFlashwriterDownloadClass()
    : _pAvxio(VrxDeviceClass::getInstance())
    , _pBoard(HwCtrl::getInstance())
{
    _recordProcessor.Initialize();
}

XmToFlashwriterDownloadClass::~XmToFlashwriterDownloadClass()
{
    freeBuffer();
}

bool XmToFlashwriterDownloadClass::allocateBuffer()
{
    if (_rxBuffer == nullptr) {
        _rxBuffer = static_cast<UINT8*>(std::calloc(kRxBufferSize, 1));
    }
    return _rxBuffer != nullptr;
}

void XmToFlashwriterDownloadClass::freeBuffer()
{
    std::free(_rxBuffer);
    _rxBuffer = nullptr;
}

void XmToFlashwriterDownloadClass::initialize()
{
    // 0xFFFFFFFF marks that no block is being sent. A binary transfer uses _downloadAddress as its
    // running address and must set it to 0 after this call.
    _nextAddress = 0xFFFFFFFF;
    _downloadAddress = 0xFFFFFFFF;
    _offset = 0;
    _nRecords = 0;
    _sIndex = 0;
    _sRecordTooLong = false;
    _sDownloadComplete = false;
}

// ------------------------------------------------------------ byte channel

UINT8 XmToFlashwriterDownloadClass::readChar(UINT8* ch, UINT32 timeout)
{
    // Without a channel this reports 0 characters, which the receiver treats as nothing received,
    // so an XMODEM start then runs out of attempts and ends with ErrorCode_XFER_NOT_STARTED.
    return _channel == nullptr ? 0 : _channel->readChar(ch, timeout);
}

void XmToFlashwriterDownloadClass::sendChar(UINT8 ch)
{
    if (_channel != nullptr) {
        _channel->sendChar(ch);
    }
}

void XmToFlashwriterDownloadClass::purge()
{
    if (_channel != nullptr) {
        _channel->purge();
    }
}

// CRC-16 as XMODEM uses it: start value 0, most significant bit first. A single byte 0x01 begins
// as 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts the top bit out and leaves
// 0x1021.
UINT16 XmToFlashwriterDownloadClass::calcrc(const UINT8* ptr, UINT16 count)
{
    UINT16 crc = 0;
    for (UINT16 n = 0; n < count; ++n) {
        crc = static_cast<UINT16>(crc ^ (ptr[n] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<UINT16>((crc << 1) ^ kCrcPolynomial) : static_cast<UINT16>(crc << 1);
        }
    }
    return crc;
}

UINT8 XmToFlashwriterDownloadClass::calcsum(const UINT8* ptr, UINT16 count)
{
    UINT8 sum = 0;
    for (UINT16 n = 0; n < count; ++n) {
        sum = static_cast<UINT8>(sum + ptr[n]);
    }
    return sum;
}

// ------------------------------------------------------------ module steps

ErrorCode_t XmToFlashwriterDownloadClass::readModuleVersion()
{
    // A failed read leaves its field at 0, which the callers treat as "no
    // flash writer" or "not an application".
    _avxioVersion = 0;
    _avxioSoftwareRelease = 0;
    _avxioSoftwareRev = 0;
    (void)_pAvxio->get_software_version_status(_avxioVersion);
    (void)_pAvxio->get_software_release_status(_avxioSoftwareRelease);
    (void)_pAvxio->get_software_release_rev_status(_avxioSoftwareRev);
    qelTrace(qelTrace_CONSOLE, "\n\rDetected: ver:%d sw:%d.%d\n\r\n\r", _avxioVersion, _avxioSoftwareRelease,
        _avxioSoftwareRev);
    return ErrorCode_NO_ERROR;
}

ErrorCode_t XmToFlashwriterDownloadClass::waitForTargetReady(UINT32 timeout)
{
    return _pBoard->waitForHmRdy(timeout) ? ErrorCode_NO_ERROR : ErrorCode_HMRDY_NOT_READY;
}

// Brings the module into its flash writer and waits for the ready line. The software way is taken
// only for releases above 8; release 8 itself, and a release of 0 after a failed version read, get
// the hardware reset. The result is that of the ready wait, not of the attention command.
ErrorCode_t XmToFlashwriterDownloadClass::resetIntoFlashwriter(bool swReset)
{
    _moduleReset = true;
    if (swReset && _avxioSoftwareRelease > kFirstApplicationRelease) {
        qelTrace(qelTrace_CONSOLE, "Performing software reset\n\r");
        // The ready line below tells whether the flash writer came up.
        (void)_pAvxio->set_flashwriter_start_flashwriter();
    } else {
        qelTrace(qelTrace_CONSOLE, "Performing hardware reset\n\r");
        _pBoard->setHDMIResetState(HW_ASSERT_RESET);
        TIMER_Wait_ms(kHardResetHold);
        _pBoard->setHDMIResetState(HW_DEASSERT_RESET);
    }
    TIMER_Wait_ms(kAfterReset);
    const ErrorCode_t result = waitForTargetReady(WAIT_FOR_TARGET_RDY);
    // A flash writer that misses it is caught by the status read that
    // every download starts with.
    (void)_pAvxio->set_flashwriter_attention();
    return result;
}

// Returns at the first answer, or the last error after 10 attempts. Each failure is followed by a
// 50 ms pause, so the pauses add up to about 500 ms at most.
ErrorCode_t XmToFlashwriterDownloadClass::attentionUntilAnswered()
{
    ErrorCode_t result = ErrorCode_NO_ERROR;
    for (int attempt = 0; attempt < kAttentionAttempts; ++attempt) {
        result = _pAvxio->set_flashwriter_attention();
        if (result == ErrorCode_NO_ERROR) {
            break;
        }
        TIMER_Wait_ms(kAttentionPause);
    }
    return result;
}

// Refuses to go on unless the release last read lies between 1 and 7, so an application still
// running, say release 8, ends the update before any frame is sent. Missing support for extended
// status is no error; the update then goes on without it. Only a failed request for it is passed
// on.
ErrorCode_t XmToFlashwriterDownloadClass::checkFlashwriterRelease(bool useExtStatus)
{
    const UINT8 release = _avxioSoftwareRelease;
    if (release == 0 || release > kLastFlashwriterRelease) {
        qelTrace(qelTrace_CONSOLE, "Flashwriter not active, abort update\n\r");
        return ErrorCode_INITIALIZATION_FAILED;
    }
    const bool extStatus = release >= kExtStatusRelease
        || (release == kFirstVerifyingRelease && _avxioSoftwareRev >= kExtStatusRevisionOfRelease4);
    if (!extStatus) {
        qelTrace(qelTrace_CONSOLE, "Extended status not supported in HRPTR\n\r");
        return ErrorCode_NO_ERROR;
    }
    if (!useExtStatus) {
        qelTrace(qelTrace_CONSOLE, "DO NOT Use Extended Status\n\r");
        return ErrorCode_NO_ERROR;
    }
    const ErrorCode_t result = _pAvxio->set_flashwriter_use_extended_status();
    qelTrace(qelTrace_CONSOLE, "Use Extended Status\n\r");
    return result;
}

// Polls the flash writer until it reports an outcome. The result stays ErrorCode_TIMEOUT while the
// module is busy or erasing, which both keeps the loop going and is the right answer when the time
// runs out. A status that can't be read ends the wait at once, and a status not listed becomes
// ErrorCode_OPERATION_ERROR, which the verify code takes as a compare error.
ErrorCode_t XmToFlashwriterDownloadClass::waitForDownloadComplete(UINT32 timeout)
{
    ErrorCode_t result = ErrorCode_TIMEOUT;
    TimeoutTimer_s timer {};
    TIMER_TimeOutTimerSet(&timer, timeout);
    while (!TIMER_TimeOutTimerIsExpired(&timer) && result == ErrorCode_TIMEOUT) {
        UINT8 status = 0;
        if (_pAvxio->get_flashwriter_status(status) != ErrorCode_NO_ERROR) {
            result = ErrorCode_I2C_READ_ERROR;
            break;
        }
        switch (status) {
        case FLSHWR_STS_DOWNLOAD_BUSY:
            break;
        case FLSHWR_STS_DOWNLOAD_READY:
            result = ErrorCode_NO_ERROR;
            break;
        case FLSHWR_STS_DOWNLOAD_INVALID_CHECKSUM:
            result = ErrorCode_INVALID_CHECKSUM;
            break;
        case FLSHWR_STS_DOWNLOAD_SECTOR_ERASE:
            TIMER_Wait_ms(_fwSectorEraseDelay * kEraseDelayUnit);
            break;
        default:
            result = ErrorCode_OPERATION_ERROR;
            break;
        }
    }
    TIMER_TimeOutTimerCancel(&timer);
    return result;
}

ErrorCode_t XmToFlashwriterDownloadClass::sendFrame(UINT32 address, UINT16 length, const UINT8* data)
{
    // Set before the send, because a frame that fails on the way may still have reached the
    // module.
    _flashTouched = true;
    const ErrorCode_t sent
        = _pAvxio->set_flashwriter_download_data(address, length, reinterpret_cast<const char*>(data));
    return sent != ErrorCode_NO_ERROR ? sent : waitForDownloadComplete(WAIT_FOR_DWNLD_COMP);
}

void XmToFlashwriterDownloadClass::recordVerifyError(UINT32 address, UINT8 expected, UINT8 read)
{
    // Only the first FW_VERIFY_ERROR_CNT_MAX errors are stored in detail, but the counter goes on,
    // so it may exceed the length of the arrays and reportVerify must limit its loop.
    if (_fwVerify.errorCnt < FW_VERIFY_ERROR_CNT_MAX) {
        _fwVerify.address[_fwVerify.errorCnt] = address;
        _fwVerify.dataExpected[_fwVerify.errorCnt] = expected;
        _fwVerify.dataRead[_fwVerify.errorCnt] = read;
    }
    ++_fwVerify.errorCnt;
}

// Sends or verifies the block that processRecord left in _block. The checksum goes right behind
// the data, at index _offset, so 16 data bytes make a frame of 17, and _block needs room for one
// byte more than the data. _addrOffset is added here, so the addresses in the records themselves
// stay as they were read.
ErrorCode_t XmToFlashwriterDownloadClass::sendHexBlock(UINT8 checksum)
{
    const UINT32 address = _downloadAddress + _addrOffset;
    _block[_offset] = checksum;
    const auto length = static_cast<UINT16>(_offset + 1);
    if (!_verify) {
        return sendFrame(address, length, _block);
    }
    if (_avxioSoftwareRelease >= kFirstVerifyingRelease) {
        // This flash writer compares instead of programming; a compare
        // error is counted and the verify goes on to the end.
        const ErrorCode_t result = sendFrame(address, length, _block);
        if (result != ErrorCode_NO_ERROR) {
            // The result doesn't say which byte differed, so the block's start address is stored
            // with 0 for both values.
            recordVerifyError(address, 0, 0);
        }
        return result == ErrorCode_OPERATION_ERROR ? ErrorCode_NO_ERROR : result;
    }
    // An older flash writer only programs: read the block back instead.
    UINT8 readBack[CHEXRECORD_MAX_DATA] = {};
    const ErrorCode_t result
        = _pAvxio->set_flashwriter_upload_data(address, static_cast<UINT16>(_offset), reinterpret_cast<char*>(readBack));
    if (result != ErrorCode_NO_ERROR) {
        return result;
    }
    for (unsigned i = 0; i < _offset; ++i) {
        if (readBack[i] != _block[i]) {
            recordVerifyError(address + i, _block[i], readBack[i]);
        }
    }
    return ErrorCode_NO_ERROR;
}

// ------------------------------------------------------------ HEX records

ErrorCode_t XmToFlashwriterDownloadClass::processRecord(const UINT8* record, bool send)
{
    ++_nRecords;
    unsigned int count = 0;
    unsigned int address = 0;
    // Decodes one line into _block and acts on its kind. With send false, as in the check run,
    // data and end records are decoded but nothing goes to the module. Kinds that have no case of
    // their own are accepted without a transfer.
    switch (_recordProcessor.ProcessRecord(record, count, address, _block)) {
    case CHexRecord::VALID_DATA: {
        if (!send) {
            return ErrorCode_NO_ERROR;
        }
        _downloadAddress = address;
        _offset = count;
        const ErrorCode_t result = sendHexBlock(checksumOf(_block, count));
        _offset = 0;
        _downloadAddress = 0xFFFFFFFF;
        return result;
    }
    case CHexRecord::INVALID_RECORD:
        return ErrorCode_INVALID_PARAMETER;
    case CHexRecord::INVALID_CHECKSUM:
        return ErrorCode_INVALID_RESULT;
    case CHexRecord::DOWNLOAD_DONE:
        _sDownloadComplete = true;
        if (!send) {
            return ErrorCode_NO_ERROR;
        }
        // The flash writer starts the application by itself from here.
        _flashTouched = true;
        return _pAvxio->set_flashwriter_download_complete();
    default:
        return ErrorCode_NO_ERROR;
    }
}

// Cuts the text in the receive buffer into records. What has been collected of a record stays in
// _sRecord between calls, so a record may span two XMODEM packets: 20 characters at the end of one
// and 23 at the start of the next become one record of 43. A control character ends a record. A
// dataSize of 0 means that no more text will come, and hands over a record that had no line end.
ErrorCode_t XmToFlashwriterDownloadClass::walkBuffer(UINT16 dataSize, bool send)
{
    const auto takeRecord = [this, send] {
        _sRecord[_sIndex] = 0;
        // The collecting state is cleared before the record is handled, so an error leaves nothing
        // behind for the next one; the flag is copied first.
        const bool tooLong = _sRecordTooLong;
        _sIndex = 0;
        _sRecordTooLong = false;
        if (tooLong) {
            ++_nRecords;
            return ErrorCode_INVALID_PARAMETER;
        }
        return processRecord(_sRecord, send);
    };
    const bool pending = _sIndex > 0 || _sRecordTooLong;
    if (dataSize == 0) {
        return pending ? takeRecord() : ErrorCode_NO_ERROR;
    }
    ErrorCode_t result = ErrorCode_NO_ERROR;
    const unsigned end = dataSize + kDataStart;
    // Where the walk stops early, the check refuses text left behind: the
    // download would pass over it without a word.
    const auto restOfText = [this, end, send](unsigned from) {
        return send || onlyPadding(_rxBuffer + from, end - from) ? ErrorCode_NO_ERROR
                                                                 : ErrorCode_INVALID_PARAMETER;
    };
    for (unsigned i = kDataStart; i < end; ++i) {
        const UINT8 c = _rxBuffer[i];
        if (c == kEndOfText) {
            result = restOfText(i);
            break;
        }
        if (c >= kFirstPrintable) {
            // 99 characters fit with the terminator behind them. The hundredth only sets the flag,
            // and the whole line is then refused at its end rather than handled cut short.
            if (_sIndex < kRecordChars) {
                _sRecord[_sIndex++] = c;
            } else {
                _sRecordTooLong = true;
            }
            continue;
        }
        // An empty line collects nothing, so the LF of a CR LF pair and blank lines are passed
        // over.
        if (_sIndex > 0 || _sRecordTooLong) {
            result = takeRecord();
            if (result == ErrorCode_NO_ERROR && _sDownloadComplete) {
                result = restOfText(i + 1);
            }
            if (result != ErrorCode_NO_ERROR || _sDownloadComplete) {
                break;
            }
        }
    }
    return result;
}

ErrorCode_t XmToFlashwriterDownloadClass::processBuffer(UINT16 dataSize)
{
    const ErrorCode_t result = walkBuffer(dataSize, true);
    // The flash writer keeps listening while the next text is fetched; its
    // answer tells nothing about the records.
    (void)_pAvxio->set_flashwriter_attention();
    return result;
}

// Feeds the file line by line through the same walk for the check and for the download, so both
// cut it into the same records. Each line is read to where packet data would lie. A line longer
// than fgets takes at once arrives in pieces that still count as one record. In the check, a line
// of "ab", a zero byte, "cd" and a line end moves the file by 6 while strlen gives 2, so it is
// refused.
ErrorCode_t XmToFlashwriterDownloadClass::streamFile(std::FILE* file, bool send, UINT32 lines)
{
    ErrorCode_t result = ErrorCode_NO_ERROR;
    char* line = reinterpret_cast<char*>(_rxBuffer + kDataStart);
    // Room for the text, the end mark and a zero within the buffer.
    long before = std::ftell(file);
    while (result == ErrorCode_NO_ERROR && !_sDownloadComplete
        && std::fgets(line, static_cast<int>(RX_BUFFERSIZE + 1), file) != nullptr) {
        const auto length = static_cast<UINT16>(std::strlen(line));
        const long after = std::ftell(file);
        // A zero byte ends the text of its line early: the check refuses a
        // file whose rest of a line the download would never see.
        if (!send && before >= 0 && after >= 0 && after - before != static_cast<long>(length)) {
            result = ErrorCode_INVALID_PARAMETER;
            break;
        }
        before = after;
        if (send && _nRecords % kProgressEvery == 0) {
            qelTrace(qelTrace_CONSOLE, "process record: %d of %d, len:%d\r", _nRecords + 1, lines, length);
        }
        _rxBuffer[kDataStart + length] = kEndOfText;
        _rxBuffer[kDataStart + length + 1] = 0;
        result = send ? processBuffer(length) : walkBuffer(length, false);
    }
    // The last line may have no line end: its record is still pending.
    if (result == ErrorCode_NO_ERROR && !_sDownloadComplete) {
        result = send ? processBuffer(0) : walkBuffer(0, false);
    }
    return result;
}

// Walks the whole file without sending: each record must decode, an end-of-file record must be
// present, and only padding may follow it. Without the end record the result is
// ErrorCode_INVALID_FILE. Afterwards the file stands at its start and the record state is reset,
// so the real run begins afresh.
ErrorCode_t XmToFlashwriterDownloadClass::checkHexFile(std::FILE* file)
{
    const bool ownBuffer = _rxBuffer == nullptr;
    if (!allocateBuffer()) {
        return ErrorCode_MEMORY_ALLOCATION_FAILED;
    }
    initialize();
    _recordProcessor.Initialize();
    ErrorCode_t result = streamFile(file, false, 0);
    if (result == ErrorCode_NO_ERROR && !_sDownloadComplete) {
        result = ErrorCode_INVALID_FILE;
    }
    // The end-of-file record ends the download: a record behind it (data,
    // or a second end) would never reach the module.
    if (result == ErrorCode_NO_ERROR && !restIsPadding(file)) {
        result = ErrorCode_INVALID_PARAMETER;
    }
    std::rewind(file);
    initialize();
    _recordProcessor.Initialize();
    if (ownBuffer) {
        freeBuffer();
    }
    return result;
}

// Needs the receive buffer and a file standing at its start, as checkHexFile leaves it. The first
// pass over the file counts lines for the progress text alone; the rewind is needed because the
// second pass sends them.
ErrorCode_t XmToFlashwriterDownloadClass::file_FlashUpdate(std::FILE* file, const char* fileName)
{
    UINT8 status = 0;
    if (_pAvxio->get_flashwriter_status(status) != ErrorCode_NO_ERROR || status != FLSHWR_STS_DOWNLOAD_READY) {
        qelTrace(qelTrace_CONSOLE, "AVXIO flash writer not ready, status:%d\n", status);
        return ErrorCode_NOT_INITIALIZED;
    }
    qelTrace(qelTrace_CONSOLE, "AVXIO is ready!\n");
    (void)_pAvxio->set_flashwriter_attention(); // the status read just showed it listening
    UINT32 lines = 0;
    while (std::fgets(reinterpret_cast<char*>(_rxBuffer), static_cast<int>(kRxBufferSize), file) != nullptr) {
        ++lines;
    }
    std::rewind(file);
    qelTrace(qelTrace_CONSOLE, "programming %d records of %s\n", lines, fileName);
    const ErrorCode_t result = streamFile(file, true, lines);
    qelTrace(qelTrace_CONSOLE, "end of process\n\r");
    return result;
}

// ------------------------------------------------------------ the updates

std::FILE* XmToFlashwriterDownloadClass::openFirmwareFile(const char* fileName)
{
    // Only a regular file, opened without waiting: a FIFO without a writer
    // or a device would hold the update, and the controller with it.
    const int fd = openRegularFile(fileName, O_RDONLY);
    // fdopen takes the descriptor over, so closing the stream closes it too; the caller owns the
    // stream.
    std::FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file != nullptr) {
        return file;
    }
    // errno is saved before close can change it. openRegularFile gives its error as a negative
    // number.
    const int err = fd >= 0 ? errno : -fd;
    if (fd >= 0) {
        (void)close(fd); // nothing was read
    }
    qelTrace(qelTrace_CONSOLE, "Can't open %s\n", fileName);
    qelTrace(qelTrace_CONSOLE, "  %s\n", err == EINVAL ? "not a regular file" : std::strerror(err));
    return nullptr;
}

// Starts the application unless a release above 7 shows that it runs already. A release that can't
// be read counts as not running, so the start command is still tried.
ErrorCode_t XmToFlashwriterDownloadClass::startApplication()
{
    UINT8 release = 0;
    if (_pAvxio->get_software_release_status(release) == ErrorCode_NO_ERROR
        && release > kLastFlashwriterRelease) {
        qelTrace(qelTrace_CONSOLE, "Application running, sw:%d\n\r", release);
        return ErrorCode_NO_ERROR;
    }
    qelTrace(qelTrace_CONSOLE, "Sending command to run HRPTR application\n\r");
    const ErrorCode_t sent = _pAvxio->set_flashwriter_start_app();
    if (sent != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "Error: I2C error, HRPTR device not responding\n\r");
        return sent;
    }
    qelTrace(qelTrace_CONSOLE, "Delay 400msec...\n\r");
    TIMER_Wait_ms(kStartAppSettle);
    qelTrace(qelTrace_CONSOLE, "Waiting for up to 10 seconds for HMRDY...\n\r");
    if (!_pBoard->waitForHmRdy(kApplicationReady)) {
        qelTrace(qelTrace_CONSOLE, "HMRDY not detected\n\r");
        return ErrorCode_NOT_ENABLED;
    }
    qelTrace(qelTrace_CONSOLE, "HMRDY Detected\n\r");
    return ErrorCode_NO_ERROR;
}

// Accepts a name only if the first "_v" in it is followed by at least 8 characters, with decimal
// pairs at offsets 2, 5 and 8 from the mark. In "fw_v02.08.11.hex" these are 02, 08 and 11. The
// characters between the pairs are not compared.
ErrorCode_t XmToFlashwriterDownloadClass::checkFileName(const char* fileName)
{
    const char* mark = std::strstr(fileName, kVersionMark);
    // The version, release and revision pairs lie within the 8 characters
    // after the mark; a shorter name has none.
    if (mark == nullptr || strnlen(mark + kVersionAt, kVersionChars) < kVersionChars) {
        return ErrorCode_INVALID_FILE;
    }
    // Each pair is read as two decimal digits; other characters would give
    // some other version, compared with the module's as if it were one.
    for (const std::size_t at : kVersionFields) {
        if (!isDecimalPair(mark + at)) {
            qelTrace(qelTrace_CONSOLE, "No decimal version _vNN.NN.NN in %s\n\r", fileName);
            return ErrorCode_INVALID_PARAMETER;
        }
    }
    return ErrorCode_NO_ERROR;
}

void XmToFlashwriterDownloadClass::reportVerify()
{
    qelTrace(qelTrace_CONSOLE, "Flashwriter verify found %d errors\n\r", _fwVerify.errorCnt);
    const UINT32 recorded = _fwVerify.errorCnt < FW_VERIFY_ERROR_CNT_MAX ? _fwVerify.errorCnt : FW_VERIFY_ERROR_CNT_MAX;
    for (UINT32 i = 0; i < recorded; ++i) {
        qelTrace(qelTrace_CONSOLE, "%03d: addr:0x%08x should be:0x%02x is:0x%02x\n\r", i, _fwVerify.address[i],
            _fwVerify.dataExpected[i], _fwVerify.dataRead[i]);
    }
}

// Updates from a file, or over XMODEM when fileName is null. The numbered steps run in order, and
// the first failure skips the rest but not the closing of the file and the freeing of the buffer.
// A file whose version, release and revision equal those read before the reset is not downloaded,
// and the result is still success.
ErrorCode_t XmToFlashwriterDownloadClass::updateViaFlashwriter(UINT32 /*i2cBusSpeed*/, UINT8 delay, UINT8 cpuClock,
    bool verify, UINT32 addrOffset, bool useExtStatus, bool swReset, const char* fileName)
{
    _verify = verify;
    _addrOffset = addrOffset;
    _fwVerify = {};
    _moduleReset = false;
    _flashTouched = false;
    ErrorCode_t result = ErrorCode_NO_ERROR;
    int step = 0;
    std::FILE* file = nullptr;
    SoftwareVersion fromFile;
    // The whole file is checked before the module is touched.
    if (fileName != nullptr) {
        step = 9;
        result = checkFileName(fileName);
        if (result == ErrorCode_NO_ERROR) {
            const char* mark = std::strstr(fileName, kVersionMark);
            fromFile = {digitPair(mark + kVersionAt), digitPair(mark + kReleaseAt), digitPair(mark + kRevisionAt)};
            step = 10;
            file = openFirmwareFile(fileName);
            if (file == nullptr) {
                result = ErrorCode_INVALID_FILE;
            } else {
                qelTrace(qelTrace_CONSOLE, "Opened %s\n", fileName);
                result = checkHexFile(file);
            }
        }
    }
    SoftwareVersion application;
    // Runs a step only while none has failed; step therefore keeps the number of the last one
    // started, which the error line prints.
    const auto run = [&](int n, auto&& body) {
        if (result == ErrorCode_NO_ERROR) {
            step = n;
            result = body();
        }
    };
    bool upToDate = false;
    run(0, [&] {
        (void)readModuleVersion();
        // The version found before the reset has to be kept here, because step 3 reads the version
        // members again, now from the flash writer.
        application = {_avxioVersion, _avxioSoftwareRelease, _avxioSoftwareRev};
        return resetIntoFlashwriter(swReset);
    });
    run(1, [&] {
        if (cpuClock == 0) {
            return ErrorCode_NO_ERROR;
        }
        qelTrace(qelTrace_CONSOLE, "Set CPU Clock to: %d\n\r", cpuClock);
        (void)_pAvxio->set_flashwriter_cpu_clk_select(cpuClock); // the ready wait tells whether it restarted
        TIMER_Wait_ms(kAfterCpuClock);
        const ErrorCode_t ready = waitForTargetReady(WAIT_FOR_TARGET_RDY);
        return ready != ErrorCode_NO_ERROR ? ready : attentionUntilAnswered();
    });
    run(2, [&] {
        if (delay != 0) {
            qelTrace(qelTrace_CONSOLE, "Set Jump to App Timeout delay to: %d\n\r", delay);
            // Only when the application starts after the download: not a
            // reason to leave the old one in place.
            (void)_pAvxio->set_flashwriter_jump_to_app_timeout(delay);
        }
        return ErrorCode_NO_ERROR;
    });
    run(3, [&] {
        (void)readModuleVersion();
        _fwSectorEraseDelay = 0;
        (void)_pAvxio->get_flashwriter_sector_erase_delay_status(_fwSectorEraseDelay); // 0: no delay asked
        if (_fwSectorEraseDelay != 0) {
            qelTrace(qelTrace_CONSOLE, "Sector erase delay: %dmsec\n\r", _fwSectorEraseDelay * kEraseDelayUnit);
        }
        return ErrorCode_NO_ERROR;
    });
    run(4, [&] { return checkFlashwriterRelease(useExtStatus); });
    run(5, [&] {
        if (_avxioSoftwareRelease < kFirstVerifyingRelease) {
            return ErrorCode_NO_ERROR;
        }
        qelTrace(qelTrace_CONSOLE, "Set DownloadIsVerify : %s\n\r", verify ? "enabled" : "disabled");
        // A verify the flash writer did not take would program the flash.
        return _pAvxio->set_flashwriter_download_is_verify(verify ? AVXIO_FW_ENABLE_VERIFY : 0);
    });
    run(6, [&] { return allocateBuffer() ? ErrorCode_NO_ERROR : ErrorCode_MEMORY_ALLOCATION_FAILED; });
    run(7, [&] {
        initialize();
        return ErrorCode_NO_ERROR;
    });
    run(8, [&] {
        _recordProcessor.Initialize();
        return ErrorCode_NO_ERROR;
    });
    run(9, [&] {
        if (file == nullptr) {
            qelTrace(qelTrace_CONSOLE,
                "Start sending file via XModem 1K protocol. You have 60 seconds to start xfer.\n\r");
            TIMER_Wait_ms(kBeforeTransfer);
            return ErrorCode_NO_ERROR;
        }
        qelTrace(qelTrace_CONSOLE, "file v:%d, rel:%d, relRev:%d\n\r", fromFile.version, fromFile.release,
            fromFile.revision);
        // Only the first number must match the module's; release and revision may differ in either
        // direction, so an older release can be loaded too.
        if (fromFile.version != _avxioVersion) {
            return ErrorCode_INVALID_PARAMETER;
        }
        if (fromFile.version == application.version && fromFile.release == application.release
            && fromFile.revision == application.revision) {
            qelTrace(qelTrace_CONSOLE, "file and application match, download not performed\n\r");
            upToDate = true;
        }
        return ErrorCode_NO_ERROR;
    });
    if (!upToDate) {
        run(10, [&] {
            _fwVerify.errorCnt = 0;
            const ErrorCode_t done = file != nullptr ? file_FlashUpdate(file, fileName) : xmodem_UartFlashUpdate(true, false);
            // Verify errors don't stop the transfer, so they are turned into a failure here at the
            // end.
            return done == ErrorCode_NO_ERROR && _fwVerify.errorCnt > 0 ? ErrorCode_OPERATION_ERROR : done;
        });
    }
    if (file != nullptr) {
        (void)std::fclose(file); // opened for reading only
    }
    if (result != ErrorCode_NO_ERROR) {
        char text[QEL_ERROR_TEXT_SIZE];
        qelTrace(qelTrace_ERROR, "updateViaFlashwriter error:%s at step:%d\n\r", errorText(result, text), step);
    }
    freeBuffer();
    if (verify) {
        reportVerify();
    }
    return result;
}

// Updates the target that portProc selects from raw bytes received over XMODEM. Unlike the HEX way
// it needs a module that reports release 8 or later, does no reset and starts at address 0, since
// the stream carries no addresses. With verify, an error count above 0 turns a finished transfer
// into ErrorCode_OPERATION_ERROR.
ErrorCode_t XmToFlashwriterDownloadClass::updateBinaryViaFlashwriter(UINT8 portProc, UINT32 /*i2cBusSpeed*/, bool verify)
{
    _verify = verify;
    _fwVerify = {};
    ErrorCode_t result = ErrorCode_NO_ERROR;
    int step = 0;
    const auto run = [&](int n, auto&& body) {
        if (result == ErrorCode_NO_ERROR) {
            step = n;
            result = body();
        }
    };
    run(0, [&] {
        (void)readModuleVersion();
        return _avxioSoftwareRelease < kFirstApplicationRelease ? ErrorCode_NOT_SUPPORTED : ErrorCode_NO_ERROR;
    });
    run(1, [&] { return attentionUntilAnswered(); });
    run(2, [&] { return allocateBuffer() ? ErrorCode_NO_ERROR : ErrorCode_MEMORY_ALLOCATION_FAILED; });
    run(3, [&] {
        initialize();
        _downloadAddress = 0;
        return ErrorCode_NO_ERROR;
    });
    run(4, [&] { return _pAvxio->set_flashwriter_download_is_verify(verify ? AVXIO_FW_ENABLE_VERIFY : 0); });
    run(5, [&] { return _pAvxio->set_flashwriter_port_processor_select(portProc); });
    run(6, [&] {
        qelTrace(qelTrace_CONSOLE,
            "Start sending binary file via XModem 1K protocol. You have 60 seconds to start xfer.\n\r");
        TIMER_Wait_ms(kBeforeTransfer);
        return ErrorCode_NO_ERROR;
    });
    run(7, [&] {
        _fwVerify.errorCnt = 0;
        const ErrorCode_t done = xmodem_UartFlashUpdate(true, true);
        return done == ErrorCode_NO_ERROR && _fwVerify.errorCnt > 0 ? ErrorCode_OPERATION_ERROR : done;
    });
    if (result != ErrorCode_NO_ERROR) {
        char text[QEL_ERROR_TEXT_SIZE];
        qelTrace(qelTrace_ERROR, "updateBinaryViaFlashwriter error:%s at step:%d\n\r", errorText(result, text), step);
    }
    freeBuffer();
    if (verify) {
        qelTrace(qelTrace_CONSOLE, "Flashwriter verify found at least %d errors\n\r", _fwVerify.errorCnt);
    }
    return result;
}

// ------------------------------------------------------------ XMODEM

ErrorCode_t XmToFlashwriterDownloadClass::processBinaryBuffer(UINT16 dataSize)
{
    if (dataSize == 0) {
        _sDownloadComplete = true;
        _flashTouched = true;
        const ErrorCode_t result = _pAvxio->set_flashwriter_download_complete();
        (void)_pAvxio->set_flashwriter_attention(); // as after every buffer
        return result;
    }
    const UINT8* data = _rxBuffer + kDataStart;
    unsigned length = dataSize;
    unsigned run = 0;
    // XMODEM senders fill the last packet up with 0x1A. A run of 5 or more is dropped, so 1024
    // bytes ending in 24 of them leave 1000 to send; a run of 4 or fewer is kept as data. A packet
    // of nothing but 0x1A sends no frame.
    while (run < length && data[length - 1 - run] == kEndOfText) {
        ++run;
    }
    if (run > kPaddingRunMin) {
        length -= run;
    }
    ErrorCode_t result = ErrorCode_NO_ERROR;
    UINT8 chunk[FLSHWR_DOWNLOAD_BINARY_BUFFER_SIZE];
    for (unsigned at = 0; at < length; at += FLSHWR_DOWNLOAD_BINARY_DATA_SIZE) {
        // The last chunk takes what is left. The checksum follows the data, so the buffer must
        // hold one byte more than a chunk's data.
        const unsigned n = length - at < FLSHWR_DOWNLOAD_BINARY_DATA_SIZE ? length - at : FLSHWR_DOWNLOAD_BINARY_DATA_SIZE;
        std::memcpy(chunk, data + at, n);
        chunk[n] = checksumOf(chunk, n);
        result = sendFrame(_downloadAddress, static_cast<UINT16>(n + 1), chunk);
        if (result != ErrorCode_NO_ERROR && _verify) {
            ++_fwVerify.errorCnt;
            // In a verify a difference is only counted and the address moves on; other errors are
            // counted too but end the packet.
            if (result == ErrorCode_OPERATION_ERROR) {
                result = ErrorCode_NO_ERROR;
            }
        }
        if (result != ErrorCode_NO_ERROR) {
            break;
        }
        _downloadAddress += n;
    }
    (void)_pAvxio->set_flashwriter_attention(); // keeps the flash writer listening
    return result;
}

// Receives a transfer as a state machine. START asks for data until a header byte comes; then each
// packet goes through PKT_READ, PKT_VERIFY and WRITE_TO_FILE and back to SOH_READ for the next
// header. A damaged packet takes the way through PKT_ERROR, and a failure that can't be repaired
// goes to CANCEL. All ways out meet in IDLE, which flushes and ends the loop. The receive buffer
// must exist, as packets are read straight into it.
ErrorCode_t XmToFlashwriterDownloadClass::xmodem_UartFlashUpdate(bool crcFlag, bool binaryUpdate)
{
    int state = START;
    ErrorCode_t error = ErrorCode_NO_ERROR;
    bool useCrc = crcFlag;
    // Packet numbers start at 1 and wrap from 255 to 0 with the 8-bit type.
    UINT8 expected = 1;
    UINT16 packetSize = kPacketSize;
    int retries = 0;
    int dataRetries = 0;
    // A header byte: the state it leads to, or -1 for any other byte.
    const auto header = [&](UINT8 c) {
        switch (c) {
        case SOH:
            packetSize = kPacketSize;
            return PKT_READ;
        case STX:
            packetSize = kPacket1kSize;
            return PKT_READ;
        case EOT:
            sendChar(ACK);
            return IDLE;
        case CAN:
            error = ErrorCode_SENDER_CANCELED;
            sendChar(ACK);
            return IDLE;
        default:
            return -1;
        }
    };
    bool finished = false;
    while (!finished) {
        switch (state) {
        case START: {
            error = ErrorCode_NO_ERROR;
            int next = -1;
            for (int attempt = 0; attempt < kStartAttempts && next < 0; ++attempt) {
                // Follows the last start character sent, since that one decides what the sender
                // appends to its packets.
                useCrc = crcFlag && attempt < kCrcStartAttempts;
                sendChar(useCrc ? CRC_START : NAK);
                UINT8 c = 0;
                const bool got = readChar(&c, READ_CHAR_TIMEOUT) == 1;
                (void)_pAvxio->set_flashwriter_attention(); // keeps the flash writer listening while the sender starts
                if (got) {
                    next = header(c);
                }
            }
            if (next < 0) {
                error = ErrorCode_XFER_NOT_STARTED;
                next = CANCEL;
            }
            state = next;
            break;
        }
        case SOH_READ: {
            // An error of a packet that is now being repeated is forgotten, so a transfer that
            // recovers does not end with it.
            error = ErrorCode_NO_ERROR;
            int next = -1;
            for (int read = 0; read < kHeaderReads && next < 0; ++read) {
                UINT8 c = 0;
                if (readChar(&c, READ_CHAR_TIMEOUT) == 1) {
                    next = header(c);
                }
                if (next < 0) {
                    sendChar(NAK);
                }
            }
            if (next < 0) {
                error = ErrorCode_TIMEOUT;
                next = CANCEL;
            }
            state = next;
            break;
        }
        case PKT_READ: {
            _rxBuffer[0] = packetSize == kPacketSize ? SOH : STX;
            // Three header bytes, the data and the check: 3 + 1024 + 2 = 1029 for a 1K packet with
            // CRC, the full size of the buffer. The loop starts at 1 because the header byte has
            // been read already.
            const unsigned total = kDataStart + packetSize + (useCrc ? 2U : 1U);
            bool complete = true;
            for (unsigned i = 1; i < total && complete; ++i) {
                complete = readChar(&_rxBuffer[i], READ_CHAR_TIMEOUT) == 1;
            }
            if (complete) {
                retries = 0;
                state = PKT_VERIFY;
                break;
            }
            error = ErrorCode_TIMEOUT;
            // What is left of the broken packet is thrown away before the NAK, or its bytes could
            // be taken for the header of the repeat.
            purge();
            sendChar(NAK);
            state = ++retries > kMaxPacketRetries ? CANCEL : SOH_READ;
            break;
        }
        case PKT_VERIFY: {
            const UINT8 number = _rxBuffer[1];
            const UINT8* data = _rxBuffer + kDataStart;
            const UINT8 previous = static_cast<UINT8>(expected - 1);
            // The second number byte is the complement of the first: packet 5 carries 0x05 and
            // 0xFA, which add up to 0xFF. The number before the expected one is let through as
            // well, for the repeat handled below.
            bool good = number + _rxBuffer[2] == 0xFF && (number == expected || number == previous);
            if (good && useCrc) {
                const UINT16 crc = static_cast<UINT16>((data[packetSize] << 8) | data[packetSize + 1]);
                good = crc == calcrc(data, packetSize);
            } else if (good) {
                good = data[packetSize] == calcsum(data, packetSize);
            }
            if (!good) {
                error = ErrorCode_BAD_PACKET;
                state = PKT_ERROR;
            } else if (number == previous) {
                // The sender repeats a packet when it missed the ACK. It is acknowledged again but
                // not written, or its data would reach the module twice.
                sendChar(ACK);
                state = SOH_READ;
            } else {
                ++expected;
                state = WRITE_TO_FILE;
            }
            break;
        }
        case WRITE_TO_FILE: {
            const ErrorCode_t written = binaryUpdate ? processBinaryBuffer(packetSize) : processBuffer(packetSize);
            if (written == ErrorCode_NO_ERROR) {
                // The ACK goes out only once the packet has been handled without error, so the
                // sender waits while the flash writer works.
                sendChar(ACK);
                state = SOH_READ;
            } else {
                error = written;
                state = CANCEL;
            }
            break;
        }
        case PKT_ERROR:
            if (++dataRetries > kMaxDataRetries) {
                state = CANCEL;
            } else {
                purge();
                sendChar(NAK);
                state = SOH_READ;
            }
            break;
        case CANCEL:
            purge();
            for (int i = 0; i < kCancelBytes; ++i) {
                sendChar(CAN);
            }
            state = IDLE;
            break;
        default: { // IDLE
            purge();
            // With size 0 this hands over a last record that had no line end, or reports the end
            // of a binary stream. An earlier error is kept over the result of this call.
            const ErrorCode_t flushed = binaryUpdate ? processBinaryBuffer(0) : processBuffer(0);
            if (error == ErrorCode_NO_ERROR) {
                error = flushed;
            }
            finished = true;
            break;
        }
        }
    }
    char text[QEL_ERROR_TEXT_SIZE];
    qelTrace(qelTrace_CONSOLE, "\n\rDownload completed:%s\n\r", _sDownloadComplete ? "YES" : "NO");
    qelTrace(qelTrace_CONSOLE, "Result of download:%s\n\r", errorText(error, text));
    if (binaryUpdate) {
        qelTrace(qelTrace_CONSOLE, "0x%x bytes sent\n\r", _downloadAddress);
    } else {
        qelTrace(qelTrace_CONSOLE, "%d records processed\n\r", _nRecords);
    }
    return error;
}
