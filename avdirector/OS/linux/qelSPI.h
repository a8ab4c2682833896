// SPI buses over the kernel's spidev devices: a bus is opened and set up
// (mode, word size, clock) on first use, and moves full-duplex transfers of
// up to SPIMAXSZ bytes. Which buses exist, and how their chip selects are
// switched (the pin-state operation), is the board's part (qelBoard.h).
#pragma once

#include "qelErrors.h"
#include "qelTypes.h"

enum qelSpiPinState_t {
    qelSpiPinState_active = 0,
    qelSpiPinState_tristate = 1,
};

typedef ErrorCode_t (*qelSpiSetPinState_t)(int bus, qelSpiPinState_t state);

// One bus as the board describes it.
struct qelSpiBus_t {
    int spi_fd; // the open device, -1 while not open
    const char* busName; // the device path
    UINT8 busMode; // SPI mode 0..3
    UINT8 busBits; // bits per word
    UINT32 busSpeed; // Hz
    UINT16 busDelay; // microseconds between transfers
    qelSpiSetPinState_t busSetPinState;
};

constexpr int SPIMAXSZ = 4096;
constexpr int SPI_XFER_WRITE = 1;
constexpr int SPI_XFER_READ = 0;
constexpr int SPI_FLASH_BUS_NUMBER = 1;

ErrorCode_t qelSpiInit_(int bus);
ErrorCode_t qelSpiSetPinState(int bus, qelSpiPinState_t state);
// One full-duplex transfer of numBytes bytes. Without writePtr zeros go out;
// without readPtr what comes in is dropped. The address is not used.
ErrorCode_t qelSpiXfer(int bus, UINT32 address, UINT32 numBytes, UINT8* readPtr, const UINT8* writePtr);
ErrorCode_t qelSpi_GetBusSpeed(int bus, UINT32* speed);
ErrorCode_t qelSpi_SetBusSpeed(int bus, UINT32 speed);
ErrorCode_t qelSpi_GetBusBitwidth(int bus, UINT8* bits);
ErrorCode_t qelSpi_SetBusBitwidth(int bus, UINT8 bits);
ErrorCode_t qelSpi_GetClockEdge(int bus, UINT8* rise1fall0);
ErrorCode_t qelSpi_SetClockEdge(int bus, UINT8 rise1fall0);

// Bus 0 alone.
ErrorCode_t qelSpi_Init(UINT32 maxClockFrequency);
ErrorCode_t qelSpi_Tristate();
ErrorCode_t qelSpi_Enable();
ErrorCode_t qelSpi_ByteXfer(int readWrite, UINT8* pBuf, UINT32 length);
// length counts 16-bit words.
ErrorCode_t qelSpi_WordXfer(int readWrite, UINT16* pBuf, UINT32 length);
ErrorCode_t qelSpi_ReadBuffer(UINT8* buf, UINT32 len);
ErrorCode_t qelSpi_WriteBuffer(const UINT8* buf, UINT32 len);
ErrorCode_t qelSpi_SetWordSize(UINT8 wordSize);
