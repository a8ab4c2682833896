// The board's part of the SPI layer: its two buses and their settings. This
// board cannot switch its SPI chip selects, so its pin-state operation
// refuses, and with it every opening of a bus.
#include "qelBoard.h"
#include "qelTrace.h"

#include <cstdio>
#include <cstring>

qelSpiBus_t boardSpiBus[BOARD_SPI_NUM_VALID_BUS] = {};
char boardSpiBusName[BOARD_SPI_NUM_VALID_BUS][BOARD_SPI_BUS_NAME_SIZE] = {};

namespace {

struct BusSetting {
    const char* device;
    UINT8 mode;
    UINT8 bits;
    UINT32 speed;
    UINT16 delay;
};

const BusSetting kBuses[] = {
    {"/dev/spidev3.0", 0, 8, 8333333, 0},
    {"/dev/spidev5.0", 0, 8, 30000000, 0},
};
constexpr int kDefinedBuses = sizeof kBuses / sizeof kBuses[0];

} // namespace

ErrorCode_t boardSpiBusIsValid(int bus)
{
    return bus >= 0 && bus < BOARD_SPI_NUM_VALID_BUS ? ErrorCode_NO_ERROR : ErrorCode_SPI_INVALID_BUS;
}

ErrorCode_t boardSpiBusStructInit(int bus, qelSpiBus_t** record)
{
    if (bus < 0 || bus >= kDefinedBuses) {
        return ErrorCode_SPI_INVALID_BUS;
    }
    const BusSetting& s = kBuses[bus];
    qelSpiBus_t& r = boardSpiBus[bus];
    // A record that already carries its name has been set up; what was
    // changed in it since (speed, word size, an open device) stays.
    if (r.busName == nullptr || std::strcmp(r.busName, s.device) != 0) {
        r.spi_fd = -1;
        r.busMode = s.mode;
        r.busBits = s.bits;
        r.busSpeed = s.speed;
        r.busDelay = s.delay;
        r.busSetPinState = boardSpiSetPinState;
    }
    std::snprintf(boardSpiBusName[bus], BOARD_SPI_BUS_NAME_SIZE, "%s", s.device);
    r.busName = boardSpiBusName[bus];
    *record = &r;
    return ErrorCode_NO_ERROR;
}

ErrorCode_t boardSpiSetPinState(int bus, qelSpiPinState_t state)
{
    (void)state;
    if (boardSpiBusIsValid(bus) != ErrorCode_NO_ERROR) {
        return ErrorCode_SPI_INVALID_BUS;
    }
    qelTrace(qelTrace_ERROR, "boardSpiSetPinState() not implemented on PROC.\n");
    return ErrorCode_NOT_IMPLEMENTED;
}
