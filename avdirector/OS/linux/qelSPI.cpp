/*
 * Moves bytes over the board's SPI buses through spidev ioctls, working from bus records supplied
 * by the board layer. A transfer first makes sure the bus is open and configured, then sends one
 * full-duplex message carrying the speed, delay and word size from the record. Setters change that
 * record, so a new speed or word size applies from the next transfer, while a new clock mode is
 * also sent to an open device. The calls without a bus argument work on bus 0. No lock is taken
 * here, so calls must not overlap: records and scratch buffers are shared.
 */
#include "qelSPI.h"

#include "hwseam.h"
#include "qelBoard.h"
#include "qelTrace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>

namespace {

constexpr char kFile[] = "OS/linux/qelSPI";

// The layer's view of the board's bus records, filled on first use.
qelSpiBus_t* busPtr[BOARD_SPI_NUM_VALID_BUS] = {};

// Used when a transfer has no buffer of its own: zeros go out, what comes
// in is dropped.
UINT8 spitx[SPIMAXSZ];
// Shared by every bus and overwritten by each write-only transfer, so its contents mean nothing
// afterwards.
UINT8 spirx[SPIMAXSZ];

// The board's record of a bus, or nothing for a bus the board lacks.
qelSpiBus_t* record(int bus)
{
    // This test has to come first, because the number is used as an index into busPtr right after
    // it.
    if (boardSpiBusIsValid(bus) != ErrorCode_NO_ERROR) {
        return nullptr;
    }
    if (boardSpiBusStructInit(bus, &busPtr[bus]) != ErrorCode_NO_ERROR) {
        return nullptr;
    }
    return busPtr[bus];
}

// Runs `fn` on the record of a bus the board has; for any other bus says so
// on behalf of `function` and refuses.
template<typename Fn> ErrorCode_t withRecord(int bus, const char* function, Fn fn)
{
    qelSpiBus_t* r = record(bus);
    if (r == nullptr) {
        qelTrace(qelTrace_CONSOLE, "%s: %d is invalid SPI bus number.\n", function, bus);
        return ErrorCode_SPI_INVALID_BUS;
    }
    // Reached only with a valid record, so the callbacks below need no null check of their own.
    return fn(*r);
}

// One SPI_IOC_* request on an open bus; its failure printed with the line.
bool request(qelSpiBus_t* r, unsigned long req, void* arg, int line)
{
    const int result = hwseam_spi_ioctl(r->spi_fd, req, arg);
    if (result < 0) {
        // Saved before tracing, since the trace's own output calls may change errno before it is
        // printed.
        const int saved = errno;
        qelTrace(qelTrace_CONSOLE, "%s.%d:  ERROR: returned %d.  errno 0x%x: %s.\n", kFile, line, result,
            saved, std::strerror(saved));
        return false;
    }
    return true;
}

// Sends mode, word size and clock rate, each followed by a read of the same setting. The reads
// land in local copies, so the record keeps its values. The chain stops at the first request that
// fails.
bool configure(qelSpiBus_t* r)
{
    UINT8 mode = r->busMode;
    UINT8 bits = r->busBits;
    UINT32 speed = r->busSpeed;
    return request(r, SPI_IOC_WR_MODE, &mode, __LINE__) && request(r, SPI_IOC_RD_MODE, &mode, __LINE__)
        && request(r, SPI_IOC_WR_BITS_PER_WORD, &bits, __LINE__)
        && request(r, SPI_IOC_RD_BITS_PER_WORD, &bits, __LINE__)
        && request(r, SPI_IOC_WR_MAX_SPEED_HZ, &speed, __LINE__)
        && request(r, SPI_IOC_RD_MAX_SPEED_HZ, &speed, __LINE__);
}

} // namespace

// Does nothing for a bus that is already open, which lets every transfer call it. Otherwise the
// order is pins active, open, configure, pins tristate; a failure before the last step is returned
// to the caller.
ErrorCode_t qelSpiInit_(int bus)
{
    qelSpiBus_t* r = record(bus);
    if (r == nullptr) {
        qelTrace(qelTrace_CONSOLE, "%s.%d: %d is an invalid SPI bus number.\n", kFile, __LINE__, bus);
        return ErrorCode_SPI_INVALID_BUS;
    }
    // Descriptor 0 is a descriptor like any other: only -1 means not open.
    if (r->spi_fd >= 0) {
        return ErrorCode_NO_ERROR;
    }
    ErrorCode_t err = r->busSetPinState(bus, qelSpiPinState_active);
    if (err != ErrorCode_NO_ERROR) {
        const int saved = errno;
        qelTrace(qelTrace_CONSOLE, "%s.%d:  ERROR: returned %x.  errno 0x%x: %s.\n", kFile, __LINE__, err,
            saved, std::strerror(saved));
        return err;
    }
    const int fd = hwseam_open(r->busName, O_RDWR);
    if (fd < 0) {
        const int saved = errno;
        qelTrace(qelTrace_CONSOLE, "%s.%d:  ERROR: open on bus %d (%s) returned %d.  errno 0x%x: %s.\n",
            kFile, __LINE__, bus, r->busName, fd, saved, std::strerror(saved));
        return ErrorCode_SPI_INVALID_BUS;
    }
    // Stored before configuring, because the requests take the descriptor from the record.
    r->spi_fd = fd;
    if (!configure(r)) {
        // A bus that could not be set up is not left open half-configured:
        // the next transfer tries again from the start.
        hwseam_close(fd);
        r->spi_fd = -1;
        return ErrorCode_OPERATION_ERROR;
    }
    // The bus is open and configured by now, so a failure to release the pins does not fail the
    // call.
    err = r->busSetPinState(bus, qelSpiPinState_tristate);
    (void)err;
    return ErrorCode_NO_ERROR;
}

// Switches the pins without opening the bus. An unknown bus and a refusal by the board's hook give
// the same error code.
ErrorCode_t qelSpiSetPinState(int bus, qelSpiPinState_t state)
{
    qelSpiBus_t* r = record(bus);
    if (r == nullptr || r->busSetPinState(bus, state) != ErrorCode_NO_ERROR) {
        qelTrace(qelTrace_CONSOLE, "qelSpiSetPinState: %d is invalid SPI bus number.\n", bus);
        return ErrorCode_SPI_INVALID_BUS;
    }
    return ErrorCode_NO_ERROR;
}

ErrorCode_t qelSpiXfer(int bus, UINT32 address, UINT32 numBytes, UINT8* readPtr, const UINT8* writePtr)
{
    (void)address;
    const ErrorCode_t err = qelSpiInit_(bus);
    if (err != ErrorCode_NO_ERROR) {
        qelTrace(
            qelTrace_CONSOLE, "%s: (SPI_RW) bus %d.  qelSpiInit_() failed with %d.\n ", __func__, bus, err);
        return err;
    }
    // Also protects the scratch buffers, which hold exactly SPIMAXSZ bytes: 4096 passes, 4097 is
    // refused. The bus has already been opened by this point.
    if (numBytes > SPIMAXSZ) {
        qelTrace(qelTrace_CONSOLE, "%s.%d:  numBytes of %d is too large for one SPI transfer.\n", kFile,
            __LINE__, numBytes);
        return ErrorCode_SPI_TRANSFER_TOO_LARGE;
    }
    // Not null here: the successful qelSpiInit_ above has looked up and stored this record.
    qelSpiBus_t* r = busPtr[bus];
    spi_ioc_transfer transfer {};
    transfer.tx_buf = reinterpret_cast<std::uintptr_t>(writePtr != nullptr ? writePtr : spitx);
    transfer.rx_buf = reinterpret_cast<std::uintptr_t>(readPtr != nullptr ? readPtr : spirx);
    transfer.len = numBytes;
    transfer.speed_hz = r->busSpeed;
    transfer.delay_usecs = r->busDelay;
    transfer.bits_per_word = r->busBits;
    // The spidev driver drives the chip select; the board's pin-state hook
    // only says it has nothing to do, so its result cannot stop a transfer.
    (void)r->busSetPinState(bus, qelSpiPinState_active);
    const int result = hwseam_spi_ioctl(r->spi_fd, SPI_IOC_MESSAGE(1), &transfer);
    // Taken before the pin-state hook runs, which could overwrite errno.
    const int saved = errno;
    (void)r->busSetPinState(bus, qelSpiPinState_tristate);
    // The message ioctl returns the number of bytes moved, so a short count is an error just like
    // -1.
    if (result != static_cast<int>(numBytes)) {
        qelTrace(qelTrace_CONSOLE, "%s.%d:  ERROR: returned %d, not %d.  errno 0x%x(%s)\n", kFile, __LINE__,
            result, numBytes, saved, std::strerror(saved));
        return ErrorCode_OPERATION_ERROR;
    }
    return ErrorCode_NO_ERROR;
}

// For an invalid bus the output is left untouched; the same holds for the other getters.
ErrorCode_t qelSpi_GetBusSpeed(int bus, UINT32* speed)
{
    return withRecord(bus, __func__, [speed](qelSpiBus_t& r) {
        *speed = r.busSpeed;
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_SetBusSpeed(int bus, UINT32 speed)
{
    return withRecord(bus, __func__, [speed](qelSpiBus_t& r) {
        // No ioctl is needed even on an open bus, because each transfer carries its own speed.
        r.busSpeed = speed;
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_GetBusBitwidth(int bus, UINT8* bits)
{
    return withRecord(bus, __func__, [bits](qelSpiBus_t& r) {
        *bits = r.busBits;
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_SetBusBitwidth(int bus, UINT8 bits)
{
    return withRecord(bus, __func__, [bits](qelSpiBus_t& r) {
        // Carried by each transfer as well, so an open bus needs no new setup.
        r.busBits = bits;
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_GetClockEdge(int bus, UINT8* rise1fall0)
{
    return withRecord(bus, __func__, [rise1fall0](qelSpiBus_t& r) {
        *rise1fall0 = r.busMode == 2 ? 0 : 1;
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_SetClockEdge(int bus, UINT8 rise1fall0)
{
    return withRecord(bus, __func__, [rise1fall0](qelSpiBus_t& r) {
        // Modes 0 and 2 both sample on the first clock edge; mode 2 idles high, which makes that
        // edge a falling one.
        r.busMode = rise1fall0 != 0 ? 0 : 2;
        // A transfer does not carry the mode, so an open device must be told now. A closed one
        // gets it from configure when it is opened.
        if (r.spi_fd >= 0) {
            UINT8 mode = r.busMode;
            if (!request(&r, SPI_IOC_WR_MODE, &mode, __LINE__)
                || !request(&r, SPI_IOC_RD_MODE, &mode, __LINE__)) {
                return ErrorCode_OPERATION_ERROR;
            }
        }
        return ErrorCode_NO_ERROR;
    });
}

ErrorCode_t qelSpi_Init(UINT32 maxClockFrequency)
{
    const ErrorCode_t err = qelSpiInit_(0);
    // Runs even when the open failed; the error from the open is then the one returned.
    const ErrorCode_t speed = qelSpi_SetBusSpeed(0, maxClockFrequency);
    return err != ErrorCode_NO_ERROR ? err : speed;
}

ErrorCode_t qelSpi_Tristate()
{
    return qelSpiSetPinState(0, qelSpiPinState_tristate);
}

ErrorCode_t qelSpi_Enable()
{
    return qelSpiSetPinState(0, qelSpiPinState_active);
}

ErrorCode_t qelSpi_ByteXfer(int readWrite, UINT8* pBuf, UINT32 length)
{
    if (readWrite == SPI_XFER_WRITE) {
        return qelSpiXfer(0, 0, length, nullptr, pBuf);
    }
    // Any value other than SPI_XFER_WRITE ends up here as a read, with zeros sent out.
    return qelSpiXfer(0, 0, length, pBuf, nullptr);
}

ErrorCode_t qelSpi_WordXfer(int readWrite, UINT16* pBuf, UINT32 length)
{
    // The words travel in the host's memory byte order, with no swapping. The largest transfer is
    // 2048 words, which is 4096 bytes.
    return qelSpi_ByteXfer(readWrite, reinterpret_cast<UINT8*>(pBuf), length * 2);
}

ErrorCode_t qelSpi_ReadBuffer(UINT8* buf, UINT32 len)
{
    return qelSpiXfer(0, 0, len, buf, nullptr);
}

ErrorCode_t qelSpi_WriteBuffer(const UINT8* buf, UINT32 len)
{
    return qelSpiXfer(0, 0, len, nullptr, buf);
}

ErrorCode_t qelSpi_SetWordSize(UINT8 wordSize)
{
    (void)wordSize;
    qelTrace(qelTrace_CONSOLE, "qelSpi_SetWordSize not implemented.\n");
    return ErrorCode_NOT_IMPLEMENTED;
}
