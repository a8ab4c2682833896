// XmToFlashwriterDownloadClass: replaces the VRX module's application
// through the module's resident flash writer.
//
// An update resets the module into its flash writer, checks which flash
// writer answers, and streams the new application to it as flash-data
// frames: from an Intel-HEX file, or from an XMODEM / XMODEM-1K sender
// (HEX text, or a binary image for one of the module's port processors).
// A HEX file is read and checked whole before the module is touched, so a
// bad file never leaves the module half programmed.
//
// Every module command goes through VrxDeviceClass; the module's reset and
// ready lines through HwCtrl. An update runs on the caller's thread and
// blocks it for the whole transfer (up to 10 s per frame); nothing else may
// talk to the module meanwhile. The object may run several updates; each
// allocates and frees its own receive buffer.
#pragma once

#include "CHexRecord.h"
#include "qelErrors.h"
#include "qelTypes.h"

#include <cstdio>

class HwCtrl;
class VrxDeviceClass;

constexpr unsigned RX_BUFFERSIZE = 1024;
constexpr unsigned FW_VERIFY_ERROR_CNT_MAX = 100;
// Data bytes of one binary chunk, and the chunk with its checksum byte.
constexpr unsigned FLSHWR_DOWNLOAD_BINARY_DATA_SIZE = 128;
constexpr unsigned FLSHWR_DOWNLOAD_BINARY_BUFFER_SIZE = FLSHWR_DOWNLOAD_BINARY_DATA_SIZE + 1;
constexpr UINT32 WAIT_FOR_TARGET_RDY = 5000; // ms
constexpr UINT32 WAIT_FOR_DWNLD_COMP = 10000; // ms
constexpr UINT32 READ_CHAR_TIMEOUT = 1000; // ms
constexpr UINT8 AVXIO_FW_ENABLE_VERIFY = 0xA5;
// Port processors of the binary update (item 0x8C), and the audio CPLD.
constexpr UINT8 AVXIO_FW_PP_SELECT_INPUT = 64;
constexpr UINT8 AVXIO_FW_PP_SELECT_OUTPUT = 65;
constexpr UINT8 AVXIO_FW_PP_SELECT_CPLD_BASE = 116;

// The flash writer's status (item 0x80 of page 0x01).
enum FlashwriterStatus_t : UINT8 {
    FLSHWR_STS_DOWNLOAD_BUSY = 0,
    FLSHWR_STS_DOWNLOAD_READY = 1,
    FLSHWR_STS_DOWNLOAD_ACK = 2,
    FLSHWR_STS_DOWNLOAD_INVALID_CHECKSUM = 3,
    FLSHWR_STS_DOWNLOAD_ERROR = 4,
    FLSHWR_STS_DOWNLOAD_ADDR_OUT_OF_RANGE_ERR = 5,
    FLSHWR_STS_DOWNLOAD_FW_SECTOR_ERR = 6,
    FLSHWR_STS_DOWNLOAD_ERASE_PREPARE_SECTOR_ERR = 7,
    FLSHWR_STS_DOWNLOAD_ERASE_ERR = 8,
    FLSHWR_STS_DOWNLOAD_WRITE_PREPARE_SECTOR_ERR = 9,
    FLSHWR_STS_DOWNLOAD_WRITE_ERR = 10,
    FLSHWR_STS_DOWNLOAD_COMPARE_ERR = 11,
    FLSHWR_STS_DOWNLOAD_TOO_BIG = 12,
    FLSHWR_STS_DOWNLOAD_SECTOR_ERASE = 13,
};

// The differences a verify found: errorCnt counts them all, the first
// FW_VERIFY_ERROR_CNT_MAX are recorded.
struct FwVerifyResults_s {
    UINT32 errorCnt;
    UINT8 dataExpected[FW_VERIFY_ERROR_CNT_MAX];
    UINT8 dataRead[FW_VERIFY_ERROR_CNT_MAX];
    UINT32 address[FW_VERIFY_ERROR_CNT_MAX];
};

// The XMODEM receiver's byte channel. No serial device is given to it on
// this unit, so an updater starts unbound: no byte ever arrives, and what it
// sends goes nowhere. A channel bound with bindChannel must outlive the
// updates that use it.
class XmodemByteChannel {
public:
    virtual ~XmodemByteChannel() = default;
    // 1 when a byte arrived within `timeout` ms (in *ch), else 0.
    virtual UINT8 readChar(UINT8* ch, UINT32 timeout) = 0;
    virtual void sendChar(UINT8 ch) = 0;
    // Drops the input not yet read.
    virtual void purge() = 0;
};

class XmToFlashwriterDownloadClass {
public:
    XmToFlashwriterDownloadClass();
    ~XmToFlashwriterDownloadClass();
    XmToFlashwriterDownloadClass(const XmToFlashwriterDownloadClass&) = delete;
    XmToFlashwriterDownloadClass& operator=(const XmToFlashwriterDownloadClass&) = delete;

    // The HEX update from `fileName`, or from the XMODEM receiver when it is
    // null. `delay` is the flash writer's jump-to-application time-out
    // (units of 10 s; 0 leaves it), `cpuClock` its CPU clock (0 leaves it),
    // `addrOffset` is added to every HEX address. `i2cBusSpeed` is not used.
    ErrorCode_t updateViaFlashwriter(UINT32 i2cBusSpeed, UINT8 delay, UINT8 cpuClock, bool verify, UINT32 addrOffset,
        bool useExtStatus, bool swReset, const char* fileName);
    // Whether the last update reset the module into its flash writer and
    // then sent it nothing to program (the file was up to date, or refused
    // before its first frame): the module's flash still holds its
    // application, which only waits to be started again.
    bool resetWithoutWriting() const { return _moduleReset && !_flashTouched; }
    // Starts the application from the flash writer (item 0x8B value 0) and
    // waits for the ready line, up to 10 s: 0, the command's error, or
    // ErrorCode_NOT_ENABLED when the line never rose. A module that already
    // runs its application is left as it is.
    ErrorCode_t startApplication();

    // A binary image for port processor `portProc` through the XMODEM
    // receiver; the application must be running. `i2cBusSpeed` is not used.
    ErrorCode_t updateBinaryViaFlashwriter(UINT8 portProc, UINT32 i2cBusSpeed, bool verify);

    // The XMODEM receiver's channel; null unbinds it.
    void bindChannel(XmodemByteChannel* channel) { _channel = channel; }

    // XMODEM's CRC-16 (polynomial 0x1021, initial 0, no final inversion)
    // and its 8-bit sum.
    static UINT16 calcrc(const UINT8* ptr, UINT16 count);
    static UINT8 calcsum(const UINT8* ptr, UINT16 count);

    const FwVerifyResults_s& verifyResults() const { return _fwVerify; }

    // The whole-file check the HEX update runs before it touches the
    // module: every record up to the end-of-file record, split as the
    // download splits the text. 0, or 6 (a bad record; text the download
    // would pass over unread: anything but blanks and 0x1A padding behind
    // an end mark 0x1A on a line or behind the end-of-file record, or a zero
    // byte), 11 (a checksum) or 61 (no end-of-file record); `file` is
    // rewound either way. Needs no module: the fuzz target drives it.
    ErrorCode_t checkHexFile(std::FILE* file);
    // Decodes and carries out one record; public for the fuzz target, which
    // runs it without a module (sending nothing).
    ErrorCode_t processRecord(const UINT8* record, bool send);

private:
    // One flash-data frame of `length` bytes (data and checksum) at
    // `address`, and the wait for the flash writer to take it.
    ErrorCode_t sendFrame(UINT32 address, UINT16 length, const UINT8* data);
    ErrorCode_t sendHexBlock(UINT8 checksum);
    void recordVerifyError(UINT32 address, UINT8 expected, UINT8 read);
    ErrorCode_t readModuleVersion();
    ErrorCode_t resetIntoFlashwriter(bool swReset);
    ErrorCode_t attentionUntilAnswered();
    ErrorCode_t checkFileName(const char* fileName);
    // The firmware file for reading, or null (with the reason printed).
    static std::FILE* openFirmwareFile(const char* fileName);
    ErrorCode_t checkFlashwriterRelease(bool useExtStatus);
    void reportVerify();
    bool allocateBuffer();
    void freeBuffer();

    ErrorCode_t file_FlashUpdate(std::FILE* file, const char* fileName);
    // Reads the file line by line into the buffer and walks each line;
    // `send` false only checks. `lines` is the file's count, for the
    // progress lines.
    ErrorCode_t streamFile(std::FILE* file, bool send, UINT32 lines);
    ErrorCode_t processBuffer(UINT16 dataSize);
    ErrorCode_t walkBuffer(UINT16 dataSize, bool send);
    ErrorCode_t processBinaryBuffer(UINT16 dataSize);
    ErrorCode_t xmodem_UartFlashUpdate(bool crcFlag, bool binaryUpdate);
    ErrorCode_t waitForDownloadComplete(UINT32 timeout);
    ErrorCode_t waitForTargetReady(UINT32 timeout);
    void initialize();

    UINT8 readChar(UINT8* ch, UINT32 timeout);
    void sendChar(UINT8 ch);
    void purge();

    UINT8* _rxBuffer = nullptr;
    unsigned int _nextAddress = 0xFFFFFFFF;
    unsigned int _downloadAddress = 0xFFFFFFFF;
    unsigned int _offset = 0;
    unsigned int _nRecords = 0;
    UINT8 _sRecord[100] = {};
    UINT8 _sIndex = 0;
    // More characters came than _sRecord holds: the record is invalid.
    bool _sRecordTooLong = false;
    bool _sDownloadComplete = false;
    // The last update reset the module; it sent the flash writer a frame
    // or the download-complete command.
    bool _moduleReset = false;
    bool _flashTouched = false;
    UINT32 _addrOffset = 0;
    bool _verify = false;
    FwVerifyResults_s _fwVerify {};
    UINT8 _avxioVersion = 0;
    UINT8 _avxioSoftwareRelease = 0;
    UINT8 _avxioSoftwareRev = 0;
    UINT8 _fwSectorEraseDelay = 0;
    // The block of the record being sent: its data and the checksum byte.
    UINT8 _block[CHEXRECORD_MAX_DATA + 1] = {};
    VrxDeviceClass* _pAvxio;
    CHexRecord _recordProcessor;
    HwCtrl* _pBoard;
    XmodemByteChannel* _channel = nullptr;
};
